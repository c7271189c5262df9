// The command bar's scale-to-fit arithmetic: the scales a pass tries, where
// it stops, and the fonts, heights and paddings of a scale.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/app/command_bar.h"

namespace qv::command_bar {
namespace {

using ::testing::ElementsAre;

TEST(CommandBarScaleTest, AVeryNarrowWindowTriesEveryScaleDownToHalfAndStopsThere) {
  std::vector<double> tried;
  const double end = fit_scale(
      [&](double s) {
        tried.push_back(s);
        return 100000;
      },
      500);
  EXPECT_DOUBLE_EQ(end, 0.5);
  const std::vector<double> expected = {1.0,  0.97, 0.94, 0.91, 0.88, 0.85, 0.82, 0.79, 0.76,
                                        0.73, 0.7,  0.67, 0.64, 0.61, 0.58, 0.55, 0.52, 0.5};
  ASSERT_EQ(tried.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(tried[i], expected[i]) << i;
}

TEST(CommandBarScaleTest, APassEndsAtTheFirstScaleThatFits) {
  struct Case {
    int bar_at_one;  // the bar's width at scale 1; it shrinks with the scale
    int available;
    double expected;
  };
  for (const Case c : std::vector<Case>{
           {1000, 1000, 1.0},  // exactly as wide as the room: no shrink
           {1000, 999, 0.97},
           {1000, 800, 0.79},
           {1000, 100, 0.5},
       }) {
    std::vector<double> tried;
    const double end = fit_scale(
        [&](double s) {
          tried.push_back(s);
          return static_cast<int>(c.bar_at_one * s);
        },
        c.available);
    EXPECT_DOUBLE_EQ(end, c.expected) << c.available;
    EXPECT_DOUBLE_EQ(tried.front(), 1.0);  // every pass starts again at full size
    EXPECT_DOUBLE_EQ(tried.back(), c.expected);
  }
}

TEST(CommandBarScaleTest, FontsHeightsAndPaddingsOfAScale) {
  EXPECT_DOUBLE_EQ(scaled_point_size(13.0, 0.5), 6.5);
  EXPECT_DOUBLE_EQ(scaled_point_size(11.0, 0.5), 6.0);           // 5.5 raised to the floor
  EXPECT_DOUBLE_EQ(scaled_point_size(13.0, 0.97), 13.0 * 0.97);  // not rounded

  // A style sheet's pixel sizes: rounded half to even, never below 6 pt.
  struct Pixels {
    int base;
    double scale;
    int dpi;
    int expected;
  };
  for (const Pixels p : std::vector<Pixels>{
           {13, 1.0, 96, 13},
           {13, 0.7, 96, 9},     // 9.1
           {12, 0.875, 96, 10},  // 10.5 goes to the even 10
           {13, 0.5, 96, 8},     // 6.5 px is below 6 pt = 8 px at 96 dpi
           {10, 0.5, 72, 6},     // 5 px raised to 6 pt = 6 px at 72 dpi
           {10, 0.5, 144, 12},   // and to 12 px at 144 dpi
       }) {
    EXPECT_EQ(scaled_pixel_size(p.base, p.scale, p.dpi), p.expected)
        << p.base << " " << p.scale << " " << p.dpi;
  }

  struct Height {
    int base;
    double scale;
    int expected;
  };
  for (const Height h : std::vector<Height>{
           {27, 0.5, 14},  // 13.5 goes to the even 14
           {25, 0.5, 14},  // 12.5 goes to 12, then the 14 px floor
           {30, 0.5, 15},
           {27, 1.0, 27},
           {26, 0.76, 20},  // 19.76
       }) {
    EXPECT_EQ(scaled_fixed_height(h.base, h.scale), h.expected) << h.base << " @ " << h.scale;
  }

  EXPECT_EQ(toolbar_paddings(1.0), (Paddings{6, 10, 5, 6}));
  EXPECT_EQ(toolbar_paddings(0.5), (Paddings{3, 5, 2, 3}));  // 2.5 goes to 2
  EXPECT_EQ(toolbar_paddings(0.76), (Paddings{5, 8, 4, 5}));
  EXPECT_EQ(toolbar_style_sheet(1.0),
            "QPushButton { padding: 6px 10px; }QDoubleSpinBox, QSpinBox, QComboBox { padding: "
            "5px 6px; }");
}

TEST(CommandBarScaleTest, APassRunsOncePerAvailableWidth) {
  std::optional<int> last;
  EXPECT_EQ(scale_pass_width(16, last), std::nullopt);  // no width left
  EXPECT_EQ(last, std::nullopt);                        // and nothing recorded
  EXPECT_EQ(scale_pass_width(1016, last), 1000);
  EXPECT_EQ(last, 1000);
  EXPECT_EQ(scale_pass_width(1016, last), std::nullopt);  // a change of height only
  EXPECT_EQ(scale_pass_width(900, last), 884);
  last.reset();  // the layouts clear it on the way back to Classic
  EXPECT_EQ(scale_pass_width(900, last), 884);
}

TEST(CommandBarScaleTest, ToolGroupsFillColumnByColumn) {
  EXPECT_EQ(tool_group_cell(0), (Cell{0, 0}));
  EXPECT_EQ(tool_group_cell(1), (Cell{1, 0}));
  EXPECT_EQ(tool_group_cell(2), (Cell{0, 1}));
  EXPECT_EQ(tool_group_cell(10), (Cell{0, 5}));  // the eleventh of eleven: column 5, top
  EXPECT_EQ(tool_group_cell(4, 3), (Cell{1, 1}));
}

}  // namespace
}  // namespace qv::command_bar
