// The per-hydrophone heat maps of a line, from stored hydrophone QC rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/qc/hydrophone_qc.h"

namespace qv::hydrophone_qc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsNan;

constexpr std::size_t P2P = 0, Z2P = 1, BUB = 2;

// A stored row; `data` is the record's JSON text (or "null").
Json row(Json source, Json sp, const char* data, Json source_id = nullptr) {
  Json r = Json::object();
  r["line_name"] = "L1";
  r["shot_point"] = std::move(sp);
  r["source_number"] = std::move(source);
  r["source_id"] = std::move(source_id);
  r["data"] = pyjson::loads(data);
  return r;
}

// A record of the default window with these channels' figures and guns.
std::string record(const std::string& ch, const std::string& guns = "{}",
                   const std::string& w = R"([0.0, 200.0, 20.0, "seg"])") {
  return R"({"w": )" + w + R"(, "dt": 0.5, "ch": )" + ch + R"(, "guns": )" + guns + "}";
}

std::vector<double> row_of(const Matrix& m, Eigen::Index i) {
  std::vector<double> out;
  for (Eigen::Index j = 0; j < m.cols(); ++j) out.push_back(m(i, j));
  return out;
}

TEST(HydrophoneLineHeatmaps, NoRowsNoMaps) { EXPECT_TRUE(line_heatmaps({}).empty()); }

TEST(HydrophoneLineHeatmaps, DeviationFromEachHydrophonesOwnMedian) {
  const auto maps = line_heatmaps({
      row(1, 1003.0, record(R"({"7": [12, 6, 80], "8": [4, 2, 90]})").c_str()),
      row(1, 1001.0, record(R"({"7": [10, 5, 81], "8": [6, 3, 90]})").c_str()),
      row(1, 1002.0, record(R"({"7": [8, 4, 79]})").c_str()),
      row(1, 1004.0, record(R"({"7": [20, 10, null], "8": [5, 2.5]})").c_str()),
  });
  ASSERT_EQ(maps.size(), 1u);
  const HydrophoneLineMap& m = maps.at(1);
  EXPECT_THAT(m.shot_points, ElementsAre(1001.0, 1002.0, 1003.0, 1004.0));
  EXPECT_THAT(m.hydrophones, ElementsAre(7, 8));
  // Channel 7: 10, 8, 12, 20 -> median 11; channel 8: 6, -, 4, 5 -> median 5.
  EXPECT_THAT(row_of(m.values[P2P], 0), ElementsAre(10.0, 8.0, 12.0, 20.0));
  EXPECT_THAT(row_of(m.values[P2P], 1), ElementsAre(6.0, IsNan(), 4.0, 5.0));
  EXPECT_EQ(m.medians[P2P], (std::vector<std::optional<double>>{11.0, 5.0}));
  EXPECT_EQ(m.counts[P2P], (std::vector<int>{4, 3}));
  EXPECT_THAT(row_of(m.deviation[P2P], 0),
              ElementsAre(-1.0 / 11.0, -3.0 / 11.0, 1.0 / 11.0, 9.0 / 11.0));
  EXPECT_THAT(row_of(m.deviation[P2P], 1), ElementsAre(0.2, IsNan(), -0.2, 0.0));
  // A null bubble or a figure list of two leaves the bubble cell empty.
  EXPECT_THAT(row_of(m.values[BUB], 0), ElementsAre(81.0, 79.0, 80.0, IsNan()));
  EXPECT_THAT(row_of(m.values[BUB], 1), ElementsAre(90.0, IsNan(), 90.0, IsNan()));
  EXPECT_EQ(m.counts[BUB], (std::vector<int>{3, 2}));
  EXPECT_EQ(m.counts[Z2P], (std::vector<int>{4, 3}));
}

TEST(HydrophoneLineHeatmaps, SourcesInterleavedComeApartAscending) {
  const auto maps = line_heatmaps({
      row(2, 10.0, record(R"({"3": [1, 1, 1]})").c_str(), 22),
      row(1, 10.0, record(R"({"5": [2, 2, 2]})").c_str(), 11),
      row("2", 11.0, record(R"({"3": [3, 3, 3]})").c_str()),
      row(1, 12.0, record(R"({"5": [4, 4, 4]})").c_str()),
  });
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps.begin()->first, 1);
  EXPECT_THAT(maps.at(1).shot_points, ElementsAre(10.0, 12.0));
  EXPECT_THAT(maps.at(1).hydrophones, ElementsAre(5));
  EXPECT_EQ(maps.at(1).source_id, 11);
  EXPECT_THAT(maps.at(2).shot_points, ElementsAre(10.0, 11.0));
  EXPECT_THAT(maps.at(2).hydrophones, ElementsAre(3));
  EXPECT_EQ(maps.at(2).source_id, 22);
}

TEST(HydrophoneLineHeatmaps, ZeroMedianOrNoValueLeavesDeviationEmpty) {
  const auto maps = line_heatmaps({
      row(1, 1.0, record(R"({"1": [0, 0, 0], "2": [null, "x", NaN]})").c_str()),
      row(1, 2.0, record(R"({"1": [0, 3, Infinity], "2": [null, null, null]})").c_str()),
      row(1, 3.0, record(R"({"1": [0, -3, 0]})").c_str()),
  });
  const HydrophoneLineMap& m = maps.at(1);
  EXPECT_THAT(row_of(m.deviation[P2P], 0), ElementsAre(IsNan(), IsNan(), IsNan()));
  EXPECT_EQ(m.medians[P2P][0], 0.0);
  EXPECT_EQ(m.counts[P2P][0], 3);
  EXPECT_EQ(m.medians[BUB][0], 0.0);  // the infinite bubble is no value
  EXPECT_EQ(m.counts[BUB][0], 2);
  EXPECT_EQ(m.medians[P2P][1], std::nullopt);
  EXPECT_EQ(m.counts[P2P][1], 0);
  EXPECT_THAT(row_of(m.deviation[Z2P], 1), ElementsAre(IsNan(), IsNan(), IsNan()));
}

TEST(HydrophoneLineHeatmaps, OneShotDeviatesByNothing) {
  const auto maps = line_heatmaps({row(1, 5.0, record(R"({"1": [7.5, "2.5", 0]})").c_str())});
  const HydrophoneLineMap& m = maps.at(1);
  EXPECT_EQ(m.deviation[P2P](0, 0), 0.0);
  EXPECT_EQ(m.values[Z2P](0, 0), 2.5);  // numeric text counts
  EXPECT_TRUE(std::isnan(m.deviation[BUB](0, 0)));
}

TEST(HydrophoneLineHeatmaps, RowsWithoutFiguresKeepTheirColumn) {
  const auto maps = line_heatmaps(
      {row(1, 5.0, "null"), row(1, 4.0, "{}"), row(1, 6.0, R"({"w": [0.0, 200.0, 20.0, "seg"]})")});
  const HydrophoneLineMap& m = maps.at(1);
  EXPECT_THAT(m.shot_points, ElementsAre(4.0, 5.0, 6.0));
  EXPECT_TRUE(m.hydrophones.empty());
  EXPECT_EQ(m.values[P2P].rows(), 0);
  EXPECT_EQ(m.values[P2P].cols(), 3);
  EXPECT_TRUE(m.medians[BUB].empty());
  EXPECT_TRUE(m.counts[BUB].empty());
  EXPECT_EQ(m.windows.size(), 1u);
}

TEST(HydrophoneLineHeatmaps, EqualShotPointsKeepTheirOrder) {
  const auto maps = line_heatmaps({row(1, 7.0, record(R"({"1": [1, 1, 1]})").c_str()),
                                   row(1, 7.0, record(R"({"1": [2, 2, 2]})").c_str()),
                                   row(1, "6.5", record(R"({"1": [3, 3, 3]})").c_str())});
  EXPECT_THAT(maps.at(1).shot_points, ElementsAre(6.5, 7.0, 7.0));
  EXPECT_THAT(row_of(maps.at(1).values[P2P], 0), ElementsAre(3.0, 1.0, 2.0));
}

TEST(HydrophoneLineHeatmaps, LabelsFollowShotPointOrder) {
  // Given out of order: the source id and guns are those of the shot-point order.
  const auto maps = line_heatmaps({
      row(1, 30.0, record(R"({"4": [1, 1, 1]})", R"({"4": [2, 3]})").c_str(), 7),
      row(1, 10.0, record(R"({"4": [1, 1, 1]})", R"({"4": [1], "9": [5]})").c_str()),
      row(1, 20.0, record(R"({"4": [1, 1, 1]})", R"({"4": ["4"]})").c_str(), 6),
  });
  const HydrophoneLineMap& m = maps.at(1);
  EXPECT_EQ(m.source_id, 6);
  EXPECT_EQ(m.guns.at(4), (std::vector<int>{2, 3}));
  EXPECT_EQ(m.guns.at(9), (std::vector<int>{5}));  // listed under guns, never measured
  EXPECT_THAT(m.hydrophones, ElementsAre(4));
}

TEST(HydrophoneLineHeatmaps, ChangedWindowsListedOnceEachInTextOrder) {
  const auto maps = line_heatmaps({
      row(1, 1.0, record("{}", "{}", R"([50.0, 300.0, 20.0, "seg"])").c_str()),
      row(1, 2.0, record("{}", "{}", R"([0.0, 200.0, 20.0, "auto"])").c_str()),
      row(1, 3.0, record("{}", "{}", R"([50.0, 300.0, 20.0, "seg"])").c_str()),
      row(1, 4.0, record("{}", "{}", "[]").c_str()),
  });
  EXPECT_THAT(maps.at(1).windows, ElementsAre(Json::parse(R"([0.0, 200.0, 20.0, "auto"])"),
                                              Json::parse(R"([50.0, 300.0, 20.0, "seg"])")));
}

TEST(HydrophoneLineHeatmaps, UnreadableRowsAreLeftOutWithOneWarning) {
  std::vector<std::string> said;
  const LogSink log = [&](const std::string& s) { said.push_back(s); };
  const auto maps = line_heatmaps(
      {
          row(1, 1.0, record(R"({"1": [10, 5, 80]})").c_str()),
          row(1, "SP-2", record(R"({"1": [99, 99, 99]})").c_str()),
          row("one", 3.0, record(R"({"1": [99, 99, 99]})").c_str()),
          row(1, 4.0, record(R"({"1a": [99, 99, 99]})").c_str()),
          row(1, 5.0, record(R"({"1": [99, 99, 99]})", R"({"1": ["gun 3"]})").c_str()),
          row(1, nullptr, record(R"({"1": [99, 99, 99]})").c_str()),
          row(1, 7.0, record(R"({"1": [12, 6, 82]})").c_str()),
      },
      log);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_THAT(said[0], HasSubstr("5 rows left out"));
  EXPECT_THAT(said[0], HasSubstr("shot point \"SP-2\""));
  const HydrophoneLineMap& m = maps.at(1);
  EXPECT_THAT(m.shot_points, ElementsAre(1.0, 7.0));
  EXPECT_THAT(row_of(m.values[P2P], 0), ElementsAre(10.0, 12.0));
}

TEST(HydrophoneLineHeatmaps, EveryRowReadableSaysNothing) {
  int said = 0;
  line_heatmaps({row(1, 1.0, record(R"({"1": [1, 1, 1]})").c_str())},
                [&](const std::string&) { ++said; });
  EXPECT_EQ(said, 0);
}

}  // namespace
}  // namespace qv::hydrophone_qc
