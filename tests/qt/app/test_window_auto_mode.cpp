// The automatic mode in the main window, with a scripted pilot: the switch
// and its stored setting, the 5 s timer reaching the tick, a start (folder
// box and direction set, Start without questions) and a stop carried out
// through the same session as the buttons, a failed start held back for
// 60 s, and worker error boxes turned into log lines while the mode is on.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <cstdlib>
#include <deque>

#include "core/common/npy.h"
#include "qt/app/auto_mode_controller.h"
#include "qt/app/monitoring_session.h"
#include "qt/common/notify_label.h"
#include "support/qt/wait_for.h"
#include "window_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace auto_mode;
using testsupport::WindowFixture;

struct ScriptedPilot : Pilot {
  std::deque<Action> script;  // one answer a decision; then NONE
  int decisions = 0;
  std::vector<std::string> told;
  Action decide(const World&) override {
    ++decisions;
    if (script.empty()) return Action{};
    Action a = script.front();
    script.pop_front();
    return a;
  }
  void on_started(const std::string& folder) override { told.push_back("started " + folder); }
  void on_stopped(const std::string& folder, long long n, bool manual) override {
    told.push_back("stopped " + folder + " " + std::to_string(n) + (manual ? " by hand" : ""));
  }
  std::set<std::string> skip_names() const override { return {}; }
};

struct AutoWindow {
  WindowFixture f;
  ScriptedPilot* pilot = nullptr;
  double clock = 1000.0;
  QuorvaneWindow* w = nullptr;

  AutoWindow() {
    WindowServices s = f.services();
    s.tools.auto_run = true;
    s.make_auto_pilot = [this](const AutoConfig& c) {
      auto p = std::make_unique<ScriptedPilot>();
      p->cfg = c;
      pilot = p.get();
      return std::unique_ptr<Pilot>(std::move(p));
    };
    f.window = std::make_unique<QuorvaneWindow>(f.db, std::move(s));
    w = f.window.get();
    f.rec->set_setting("sp_increment", 1.0);
    auto_mode().set_clock([this] { return clock; });
  }
  AutoModeController& auto_mode() { return w->session().auto_mode(); }
  void tick() { auto_mode().driver().tick(); }
  fs::path line_folder(const std::string& name) {
    const fs::path p = f.dir / "survey" / name;
    fs::create_directories(p);
    return p;
  }
  void set_reference(const std::string& direction) {
    const fs::path path = f.dir / ("ref_" + direction + ".npz");
    npy::NamedArrays ref;
    ref.emplace_back("ref_1", npy::Array::from_float(std::vector<float>(16, 0.5f)));
    npy::write_npz(path, ref);
    w->reference_group->set_reference(direction, QString::fromStdString(path.string()));
  }
};

TEST(WindowAutoMode, TheProgramWithoutAPilotHasNoAutomaticRow) {
  EXPECT_FALSE(WindowServices::program().make_auto_pilot);
  WindowFixture f;
  WindowServices s = f.services();
  s.tools.auto_run = true;  // built with the mode, but no pilot to make
  f.window = std::make_unique<QuorvaneWindow>(f.db, std::move(s));
  f.window->show();
  EXPECT_FALSE(f.window->chk_auto_run->isVisible());
  EXPECT_FALSE(f.window->session().auto_mode().available());
  f.window->chk_auto_run->setChecked(true);
  EXPECT_FALSE(f.window->session().auto_mode().on());
  EXPECT_FALSE(f.window->_auto_timer->isActive());
}

TEST(WindowAutoMode, SwitchedOnItStartsAndStopsLinesThroughTheSession) {
  AutoWindow a;
  QuorvaneWindow& w = *a.w;
  a.set_reference("desc");
  const fs::path line = a.line_folder("1002P0002");
  w.edit_folder->setText(QString::fromStdString((a.f.dir / "survey").string()));

  w.spin_auto_idle->setValue(7);
  w.edit_auto_letters->setText("pn");
  emit w.edit_auto_letters->editingFinished();
  EXPECT_EQ(w.edit_auto_letters->text(), "P N");
  w.chk_auto_run->setChecked(true);
  ASSERT_TRUE(a.auto_mode().on());
  EXPECT_EQ(a.f.rec->get_setting("auto_run"),
            (Json{{"enabled", true}, {"idle_minutes", 7}, {"letters", "PN"}}));
  EXPECT_EQ(a.f.logged("🤖 Automatic mode ON - a line is stopped after 7 min without a new file "
                       "and reported; a new line folder whose letter is P or N is started."),
            1);
  EXPECT_EQ(w.lbl_status->text().toStdString(), "AUTO · WAITING FOR A LINE");
  EXPECT_EQ(w.lbl_auto_state->text().toStdString(),
            "taking a first look at " + (a.f.dir / "survey").string());

  // The window's timer reaches the tick.
  ASSERT_TRUE(w._auto_timer->isActive());
  a.pilot->script.push_back(Action{START, line.string(), "desc", "new line folder 1002P0002"});
  w._auto_timer->setInterval(5);
  ASSERT_TRUE(testsupport::wait_for([&] { return w.session().running(); }, 10000));
  w._auto_timer->stop();

  EXPECT_EQ(w.edit_folder->text().toStdString(), line.string());
  EXPECT_TRUE(w.radio_desc->isChecked());
  EXPECT_TRUE(a.f.prompts->shown.empty());
  EXPECT_EQ(a.f.logged("🤖 Automatic: new line folder 1002P0002 - starting it."), 1);
  EXPECT_EQ(a.f.logged("🤖 1002P0002: its shot points fall as the line is shot - Desc ↓."), 1);
  EXPECT_EQ(w.lbl_status->text().toStdString(), "MONITORING · AUTO");
  EXPECT_EQ(a.pilot->told, std::vector<std::string>{"started " + line.string()});
  if (const char* dir = std::getenv("QV_SHOT_DIR")) {
    w.resize(1600, 1000);
    w.show();
    if (w.setup_panel) w.setup_panel->setVisible(true);
    testsupport::settle(300);
    w.grab().save(QString(dir) + "/auto_mode_line_running.png");
  }

  // A worker error box of an automatic session is a log line.
  emit a.f.worker->error_message("Reference could not be read");
  ASSERT_TRUE(testsupport::wait_for(
      [&] { return a.f.logged("ERROR: Reference could not be read") == 1; }, 5000));
  EXPECT_TRUE(a.f.prompts->shown.empty());

  a.f.worker->known_files = 12;
  a.pilot->script.push_back(Action{STOP, "", std::nullopt, "no new file for 7 min"});
  a.tick();
  EXPECT_FALSE(w.session().running());
  EXPECT_EQ(a.f.logged("🤖 Automatic: ending the line - no new file for 7 min."), 1);
  EXPECT_EQ(a.f.logged("Monitoring stopped by user"), 1);
  EXPECT_EQ(a.pilot->told.back(), "stopped " + line.string() + " 12");
  EXPECT_EQ(w.lbl_status->text().toStdString(), "AUTO · WAITING FOR A LINE");

  w.chk_auto_run->setChecked(false);
  EXPECT_FALSE(a.auto_mode().on());
  EXPECT_FALSE(w._auto_timer->isActive());
  EXPECT_EQ(w.lbl_status->text().toStdString(), "Idle");
  EXPECT_EQ(a.f.logged("Automatic mode OFF."), 1);
  // Off again: error boxes are boxes.
  emit a.f.worker->error_message("Disk full");
  ASSERT_TRUE(testsupport::wait_for([&] { return !a.f.prompts->shown.empty(); }, 5000));
  EXPECT_EQ(a.f.prompts->shown.back().kind, "warning");
}

TEST(WindowAutoMode, AFailedStartIsTriedAgainAfterSixtySeconds) {
  AutoWindow a;
  QuorvaneWindow& w = *a.w;
  const fs::path line = a.line_folder("1003P0003");  // no reference at all
  w.chk_auto_run->setChecked(true);
  const Action start{START, line.string(), "asc", "new line folder 1003P0003"};
  const std::string tried = "🤖 Automatic: new line folder 1003P0003 - starting it.";
  const std::string refused = "🤖 Automatic start not possible: no Asc ↑ reference";

  struct Step {
    double at;
    int tries;
  };
  for (const Step& s : std::vector<Step>{{0, 1}, {5, 1}, {59.9, 1}, {60, 2}, {119, 2}, {121, 3}}) {
    SCOPED_TRACE(s.at);
    a.clock = 1000.0 + s.at;
    a.pilot->script.push_back(start);
    a.tick();
    EXPECT_EQ(a.f.logged(tried), s.tries);
    EXPECT_EQ(a.f.logged(refused), s.tries);
    EXPECT_FALSE(w.session().running());
  }
  EXPECT_TRUE(a.f.prompts->shown.empty());

  // With a reference it starts at the next try; a hand Stop tells the pilot.
  a.set_reference("asc");
  a.clock = 1200.0;
  a.pilot->script.push_back(start);
  a.tick();
  ASSERT_TRUE(w.session().running());
  w.btn_stop->click();
  EXPECT_EQ(a.pilot->told.back(), "stopped " + line.string() + " 0 by hand");
}

TEST(WindowAutoMode, TheStoredSwitchIsRestoredWithoutItsHandlers) {
  AutoWindow a;
  QuorvaneWindow& w = *a.w;
  a.f.rec->set_setting("auto_run",
                       Json{{"enabled", true}, {"idle_minutes", "7.6"}, {"letters", "pn"}});
  w._restore_ui_state_from_db();
  EXPECT_TRUE(w.chk_auto_run->isChecked());
  EXPECT_EQ(w.spin_auto_idle->value(), 8);
  EXPECT_EQ(w.edit_auto_letters->text(), "P N");
  EXPECT_TRUE(a.auto_mode().on());
  EXPECT_EQ(a.f.logged("Automatic mode ON"), 0);

  a.f.rec->set_setting("auto_run", Json("not a record"));
  w._restore_ui_state_from_db();
  EXPECT_FALSE(w.chk_auto_run->isChecked());
  EXPECT_EQ(w.spin_auto_idle->value(), 5);
  EXPECT_EQ(w.edit_auto_letters->text(), "N P I R");
  EXPECT_FALSE(a.auto_mode().on());
  EXPECT_EQ(a.f.logged("Automatic mode OFF."), 0);
}

}  // namespace
}  // namespace qv
