// The shared colour tables: the limit scale read as the plotting library
// reads a colour map (entry floor(p × N), under/over at the ends, the step
// exactly at the limit), the cool-to-warm map both ways round and the
// default colour cycle.
#include <gtest/gtest.h>

#include <cmath>

#include "core/common/colormaps.h"

namespace qv::colormaps {
namespace {

using Bytes = std::array<std::uint8_t, 4>;

TEST(LimitColormap, ReadsBlueGreyInsideAndRedFromTheLimitOver0To2) {
  const Colormap m = limit_cmap();
  EXPECT_EQ(m.name(), "quorvane_limit");
  EXPECT_EQ(m.size(), 512);
  struct Case {
    double value;
    int entry;
    Bytes bytes;
  };
  const Case cases[] = {
      {0.0, 0, {243, 245, 248, 255}},     // nominal: near white
      {-0.4, 0, {243, 245, 248, 255}},    // under: the first entry
      {0.999, 255, {79, 109, 138, 255}},  // just inside: deepest blue-grey
      {1.0, 256, {239, 112, 102, 255}},   // the limit: salmon red
      {2.0, 511, {127, 16, 16, 255}},     // twice the limit
      {7.5, 511, {127, 16, 16, 255}},     // over: the last entry
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.index_of(c.value, 0.0, LIMIT_CLIP), c.entry) << c.value;
    EXPECT_EQ(to_bytes(m.colour_of(c.value, 0.0, LIMIT_CLIP)), c.bytes) << c.value;
  }
  // Inside and outside readings as the limit map draws them fall on the two
  // sides of the step.
  EXPECT_EQ(m.index_of(0.999999, 0.0, LIMIT_CLIP), 255);
  EXPECT_EQ(m.index_of(1.000001, 0.0, LIMIT_CLIP), 256);
}

TEST(LimitColormap, EmptyCellsTakeTheBadColourOfTheirOwnCopy) {
  Colormap a = limit_cmap();
  const Colormap b = limit_cmap();
  a.set_bad(parse_hex("#9aa0a6"));
  EXPECT_EQ(a.index_of(NAN, 0.0, 2.0), -1);
  EXPECT_EQ(to_hex(a.colour_of(NAN, 0.0, 2.0)), "#9aa0a6");
  EXPECT_EQ(b.bad().a, 0.0) << "another user's map is untouched";
}

TEST(Colormap, EqualEndsPutEveryValueOnTheFirstEntry) {
  const Colormap m = limit_cmap();
  EXPECT_EQ(m.index_of(5.0, 3.0, 3.0), 0);
}

TEST(Colormap, RefusesStopsThatDoNotSpanZeroToOneInOrder) {
  EXPECT_THROW(Colormap::from_list("x", {{0.0, "#000000"}}, 8), std::invalid_argument);
  EXPECT_THROW(Colormap::from_list("x", {{0.0, "#000000"}, {0.5, "#ffffff"}}, 8),
               std::invalid_argument);
  EXPECT_THROW(
      Colormap::from_list(
          "x", {{0.0, "#000000"}, {0.7, "#111111"}, {0.5, "#ffffff"}, {1.0, "#ffffff"}}, 8),
      std::invalid_argument);
  EXPECT_THROW(Colormap::from_list("x", {{0.0, "#00000"}, {1.0, "#ffffff"}}, 8),
               std::invalid_argument);
}

TEST(Colormap, InterpolatesEachChannelBetweenStops) {
  const Colormap m = Colormap::from_list("grey", {{0.0, "#000000"}, {1.0, "#ffffff"}}, 3);
  EXPECT_EQ(to_hex(m.entries()[1]), "#7f7f7f");  // 0.5 × 255 = 127.5, truncated
}

TEST(Coolwarm, MatchesThePlottingLibrarysMapAtItsEndsAndMiddle) {
  const Colormap m = coolwarm();
  EXPECT_EQ(m.name(), "coolwarm");
  EXPECT_EQ(m.size(), 256);
  // The library's own readings: coolwarm(0.0), coolwarm(0.5), coolwarm(1.0).
  struct Case {
    double value;
    Rgba rgba;
  };
  const Case cases[] = {
      {0.0, {0.2298057, 0.298717966, 0.753683153, 1.0}},
      {0.5, {0.8674276350862745, 0.864376599772549, 0.8626024620196079, 1.0}},
      {1.0, {0.705673158, 0.01555616, 0.150232812, 1.0}},
  };
  for (const auto& c : cases) {
    const Rgba got = m.colour_of(c.value, 0.0, 1.0);
    EXPECT_NEAR(got.r, c.rgba.r, 1e-9) << c.value;
    EXPECT_NEAR(got.g, c.rgba.g, 1e-9) << c.value;
    EXPECT_NEAR(got.b, c.rgba.b, 1e-9) << c.value;
  }
}

TEST(Coolwarm, ReversedReadsRedLowAndBlueHighEntryForEntry) {
  const Colormap fwd = coolwarm();
  Colormap src = coolwarm();
  src.set_bad(parse_hex("#d9d9d9"));
  const Colormap rev = src.reversed("coolwarm_r");
  EXPECT_EQ(coolwarm_r().name(), "coolwarm_r");
  EXPECT_EQ(coolwarm_r().entries(), rev.entries());
  EXPECT_EQ(to_hex(rev.bad()), "#d9d9d9") << "the bad colour goes with the map";
  ASSERT_EQ(rev.size(), 256);
  for (int i = 0; i < 256; ++i) {
    const Rgba& a = rev.entries()[static_cast<std::size_t>(i)];
    const Rgba& b = fwd.entries()[static_cast<std::size_t>(255 - i)];
    EXPECT_NEAR(a.r, b.r, 1e-12) << i;
    EXPECT_NEAR(a.g, b.g, 1e-12) << i;
    EXPECT_NEAR(a.b, b.b, 1e-12) << i;
  }
  // Similarity heat maps: vmin and below deep red, vmax and above deep blue.
  EXPECT_EQ(to_bytes(rev.colour_of(0.2, 0.5, 1.0)), (Bytes{179, 3, 38, 255}));
  EXPECT_EQ(to_bytes(rev.colour_of(1.3, 0.5, 1.0)), (Bytes{58, 76, 192, 255}));
  EXPECT_EQ(to_hex(rev.colour_of(NAN, 0.5, 1.0)), "#d9d9d9");
}

TEST(DefaultCycle, IsThePlottingLibrarysTenColours) {
  EXPECT_EQ(DEFAULT_CYCLE.front(), "#1f77b4");
  EXPECT_EQ(DEFAULT_CYCLE[1], "#ff7f0e");
  EXPECT_EQ(DEFAULT_CYCLE[2], "#2ca02c");
  EXPECT_EQ(DEFAULT_CYCLE.back(), "#17becf");
}

}  // namespace
}  // namespace qv::colormaps
