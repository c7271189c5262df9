// What each page of the live graphs shows: the per-gun trend pages with
// their limits, band, warning, colours and time-break sync marks, and the
// volume, far-field, firing-spread and P/B pages, from small snapshots.
#include <gtest/gtest.h>

#include <cmath>

#include "core/app/live_graph_pages.h"
#include "support/live_source.h"

namespace qv::live_graphs {
namespace {

using testing::LiveGun;
using testing::LiveSource;
using testing::none;
using testing::Opt;

std::vector<std::string> labels(const std::vector<LegendEntry>& legend) {
  std::vector<std::string> out;
  for (const auto& e : legend) out.push_back(e.label);
  return out;
}

std::vector<std::string> line_labels(const std::vector<HLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.label);
  return out;
}

void expect_range(const Range& r, double lo, double hi, const char* what = "") {
  EXPECT_NEAR(r.lo, lo, 1e-9) << what;
  EXPECT_NEAR(r.hi, hi, 1e-9) << what;
}

// One gun with one reading per shot point.
LiveGun gun_with(long long number, std::vector<Opt> LiveGun::*series, std::vector<Opt> values,
                 double first_sp = 100) {
  LiveGun g;
  g.gun = number;
  g.sp_numbers = testing::sp_run(first_sp, values.size());
  g.*series = std::move(values);
  return g;
}

TEST(CleanXy, PairsValuesWithTheGunsOrTheNewestFallbackShotPoints) {
  using XY = std::pair<std::vector<double>, std::vector<double>>;
  const std::vector<Opt> five{1, 2, 3, 4, 5};
  const auto sp = [](std::size_t n) { return testing::sp_run(100, n); };
  EXPECT_EQ(clean_xy(sp(5), std::vector<Opt>{}, sp(3)), XY{});
  EXPECT_EQ(clean_xy(sp(5), five, sp(9)), (XY{{100, 101, 102, 103, 104}, {1, 2, 3, 4, 5}}));
  EXPECT_EQ(clean_xy(sp(4), five, sp(7)), (XY{{102, 103, 104, 105, 106}, {1, 2, 3, 4, 5}}));
  EXPECT_EQ(clean_xy(sp(6), five, sp(3)), (XY{{100, 101, 102}, {3, 4, 5}}));
  EXPECT_EQ(clean_xy({}, five, {}), (XY{{0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}}));
  EXPECT_EQ(clean_xy(sp(3), std::vector<Opt>{1, none, 3}, {}), (XY{{100, 102}, {1, 3}}));
}

TEST(GunLines, TakeTheCycleColourOfTheirSortedPosition) {
  LiveSource src;
  for (long long g : {3, 1, 2}) src.guns.push_back(gun_with(g, &LiveGun::depths, {6.0}));
  auto page = trend_page("depth", src.view(), testing::sp_run(100, 1), std::nullopt);
  ASSERT_EQ(page.lines.size(), 3u);
  EXPECT_EQ(page.lines[0].label, "Gun 1");
  EXPECT_EQ(page.lines[0].colour, "#1f77b4");
  EXPECT_EQ(page.lines[1].colour, "#ff7f0e");
  EXPECT_EQ(page.lines[2].label, "Gun 3");
  EXPECT_EQ(page.lines[2].colour, "#2ca02c");

  // A hidden gun keeps its place and colour; a gun that leaves the data
  // moves the guns above it down one colour.
  page = trend_page("depth", src.view(), testing::sp_run(100, 1), std::set<long long>{1, 3});
  EXPECT_FALSE(page.lines[1].visible);
  EXPECT_EQ(page.lines[1].colour, "#ff7f0e");
  src.guns.erase(src.guns.begin() + 2);  // gun 2
  page = trend_page("depth", src.view(), testing::sp_run(100, 1), std::nullopt);
  EXPECT_EQ(page.lines[1].label, "Gun 3");
  EXPECT_EQ(page.lines[1].colour, "#ff7f0e");

  EXPECT_EQ(gun_colour(10), "#1f77b4") << "the 11th gun repeats the first colour";
  EXPECT_EQ(gun_colour(11), "#ff7f0e");
}

TEST(DepthPage, DrawsTheNominalTheToleranceBandAndWarnsOnlyBeyondIt) {
  LiveSource src;
  src.limits.shallow_depth = 1.0;
  src.limits.deep_depth = 2.0;
  LiveGun g = gun_with(1, &LiveGun::depths, {7.5, 9.5});  // 9.5: on the deep limit
  g.nominal_depths = {7.5, 7.5};
  src.guns.push_back(g);
  auto page = trend_page("depth", src.view(), g.sp_numbers, std::nullopt);
  EXPECT_EQ(line_labels(page.hlines),
            (std::vector<std::string>{"Nominal: 7.5", "Lower Limit: 6.5", "Upper Limit: 9.5"}));
  ASSERT_TRUE(page.band);
  EXPECT_EQ(page.band->label, "Tolerance Band");
  EXPECT_EQ(page.band->y0, 6.5);
  EXPECT_EQ(page.band->y1, 9.5);
  EXPECT_FALSE(page.warning) << "a reading on the limit is inside";
  expect_range(page.ylim, 6.5 - 0.3, 9.5 + 0.3);  // 15 % of the data's spread of 2
  expect_range(*page.xlim, 99, 102);
  EXPECT_EQ(labels(page.legend),
            (std::vector<std::string>{"Gun 1", "Nominal: 7.5", "Lower Limit: 6.5",
                                      "Upper Limit: 9.5", "Tolerance Band"}));

  src.guns[0].depths[1] = 9.6;
  page = trend_page("depth", src.view(), g.sp_numbers, std::nullopt);
  ASSERT_TRUE(page.warning);
  EXPECT_EQ(page.warning->text, "[WARN] Values outside tolerance!");
  EXPECT_EQ(page.warning->colour, "red");
  EXPECT_TRUE(page.warning->bold && page.warning->boxed);
  expect_range(page.ylim, 6.5 - 0.15 * 2.1, 9.6 + 0.15 * 2.1);
}

TEST(DepthPage, FallsBackSideBySideWithoutTolerancesAndOnTheDataWithoutANominal) {
  LiveSource src;
  LiveGun g = gun_with(1, &LiveGun::depths, {8.0});
  g.nominal_depths = {8.0};
  src.guns.push_back(g);
  auto page = trend_page("depth", src.view(), g.sp_numbers, std::nullopt);
  EXPECT_NEAR(page.lower_limit, 7.2, 1e-12);
  EXPECT_NEAR(page.upper_limit, 8.8, 1e-12);
  src.limits.deep_depth = 1.0;
  page = trend_page("depth", src.view(), g.sp_numbers, std::nullopt);
  EXPECT_NEAR(page.lower_limit, 7.2, 1e-12);
  EXPECT_EQ(page.upper_limit, 9.0);
  expect_range(page.ylim, 7.2 - 0.15, 9.0 + 0.15, "one reading: the spread counts as 1");

  // No nominal: a band 10 % of the spread beyond the data, never a warning.
  src.guns[0].nominal_depths = {none};
  src.guns[0].depths = {6.0};
  src.guns.push_back(gun_with(2, &LiveGun::depths, {7.0}));
  page = trend_page("depth", src.view(), g.sp_numbers, std::nullopt);
  EXPECT_NEAR(page.lower_limit, 5.9, 1e-12);
  EXPECT_NEAR(page.upper_limit, 7.1, 1e-12);
  EXPECT_FALSE(page.warning);
}

TEST(DepthPage, WithoutReadingsShowsOnlyTheUpperLineAtTen) {
  LiveSource src;
  src.guns.push_back(gun_with(1, &LiveGun::depths, {6.0}));
  // Every gun hidden: no reading on view.
  const auto page = trend_page("depth", src.view(), {}, std::set<long long>{});
  EXPECT_EQ(line_labels(page.hlines), std::vector<std::string>{"Upper Limit: 10.0"});
  EXPECT_FALSE(page.band);
  EXPECT_FALSE(page.warning);
  expect_range(page.ylim, 0, 10);
  EXPECT_FALSE(page.xlim) << "without shot points the x range stays";
  ASSERT_EQ(page.lines.size(), 1u);
  EXPECT_FALSE(page.lines[0].visible);
}

TEST(DepthPage, AHiddenGunBeyondTheLimitRaisesNothing) {
  LiveSource src;
  src.limits.shallow_depth = 0.5;
  src.limits.deep_depth = 0.5;
  LiveGun a = gun_with(1, &LiveGun::depths, {6.0});
  a.nominal_depths = {6.0};
  LiveGun b = gun_with(2, &LiveGun::depths, {9.0});
  b.nominal_depths = {6.0};
  src.guns = {a, b};
  const auto page = trend_page("depth", src.view(), a.sp_numbers, std::set<long long>{1});
  EXPECT_FALSE(page.warning);
  expect_range(page.ylim, 5.5 - 0.15, 6.5 + 0.15);
  EXPECT_EQ(labels(page.legend)[1], "Gun 2") << "its legend entry stays";
  EXPECT_EQ(page.legend[1].gun, 2);
}

TEST(PressurePage, DrawsTheHeaderLimitsAsTheyAre) {
  LiveSource src;
  src.limits.low_pressure = 1800;
  src.limits.high_pressure = 2200;
  src.guns.push_back(gun_with(1, &LiveGun::pressures, {2000, 2100}));
  auto page = trend_page("pressure", src.view(), testing::sp_run(100, 2), std::nullopt);
  EXPECT_EQ(page.marker, "s");
  EXPECT_EQ(page.y_label, "Pressure (PSI)");
  EXPECT_EQ(line_labels(page.hlines),
            (std::vector<std::string>{"Low Limit: 1800 PSI", "High Limit: 2200 PSI"}));
  EXPECT_EQ(page.band->label, "Normal Range");
  expect_range(page.ylim, 1800 - 15, 2200 + 15);

  src.guns[0].pressures[1] = 2300;
  page = trend_page("pressure", src.view(), testing::sp_run(100, 2), std::nullopt);
  EXPECT_EQ(page.warning->text, "[WARN] Pressure outside limits!");

  // Both limits 0: no line, no band, the data widened by 15 % of its spread.
  src.limits = {};
  page = trend_page("pressure", src.view(), testing::sp_run(100, 2), std::nullopt);
  EXPECT_TRUE(page.hlines.empty());
  EXPECT_FALSE(page.band);
  expect_range(page.ylim, 2000 - 45, 2300 + 45);

  // Only the high limit: its line, no band, the range on the data.
  src.limits.high_pressure = 2500;
  page = trend_page("pressure", src.view(), testing::sp_run(100, 2), std::nullopt);
  EXPECT_EQ(line_labels(page.hlines), std::vector<std::string>{"High Limit: 2500 PSI"});
  EXPECT_FALSE(page.band);
  expect_range(page.ylim, 2000 - 45, 2300 + 45);
}

TEST(PressurePage, WithoutReadingsFramesTheLimitsOrZeroToHundred) {
  LiveSource src;
  auto page = trend_page("pressure", src.view(), {}, std::nullopt);
  expect_range(page.ylim, 0, 100);
  EXPECT_TRUE(page.legend.empty());
  src.limits.low_pressure = 2000;
  src.limits.high_pressure = 2000;  // equal: the lower line alone
  page = trend_page("pressure", src.view(), {}, std::nullopt);
  EXPECT_EQ(line_labels(page.hlines), std::vector<std::string>{"Low Limit: 2000 PSI"});
  EXPECT_FALSE(page.band);
  src.limits.high_pressure = 2200;
  page = trend_page("pressure", src.view(), {}, std::nullopt);
  expect_range(page.ylim, 2000 - 30, 2200 + 30);
}

LiveGun timing_gun(long long number, std::vector<Opt> fire, std::vector<Opt> aim) {
  LiveGun g;
  g.gun = number;
  g.sp_numbers = testing::sp_run(100, fire.size());
  g.firing_times = std::move(fire);
  g.gun_aim_point = std::move(aim);
  return g;
}

TEST(TimingPage, PlotsFireTimeMinusAimPointAgainstTheHeaderBand) {
  LiveSource src;
  src.limits.gun_error_limit = 1.5;
  src.guns.push_back(timing_gun(1, {52.3, 51.5}, {50.0, 50.0}));
  auto page = trend_page("timing", src.view(), testing::sp_run(100, 2), std::nullopt);
  EXPECT_EQ(page.marker, "^");
  EXPECT_NEAR(page.lines[0].y[0], 2.3, 1e-12);
  EXPECT_EQ(line_labels(page.hlines),
            (std::vector<std::string>{"Lower Limit: -1.5", "Upper Limit: 1.5"}));
  EXPECT_EQ(page.band->label, "Tolerance Band");
  ASSERT_TRUE(page.warning) << "+2.3 ms is beyond 1.5";
  EXPECT_EQ(page.warning->text, "[WARN] Firing time error outside tolerance!");

  src.guns[0].firing_times = {51.5, 51.5};  // exactly on the limit
  page = trend_page("timing", src.view(), testing::sp_run(100, 2), std::nullopt);
  EXPECT_FALSE(page.warning);
  expect_range(page.ylim, -1.5 - 0.15, 1.5 + 0.15);
}

TEST(TimingPage, WithoutAHeaderLimitTheBandComesFromTheErrors) {
  LiveSource src;
  auto page = trend_page("timing", src.view(), {}, std::nullopt);
  EXPECT_EQ(line_labels(page.hlines),
            (std::vector<std::string>{"Lower Limit: -10.0", "Upper Limit: 10.0"}));
  expect_range(page.ylim, -11, 11);

  src.guns.push_back(timing_gun(1, {49.6, 50.6}, {50.0, 50.0}));  // -0.4 and +0.6
  page = trend_page("timing", src.view(), testing::sp_run(100, 2), std::nullopt);
  EXPECT_NEAR(page.lower_limit, -0.5, 1e-9);
  EXPECT_NEAR(page.upper_limit, 0.7, 1e-9);
  expect_range(page.ylim, -0.65, 0.85);
  EXPECT_FALSE(page.warning);

  page = trend_page("timing", src.view(), testing::sp_run(100, 2), std::nullopt, 1.0);
  EXPECT_FALSE(page.rings);
  expect_range(page.ylim, -1.15, 1.15);

  src.guns[0] = timing_gun(1, {50.3}, {50.0});
  page = trend_page("timing", src.view(), testing::sp_run(100, 1), std::nullopt);
  EXPECT_NEAR(page.lower_limit, 0.2, 1e-9);
  expect_range(page.ylim, 0.05, 0.55);
}

TEST(TimingPage, RingsEveryPointOfAGunOnViewOutsideTheSyncWindow) {
  LiveSource src;
  src.limits.gun_error_limit = 3.0;
  src.guns.push_back(timing_gun(1, {51.0, 49.0, 51.01, 48.8}, {50, 50, 50, 50}));
  src.guns.push_back(timing_gun(2, {55.0}, {50.0}));  // hidden: never ringed
  const auto page =
      trend_page("timing", src.view(), testing::sp_run(100, 4), std::set<long long>{1}, 1.0);
  ASSERT_TRUE(page.rings);
  EXPECT_EQ(page.rings->x, (std::vector<double>{102, 103}));
  EXPECT_EQ(page.rings->face, "none");
  EXPECT_EQ(page.rings->edge, "#d62728");
  ASSERT_EQ(page.hlines.size(), 4u);
  EXPECT_EQ(page.hlines[2].label, "TB sync ±1");
  EXPECT_EQ(page.hlines[2].style, "6,3");
  EXPECT_EQ(page.hlines[3].y, -1.0);
  EXPECT_EQ(page.hlines[3].label, "") << "one legend entry for the pair";
  EXPECT_FALSE(page.warning) << "the hidden gun's 5 ms does not count";
  EXPECT_EQ(labels(page.legend),
            (std::vector<std::string>{"Gun 1", "Gun 2", "Lower Limit: -3.0", "Upper Limit: 3.0",
                                      "Tolerance Band", "TB sync ±1"}));
}

TEST(TimingPage, AGunWithoutAimPointsHasNoLine) {
  LiveSource src;
  src.guns.push_back(timing_gun(1, {50.0, 50.1}, {}));
  src.guns.push_back(timing_gun(2, {50.0, 50.1, 50.2}, {49.9}));  // past the aims: no point
  const auto page = trend_page("timing", src.view(), testing::sp_run(100, 3), std::nullopt);
  ASSERT_EQ(page.lines.size(), 1u);
  EXPECT_EQ(page.lines[0].gun, 2);
  EXPECT_EQ(page.lines[0].x.size(), 1u);
}

TEST(VolumePage, SkipsShotsWithoutAUsableVolume) {
  LiveSource src;
  src.vol_sp = {101, 102, 103, 104};
  src.vol_fired = {4000, 0, 4000, NAN};
  const auto page = volume_page(src.view().volume_data);
  ASSERT_TRUE(page.fired);
  EXPECT_EQ(page.fired->x, (std::vector<double>{101, 103}));
  EXPECT_EQ(page.fired->colour, "blue");
  EXPECT_FALSE(page.ideal);
  expect_range(page.xlim, 100, 105);
  expect_range(page.ylim, 3990, 4010);
  EXPECT_EQ(labels(page.legend), std::vector<std::string>{"Volume Fired"});
}

TEST(VolumePage, RangesSpanBothListsAndMismatchedListsAreNotDrawn) {
  LiveSource src;
  src.vol_sp = {1, 2};
  src.vol_fired = {3900, 4100, -5};  // one longer than the shot points
  src.vol_ideal = {4000, 4000};
  const auto page = volume_page(src.view().volume_data);
  EXPECT_FALSE(page.fired);
  ASSERT_TRUE(page.ideal);
  EXPECT_EQ(page.ideal->marker, "s");
  expect_range(page.ylim, 3880, 4120);
  EXPECT_EQ(labels(page.legend), std::vector<std::string>{"Ideal Volume"});
  EXPECT_TRUE(volume_page({}).legend.empty());
}

TEST(FarFieldPage, MarksFailedShotsAndTheTargetBand) {
  LiveSource src;
  EXPECT_EQ(far_field_page(src.view().far_field, FarFieldTarget{200, 10, true}).message->text,
            "No far-field data yet\n(Settings → Far Field; normal mode only)");
  EXPECT_FALSE(far_field_page(src.view().far_field, FarFieldTarget{200, 10, true}).target);

  src.ff_sp = {1, 2, 3, 4};
  src.ff_p2p = {195, 180, 205, 210};
  src.ff_failed = {0, 2, 0, 1};
  auto page = far_field_page(src.view().far_field, FarFieldTarget{200, 10, true});
  ASSERT_TRUE(page.failed);
  EXPECT_EQ(page.failed->x, (std::vector<double>{2, 4}));
  EXPECT_EQ(page.target->y, 200);
  EXPECT_EQ(page.target_band->y0, 180);
  EXPECT_EQ(page.target_band->y1, 220);
  page = far_field_page(src.view().far_field, FarFieldTarget{200, 15, false});
  EXPECT_EQ(page.target_band->y0, 185);
  EXPECT_EQ(page.target_band->y1, 215);
  // A target far from the data stays in view.
  page = far_field_page(src.view().far_field, FarFieldTarget{400, 10, true});
  EXPECT_GT(page.ylim.hi, 440);
  EXPECT_LT(page.ylim.lo, 180);
  page = far_field_page(src.view().far_field, std::nullopt);
  EXPECT_FALSE(page.target);
  ASSERT_TRUE(page.series);
}

// Guns firing at the given times on shot point 100 and beyond, one column a shot.
std::vector<LiveGun> firing(const std::vector<std::vector<Opt>>& times_per_gun) {
  std::vector<LiveGun> guns;
  for (std::size_t g = 0; g < times_per_gun.size(); ++g) {
    LiveGun gun;
    gun.gun = static_cast<long long>(g) + 1;
    gun.firing_times = times_per_gun[g];
    gun.sp_numbers = testing::sp_run(100, gun.firing_times.size());
    guns.push_back(gun);
  }
  return guns;
}

std::vector<live_series::GunView> views(const std::vector<LiveGun>& guns) {
  std::vector<live_series::GunView> out;
  for (const auto& g : guns) out.push_back(g.view());
  return out;
}

TEST(FireSpread, IsFirstToLastGunPerShotWithTwoTimesAtLeast) {
  const auto guns = firing({{10.0, 10.0, 10.0}, {10.4, none, 10.5}, {11.2}});
  const auto spreads = fire_spreads(views(guns));
  ASSERT_EQ(spreads.size(), 2u) << "shot 101 has a single time";
  EXPECT_EQ(spreads[0].first, 100);
  EXPECT_NEAR(spreads[0].second, 1.2, 1e-12);
  EXPECT_EQ(spreads[1].first, 102);

  const auto lone = firing({{10.0, 10.2}});
  const auto page = fire_spread_page(views(lone), 1.0);
  EXPECT_EQ(page.message->text, "No gun fire times yet");
  EXPECT_FALSE(page.limit);
}

TEST(FireSpreadPage, RedOnlyBeyondTheLimitPlusTheFiringSlack) {
  const auto guns = firing({{10, 10, 10, 10}, {10.8, 11.0, 11.0000005, 11.3}});
  auto page = fire_spread_page(views(guns), 1.0);
  ASSERT_TRUE(page.over);
  EXPECT_EQ(page.over->x, std::vector<double>{103});
  EXPECT_EQ(labels(page.legend), std::vector<std::string>{"Limit 1 ms"});
  expect_range(page.ylim, 0, 1.56);

  const auto small = firing({{10, 10}, {10.5, 10.2}});
  expect_range(fire_spread_page(views(small), 2.0).ylim, 0, 2.4);
  const auto together = firing({{10, 10}, {10, 10}});
  page = fire_spread_page(views(together), std::nullopt);
  expect_range(page.ylim, 0, 1);
  EXPECT_TRUE(page.legend.empty());
}

TEST(PbPage, JudgesEachShotAgainstTheBandAroundTheAverage) {
  LiveSource src;
  src.pb_sp = {100, 101, 102, 103};
  src.pb_ratios = {2.0, 2.0, 2.0, 1.6};
  const auto page = pb_page(src.view().peak_to_bubble);
  ASSERT_TRUE(page.band);
  EXPECT_NEAR(page.band->y0, 1.71, 1e-12);
  EXPECT_NEAR(page.band->y1, 2.09, 1e-12);
  EXPECT_EQ(page.points[0].colour, "green");
  EXPECT_EQ(page.points[0].edge_width, 0.0);
  EXPECT_EQ(page.points[3].colour, "orange");
  EXPECT_EQ(page.points[3].edge_width, 0.5);
  ASSERT_TRUE(page.alert);
  EXPECT_EQ(page.alert->text, "[ALERT] LOW Deviation -15.8%");
  ASSERT_TRUE(page.warning);
  EXPECT_EQ(page.warning->text, "[WARN] Values outside ±10% tolerance!");
  EXPECT_EQ(page.title_extra, " | Avg: 1.90 ±10%");
  expect_range(page.ylim, 1.54, 2.15);
  expect_range(page.xlim, 99, 104);
}

TEST(PbPage, EdgeCasesOfTheRangeAndLegend) {
  struct Case {
    const char* what;
    std::vector<double> ratios;
    Range ylim;
    std::vector<std::string> legend;
    std::string title_extra;
    std::string first_colour;
  };
  const Case cases[] = {
      {"one shot",
       {2.0},
       {1.65, 2.35},
       {"±10% Zone (1.80 - 2.20)", "Avg: 2.00", "+10%: 2.20", "-10%: 1.80"},
       " | Avg: 2.00 ±10%",
       "green"},
      {"inside the band", {2.0, 2.1, 1.9, 2.0}, {1.77, 2.23}, {}, " | Avg: 2.00 ±10%", "green"},
      {"floored at zero", {0.1, 5.0}, {0.0, 5.735}, {}, " | Avg: 2.55 ±10%", "orange"},
      {"all zero",
       {0.0, 0.0},
       {0.0, 0.15},
       {"±10% Zone (0.00 - 0.00)", "Avg: 0.00", "+10%: 0.00", "-10%: 0.00"},
       " | Avg: 0.00 ±10%",
       "gray"},
      {"no valid ratio", {NAN, INFINITY}, {0.0, 10.0}, {}, "", "gray"},
  };
  for (const auto& c : cases) {
    LiveSource src;
    src.pb_ratios = c.ratios;
    src.pb_sp = testing::sp_run(100, c.ratios.size());
    const auto page = pb_page(src.view().peak_to_bubble);
    expect_range(page.ylim, c.ylim.lo, c.ylim.hi, c.what);
    if (!c.legend.empty()) {
      EXPECT_EQ(labels(page.legend), c.legend) << c.what;
    }
    EXPECT_EQ(page.title_extra, c.title_extra) << c.what;
    EXPECT_EQ(page.points[0].colour, c.first_colour) << c.what;
    EXPECT_TRUE(page.joining_line) << c.what;
  }
  LiveSource high;
  high.pb_ratios = {0.1, 5.0};
  high.pb_sp = {1, 2};
  EXPECT_EQ(pb_page(high.view().peak_to_bubble).alert->text, "[ALERT] HIGH Deviation 96.1%");
}

TEST(PbPage, WithoutDataShowsTheNoticeAlone) {
  LiveSource src;
  src.pb_ratios = {2.0};  // ratios but no shot points
  const auto page = pb_page(src.view().peak_to_bubble);
  ASSERT_TRUE(page.message);
  EXPECT_EQ(page.message->text, "No Peak-to-Bubble data");
  EXPECT_EQ(page.message->size, 12.0);
  EXPECT_TRUE(page.points.empty());
  EXPECT_TRUE(page.legend.empty());
  EXPECT_EQ(page.title_extra, "");
}

}  // namespace
}  // namespace qv::live_graphs
