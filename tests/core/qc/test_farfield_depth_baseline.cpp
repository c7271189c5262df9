// The depth baseline and conversion, the height calibration and the line
// depth summary, over stored far-field rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/qc/farfield_depth.h"

namespace qv::farfield_depth {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

Json J(const std::string& text) { return pyjson::loads(text); }

// A far-field row whose cluster_qc is `qc` (JSON text).
Json row(const std::string& qc, Json source_id = nullptr) {
  return Json{{"shot_point", 1000}, {"source_id", std::move(source_id)}, {"cluster_qc", J(qc)}};
}

// A row with one cluster "1,2": sensor depth zs, one hydrophone per
// (channel, notch depth) pair, and the shot's firing.
Json shot(double zs, const std::vector<std::pair<int, double>>& hyd, const char* fired = "null",
          const char* key = "1,2", const char* guns = "[1, 2]") {
  Json h = Json::array();
  for (const auto& [ch, zn] : hyd)
    h.push_back(Json{{"ch", ch}, {"f", 100.0}, {"zn", zn}, {"h", 1.0}});
  Json entry = Json{{"zg", nullptr}, {"zs", zs}, {"g", J(guns)}, {"hyd", h}, {"why", nullptr}};
  Json qc = Json{{"clusters", Json{{key, entry}}}, {"source", 1}, {"fired", J(fired)}};
  return Json{{"shot_point", 1000}, {"cluster_qc", qc}};
}

DepthBaseline baseline(std::vector<std::pair<std::string, double>> heights,
                       std::vector<std::pair<std::string, std::vector<long long>>> fired = {}) {
  DepthBaseline b;
  b.fired = std::move(fired);
  b.heights = Heights(std::move(heights));
  return b;
}

// ---- the baseline in force ------------------------------------------------------------------

TEST(DepthBaselineFromConfig, NeedsARecordAndHeights) {
  for (const char* cfg :
       {R"({"depth_baseline": {"line": "L1", "fired": {}}, "nfh_height_by_channel": {}})",
        R"({"depth_baseline": null, "nfh_height_by_channel": {"3": 1.1}})",
        R"({"depth_baseline": {}, "nfh_height_by_channel": {"3": 1.1}})",
        R"({"nfh_height_by_channel": {"3": 1.1}})", "{}"}) {
    EXPECT_FALSE(baseline_from_config(J(cfg))) << cfg;
  }
}

TEST(DepthBaselineFromConfig, ReadsTheStoredRecord) {
  const auto b = baseline_from_config(J(R"({"depth_baseline": {"line": "L7", "date": "2026-03-14",
      "fired": {"1": [3, "1", 2.0], "2": []}}, "nfh_height_by_channel": {"10": 1.25, "3": "0.9"}})"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->line, "L7");
  EXPECT_EQ(b->date, "2026-03-14");
  EXPECT_THAT(b->fired, ElementsAre(Pair("1", ElementsAre(1, 2, 3)), Pair("2", ElementsAre())));
  EXPECT_THAT(b->heights.items(), ElementsAre(Pair("10", 1.25), Pair("3", 0.9)));
  EXPECT_EQ(b->heights.of_channel(3), 0.9);
  EXPECT_FALSE(b->heights.of_channel(4));
}

TEST(DepthBaselineFromConfig, MergedHeightsAloneAreABaselineInForce) {
  const Json cfg = farfield::merged_config(J(R"({"nfh_height_by_channel": {"3": 1.1}})"),
                                           [](const std::string&) {});
  const auto b = baseline_from_config(cfg);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->line);
  EXPECT_FALSE(b->date);
  EXPECT_TRUE(b->fired.empty());
  EXPECT_FALSE(firing_differs(J(R"({"source": 1, "fired": [1]})"), nullptr, b));
  EXPECT_THROW(baseline_from_config(J(R"({"depth_baseline": {"fired": {"1": ["one"]}},
                                          "nfh_height_by_channel": {"3": 1}})")),
               std::invalid_argument);
}

// ---- readings and conversion ---------------------------------------------------------------

TEST(DepthReadings, WhichHydrophoneEachEntryNames) {
  EXPECT_THAT(_hydrophone_readings(J(R"({"hyd": [{"ch": 7, "zn": 6.0}, {"zn": 5.0},
                                                  {"ch": 9, "zn": null}, {"ch": "8", "zn": "5.5"}]})")),
              ElementsAre(Pair(7, 6.0), Pair(8, 5.5)));
  EXPECT_THAT(_hydrophone_readings(J(R"({"hyd": [], "ch": 7, "zn": 6.0})")), ElementsAre());
  EXPECT_THAT(_hydrophone_readings(J(R"({"ch": 7, "zn": 6.0, "h": 1.0})")),
              ElementsAre(Pair(7, 6.0)));
  EXPECT_THAT(_hydrophone_readings(J(R"({"hyd": null, "zn": 6.0, "h": 1.0})")), ElementsAre());
  EXPECT_THROW(_hydrophone_readings(J(R"({"hyd": [{"ch": "seven", "zn": 6.0}]})")),
               std::invalid_argument);
  EXPECT_THROW(_hydrophone_readings(J("[1]")), std::invalid_argument);
}

TEST(DepthReadings, DepthOfAnEntryByItself) {
  EXPECT_EQ(_reading_depth(J(R"({"zg": 7.5, "zn": 1.0})")), 7.5);
  EXPECT_EQ(_reading_depth(J(R"({"zg": null, "zn": 6.0})")), 6.0);
  EXPECT_EQ(_reading_depth(J(R"({"zn": 6.0, "h": 1.25})")), 7.25);
  EXPECT_EQ(_reading_depth(J(R"({"zg": null, "hyd": []})")), std::nullopt);
}

TEST(DepthConversion, EachHydrophoneThroughItsOwnHeight) {
  const Heights h({{"7", 1.0}});
  EXPECT_EQ(baseline_depth(J(R"({"hyd": [{"ch": 7, "zn": 6.0}, {"ch": 8, "zn": 5.0}]})"), h), 7.0);
  EXPECT_EQ(baseline_depth(J(R"({"hyd": [{"ch": 7, "zn": 6.0}, {"ch": 8, "zn": 5.4}]})"),
                           Heights({{"7", 1.0}, {"8", 1.4}})),
            6.9);
  EXPECT_FALSE(baseline_depth(J(R"({"hyd": [{"ch": 8, "zn": 5.0}]})"), h));
  EXPECT_FALSE(baseline_depth(J(R"({"hyd": [], "ch": 7, "zn": 6.0})"), h));
  EXPECT_EQ(baseline_depth(J(R"({"ch": 7, "zn": 6.0, "h": 3.0})"), h), 7.0);
  // Only the plain decimal text names a channel.
  EXPECT_FALSE(baseline_depth(J(R"({"hyd": [{"ch": 7, "zn": 6.0}]})"), Heights({{"07", 1.0}})));
}

TEST(DepthConversion, ConvertRowKeepsEveryCluster) {
  const DepthBaseline b = baseline({{"7", 1.0}}, {{"1", {1, 2}}});
  const Json r = row(R"({"clusters": {"7,8": {"hyd": [{"ch": 7, "zn": 6.0}]},
                                      "9,10": {"hyd": [{"ch": 9, "zn": 6.0}]}},
                         "source": 1, "fired": [2, 1]})");
  const ConvertedRow c = convert_row(r, b);
  EXPECT_THAT(c.depths, ElementsAre(Pair("7,8", 7.0), Pair("9,10", std::nullopt)));
  EXPECT_FALSE(c.differs);
  EXPECT_TRUE(convert_row(Json{{"cluster_qc", Json::object()}}, b).depths.empty());
  EXPECT_TRUE(convert_row(Json(nullptr), b).depths.empty());
}

struct FiringCase {
  const char* name;
  const char* qc;
  Json row_source;
  bool differs;
};

class FiringDiffers : public ::testing::TestWithParam<FiringCase> {};

TEST_P(FiringDiffers, AgainstTheBaselinesSet) {
  const std::optional<DepthBaseline> b = baseline({{"1", 1.0}}, {{"1", {1, 2, 3}}, {"2", {1, 2}}});
  EXPECT_EQ(firing_differs(J(GetParam().qc), Json{{"source_id", GetParam().row_source}}, b),
            GetParam().differs);
}

INSTANTIATE_TEST_SUITE_P(
    Shots, FiringDiffers,
    ::testing::Values(
        FiringCase{"SameSetAnyOrder", R"({"source": 1, "fired": [3, 1, 2]})", nullptr, false},
        FiringCase{"RepeatedGun", R"({"source": 2, "fired": [1, 1, 2]})", nullptr, true},
        FiringCase{"NoneFired", R"({"source": 2, "fired": []})", nullptr, true},
        FiringCase{"FewerGuns", R"({"source": 1, "fired": [1, 2]})", nullptr, true},
        FiringCase{"NoFiringInRecord", R"({"source": 1})", nullptr, false},
        FiringCase{"SourceNotInBaseline", R"({"source": 5, "fired": [9]})", nullptr, false},
        FiringCase{"SourceFromTheRow", R"({"source": null, "fired": [1]})", Json(2), true},
        FiringCase{"NoSourceAtAll", R"({"fired": [1]})", nullptr, false},
        FiringCase{"NotARecord", R"([1, 2])", Json(1), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DepthFiring, NoBaselineNeverDiffers) {
  EXPECT_FALSE(firing_differs(J(R"({"source": 1, "fired": [1]})"), nullptr, std::nullopt));
}

TEST(DepthFiring, BaselineFiredTakesEachSourcesMostCommonSet) {
  std::vector<Json> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(row(R"({"source": 1, "fired": [1, 2]})"));
  for (int i = 0; i < 40; ++i) rows.push_back(row(R"({"source": 1, "fired": [3, 2, 1]})"));
  rows.insert(rows.begin() + 5, row(R"({"source": 2, "fired": [4]})"));
  rows.push_back(row(R"({"source": 2, "fired": []})"));
  rows.push_back(row(R"({"source": 2, "fired": []})"));
  rows.push_back(row(R"({"source": null, "fired": [9]})", 3));  // "source" present: skipped
  rows.push_back(row(R"({"fired": [8]})", 4));                  // no "source": the row's id
  rows.push_back(row(R"({"source": 5})"));
  EXPECT_THAT(baseline_fired(rows),
              ElementsAre(Pair("1", ElementsAre(1, 2)), Pair("2", ElementsAre()),
                          Pair("4", ElementsAre(8))));
  EXPECT_TRUE(baseline_fired({}).empty());
}

// ---- height calibration ---------------------------------------------------------------------

// n shots of channel `ch` whose sensor-minus-notch values are `values` (repeated).
std::vector<Json> calibration_rows(int ch, const std::vector<double>& values, std::size_t n) {
  std::vector<Json> rows;
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back(shot(7.0, {{ch, 7.0 - values[i % values.size()]}}));
  return rows;
}

TEST(HeightCalibration, TwentyReadingsCalibrateNineteenDoNot) {
  EXPECT_THAT(calibrate_heights(calibration_rows(3, {1.2}, 20)),
              ElementsAre(Pair("3", ::testing::DoubleNear(1.2, 1e-12))));
  EXPECT_TRUE(calibrate_heights(calibration_rows(3, {1.2}, 19)).empty());
  EXPECT_EQ(MIN_CALIBRATION_SHOTS, 20);
}

TEST(HeightCalibration, MedianOfAnEvenCount) {
  std::vector<double> v(10, 1.0);
  v.insert(v.end(), 10, 1.4);
  v[9] = 1.1;
  v[10] = 1.3;
  EXPECT_THAT(calibrate_heights(calibration_rows(3, v, 20)),
              ElementsAre(Pair("3", ::testing::DoubleNear(1.2, 1e-12))));
}

struct HeightCase {
  const char* name;
  double height;
  bool kept;
};

class HeightLimits : public ::testing::TestWithParam<HeightCase> {};

TEST_P(HeightLimits, StrictlyBetweenZeroAndFiveMetres) {
  // The sensor at 10 m keeps every notch depth exact in binary.
  std::vector<Json> rows;
  for (int i = 0; i < 20; ++i) rows.push_back(shot(10.0, {{4, 10.0 - GetParam().height}}));
  EXPECT_EQ(calibrate_heights(rows).size(), GetParam().kept ? 1u : 0u) << GetParam().height;
}

INSTANTIATE_TEST_SUITE_P(
    Heights, HeightLimits,
    ::testing::Values(HeightCase{"Zero", 0.0, false}, HeightCase{"Five", 5.0, false},
                      HeightCase{"BelowTheGuns", -0.5, false}, HeightCase{"JustAbove", 0.01, true},
                      HeightCase{"JustBelowFive", 4.99, true}, HeightCase{"Middle", 2.5, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeightCalibration, ChannelsAscendingAndWholeReadingsOnly) {
  std::vector<Json> rows = calibration_rows(10, {1.0}, 20);
  const auto two = calibration_rows(2, {1.5}, 20);
  rows.insert(rows.end(), two.begin(), two.end());
  // No sensor depth on these shots: nothing from them.
  for (int i = 0; i < 30; ++i) rows.push_back(shot(0.0, {{5, 6.0}}));
  // A reading that is not a number leaves its channel out.
  std::vector<Json> bad = calibration_rows(6, {1.0}, 25);
  bad[3]["cluster_qc"]["clusters"]["1,2"]["hyd"][0]["zn"] = "nan";
  rows.insert(rows.end(), bad.begin(), bad.end());
  EXPECT_THAT(calibrate_heights(rows), ElementsAre(Pair("2", 1.5), Pair("10", 1.0)));
}

TEST(HeightCalibration, UntaggedReadingsExplainAnEmptyResult) {
  std::vector<Json> rows;
  for (int i = 0; i < 25; ++i) {
    rows.push_back(row(R"({"clusters": {"1,2": {"zs": 7.0, "zn": 6.0, "h": 1.0},
                                        "3,4": {"zs": 7.0, "zg": 7.5, "hyd": []},
                                        "5,6": {"zs": 7.0, "zg": null, "hyd": []}}})"));
  }
  EXPECT_TRUE(calibrate_heights(rows).empty());
  EXPECT_EQ(untagged_readings(rows), 50);
  EXPECT_EQ(untagged_readings(calibration_rows(3, {1.0}, 5)), 0);
  EXPECT_EQ(untagged_readings({}), 0);
}

// ---- line depth summary ------------------------------------------------------------------------

TEST(LineDepthSummary, NoRowsNoClusters) { EXPECT_TRUE(line_depth_summary({}).empty()); }

TEST(LineDepthSummary, WithoutABaselineOnlyTheSensors) {
  const std::vector<Json> rows{shot(7.0, {{1, 6.0}}), shot(0.0, {{1, 6.0}}), shot(7.4, {{1, 6.2}}),
                               shot(0.0, {{1, 6.0}}, "null", "3,4")};
  const std::vector<ConvertedRow> ignored(4, ConvertedRow{{{"1,2", 99.0}}, false});
  for (const auto* conv : {static_cast<const std::vector<ConvertedRow>*>(nullptr), &ignored}) {
    const auto s = line_depth_summary(rows, 0.25, std::nullopt, conv);
    ASSERT_EQ(s.size(), 2u);
    const ClusterDepthFigures& a = s.at("1,2");
    EXPECT_EQ(a.verdict, "uncalibrated");
    EXPECT_EQ(a.n_shots, 3);
    EXPECT_EQ(a.n_measured, 0);
    EXPECT_EQ(a.n_differs, 0);
    EXPECT_NEAR(*a.z_sensor_med, 7.2, 1e-12);  // the non-zero sensor depths only
    EXPECT_FALSE(a.z_notch_med);
    EXPECT_FALSE(a.diff_m);
    EXPECT_FALSE(s.at("3,4").z_sensor_med);
  }
}

TEST(LineDepthSummary, HeightsCoveringNoHydrophoneAreInsufficient) {
  const auto s = line_depth_summary({shot(7.0, {{1, 6.0}}), shot(7.2, {{1, 6.0}})}, 0.25,
                                    baseline({{"9", 1.0}}));
  const ClusterDepthFigures& a = s.at("1,2");
  EXPECT_EQ(a.verdict, "insufficient");
  EXPECT_EQ(a.n_measured, 0);
  EXPECT_NEAR(*a.z_sensor_med, 7.1, 1e-12);
  EXPECT_FALSE(a.z_notch_med);
}

TEST(LineDepthSummary, ShotsFiredDifferentlyAreCountedNotJudged) {
  const DepthBaseline b = baseline({{"1", 1.0}}, {{"1", {1, 2}}});
  const auto s = line_depth_summary(
      {shot(7.0, {{1, 6.0}}, "[1]"), shot(7.0, {{1, 6.0}}, "[1, 2, 3]"), shot(7.0, {}, "[1]")},
      0.25, b);
  EXPECT_EQ(s.at("1,2").verdict, "insufficient");
  EXPECT_EQ(s.at("1,2").n_differs, 2);  // the shot without a converted depth is not one
  EXPECT_EQ(s.at("1,2").n_shots, 3);
}

struct ToleranceCase {
  const char* name;
  double notch;
  const char* verdict;
};

class LineDepthTolerance : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(LineDepthTolerance, OutsideOnlyBeyondTheTolerance) {
  // Sensor median 7.5 m; notch depth = z_nfh + 1.0 m through the baseline.
  const double zn = GetParam().notch - 1.0;
  const auto s =
      line_depth_summary({shot(7.5, {{1, zn}}), shot(7.4, {{1, zn}}), shot(7.6, {{1, zn}})}, 0.25,
                         baseline({{"1", 1.0}}));
  const ClusterDepthFigures& a = s.at("1,2");
  EXPECT_EQ(a.verdict, GetParam().verdict);
  EXPECT_EQ(a.n_measured, 3);
  EXPECT_EQ(a.z_sensor_med, 7.5);
  EXPECT_EQ(a.z_notch_med, GetParam().notch);
  EXPECT_EQ(a.diff_m, GetParam().notch - 7.5);
}

INSTANTIATE_TEST_SUITE_P(Verdicts, LineDepthTolerance,
                         ::testing::Values(ToleranceCase{"DeeperByTheTolerance", 7.75, "ok"},
                                           ToleranceCase{"ShallowerByTheTolerance", 7.25, "ok"},
                                           ToleranceCase{"DeeperBeyond", 7.875, "outside"},
                                           ToleranceCase{"ShallowerBeyond", 7.125, "outside"},
                                           ToleranceCase{"OnTheSensor", 7.5, "ok"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineDepthSummary, CountsGunsOrderAndSensorsOfJudgedShots) {
  std::vector<Json> rows{shot(7.0, {{1, 6.0}}, "null", "3,4", "[5]"),
                         shot(7.0, {{1, 6.0}}, "null", "11,12", "[]"),
                         shot(7.0, {{1, 6.0}}, "null", "1,2", "[1, 2]"),
                         shot(7.0, {{1, 6.0}}, "null", "11,12", "[9, 10]"),
                         shot(7.0, {{1, 6.0}}, "null", "1,2", "[7]")};
  // A judged reading without a sensor depth counts 0.0 among the judged
  // sensors, and nothing among the all-shots ones.
  rows[4]["cluster_qc"]["clusters"]["1,2"].erase("zs");
  const auto s = line_depth_summary(rows, 0.25, baseline({{"1", 1.0}}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : s) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("1,2", "11,12", "3,4"));
  EXPECT_EQ(s.at("1,2").n_shots, 2);
  EXPECT_THAT(s.at("1,2").guns, ElementsAre(1, 2));
  EXPECT_THAT(s.at("11,12").guns, ElementsAre(9, 10));
  EXPECT_EQ(s.at("1,2").z_sensor_med, 3.5);  // median of 7.0 and 0.0
  EXPECT_EQ(s.at("1,2").z_notch_med, 7.0);
  EXPECT_EQ(s.at("1,2").verdict, "outside");
  EXPECT_EQ(line_depth_summary(rows).at("1,2").z_sensor_med, 7.0);
}

TEST(LineDepthSummary, GivenConversionsGiveTheSameFigures) {
  const DepthBaseline b = baseline({{"1", 1.1}, {"2", 0.9}}, {{"1", {1, 2}}});
  std::vector<Json> rows;
  for (int i = 0; i < 30; ++i) {
    rows.push_back(shot(7.0 + 0.01 * i, {{1, 5.8 + 0.02 * (i % 7)}, {2, 6.1}},
                        i % 9 == 0 ? "[1]" : "[1, 2]", i % 2 ? "1,2" : "3,4"));
    if (i % 10 == 3) rows.push_back(Json{{"shot_point", i}, {"cluster_qc", Json::object()}});
  }
  std::vector<ConvertedRow> conv;
  for (const Json& r : rows) conv.push_back(convert_row(r, b));
  EXPECT_EQ(line_depth_summary(rows, 0.2, b, &conv), line_depth_summary(rows, 0.2, b));
  // Matched by position, counting rows that hold no reading.
  conv.erase(conv.begin() + 4);  // the first empty row's conversion
  conv.push_back(ConvertedRow{});
  EXPECT_NE(line_depth_summary(rows, 0.2, b, &conv), line_depth_summary(rows, 0.2, b));
  conv.resize(rows.size() - 1);
  EXPECT_THROW(line_depth_summary(rows, 0.2, b, &conv), std::invalid_argument);
}

TEST(LineDepthSummary, MalformedReadingsAreErrors) {
  EXPECT_THROW(line_depth_summary({row(R"({"clusters": {"1,2": [6.0]}})")}), std::invalid_argument);
  EXPECT_THROW(line_depth_summary({row(R"({"clusters": {"1,2": {"zs": "deep"}}})")}),
               std::invalid_argument);
  EXPECT_THROW(line_depth_summary({row(R"({"clusters": {"1,2": {"g": ["one"]}}})")}),
               std::invalid_argument);
  // Rows that are not records, or hold nothing, are passed over.
  EXPECT_TRUE(line_depth_summary({Json(nullptr), row("{}"), row(R"({"clusters": null})")}).empty());
}

TEST(DepthTolerance, FromTheSettings) {
  EXPECT_EQ(depth_tolerance_m(J(R"({"depth_tolerance_m": 0.4})")), 0.4);
  EXPECT_EQ(depth_tolerance_m(J(R"({"depth_tolerance_m": 0})")), DEFAULT_TOLERANCE_M);
  EXPECT_EQ(depth_tolerance_m(J(R"({"depth_tolerance_m": null})")), DEFAULT_TOLERANCE_M);
  EXPECT_EQ(depth_tolerance_m(J("{}")), 0.25);
  EXPECT_THROW(depth_tolerance_m(J(R"({"depth_tolerance_m": "wide"})")), std::invalid_argument);
}

}  // namespace
}  // namespace qv::farfield_depth
