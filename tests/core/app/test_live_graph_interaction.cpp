// The mouse on the live graphs: shot point under the pointer, routing, the
// read-out and tooltip texts, the gun selection and the Shot Detail contents.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/app/live_graph_interaction.h"

namespace qv::live_graph_interaction {
namespace {

TEST(PointerShotPoint, RoundsHalfToEvenAndRefusesNonFinite) {
  struct Case {
    double x;
    std::optional<long long> sp;
  } cases[] = {{1234.5, 1234},
               {1235.5, 1236},
               {1234.49, 1234},
               {1234.51, 1235},
               {-0.5, 0},
               {-1.5, -2},
               {1e3, 1000},
               {std::nan(""), std::nullopt},
               {std::numeric_limits<double>::infinity(), std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(sp_from_x(c.x), c.sp) << c.x;
}

TEST(PointerShotPoint, PbDoubleClickFindsTheNearestShotBySp) {
  const std::vector<double> sps{1001.0, 1003.0, 1005.0, 1003.0};
  struct Case {
    double hint;
    std::optional<double> sp;
  } cases[] = {{1004.0, 1003.0},  // equally near 1003 and 1005: the first
               {1234.0, 1005.0},  // far beyond the last shot: still the nearest
               {1001.4, 1001.0},
               {0.0, 1001.0}};
  for (const auto& c : cases) EXPECT_EQ(nearest_shot_point(sps, c.hint), c.sp) << c.hint;
  EXPECT_FALSE(nearest_shot_point({}, 5.0));
  const std::vector<double> with_nan{std::nan(""), 7.0};
  EXPECT_EQ(nearest_shot_point(with_nan, 0.0), 7.0);
}

TEST(EventRouting, HoverLeavingAxesResetsAndMissingDataKeepsText) {
  const PointerEvent outside{false, 1.0, 2.0};
  const PointerEvent inside{true, 1.0, 2.0};
  const PointerEvent no_y{true, 1.0, std::nullopt};
  EXPECT_EQ(route_hover(outside, true, true), HoverRoute::idle_text);
  EXPECT_EQ(route_hover(inside, true, false), HoverRoute::heat_hover);
  EXPECT_EQ(route_hover(no_y, false, true), HoverRoute::keep_text);
  EXPECT_EQ(route_hover(inside, false, false), HoverRoute::keep_text);
  EXPECT_EQ(route_hover(inside, false, true), HoverRoute::readout);
}

TEST(EventRouting, RightClickOpensHeatmapOnlyOnGunMetricsAndBeforeTheHeatView) {
  struct Case {
    PointerEvent ev;
    std::string_view type;
    bool heatmap;
  } cases[] = {
      {{true, 1.0, 2.0, 3, false}, "depth", true},   {{true, 1.0, 2.0, 3, false}, "pressure", true},
      {{true, 1.0, 2.0, 3, true}, "timing", true},   {{true, 1.0, 2.0, 3, false}, "volume", false},
      {{true, 1.0, 2.0, 3, false}, "p_b", false},    {{true, 1.0, 2.0, 1, false}, "depth", false},
      {{false, 1.0, 2.0, 3, false}, "depth", false}, {{true, std::nullopt, 2.0, 3}, "depth", false},
  };
  for (const auto& c : cases) EXPECT_EQ(click_opens_heatmap(c.ev, c.type), c.heatmap) << c.type;
  // When the window cannot be opened, or for other metrics, the press goes on.
  EXPECT_EQ(route_click({true, 1.0, 2.0, 3, false}, false), ClickRoute::tooltip);
  EXPECT_EQ(route_click({true, 1.0, 2.0, 3, true}, false), ClickRoute::shot_detail);
  EXPECT_EQ(route_click({true, 1.0, 2.0, 1, false}, true), ClickRoute::heat_click);
  EXPECT_EQ(route_click({true, 1.0, 2.0, 1, true}, true), ClickRoute::heat_click);
  EXPECT_EQ(route_click({false, 1.0, 2.0, 1, true}, false), ClickRoute::ignore);
  EXPECT_EQ(route_click({true, 1.0, std::nullopt, 1, true}, false), ClickRoute::ignore);
}

TEST(ReadoutTexts, HoverLineAndPlainReadouts) {
  EXPECT_EQ(HOVER_IDLE_TEXT, "Hover over graph for SP and value information");
  EXPECT_EQ(hover_text("SP: 1234 | Gun 3 Depth: 6.20", "Source 1"),
            "🔹 SP: 1234 | Gun 3 Depth: 6.20 | Source: Source 1");
  EXPECT_EQ(hover_text(plain_readout(-7), "Mask 0003"), "🔹 SP: -7 | Source: Mask 0003");
  EXPECT_EQ(plain_click_detail(1234, 2.0004), "SP: 1234 | Value: 2.000");
  EXPECT_EQ(plain_click_detail(1234, 2.0005), "SP: 1234 | Value: 2.001");  // 2.000500000000000078
  EXPECT_EQ(plain_click_detail(1234, -0.1234), "SP: 1234 | Value: -0.123");
}

TEST(ClickTooltip, HintAndLimitLinePerGraphType) {
  auto lim = [](double sh, double dp, double lo, double hi, double err) {
    SourceSeries::Limits l;
    l.shallow_depth = sh;
    l.deep_depth = dp;
    l.low_pressure = lo;
    l.high_pressure = hi;
    l.gun_error_limit = err;
    return l;
  };
  const std::string head = "📊 Source 1\nSP: 5 | x\n";
  const std::string depth_hint =
      "\n💡 Depth measurement - check against nominal depth. Double-click for full shot detail.";
  const std::string pressure_hint =
      "\n💡 Pressure reading - check against limits. Double-click for full shot detail.";
  const std::string timing_hint =
      "\n💡 Deviation from aim point (0 = on target). Double-click for full shot detail.";
  struct Case {
    std::string_view type;
    SourceSeries::Limits limits;
    std::string tail;
  } cases[] = {
      {"depth", lim(1.0, 1.5, 0, 0, 0), depth_hint + "\n📐 Tolerance: ±1.5"},
      {"depth", lim(0.25, 0, 0, 0, 0), depth_hint + "\n📐 Tolerance: ±0.2"},
      {"depth", lim(0, 0, 1800, 2200, 1.5), depth_hint},
      {"pressure", lim(0, 0, 1800, 2200, 0), pressure_hint + "\n📐 Limits: 1800 - 2200 PSI"},
      {"pressure", lim(0, 0, 0, 2200, 0), pressure_hint + "\n📐 Limits: 0 - 2200 PSI"},
      {"pressure", lim(0, 0, 0, 0, 0), pressure_hint},
      {"timing", lim(0, 0, 0, 0, 1.5), timing_hint + "\n📐 Error Limit: ±1.5 ms"},
      {"timing", lim(1, 1, 1, 1, 0), timing_hint},
      {"p_b", lim(1, 1, 1, 1, 1), "\n💡 Peak-to-Bubble ratio - values below 2.0 indicate poor data"},
      {"volume", lim(1, 1, 1, 1, 1), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(click_tooltip("Source 1", "SP: 5 | x", c.type, c.limits), head + c.tail) << c.type;
}

TEST(GunSelection, KnownGunSubarrayIsTheLatestNonZeroReport) {
  const std::vector<long long> late_zero{3, 3, 0, 0}, none{}, zeros{0, 0}, changed{1, 2};
  EXPECT_EQ(latest_subarray(late_zero), 3);
  EXPECT_EQ(latest_subarray(none), 0);
  EXPECT_EQ(latest_subarray(zeros), 0);
  EXPECT_EQ(latest_subarray(changed), 2);
  EXPECT_EQ(sorted_known_guns({{4, 1}, {2, 0}, {3, 2}}),
            (std::vector<KnownGun>{{2, 0}, {3, 2}, {4, 1}}));
}

TEST(GunSelection, LegendClicksToggleAndCollapseBackToAllGuns) {
  const std::vector<KnownGun> known{{1, 1}, {2, 1}, {3, 2}, {4, 2}};
  GunSelection sel;  // every gun
  sel = set_gun_selected(sel, known, 4, false);
  ASSERT_TRUE(sel);
  EXPECT_EQ(*sel, (std::set<long long>{1, 2, 3}));
  EXPECT_EQ(selection_label(sel, known.size()),
            "Showing: 3 of 4 guns  (click a legend entry to toggle)");
  sel = set_gun_selected(sel, known, 4, true);
  EXPECT_FALSE(sel);
  EXPECT_EQ(selection_label(sel, known.size()),
            "Showing: All Guns  (click a legend entry to toggle a gun)");

  // Hiding the last visible gun keeps an empty set, which shows none.
  GunSelection one = std::set<long long>{2};
  one = set_gun_selected(one, known, 2, false);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->empty());
  EXPECT_FALSE(gun_on_view(one, 2));
  EXPECT_EQ(selection_label(one, 4), "Showing: 0 of 4 guns  (click a legend entry to toggle)");

  // Nothing known: any change means every gun; removing an absent gun is no error.
  EXPECT_FALSE(set_gun_selected(std::nullopt, {}, 7, false));
  EXPECT_EQ(set_gun_selected(std::set<long long>{1}, known, 9, false), (std::set<long long>{1}));
  // A stored set is not changed in place.
  const std::set<long long> stored{1, 2};
  const GunSelection before = stored;
  (void)set_gun_selected(before, known, 3, true);
  EXPECT_EQ(*before, stored);
}

TEST(GunSelection, LegendTextsThatAreGunEntries) {
  struct Case {
    std::string_view text;
    std::optional<long long> gun;
  } cases[] = {{"Gun 3", 3},
               {"Gun 12 (hidden)", 12},
               {"Gun", std::nullopt},
               {"Gun x", std::nullopt},
               {"Nominal", std::nullopt},
               {"gun 3", std::nullopt},
               {"Gun 3.5", std::nullopt},
               {"Upper limit", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(legend_gun_number(c.text), c.gun) << c.text;
}

TEST(SelectGuns, SubarrayChoiceSelectAndApply) {
  const std::vector<KnownGun> known{{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 0}};
  EXPECT_EQ(subarray_choices(known), (std::vector<long long>{1, 2}));
  EXPECT_EQ(subarray_text(0), "-");
  EXPECT_EQ(subarray_text(2), "2");
  const auto sub2 = guns_of_subarray(known, 2);
  EXPECT_EQ(sub2, (std::set<long long>{4, 5}));
  EXPECT_TRUE(guns_of_subarray(known, 0).empty());  // unreported guns are never picked
  const auto applied = applied_selection(sub2, known.size());
  ASSERT_TRUE(applied);
  EXPECT_EQ(selection_label(applied, known.size()),
            "Showing: 2 of 6 guns  (click a legend entry to toggle)");
  EXPECT_FALSE(applied_selection({1, 2, 3, 4, 5, 6}, known.size()));
  EXPECT_EQ(applied_selection({}, known.size()), std::set<long long>{});
  EXPECT_TRUE(subarray_choices({{1, 0}, {2, 0}}).empty());
}

// ---- Shot Detail ----

GunReading reading(long long gun, std::optional<long long> sub, std::optional<double> depth,
                   std::optional<double> err, std::optional<long long> file = std::nullopt) {
  GunReading r;
  r.gun = gun;
  r.subarray = sub;
  r.depth = depth;
  r.pressure = 2000.4;
  r.firing_time = 10.0;
  r.aim_point = err ? std::optional<double>(10.0 - *err) : std::nullopt;
  r.timing_error = err;
  r.file_number = file;
  return r;
}

TEST(ShotDetail, TextsAndSize) {
  EXPECT_EQ(no_gun_data_text(1234), "No gun data found near SP 1234.");
  EXPECT_EQ(shot_detail_title("Source 1"), "Shot Detail - Source 1");
  EXPECT_EQ(shot_detail_size(1), (std::pair<int, int>{640, 190}));
  EXPECT_EQ(shot_detail_size(12), (std::pair<int, int>{640, 520}));
  EXPECT_EQ(shot_detail_size(40), (std::pair<int, int>{640, 1360}));
  EXPECT_EQ(fmt_cell(std::nullopt, 2), "N/A");
  EXPECT_EQ(fmt_cell(2000.4, 0), "2000");
  EXPECT_EQ(fmt_cell(6.125, 2), "6.12");  // the binary value, half to even
}

TEST(ShotDetail, TimingErrorColourAgainstTheLimit) {
  struct Case {
    std::optional<double> err;
    double limit;
    std::optional<std::string_view> colour;
  } cases[] = {{-1.6, 1.5, "#ff5555"},           {1.6, 1.5, "#ff5555"}, {1.5, 1.5, "#55cc55"},
               {-1.5, 1.5, "#55cc55"},           {0.0, 1.5, "#55cc55"}, {9.0, 0.0, std::nullopt},
               {std::nullopt, 1.5, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(timing_error_colour(c.err, c.limit), c.colour);
  EXPECT_EQ(tolerance_text(1.5), "Timing tolerance: ±1.5 ms");
  EXPECT_FALSE(tolerance_text(0.0));
}

TEST(ShotDetail, RowsAndReadingWeightedFooter) {
  DepthAverages avg;
  avg.by_gun = {{1, {6.0, 100}}, {2, {7.0, 300}}, {9, {1.0, 5000}}};  // gun 9 is no row
  avg.sp_min = 1001;
  avg.sp_max = 1400;
  const auto d = shot_detail(
      "Source 1", 1234.0,
      {reading(1, 2, 6.204, -1.6), reading(2, 0, std::nullopt, std::nullopt, 77)}, avg, 1.5);
  EXPECT_EQ(d.source_html, "<b>Source:</b> Source 1");
  EXPECT_EQ(d.sp_html, "<b>SP Number:</b> 1234.0");
  EXPECT_EQ(d.file_html, "<b>File Number:</b> 77");
  ASSERT_EQ(d.rows.size(), 2u);
  EXPECT_EQ(d.rows[0].cells, (std::vector<std::string>{"Gun 1", "2", "6.20", "6.00", "2000",
                                                       "10.00", "11.60", "-1.60"}));
  EXPECT_EQ(d.rows[0].error_colour, "#ff5555");
  EXPECT_EQ(d.rows[1].cells,
            (std::vector<std::string>{"Gun 2", "-", "N/A", "7.00", "2000", "10.00", "N/A", "N/A"}));
  EXPECT_FALSE(d.rows[1].error_colour);
  EXPECT_EQ(d.footer, "Average gun depth (2 guns shown, SP 1001-1400, 400 readings): 6.75 m");
  EXPECT_EQ(d.tolerance, "Timing tolerance: ±1.5 ms");
  EXPECT_EQ(d.size, (std::pair<int, int>{640, 220}));
}

TEST(ShotDetail, FooterWithoutDatabaseReadingsOrSpan) {
  const std::vector<GunReading> rows{reading(3, std::nullopt, 6.0, 0.2)};
  const auto no_db = shot_detail("S", 5.0, rows, std::nullopt, 0.0);
  EXPECT_EQ(no_db.footer, "Average gun depth: N/A (project database unavailable)");
  EXPECT_EQ(no_db.rows[0].cells[3], "N/A");
  EXPECT_FALSE(no_db.rows[0].error_colour);
  EXPECT_FALSE(no_db.tolerance);
  EXPECT_EQ(no_db.file_html, "<b>File Number:</b> N/A");

  DepthAverages zero;
  zero.by_gun = {{3, {6.0, 0}}};  // an average without readings does not count
  EXPECT_EQ(shot_detail("S", 5.0, rows, zero, 0.0).footer,
            "Average gun depth: N/A (no depth readings stored yet)");

  DepthAverages nospan;
  nospan.by_gun = {{3, {6.5, 4}}};
  nospan.sp_min = 10;  // no sp_max: no span
  EXPECT_EQ(shot_detail("S", 5.0, rows, nospan, 0.0).footer,
            "Average gun depth (1 guns shown, 4 readings): 6.50 m");
}

}  // namespace
}  // namespace qv::live_graph_interaction
