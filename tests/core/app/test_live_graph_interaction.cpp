// The mouse on the live graphs: shot point under the pointer, routing, the
// read-out and tooltip texts, the gun selection and the Shot Detail contents.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/app/live_graph_interaction.h"
#include "support/live_source.h"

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

// Three guns at shot points 1233..1236: gun 2 on sub-array 1 then 2, gun 7
// only at 1234 and 1236 and without depths, gun 1 without aim points; a P/B
// series whose shots carry no gun at 1240.
testing::LiveSource shot_source() {
  testing::LiveSource s;
  auto& g2 = s.gun(2);
  g2.sp_numbers = {1233, 1234, 1235, 1236};
  g2.depths = {6.0, 6.2, 6.4, 6.6};
  g2.pressures = {2000, 2010, 2020, 2030};
  g2.firing_times = {50.1, 50.2, 50.3, 50.4};
  g2.gun_aim_point = {50.0, 50.0, 50.0, 50.0};
  g2.string_number = {1, 2, 0, 0};
  g2.file_number = {11, 12, 13, 14};
  auto& g7 = s.gun(7);
  g7.sp_numbers = {1234, 1236};
  g7.depths = {testing::none, testing::none};
  g7.pressures = {2010, 1990};
  auto& g1 = s.gun(1);
  g1.sp_numbers = {1233, 1234, 1235, 1236};
  g1.depths = {6.1, 7.0, 6.3, 6.5};
  g1.firing_times = {49.0, 49.0, 49.0, 49.0};
  s.pb_sp = {1234, 1236, 1240};
  s.pb_ratios = {2.5, 2.6, 2.7};
  return s;
}

TEST(ShotDetailTarget, PicksTheShotAndListsEveryGunOnViewThere) {
  const auto src = shot_source();
  const auto v = src.view();
  using Sel = GunSelection;
  struct Case {
    const char* what;
    std::string_view type;
    double sp;
    double value;
    Sel selection;
    std::optional<double> matched;  // none: no gun data near
    std::vector<long long> guns;    // rows, in order
  } cases[] = {
      {"depth: all guns at the matched SP, ascending, gun 7 without readings too",
       "depth",
       1234,
       6.2,
       std::nullopt,
       1234.0,
       {1, 2, 7}},
      {"the shot point decides, the value only picks among the nearest",
       "depth",
       1235,
       7.0,
       std::nullopt,
       1235.0,
       {1, 2}},
      {"between two shots: the nearer value picks", "pressure", 1235, 1995, Sel{{7}}, 1236.0, {7}},
      {"pressure: gun 7's 1990 at 1236", "pressure", 1236, 1990, std::nullopt, 1236.0, {1, 2, 7}},
      {"deselected guns are neither found nor listed", "depth", 1234, 7.0, Sel{{2}}, 1234.0, {2}},
      {"the only gun with a reading deselected: nothing",
       "timing",
       1234,
       0.2,
       Sel{{1, 7}},
       std::nullopt,
       {}},
      {"P/B: the nearest P/B shot and the guns at it (fault of 'always no data')",
       "p_b",
       1235.0,
       2.55,
       std::nullopt,
       1234.0,
       {1, 2, 7}},
      {"P/B: the nearest P/B shot has no gun", "p_b", 1239, 2.7, std::nullopt, std::nullopt, {}},
      {"a graph type without series", "volume", 1234, 0, std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const auto t = shot_detail_target(&v, c.type, c.sp, c.value, c.selection);
    ASSERT_EQ(t.has_value(), c.matched.has_value()) << c.what;
    if (!t) continue;
    EXPECT_EQ(t->matched_sp, *c.matched) << c.what;
    std::vector<long long> guns;
    for (const auto& r : t->readings) guns.push_back(r.gun);
    EXPECT_EQ(guns, c.guns) << c.what;
  }
  EXPECT_FALSE(shot_detail_target(nullptr, "depth", 1234, 6.2, std::nullopt)) << "no snapshot";
}

TEST(ShotDetailTarget, ReadingsCarryTheRecordAndTheKnownGunsTheirLatestSubarray) {
  const auto src = shot_source();
  const auto v = src.view();
  const auto t = shot_detail_target(&v, "timing", 1234, 0.2, std::nullopt);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->readings.size(), 3u);
  const GunReading& g2 = t->readings[1];
  EXPECT_EQ(g2.gun, 2);
  EXPECT_EQ(g2.subarray, 2);
  EXPECT_EQ(g2.depth, 6.2);
  EXPECT_EQ(g2.pressure, 2010);
  EXPECT_NEAR(*g2.timing_error, 0.2, 1e-9);
  EXPECT_EQ(g2.file_number, 12);
  EXPECT_FALSE(t->readings[0].timing_error) << "gun 1 has no aim point";

  EXPECT_EQ(known_guns(&v), (std::vector<KnownGun>{{1, 0}, {2, 2}, {7, 0}}));
  EXPECT_TRUE(known_guns(nullptr).empty());
}

}  // namespace
}  // namespace qv::live_graph_interaction
