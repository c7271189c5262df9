// What the main window makes of each shot: far-field check counts, clusters
// and target, hydrophones per source, expected nav masks, firing-sync
// counting, and the live spec check with its QC-label clause.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app/shot_feeds.h"
#include "core/config/source_config.h"
#include "core/config/source_nav_masks.h"

namespace qv::shot_feeds {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Json J(const char* text) { return Json::parse(text); }

// The canonical "sources" map of a raw configuration.
Json sources_of(const Json& raw) {
  return source_config::to_json(source_config::normalize_source_config(raw))["sources"];
}

// Source 1: sub-arrays 1 and 2, each two guns on one channel pair; source 2:
// sub-array 3 with gun 5 on channel 9 and gun 6 without a channel.
const Json TWO_SOURCES = J(R"({"sources": {
  "1": {"subarrays": {
     "1": {"active": true, "guns": {"1": {"nfh_channels": [1, 2]}, "2": {"nfh_channels": [1, 2]}}},
     "2": {"active": true, "guns": {"3": {"nfh_channels": [3]}, "4": {"nfh_channels": [3]}}}}},
  "2": {"subarrays": {
     "3": {"active": true, "guns": {"5": {"nfh_channels": [9]}, "6": {"nfh_channels": []}}}}}}})");

TEST(FarFieldFeedTest, ChecksCountOnlyAnExactlyFalsePassAsFailed) {
  EXPECT_EQ(count_checks(J("{}")), (CheckCounts{0, 0}));
  EXPECT_EQ(count_checks(J(R"({"checks": null})")), (CheckCounts{0, 0}));
  EXPECT_EQ(count_checks(J(R"({"checks": [{"passed": true}, {"passed": false}, {},
                                          {"passed": null}, {"passed": 0}, "odd"]})")),
            (CheckCounts{6, 1}));
}

TEST(FarFieldFeedTest, ClustersNeedGunPositionsExceptForSummation) {
  const Json sources = sources_of(TWO_SOURCES);
  struct Case {
    const char* what;
    Json cfg;
    std::vector<long long> source_ids;
    int warnings;
  };
  for (const Case& c : std::vector<Case>{
           {"notional without positions", J(R"({"method": "notional", "positions": {}})"), {}, 1},
           {"summation without positions",
            J(R"({"method": "summation", "positions": {}})"),
            {1, 2},
            0},
           {"positions of source 1's guns only",
            J(R"({"method": "notional", "positions": {"1": [0, 0, 6], "2": [2, 0, 6]}})"),
            {1},
            0},
       }) {
    std::vector<std::string> log;
    const ClusterMap map =
        far_field_clusters(c.cfg, sources, [&](const std::string& m) { log.push_back(m); });
    std::vector<long long> ids;
    for (const auto& [id, clusters] : map) ids.push_back(id);
    EXPECT_EQ(ids, c.source_ids) << c.what;
    EXPECT_EQ(static_cast<int>(log.size()), c.warnings) << c.what;
    if (c.warnings > 0 && !log.empty()) {
      EXPECT_EQ(log[0], NO_GUN_POSITIONS);
    }
  }
  // Placeholder positions put every cluster at the origin.
  const ClusterMap summed =
      far_field_clusters(J(R"({"method": "summation"})"), sources, [](const std::string&) {});
  ASSERT_EQ(summed.at(1).size(), 2u);
  for (const auto& cl : summed.at(1))
    EXPECT_EQ(std::make_tuple(cl.x(), cl.y(), cl.z()), std::make_tuple(0.0, 0.0, 0.0));
  EXPECT_EQ(summed.at(1)[0].channels(), (std::vector<int>{1, 2}));
  // Positions for some guns only: only those guns form a cluster.
  const ClusterMap partial = far_field_clusters(
      J(R"({"method": "notional", "positions": {"1": [0, 0, 6], "2": [2, 0, 6]}})"), sources, {});
  ASSERT_EQ(partial.at(1).size(), 1u);
  EXPECT_EQ(partial.at(1)[0].guns(), (std::vector<int>{1, 2}));
  EXPECT_DOUBLE_EQ(partial.at(1)[0].x(), 1.0);
}

TEST(FarFieldFeedTest, ASourceSwitchedOffHasNoClusters) {
  Json raw = TWO_SOURCES;
  raw["sources"]["2"]["subarrays"]["3"]["active"] = false;
  const ClusterMap map = far_field_clusters(J(R"({"method": "summation"})"), sources_of(raw), {});
  EXPECT_EQ(map.count(2), 0u);
  EXPECT_EQ(map.count(1), 1u);
}

TEST(FarFieldFeedTest, TheFirstSharedPeakToPeakTargetIsDrawn) {
  struct Case {
    const char* cfg;
    std::optional<FarFieldTarget> want;
  };
  for (const Case& c : std::vector<Case>{
           {R"({})", std::nullopt},
           {R"({"targets": [{"name": "rms_2s", "value": 3}]})", std::nullopt},
           {R"({"targets": [{"name": "peak_to_peak", "value": 40, "tol": 10},
                            {"name": "peak_to_peak", "value": 50, "tol": 2, "percent": false}]})",
            FarFieldTarget{40, 10, true}},
           {R"({"targets": [{"name": "peak_to_peak", "value": 50, "tol": 2, "percent": false}]})",
            FarFieldTarget{50, 2, false}},
           {R"({"hidden_metrics": ["peak_to_peak"],
                "targets": [{"name": "peak_to_peak", "value": 40}]})",
            std::nullopt},
           {R"({"targets_by_source": {"1": [{"name": "peak_to_peak", "value": 40}]}})",
            std::nullopt},
       }) {
    EXPECT_EQ(far_field_target(J(c.cfg)), c.want) << c.cfg;
  }
}

TEST(HydrophoneQcFeedTest, HydrophonesPerSourceAndTheLogLines) {
  const HydrophoneMap map = hydrophone_qc_sources(sources_of(TWO_SOURCES));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(1).size(), 3u);  // channels 1, 2, 3
  EXPECT_EQ(map.at(1)[0].guns, (std::vector<int>{1, 2}));
  EXPECT_EQ(map.at(2).size(), 1u);  // gun 6 lists no channel
  hydrophone_qc::BbtPickWindow window;
  EXPECT_EQ(hydrophone_qc_summary(map, std::nullopt, window),
            "Hydrophone QC: 4 hydrophone(s) over 2 source(s), channel set active, window 0-200 ms");
  window.start_ms = 12.5;
  window.end_ms = 212.5;
  EXPECT_EQ(hydrophone_qc_summary(map, 3, window),
            "Hydrophone QC: 4 hydrophone(s) over 2 source(s), channel set 3, window 12.5-212.5 ms");
  EXPECT_EQ(stack_window_line(150.0, hydrophone_qc::BbtPickWindow{}),
            "Trace stacks: 0-150 ms of each record (the Bubble Test window is 0-200 ms)");
  EXPECT_EQ(stack_window_fallback_line("boom"),
            "Trace stacks: Bubble Test window not read (boom); keeping 250 ms");

  Json none = TWO_SOURCES;
  none["sources"].erase("2");
  none["sources"]["1"]["subarrays"]["1"]["active"] = false;
  none["sources"]["1"]["subarrays"]["2"]["active"] = false;
  EXPECT_THAT(hydrophone_qc_sources(sources_of(none)), IsEmpty());
}

TEST(ExpectedNavMasksTest, FullMasksOfTheConfiguredSources) {
  const auto masks_of = [](const char* raw) {
    return expected_nav_masks(source_nav_masks::compute_nav_masks(J(raw)));
  };
  // Sub-arrays 1, 2, 4 and 3: masks 11 (000B) and 4.
  EXPECT_EQ(masks_of(R"({"sources": {
      "1": {"subarrays": {"1": {"guns": {"1": {}}}, "2": {"guns": {"2": {}}}, "4": {"guns": {"3": {}}}}},
      "2": {"subarrays": {"3": {"guns": {"4": {}}}}}}})"),
            (ExpectedNavMasks{{4, 11}, {{11, 1}, {4, 2}}}));
  EXPECT_EQ(masks_of(R"({"sources": {
      "1": {"subarrays": {"1": {"guns": {"1": {}}}, "2": {"active": false, "guns": {"2": {}}}}},
      "2": {"subarrays": {"3": {"guns": {"3": {}}}, "4": {"guns": {"4": {}}}}}}})"),
            (ExpectedNavMasks{{1, 12}, {{1, 1}, {12, 2}}}));
  // No active sub-array: nothing expected.
  EXPECT_EQ(
      masks_of(R"({"sources": {"1": {"subarrays": {"1": {"active": false, "guns": {"1": {}}}}}}})"),
      ExpectedNavMasks{});
  EXPECT_THROW(expected_nav_masks(J(R"({"zz": 1})")), std::invalid_argument);
}

// ---- firing sync ----

Json fired(double sp, long long gun, double fire, double aim, long long source = 3,
           const char* line = "L1") {
  return {{"line_name", line},   {"shot_point", sp}, {"source_number", source},
          {"gun_number", gun},   {"triggered", 1},   {"firing_time", fire},
          {"gun_aim_point", aim}};
}

TEST(FiringSyncTest, TheLogLineNamesTheRulesShownAndWhetherTheyCount) {
  using spec_check::FiringLimits;
  const auto shown = spec_check::sync_limits(Json());
  EXPECT_EQ(shown, (FiringLimits{1.0, 1.0}));
  EXPECT_EQ(sync_log_line(shown, spec_check::sync_bad_limits(Json())),
            "Gun firing checks: time-break sync ±1 ms (information), firing spread 1 ms "
            "(information)");
  const Json counting =
      J(R"({"enabled": true, "criteria": {"tb_sync": true, "fire_spread": true}})");
  EXPECT_EQ(sync_log_line(spec_check::sync_limits(counting), spec_check::sync_bad_limits(counting)),
            "Gun firing checks: time-break sync ±1 ms (bad shots), firing spread 1 ms (bad shots)");
  const Json half = J(R"({"project_sample_ms": 0.5, "firing_checks": {"fire_spread": false}})");
  EXPECT_EQ(sync_log_line(spec_check::sync_limits(half), spec_check::sync_bad_limits(half)),
            "Gun firing checks: time-break sync ±0.25 ms (information)");
  const Json spread_only = J(R"({"firing_checks": {"tb_sync": false}})");
  EXPECT_EQ(sync_log_line(spec_check::sync_limits(spread_only), {}),
            "Gun firing checks: firing spread 1 ms (information)");
  const Json none = J(R"({"firing_checks": {"tb_sync": false, "fire_spread": false}})");
  EXPECT_EQ(spec_check::sync_limits(none), FiringLimits{});
  EXPECT_EQ(sync_log_line(spec_check::sync_limits(none), {}), std::nullopt);
}

TEST(FiringSyncTest, AReadingOnTheLimitDoesNotBreakIt) {
  const spec_check::FiringLimits limits{1.0, 1.0};
  struct Case {
    const char* what;
    std::vector<Json> rows;
    std::set<std::string> broken;
  };
  for (const Case& c : std::vector<Case>{
           {"1.0000005 ms off aim", {fired(1001, 1, 51.0000005, 50.0)}, {}},
           {"1.01 ms off aim", {fired(1001, 1, 51.01, 50.0)}, {"tb_sync"}},
           {"early by 1.01 ms", {fired(1001, 1, 48.99, 50.0)}, {"tb_sync"}},
           {"spread 1.2 ms",
            {fired(1001, 1, 50.1, 50.0), fired(1001, 2, 49.5, 50.0), fired(1001, 3, 50.7, 50.0)},
            {"fire_spread"}},
           {"both",
            {fired(1001, 1, 50.0, 50.0), fired(1001, 2, 52.0, 50.0)},
            {"tb_sync", "fire_spread"}},
           {"only fire time 0", {fired(1001, 1, 0.0, 50.0)}, {}},
           {"shot row alone", {J(R"({"gun_number": 0, "firing_time": 80})")}, {}},
           {"no aim point", {fired(1001, 1, 60.0, 0.0)}, {}},
       }) {
    EXPECT_EQ(broken_sync_rules(c.rows, limits), c.broken) << c.what;
  }
  // A rule without a limit is not judged.
  EXPECT_THAT(broken_sync_rules(std::vector<Json>{fired(1001, 1, 55.0, 50.0)}, {std::nullopt, 1.0}),
              IsEmpty());
}

TEST(FiringSyncTest, AFileCountsOncePerRule) {
  SyncCounter counter;
  EXPECT_TRUE(counter.count("/d/a.segd", {"tb_sync"}));
  EXPECT_FALSE(counter.count("/d/a.segd", {"tb_sync"}));  // the same file again
  EXPECT_TRUE(counter.count("/d/b.segd", {"tb_sync", "fire_spread"}));
  EXPECT_FALSE(counter.count("/d/c.segd", {}));
  EXPECT_EQ(counter.sync_fail_count(), 2);
  EXPECT_EQ(counter.spread_fail_count(), 1);
  counter.reset();
  EXPECT_EQ(counter.sync_fail_count(), 0);
  EXPECT_TRUE(counter.count("/d/a.segd", {"tb_sync"}));  // a new session counts it again
}

// ---- the spec clause and the live spec check ----

TEST(SpecClauseTest, NamesAtMostTwoLinesInTheOrderGiven) {
  using R = std::vector<std::string>;
  struct Case {
    std::vector<SpecFailure> entries;
    const char* clause;
  };
  for (const Case& c : std::vector<Case>{
           {{}, ""},
           {{{"1001", R{}}}, "Spec: FAIL 1001"},
           {{{"1001", std::nullopt}}, "Spec: FAIL 1001"},
           {{{"1001", R{"consecutive", "window1"}}}, "Spec: FAIL 1001 [consecutive, window1]"},
           {{{"1001", R{"consecutive"}}, {"1002", R{"percent"}}},
            "Spec: FAIL 1001 [consecutive], 1002 [percent]"},
           {{{"1001", R{"consecutive"}}, {"1002", R{"percent"}}, {"1003", R{"window2"}}},
            "Spec: FAIL 1001 [consecutive], 1002 [percent] +1 more"},
           {{{"1001", R{"consecutive"}},
             {"1002", R{"percent"}},
             {"1003", R{"window2"}},
             {"1004", R{"percent"}}},
            "Spec: FAIL 1001 [consecutive], 1002 [percent] +2 more"},
           {{{"1002", R{}}, {"1001", R{}}}, "Spec: FAIL 1002, 1001"},
           {{{"1001", R{"percent", "percent"}}}, "Spec: FAIL 1001 [percent, percent]"},
           {{{Json(7), R{}}}, "Spec: FAIL 7"},
       }) {
    EXPECT_EQ(format_spec_failures(c.entries), c.clause);
  }
}

// One shot of source key 3 (nav mask 0003) with four guns; `late_guns` of
// them out of timing.
std::vector<Json> shot(double sp, int late_guns, const char* line = "L1",
                       Json source_id = nullptr) {
  Json s = {{"line_name", line}, {"shot_point", sp},  {"source_number", 3},
            {"gun_number", 0},   {"navmask", "0003"}, {"nav_mask_ok", 1}};
  if (!source_id.is_null()) s["source_id"] = source_id;
  std::vector<Json> rows{s};
  for (int g = 1; g <= 4; ++g) {
    rows.push_back({{"line_name", line},
                    {"shot_point", sp},
                    {"source_number", 3},
                    {"gun_number", g},
                    {"triggered", 1},
                    {"gun_error", g <= late_guns ? 2.0 : 0.2},
                    {"gun_error_limit", 1.5},
                    {"depth", 6.0},
                    {"nominal_depth", 6.0},
                    {"shallow_depth_tol", 1.0},
                    {"deep_depth_tol", 1.0},
                    {"pressure", 2000},
                    {"low_pressure_limit", 1800},
                    {"high_pressure_limit", 2200},
                    {"firing_time", 50.0},
                    {"gun_aim_point", 50.0}});
  }
  return rows;
}

TEST(LiveSpecCheckTest, ARunBreaksConsecutiveOnceAndTheClauseNamesTheLine) {
  spec_check::SpecCheckConfig cfg;
  cfg.enabled = true;
  spec_check::LiveSpecTracker tracker(cfg);
  const nav_mask::SourceMasks masks = {{1, 3}};
  std::vector<std::vector<std::string>> logged;
  for (int i = 0; i < 5; ++i)
    logged.push_back(live_spec_check(tracker, shot(1001 + i, 1), {}, [&] { return masks; }));
  for (int i = 0; i < 3; ++i) EXPECT_THAT(logged[i], IsEmpty()) << i;
  ASSERT_EQ(logged[3].size(), 1u);  // the fourth bad shot in a row
  EXPECT_EQ(logged[3][0].rfind("⚠️ Spec check FAILED: L1 Source 1 - ", 0), 0u) << logged[3][0];
  EXPECT_TRUE(logged[3][0].ends_with(" (SP 1004)")) << logged[3][0];
  EXPECT_THAT(logged[4], IsEmpty());  // latched: said once
  EXPECT_EQ(spec_clause(tracker), "Spec: FAIL L1 [consecutive]");
}

TEST(LiveSpecCheckTest, APercentageThatRecoversIsSaidBothWays) {
  spec_check::SpecCheckConfig cfg;
  cfg.enabled = true;
  cfg.consecutive_bad = 100000;
  cfg.window1_bad = 100000;
  cfg.window2_bad = 100000;
  cfg.max_bad_percent = 10.0;  // silent until the line has more than 10 shots
  spec_check::LiveSpecTracker tracker(cfg);
  // The one configured source has another mask: key 3 prints as a mask.
  const auto other = [] { return nav_mask::SourceMasks{{1, 5}}; };
  std::vector<std::string> all;
  double sp = 1001;
  for (int i = 0; i < 3; ++i)
    for (auto& l : live_spec_check(tracker, shot(sp++, 1), {}, other)) all.push_back(l);
  for (int i = 0; i < 9; ++i)
    for (auto& l : live_spec_check(tracker, shot(sp++, 0), {}, other)) all.push_back(l);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].rfind("⚠️ Spec check FAILED: L1 Mask 0x0003 - ", 0), 0u) << all[0];
  EXPECT_EQ(spec_clause(tracker), "Spec: FAIL L1 [percent]");
  for (int i = 0; i < 30 && all.size() < 2; ++i)
    for (auto& l : live_spec_check(tracker, shot(sp++, 0), {}, other)) all.push_back(l);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].rfind("✅ Spec check recovered: L1 - ", 0), 0u) << all[1];
  EXPECT_EQ(spec_clause(tracker), "");
}

TEST(LiveSpecCheckTest, ShotPointsSourcesAndRowsWithoutAShotRow) {
  spec_check::SpecCheckConfig cfg;
  cfg.enabled = true;
  cfg.consecutive_bad = 1;
  // Source 1 is sub-arrays 1 and 2 (full mask 3): with source ids on the rows,
  // key 3 is source 3, not source 1.
  const auto given = [] { return nav_mask::SourceMasks{{1, 3}, {3, 4}}; };
  {
    spec_check::LiveSpecTracker tracker(cfg);
    const auto lines = live_spec_check(tracker, shot(1234.5, 1, "L2", 3), {}, given);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("⚠️ Spec check FAILED: L2 Source 3 - ", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" (SP 1234.5)")) << lines[0];
  }
  {
    spec_check::LiveSpecTracker tracker(cfg);
    const auto lines = live_spec_check(tracker, shot(1234.0, 1, "L2"), {}, given);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("⚠️ Spec check FAILED: L2 Source 1 - ", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" (SP 1234)")) << lines[0];
  }
  {
    spec_check::LiveSpecTracker tracker(cfg);
    std::vector<Json> rows = shot(1001, 4);
    rows.erase(rows.begin());  // no shot-level row: nothing classified
    EXPECT_THAT(live_spec_check(tracker, rows, {}, given), IsEmpty());
    EXPECT_THAT(tracker.failing_lines(), IsEmpty());
    // A row whose gun number has no value is the shot row.
    std::vector<Json> with_null = shot(1002, 4);
    with_null[0]["gun_number"] = nullptr;
    EXPECT_EQ(live_spec_check(tracker, with_null, {}, given).size(), 1u);
  }
}

}  // namespace
}  // namespace qv::shot_feeds
