// The session's gun health in the main window: the accumulator fed from the
// header slot, the flush every hundred counted shots, at Stop and at close,
// drift alarms logged, stored and counted on the QC label, one error
// switching the feed off; and the tool commands routed through the registry,
// a command without a window in the build hidden.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "core/db/settings_store.h"
#include "qt/app/gun_health_feed.h"
#include "qt/app/tool_window_openers.h"
#include "window_fixture.h"

namespace qv {
namespace {

using testsupport::RecordingFeedDatabase;
using testsupport::WindowFixture;
using testsupport::WindowOptions;

source_maps::GunRecord in_subarray(long long subarray) {
  source_maps::GunRecord r;
  r.subarray = subarray;
  return r;
}

// Source 2: guns 5-8 on sub-array 2.
drift_qc::HealthGunMap four_guns() {
  return {
      {2, {{5, in_subarray(2)}, {6, in_subarray(2)}, {7, in_subarray(2)}, {8, in_subarray(2)}}}};
}

// One shot of source 2 as add_shot returns it: its shot row (unless
// `guns_only`) and guns 5-8; gun 7 fires `late_ms` after its aim point.
std::vector<Json> shot(const std::string& line, double sp, double late_ms = 0.0,
                       bool guns_only = false) {
  const Json base = {{"line_name", line},
                     {"shot_point", sp},
                     {"source_number", 2},
                     {"source_id", 2},
                     {"navmask", ""},
                     {"shot_time", "2026-10-15 03:41:07"},
                     {"inserted_utc", "2026-10-15T03:41:07.5"},
                     {"gun_error_limit", 1.0},
                     {"shallow_depth_tol", 1.0},
                     {"deep_depth_tol", 1.0},
                     {"nominal_depth", 6.0},
                     {"low_pressure_limit", 1800},
                     {"high_pressure_limit", 2200}};
  std::vector<Json> rows;
  if (!guns_only) {
    Json s = base;
    s["gun_number"] = 0;
    rows.push_back(s);
  }
  for (long long g = 5; g <= 8; ++g) {
    Json r = base;
    r["gun_number"] = g;
    r["triggered"] = 1;
    r["gun_aim_point"] = 50.0;
    r["firing_time"] = 50.0 + (g == 7 ? late_ms : 0.0);
    r["depth"] = 6.0;
    r["pressure"] = 2000.0;
    rows.push_back(r);
  }
  return rows;
}

struct FeedRig {
  RecordingFeedDatabase db;
  std::vector<std::string> log;
  int label_updates = 0;
  GunHealthFeed feed{GunHealthFeed::Context{[this] { return &db; },
                                            [this](const std::string& m) { log.push_back(m); },
                                            [this] { ++label_updates; }, [] { return four_guns(); },
                                            [] { return std::string("2026-10-15T04:00:00"); }}};

  int logged(const std::string& part) const {
    int n = 0;
    for (const auto& l : log) n += l.find(part) != std::string::npos;
    return n;
  }
};

TEST(GunHealthFeedTest, TheHundredthCountedShotFlushesAndAFlushStoresOnlyWhatChanged) {
  FeedRig r;
  r.feed._health_session_start();
  double sp = 1000;
  for (int i = 0; i < 99; ++i) r.feed._health_feed(shot("L1", sp++));
  // Gun rows without their shot row are accumulated but not counted.
  r.feed._health_feed(shot("L1", sp++, 0.0, true));
  EXPECT_EQ(r.feed.counted_shots(), 99);
  EXPECT_TRUE(r.db.calls_of("store_line_history").empty());

  r.feed._health_feed(shot("L1", sp++));
  ASSERT_EQ(r.db.calls_of("store_line_history").size(), 1U);
  const Json first = r.db.calls_of("store_line_history")[0];
  ASSERT_EQ(first["gun_rows"].size(), 4U);
  ASSERT_EQ(first["line_rows"].size(), 1U);
  for (const Json& row : first["gun_rows"]) EXPECT_EQ(row["updated_utc"], "2026-10-15T04:00:00");
  EXPECT_EQ(first["line_rows"][0]["updated_utc"], "2026-10-15T04:00:00");
  // The gun-only shot has a brief but is no counted shot of the line.
  EXPECT_EQ(first["line_rows"][0]["n_shots"], 100);
  ASSERT_EQ(r.db.calls_of("store_shot_briefs").size(), 1U);
  EXPECT_EQ(r.db.calls_of("store_shot_briefs")[0]["records"].size(), 101U);

  for (int i = 0; i < 7; ++i) r.feed._health_feed(shot("L1", sp++));
  EXPECT_EQ(r.db.calls_of("store_line_history").size(), 1U);
  r.feed._health_session_stop();
  ASSERT_EQ(r.db.calls_of("store_line_history").size(), 2U);
  EXPECT_EQ(r.db.calls_of("store_line_history")[1]["line_rows"][0]["n_shots"], 107);
  // The second flush queues only the seven briefs changed since the first.
  ASSERT_EQ(r.db.calls_of("store_shot_briefs").size(), 2U);
  EXPECT_EQ(r.db.calls_of("store_shot_briefs")[1]["records"].size(), 7U);
  // The providers still give the ended session, all of its briefs included.
  EXPECT_EQ(r.feed._health_live_shots().size(), 108U);
  EXPECT_EQ(r.logged("drift alarm(s) still open"), 0);
}

TEST(GunHealthFeedTest, ADriftAlarmIsLoggedStoredAndCountedOnlyWhileDriftQcIsOn) {
  struct Case {
    const char* setting;
    bool watched;
  };
  for (const Case& c : {Case{"null", true}, Case{R"({"enabled": false})", false}}) {
    SCOPED_TRACE(c.setting);
    FeedRig r;
    r.db.settings["drift_qc"] = Json::parse(c.setting);
    r.feed._health_session_start();
    double sp = 1200;
    for (int i = 0; i < 30; ++i) r.feed._health_feed(shot("L1", sp++));
    for (int i = 0; i < 5; ++i) r.feed._health_feed(shot("L1", sp++, 0.5));
    EXPECT_EQ(r.logged("📉 Drift: Gun 7 (source 2): fire time drifting later"), c.watched ? 1 : 0);
    EXPECT_EQ(r.feed.open_alarms(), c.watched ? std::optional<long long>(1) : std::nullopt);
    EXPECT_EQ(r.db.calls_of("store_drift_event").size(), c.watched ? 1U : 0U);
    EXPECT_EQ(r.label_updates, c.watched ? 1 : 0);

    // Stop stores the open alarm again and says it once.
    r.feed._health_session_stop();
    EXPECT_EQ(r.logged("📉 1 drift alarm(s) still open at Stop - see 🩺 Gun Health."),
              c.watched ? 1 : 0);
    EXPECT_EQ(r.db.calls_of("store_drift_event").size(), c.watched ? 2U : 0U);
    const auto [guns, lines, events] = r.feed._health_live();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0]["drift_events"], c.watched ? 1 : 0);
    EXPECT_EQ(events.size(), c.watched ? 1U : 0U);
  }
}

TEST(GunHealthFeedTest, AnAlarmThatEndsIsStoredAtBothMomentsAndNotAgainByTheFlush) {
  FeedRig r;
  r.feed._health_session_start();
  double sp = 1200;
  for (int i = 0; i < 30; ++i) r.feed._health_feed(shot("L1", sp++));
  for (int i = 0; i < 5; ++i) r.feed._health_feed(shot("L1", sp++, 0.5));
  for (int i = 0; i < 23; ++i) r.feed._health_feed(shot("L1", sp++));
  EXPECT_EQ(r.logged("📉 Drift ended: Gun 7 (source 2)"), 1);
  const auto stored = r.db.calls_of("store_drift_event");
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(stored[0]["state"], "open");
  EXPECT_EQ(stored[1]["state"], "closed");
  EXPECT_EQ(r.feed.open_alarms(), 0);
  r.feed._health_session_stop();
  EXPECT_EQ(r.db.calls_of("store_drift_event").size(), 2U);
  EXPECT_EQ(r.logged("still open at Stop"), 0);
}

TEST(GunHealthFeedTest, TheFirstErrorSwitchesTheFeedOffAndStopStillFlushes) {
  FeedRig r;
  r.db.failing = {"store_line_history"};
  r.feed._health_session_start();
  double sp = 1000;
  for (int i = 0; i < 230; ++i) r.feed._health_feed(shot("L1", sp++));
  EXPECT_EQ(r.logged("Gun health and drift checks stopped after an error: disk full"), 1);
  EXPECT_TRUE(r.feed.failed());
  EXPECT_EQ(r.feed.counted_shots(), 100);  // nothing fed after the failed flush
  EXPECT_EQ(r.db.calls_of("store_line_history").size(), 1U);

  r.feed._health_session_stop();  // the store still fails: said, and Stop goes on
  EXPECT_EQ(r.logged("Line summaries not stored: disk full"), 1);
  r.db.failing.clear();
  r.feed._health_session_stop();
  EXPECT_EQ(r.db.calls_of("store_line_history").size(), 3U);
  // The briefs of the failed flushes were never taken, so none is lost.
  ASSERT_EQ(r.db.calls_of("store_shot_briefs").size(), 1U);
  EXPECT_EQ(r.db.calls_of("store_shot_briefs")[0]["records"].size(), 100U);

  // The next Start begins afresh.
  r.feed._health_session_start();
  EXPECT_FALSE(r.feed.failed());
  EXPECT_TRUE(r.feed._health_live_shots().empty());
}

TEST(GunHealthFeedTest, PassportsLayTheLiveLineOverTheStoredAndLeaveTakenOutLinesOut) {
  FeedRig r;
  r.feed._health_session_start();
  double sp = 1000;
  for (int i = 0; i < 10; ++i) r.feed._health_feed(shot("L1", sp++));
  const auto passports = r.feed._health_passports();
  ASSERT_EQ(passports.size(), 4U);
  for (const auto& p : passports) EXPECT_EQ(p.n_lines, 1);
  r.db.excluded = {"L1"};
  for (const auto& p : r.feed._health_passports()) EXPECT_EQ(p.n_lines, 0);
  GunHealthFeed::Context none;
  none.db = [] { return nullptr; };
  none.log = [](const std::string&) {};
  GunHealthFeed no_db(std::move(none));
  EXPECT_TRUE(no_db._health_passports().empty());
}

// ---- in the window ----

void feed_shot(WindowFixture& f, const std::string& path, std::vector<Json> rows) {
  f.rec->rows_for[path] = std::move(rows);
  f.window->on_header_decoded(QString::fromStdString(path), Json::object());
}

TEST(GunHealthWindowTest, TheHeaderSlotFeedsTheSessionAndTheHundredthShotFlushes) {
  WindowOptions o;
  o.gun_health = true;
  WindowFixture f(o);
  QuorvaneWindow& w = f.make();
  w._health_session_start();
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(f.rec->calls_of("store_line_history").empty()) << i;
    feed_shot(f, "/d/" + std::to_string(i) + ".segd", shot("L1", 1000 + i));
  }
  EXPECT_EQ(f.rec->calls_of("store_line_history").size(), 1U);
  EXPECT_EQ(w.health().counted_shots(), 100);
}

TEST(GunHealthWindowTest, ClosingStoresTheSessionBeforeTheUiState) {
  WindowOptions o;
  o.gun_health = true;
  WindowFixture f(o);
  QuorvaneWindow& w = f.make();
  w._health_session_start();
  for (int i = 0; i < 3; ++i) feed_shot(f, "/d/" + std::to_string(i), shot("L1", 1000 + i));
  w.close();
  std::vector<std::string> ops;
  for (const auto& c : f.rec->calls) {
    if (c.op == "store_line_history" || c.op == "store_shot_briefs" || c.op == "set_setting")
      ops.push_back(c.op);
  }
  EXPECT_EQ(ops,
            (std::vector<std::string>{"store_line_history", "store_shot_briefs", "set_setting"}));
}

TEST(GunHealthWindowTest, WithoutTheGunHealthToolTheSlotFeedsNothing) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w._health_session_start();
  feed_shot(f, "/d/a", shot("L1", 1000));
  EXPECT_EQ(w.health().counted_shots(), 0);
}

// ---- the tool commands ----

TEST(ToolCommandsWindowTest, OnlyCommandsWithAWindowInTheBuildAreShown) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  struct Case {
    QPushButton* button;
    bool shown;
  };
  for (const auto& [button, shown] : {
           Case{w.btn_settings, true},
           Case{w.btn_manage_lines, true},
           Case{w.btn_spec_check, true},
           Case{w.btn_start, true},
           Case{w.btn_array_designer, false},
           Case{w.btn_view_headers, false},
           Case{w.btn_db_viewer, false},
           Case{w.btn_line_report, false},
           Case{w.btn_branding, false},
           Case{w.btn_gun_health, false},
       }) {
    SCOPED_TRACE(button->text().toStdString());
    EXPECT_EQ(!button->isHidden(), shown);
  }
}

TEST(ToolCommandsWindowTest, AButtonOpensItsRegisteredWindowAndAFailureIsSaid) {
  WindowFixture f;
  std::vector<std::string> built;
  f.register_tools = [&](ToolWindowRegistry& registry, const MainWindowHooks& hooks) {
    ToolWindowRegistry::DialogSpec lines;
    lines.build = [&](ToolWindowRegistry::Db db, QWidget* parent) -> QDialog* {
      built.push_back(db ? "lines with a project" : "lines without");
      return new QDialog(parent);
    };
    registry.add_dialog(TOOL_LINE_MANAGER, std::move(lines));
    ToolWindowRegistry::DialogSpec settings;
    settings.needs_project = false;
    settings.failure_title = "Settings";
    settings.failure_prefix = "Could not open the settings:\n";
    settings.build = [](ToolWindowRegistry::Db, QWidget*) -> QDialog* {
      throw std::runtime_error("no pages");
    };
    registry.add_dialog(TOOL_SETTINGS, std::move(settings));
    EXPECT_TRUE(static_cast<bool>(hooks.monitoring));
  };
  QuorvaneWindow& w = f.make();
  w.tool_windows().run_modal = [](QDialog&) { return int(QDialog::Rejected); };
  EXPECT_TRUE(w.btn_spec_check->isHidden());  // not registered here
  w.btn_manage_lines->click();
  EXPECT_EQ(built, (std::vector<std::string>{"lines with a project"}));
  w.btn_settings->click();
  ASSERT_FALSE(f.prompts->shown.empty());
  EXPECT_EQ(f.prompts->shown.back().title, "Settings");
  EXPECT_EQ(f.prompts->shown.back().text, "Could not open the settings:\nno pages");
  EXPECT_EQ(f.logged("not part of this program yet"), 0);
}

TEST(ToolCommandsWindowTest, ManageLinesOfAnEmptyProjectSaysSoThroughTheProgramsOpener) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w.btn_manage_lines->click();
  ASSERT_FALSE(f.prompts->shown.empty());
  EXPECT_EQ(f.prompts->shown.back().title, "No Data");
}

TEST(ToolCommandsWindowTest, SettingsOpensTheGeneralSettingsDialogOverTheWindow) {
  // With QV_SHOT_DIR set, the window with the dialog open is saved there.
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w.resize(1440, 880);
  w.show();
  QString shown;
  w.tool_windows().run_modal = [&](QDialog& d) {
    d.show();
    d.raise();
    EXPECT_TRUE(testsupport::wait_for([&] { return d.isVisible(); }));
    QApplication::processEvents();
    shown = d.windowTitle();
    const QString dir = qEnvironmentVariable("QV_SHOT_DIR");
    if (!dir.isEmpty()) {
      QApplication::processEvents();
      if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(dir + "/main_window_settings_open.png");
    }
    return int(QDialog::Rejected);
  };
  w.btn_settings->click();
  EXPECT_EQ(shown, "General Settings");
  EXPECT_EQ(w.tool_windows().window(TOOL_SETTINGS), nullptr);  // discarded after its run
}

// ---- the project switch ----

// A switch makes the picked project the program's current one; the next
// test starts without.
class ProjectSwitchWindowTest : public ::testing::Test {
 protected:
  void TearDown() override { settings_store::set_project_db(nullptr); }
};

TEST_F(ProjectSwitchWindowTest, TheProjectButtonPutsThePickedProjectInPlaceAndSavesTheOldState) {
  WindowFixture f;
  std::shared_ptr<ProjectDatabase> other;
  std::vector<std::string> offered_paths;
  f.choose_project = [&](QWidget*, const QString& current) {
    offered_paths.push_back(current.toStdString());
    other = std::make_shared<ProjectDatabase>((f.dir / "Other.db").string());
    return other;
  };
  QuorvaneWindow& w = f.make();
  const auto old = w.project_db;
  w.edit_folder->setText("/data/segd");
  w.btn_project->click();
  EXPECT_EQ(offered_paths, (std::vector<std::string>{old->db_path()}));
  ASSERT_EQ(w.project_db, other);
  EXPECT_TRUE(w.windowTitle().endsWith("Project: Other.db"));
  const auto saved = f.rec->calls_of("set_setting");
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.front()["key"], "ui_state");
  EXPECT_EQ(saved.front()["value"]["segd_folder"], "/data/segd");
  EXPECT_EQ(w.feed_db(), f.rec.get());
}

TEST_F(ProjectSwitchWindowTest, ACancelledPickKeepsTheOpenProject) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  const auto old = w.project_db;
  w.btn_project->click();
  EXPECT_EQ(w.project_db, old);
  EXPECT_TRUE(f.rec->calls_of("set_setting").empty());
}

}  // namespace
}  // namespace qv
