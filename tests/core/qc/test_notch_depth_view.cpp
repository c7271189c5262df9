// The live Notch Depth view without a window: the state its owner pushes,
// its texts, orders and series, the trimming of each shot's readings, and
// the store with its caches, lines and baselines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/qc/notch_depth_view.h"
#include "support/notch_readings.h"

namespace qv::notch_depth_view {
namespace {

NotchState from(const char* stored, bool monitoring = false, bool light_mode = false) {
  return notch_state([&] { return pyjson::loads(stored); }, monitoring, light_mode);
}

TEST(NotchState, DefaultsBeforeTheFirstPush) {
  const NotchState st;
  EXPECT_FALSE(st.monitoring);
  EXPECT_FALSE(st.far_field_on);
  EXPECT_TRUE(st.depth_check_on);
  EXPECT_FALSE(st.light_mode);
  EXPECT_EQ(st.tolerance_m, 0.25);
}

TEST(NotchState, FilledFromTheFarFieldSettings) {
  EXPECT_EQ(from(R"({"enabled": true, "depth_tolerance_m": 0.4})", true, true),
            (NotchState{true, true, true, true, 0.4}));
  EXPECT_EQ(from(R"({"depth_tolerance_m": 0})").tolerance_m, 0.25);
  EXPECT_TRUE(from(R"({"enabled": false})").depth_check_on);
  EXPECT_FALSE(from(R"({"depth_check": false})").depth_check_on);
  EXPECT_EQ(from("null"), NotchState{});
}

TEST(NotchState, UnreadableSettingsGiveTheDefaults) {
  const NotchState failed =
      notch_state([]() -> Json { throw std::runtime_error("database is locked"); }, true, false);
  EXPECT_EQ(failed, (NotchState{true, false, true, false, 0.25}));
  // A stored value the merge refuses counts as unreadable too.
  EXPECT_EQ(from(R"([1, 2])"), NotchState{});
  EXPECT_EQ(from(R"({"enabled": true, "positions": {"x": [0, 0, 6]}})"), NotchState{});
  EXPECT_EQ(notch_state({}, false, true), (NotchState{false, false, true, true, 0.25}));
}

TEST(NotchState, ButtonLabelAndTexts) {
  EXPECT_EQ(BUTTON_LABEL, "🎯 Notch Depth");
  EXPECT_EQ(ROLLING_SHOTS, 21);
  EXPECT_EQ(_FALLBACK_TOKENS[0].second, "#188a4b");
  EXPECT_EQ(NOT_CALIBRATED.substr(0, 16), "Not calibrated -");
}

const double NaN = std::nan("");

TEST(NotchTexts, ButtonLabelCountsOnlyClustersOutside) {
  EXPECT_EQ(button_label(0), "🎯 Notch Depth");
  EXPECT_EQ(button_label(std::nullopt), "🎯 Notch Depth");
  EXPECT_EQ(button_label(-1), "🎯 Notch Depth");
  EXPECT_EQ(button_label(3), "🎯 Notch Depth · 3");
}

TEST(NotchTexts, ClustersSortByTheirFirstChannelNumberAndTheRestLast) {
  EXPECT_EQ(cluster_order("1,2"), (std::pair<int, long long>{0, 1}));
  EXPECT_EQ(cluster_order("12"), (std::pair<int, long long>{0, 12}));
  EXPECT_EQ(cluster_order(" 7 ,8"), (std::pair<int, long long>{0, 7}));
  for (const char* other : {"a,1", "", "1.5,2", ",3"})
    EXPECT_EQ(cluster_order(other), (std::pair<int, long long>{1, 0})) << other;
  EXPECT_EQ(sorted_clusters({"10,11", "x", "2,3", "b", "9"}),
            (std::vector<std::string>{"2,3", "9", "10,11", "x", "b"}));  // stable among the rest
}

TEST(NotchTexts, GunLabelsListOrRunTheGuns) {
  struct Case {
    std::vector<long long> guns;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, "–"},
      {{5}, "5"},
      {{4, 3}, "3, 4"},
      {{3, 1, 2}, "1-3"},
      {{1, 2, 4}, "1, 2, 4"},
      {{1, 2, 2, 3}, "1, 2, 2, 3"},
      {{11, 12}, "11, 12"},
      {{4, 1, 3, 2}, "1-4"},
  };
  for (const auto& c : cases) EXPECT_EQ(gun_label(c.guns), c.text);
}

void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << i;
    } else {
      EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
    }
  }
}

TEST(NotchTexts, RollingMedianSkipsUnreadShotsAndShrinksAtTheEnds) {
  EXPECT_TRUE(rolling_median({}).empty());
  expect_same(rolling_median({1, NaN, 3}, 3), {1, 2, 3});
  expect_same(rolling_median({NaN, NaN}), {NaN, NaN});
  expect_same(rolling_median({4, NaN, 6}, 1), {4, NaN, 6});
  expect_same(rolling_median({4, 9, 6}, 0), {4, 9, 6});
  // Over a step the median follows the majority; unread shots are never zeros.
  expect_same(rolling_median({1, 1, NaN, 9, 9, 9}, 5), {1, 1, 5, 9, 9, 9});
  std::vector<double> line;
  for (int i = 0; i < 60; ++i) line.push_back(i % 7 == 0 ? NaN : std::sin(i) + i * 0.01);
  expect_same(rolling_median(line, 20), rolling_median(line, 21));
}

TEST(NotchTexts, TheEmptyViewSaysWhy) {
  NotchState s;
  EXPECT_EQ(empty_message(s, true), std::nullopt);
  EXPECT_EQ(empty_message(s, false), "Needs the far field: Settings → Far Field → enabled.");
  s.light_mode = true;
  EXPECT_EQ(empty_message(s, false), "Not computed in Light Mode.");
  s = NotchState{false, true, false, false, 0.25};
  EXPECT_EQ(empty_message(s, false),
            "The depth check is off in this project's far-field settings.");
  s.depth_check_on = true;
  EXPECT_EQ(empty_message(s, false), "Waiting for the first shot…");
}

ClusterFigures figures(std::vector<long long> guns, std::optional<double> sensor,
                       std::optional<double> notch, std::string verdict, int measured = 118,
                       int shots = 120, int differs = 0) {
  ClusterFigures f;
  f.guns = std::move(guns);
  f.z_sensor_med = sensor;
  f.z_notch_med = notch;
  if (notch && sensor) f.diff_m = *notch - *sensor;
  f.verdict = std::move(verdict);
  f.n_measured = measured;
  f.n_shots = shots;
  f.n_differs = differs;
  return f;
}

TEST(NotchTexts, HoverTextReadsOneClustersFigures) {
  EXPECT_EQ(hover_text("1,2", figures({1, 2, 3}, 7.50, 7.61, "ok")),
            "Guns 1-3  |  NFH 1,2  |  sensor 7.50 m  |  notch 7.61 m  |  Δ +0.11 m  |  118 of 120 "
            "shots");
  EXPECT_EQ(hover_text("3", figures({}, std::nullopt, std::nullopt, "uncalibrated", 0, 5)),
            "Guns –  |  NFH 3  |  sensor –  |  notch not calibrated  |  0 of 5 shots");
  EXPECT_EQ(hover_text("4,5", figures({4}, 6.0, std::nullopt, "insufficient", 0, 9, 9)),
            "Guns 4  |  NFH 4,5  |  sensor 6.00 m  |  notch not measured  |  0 of 9 shots  |  9 "
            "fired differently");
  EXPECT_NE(hover_text("1", figures({1}, 7.5, 7.2, "outside")).find("Δ -0.30 m"),
            std::string::npos);
  EXPECT_NE(hover_text("1", figures({1}, 7.5, 7.5, "ok")).find("Δ +0.00 m"), std::string::npos);
  // An uncalibrated cluster never shows a notch depth, even one it was handed.
  EXPECT_EQ(hover_text("1", figures({1}, 7.5, 7.9, "uncalibrated")).find("7.90"),
            std::string::npos);
}

TEST(NotchTexts, TheTrendOpensOnTheLargestDifference) {
  LineSummary s;
  EXPECT_EQ(worst_cluster(s), std::nullopt);
  s["3,4"] = figures({3}, 7.0, 6.6, "outside");  // -0.4
  s["1,2"] = figures({1}, 7.0, 7.3, "outside");  // +0.3
  EXPECT_EQ(worst_cluster(s), "3,4");
  s["10,11"] = figures({10}, 7.0, 7.4, "outside");  // +0.4 ties: the lower first channel
  s["x"] = figures({9}, 7.0, 6.6, "outside");
  EXPECT_EQ(worst_cluster(s), "3,4");
  LineSummary none;
  none["10"] = figures({10}, 7.0, std::nullopt, "insufficient");
  none["2"] = figures({2}, 7.0, std::nullopt, "insufficient");
  none["a"] = figures({1}, 7.0, std::nullopt, "insufficient");
  EXPECT_EQ(worst_cluster(none), "2");
}

using testsupport::ClusterReading;
using testsupport::notch_baseline;

TEST(NotchTexts, BaselineTokensChangeWithContentNotOrder) {
  EXPECT_EQ(baseline_token(std::nullopt), std::nullopt);
  EXPECT_EQ(baseline_token(farfield_depth::DepthBaseline{}), std::nullopt);
  const auto a = baseline_token(notch_baseline({{"1", 1.0}, {"2", 1.5}}, {{"1", {1, 2}}}));
  EXPECT_EQ(a, baseline_token(notch_baseline({{"2", 1.5}, {"1", 1.0}}, {{"1", {1, 2}}})));
  EXPECT_NE(a, baseline_token(notch_baseline({{"1", 1.0}, {"2", 1.6}}, {{"1", {1, 2}}})));
  EXPECT_NE(a, baseline_token(notch_baseline({{"1", 1.0}, {"2", 1.5}}, {{"1", {1, 3}}})));
  EXPECT_NE(a, baseline_token(notch_baseline({{"1", 1.0}, {"2", 1.5}}, {{"1", {1, 2}}}, "1002P1")));
  EXPECT_NE(a, baseline_token(notch_baseline({{"1", 1.0}, {"2", 1.5}}, {{"1", {1, 2}}}, "1001P1",
                                             "2026-03-15")));
}

// ---- trimming a shot's readings ----

TEST(NotchCompact, OnlyWhatTheSummaryAndTrendReadIsKept) {
  const Json qc = pyjson::loads(R"({
    "clusters": {
      "1,2": {"zg": 7.4, "zs": 7.5, "g": [1, 2, 3], "why": null,
              "hyd": [{"ch": 1, "f": 98.1, "zn": 6.4, "h": 1.0}, {"ch": 2, "zn": null},
                      {"ch": "3", "zn": "6.5"}]},
      "7": {"zs": null, "hyd": [{"ch": 7}]}
    },
    "source": 0, "fired": [1, 2, 3], "as_acquired": {"c": 1500}})");
  EXPECT_EQ(compact_cluster_qc(qc), pyjson::loads(R"({
    "clusters": {
      "1,2": {"zs": 7.5, "g": [1, 2, 3], "hyd": [{"ch": 1, "zn": 6.4}, {"ch": 3, "zn": 6.5}]},
      "7": {"zs": null, "g": [], "hyd": []}
    },
    "source": 0, "fired": [1, 2, 3]})"));

  for (const char* empty : {"null", "{}"})
    EXPECT_EQ(compact_cluster_qc(pyjson::loads(empty)), pyjson::loads(R"({"clusters": {}})"));
  EXPECT_EQ(compact_cluster_qc(pyjson::loads(R"({"source": null, "fired": [4]})")),
            pyjson::loads(R"({"clusters": {}, "fired": [4]})"));
  for (const char* bad : {R"([1])", R"({"clusters": [1]})", R"({"clusters": {"1": 5}})",
                          R"({"clusters": {"1": {"hyd": [3]}}})",
                          R"({"clusters": {"1": {"hyd": [{"ch": "x", "zn": 1}]}}})",
                          R"({"clusters": {"1": {"hyd": [{"ch": 1, "zn": "deep"}]}}})"})
    EXPECT_THROW(compact_cluster_qc(pyjson::loads(bad)), std::invalid_argument) << bad;
}

// ---- the store ----

Json shot(std::vector<ClusterReading> clusters, std::vector<int> fired = {1, 2, 3, 4}) {
  return testsupport::notch_shot(clusters, std::move(fired));
}
Json two_clusters(double z12, double z34, std::vector<int> fired = {1, 2, 3, 4}) {
  return testsupport::notch_two_clusters(z12, z34, std::move(fired));
}
farfield_depth::DepthBaseline one_metre() { return testsupport::notch_one_metre(); }

TEST(NotchStore, AReadingWithoutClustersIsNotKept) {
  NotchDepthStore store;
  EXPECT_FALSE(store.add("1001P1", 1, 1001, pyjson::loads(R"({"source": 1})")));
  EXPECT_FALSE(store.add("1001P1", 1, 1001, pyjson::loads(R"({"clusters": {}})")));
  EXPECT_TRUE(store.lines().empty());
  EXPECT_EQ(store.stamp("1001P1", 1), 0);
  EXPECT_TRUE(store.sources("1001P1").empty());
  // A malformed one fails before anything is stored.
  EXPECT_THROW(store.add("1001P1", 1, 1001, pyjson::loads(R"({"clusters": {"1": 3}})")),
               std::invalid_argument);
  EXPECT_THROW(store.add("1001P1", 1, NaN, two_clusters(7.5, 7.5)), std::invalid_argument);
  EXPECT_TRUE(store.lines().empty());
  EXPECT_EQ(store.newest_line(), std::nullopt);
}

TEST(NotchStore, ASecondReadingOfAShotPointReplacesTheFirstInItsPlace) {
  NotchDepthStore store;
  store.set_baseline(one_metre());
  ASSERT_TRUE(store.add("L", 1, 1001, two_clusters(7.5, 7.5)));
  ASSERT_TRUE(store.add("L", 1, 1002, two_clusters(7.5, 7.5)));
  EXPECT_EQ(store.summary("L", 1, 0.25).at("1,2").verdict, "ok");
  ASSERT_TRUE(store.add("L", 1, 1001.0, two_clusters(8.5, 7.5)));  // 1001 and 1001.0: one point
  EXPECT_EQ(store.n_shots("L", 1), 2);
  EXPECT_EQ(store.stamp("L", 1), 3);
  const auto rows = store.rows("L", 1);
  EXPECT_EQ(rows[0]["shot_point"], 1001.0);
  EXPECT_EQ(rows[0]["cluster_qc"]["clusters"]["1,2"]["hyd"][0]["zn"], 7.5);
  EXPECT_EQ(rows[1]["shot_point"], 1002.0);
  // Recomputed from the replacing row: median of 8.5 and 7.5 is 8.0, 0.5 m out.
  EXPECT_EQ(store.summary("L", 1, 0.25).at("1,2").verdict, "outside");
  EXPECT_EQ(store.n_outside("L", 0.25), 1);
}

TEST(NotchStore, LinesNewestLineAndLatestShotPoint) {
  NotchDepthStore store;
  store.add("A", 1, 1001, two_clusters(7.5, 7.5));
  store.add("B", 2, 2001, two_clusters(7.5, 7.5));
  store.add("A", 10, 1000, two_clusters(7.5, 7.5));
  store.add("A", 2, 999, two_clusters(7.5, 7.5));
  EXPECT_EQ(store.lines(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(store.newest_line(), "A");
  EXPECT_EQ(store.latest_sp("A"), 999.0);  // the last stored, not the largest
  EXPECT_EQ(store.sources("A"), (std::vector<long long>{1, 2, 10}));

  // Off-line readings are kept and counted, but never listed or newest.
  store.add("Off-Line", 1, 5, two_clusters(9.5, 7.5));
  store.add("off line", 1, 6, two_clusters(7.5, 7.5));
  EXPECT_EQ(store.lines(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(store.newest_line(), "A");
  EXPECT_EQ(store.latest_sp("Off-Line"), 5.0);
  EXPECT_EQ(store.sources("Off-Line"), (std::vector<long long>{1}));
  EXPECT_EQ(store.n_shots("Off-Line", 1), 1);
  store.set_baseline(one_metre());
  EXPECT_EQ(store.n_outside("Off-Line", 0.25), 1);

  // No line name: "UNKNOWN", which is listed and can be the newest.
  store.add(std::nullopt, 1, 7, two_clusters(7.5, 7.5));
  store.add(std::string(), 1, 8, two_clusters(7.5, 7.5));
  EXPECT_EQ(store.newest_line(), "UNKNOWN");
  EXPECT_EQ(store.n_shots("UNKNOWN", 1), 2);
  EXPECT_EQ(store.lines().back(), "UNKNOWN");

  // Readers take the name as given: none finds nothing.
  EXPECT_TRUE(store.summary("nope", 1, 0.25).empty());
  EXPECT_EQ(store.n_outside(std::nullopt, 0.25), 0);
  EXPECT_TRUE(store.sources(std::nullopt).empty());
  EXPECT_EQ(store.latest_sp(std::nullopt), std::nullopt);
}

TEST(NotchStore, SummariesAreComputedOncePerReadingToleranceAndBaseline) {
  NotchDepthStore store;
  for (int sp = 1; sp <= 3; ++sp) store.add("L", 1, sp, two_clusters(7.6, 7.8));
  store.summary("L", 1, 0.25);
  store.summary("L", 1, 0.25);
  EXPECT_EQ(store.summaries_computed(), 1);
  EXPECT_EQ(store.summary("L", 1, 0.3).at("1,2").verdict, "uncalibrated");  // no baseline yet
  EXPECT_EQ(store.summaries_computed(), 2);

  store.set_baseline(one_metre());
  const auto& s = store.summary("L", 1, 0.25);
  EXPECT_EQ(s.at("1,2").verdict, "ok");       // 0.1 m
  EXPECT_EQ(s.at("3,4").verdict, "outside");  // 0.3 m
  EXPECT_EQ(store.summaries_computed(), 3);
  EXPECT_EQ(store.conversions(), 3);

  // The same baseline pushed again (another record, same content) keeps every cache.
  store.set_baseline(one_metre());
  store.summary("L", 1, 0.25);
  EXPECT_EQ(store.summaries_computed(), 3);
  // A new shot converts only itself; a replaced shot only itself.
  store.add("L", 1, 4, two_clusters(7.6, 7.8));
  store.summary("L", 1, 0.25);
  EXPECT_EQ(store.conversions(), 4);
  store.add("L", 1, 2, two_clusters(7.6, 7.8));
  store.cluster_stats("L", 1);
  EXPECT_EQ(store.conversions(), 5);
  // A tick over all sources recomputes only what changed.
  store.add("L", 2, 1, two_clusters(7.5, 7.5));
  EXPECT_EQ(store.n_outside("L", 0.25), 1);
  const long long computed = store.summaries_computed();
  EXPECT_EQ(store.n_outside("L", 0.25), 1);
  EXPECT_EQ(store.summaries_computed(), computed);

  // No baseline: every verdict uncalibrated, no quartiles, no notch in the trend.
  store.set_baseline(std::nullopt);
  EXPECT_EQ(store.summary("L", 1, 0.25).at("3,4").verdict, "uncalibrated");
  EXPECT_TRUE(store.cluster_stats("L", 1).empty());
  for (double z : store.series("L", 1, "1,2").zg) EXPECT_TRUE(std::isnan(z));
}

TEST(NotchStore, QuartilesLeaveOutShotsThatFiredDifferently) {
  NotchDepthStore store;
  store.set_baseline(one_metre());
  EXPECT_TRUE(store.cluster_stats("L", 1).empty());
  const std::vector<double> depths = {1, 2, 3, 4};
  for (std::size_t i = 0; i < depths.size(); ++i)
    store.add("L", 1, 1000 + i, two_clusters(depths[i], 7.5));
  store.add("L", 1, 2000, two_clusters(50, 7.5, {1, 2}));  // fired differently: not judged
  const auto& stats = store.cluster_stats("L", 1);
  EXPECT_EQ(stats.at("1,2"), (Quartiles{1.75, 3.25}));
  EXPECT_EQ(stats.at("3,4"), (Quartiles{7.5, 7.5}));

  NotchDepthStore single;
  single.set_baseline(one_metre());
  single.add("L", 1, 1, shot({{"1,2", 7.0, {1, 2}, {{1, 6.2}}}, {"9", 7.0, {9}, {{9, 6.0}}}}));
  EXPECT_EQ(single.cluster_stats("L", 1).at("1,2"), (Quartiles{7.2, 7.2}));
  EXPECT_EQ(single.cluster_stats("L", 1).count("9"), 0u);  // channel 9 has no height
}

TEST(NotchStore, ASeriesRunsAlongTheLineByShotPoint) {
  NotchDepthStore store;
  store.set_baseline(one_metre());
  store.add("L", 1, 1003, two_clusters(7.6, 7.5));
  store.add("L", 1, 1002, shot({{"3,4", 7.5, {3, 4}, {{3, 6.5}}}}));  // no "1,2" on this shot
  store.add("L", 1, 1001, shot({{"1,2", std::nullopt, {1, 2}, {{1, 6.7}}}}, {1, 2}));
  const NotchSeries s = store.series("L", 1, "1,2");
  EXPECT_EQ(s.sp, (std::vector<double>{1001, 1003}));
  EXPECT_TRUE(std::isnan(s.zs[0]));
  EXPECT_DOUBLE_EQ(s.zg[0], 7.7);  // the converted depth stays without a sensor
  EXPECT_EQ(s.differs, (std::vector<bool>{true, false}));
  EXPECT_DOUBLE_EQ(s.zs[1], 7.5);
  EXPECT_DOUBLE_EQ(s.zg[1], 7.6);
  const NotchSeries none = store.series("L", 1, "77");
  EXPECT_TRUE(none.sp.empty() && none.zs.empty() && none.zg.empty() && none.differs.empty());
  EXPECT_TRUE(store.series("X", 1, "1,2").sp.empty());
}

TEST(NotchStore, ClearingForgetsTheReadingsAndKeepsTheBaseline) {
  NotchDepthStore store;
  store.set_baseline(one_metre());
  store.add("L", 1, 1, two_clusters(7.5, 7.5));
  const auto token = store.baseline_token();
  ASSERT_TRUE(token);
  store.clear();
  EXPECT_EQ(store.baseline_token(), token);
  EXPECT_EQ(store.baseline(), one_metre());
  EXPECT_TRUE(store.lines().empty());
  EXPECT_EQ(store.newest_line(), std::nullopt);
  EXPECT_EQ(store.n_shots("L", 1), 0);
  EXPECT_EQ(store.stamp("L", 1), 0);
  EXPECT_EQ(store.latest_sp("L"), std::nullopt);
  EXPECT_TRUE(store.summary("L", 1, 0.25).empty());
  EXPECT_TRUE(store.rows("L", 1).empty());
}

}  // namespace
}  // namespace qv::notch_depth_view
