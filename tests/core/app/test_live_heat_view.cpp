// The heat view of the live trend pages: what a page shows for a limit map
// on axes of a given size (notice, pooling, extent, ticks), the cell under
// the pointer, and the words of a cell.
#include <gtest/gtest.h>

#include <cmath>

#include "core/app/live_heat_view.h"

namespace qv::live_graphs {
namespace {

using gun_heatmap::LiveLimitMap;
using gun_heatmap::Matrix;

// A map of `guns` × `sps` whose every cell reads `c` (0.2 by default), with
// readings of 6.0.
LiveLimitMap map_of(int guns, int sps, double c = 0.2) {
  LiveLimitMap m;
  for (int g = 0; g < guns; ++g) m.guns.push_back(g + 1);
  for (int s = 0; s < sps; ++s) m.shot_points.push_back(1000 + s);
  m.values = Matrix::Constant(guns, sps, c);
  m.values_real = Matrix::Constant(guns, sps, 6.0);
  m.n = static_cast<long long>(guns) * sps;
  m.n_readings = m.n;
  m.metric = "depth";
  return m;
}

TEST(HeatDrawing, ShowsANoticeWhenNothingWasJudged) {
  LiveLimitMap no_limits = map_of(3, 5, NAN);
  no_limits.n = 0;
  EXPECT_EQ(heat_drawing(no_limits, 800, 150).message,
            "No limits in the SEG-D header for this metric - use the Lines view");
  no_limits.n_readings = 0;
  EXPECT_EQ(heat_drawing(no_limits, 800, 150).message, "Waiting for data...");
  EXPECT_EQ(heat_drawing(LiveLimitMap{}, 800, 150).message, "Waiting for data...");
  EXPECT_TRUE(heat_drawing(LiveLimitMap{}, 800, 150).xticks.at.empty());
}

TEST(HeatDrawing, FitsWithoutPoolingAndLabelsAtMostTwelveTicks) {
  const auto d = heat_drawing(map_of(8, 30), 1000, 150);
  EXPECT_FALSE(d.message);
  EXPECT_EQ(d.shown.rows(), 8);
  EXPECT_EQ(d.shown.cols(), 30);
  EXPECT_EQ(d.xticks.at, (std::vector<double>{0, 3, 6, 9, 12, 15, 18, 21, 24, 27}));
  EXPECT_EQ(d.xticks.labels.front(), "1000");
  EXPECT_EQ(d.yticks.at.size(), 8u);
  EXPECT_EQ(d.yticks.labels.front(), "1") << "the first gun on top";
  // Full index range; y runs downwards with two-pixel margins.
  EXPECT_EQ(d.x0, -0.5);
  EXPECT_EQ(d.x1, 29.5);
  EXPECT_EQ(d.y_top, -0.5);
  EXPECT_EQ(d.y_bottom, 7.5);
  EXPECT_NEAR(d.xlim.lo, -0.5 - 2.0 * 30 / 1000, 1e-12);
  EXPECT_NEAR(d.ylim.lo, 7.5 + 2.0 * 8 / 150, 1e-12);
  EXPECT_NEAR(d.ylim.hi, -0.5 - 2.0 * 8 / 150, 1e-12);

  const auto hundred = heat_drawing(map_of(2, 100), 1000, 150);
  EXPECT_EQ(hundred.xticks.at.size(), 12u);
  EXPECT_EQ(hundred.xticks.at[1], 9);
  EXPECT_EQ(hundred.xticks.at.back(), 99);
}

TEST(HeatDrawing, PoolsToTheScreenKeepingALoneOutsideReading) {
  LiveLimitMap m = map_of(4, 200);
  m.values(2, 137) = 1.4;  // one gun outside its limits on one shot
  const auto d = heat_drawing(m, 100, 150);
  ASSERT_EQ(d.shown.cols(), 96);
  EXPECT_EQ(d.shown.rows(), 4);
  EXPECT_EQ((d.shown.array() >= 1.0).count(), 1) << "still red after pooling";
  EXPECT_EQ(d.x1, 199.5) << "the image spans the unpooled columns";
  EXPECT_EQ(heat_drawing(map_of(6, 10), 500, 4).shown.rows(), 1) << "axes under five pixels tall";
}

TEST(HeatDrawing, ShotPointLabelsKeepAHalf) {
  LiveLimitMap m = map_of(1, 2);
  m.shot_points = {1000.0, 1000.5};
  EXPECT_EQ(heat_drawing(m, 500, 100).xticks.labels, (std::vector<std::string>{"1000", "1000.5"}));
}

TEST(HeatCell, ReadsTheCellUnderThePointerOrNothingOffTheGrid) {
  LiveLimitMap m = map_of(3, 4);
  m.values(1, 2) = 0.7;
  m.values_real(1, 2) = 6.4;
  const auto c = heat_cell(m, 2.3, 0.6, 800, 150);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->gun, 2);
  EXPECT_EQ(c->sp, 1002);
  EXPECT_EQ(c->value, 6.4);
  EXPECT_EQ(c->closeness, 0.7);
  EXPECT_FALSE(heat_cell(m, -0.6, 0, 800, 150)) << "the margin left of the first column";
  EXPECT_FALSE(heat_cell(m, 4, 0, 800, 150));
  EXPECT_FALSE(heat_cell(m, 1, 3.5, 800, 150)) << "3.5 rounds to the even 4";
  EXPECT_FALSE(heat_cell(m, NAN, 0, 800, 150));
}

TEST(HeatCell, WhereCellsOutnumberPixelsReadsTheWorstWithinTwoPixels) {
  LiveLimitMap m = map_of(24, 200);
  m.values(5, 104) = 1.6;  // 4 columns right of the pointer: within reach
  m.values(4, 106) = 1.9;  // 6 columns: beyond it
  m.values(6, 104) = 1.6;  // same worst in another row: beyond reach_r 0
  auto c = heat_cell(m, 100, 5, 100, 150);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->sp, 1104);
  EXPECT_EQ(c->gun, 6);

  // A tie within the block: the upper, then the left cell.
  LiveLimitMap dense = map_of(300, 1000);  // reach_r 4, reach_c 20 on 100 × 150
  dense.values(12, 20) = 1.2;
  dense.values(8, 30) = 1.2;
  dense.values(8, 25) = 1.2;
  c = heat_cell(dense, 24, 10, 100, 150);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->gun, 9);
  EXPECT_EQ(c->sp, 1025);

  // Readings but none judged near the pointer: its own cell.
  LiveLimitMap unjudged = map_of(2, 400, NAN);
  unjudged.values(0, 300) = 0.5;
  c = heat_cell(unjudged, 50, 1, 100, 150);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->sp, 1050);
  EXPECT_TRUE(std::isnan(c->closeness));
}

TEST(HeatCellText, WordsTheReadingAndItsVerdict) {
  struct Case {
    const char* metric;
    long long gun;
    double sp, value, closeness;
    const char* text;
  };
  const Case cases[] = {
      {"depth", 7, 1234, 6.123, 0.43,
       "Gun 7 | SP 1234 | 6.12 m | inside limits (43 % of the limit)"},
      {"timing", 3, 1001.5, 1.25, 1.3, "Gun 3 | SP 1001.5 | +1.25 ms | OUTSIDE limits"},
      {"pressure", 12, 1240, 2003.2, NAN,
       "Gun 12 | SP 1240 | 2003 PSI | no limit to judge against"},
      {"depth", 5, 1200, NAN, NAN, "Gun 5 | SP 1200 | no reading"},
      {"depth", 1, 10, 6.0, 0.996, "Gun 1 | SP 10 | 6.00 m | inside limits (100 % of the limit)"},
      {"depth", 1, 10, 6.0, 1.0, "Gun 1 | SP 10 | 6.00 m | OUTSIDE limits"},
      {"timing", 1, 10, 0.0, 0.0, "Gun 1 | SP 10 | 0.00 ms | inside limits (0 % of the limit)"},
      {"timing", 1, 10, 0.004, 0.0, "Gun 1 | SP 10 | +0.00 ms | inside limits (0 % of the limit)"},
      {"timing", 1, 10, -0.5, 0.5, "Gun 1 | SP 10 | -0.50 ms | inside limits (50 % of the limit)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(heat_cell_text(c.metric, c.gun, c.sp, c.value, c.closeness), c.text);
}

}  // namespace
}  // namespace qv::live_graphs
