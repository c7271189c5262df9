// The heat maps' toolkit-free helpers: one gun's readings and their pairing
// with shot points, the live limit map, worst-of-block pooling, tick
// thinning and the two text formats.
#include <gtest/gtest.h>

#include <cmath>

#include "core/app/gun_heatmap.h"
#include "support/live_source.h"

namespace qv::gun_heatmap {
namespace {

using testing::LiveGun;
using testing::none;
using testing::Opt;

TEST(MetricValues, TimingIsFireTimeMinusAimPointPairedFromTheStart) {
  LiveGun g;
  g.firing_times = {51.2, none, 50.0};
  g.gun_aim_point = {49.9, 49.9};
  const auto v = metric_values(g.view(), "timing");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(*v[0], 51.2 - 49.9) << "not rounded here";
  EXPECT_FALSE(v[1]);
  EXPECT_FALSE(v[2]) << "no aim point at index 2";

  LiveGun aims_only;
  aims_only.gun_aim_point = {49.9};
  EXPECT_TRUE(metric_values(aims_only.view(), "timing").empty());
  g.depths = {6.1, none};
  EXPECT_EQ(metric_values(g.view(), "depth"), (std::vector<Opt>{6.1, none}));
  EXPECT_THROW(metric_values(g.view(), "volume"), std::invalid_argument);
}

TEST(AlignSeries, PairsTheNewestEnds) {
  using Pairs = std::vector<std::pair<double, Opt>>;
  const std::vector<double> sp3{101, 102, 103}, sp2{101, 102}, sp_empty;
  const std::vector<Opt> two{1.0, 2.0}, three{1.0, 2.0, 3.0}, gap{none, 5.0};
  EXPECT_EQ(align_series(sp3, two), (Pairs{{102, 1.0}, {103, 2.0}}));
  EXPECT_EQ(align_series(sp2, three), (Pairs{{101, 2.0}, {102, 3.0}}));
  EXPECT_EQ(align_series(sp_empty, three), Pairs{});
  EXPECT_EQ(align_series(std::vector<double>{1, 2}, gap), (Pairs{{1, none}, {2, 5.0}}));
}

TEST(Tail, PadsTheFrontWithAbsentEntries) {
  const std::vector<Opt> noms{7.0, 7.5};
  EXPECT_EQ(_tail(noms, 4), (std::vector<Opt>{none, none, 7.0, 7.5}));
  EXPECT_EQ(_tail(noms, 1), (std::vector<Opt>{7.5}));
}

TEST(LiveLimitMap, JudgesDepthWithTheNominalThatLinesUpWithEachReading) {
  LiveGun g;
  g.gun = 3;
  g.sp_numbers = {101, 102, 103, 104};
  g.depths = {6.0, 6.0, 6.0, 9.0};
  g.nominal_depths = {6.0, 6.0};  // only the two newest shots carry one
  SourceSeries::Limits limits;    // no tolerances: 10 % of the nominal each side
  const std::vector<live_series::GunView> guns{g.view()};
  const auto m = live_limit_map(guns, "depth", limits);
  EXPECT_EQ(m.guns, std::vector<long long>{3});
  EXPECT_EQ(m.shot_points, (std::vector<double>{101, 102, 103, 104}));
  EXPECT_TRUE(std::isnan(m.values(0, 0)) && std::isnan(m.values(0, 1)));
  EXPECT_EQ(m.values(0, 2), 0.0);
  EXPECT_EQ(m.values(0, 3), 2.0) << "far outside: clipped";
  EXPECT_EQ(m.n, 2);
  EXPECT_EQ(m.n_readings, 4) << "unjudged readings count as present";
  EXPECT_EQ(m.values_real(0, 0), 6.0);
  EXPECT_EQ(m.metric, "depth");
}

TEST(LiveLimitMap, RoundsTimingSoAGunOnItsLimitIsInside) {
  LiveGun on_limit;
  on_limit.gun = 2;
  on_limit.sp_numbers = {100};
  on_limit.firing_times = {64.4};
  on_limit.gun_aim_point = {62.9};  // 1.500000000000007 in binary
  LiveGun no_aim;                   // shot points but never an aim point
  no_aim.gun = 1;
  no_aim.sp_numbers = {100, 101};
  no_aim.firing_times = {60.0, 60.1};
  SourceSeries::Limits limits;
  limits.gun_error_limit = 1.5;
  const std::vector<live_series::GunView> guns{on_limit.view(), no_aim.view()};
  const auto m = live_limit_map(guns, "timing", limits);
  EXPECT_EQ(m.guns, (std::vector<long long>{1, 2}));
  EXPECT_EQ(m.values_real(1, 0), 1.5);
  EXPECT_LT(m.values(1, 0), 1.0);
  EXPECT_EQ(m.n_bad, 0);
  EXPECT_EQ(m.n_readings, 1);
  EXPECT_TRUE(m.values.row(0).array().isNaN().all());
}

TEST(LiveLimitMap, WithoutHeaderLimitsReadingsArePresentButNotJudged) {
  LiveGun g;
  g.gun = 5;
  g.sp_numbers = {1, 2, 3};
  g.pressures = {2000, none, 2010};
  const std::vector<live_series::GunView> guns{g.view()};
  const auto m = live_limit_map(guns, "pressure", SourceSeries::Limits{});
  EXPECT_EQ(m.n, 0);
  EXPECT_EQ(m.n_readings, 2);
  EXPECT_TRUE(m.values.array().isNaN().all());

  const auto empty = live_limit_map({}, "pressure", SourceSeries::Limits{});
  EXPECT_TRUE(empty.guns.empty() && empty.shot_points.empty());
  EXPECT_EQ(empty.values_real.size(), 0);
  EXPECT_EQ(empty.n_readings, 0);
}

TEST(LiveLimitMap, RefusesAnUnknownMetricByName) {
  try {
    live_limit_map({}, "xyz", SourceSeries::Limits{});
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "no limit map for metric 'xyz'");
  }
}

Matrix ramp(int rows, int cols) {
  Matrix m(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m(r, c) = r * 100 + c;
  return m;
}

TEST(PoolWorst, CutsALongAxisIntoExactlyLimitBlocksKeepingTheLargest) {
  // 10 columns into 4: s = 2.5, blocks start at 0, 2, 5, 7.
  const Matrix p = pool_worst(ramp(3, 10), 3, 4);
  ASSERT_EQ(p.rows(), 3);
  ASSERT_EQ(p.cols(), 4);
  EXPECT_EQ(p(1, 0), 101);
  EXPECT_EQ(p(1, 1), 104);
  EXPECT_EQ(p(1, 2), 106);
  EXPECT_EQ(p(1, 3), 109);
  // Block starts follow the double product: 30 into 22 puts block 11 at 14.
  const Matrix q = pool_worst(ramp(1, 30), 1, 22);
  EXPECT_EQ(q(0, 10), 13) << "block 10 is column 13 alone (exact arithmetic gives 13..14)";
  EXPECT_EQ(q(0, 11), 15);
}

TEST(PoolWorst, IgnoresNaNUnlessTheWholeBlockIsEmpty) {
  Matrix m(1, 6);
  m << NAN, 0.4, 1.3, NAN, NAN, NAN;
  const Matrix p = pool_worst(m, 1, 2);
  EXPECT_EQ(p(0, 0), 1.3);
  EXPECT_TRUE(std::isnan(p(0, 1)));
}

TEST(PoolWorst, LimitsAreWholeNumbersOfAtLeastOne) {
  EXPECT_EQ(pool_worst(ramp(5, 3), 0, 3).rows(), 1);
  EXPECT_EQ(pool_worst(ramp(5, 3), -7, 3).rows(), 1);
  EXPECT_EQ(pool_worst(ramp(2, 30), 2, 12.9).cols(), 12);
  const Matrix fits = ramp(5, 8);
  EXPECT_EQ(pool_worst(fits, 10, 10), fits);
}

TEST(TickPositions, LabelsEveryIndexWhileTheyFitThenEveryStepTh) {
  struct Case {
    int n, max;
    std::vector<int> want;
  };
  const Case cases[] = {
      {0, 12, {}},
      {12, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {13, 12, {0, 2, 4, 6, 8, 10, 12}},
      {25, 12, {0, 3, 6, 9, 12, 15, 18, 21, 24}},
  };
  for (const auto& c : cases) EXPECT_EQ(tick_positions(c.n, c.max), c.want) << c.n;
  const auto t = tick_positions(41, 40);
  EXPECT_EQ(t.size(), 21u);
  EXPECT_EQ(t[1], 2);
}

TEST(HeatmapFormats, ShotPointsAndReadings) {
  EXPECT_EQ(_fmt_sp(1234.0), "1234");
  EXPECT_EQ(_fmt_sp(1234.5), "1234.5");
  EXPECT_EQ(_fmt_sp(1000.0), "1000");
  EXPECT_EQ(_fmt_value(2000.4, "pressure"), "2000");
  EXPECT_EQ(_fmt_value(0.5, "timing"), "0.50");
  EXPECT_EQ(_fmt_value(6, "depth"), "6.00");
  EXPECT_EQ(metric_unit("pressure"), "PSI");
  EXPECT_EQ(metric_axis("timing"), "Firing Time Error (ms)");
}

}  // namespace
}  // namespace qv::gun_heatmap
