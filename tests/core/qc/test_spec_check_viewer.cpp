// SP Quality: the analysis of a line, reasons, contiguous SP ranges and the
// summary text.
#include <gtest/gtest.h>

#include "core/qc/spec_check_viewer.h"

namespace qv::spec_check {
namespace {

Json shot_row(double sp, long long source) {
  return {{"line_name", "1001"},
          {"shot_point", sp},
          {"source_number", source},
          {"gun_number", 0},
          {"navmask", source == 1 ? "0001" : "0002"},
          {"nav_mask_ok", 1}};
}

Json failing_gun(double sp, long long source, bool timing, bool depth) {
  return {{"line_name", "1001"},
          {"shot_point", sp},
          {"source_number", source},
          {"gun_number", 5},
          {"triggered", 1},
          {"gun_error", timing ? 2.0 : 0.1},
          {"gun_error_limit", 1.5},
          {"depth", depth ? 9.0 : 6.0},
          {"nominal_depth", 6.0},
          {"shallow_depth_tol", 1.0},
          {"deep_depth_tol", 1.0},
          {"pressure", 2000},
          {"low_pressure_limit", 1800},
          {"high_pressure_limit", 2200}};
}

// Two sources in turn at an SP interval of 1: source 1 the odd SPs 1001-1399,
// source 2 the even ones 1002-1400. Source 2 is bad for timing at 1100-1108,
// source 1 for timing and depth at 1051; 1201, 1203, 1205 and 1300 were not
// recorded.
struct WorkedExample {
  std::vector<Json> guns;
  std::vector<Json> shots;
  WorkedExample() {
    for (int sp = 1001; sp <= 1400; ++sp) {
      if (sp == 1201 || sp == 1203 || sp == 1205 || sp == 1300) continue;
      const long long source = sp % 2 == 1 ? 1 : 2;
      shots.push_back(shot_row(sp, source));
      if (source == 2 && sp >= 1100 && sp <= 1108) guns.push_back(failing_gun(sp, 2, true, false));
      if (sp == 1051) guns.push_back(failing_gun(sp, 1, true, true));
    }
  }
  LineRows rows() const { return {guns, shots}; }
};

TEST(SpQualityAnalysis, TheWorkedExample) {
  const WorkedExample ex;
  const LineAnalysis a = analyse_line(ex.rows(), "1001", DEFAULT_CONFIG, {}, 1.0);
  ASSERT_TRUE(a.verdict.has_value());
  const LineVerdict& v = *a.verdict;
  EXPECT_FALSE(v.passed);
  EXPECT_EQ(v.n_shots, 400);
  EXPECT_EQ(v.n_bad, 10);
  EXPECT_EQ(v.bad_percent, 2.5);
  EXPECT_EQ(a.sources, (std::vector<long long>{1, 2}));
  EXPECT_EQ(a.missing_sps, (std::vector<double>{1201, 1203, 1205, 1300}));
  EXPECT_EQ(a.reason_counts, (ReasonCounts{{"timing", 6}, {"depth", 1}, {"missing", 4}}));
  EXPECT_FALSE(a.keys_are_ids);

  const std::string want =
      "Line verdict: FAIL\n"
      "400 shots, 10 bad (2.50%)\n"
      "\n"
      "Rules:\n"
      "  [FAIL] max 5 consecutive bad (limit 4)\n"
      "  [ OK ] max 5 bad within 12 shots (limit 6)\n"
      "  [ OK ] max 5 bad within 20 shots (limit 8)\n"
      "  [ OK ] 2.50% bad (limit 3%)\n"
      "\n"
      "Bad shots by reason (a shot can have several):\n"
      "  timing  6\n"
      "  missing  4\n"
      "  depth  1\n"
      "\n"
      "Acceptable SP ranges (>= 80 shots):\n"
      "  source 1  SP 1001-1399  (200 shots)\n"
      "  source 2  SP 1110-1400  (146 shots)\n"
      "\n"
      "Violations:\n"
      "  source 2  consecutive  SP 1100-1108  (5 bad)\n"
      "\n"
      "Missing shot points (4):\n"
      "  1201-1205  (3 SP)\n"
      "  1300";
  EXPECT_EQ(summary_text(&v, DEFAULT_CONFIG.min_good_run, a.missing_sps, {}, &a.reason_counts),
            want);
}

TEST(SpQualityAnalysis, WithoutAnIncrementOrWithTheMissingSwitchOffNothingIsMissing) {
  const WorkedExample ex;
  const LineAnalysis plain = analyse_line(ex.rows(), "1001", DEFAULT_CONFIG);
  EXPECT_TRUE(plain.missing_sps.empty());
  EXPECT_EQ(plain.verdict->n_shots, 396);
  EXPECT_EQ(plain.reason_counts, (ReasonCounts{{"timing", 6}, {"depth", 1}}));

  SpecCheckConfig quiet;
  quiet.criteria.missing = false;
  const LineAnalysis off = analyse_line(ex.rows(), "1001", quiet, {}, 1.0);
  EXPECT_TRUE(off.missing_sps.empty());
  EXPECT_EQ(off.verdict->n_shots, 400);  // the slots are in place, not bad
  EXPECT_EQ(off.verdict->n_bad, 6);

  // A line without shot data.
  const LineAnalysis none = analyse_line(ex.rows(), "9999", DEFAULT_CONFIG, {}, 1.0);
  EXPECT_FALSE(none.verdict.has_value());
  EXPECT_TRUE(none.sources.empty());
  EXPECT_TRUE(none.missing_sps.empty());
  EXPECT_TRUE(none.reason_counts.empty());
}

TEST(SpQualityAnalysis, ASlotChargedToTwoSourcesIsOneMissingShotPoint) {
  // An irregular order: the missing 1005 is charged to both sources.
  std::vector<Json> shots;
  for (auto [sp, src] : std::vector<std::pair<double, long long>>{
           {1001, 1}, {1002, 1}, {1003, 2}, {1004, 1}, {1006, 2}, {1007, 1}})
    shots.push_back(shot_row(sp, src));
  const LineAnalysis a = analyse_line({{}, shots}, "1001", DEFAULT_CONFIG, {}, 1.0);
  EXPECT_EQ(a.missing_sps, (std::vector<double>{1005}));
  EXPECT_EQ(a.reason_counts, (ReasonCounts{{"missing", 2}}));
  const std::string text = summary_text(&*a.verdict, 80, a.missing_sps, {}, &a.reason_counts);
  EXPECT_NE(text.find("Missing shot points (1):\n  1005"), std::string::npos) << text;
  EXPECT_NE(text.find("  missing  2"), std::string::npos) << text;
}

TEST(SpQualitySummary, SectionsAndTheirEdges) {
  EXPECT_EQ(summary_text(nullptr, 80, {1.0}, {}, nullptr), "No shot data for this line.");

  LineVerdict v;
  v.n_shots = 500;
  v.rules = rule_states({}, 0.0, DEFAULT_CONFIG);
  const std::string bare = summary_text(&v, 80);
  EXPECT_EQ(bare,
            "Line verdict: PASS\n500 shots, 0 bad (0.00%)\n\nRules:\n"
            "  [ OK ] max 0 consecutive bad (limit 4)\n"
            "  [ OK ] max 0 bad within 12 shots (limit 6)\n"
            "  [ OK ] max 0 bad within 20 shots (limit 8)\n"
            "  [ OK ] 0.00% bad (limit 3%)\n"
            "\nNo acceptable SP ranges of at least 80 shots.");
  const ReasonCounts empty;
  EXPECT_EQ(summary_text(&v, 80, {}, {}, &empty), bare);

  // Equal counts keep the map's order; firing rules print by their labels.
  const ReasonCounts counts = {
      {"depth", 2}, {"timing", 2}, {"missing", 5}, {"tb_sync", 1}, {"fire_spread", 1}};
  const std::string with = summary_text(&v, 80, {}, {}, &counts);
  EXPECT_NE(with.find("  missing  5\n  depth  2\n  timing  2\n  time-break sync  1\n"
                      "  firing spread  1\n"),
            std::string::npos)
      << with;

  v.violation_patches = {{3, {"consecutive", "window1"}, 1001.0, 1012.4999999999, 6}};
  v.acceptable_ranges = {{3, 1234567.0, 1234600.0, 34}};
  const std::string labelled =
      summary_text(&v, 80, {}, [](long long k) { return "Mask 0x" + std::to_string(k); });
  EXPECT_NE(labelled.find("  Mask 0x3  consecutive, window1  SP 1001-1012.5  (6 bad)"),
            std::string::npos)
      << labelled;
  EXPECT_NE(labelled.find("  Mask 0x3  SP 1.23457e+06-1.2346e+06  (34 shots)"), std::string::npos)
      << labelled;
  EXPECT_NE(summary_text(&v, 80).find("  source 3  consecutive, window1"), std::string::npos);
}

TEST(SpQualitySummary, ALineWhoseGridCouldNotBeCheckedSaysSo) {
  LineVerdict v;
  v.rules = rule_states({}, 0.0, DEFAULT_CONFIG);
  const std::vector<WideGrid> wide = {{"1001", 1001, 99999999, 1, 99998999}};
  const std::string text = summary_text(&v, 80, {}, {}, nullptr, wide);
  EXPECT_NE(text.find("Missing shot points not checked on line 1001: SP 1001-1e+08 at an interval "
                      "of 1 would be 99998999 slots (more than 100000); a shot point is probably "
                      "corrupt."),
            std::string::npos)
      << text;
}

TEST(ContiguousRanges, FoldsShotPointsIntoRunsOfAConstantStep) {
  struct Case {
    std::vector<double> in;
    std::vector<ContiguousRange> want;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{1300}, {{1300, 1300, 1}}},
      {{1201, 1203, 1205, 1300}, {{1201, 1205, 3}, {1300, 1300, 1}}},
      {{1000, 1500}, {{1000, 1500, 2}}},
      {{1, 5, 6, 7}, {{1, 5, 2}, {6, 7, 2}}},
      {{1001, 1001.5, 1002, 1002.5}, {{1001, 1002.5, 4}}},
      {{0, 1, 2.0000006, 3.0000018}, {{0, 3.0000018, 4}}},
      {{10, 8, 6}, {{6, 10, 3}}},
      {{1, 2, 3, 4, 6, 8, 10}, {{1, 4, 4}, {6, 10, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(_contiguous_ranges(c.in), c.want);
  const std::string text = summary_text(
      [] {
        static LineVerdict v;
        v.rules = rule_states({}, 0.0, DEFAULT_CONFIG);
        return &v;
      }(),
      80, {1000, 1500});
  EXPECT_NE(text.find("Missing shot points (2):\n  1000-1500  (2 SP)"), std::string::npos) << text;
}

}  // namespace
}  // namespace qv::spec_check
