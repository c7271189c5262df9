// The per-shot feeds as the worker's signals drive them: what reaches the
// database, the live graphs and the log for far-field, hydrophone-QC and P/B
// results, what Start hands the worker, the expected nav masks, the firing
// sync counts and the live spec check, with their failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "core/config/channel_sets.h"
#include "core/config/source_config.h"
#include "qt/common/notify_label.h"
#include "window_fixture.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::WindowFixture;
using testsupport::WindowOptions;

Json J(const char* text) { return Json::parse(text); }

// Emits from the worker and waits until the slot has run.
template <class Emit>
void deliver(WindowFixture&, Emit emit_it, const std::function<bool()>& done) {
  emit_it();
  ASSERT_TRUE(testsupport::wait_for(done));
}

TEST(FarFieldFeedWindowTest, AResultIsStoredDrawnAndHandedOnWhateverFails) {
  WindowFixture f;
  f.make();
  f.graphs->monitoring = false;  // fed whether or not the panel monitors
  const auto n_ff = [&] { return f.rec->calls_of("add_far_field").size(); };

  deliver(
      f,
      [&] {
        emit f.worker->far_field_ready(3, 1001.0, J(R"({"source_id": 1, "method": "notional",
      "metrics": {"peak_to_peak": 52.5}, "far_field": [0.5, -1.0], "dt_out": 0.002,
      "cluster_qc": {"clusters": []}})"));
      },
      [&] { return n_ff() == 1; });
  Json stored = f.rec->calls_of("add_far_field")[0];
  EXPECT_EQ(stored["key"], 3);
  EXPECT_EQ(stored["n_checks"], 0);  // a payload without checks
  EXPECT_EQ(stored["n_failed"], 0);
  EXPECT_EQ(stored["metrics"], J(R"({"peak_to_peak": 52.5})"));
  EXPECT_EQ(stored["source_id"], 1);
  EXPECT_EQ(stored["method"], "notional");
  EXPECT_EQ(stored["signature"], J("[0.5, -1.0]"));
  EXPECT_EQ(stored["sig_dt"], 0.002);
  EXPECT_EQ(f.graphs->far_field.size(), 1u);

  deliver(
      f,
      [&] {
        emit f.worker->far_field_ready(3, 1002.0, J(R"({"checks": [{"passed": false},
      {"passed": true}, {}, {"passed": null}]})"));
      },
      [&] { return n_ff() == 2; });
  stored = f.rec->calls_of("add_far_field")[1];
  EXPECT_EQ(stored["n_checks"], 4);
  EXPECT_EQ(stored["n_failed"], 1);
  EXPECT_EQ(stored["metrics"], Json::object());  // no metrics: empty columns

  // A failing store is said for every shot; the graphs still get it.
  f.rec->failing = {"add_far_field"};
  f.graphs->fail_far_field = false;
  for (double sp : {1003.0, 1004.0}) {
    deliver(
        f, [&] { emit f.worker->far_field_ready(3, sp, Json::object()); },
        [&] { return f.graphs->far_field.size() == (sp == 1003.0 ? 3u : 4u); });
  }
  EXPECT_EQ(f.logged("DB far-field write error: disk full"), 2);
  // A failing graph is swallowed.
  f.rec->failing.clear();
  f.graphs->fail_far_field = true;
  deliver(
      f, [&] { emit f.worker->far_field_ready(3, 1005.0, Json::object()); },
      [&] { return n_ff() == 5; });
  EXPECT_EQ(f.logged("❌"), 0);
}

TEST(FarFieldFeedWindowTest, StartHandsTheWorkerClustersAndTheGraphsTheTarget) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  // No gun positions with the notional method: one warning, no clusters.
  EXPECT_THAT(w.feeds()._far_field_clusters(J(R"({"method": "notional"})")), IsEmpty());
  EXPECT_EQ(
      f.logged("⚠️ Far field: no gun positions configured (Settings → Far Field → Import "
               "gun positions) - not computed this session"),
      1);
  // The summation method needs no geometry: every default source has clusters.
  const auto clusters = w.feeds()._far_field_clusters(J(R"({"method": "summation"})"));
  EXPECT_EQ(clusters.size(), w.source_config.sources.size());
  EXPECT_EQ(ShotFeeds::_far_field_target(J(R"({"targets": [{"name": "peak_to_peak", "value": 40,
      "tol": 5, "percent": false}]})")),
            (shot_feeds::FarFieldTarget{40, 5, false}));
}

TEST(FarFieldFeedWindowTest, StoredShotsGoBackOnTheGraphs) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  FarFieldRecord a;
  a.line_name = "L1";
  a.shot_point = 1001;
  a.source_number = 3;
  a.metrics.assign(project_db::FF_METRIC_COLUMNS.size(), std::nullopt);
  a.metrics[0] = 48.0;
  a.n_failed = 2;
  FarFieldRecord b = a;
  b.line_name = "L9";
  f.rec->far_field_stored = {a, b};
  std::vector<std::tuple<long long, double, Json>> added;
  const auto add = [&](long long k, double sp, const Json& p) { added.emplace_back(k, sp, p); };
  EXPECT_EQ(w.feeds()._load_far_field_into(add, {"L1"}), 1);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(std::get<2>(added[0]), J(R"({"metrics": {"peak_to_peak": 48.0}, "n_failed": 2})"));
  EXPECT_EQ(w.feeds()._load_far_field_into(add, {}), 0);
}

TEST(HydrophoneQcFeedWindowTest, StartConfiguresTheWorkerAndSaysWhatItMeasures) {
  struct Case {
    const char* what;
    Json stored;
    bool light;
    bool hydrophones;
    bool summary;
  };
  for (const Case& c : std::vector<Case>{
           {"off by default", Json(), false, false, false},
           {"enabled", J(R"({"enabled": true})"), false, true, true},
           {"enabled in Light Mode", J(R"({"enabled": true})"), true, false, false},
       }) {
    WindowFixture f;
    QuorvaneWindow& w = f.make();
    if (!c.stored.is_null()) f.rec->settings["hydrophone_qc"] = c.stored;
    w.feeds()._configure_hydrophone_qc(c.light);
    ASSERT_TRUE(f.worker->hqc_cfg) << c.what;
    EXPECT_TRUE(f.worker->hqc_window) << c.what;
    EXPECT_EQ(!f.worker->hydrophones.empty(), c.hydrophones) << c.what;
    EXPECT_EQ(f.logged("Hydrophone QC: "), c.summary ? 1 : 0) << c.what;
    if (c.summary) {
      EXPECT_EQ(f.logged("hydrophone(s) over 3 source(s), channel set active, window 0-200 ms"), 1);
    }
  }
  // Any failure switches it off for the session and hands the worker nothing.
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  f.rec->failing = {"get_setting:bbt_window"};
  f.rec->settings["hydrophone_qc"] = J(R"({"enabled": true})");
  w.feeds()._configure_hydrophone_qc(false);
  EXPECT_FALSE(f.worker->hqc_cfg);
  EXPECT_TRUE(f.worker->hydrophones.empty());
  EXPECT_EQ(f.logged("Hydrophone QC disabled for this session: read failed"), 1);
}

TEST(HydrophoneQcFeedWindowTest, TheTraceStacksKeepTheBubbleWindowWithinTheRecord) {
  struct Case {
    Json window;
    double record_ms;
    double stack;
    const char* line;
  };
  for (const Case& c : std::vector<Case>{
           {Json(), 4000, 200,
            "Trace stacks: 0-200 ms of each record (the Bubble Test window is 0-200 ms)"},
           {Json(), 150, 150,
            "Trace stacks: 0-150 ms of each record (the Bubble Test window is 0-200 ms)"},
           {J(R"({"start_ms": 300, "end_ms": 100})"), 0, 200,
            "Trace stacks: 0-200 ms of each record (the Bubble Test window is 0-200 ms)"},
           {J(R"({"start_ms": 10, "end_ms": 212.5})"), 0, 212.5,
            "Trace stacks: 0-212.5 ms of each record (the Bubble Test window is 10-212.5 ms)"},
       }) {
    WindowFixture f;
    QuorvaneWindow& w = f.make();
    f.rec->settings["bbt_window"] = c.window;
    ChannelSets sets = channel_sets::default_channel_sets();
    for (auto& [id, set] : sets) set.record_ms = c.record_ms;
    channel_sets::set_channel_set_config(sets, channel_sets::DEFAULT_ACTIVE_SET);
    w.feeds()._configure_stack_window();
    EXPECT_DOUBLE_EQ(f.worker->stack_ms, c.stack) << c.line;
    EXPECT_EQ(f.logged(c.line), 1) << c.line;
  }
  channel_sets::reset_channel_set_config_for_tests();
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  f.rec->failing = {"get_setting:bbt_window"};
  w.feeds()._configure_stack_window();
  EXPECT_DOUBLE_EQ(f.worker->stack_ms, 250);
  EXPECT_EQ(f.logged("Trace stacks: Bubble Test window not read (read failed); keeping 250 ms"), 1);
}

TEST(HydrophoneQcFeedWindowTest, AResultIsStoredAndAFailedStoreSaid) {
  WindowFixture f;
  f.make();
  const auto n = [&] { return f.rec->calls_of("add_hydrophone_qc").size(); };
  deliver(
      f,
      [&] {
        emit f.worker->hydrophone_qc_ready(5, 1001.0, J(R"({"source_id": 2,
      "record": {"dt": 0.5}})"));
      },
      [&] { return n() == 1; });
  EXPECT_EQ(f.rec->calls_of("add_hydrophone_qc")[0],
            J(R"({"key": 5, "sp": 1001.0, "record": {"dt": 0.5}, "source_id": 2})"));
  deliver(
      f, [&] { emit f.worker->hydrophone_qc_ready(5, 1002.0, Json::object()); },
      [&] { return n() == 2; });
  EXPECT_EQ(f.rec->calls_of("add_hydrophone_qc")[1]["record"], Json::object());
  f.rec->failing = {"add_hydrophone_qc"};
  deliver(
      f, [&] { emit f.worker->hydrophone_qc_ready(5, 1003.0, Json::object()); },
      [&] { return n() == 3; });
  ASSERT_TRUE(testsupport::wait_for(
      [&] { return f.logged("DB hydrophone QC write error: disk full") == 1; }));
}

TEST(PbFeedWindowTest, ARatioIsStoredAndReachesOnlyMonitoringGraphsWithAName) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  const auto n = [&] { return f.rec->calls_of("add_pb").size(); };
  deliver(
      f, [&] { emit f.worker->p_b_data_ready(15, 1001.0, 11.0); }, [&] { return n() == 1; });
  EXPECT_THAT(f.graphs->p_b, IsEmpty());  // the panel is not monitoring
  EXPECT_TRUE(f.graphs->source_names.empty());

  f.graphs->monitoring = true;
  w.mask_to_source = {{3, "Source 1"}};
  f.graphs->source_names[5] = "Port";
  for (int mask : {15, 3, 5}) {
    const std::size_t before = n();
    deliver(
        f, [&] { emit f.worker->p_b_data_ready(mask, 1002.0, 12.0); },
        [&] { return n() == before + 1; });
  }
  EXPECT_EQ(f.graphs->p_b.size(), 3u);
  EXPECT_EQ(f.graphs->source_names[15], "Mask 000F");
  EXPECT_EQ(f.graphs->source_names[3], "Source 1");
  EXPECT_EQ(f.graphs->source_names[5], "Port");  // a name already there is kept

  f.rec->failing = {"add_pb"};
  deliver(
      f, [&] { emit f.worker->p_b_data_ready(3, 1003.0, 13.0); },
      [&] { return f.graphs->p_b.size() == 4; });
  EXPECT_EQ(f.logged("DB P/B write error: disk full"), 1);
}

TEST(PbFeedWindowTest, WithoutADatabaseTheRatioStillReachesTheGraphs) {
  WindowFixture f(WindowOptions{.with_db = false});
  f.make();
  f.graphs->monitoring = true;
  deliver(
      f, [&] { emit f.worker->p_b_data_ready(3, 1001.0, 9.5); },
      [&] { return f.graphs->p_b.size() == 1; });
  EXPECT_TRUE(f.rec->calls.empty());
}

// ---- the stored shot and its checks ----

Json gun(double sp, long long g, double fire, double aim = 50.0) {
  return {{"line_name", "L1"},
          {"shot_point", sp},
          {"source_number", 3},
          {"gun_number", g},
          {"triggered", 1},
          {"firing_time", fire},
          {"gun_aim_point", aim},
          {"gun_error", 0.2},
          {"gun_error_limit", 1.5},
          {"depth", 6.0},
          {"nominal_depth", 6.0},
          {"shallow_depth_tol", 1.0},
          {"deep_depth_tol", 1.0},
          {"pressure", 2000},
          {"low_pressure_limit", 1800},
          {"high_pressure_limit", 2200}};
}
std::vector<Json> shot_rows(double sp, double fire_gun_2) {
  return {{{"line_name", "L1"},
           {"shot_point", sp},
           {"source_number", 3},
           {"gun_number", 0},
           {"navmask", "0003"},
           {"nav_mask_ok", 1}},
          gun(sp, 1, 50.0),
          gun(sp, 2, fire_gun_2)};
}

TEST(HeaderFeedWindowTest, TheShotIsStoredWithTheExpectedNavMasks) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  // The default configuration: sources 1, 2, 3 on sub-arrays 1+2, 3+4, 5+6.
  EXPECT_EQ(w.feeds()._expected_nav_masks, (std::set<long long>{3, 12, 48}));
  EXPECT_EQ(w.feeds()._mask_to_source_int,
            (std::map<long long, long long>{{3, 1}, {12, 2}, {48, 3}}));
  deliver(
      f, [&] { emit f.worker->header_decoded("/d/a.segd", Json::object()); },
      [&] { return !f.rec->calls_of("add_shot").empty(); });
  EXPECT_EQ(f.rec->calls_of("add_shot")[0], J(R"({"path": "/d/a.segd", "expected": [3, 12, 48],
                  "mask_to_source": {"3": 1, "12": 2, "48": 3}})"));
}

TEST(SyncFeedWindowTest, StartArmsTheLimitsAndEachFileCountsOncePerRule) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w.feeds()._apply_sync_limits(std::nullopt);
  EXPECT_EQ(f.logged("Gun firing checks: time-break sync ±1 ms (information), firing spread 1 ms "
                     "(information)"),
            1);
  EXPECT_EQ(f.graphs->tb_sync_limit, 1.0);
  EXPECT_EQ(f.graphs->fire_spread_limit, 1.0);
  // A stored setting shows only the rules it names.
  w.feeds()._apply_sync_limits(J(R"({"project_sample_ms": 0.5,
                                      "firing_checks": {"tb_sync": true, "fire_spread": true}})"));
  EXPECT_EQ(f.logged("time-break sync ±0.25 ms (information)"), 1);
  w.feeds()._apply_sync_limits(std::nullopt);

  const auto n = [&] { return f.rec->calls_of("add_shot").size(); };
  f.rec->rows_for["/d/late.segd"] = shot_rows(1001, 51.01);       // 1.01 ms off aim
  f.rec->rows_for["/d/edge.segd"] = shot_rows(1002, 51.0000005);  // on the limit
  for (const char* file : {"/d/late.segd", "/d/late.segd", "/d/edge.segd"}) {
    const std::size_t before = n();
    deliver(
        f, [&] { emit f.worker->header_decoded(file, Json::object()); },
        [&] { return n() == before + 1; });
  }
  EXPECT_EQ(w.feeds().sync_counter.sync_fail_count(), 1);
  EXPECT_EQ(w.feeds().sync_counter.spread_fail_count(), 1);  // 1.01 ms spread too
  EXPECT_EQ(w.lbl_qc_issues->text(), "⚠ Sync: 1  Spread: 1");

  // Both rules off: no line, the graphs lose their limits.
  w.feeds()._apply_sync_limits(J(R"({"firing_checks": {"tb_sync": false, "fire_spread": false}})"));
  EXPECT_EQ(f.graphs->tb_sync_limit, std::nullopt);
  EXPECT_EQ(f.logged("Gun firing checks: "), 3);
}

TEST(SyncFeedWindowTest, AFailingCountSwitchesTheChecksOffForTheSession) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w.feeds()._apply_sync_limits(std::nullopt);
  std::vector<Json> broken = shot_rows(1001, 52.0);
  broken[1].erase("line_name");  // a counted row without its line
  f.rec->rows_for["*"] = broken;
  deliver(
      f, [&] { emit f.worker->header_decoded("/d/x.segd", Json::object()); },
      [&] { return f.logged("Gun firing checks disabled after error: ") == 1; });
  EXPECT_EQ(w.feeds()._sync_limits, spec_check::FiringLimits{});
  f.rec->rows_for["*"] = shot_rows(1002, 55.0);
  deliver(
      f, [&] { emit f.worker->header_decoded("/d/y.segd", Json::object()); },
      [&] { return f.rec->calls_of("add_shot").size() == 2; });
  EXPECT_EQ(w.feeds().sync_counter.sync_fail_count(), 0);
}

TEST(SpecFeedWindowTest, TheLiveCheckSaysABreakOnceAndTheLabelNamesTheLine) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  f.rec->settings["spec_check"] = J(R"({"enabled": true, "consecutive_bad": 2})");
  w.feeds().start_spec_session();
  ASSERT_TRUE(w.feeds()._spec_tracker);
  EXPECT_EQ(f.logged("Live spec check active for this session."), 1);
  w.feeds()._apply_sync_limits(J(R"({"firing_checks": {"tb_sync": false, "fire_spread": false}})"));
  const auto n = [&] { return f.rec->calls_of("add_shot").size(); };
  for (int i = 0; i < 4; ++i) {
    std::vector<Json> rows = shot_rows(1001 + i, 50.0);
    rows[1]["gun_error"] = 2.0;  // out of timing: a bad shot
    f.rec->rows_for["*"] = rows;
    deliver(
        f, [&] { emit f.worker->header_decoded(QString("/d/%1.segd").arg(i), Json::object()); },
        [&] { return n() == static_cast<std::size_t>(i + 1); });
  }
  EXPECT_EQ(f.logged("⚠️ Spec check FAILED: L1 Source 1 - "), 1);
  EXPECT_EQ(w.lbl_qc_issues->text(), "⚠ Spec: FAIL L1 [consecutive]");

  // An error disables it for the session, once; the shots go on being stored.
  f.rec->rows_for["*"] = {J(R"({"gun_number": 0, "line_name": "L1", "shot_point": "abc"})")};
  for (int i = 0; i < 2; ++i) {
    const std::size_t before = n();
    deliver(
        f, [&] { emit f.worker->header_decoded("/d/bad.segd", Json::object()); },
        [&] { return n() == before + 1; });
  }
  EXPECT_FALSE(w.feeds()._spec_tracker);
  EXPECT_EQ(f.logged("Live spec check disabled after error: "), 1);
}

TEST(SpecFeedWindowTest, ASettingThatCannotBeReadLeavesTheDefaultsArmed) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  f.rec->failing = {"get_setting:spec_check"};
  w.feeds()._apply_sync_limits(std::nullopt);
  w.feeds().start_spec_session();
  EXPECT_EQ(f.logged("Live spec check unavailable: read failed"), 1);
  EXPECT_FALSE(w.feeds()._spec_tracker);
  EXPECT_EQ(w.feeds()._sync_limits, (spec_check::FiringLimits{1.0, 1.0}));
}

}  // namespace
}  // namespace qv
