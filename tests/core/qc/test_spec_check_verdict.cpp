// The line verdict: violations, patches, acceptable ranges and totals.
#include <gtest/gtest.h>

#include "core/qc/spec_check_rules.h"
#include "spec_check_fixtures.h"

namespace qv::spec_check {
namespace {

using testing::seq_with_bad;

Classified one_source(std::vector<BadShotEntry> seq, long long source = 1) {
  Classified c;
  c[{"L1", source}] = std::move(seq);
  return c;
}

LineVerdict verdict_of(const Classified& c, const std::string& line = "L1") {
  const auto v = evaluate(c);
  EXPECT_EQ(v.count(line), 1U);
  return v.at(line);
}

TEST(LineVerdict, EmptyInputs) {
  EXPECT_TRUE(evaluate(Classified{}).empty());
  const LineVerdict v = verdict_of(one_source({}));
  EXPECT_TRUE(v.passed);
  EXPECT_EQ(v.n_shots, 0);
  EXPECT_EQ(v.n_bad, 0);
  EXPECT_EQ(v.bad_percent, 0.0);
  EXPECT_TRUE(v.violations.empty());
  EXPECT_TRUE(v.violation_patches.empty());
  EXPECT_TRUE(v.acceptable_ranges.empty());
  EXPECT_EQ(v.per_source, (std::map<long long, SourceFigures>{{1, {0, 0, 0.0}}}));
}

TEST(LineVerdict, FourInARowFailsTheLine) {
  const LineVerdict v = verdict_of(one_source(seq_with_bad(200, {40, 41, 42, 43})));
  EXPECT_FALSE(v.passed);
  EXPECT_EQ(v.violations, (std::vector<RuleViolation>{{1, "consecutive", 1041, 1044, 4}}));
  EXPECT_EQ(v.violation_patches,
            (std::vector<ViolationPatch>{{1, {"consecutive"}, 1041, 1044, 4}}));
  // Positions 0-39 are too short for a range.
  EXPECT_EQ(v.acceptable_ranges, (std::vector<AcceptableRange>{{1, 1045, 1200, 156}}));
  EXPECT_EQ(v.bad_percent, 2.0);
  EXPECT_EQ(v.n_bad, 4);
  EXPECT_EQ(v.n_shots, 200);
  EXPECT_EQ(v.rules[0].worst, 4.0);
}

TEST(LineVerdict, ThePercentageAloneCanFailALine) {
  const LineVerdict three = verdict_of(one_source(seq_with_bad(100, {10, 11, 12})));
  EXPECT_TRUE(three.passed);  // 3.0 is within the 3.0 limit
  EXPECT_TRUE(three.violations.empty());
  EXPECT_EQ(three.bad_percent, 3.0);
  const LineVerdict four = verdict_of(one_source(seq_with_bad(100, {10, 11, 12, 50})));
  EXPECT_FALSE(four.passed);
  EXPECT_TRUE(four.violations.empty());
  EXPECT_EQ(four.bad_percent, 4.0);
  EXPECT_FALSE(four.rules[3].passed);
  EXPECT_TRUE(four.rules[0].passed && four.rules[1].passed && four.rules[2].passed);
}

TEST(LineVerdict, SixInARowBreakTwoRulesInOnePatch) {
  const LineVerdict v = verdict_of(one_source(seq_with_bad(200, {0, 1, 2, 3, 4, 5})));
  EXPECT_EQ(v.violations, (std::vector<RuleViolation>{{1, "consecutive", 1001, 1006, 6},
                                                      {1, "window1", 1001, 1012, 6}}));
  EXPECT_EQ(v.violation_patches,
            (std::vector<ViolationPatch>{{1, {"consecutive", "window1"}, 1001, 1012, 6}}));
  EXPECT_EQ(v.acceptable_ranges, (std::vector<AcceptableRange>{{1, 1013, 1200, 188}}));
}

TEST(LineVerdict, SourcesAreJudgedApart) {
  // Sources alternate: each has 3 bad in a row, 6 bad SPs in a row along the line.
  Classified c;
  c[{"L1", 1}] = seq_with_bad(100, {10, 11, 12}, 1001, 2);
  c[{"L1", 2}] = seq_with_bad(100, {10, 11, 12}, 1002, 2);
  const LineVerdict v = verdict_of(c);
  EXPECT_TRUE(v.violations.empty());
  EXPECT_EQ(v.rules[0].worst, 3.0);
  EXPECT_EQ(v.n_shots, 200);
  EXPECT_EQ(v.per_source.at(2), (SourceFigures{100, 3, 3.0}));
  // Both ranges start at the first SP of their source: the lower SP first.
  ASSERT_EQ(v.acceptable_ranges.size(), 2U);
  EXPECT_EQ(v.acceptable_ranges[0].source, 1);
  EXPECT_EQ(v.acceptable_ranges[1].source, 2);
}

TEST(LineVerdict, AcceptableRanges) {
  struct Case {
    const char* what;
    std::vector<BadShotEntry> seq;
    std::vector<AcceptableRange> want;
  };
  const std::vector<Case> cases = {
      {"clean 200", seq_with_bad(200, {}), {{1, 1001, 1200, 200}}},
      {"clean 80", seq_with_bad(80, {}), {{1, 1001, 1080, 80}}},
      {"clean 79", seq_with_bad(79, {}), {}},
      {"violation 100-103",
       seq_with_bad(200, {100, 101, 102, 103}),
       {{1, 1001, 1100, 100}, {1, 1105, 1200, 96}}},
      {"isolated bad shots break no range", seq_with_bad(200, {10, 150}), {{1, 1001, 1200, 200}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verdict_of(one_source(c.seq)).acceptable_ranges, c.want) << c.what;
  EXPECT_EQ(verdict_of(one_source(seq_with_bad(200, {10, 150}))).bad_percent, 1.0);
}

TEST(LineVerdict, OrderOfRangesViolationsAndPatchesAcrossSources) {
  Classified c;
  // Source 7 is made first but sorts after source 3; both start at SP 1001.
  c[{"L1", 7}] = seq_with_bad(200, {100, 101, 102, 103});
  c[{"L1", 3}] = seq_with_bad(200, {150, 151, 152, 153});
  c[{"L2", 3}] = seq_with_bad(10, {});
  const auto all = evaluate(c);
  ASSERT_EQ(all.size(), 2U);
  const LineVerdict& v = all.at("L1");
  ASSERT_EQ(v.violations.size(), 2U);
  EXPECT_EQ(v.violations[0].source, 3);  // by source first
  EXPECT_EQ(v.violations[0].first_sp, 1151);
  EXPECT_EQ(v.violations[1].source, 7);
  EXPECT_EQ(v.violation_patches[0].source, 3);
  // Ranges by first SP, the lower source key first on a tie.
  std::vector<std::pair<long long, double>> starts;
  for (const auto& r : v.acceptable_ranges) starts.emplace_back(r.source, r.first_sp);
  EXPECT_EQ(starts, (std::vector<std::pair<long long, double>>{{3, 1001}, {7, 1001}, {7, 1105}}));
  EXPECT_EQ(v.n_shots, 400);
  EXPECT_EQ(all.at("L2").n_shots, 10);
}

TEST(LineVerdict, SettingsDecideTheRules) {
  SpecCheckConfig cfg;
  cfg.consecutive_bad = 2;
  cfg.min_good_run = 10;
  const auto v = evaluate(one_source(seq_with_bad(30, {5, 6})), cfg).at("L1");
  EXPECT_EQ(v.violations, (std::vector<RuleViolation>{{1, "consecutive", 1006, 1007, 2}}));
  EXPECT_EQ(v.acceptable_ranges, (std::vector<AcceptableRange>{{1, 1008, 1030, 23}}));
}

}  // namespace
}  // namespace qv::spec_check
