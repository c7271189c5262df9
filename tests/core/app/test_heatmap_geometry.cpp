// The heat map's shown rows, columns, pointer cells, badge, titles, outlines
// and steam rectangles.
#include <gtest/gtest.h>

#include "core/app/heatmap_geometry.h"

namespace qv::heatmap {
namespace {

TEST(HeatmapGeometry, ShownRowsAndFirstFileIndex) {
  EXPECT_EQ(first_shown_row(250, false, 100), 150u);
  EXPECT_EQ(first_file_index(250, 250 - first_shown_row(250, false, 100)), 150);
  EXPECT_EQ(first_shown_row(250, true, 100), 0u);
  EXPECT_EQ(first_shown_row(40, false, 100), 0u);
  EXPECT_EQ(first_file_index(40, 40), 0);
}

TEST(HeatmapGeometry, PointerCellRoundsHalvesToEven) {
  const std::vector<std::pair<double, long long>> cases = {{2.5, 2},   {3.5, 4},  {-0.5, 0},
                                                           {-0.6, -1}, {0.49, 0}, {7.0, 7}};
  for (auto [x, want] : cases) EXPECT_EQ(cell_index(x), want) << x;
}

TEST(HeatmapGeometry, BadgeColoursAtTheThresholds) {
  auto values = [](int n, int below) {
    std::vector<float> v(n, 1.0f);
    for (int i = 0; i < below; ++i) v[i] = 0.99f;
    return v;
  };
  EXPECT_EQ(badge_style(values(20, 1)).colour, BADGE_YELLOW);
  EXPECT_EQ(badge_style(values(20, 1)).text.substr(badge_style(values(20, 1)).text.find('\n') + 1),
            "< 0.998: 5.000%");
  EXPECT_EQ(badge_style(values(20, 3)).colour, BADGE_RED);
  EXPECT_EQ(badge_style(values(21, 1)).colour, BADGE_GREEN);
  EXPECT_EQ(badge_style(values(10, 0)).text, "Mean: 1.000\n< 0.998: 0.000%");
  // Exactly the threshold is not a problem cell.
  EXPECT_EQ(badge_style({0.998f, 0.998f}).colour, BADGE_GREEN);
}

TEST(HeatmapGeometry, TitlesTicksAndHover) {
  EXPECT_EQ(panel_title("Source 1", "1-48", 100, 250, 48),
            "Source 1   •   1-48\n100/250 files • 48 ch");
  EXPECT_EQ(panel_title("Mask 3", "1-4", 4, 4, 4), "Mask 3   •   1-4\n4 files • 4 ch");
  EXPECT_EQ(tick_positions(48, 10),
            (std::vector<std::size_t>{0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44}));
  EXPECT_EQ(tick_positions(5, 8), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(tick_positions(0, 8).empty());
  EXPECT_EQ(hover_text("shot_0001.segd", 12, 0.99951),
            "File: shot_0001.segd\nChannel: 12\nSimilarity: 1.000");
}

TEST(HeatmapGeometry, RowRuns) {
  EXPECT_EQ(row_runs(std::vector<long long>{2, 4, 5}), (std::vector<heatmap::Run>{{2, 2}, {4, 5}}));
  EXPECT_EQ(row_runs(std::vector<long long>{5, 3, 4, 4}), (std::vector<heatmap::Run>{{3, 5}}));
  EXPECT_TRUE(row_runs(std::vector<long long>{}).empty());
  EXPECT_EQ(row_runs(pyjson::loads("[3.7, \"4\", 7]")),
            (std::vector<heatmap::Run>{{3, 4}, {7, 7}}));
  EXPECT_TRUE(row_runs(Json()).empty());
}

TEST(HeatmapGeometry, AreaCellsOnAPanelShowingTheLast100Of250) {
  const Json areas = pyjson::loads(R"([
    {"start": 140, "end": 160, "rows": [1]},
    {"start": 100, "end": 149, "rows": [1]},
    {"start": 240, "end": 260, "rows": [3, 4, 7]},
    {"start": 170, "end": 160, "rows": [1]}])");
  const auto cells = area_cells(areas, 100, 250);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].area, 0u);
  EXPECT_EQ(cells[0].c0, 0);
  EXPECT_EQ(cells[0].c1, 10);
  EXPECT_EQ(cells[1].area, 2u);
  EXPECT_EQ(cells[1].c0, 90);
  EXPECT_EQ(cells[1].c1, 99);
  EXPECT_EQ(cells[1].runs, (std::vector<heatmap::Run>{{3, 4}, {7, 7}}));
  EXPECT_THROW(area_cells(pyjson::loads(R"([{"end": 3}])"), 10, 10), std::invalid_argument);
  EXPECT_THROW(area_cells(pyjson::loads(R"([{"start": 3}])"), 10, 10), std::invalid_argument);
  EXPECT_THROW(area_cells(pyjson::loads(R"([{"start": "x", "end": 3}])"), 10, 10),
               std::invalid_argument);
}

TEST(HeatmapGeometry, OutlineStyles) {
  const auto alarm = outline_style(Json("spread"));
  EXPECT_STREQ(alarm.edgecolor, "#000000");
  EXPECT_DOUBLE_EQ(alarm.linewidth, 2.2);
  EXPECT_DOUBLE_EQ(alarm.halo, 4.6);
  EXPECT_FALSE(alarm.dashed);
  EXPECT_STREQ(outline_style(Json()).edgecolor, "#000000");
  EXPECT_TRUE(outline_style(Json("note")).dashed);
  EXPECT_DOUBLE_EQ(outline_style(Json("ignored")).halo, 2.2);
}

TEST(HeatmapGeometry, SteamRectangles) {
  const RectF box{0, 0, 800, 800};
  EXPECT_EQ(steam_rect(200, 100, 300, 260, box, 2.0, 400), (RectF{100, 270, 50, 80}));
  // Corners in any order; scale 0 counts as 1.
  EXPECT_EQ(steam_rect(300, 260, 200, 100, box, 0.0, 400), (RectF{200, 140, 100, 160}));
  // Cut at the box edge, or left out when nothing is left.
  EXPECT_EQ(steam_rect(-50, 10, 50, 20, RectF{0, 0, 100, 100}, 1.0, 100), (RectF{0, 80, 50, 10}));
  EXPECT_FALSE(steam_rect(150, 10, 200, 20, RectF{0, 0, 100, 100}, 1.0, 100));
}

}  // namespace
}  // namespace qv::heatmap
