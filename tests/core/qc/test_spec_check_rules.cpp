// The contract's figures over one shot sequence and their judgement.
#include <gtest/gtest.h>

#include "core/qc/spec_check_rules.h"
#include "spec_check_fixtures.h"

namespace qv::spec_check {
namespace {

using testing::seq_of;

TEST(ContractFigures, RunsAndWindowsOfBadShots) {
  struct Case {
    const char* marks;
    long long threshold;  // for the runs
    long long win_len;
    long long max_bad;  // for the window violations
    long long longest;
    std::vector<Span> runs;
    long long window_figure;
    std::vector<Span> window_spans;
  };
  const std::vector<Case> cases = {
      {"", 4, 12, 6, 0, {}, 0, {}},
      {"XXXXX", 4, 12, 5, 5, {{0, 4}}, 5, {{0, 4}}},  // all bad, shorter than the window
      {"XXX", 4, 12, 3, 3, {}, 3, {{0, 2}}},          // three in three break 3 within 12
      {"..XXXX..", 4, 3, 3, 4, {{2, 5}}, 3, {{2, 5}}},
      {"..XXX...", 4, 3, 3, 3, {}, 3, {{2, 4}}},        // one shorter: no run
      {"....XXXX", 4, 4, 4, 4, {{4, 7}}, 4, {{4, 7}}},  // a run at the end is reported
      {"X.X.X", 1, 2, 1, 1, {{0, 0}, {2, 2}, {4, 4}}, 1, {{0, 4}}},
      {"X.X.X", 0, 2, 0, 1, {{0, 0}, {2, 2}, {4, 4}}, 1, {}},  // a limit of 0: no window span
      {"XX..XX", 2, 2, 2, 2, {{0, 1}, {4, 5}}, 2, {{0, 1}, {4, 5}}},
      {"X.X..X", 1, 0, 1, 1, {{0, 0}, {2, 2}, {5, 5}}, 1, {{0, 0}, {2, 2}, {5, 5}}},  // length 0 as
                                                                                      // 1
  };
  for (const auto& c : cases) {
    const auto s = seq_of(c.marks);
    EXPECT_EQ(_longest_bad_run(s), c.longest) << c.marks;
    EXPECT_EQ(_runs_of_bad(s, c.threshold), c.runs) << c.marks;
    EXPECT_EQ(_max_bad_in_window(s, c.win_len), c.window_figure) << c.marks;
    EXPECT_EQ(_window_violations(s, c.win_len, c.max_bad), c.window_spans) << c.marks;
  }
}

TEST(ContractFigures, WindowViolationsMergeWhenTheyTouch) {
  // Violations 0-11 and 12-23 touch and merge; 0-11 and 13-24 stay apart.
  EXPECT_EQ(_window_violations(seq_of(std::string(24, 'X')), 12, 12), (std::vector<Span>{{0, 23}}));
  std::string apart(25, 'X');
  apart[12] = '.';
  EXPECT_EQ(_window_violations(seq_of(apart), 12, 12), (std::vector<Span>{{0, 11}, {13, 24}}));
  // The figure counts in exact windows, never over a merged span.
  std::string spread(30, '.');
  for (int i : {0, 5, 10, 15, 20, 25}) spread[static_cast<std::size_t>(i)] = 'X';
  EXPECT_EQ(_max_bad_in_window(seq_of(spread), 12), 3);
}

TEST(ContractFigures, RuleSpansMergeAcrossRules) {
  struct Case {
    const char* what;
    std::vector<RuleSpan> in;
    std::vector<RulePatch> want;
  };
  const std::vector<Case> cases = {
      {"nested",
       {{3, 14, "window1"}, {5, 8, "consecutive"}},
       {{3, 14, {"consecutive", "window1"}}}},
      {"same span", {{0, 11, "window2"}, {0, 11, "window1"}}, {{0, 11, {"window1", "window2"}}}},
      {"touching",
       {{0, 4, "consecutive"}, {5, 9, "window1"}},
       {{0, 9, {"consecutive", "window1"}}}},
      {"apart",
       {{0, 4, "consecutive"}, {6, 9, "consecutive"}},
       {{0, 4, {"consecutive"}}, {6, 9, {"consecutive"}}}},
      {"unknown rule not listed", {{0, 4, "percent"}}, {{0, 4, {}}}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(_merge_rule_spans(c.in), c.want) << c.what;
}

TEST(RuleStates, JudgesTheFourRules) {
  const auto zero = rule_states({}, 0.0, DEFAULT_CONFIG);
  const std::vector<std::string> details = {
      "max 0 consecutive bad (limit 4)", "max 0 bad within 12 shots (limit 6)",
      "max 0 bad within 20 shots (limit 8)", "0.00% bad (limit 3%)"};
  const std::vector<std::string> names = {"consecutive", "window1", "window2", "percent"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(zero[i].rule, names[i]);
    EXPECT_TRUE(zero[i].passed);
    EXPECT_EQ(zero[i].detail, details[i]);
  }
  EXPECT_EQ(zero[1].limit, 6.0);  // the bad count, never the window length

  const auto broken = rule_states({5, 7, 8}, 3.004, DEFAULT_CONFIG);
  EXPECT_EQ(broken[0].detail, "max 5 consecutive bad (limit 4)");
  EXPECT_FALSE(broken[0].passed);
  EXPECT_EQ(broken[1].detail, "max 7 bad within 12 shots (limit 6)");
  EXPECT_FALSE(broken[1].passed);
  EXPECT_FALSE(broken[2].passed);  // reaching the limit breaks a sliding rule
  // Judged unrounded: 3.004 fails although it shows as 3.00.
  EXPECT_FALSE(broken[3].passed);
  EXPECT_EQ(broken[3].worst, 3.0);
  EXPECT_EQ(broken[3].detail, "3.00% bad (limit 3%)");

  EXPECT_TRUE(rule_states({3, 5, 7}, 3.0, DEFAULT_CONFIG)[3].passed);  // at the limit
  SpecCheckConfig cfg;
  cfg.max_bad_percent = 2.5;
  EXPECT_EQ(rule_states({}, 1.234, cfg)[3].detail, "1.23% bad (limit 2.5%)");
  EXPECT_EQ(rule_states({}, 0.125, cfg)[3].detail, "0.12% bad (limit 2.5%)");  // half to even
}

}  // namespace
}  // namespace qv::spec_check
