// A heat-map cell's right-click menu in the window: its refusals, the column
// of a partial view mapped to the mask's file, the menu opening before the
// archives are read, missing traces (Light Mode, one damaged archive), the
// headers of a moved file, one reused wiggle window of each kind, and
// viewers that are not part of the program.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <filesystem>
#include <fstream>

#include "qt/app/similarity_heatmap_canvas.h"
#include "window_fixture.h"

namespace qv {
namespace {

using testsupport::wait_for;
using testsupport::WindowFixture;

struct FakeStack : QWidget, WiggleStackView {
  FakeStack(const TraceList& t, const std::vector<std::string>& n, long long ch, QWidget* parent)
      : QWidget(parent, Qt::Window), traces(t), names(n), channel(ch) {}
  QWidget* widget() override { return this; }
  void update_data(const TraceList& t, const std::vector<std::string>& n, long long ch) override {
    traces = t;
    names = n;
    channel = ch;
    ++updates;
  }
  TraceList traces;
  std::vector<std::string> names;
  long long channel;
  int updates = 0;
};

struct FakeFileWiggle : QWidget, FileWiggleView {
  FakeFileWiggle(const ChannelTraces& t, const std::string& n, QWidget* parent)
      : QWidget(parent, Qt::Window), traces(t), name(n) {}
  QWidget* widget() override { return this; }
  void update_data(const ChannelTraces& t, const std::string& n) override {
    traces = t;
    name = n;
    ++updates;
  }
  ChannelTraces traces;
  std::string name;
  int updates = 0;
};

// A window whose worker runs a session of mask 3 with `n_files` files of
// four channels, and fake viewers for the menu.
struct MenuRig {
  enum Viewers { none, headers_only, all };
  explicit MenuRig(long long n_files, Viewers viewers = all) {
    SimilarityRecord rec;
    for (long long i = 0; i < n_files; ++i) {
      rec.rows.push_back(std::make_shared<const std::vector<float>>(4, 0.99f));
      rec.files.push_back("file_" + std::to_string(i) + ".segd");
      rec.shot_points.push_back(1000.0 + static_cast<double>(i));
    }
    rec.channels = {1, 2, 3, 4};
    rec.n_files = n_files;
    rec.n_channels = 4;
    rec.source_id = 1;
    f.worker->results = {{3, rec}};
    f.worker->start_running();
    WindowServices s = f.services();
    if (viewers == all) {
      s.cell_viewers.make_wiggle_stack = [this](const TraceList& t,
                                                const std::vector<std::string>& n, long long ch,
                                                QWidget* parent) {
        stacks.push_back(new FakeStack(t, n, ch, parent));
        return stacks.back().data();
      };
      s.cell_viewers.make_file_wiggle = [this](const ChannelTraces& t, const std::string& n,
                                               QWidget* parent) {
        files.push_back(new FakeFileWiggle(t, n, parent));
        return files.back().data();
      };
    }
    if (viewers != none) {
      s.cell_viewers.run_header_viewer = [this](const QString& path, QWidget*) {
        header_paths.push_back(path.toStdString());
      };
    }
    f.window = std::make_unique<QuorvaneWindow>(f.db, s);
    w().edit_folder->setText("  " + QString::fromStdString(f.dir.path().string()) + "  ");
    w().cell_menu().run_menu = [this](QMenu& menu) -> QAction* {
      ++menus;
      shown.clear();
      for (QAction* a : menu.actions())
        if (!a->isSeparator() && a->isVisible()) shown.push_back(a->text().toStdString());
      if (on_menu) return on_menu(menu);
      return nullptr;
    };
  }
  QuorvaneWindow& w() { return *f.window; }
  // Every channel's trace of file i: its index in every sample.
  void archive_all(long long n_files, std::set<long long> missing = {}) {
    for (long long i = 0; i < n_files; ++i) {
      if (missing.count(i)) continue;
      for (long long ch = 1; ch <= 4; ++ch)
        f.worker->archive[{3, i}][ch] = std::vector<float>(8, static_cast<float>(i));
    }
  }
  static QAction* entry(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
      if (a->text() == text) return a;
    return nullptr;
  }
  // Waits for the read behind the menu, then chooses `text`.
  static std::function<QAction*(QMenu&)> choose(const QString& text) {
    return [text](QMenu& menu) -> QAction* {
      QAction* want = entry(menu, text);
      if (text != HeatmapCellMenu::HEADERS_TEXT) wait_for([&] { return want->isEnabled(); }, 5000);
      return want;
    };
  }

  WindowFixture f;
  int menus = 0;
  std::vector<std::string> shown;
  std::function<QAction*(QMenu&)> on_menu;
  std::vector<QPointer<FakeStack>> stacks;
  std::vector<QPointer<FakeFileWiggle>> files;
  std::vector<std::string> header_paths;
};

TEST(HeatmapCellMenu, RefusalsAreBoxesAndNothingElse) {
  MenuRig r(3);
  r.f.worker->finish();  // idle
  r.w().on_heatmap_right_click(3, 0, 1);
  ASSERT_EQ(r.f.prompts->shown.size(), 1u);
  EXPECT_EQ(r.f.prompts->shown[0].kind, "information");
  EXPECT_EQ(r.f.prompts->shown[0].title, "Not Monitoring");
  EXPECT_EQ(r.f.prompts->shown[0].text, "This action is only available during active monitoring.");
  EXPECT_TRUE(r.f.prompts->shown[0].parented);

  r.f.worker->start_running();
  struct Case {
    long long mask, index;
    const char* title;
    const char* text;
  };
  for (const Case& c : {Case{9, 0, "No Data", "No data for mask 9"},
                        Case{3, 3, "Invalid Index", "File index 3 out of range (0-2)"},
                        Case{3, -1, "Invalid Index", "File index -1 out of range (0-2)"}}) {
    r.f.prompts->shown.clear();
    r.w().on_heatmap_right_click(c.mask, c.index, 1);
    ASSERT_EQ(r.f.prompts->shown.size(), 1u) << c.text;
    EXPECT_EQ(r.f.prompts->shown[0].kind, "warning");
    EXPECT_EQ(r.f.prompts->shown[0].title, c.title);
    EXPECT_EQ(r.f.prompts->shown[0].text, c.text);
  }
  EXPECT_EQ(r.menus, 0);
  // The headers' own range text gives no range.
  r.f.prompts->shown.clear();
  r.w().cell_menu()._view_specific_file_headers(3, 7);
  EXPECT_EQ(r.f.prompts->shown.at(0).text, "File index 7 out of range");
  r.w().cell_menu().show_wiggle_stack({}, {}, 7);
  r.w().cell_menu().show_file_wiggle({}, "x.segd");
  EXPECT_EQ(r.f.prompts->shown.at(1).title, "No Traces");
  EXPECT_EQ(r.f.prompts->shown.at(1).text, "No traces found for channel 7.");
  EXPECT_EQ(r.f.prompts->shown.at(2).text, "No traces found for file x.segd.");
}

TEST(HeatmapCellMenu, TheFirstColumnOfTheNewest100Of350IsFile250AndTheMenuOpensBeforeTheReads) {
  MenuRig r(350);
  r.archive_all(350);
  auto* hm = qobject_cast<SimilarityHeatmapCanvas*>(r.w().canvas);
  ASSERT_NE(hm, nullptr);
  hm->resize(900, 500);
  hm->current_data = heatmap_data_from(r.f.worker->results, {});
  hm->set_display_range(false, 100);
  hm->update_heatmaps();
  r.f.worker->hold_archive_reads();
  const QPointF first = hm->cell_rect(0, 0, 1).center();
  bool disabled_at_open = false;
  int reads_at_open = -1;
  r.on_menu = [&](QMenu& menu) -> QAction* {
    QAction* file = MenuRig::entry(menu, HeatmapCellMenu::FILE_TEXT);
    QAction* stack = MenuRig::entry(menu, HeatmapCellMenu::STACK_TEXT);
    reads_at_open = r.f.worker->archive_reads.load();
    disabled_at_open = !file->isEnabled() && !stack->isEnabled();
    r.f.worker->archive_gate->set_value();  // the drive answers
    wait_for([&] { return file->isEnabled() && stack->isEnabled(); }, 5000);
    if (const char* dir = std::getenv("QV_SHOT_DIR")) {
      r.w().resize(1300, 900);
      r.w().show();
      menu.popup(hm->mapToGlobal(first.toPoint()));
      QApplication::processEvents();
      QPixmap shot = r.w().grab();
      QPainter p(&shot);
      p.drawPixmap(r.w().mapFromGlobal(menu.pos()), menu.grab());
      p.end();
      shot.save(QString(dir) + "/heatmap_cell_menu.png");
      menu.hide();
    }
    return file;
  };
  QMouseEvent press(QEvent::MouseButtonPress, first, hm->mapToGlobal(first), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(hm, &press);
  ASSERT_EQ(r.menus, 1);
  EXPECT_EQ(reads_at_open, 0);
  EXPECT_TRUE(disabled_at_open);
  EXPECT_EQ(r.shown, (std::vector<std::string>{HeatmapCellMenu::STACK_TEXT.toStdString(),
                                               HeatmapCellMenu::FILE_TEXT.toStdString(),
                                               HeatmapCellMenu::HEADERS_TEXT.toStdString()}));
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0]->name, "file_250.segd");
  EXPECT_EQ(r.files[0]->traces.at(2).front(), 250.0f);
  EXPECT_TRUE(r.files[0]->isVisible());
  EXPECT_EQ(r.w().cell_menu().current_file_wiggle_dialog(), r.files[0].data());

  // Full Range: column and file index coincide.
  hm->set_display_range(true, 100);
  r.on_menu = MenuRig::choose(HeatmapCellMenu::HEADERS_TEXT);
  const QPointF first_full = hm->cell_rect(0, 0, 1).center();
  QMouseEvent press_full(QEvent::MouseButtonPress, first_full, hm->mapToGlobal(first_full),
                         Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(hm, &press_full);
  ASSERT_EQ(r.f.prompts->shown.size(), 1u);
  EXPECT_EQ(r.f.prompts->shown[0].title, "File Not Found");
  EXPECT_EQ(r.f.prompts->shown[0].text,
            "File not found: file_0.segd\nTried: " + (r.f.dir.path() / "file_0.segd").string());
}

TEST(HeatmapCellMenu, LightModeMissesEveryTraceButTheHeadersStillOpen) {
  MenuRig r(12);  // no archive at all
  std::ofstream(r.f.dir.path() / "file_4.segd") << "x";
  QAction* stack = nullptr;
  QAction* file = nullptr;
  r.on_menu = [&](QMenu& menu) -> QAction* {
    stack = MenuRig::entry(menu, HeatmapCellMenu::STACK_TEXT);
    file = MenuRig::entry(menu, HeatmapCellMenu::FILE_TEXT);
    wait_for([&] { return r.f.logged("traces missing") > 0; }, 5000);
    EXPECT_FALSE(stack->isEnabled());
    EXPECT_FALSE(file->isEnabled());
    return MenuRig::entry(menu, HeatmapCellMenu::HEADERS_TEXT);
  };
  r.w().on_heatmap_right_click(3, 4, 2);
  EXPECT_EQ(r.f.logged("Note: 12/12 traces missing for mask 3, channel 2"), 1);
  EXPECT_EQ(r.header_paths, (std::vector<std::string>{(r.f.dir.path() / "file_4.segd").string()}));
  EXPECT_TRUE(r.f.prompts->shown.empty());
}

TEST(HeatmapCellMenu, OneMissingTraceOf120AndOneReusedWindowOfEachKind) {
  MenuRig r(120);
  r.archive_all(120, {37});
  r.on_menu = MenuRig::choose(HeatmapCellMenu::STACK_TEXT);
  r.w().on_heatmap_right_click(3, 5, 3);
  EXPECT_EQ(r.f.logged("Note: 1/120 traces missing for mask 3, channel 3"), 1);
  ASSERT_EQ(r.stacks.size(), 1u);
  FakeStack& s = *r.stacks[0];
  ASSERT_EQ(s.traces.size(), 119u);
  ASSERT_EQ(s.names.size(), 119u);
  EXPECT_EQ(s.names[36], "file_36.segd");
  EXPECT_EQ(s.names[37], "file_38.segd");  // each trace keeps its own file's name
  EXPECT_EQ(s.traces[37].front(), 38.0f);
  EXPECT_EQ(s.channel, 3);

  // Again while it is on view: updated and raised, no second window.
  r.w().on_heatmap_right_click(3, 5, 4);
  EXPECT_EQ(r.stacks.size(), 1u);
  EXPECT_EQ(s.updates, 1);
  EXPECT_EQ(s.channel, 4);
  // Closed (and so deleted): the next choice opens a new one.
  r.stacks[0]->close();
  ASSERT_TRUE(wait_for([&] { return r.stacks[0].isNull(); }, 5000));
  EXPECT_EQ(r.w().cell_menu().current_wiggle_dialog(), nullptr);
  r.w().on_heatmap_right_click(3, 5, 4);
  EXPECT_EQ(r.stacks.size(), 2u);
  ASSERT_FALSE(r.stacks[1].isNull());
  EXPECT_TRUE(r.stacks[1]->isVisible());

  // A hidden window that still exists is not reused either.
  r.on_menu = MenuRig::choose(HeatmapCellMenu::FILE_TEXT);
  r.w().on_heatmap_right_click(3, 6, 1);
  ASSERT_EQ(r.files.size(), 1u);
  r.files[0]->hide();
  r.w().on_heatmap_right_click(3, 7, 1);
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[1]->name, "file_7.segd");
  EXPECT_EQ(r.files[0]->updates, 0);
}

TEST(HeatmapCellMenu, ViewersThatAreNotPartOfTheProgramAreLeftOut) {
  {
    MenuRig r(4, MenuRig::headers_only);
    r.archive_all(4);
    r.w().on_heatmap_right_click(3, 1, 1);
    EXPECT_EQ(r.shown, (std::vector<std::string>{HeatmapCellMenu::HEADERS_TEXT.toStdString()}));
  }
  // With no viewer at all there is no menu; the missing-trace note still comes.
  MenuRig r(4, MenuRig::none);
  r.w().on_heatmap_right_click(3, 1, 2);
  EXPECT_EQ(r.menus, 0);
  EXPECT_TRUE(wait_for([&] { return r.f.logged("Note: 4/4 traces missing") == 1; }, 5000));
}

}  // namespace
}  // namespace qv
