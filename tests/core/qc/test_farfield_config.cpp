// The far-field vocabulary, its records, the settings merge and the
// channel-set recommendation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/qc/farfield.h"

namespace qv::farfield {
namespace {

Json J(const char* text) { return Json::parse(text); }

std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

// ---- vocabulary and records ----------------------------------------------------------

TEST(FarFieldDefaults, HoldTheTwentyTwoKeysInTheirOrder) {
  EXPECT_THAT(keys_of(DEFAULT_CONFIG),
              ::testing::ElementsAre(
                  "enabled", "method", "channel_set", "window_ms", "nfh_scale", "nfh_height_odd_m",
                  "nfh_height_even_m", "nfh_select", "nfh_select_by_cluster", "sound_speed",
                  "reflection", "direct_arrivals", "notional_qc", "depth_check",
                  "depth_tolerance_m", "nfh_height_by_channel", "depth_baseline", "polarity",
                  "positions", "targets", "targets_by_source", "hidden_metrics"));
  EXPECT_TRUE(DEFAULT_CONFIG["window_ms"].is_number_float());
  EXPECT_EQ(DEFAULT_CONFIG["window_ms"].get<double>(), 512.0);
  EXPECT_EQ(DEFAULT_CONFIG["sound_speed"].get<double>(), 1500.0);
  EXPECT_EQ(DEFAULT_CONFIG["reflection"].get<double>(), -1.0);
  EXPECT_TRUE(DEFAULT_CONFIG["channel_set"].is_null());
  EXPECT_TRUE(DEFAULT_CONFIG["depth_baseline"].is_null());
  EXPECT_EQ(DEFAULT_CONFIG["notional_qc"], NOTIONAL_QC_DEFAULTS);
}

TEST(FarFieldDefaults, NotionalQcDefaultsHoldNineKeysOfTheRightTypes) {
  EXPECT_THAT(keys_of(NOTIONAL_QC_DEFAULTS),
              ::testing::ElementsAre("enabled", "check_validation", "val_corr_warn",
                                     "val_corr_fail", "check_balance", "energy_tol_pct",
                                     "check_bubble", "bubble_tol_pct", "exclude_failed"));
  EXPECT_EQ(NOTIONAL_QC_DEFAULTS["enabled"], false);
  EXPECT_TRUE(NOTIONAL_QC_DEFAULTS["energy_tol_pct"].is_number_float());
  EXPECT_EQ(NOTIONAL_QC_DEFAULTS["val_corr_fail"].get<double>(), 0.8);
}

TEST(FarFieldVocabulary, ListsAndConstantsAreThoseTheReportsUse) {
  EXPECT_THAT(METRIC_NAMES,
              ::testing::ElementsAre("peak_to_peak", "zero_to_peak", "rms_2s", "peak_freq_hz",
                                     "bw_3db_hz", "bw_6db_hz", "band_max_db", "band_mean_db",
                                     "band_ripple_db", "notch_hz"));
  EXPECT_THAT(LEVEL_METRICS, ::testing::Contains("rms"));
  EXPECT_THAT(LEVEL_METRICS, ::testing::Contains("peak_db"));
  EXPECT_THAT(METRIC_NAMES, ::testing::Not(::testing::Contains("rms")));
  EXPECT_THAT(METRIC_NAMES, ::testing::Not(::testing::Contains("peak_db")));
  EXPECT_THAT(NOTIONAL_QC_CHECKS, ::testing::ElementsAre("validation", "balance", "bubble"));
  EXPECT_EQ(SMOOTH_OCTAVE_FRACTION, 1.0 / 6.0);
}

TEST(FarFieldRecords, ClusterFromFiveValuesHasNoGunsAndEqualClustersHashAlike) {
  const Cluster a(3, 1.5, -2.0, 6.0, {1, 2});
  const Cluster b(3, 1.5, -2.0, 6.0, {1, 2});
  EXPECT_TRUE(a.guns().empty());
  EXPECT_EQ(a.gun_spread_m(), 0.0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Cluster>{}(a), std::hash<Cluster>{}(b));
  EXPECT_NE(a, Cluster(3, 1.5, -2.0, 6.0, {2, 1}));
  const std::unordered_set<Cluster> set{a, b, Cluster(4, 1.5, -2.0, 6.0, {1, 2})};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(a.repr(),
            "Cluster(cid=3, x=1.5, y=-2.0, z=6.0, channels=(1, 2), guns=(), gun_spread_m=0.0)");
  // Fields are read-only: no accessor hands out something assignable.
  static_assert(!std::is_assignable_v<decltype(a.cid()), int>);
  static_assert(!std::is_assignable_v<decltype((a.channels())), std::vector<int>>);
}

TEST(FarFieldRecords, TargetDefaultsToAPercentage) {
  const Target t("peak_to_peak", 50.0, 10.0);
  EXPECT_TRUE(t.percent());
  EXPECT_EQ(t, Target("peak_to_peak", 50.0, 10.0, true));
  EXPECT_NE(t, Target("peak_to_peak", 50.0, 10.0, false));
  EXPECT_EQ(std::hash<Target>{}(t), std::hash<Target>{}(Target("peak_to_peak", 50.0, 10.0)));
  EXPECT_EQ(t.repr(), "Target(name='peak_to_peak', value=50.0, tol=10.0, percent=True)");
  static_assert(!std::is_assignable_v<decltype((t.name())), std::string>);
}

// ---- the merge ---------------------------------------------------------------------------

TEST(FarFieldMerge, EmptyOrFalseStoredValuesGiveExactlyTheDefaults) {
  for (const char* stored : {"null", "{}", "[]", "0", "false"}) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(merged_config(J(stored)), DEFAULT_CONFIG);
  }
}

struct MergeCase {
  const char* what;
  const char* stored;
  const char* key;
  const char* expected;
};

class FarFieldMergeCases : public ::testing::TestWithParam<MergeCase> {};

TEST_P(FarFieldMergeCases, GiveTheStoredValueItsMergedForm) {
  const MergeCase& c = GetParam();
  std::vector<std::string> logged;
  const Json merged =
      merged_config(J(c.stored), [&](const std::string& m) { logged.push_back(m); });
  EXPECT_EQ(merged[c.key], J(c.expected)) << pyjson::dumps(merged[c.key]);
  EXPECT_EQ(merged.size(), 22u);
  EXPECT_THAT(logged, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Edges, FarFieldMergeCases,
    ::testing::Values(
        MergeCase{"positions keyed by integer", R"({"positions": {"3": [1, 2, 7.5]}})", "positions",
                  R"({"3": [1.0, 2.0, 7.5]})"},
        MergeCase{"coordinate as text", R"({"positions": {"03": [1, "2", "7.5"]}})", "positions",
                  R"({"3": [1.0, 2.0, 7.5]})"},
        MergeCase{"channel height key", R"({"nfh_height_by_channel": {"07": "1.2"}})",
                  "nfh_height_by_channel", R"({"7": 1.2})"},
        MergeCase{"per-cluster choices",
                  R"({"nfh_select_by_cluster": {"1,2": "even", "3,4": "left", "5,6": null}})",
                  "nfh_select_by_cluster", R"({"1,2": "even"})"},
        MergeCase{"hidden metrics",
                  R"({"hidden_metrics": ["notch_hz", "unknown", "peak_to_peak", "notch_hz"]})",
                  "hidden_metrics", R"(["peak_to_peak", "notch_hz"])"},
        MergeCase{"select misspelt", R"({"nfh_select": "left"})", "nfh_select", R"("odd")"},
        MergeCase{"select in capitals", R"({"nfh_select": "Odd"})", "nfh_select", R"("odd")"},
        MergeCase{"select even kept", R"({"nfh_select": "even"})", "nfh_select", R"("even")"},
        MergeCase{"direct unknown", R"({"direct_arrivals": "deep"})", "direct_arrivals",
                  R"("aligned")"},
        MergeCase{"polarity left as stored", R"({"polarity": "upside"})", "polarity",
                  R"("upside")"},
        MergeCase{"targets keep mappings only", R"({"targets": [{"name": "rms_2s"}, 3, "x"]})",
                  "targets", R"([{"name": "rms_2s"}])"},
        MergeCase{"targets by source keep lists",
                  R"({"targets_by_source": {"1": [{"name": "notch_hz"}, 2], "2": 5}})",
                  "targets_by_source", R"({"1": [{"name": "notch_hz"}]})"},
        MergeCase{"wrong type taken as is", R"({"positions": [1, 2]})", "positions", R"([1, 2])"},
        MergeCase{
            "a text that is true", R"({"notional_qc": {"enabled": "no"}})", "notional_qc",
            R"({"enabled": true, "check_validation": true, "val_corr_warn": 0.95, "val_corr_fail": 0.8,
                      "check_balance": true, "energy_tol_pct": 30.0, "check_bubble": true,
                      "bubble_tol_pct": 10.0, "exclude_failed": true})"}));

struct QcCase {
  const char* stored_qc;
  const char* key;
  double expected;
};

TEST(FarFieldMerge, NotionalQcIsMergedKeyByKeyWithTheRetiredRatiosCarriedOver) {
  const std::vector<QcCase> cases = {
      {R"({"val_corr_warn": "0.9"})", "val_corr_warn", 0.9},
      {R"({"val_corr_warn": null})", "val_corr_warn", 0.95},
      {R"({"weak_ratio": 0.6})", "energy_tol_pct", 40.0},
      {R"({"strong_ratio": 1.5})", "energy_tol_pct", 50.0},
      {R"({"weak_ratio": 0.7, "strong_ratio": 1.3})", "energy_tol_pct", 30.0},
      {R"({"energy_tol_pct": 25, "weak_ratio": 0.5})", "energy_tol_pct", 25.0},
      {R"({"energy_tol_pct": null, "weak_ratio": 0.5})", "energy_tol_pct", 30.0},
      {R"({"weak_ratio": null, "strong_ratio": null})", "energy_tol_pct", 30.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored_qc);
    const Json merged = merged_config(Json{{"notional_qc", J(c.stored_qc)}});
    const Json& qc = merged["notional_qc"];
    // Exact equality: 0.7 and 1.3 must give 30.0, not 30.000000000000004.
    EXPECT_EQ(qc[c.key].get<double>(), c.expected);
    EXPECT_EQ(keys_of(qc), keys_of(NOTIONAL_QC_DEFAULTS));
  }
  const Json dropped = merged_config(J(R"({"notional_qc": {"unknown": 1, "weak_ratio": 0.6}})"));
  EXPECT_FALSE(dropped["notional_qc"].contains("unknown"));
  EXPECT_FALSE(dropped["notional_qc"].contains("weak_ratio"));
}

TEST(FarFieldMerge, RetiredSingleHeightFillsOnlyTheParityHeightsNotStored) {
  const Json both = merged_config(J(R"({"nfh_height_m": 1.4})"));
  EXPECT_EQ(both["nfh_height_odd_m"].get<double>(), 1.4);
  EXPECT_EQ(both["nfh_height_even_m"].get<double>(), 1.4);
  EXPECT_FALSE(both.contains("nfh_height_m"));
  const Json odd_kept = merged_config(J(R"({"nfh_height_m": 1.4, "nfh_height_odd_m": 0.9})"));
  EXPECT_EQ(odd_kept["nfh_height_odd_m"].get<double>(), 0.9);
  EXPECT_EQ(odd_kept["nfh_height_even_m"].get<double>(), 1.4);
  const Json none = merged_config(J(R"({"nfh_height_m": null})"));
  EXPECT_EQ(none["nfh_height_odd_m"].get<double>(), 1.0);
  EXPECT_EQ(none["nfh_height_even_m"].get<double>(), 1.0);
}

TEST(FarFieldMerge, RetiredPerClusterHeightsMoveToTheChosenChannel) {
  struct Case {
    const char* stored;
    const char* heights;
    const char* baseline;
  };
  const std::vector<Case> cases = {
      {R"({"nfh_height_by_cluster": {"1,2": 0.8}})", R"({"1": 0.8})",
       R"({"line": null, "date": null, "fired": {}})"},
      {R"({"nfh_select": "both", "nfh_height_by_cluster": {"1,2": 0.8}})", R"({"1": 0.8})",
       R"({"line": null, "date": null, "fired": {}})"},
      {R"({"nfh_select": "even", "nfh_height_by_cluster": {"1,2": 0.8}})", R"({"2": 0.8})",
       R"({"line": null, "date": null, "fired": {}})"},
      {R"({"nfh_select_by_cluster": {"1,2": "even"}, "nfh_height_by_cluster": {"1,2": 0.8}})",
       R"({"2": 0.8})", R"({"line": null, "date": null, "fired": {}})"},
      {R"({"nfh_select": "even", "nfh_height_by_cluster": {"3": 0.8}})", R"({"3": 0.8})",
       R"({"line": null, "date": null, "fired": {}})"},
      {R"({"nfh_height_by_cluster": {" , ": 0.8}})", R"({})", "null"},
      {R"({"nfh_height_by_channel": {"1": 0.6}, "nfh_height_by_cluster": {"1,2": 0.8}})",
       R"({"1": 0.6})", R"({"line": null, "date": null, "fired": {}})"},
      {R"({"nfh_height_by_cluster": {"1,2": 0.8, "1, 4": 0.5}})", R"({"1": 0.8})",
       R"({"line": null, "date": null, "fired": {}})"},
      {R"({"nfh_height_by_channel": {"5": 1.1}, "depth_baseline": {}})", R"({"5": 1.1})",
       R"({"line": null, "date": null, "fired": {}})"},
      {R"({"nfh_height_by_channel": {"5": 1.1}, "depth_baseline": {"line": "L7"}})",
       R"({"5": 1.1})", R"({"line": "L7"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const Json merged = merged_config(J(c.stored));
    EXPECT_EQ(merged["nfh_height_by_channel"], J(c.heights));
    EXPECT_EQ(merged["depth_baseline"], J(c.baseline));
    EXPECT_FALSE(merged.contains("nfh_height_by_cluster"));
  }
}

TEST(FarFieldMerge, RefusesValuesItCannotConvert) {
  for (const char* stored : {
           R"([1])",
           R"("text")",
           R"(true)",
           R"({"positions": {"1.0": [0, 0, 6]}})",
           R"({"positions": {"1": 5}})",
           R"({"positions": {"1": ["abc", 0, 6]}})",
           R"({"nfh_height_by_channel": {"x": 1.0}})",
           R"({"nfh_height_by_channel": {"1": null}})",
           R"({"notional_qc": {"val_corr_warn": "abc"}})",
           R"({"notional_qc": {"weak_ratio": "low"}})",
           R"({"nfh_height_m": "tall"})",
           R"({"nfh_height_by_cluster": {"a,2": 1.0}})",
       }) {
    SCOPED_TRACE(stored);
    EXPECT_THROW(merged_config(J(stored)), std::invalid_argument);
  }
}

TEST(FarFieldMerge, ValuesThatWouldBreakEveryShotFallBackWithOneLogLineEach) {
  struct Case {
    Json value;
    const char* key;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {0, "sound_speed"},
      {-1480.0, "sound_speed"},
      {"fast", "sound_speed"},
      {nan, "sound_speed"},
      {0, "window_ms"},
      {-512.0, "window_ms"},
      {1e12, "window_ms"},
      {nullptr, "window_ms"},
      {0, "nfh_scale"},
      {0.0, "nfh_height_odd_m"},
      {-1.0, "nfh_height_even_m"},
      {"x", "reflection"},
      {std::numeric_limits<double>::infinity(), "reflection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + pyjson::dumps(c.value));
    std::vector<std::string> logged;
    const Json merged =
        merged_config(Json{{c.key, c.value}}, [&](const std::string& m) { logged.push_back(m); });
    EXPECT_EQ(merged[c.key], DEFAULT_CONFIG[c.key]);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0], ::testing::HasSubstr(c.key));
  }
  // Values a shot can be solved with are kept as stored.
  std::vector<std::string> logged;
  const Json kept = merged_config(
      J(R"({"sound_speed": "1480", "window_ms": 1024, "nfh_scale": -2.5, "reflection": 0})"),
      [&](const std::string& m) { logged.push_back(m); });
  EXPECT_EQ(kept["sound_speed"], "1480");
  EXPECT_EQ(kept["window_ms"], 1024);
  EXPECT_EQ(kept["nfh_scale"], -2.5);
  EXPECT_EQ(kept["reflection"], 0);
  EXPECT_THAT(logged, ::testing::IsEmpty());
}

// ---- channel-set recommendation ---------------------------------------------------------

TEST(FarFieldChannelSet, RecommendsTheNarrowestBandThatCoversTheWindow) {
  const Json sets = J(R"({
      "1": {"channels": 24, "record_ms": 512, "dt_ms": 0.25},
      "2": {"channels": 24, "record_ms": 1024, "dt_ms": 1.0},
      "3": {"channels": 24, "record_ms": 256, "dt_ms": 2.0}})");
  struct Case {
    const char* what;
    Json sets;
    double window_ms;
    double spacing;
    std::optional<long long> expected;
  };
  const std::vector<Case> cases = {
      {"narrowest covering set", sets, 512.0, 8.0, 2},
      {"spacing unknown", sets, 512.0, 0.0, std::nullopt},
      {"spacing negative", sets, 512.0, -1.0, std::nullopt},
      {"record equal to the window within 1e-9",
       J(R"({"5": {"channels": 8, "record_ms": 511.9999999999, "dt_ms": 1.0}})"), 512.0, 8.0, 5},
      {"no record long enough", J(R"({"5": {"channels": 8, "record_ms": 500, "dt_ms": 1.0}})"),
       512.0, 8.0, std::nullopt},
      {"no channels or no interval", J(R"({"1": {"channels": 0, "record_ms": 2048, "dt_ms": 4.0},
                                            "2": {"channels": 8, "record_ms": 2048},
                                            "3": {"channels": 8, "record_ms": 2048, "dt_ms": 0.5},
                                            "4": null})"),
       512.0, 8.0, 3},
      {"equal intervals keep the first", J(R"({"7": {"channels": 8, "record_ms": 600, "dt_ms": 1.0},
                                                "4": {"channels": 8, "record_ms": 900, "dt_ms": 1.0}})"),
       512.0, 8.0, 7},
      {"set number as text", J(R"({"4": {"channels": 8, "record_ms": 600, "dt_ms": 1.0}})"), 512.0,
       8.0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(recommended_channel_set(c.sets, c.window_ms, c.spacing), c.expected);
  }
}

TEST(FarFieldChannelSet, FailsOnASetWithoutRecordLength) {
  EXPECT_THROW(recommended_channel_set(J(R"({"1": {"channels": 8, "dt_ms": 1.0}})"), 512.0, 8.0),
               std::invalid_argument);
}

}  // namespace
}  // namespace qv::farfield
