// The words of the live graphs: the Summary page of a source, and the
// read-outs of the point under the pointer on the line pages.
#include <gtest/gtest.h>

#include <cmath>

#include "core/app/live_graph_texts.h"
#include "support/live_source.h"

namespace qv::live_graphs {
namespace {

using testing::LiveGun;
using testing::LiveSource;
using testing::none;
using testing::Opt;

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Two guns over three shots with every part of the summary present.
LiveSource full_source() {
  LiveSource s;
  s.limits = {2200, 1800, 1.0, 0.0, 1.5};  // high, low, shallow, deep, gun error
  s.stats.total_triggered = 2;
  s.stats.total_errors = 1;
  LiveGun& a = s.gun(2);
  a.sp_numbers = {100, 101, 102};
  a.depths = {6.2, 6.0, 6.1};
  a.nominal_depths = {6.0, 6.0, 6.0};
  a.pressures = {2000, 2010, 1990};
  a.firing_times = {50.5, 50.4, 50.6};
  a.gun_aim_point = {50.0, 50.0, 50.0};
  a.gun_errors = {none, 0.6, none};
  a.volume = {150, 150, 150};
  a.triggered = {1, 1, 1};
  LiveGun& b = s.gun(1);
  b.sp_numbers = {100, 101, 102};
  b.depths = {5.9, none, 5.8};
  b.nominal_depths = {6.0, 6.0, 6.0};
  b.pressures = {2005, 2000, 1995};
  b.firing_times = {49.8, 49.9, 50.0};
  b.gun_aim_point = {50.0, 50.0, 50.0};
  b.volume = {250, 250, 250};
  b.triggered = {1, 1, 0};
  s.vol_sp = {100, 101, 102};
  s.vol_fired = {400, 400, 390};
  s.vol_ideal = {400, 400, 400};
  s.pb_sp = {100, 101, 102};
  s.pb_ratios = {2.0, 2.0, 2.6};
  return s;
}

TEST(SummaryText, ReportsFiguresLimitsPbAlarmsAndGunStatus) {
  const std::string text = summary_text("Port", false, false, full_source().view());
  const std::string want =
      "═══ Port SUMMARY ═══\n"
      "\n"
      "[GUNS] Active: 2 (Triggered: 2)\n"
      "[LIST] 1, 2\n"
      "[DEPTH] Avg: 6.0 (latest: 5.8)\n"
      "[NOM] Avg: 6.0\n"
      "[LIMITS] 5.0 - 6.6\n"
      "[PRESS] Avg: 2000.0 PSI (latest: 1995.0)\n"
      "[LIMITS] 1800 - 2200 PSI\n"
      "[TIME ERROR] Avg: +0.2 ms (latest: +0.0)\n"
      "[LIMITS] ±1.5 ms\n"
      "[VOL] Avg: 200.0 cu.in.\n"
      "[ERRORS] Total: 1\n"
      "\n"
      "[VOL STATS]\n"
      "  Fired: 396.7 (latest: 390.0)\n"
      "  Ideal: 400.0 (latest: 400.0)\n"
      "\n"
      "━ LIMITS ━\n"
      "Low Pressure: 1800 PSI\n"
      "High Pressure: 2200 PSI\n"
      "Shallow Depth: 1.0\n"
      "Gun Error: 1.5 ms\n"
      "\n"
      "[P/B STATS]\n"
      "  Avg: 2.20\n"
      "  Std: 0.28\n"
      "  Latest: 2.60\n"
      "  Dev: +18.2%\n"
      "  Count: 3 shots\n"
      "  [ALERT] HIGH deviation (+18.2%)\n"
      "\n"
      "[ALARMS]\n"
      "  [P/B ALERT] +18.2%\n"
      "\n"
      "━ GUN STATUS ━\n"
      "  Gun 1: [OFF] D:5.8 P:1995 ΔT:+0.0\n"
      "  Gun 2: [ERR] D:6.1 P:1990 ΔT:+0.6 Errors:1\n";
  EXPECT_EQ(text, want);
}

TEST(SummaryText, ASourceWithoutGunDataShowsTheDefaults) {
  LiveSource s;
  s.stats.total_triggered = 7;
  const std::string text = summary_text("Mask 0003", true, false, s.view());
  EXPECT_EQ(text.substr(0, text.find('\n')), "═══ Mask 0003 SUMMARY [ALL] ═══");
  for (const char* line :
       {"[GUNS] Active: 0 (Triggered: 7)", "[LIST] None", "[DEPTH] Avg: 0.0 (latest: 0.0)",
        "[PRESS] Avg: 0.0 PSI (latest: 0.0)", "[TIME ERROR] No data", "[VOL] Avg: 0.0 cu.in.",
        "[OK] All systems nominal"})
    EXPECT_TRUE(has_line(text, line)) << line;
  EXPECT_EQ(text.find("[NOM]"), std::string::npos);
  EXPECT_NE(text.find("━ LIMITS ━\n\n"), std::string::npos) << "every limit 0";
  EXPECT_TRUE(text.ends_with("━ GUN STATUS ━\n"));
}

TEST(SummaryText, NoLowPressureAlarmWithoutAPressureReading) {
  LiveSource s;
  s.limits.low_pressure = 1800;
  LiveGun& g = s.gun(1);
  g.sp_numbers = {100};
  g.depths = {6.0};
  g.pressures = {none};
  g.triggered = {1};
  const std::string text = summary_text("Port", false, false, s.view());
  EXPECT_EQ(text.find("[LOW PRESS]"), std::string::npos);
  EXPECT_TRUE(has_line(text, "[OK] All systems nominal"));

  g.pressures = {1700};  // a real low reading still raises it
  EXPECT_TRUE(
      has_line(summary_text("Port", false, false, s.view()), "  [LOW PRESS] 1700 < 1800 PSI"));
}

TEST(SummaryText, PressureAlarmsAreStrict) {
  LiveSource s;
  s.limits.high_pressure = 2200;
  LiveGun& g = s.gun(1);
  g.sp_numbers = {100};
  g.pressures = {2200};
  EXPECT_TRUE(has_line(summary_text("P", false, false, s.view()), "[OK] All systems nominal"));
  g.pressures = {2300};
  EXPECT_TRUE(
      has_line(summary_text("P", false, false, s.view()), "  [HIGH PRESS] 2300 > 2200 PSI"));
}

TEST(SummaryText, TheLatestValueIsTheLastGunsNewestReading) {
  LiveSource s;
  s.gun(4).depths = {6.1, 6.0};
  s.gun(4).sp_numbers = {100, 101};
  s.gun(2).depths = {5.0};
  s.gun(2).sp_numbers = {99};
  EXPECT_TRUE(
      has_line(summary_text("P", false, false, s.view()), "[DEPTH] Avg: 5.7 (latest: 5.0)"));
}

TEST(SummaryText, DepthLimitsNeedANominalButTheToleranceLinesDoNot) {
  LiveSource s;
  s.limits.shallow_depth = 1.0;
  s.limits.deep_depth = 0.5;
  s.gun(1).depths = {6.0};
  s.gun(1).sp_numbers = {100};
  const std::string text = summary_text("P", false, false, s.view());
  EXPECT_EQ(text.find("[NOM]"), std::string::npos);
  EXPECT_EQ(text.find("[LIMITS]"), std::string::npos);
  EXPECT_TRUE(has_line(text, "Shallow Depth: 1.0"));
  EXPECT_TRUE(has_line(text, "Deep Depth: 0.5"));
}

TEST(SummaryText, PbBlockOnlyWithAValidRatio) {
  LiveSource s;
  s.pb_ratios = {NAN};
  s.pb_sp = {100};
  std::string text = summary_text("P", false, false, s.view());
  EXPECT_EQ(text.find("[P/B STATS]"), std::string::npos);
  EXPECT_TRUE(has_line(text, "[OK] All systems nominal"));
  s.pb_ratios = {2.5};
  text = summary_text("P", false, false, s.view());
  EXPECT_NE(text.find("[P/B STATS]\n  Avg: 2.50\n  Std: 0.00\n  Latest: 2.50\n  Dev: +0.0%\n"
                      "  Count: 1 shots\n  [OK] Within ±10%\n\n"),
            std::string::npos)
      << text;
}

TEST(SummaryText, AGunSelectionRecountsTheTotalsOverTheWindow) {
  LiveSource s;
  s.stats.total_triggered = 40;  // the newest shot's count, all guns
  for (long long gun : {3, 5}) {
    LiveGun& g = s.gun(gun);
    g.sp_numbers = testing::sp_run(1, 50);
    g.triggered.assign(50, 1);
    g.depths.assign(50, 6.0);
    g.gun_errors.assign(50, none);
  }
  s.gun(5).gun_errors[3] = 0.4;  // one old error, normal since
  const std::string text = summary_text("P", false, true, s.view());
  EXPECT_TRUE(has_line(text, "[GUNS] Active: 2 (Triggered: 100)"));
  EXPECT_TRUE(has_line(text, "[ERRORS] Total: 1"));
  EXPECT_TRUE(has_line(text, "  Gun 5: [ERR] D:6.0 Errors:1"));
  EXPECT_TRUE(
      has_line(summary_text("P", false, false, s.view()), "[GUNS] Active: 2 (Triggered: 40)"));
}

TEST(SummaryText, GunStatusNeedsADepthPressureOrTimingError) {
  LiveSource s;
  LiveGun& g = s.gun(1);
  g.sp_numbers = {100};
  g.firing_times = {50.0};
  g.triggered = {1};
  EXPECT_TRUE(summary_text("P", false, false, s.view()).ends_with("━ GUN STATUS ━\n"));
  g.depths = {6.0};
  EXPECT_TRUE(summary_text("P", false, false, s.view()).ends_with("  Gun 1: [OK] D:6.0\n"));
}

// ---- read-outs ----

LiveSource latest_depths(std::vector<Opt> latest) {
  LiveSource s;
  for (std::size_t i = 0; i < latest.size(); ++i) {
    LiveGun& g = s.gun(static_cast<long long>(i) + 1);
    g.sp_numbers = {99, 100};
    g.depths = {9.9, latest[i]};
    g.pressures = {none, latest[i] ? std::optional(*latest[i] * 300.0) : none};
  }
  return s;
}

TEST(DepthPressureReadouts, NameTheFirstGunWithinTheThresholdElseTheNearest) {
  struct Case {
    const char* what;
    std::vector<Opt> latest;
    double y;
    const char* depth_text;
  };
  const Case cases[] = {
      {"first within 1 m wins", {6.6, 6.05}, 6.0, "SP: 100 | Gun 1 Depth: 6.60"},
      {"nearest with the average", {6.5, 6.0}, 8.0, "SP: 100 | Gun 1 Depth: 6.50 | Avg: 6.25"},
      {"exactly 1 m is not within", {7.0}, 6.0, "SP: 100 | Gun 1 Depth: 7.00 | Avg: 7.00"},
      {"a tie goes to the earlier gun", {5.0, 7.0}, 6.0, "SP: 100 | Gun 1 Depth: 5.00 | Avg: 6.00"},
      {"absent latest readings are passed over",
       {none, 6.0},
       8.0,
       "SP: 100 | Gun 2 Depth: 6.00 | Avg: 6.00"},
      {"no latest reading at all", {none}, 8.0, "SP: 100 | Depth: 8.00"},
  };
  for (const auto& c : cases) {
    const LiveSource s = latest_depths(c.latest);
    const auto v = s.view();
    EXPECT_EQ(depth_info(&v, 100, c.y), c.depth_text) << c.what;
  }
  LiveSource p;
  for (long long gun : {1, 2}) {
    p.gun(gun).sp_numbers = {100};
    p.gun(gun).pressures = {gun == 1 ? 1990.0 : 2010.0};
  }
  const auto v = p.view();
  EXPECT_EQ(pressure_info(&v, 100, 1995.0), "SP: 100 | Gun 1 Pressure: 1990.0 PSI");
  EXPECT_EQ(pressure_info(&v, 100, 2000.0),
            "SP: 100 | Gun 1 Pressure: 1990.0 PSI | Avg: 2000.0 PSI")
      << "10 psi is not within the threshold; the tie goes to the first gun";
  EXPECT_EQ(pressure_info(&v, 7, 2030.0), "SP: 7 | Gun 2 Pressure: 2010.0 PSI | Avg: 2000.0 PSI")
      << "the pointer's SP, the latest readings";
  const LiveSource empty = latest_depths({none});
  const auto e = empty.view();
  EXPECT_EQ(pressure_info(&e, 100, 2000.04), "SP: 100 | Pressure: 2000.0 PSI");
}

TEST(Readouts, AnUncachedSourceIsNotAvailable) {
  EXPECT_EQ(depth_info(nullptr, 5, 1), "SP: 5 | Depth: N/A");
  EXPECT_EQ(pressure_info(nullptr, 5, 1), "SP: 5 | Pressure: N/A");
  EXPECT_EQ(timing_info(nullptr, 5, 1, std::nullopt), "SP: 5 | Timing Error: N/A");
  EXPECT_EQ(volume_value(nullptr, 5), "SP: 5 | Volume: N/A");
  EXPECT_EQ(pb_value(nullptr, 5), "SP: 5 | P/B: N/A");
}

TEST(TimingReadout, WritesTheMatchedPointWithItsStoredShotPoint) {
  LiveSource s;
  LiveGun& a = s.gun(1);
  a.sp_numbers = {100, 102};
  a.firing_times = {50.5, 48.75};
  a.gun_aim_point = {50.0, 50.0};
  LiveGun& b = s.gun(2);  // hidden by the selection
  b.sp_numbers = {101};
  b.firing_times = {50.0};
  b.gun_aim_point = {50.0};
  const auto v = s.view();
  const std::set<long long> only_1{1};
  EXPECT_EQ(timing_info(&v, 100, 0.4, only_1), "SP: 100.0 | Gun 1 Timing Error: +0.50 ms");
  EXPECT_EQ(timing_info(&v, 101, -1.0, only_1), "SP: 102.0 | Gun 1 Timing Error: -1.25 ms")
      << "gun 2 at SP 101 is hidden";
  EXPECT_EQ(timing_info(&v, 101, 0.0, std::nullopt), "SP: 101.0 | Gun 2 Timing Error: +0.00 ms");
  EXPECT_EQ(timing_info(&v, 100, 0.3, std::set<long long>{}), "SP: 100 | Timing Error: 0.30 ms");
}

TEST(VolumeReadout, ReadsTheShotNearestThePointer) {
  LiveSource s;
  s.vol_sp = {100, 102, 102};
  s.vol_fired = {4000, 3900, 3800};
  s.vol_ideal = {4100, 4100, 4100};
  s.vol_error = {100};  // shorter: the error reads 0.0
  auto v = s.view();
  EXPECT_EQ(volume_value(&v, 101),
            "SP: 101 | Volume Fired: 4000.0 cu.in. | Ideal: 4100.0 cu.in. | Error: 100.0");
  EXPECT_EQ(volume_value(&v, 102),
            "SP: 102 | Volume Fired: 3900.0 cu.in. | Ideal: 4100.0 cu.in. | Error: 0.0")
      << "the older of two equal shot points";
  s.vol_fired = {4000};  // too short for the shot found: the latest instead
  v = s.view();
  EXPECT_EQ(volume_value(&v, 102), "SP: 102 | Volume Fired: 4000.0 cu.in. | Ideal: 4100.0 cu.in.");
}

TEST(PbReadout, GivesTheRatioWithItsAbsoluteVerdict) {
  const std::pair<double, const char*> verdicts[] = {
      {1.99, "⚠️ POOR"}, {2.0, "⚡ ACCEPTABLE"}, {2.99, "⚡ ACCEPTABLE"}, {3.0, "✅ GOOD"}};
  for (const auto& [ratio, verdict] : verdicts) EXPECT_EQ(pb_verdict(ratio), verdict);
  LiveSource s;
  s.pb_sp = {100, 105};
  s.pb_ratios = {1.99, 3.0};
  auto v = s.view();
  EXPECT_EQ(pb_value(&v, 101), "SP: 101 | P/B Ratio: 1.99 (⚠️ POOR)");
  s.pb_sp.clear();  // ratios but no shot points: the latest ratio
  v = s.view();
  EXPECT_EQ(pb_value(&v, 101), "SP: 101 | P/B Ratio: 3.00 (✅ GOOD)");
}

TEST(GunSpRecord, ReadsTheFirstPositionOfTheShotPoint) {
  LiveSource s;
  LiveGun& g = s.gun(4);
  g.sp_numbers = {100, 101, 101};
  g.depths = {6.0, 6.1, 6.2};
  g.firing_times = {50.0, 50.5, 50.7};
  g.gun_aim_point = {50.0, none, 50.0};
  g.string_number = {2, 2, 2};
  const auto v = s.view();
  const auto r = gun_sp_record(&v, 4, 101);
  EXPECT_EQ(r.depth, 6.1);
  EXPECT_EQ(r.firing_time, 50.5);
  EXPECT_FALSE(r.timing_error) << "no aim point at that position";
  EXPECT_EQ(r.subarray, 2);
  EXPECT_FALSE(gun_sp_record(&v, 4, 99).depth);
  EXPECT_FALSE(gun_sp_record(&v, 5, 100).depth);
  EXPECT_FALSE(find_closest_gun_sp(&v, "p_b", 100, 0, std::nullopt));
  EXPECT_EQ(find_closest_gun_sp(&v, "depth", 100.4, 6.0, std::nullopt),
            (std::pair<long long, double>{4, 100}));
}

}  // namespace
}  // namespace qv::live_graphs
