// A main window over fakes: a worker that emits the nine signals, a
// recording database under the feeds (over a real project database for the
// title, the WAL test and closing), a live graphs panel and, when asked, a
// layout manager. Per-user settings live in the test's own HOME.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QSettings>
#include <QTextEdit>
#include <memory>
#include <string>
#include <vector>

#include "core/app/app_log.h"
#include "core/db/project_db.h"
#include "qt/app/app_log_view.h"
#include "qt/app/quorvane_window.h"
#include "qt/common/ui_settings.h"
#include "support/qt/fake_project_prompts.h"
#include "support/qt/fake_window_parts.h"
#include "support/qt/wait_for.h"
#include "support/temp_dir.h"

namespace qv::testsupport {

struct WindowOptions {
  bool with_db = true;
  bool with_graphs = true;
  bool layouts = false;
  bool layout_manager_fails = false;
  bool notch = false;
  bool gun_health = false;
  std::optional<int> screen_height = 1000;
  int close_wait_ms = 5000;
};

class WindowFixture {
 public:
  explicit WindowFixture(WindowOptions o = {}) : options(o) {
    QSettings(UI_SETTINGS_ORG, UI_SETTINGS_APP).clear();
    if (o.with_db) db = std::make_shared<ProjectDatabase>((dir / "Survey 7.db").string());
  }

  WindowServices services() {
    WindowServices s;
    s.tools.notch_depth_view = options.notch;
    s.tools.main_layouts = options.layouts;
    s.tools.gun_health = options.gun_health;
    s.register_tools = register_tools;
    s.choose_project = choose_project;
    s.make_worker = [this] { return worker; };
    if (options.with_graphs) {
      s.make_graphs_panel = [this](QWidget* parent) {
        auto p = std::make_unique<FakeGraphsPanel>(parent);
        graphs = p.get();
        return std::unique_ptr<GraphsPanelPort>(std::move(p));
      };
    }
    if (options.layouts) {
      s.make_layout_manager = [this]() -> std::unique_ptr<LayoutManagerPort> {
        if (options.layout_manager_fails) throw std::runtime_error("no shells");
        auto m = std::make_unique<FakeLayoutManager>();
        layouts = m.get();
        return m;
      };
    }
    s.make_notch_window = [this](NotchWindowArgs args) -> NotchWindowPort* {
      notch_windows.push_back(new FakeNotchWindow(std::move(args)));
      return notch_windows.back();
    };
    s.feed_db = [this](std::shared_ptr<ProjectDatabase>) { return rec; };
    s.load_settings = [] { return channel_sets::default_settings(); };
    s.prompts = prompts;
    s.open_folder = [this](const QString& folder) { opened_folders.push_back(folder); };
    s.available_screen_height = [this] { return options.screen_height; };
    s.show_help = [this](QWidget*) { ++help_requests; };
    s.close_wait_ms = options.close_wait_ms;
    return s;
  }

  QuorvaneWindow& make() {
    window = std::make_unique<QuorvaneWindow>(db, services());
    return *window;
  }

  // The on-screen log, one message a line, without the time stamps.
  std::vector<std::string> log() {
    window->app_log->flush_now();
    std::vector<std::string> out;
    for (const QString& line : window->log_text->toPlainText().split('\n')) {
      const int cut = line.indexOf("] ");
      out.push_back((cut >= 0 ? line.mid(cut + 2) : line).toStdString());
    }
    return out;
  }
  int logged(const std::string& part) {
    int n = 0;
    for (const auto& l : log()) n += l.find(part) != std::string::npos;
    return n;
  }

  WindowOptions options;
  TempDir dir;
  std::shared_ptr<ProjectDatabase> db;
  std::shared_ptr<FakeWorker> worker = std::make_shared<FakeWorker>();
  std::shared_ptr<RecordingFeedDatabase> rec = std::make_shared<RecordingFeedDatabase>();
  std::shared_ptr<FakeProjectPrompts> prompts = std::make_shared<FakeProjectPrompts>();
  FakeGraphsPanel* graphs = nullptr;
  FakeLayoutManager* layouts = nullptr;
  // Every Notch Depth window made, owned by the main window.
  std::vector<QPointer<FakeNotchWindow>> notch_windows;
  int help_requests = 0;
  // Every folder handed to the desktop's file browser.
  std::vector<QString> opened_folders;
  // Fills the tool-window registry in place of the program's own windows.
  std::function<void(ToolWindowRegistry&, const MainWindowHooks&)> register_tools;
  // The project picked at a switch; none: the switch is cancelled.
  std::function<std::shared_ptr<ProjectDatabase>(QWidget*, const QString&)> choose_project =
      [](QWidget*, const QString&) { return std::shared_ptr<ProjectDatabase>(); };
  std::unique_ptr<QuorvaneWindow> window;
};

}  // namespace qv::testsupport
