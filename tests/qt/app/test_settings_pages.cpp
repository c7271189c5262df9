// The pages of the General Settings dialog offscreen: what each shows of the
// stored settings, how its controls follow one another, and what it writes;
// the shot point increment detection on a thread of its own; the backup
// group's folder choice and "Back up now".
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/common/pyjson.h"
#include "core/qc/drift_qc.h"
#include "general_settings_fixture.h"
#include "qt/app/backup_settings_group.h"
#include "qt/app/hydrophone_qc_page.h"
#include "qt/app/performance_page.h"
#include "qt/app/shot_points_page.h"

namespace qv {
namespace {

using testsupport::FakeSettingsDialogs;
using testsupport::RecordingStore;

Json J(const char* text) { return pyjson::loads(text); }

// A store holding one stored value.
RecordingStore holding(const std::string& key, const char* json) {
  RecordingStore store;
  if (json) store.values[key] = J(json);
  return store;
}

// The values a page writes.
std::map<std::string, Json> written_by(SettingsPage& page) {
  RecordingStore store;
  SettingsApply out(store.access());
  page.apply(out);
  EXPECT_TRUE(out.failures().empty());
  return store.values;
}

class PagesTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSettingsDialogs> dialogs = std::make_shared<FakeSettingsDialogs>();
};

// ---- Shot Points ----------------------------------------------------------------------------

TEST_F(PagesTest, NothingStoredShowsTheSpecCheckDefaults) {
  RecordingStore empty;
  const SettingsAccess access = empty.access();
  for (const SettingsAccess* settings : {static_cast<const SettingsAccess*>(nullptr), &access}) {
    ShotPointsPage p(settings, {}, dialogs);
    EXPECT_EQ(p.spin_sp_increment->text(), "1.00");
    EXPECT_FALSE(p.chk_spec_enabled->isChecked());
    EXPECT_FALSE(p.spec_group->isEnabled());
    for (QCheckBox* c : {p.chk_crit_source_dead, p.chk_crit_timing, p.chk_crit_depth,
                         p.chk_crit_pressure, p.chk_crit_nav_mask})
      EXPECT_TRUE(c->isChecked()) << c->text().toStdString();
    EXPECT_EQ(p.spin_min_bad_guns->value(), 1);
    EXPECT_EQ(p.spin_consecutive->value(), 4);
    EXPECT_EQ(p.spin_window1_bad->value(), 6);
    EXPECT_EQ(p.spin_window1_len->value(), 12);
    EXPECT_EQ(p.spin_window2_bad->value(), 8);
    EXPECT_EQ(p.spin_window2_len->value(), 20);
    EXPECT_EQ(p.spin_max_bad_percent->text(), "3.00");
    EXPECT_EQ(p.spin_min_good_run->value(), 80);
    EXPECT_TRUE(p.chk_tb_sync->isChecked());
    EXPECT_TRUE(p.chk_fire_spread->isChecked());
    EXPECT_EQ(p.spin_project_sample_ms->value(), 2.0);
    EXPECT_EQ(p.spin_fire_spread_ms->value(), 1.0);
    EXPECT_FALSE(p.chk_tb_sync_bad->isChecked());
    EXPECT_FALSE(p.chk_fire_spread_bad->isChecked());
    EXPECT_FALSE(p.chk_tb_sync_bad->isEnabled());
    EXPECT_FALSE(p.chk_fire_spread_bad->isEnabled());
  }
}

TEST_F(PagesTest, StoredShotPointValuesShowWithinTheControls) {
  struct Case {
    const char* what;
    const char* sp_increment;
    const char* spec_check;
    std::function<void(ShotPointsPage&)> expect;
  };
  const std::vector<Case> cases = {
      {"increment 0 shows the lowest step", "0", nullptr,
       [](ShotPointsPage& p) { EXPECT_EQ(p.spin_sp_increment->text(), "0.10"); }},
      {"increment as text", "\"12.5\"", nullptr,
       [](ShotPointsPage& p) { EXPECT_EQ(p.spin_sp_increment->text(), "12.50"); }},
      {"increment not a number", "\"wide\"", nullptr,
       [](ShotPointsPage& p) { EXPECT_EQ(p.spin_sp_increment->text(), "1.00"); }},
      {"only enabled", nullptr, R"({"enabled": true})",
       [](ShotPointsPage& p) {
         EXPECT_TRUE(p.spec_group->isEnabled());
         EXPECT_EQ(p.spin_consecutive->value(), 4);
         EXPECT_TRUE(p.chk_crit_nav_mask->isChecked());
       }},
      {"timing off", nullptr, R"({"criteria": {"timing": false}})",
       [](ShotPointsPage& p) {
         EXPECT_FALSE(p.chk_crit_timing->isChecked());
         EXPECT_TRUE(p.chk_crit_source_dead->isChecked());
         EXPECT_TRUE(p.chk_crit_pressure->isChecked());
       }},
      {"limits beyond the boxes", nullptr,
       R"({"min_bad_guns": 0, "max_bad_percent": 0.05, "min_good_run": 200000, "consecutive_bad": 4.9})",
       [](ShotPointsPage& p) {
         EXPECT_EQ(p.spin_min_bad_guns->value(), 1);
         EXPECT_EQ(p.spin_max_bad_percent->text(), "0.10");
         EXPECT_EQ(p.spin_min_good_run->value(), 100000);
         EXPECT_EQ(p.spin_consecutive->value(), 4);
       }},
      {"written before the firing rules were shown", nullptr,
       R"({"enabled": true, "criteria": {"tb_sync": true}})",
       [](ShotPointsPage& p) {
         EXPECT_TRUE(p.chk_tb_sync->isChecked());
         EXPECT_TRUE(p.chk_tb_sync_bad->isChecked());
         EXPECT_FALSE(p.chk_fire_spread->isChecked());
         EXPECT_FALSE(p.chk_fire_spread_bad->isChecked());
       }},
      {"counted but not shown", nullptr,
       R"({"criteria": {"fire_spread": true}, "firing_checks": {"fire_spread": false}})",
       [](ShotPointsPage& p) { EXPECT_FALSE(p.chk_fire_spread_bad->isChecked()); }},
      {"firing limits beyond the boxes", nullptr,
       R"({"project_sample_ms": 32.0, "fire_spread_ms": 0.005})",
       [](ShotPointsPage& p) {
         EXPECT_EQ(p.spin_project_sample_ms->value(), 16.0);
         EXPECT_EQ(p.spin_fire_spread_ms->value(), 0.01);
       }},
  };
  for (const auto& c : cases) {
    RecordingStore store;
    if (c.sp_increment) store.values["sp_increment"] = J(c.sp_increment);
    if (c.spec_check) store.values["spec_check"] = J(c.spec_check);
    const SettingsAccess access = store.access();
    ShotPointsPage p(&access, {}, dialogs);
    SCOPED_TRACE(c.what);
    c.expect(p);
  }
}

TEST_F(PagesTest, CountAsBadShotCanChangeOnlyForAShownRuleWithTheSpecCheckOn) {
  ShotPointsPage p(nullptr, {}, dialogs);
  p.chk_tb_sync_bad->setChecked(true);
  struct Case {
    bool spec_on;
    bool rule_shown;
  };
  for (const Case c :
       {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    p.chk_spec_enabled->setChecked(c.spec_on);
    p.chk_tb_sync->setChecked(c.rule_shown);
    EXPECT_EQ(p.chk_tb_sync_bad->isEnabled(), c.spec_on && c.rule_shown);
    EXPECT_EQ(p.spec_group->isEnabled(), c.spec_on);
    // Only the state changes: the tick stays, and the limit stays editable.
    EXPECT_TRUE(p.chk_tb_sync_bad->isChecked());
    EXPECT_TRUE(p.spin_project_sample_ms->isEnabled());
  }
}

TEST_F(PagesTest, ShotPointsWriteTheIncrementAndTheWholeSpecCheck) {
  ShotPointsPage p(nullptr, {}, dialogs);
  p.spin_sp_increment->setValue(25.0);
  p.chk_spec_enabled->setChecked(false);  // disabled controls are still written
  p.spin_window1_bad->setValue(20);       // more bad than the window is long: not refused
  p.chk_tb_sync_bad->setChecked(true);
  p.chk_tb_sync->setChecked(false);
  p.chk_fire_spread_bad->setChecked(true);
  const auto v = written_by(p);
  EXPECT_EQ(v.at("sp_increment"), Json(25.0));
  const Json& spec = v.at("spec_check");
  EXPECT_EQ(spec["window1_bad"], Json(20));
  EXPECT_EQ(spec["window1_len"], Json(12));
  EXPECT_EQ(spec["firing_checks"]["tb_sync"], Json(false));
  EXPECT_EQ(spec["criteria"]["tb_sync"], Json(false));
  EXPECT_EQ(spec["criteria"]["fire_spread"], Json(true));
  EXPECT_EQ(spec.size(), 13u);
}

// ---- Shot point increment detection ------------------------------------------------------

class DetectionTest : public PagesTest {
 protected:
  void SetUp() override { db = testsupport::open_project(dir / "detect.db"); }

  std::unique_ptr<ShotPointsPage> page() {
    return std::make_unique<ShotPointsPage>(nullptr, recorded_shot_points(db), dialogs);
  }
  void detect(ShotPointsPage& p) {
    bool done = false;
    QObject::connect(&p, &ShotPointsPage::detection_finished, [&done] { done = true; });
    p.btn_detect_sp->click();
    ASSERT_TRUE(testsupport::wait_for([&] { return done; }));
  }

  testsupport::TempDir dir{"qv-detect"};
  std::shared_ptr<ProjectDatabase> db;
};

TEST_F(DetectionTest, SuggestsTheIncrementOfTheRecordedShots) {
  struct Case {
    std::vector<double> shot_points;
    const char* shown;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{1001, 1002, 1003, 1004},
       "1.00",
       "Detected increment 1 (increasing direction on the most recent data)."},
      {{2000, 1975, 1950, 1950, 1925},
       "25.00",
       "Detected increment 25 (decreasing direction on the most recent data)."},
      {{10, 12, 15, 17},
       "2.00",
       "Detected increment 2 (increasing direction on the most recent data)."},
      {{100.0, 100.05, 100.1},
       "0.10",
       "Detected increment 0.05 (increasing direction on the most recent data)."},
      {{1, 2, 4, 7, 11}, "3.00", "Not enough consistent data to detect an increment."},
      {{1001}, "3.00", "Not enough consistent data to detect an increment."},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case is a line of its own in a session of its own.
    const std::string line = "L" + std::to_string(++n);
    std::vector<testsupport::SeedShot> shots;
    for (double sp : c.shot_points) shots.push_back({line, sp});
    testsupport::seed_shots(dir / "detect.db", shots);
    db->begin_session();
    db->claim_session_line(line);
    dialogs->boxes.clear();
    auto p = page();
    p->spin_sp_increment->setValue(3.0);
    detect(*p);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, "information");
    EXPECT_EQ(dialogs->boxes[0].title, "Detect SP Increment");
    EXPECT_EQ(dialogs->boxes[0].text, c.message);
    EXPECT_EQ(p->spin_sp_increment->text(), c.shown) << c.message;
  }
}

TEST_F(DetectionTest, ReadsTheSessionLinesElseEveryLineInStorageOrder) {
  // Rows of two lines interleaved as they were stored.
  testsupport::seed_shots(
      dir / "detect.db",
      {{"A", 100}, {"B", 500}, {"A", 110}, {"B", 490}, {"A", 120}, {"B", 480}, {"B", 470}});
  auto p = page();
  detect(*p);  // no session: both lines, in storage order
  EXPECT_EQ(dialogs->boxes.back().text, "Not enough consistent data to detect an increment.");

  db->begin_session();
  db->claim_session_line("B");
  detect(*p);
  EXPECT_EQ(dialogs->boxes.back().text,
            "Detected increment 10 (decreasing direction on the most recent data).");
  EXPECT_EQ(p->spin_sp_increment->value(), 10.0);
}

TEST_F(DetectionTest, SaysSoWithoutADatabaseOrWithoutShots) {
  ShotPointsPage no_db(nullptr, {}, dialogs);
  no_db.btn_detect_sp->click();
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].text, "No project database is open.");
  EXPECT_EQ(no_db.spin_sp_increment->text(), "1.00");

  auto p = page();
  detect(*p);
  ASSERT_EQ(dialogs->boxes.size(), 2u);
  EXPECT_EQ(dialogs->boxes[1].text, "No shot data recorded yet for this project.");
}

// A reader that holds until released, or fails when told to.
struct HeldReader {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::atomic<bool> started{false};
  std::atomic<bool> saw_stop{false};
  std::optional<std::string> fail;

  ShotPointReader reader() {
    return [this](std::stop_token stop) -> std::optional<std::vector<double>> {
      // Registered before the lock is taken: a stop already requested runs
      // the callback here and now.
      std::stop_callback wake(stop, [this] {
        std::lock_guard l(m);
        cv.notify_all();
      });
      std::unique_lock lock(m);
      started = true;
      cv.wait(lock, [&] { return released || stop.stop_requested(); });
      saw_stop = stop.stop_requested();
      if (fail) throw std::runtime_error(*fail);
      return std::vector<double>{10, 20, 30};
    };
  }
  void release() {
    std::lock_guard l(m);
    released = true;
    cv.notify_all();
  }
};

TEST_F(PagesTest, DetectionShowsItIsBusyAndTheWindowKeepsAnswering) {
  HeldReader held;
  ShotPointsPage p(nullptr, held.reader(), dialogs);
  bool done = false;
  QObject::connect(&p, &ShotPointsPage::detection_finished, [&done] { done = true; });
  p.btn_detect_sp->click();
  ASSERT_TRUE(testsupport::wait_for([&] { return held.started.load(); }));
  EXPECT_TRUE(p.detecting());
  EXPECT_FALSE(p.btn_detect_sp->isEnabled());
  EXPECT_EQ(p.btn_detect_sp->text(), QString::fromUtf8("\U0001F50D Detecting\u2026"));
  // Other controls stay usable while the read runs.
  p.spin_sp_increment->setValue(7.0);
  EXPECT_EQ(p.spin_sp_increment->value(), 7.0);
  EXPECT_TRUE(dialogs->boxes.empty());

  held.release();
  ASSERT_TRUE(testsupport::wait_for([&] { return done; }));
  EXPECT_FALSE(p.detecting());
  EXPECT_TRUE(p.btn_detect_sp->isEnabled());
  EXPECT_EQ(p.btn_detect_sp->text(), QString::fromUtf8("\U0001F50D Detect from data"));
  EXPECT_EQ(p.spin_sp_increment->value(), 10.0);
}

TEST_F(PagesTest, AFailingReadIsShownAndChangesNothing) {
  HeldReader held;
  held.fail = "database disk image is malformed";
  held.release();
  ShotPointsPage p(nullptr, held.reader(), dialogs);
  p.spin_sp_increment->setValue(7.0);
  bool done = false;
  QObject::connect(&p, &ShotPointsPage::detection_finished, [&done] { done = true; });
  p.btn_detect_sp->click();
  ASSERT_TRUE(testsupport::wait_for([&] { return done; }));
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].kind, "critical");
  EXPECT_EQ(dialogs->boxes[0].title, "Detect SP Increment");
  EXPECT_EQ(dialogs->boxes[0].text,
            "Could not read the recorded shot points:\ndatabase disk image is malformed");
  EXPECT_EQ(p.spin_sp_increment->value(), 7.0);
  EXPECT_TRUE(p.btn_detect_sp->isEnabled());
}

TEST_F(PagesTest, ClosingThePageStopsTheReadAndShowsNothing) {
  HeldReader held;
  auto p = std::make_unique<ShotPointsPage>(nullptr, held.reader(), dialogs);
  p->btn_detect_sp->click();
  ASSERT_TRUE(testsupport::wait_for([&] { return held.started.load(); }));
  p.reset();  // stops and joins the reading thread
  EXPECT_TRUE(held.saw_stop);
  QApplication::processEvents();
  EXPECT_TRUE(dialogs->boxes.empty());
}

// ---- Performance -------------------------------------------------------------------------

PerformancePage::Services no_services() { return {}; }

TEST_F(PagesTest, StoredPerformanceValuesShowWithinTheControls) {
  struct Case {
    const char* eol;
    const char* interval;
    bool ticked;
    int seconds;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, true, 2}, {"false", "0", false, 1},    {"\"yes\"", "90", true, 60},
      {"0", "2.7", false, 2},      {"1", "\"often\"", true, 2},
  };
  for (const auto& c : cases) {
    RecordingStore store;
    if (c.eol) store.values["eol_report_enabled"] = J(c.eol);
    if (c.interval) store.values["graphs_refresh_interval_s"] = J(c.interval);
    const SettingsAccess access = store.access();
    PerformancePage p(&access, no_services());
    EXPECT_EQ(p.chk_eol_enabled->isChecked(), c.ticked) << (c.eol ? c.eol : "none");
    EXPECT_EQ(p.spin_graphs_interval->value(), c.seconds) << (c.interval ? c.interval : "none");
    EXPECT_EQ(p.spin_graphs_interval->suffix(), " s");
    // What is shown is what OK writes, as plain values.
    const auto v = written_by(p);
    EXPECT_EQ(v.at("eol_report_enabled"), Json(c.ticked));
    EXPECT_EQ(v.at("graphs_refresh_interval_s"), Json(c.seconds));
  }
}

TEST_F(PagesTest, WithoutTheOptionalServicesTheirGroupsShowBuiltInValues) {
  RecordingStore store;
  store.values["neighbour_watch"] = J(R"({"lookback_shots": 12, "sound": false})");
  store.values["drift_qc"] = J(R"({"enabled": true, "min_fraction": 0.5})");
  const SettingsAccess access = store.access();
  PerformancePage p(&access, no_services());
  EXPECT_TRUE(p.nw_group->isEnabled());
  EXPECT_EQ(p.spin_nw_lookback->value(), 5);
  EXPECT_EQ(p.spin_nw_listen->value(), 5);
  EXPECT_EQ(p.spin_nw_share->text(), "50 %");
  EXPECT_TRUE(p.chk_nw_sound->isChecked());
  EXPECT_FALSE(p.drift_group->isEnabled());
  EXPECT_FALSE(p.chk_drift_enabled->isChecked());
  EXPECT_EQ(p.spin_drift_fraction->text(), "30 % of its limit");
  EXPECT_EQ(p.spin_drift_baseline->text(), "30 shots");
  const auto v = written_by(p);
  EXPECT_EQ(v.count("neighbour_watch"), 0u);
  EXPECT_EQ(v.count("drift_qc"), 0u);
}

TEST_F(PagesTest, NeighbourWatchKeepsItsSwitchAndTakesTheEditedFields) {
  RecordingStore store;
  store.values["neighbour_watch"] =
      J(R"({"enabled": true, "lookback_shots": 50, "listen_shots": 3, "sound": false})");
  const SettingsAccess access = store.access();
  PerformancePage::Services s;
  s.neighbour_watch = testsupport::fake_neighbour_merged;
  PerformancePage p(&access, s);
  EXPECT_EQ(p.spin_nw_lookback->value(), 50);
  EXPECT_EQ(p.spin_nw_listen->value(), 3);
  EXPECT_FALSE(p.chk_nw_sound->isChecked());
  p.spin_nw_share->setValue(80);
  p.chk_nw_sound->setChecked(true);
  SettingsApply out(access);
  p.apply(out);
  EXPECT_EQ(pyjson::dumps(store.values["neighbour_watch"]),
            R"({"enabled": true, "lookback_shots": 50, "listen_shots": 3, "share_pct": 80, )"
            R"("sound": true})");
}

TEST_F(PagesTest, DriftShowsWholePercentAndCarriesTheTuningOver) {
  PerformancePage::Services s;
  s.drift_qc = [](const Json& stored) { return drift_qc::merged_config(stored).to_json(); };
  struct Shown {
    const char* stored;
    bool enabled;
    int percent;
    int baseline;
  };
  for (const Shown c :
       {Shown{nullptr, true, 30, 30}, Shown{R"({"min_fraction": 0.25})", true, 25, 30},
        Shown{R"({"min_fraction": 0.02, "baseline_shots": 1000})", true, 30, 30},
        Shown{R"({"enabled": false, "baseline_shots": 30.7})", false, 30, 30}}) {
    RecordingStore store = holding("drift_qc", c.stored);
    const SettingsAccess access = store.access();
    PerformancePage p(&access, s);
    EXPECT_EQ(p.chk_drift_enabled->isChecked(), c.enabled) << (c.stored ? c.stored : "none");
    EXPECT_EQ(p.spin_drift_fraction->value(), c.percent) << (c.stored ? c.stored : "none");
    EXPECT_EQ(p.spin_drift_baseline->value(), c.baseline) << (c.stored ? c.stored : "none");
  }

  RecordingStore store;
  store.values["drift_qc"] = J(R"({"lam": 0.5, "min_fraction": 0.125, "baseline_shots": 40})");
  const SettingsAccess access = store.access();
  PerformancePage p(&access, s);
  EXPECT_TRUE(p.drift_group->isEnabled());
  EXPECT_TRUE(p.chk_drift_enabled->isChecked());
  EXPECT_EQ(p.spin_drift_fraction->value(), 12);
  EXPECT_EQ(p.spin_drift_baseline->value(), 40);
  p.spin_drift_fraction->setValue(30);
  SettingsApply out(access);
  p.apply(out);
  const Json& v = store.values["drift_qc"];
  EXPECT_EQ(v["min_fraction"], Json(0.3));
  EXPECT_EQ(v["lam"], Json(0.5));
  EXPECT_EQ(v["baseline_shots"], Json(40));
}

// ---- Database backup ---------------------------------------------------------------------

class BackupTest : public PagesTest {
 protected:
  std::unique_ptr<BackupSettingsGroup> group(RecordingStore& store, bool with_db = true,
                                             BackupStarter* starter = nullptr) {
    access = store.access();
    return std::make_unique<BackupSettingsGroup>(
        &access, with_db ? std::optional((dir / "p" / "survey.db").string()) : std::nullopt,
        starter ? starter : &backups, dialogs);
  }
  testsupport::TempDir dir{"qv-backup-group"};
  SettingsAccess access;
  testsupport::FakeBackupStarter backups;
};

TEST_F(BackupTest, StoredPolicyShowsWithinTheControls) {
  struct Case {
    const char* stored;
    bool enabled;
    const char* folder;
    int keep;
    int hours;
    bool after_line;
  };
  const std::vector<Case> cases = {
      {nullptr, true, "", 5, 12, true},
      {R"({"keep": 80, "every_hours": 0})", true, "", 50, 1, true},
      {R"({"keep": "many", "enabled": false, "after_line": 0, "folder": " /mnt/usb "})", false,
       "/mnt/usb", 5, 12, false},
  };
  for (const auto& c : cases) {
    RecordingStore store = holding("db_backup", c.stored);
    auto g = group(store);
    SCOPED_TRACE(c.stored ? c.stored : "nothing stored");
    EXPECT_TRUE(g->isEnabled());
    EXPECT_EQ(g->chk_backup->isChecked(), c.enabled);
    EXPECT_EQ(g->edit_backup_folder->text(), c.folder);
    EXPECT_EQ(g->spin_backup_keep->value(), c.keep);
    EXPECT_EQ(g->spin_backup_hours->value(), c.hours);
    EXPECT_EQ(g->chk_backup_line->isChecked(), c.after_line);
    EXPECT_EQ(g->spin_backup_keep->suffix(), " backups");
    EXPECT_EQ(g->spin_backup_hours->suffix(), " hours");
    EXPECT_EQ(g->edit_backup_folder->placeholderText().toStdString(),
              (dir / "p" / "backups").string());
  }
}

TEST_F(BackupTest, LastBackupLineAndTheGroupWithoutADatabase) {
  RecordingStore store = holding(
      "db_backup_last", R"({"utc": "2025-03-01T14:05:33.120000", "path": "x", "bytes": 2500000})");
  EXPECT_EQ(group(store)->lbl_backup_last->text(), "Last backup: 2025-03-01 14:05 UTC, 2.5 MB");
  RecordingStore nothing;
  EXPECT_EQ(group(nothing)->lbl_backup_last->text(), "Last backup: none yet");

  BackupSettingsGroup none(nullptr, std::nullopt, &backups, dialogs);
  EXPECT_FALSE(none.isEnabled());
  EXPECT_EQ(none.edit_backup_folder->placeholderText(), "backups, beside the project");
  EXPECT_EQ(none.lbl_backup_last->text(), "Last backup: none yet");
  none._backup_now_clicked();
  EXPECT_TRUE(backups.calls.empty());
}

TEST_F(BackupTest, BackUpNowNeverPrunesBelowTheStoredNumberToKeep) {
  struct Case {
    const char* stored;
    int shown_keep;
    const char* typed_folder;
    long long keep;
    std::string folder;
  };
  const std::string beside = (dir / "p" / "backups").string();
  const std::vector<Case> cases = {
      {nullptr, 5, "", 5, beside},
      {nullptr, 2, "", 5, beside},  // lowered but not saved: the stored 5 stay
      {R"({"keep": 3})", 8, "  /mnt/usb/qv  ", 8, "/mnt/usb/qv"},
      {R"({"keep": 20})", 20, "   ", 20, beside},
  };
  for (const auto& c : cases) {
    RecordingStore store = holding("db_backup", c.stored);
    auto g = group(store);
    g->chk_backup->setChecked(false);  // automatic backups off: a manual one still runs
    g->spin_backup_keep->setValue(c.shown_keep);
    g->edit_backup_folder->setText(c.typed_folder);
    backups.calls.clear();
    g->btn_backup_now->click();
    ASSERT_EQ(backups.calls.size(), 1u);
    EXPECT_EQ(backups.calls[0].reason, "manual");
    EXPECT_EQ(backups.calls[0].keep, c.keep) << c.shown_keep;
    EXPECT_EQ(backups.calls[0].folder, c.folder);
    EXPECT_TRUE(store.writes.empty());  // the policy is stored by OK only
  }
}

TEST_F(BackupTest, BackUpNowTwiceSaysTheSecondIsAlreadyRunning) {
  RecordingStore store;
  auto g = group(store);
  backups.answers = {true, false};
  g->btn_backup_now->click();
  EXPECT_EQ(g->lbl_backup_last->text(),
            "Backing up in the background - the log says when it is done.");
  g->btn_backup_now->click();
  EXPECT_EQ(g->lbl_backup_last->text(), "A backup is already running.");
  EXPECT_EQ(backups.calls.size(), 2u);

  BackupSettingsGroup orphan(&access, (dir / "p" / "survey.db").string(), nullptr, dialogs);
  orphan.btn_backup_now->click();  // no main window to back up: nothing happens
  EXPECT_EQ(orphan.lbl_backup_last->text(), "Last backup: none yet");
}

TEST_F(BackupTest, BrowseStartsInTheTypedFolderElseBesideTheDatabase) {
  RecordingStore store;
  auto g = group(store);
  g->edit_backup_folder->setText("   ");
  dialogs->folders = {""};
  g->_browse_backup_folder();
  EXPECT_EQ(g->edit_backup_folder->text(), "   ");  // cancelled: unchanged
  g->edit_backup_folder->setText(" /mnt/usb ");
  dialogs->folders = {"/media/backup"};
  g->_browse_backup_folder();
  EXPECT_EQ(g->edit_backup_folder->text(), "/media/backup");
  ASSERT_EQ(dialogs->folder_starts.size(), 2u);
  EXPECT_EQ(dialogs->folder_starts[0].toStdString(), (dir / "p").string());
  EXPECT_EQ(dialogs->folder_starts[1], "/mnt/usb");
  EXPECT_EQ(dialogs->folder_captions[0], "Folder for the database backups");
}

TEST_F(BackupTest, OkStoresThePolicyTrimmedAndBounded) {
  RecordingStore store;
  auto g = group(store);
  g->edit_backup_folder->setText("  /mnt/usb  ");
  g->spin_backup_keep->setValue(7);
  g->chk_backup_line->setChecked(false);
  SettingsApply out(access);
  g->apply(out);
  EXPECT_EQ(pyjson::dumps(store.values["db_backup"]),
            R"({"enabled": true, "folder": "/mnt/usb", "keep": 7, "every_hours": 12, )"
            R"("after_line": false})");
}

// ---- Hydrophone QC -----------------------------------------------------------------------

ChannelSets hq_sets() {
  ChannelSets sets;
  sets.set(1, {0, 512.0, 1.0});
  sets.set(2, {90, 512.0, 0.1});
  sets.set(4, {48, 6000.0, 0.5});
  return sets;
}

TEST_F(PagesTest, HydrophoneDefaultsAndChoices) {
  HydrophoneQcPage p(nullptr, hq_sets());
  EXPECT_FALSE(p.chk_hq_enabled->isChecked());
  QStringList sets;
  for (int i = 0; i < p.cmb_hq_set->count(); ++i) sets << p.cmb_hq_set->itemText(i);
  EXPECT_EQ(sets, QStringList({"Active set", QString::fromUtf8("2 \u2014 90 ch, 512 ms, 0.1 ms"),
                               QString::fromUtf8("4 \u2014 48 ch, 6000 ms, 0.5 ms")}));
  EXPECT_EQ(p.cmb_hq_set->currentIndex(), 0);
  EXPECT_EQ(p.spin_hq_w0->text(), "0.0 ms");
  EXPECT_EQ(p.spin_hq_w1->text(), "200.0 ms");
  EXPECT_EQ(p.spin_hq_sep->text(), "20.0 ms");
  EXPECT_EQ(p.cmb_hq_polarity->currentText(), "SEG marine (negative)");
  EXPECT_EQ(p.spin_hq_scale[0]->text(), "20.0 %");
  EXPECT_EQ(p.spin_hq_scale[1]->text(), "20.0 %");
  EXPECT_EQ(p.spin_hq_scale[2]->text(), "5.0 %");
  EXPECT_EQ(pyjson::dumps(p._hq_window_values().to_json()),
            R"({"start_ms": 0.0, "end_ms": 200.0, "min_sep_ms": 20.0, "polarity": "seg"})");
}

TEST_F(PagesTest, StoredHydrophoneValuesShowWithinTheControlsAndOkStoresWhatIsShown) {
  RecordingStore store;
  store.values["hydrophone_qc"] =
      J(R"({"enabled": true, "channel_set": 3, "scale_pct": {"peak_to_peak": 250, )"
        R"("zero_to_peak": 0.05, "bubble_period_ms": 12.34}, "extra": 1})");
  store.values["bbt_window"] = J(R"({"start_ms": 300.0, "end_ms": 250.0, "polarity": "Auto"})");
  const SettingsAccess access = store.access();
  HydrophoneQcPage p(&access, hq_sets());
  EXPECT_TRUE(p.chk_hq_enabled->isChecked());
  EXPECT_EQ(p.cmb_hq_set->currentText(), "Active set");  // set 3 is not offered
  EXPECT_EQ(p.spin_hq_w0->value(), 0.0);
  EXPECT_EQ(p.spin_hq_w1->value(), 200.0);
  EXPECT_EQ(p.cmb_hq_polarity->currentData().toString(), "seg");
  EXPECT_EQ(p.spin_hq_scale[0]->text(), "100.0 %");
  EXPECT_EQ(p.spin_hq_scale[1]->text(), "0.1 %");
  EXPECT_EQ(p.spin_hq_scale[2]->text(), "12.3 %");

  p.cmb_hq_polarity->setCurrentIndex(2);
  SettingsApply out(access);
  p.apply(out);
  EXPECT_EQ(pyjson::dumps(store.values["hydrophone_qc"]),
            R"({"enabled": true, "channel_set": null, "scale_pct": {"peak_to_peak": 100.0, )"
            R"("zero_to_peak": 0.1, "bubble_period_ms": 12.3}})");
  EXPECT_EQ(store.values["bbt_window"]["polarity"], Json("auto"));

  // A chosen set is stored as its number.
  p.cmb_hq_set->setCurrentIndex(2);
  SettingsApply again(access);
  p.apply(again);
  EXPECT_EQ(store.values["hydrophone_qc"]["channel_set"], Json(4));
}

TEST_F(PagesTest, AWindowBeyondTheBoxesIsRefusedAtOk) {
  RecordingStore store = holding("bbt_window", R"({"start_ms": 150000, "end_ms": 160000})");
  const SettingsAccess access = store.access();
  HydrophoneQcPage p(&access, hq_sets());
  EXPECT_EQ(p.spin_hq_w0->value(), 100000.0);
  EXPECT_EQ(p.spin_hq_w1->value(), 100000.0);
  const auto refusal = p.check();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->title, "Hydrophone QC");
  EXPECT_EQ(refusal->text, "The bubble-pick window must end after it starts.");
}

}  // namespace
}  // namespace qv
