// The live spec tracker: rules reported the moment they break, the percentage
// rule failing and recovering, gaps charged by the firing cycle.
#include <gtest/gtest.h>

#include "core/qc/spec_check_rules.h"

namespace qv::spec_check {
namespace {

using Events = std::vector<LiveSpecEvent>;

// Feeds `marks` ('X' bad, '.' good) for one source; returns the events by
// 1-based entry number.
std::map<int, Events> feed(LiveSpecTracker& t, const std::string& line, long long source,
                           std::string_view marks, int first_number = 1) {
  std::map<int, Events> out;
  int n = first_number;
  for (char c : marks) {
    auto e = t.add(line, source, c == 'X');
    if (!e.empty()) out[n] = std::move(e);
    ++n;
  }
  return out;
}

SpecCheckConfig with_consecutive(long long limit) {
  SpecCheckConfig c;
  c.consecutive_bad = limit;
  return c;
}

TEST(LiveSpecTracker, TheFourthBadShotInARowBreaksTheConsecutiveRuleOnce) {
  LiveSpecTracker t;
  const auto got = feed(t, "L1", 1, "XXXXX");
  ASSERT_EQ(got.size(), 1U);
  ASSERT_EQ(got.count(4), 1U);
  const LiveSpecEvent& e = got.at(4).at(0);
  EXPECT_EQ(e.rule.rule, "consecutive");
  EXPECT_EQ(e.rule.worst, 4.0);
  EXPECT_FALSE(e.rule.passed);
  EXPECT_EQ(e.state, "failed");
  EXPECT_EQ(e.rule.detail, "max 4 consecutive bad (limit 4)");
  EXPECT_EQ(e.line, "L1");
  EXPECT_EQ(e.source, 1);
  // Later bad shots of that source: the window rule breaks, the run stays reported.
  const auto later = feed(t, "L1", 1, "XXXXXXXXXX", 6);
  for (const auto& [n, events] : later) {
    for (const auto& ev : events) EXPECT_NE(ev.rule.rule, "consecutive") << n;
  }
  EXPECT_EQ(t.failing_rules("L1"), (std::vector<std::string>{"consecutive", "window1", "window2"}));
}

TEST(LiveSpecTracker, EachSourceCountsItsOwnRun) {
  LiveSpecTracker t;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(t.add("L1", 1, true).empty());
    EXPECT_TRUE(t.add("L1", 2, true).empty());
  }
  EXPECT_TRUE(t.failing_lines().empty());
}

TEST(LiveSpecTracker, TheWindowRuleCountsAShortHistoryWhole) {
  LiveSpecTracker t;
  const auto got = feed(t, "L1", 1, "X.X.X.X.X.X.");
  ASSERT_EQ(got.size(), 1U);
  ASSERT_EQ(got.count(11), 1U);  // 6 bad among 11 flags
  EXPECT_EQ(got.at(11).at(0).rule.rule, "window1");
  EXPECT_EQ(got.at(11).at(0).rule.detail, "max 6 bad within 12 shots (limit 6)");
}

TEST(LiveSpecTracker, ThePercentageWaitsForItsFloorThenFailsAndRecovers) {
  LiveSpecTracker t;
  EXPECT_NEAR(t.pct_floor(), 33.333333, 1e-6);
  std::string marks = "XX" + std::string(70, '.');
  std::map<int, Events> got;
  std::vector<int> listed;  // entries after which failing_lines names L1
  for (std::size_t i = 0; i < marks.size(); ++i) {
    auto e = t.add("L1", 1, marks[i] == 'X');
    if (!e.empty()) got[static_cast<int>(i) + 1] = e;
    if (t.failing_lines() == std::vector<std::string>{"L1"})
      listed.push_back(static_cast<int>(i) + 1);
  }
  ASSERT_EQ(got.size(), 2U);
  const auto& failed = got.at(34).at(0);
  EXPECT_EQ(failed.rule.rule, "percent");
  EXPECT_EQ(failed.state, "failed");
  EXPECT_EQ(failed.rule.detail, "5.88% bad (limit 3%)");
  const auto& recovered = got.at(67).at(0);
  EXPECT_EQ(recovered.state, "recovered");
  EXPECT_EQ(recovered.rule.detail, "2.99% bad (limit 3%)");
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front(), 34);
  EXPECT_EQ(listed.back(), 66);
  EXPECT_EQ(listed.size(), 33U);

  // One bad shot in the first 33: 2.94 % at the 34th passes, so no event at all.
  LiveSpecTracker u;
  EXPECT_TRUE(feed(u, "L1", 1, "X" + std::string(40, '.')).empty());
}

TEST(LiveSpecTracker, AZeroPercentLimitJudgesFromTheSecondEntry) {
  SpecCheckConfig cfg;
  cfg.max_bad_percent = 0.0;
  LiveSpecTracker t(cfg);
  EXPECT_EQ(t.pct_floor(), 1.0);
  const auto got = feed(t, "L1", 1, "X" + std::string(500, '.'));
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got.at(2).at(0).state, "failed");  // and never recovers
}

TEST(LiveSpecTracker, AWindowLengthBelowOneCountsAsOne) {
  SpecCheckConfig cfg;
  cfg.window1_len = 0;
  cfg.window1_bad = 1;
  LiveSpecTracker t(cfg);
  EXPECT_EQ(t.window1(), 1);
  const auto got = feed(t, "L1", 1, ".X");
  ASSERT_EQ(got.count(2), 1U);
  EXPECT_EQ(got.at(2).at(0).rule.rule, "window1");
}

TEST(LiveSpecTracker, ReadsTheTypedSettingNeverTheRawOne) {
  // Values the settings merge refuses fall back to their defaults; the tracker
  // is built and judges by them.
  LiveSpecTracker t(
      Json{{"consecutive_bad", "four"}, {"window1_len", -3}, {"max_bad_percent", Json::array()}});
  EXPECT_EQ(t.cfg().consecutive_bad, 4);
  EXPECT_EQ(t.cfg().max_bad_percent, 3.0);
  EXPECT_EQ(t.window1(), 12);
  EXPECT_EQ(feed(t, "L1", 1, "XXXX").count(4), 1U);
}

TEST(LiveSpecTracker, GapsAreChargedByTheFiringCycle) {
  struct Case {
    const char* what;
    std::vector<long long> history;  // sources of the good shots recorded first
    std::vector<long long> owners;   // sources that the gap's slot is charged to
  };
  const std::vector<Case> cases = {
      {"trusted cycle", {1, 2, 1, 2}, {1}},
      {"too few cycles seen", {1, 2, 1}, {1, 2}},
      {"no cycle", {1, 1, 2}, {1, 2}},
      {"nothing fired", {}, {}},
  };
  for (const auto& c : cases) {
    // One bad shot breaks the consecutive rule: each owner raises one event.
    LiveSpecTracker t(with_consecutive(1));
    for (long long s : c.history) t.add("L1", s, false);
    std::vector<long long> owners;
    for (const auto& e : t.add_gap("L1", 1)) owners.push_back(e.source);
    EXPECT_EQ(owners, c.owners) << c.what;
    const auto h = t.history("L1");
    ASSERT_EQ(h.size(), c.history.size() + 1) << c.what;
    EXPECT_FALSE(h.back().has_value()) << c.what;
  }
}

TEST(LiveSpecTracker, GapMarkersKeepTheCyclesPhase) {
  LiveSpecTracker t(with_consecutive(1));
  for (long long s : {1, 2, 1, 2}) t.add("L1", s, false);
  const auto first = t.add_gap("L1", 1);  // slot 4: source 1's turn
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0].source, 1);
  t.add("L1", 2, false);  // slot 5
  // Slot 6 is source 1's turn again, already failing: no new event. Had the
  // marker not counted, it would have gone to source 2.
  EXPECT_TRUE(t.add_gap("L1", 1).empty());
  EXPECT_EQ(t.history("L1"),
            (std::vector<std::optional<long long>>{1, 2, 1, 2, std::nullopt, 2, std::nullopt}));
  EXPECT_TRUE(t.add_gap("L1", -2).empty());
  EXPECT_EQ(t.history("L1").size(), 7U);
  EXPECT_TRUE(t.add_missing("L1", 2, 0).empty());
  EXPECT_EQ(t.add_missing("L1", 2, 1).size(), 1U);  // source 2's first bad: consecutive
}

TEST(LiveSpecTracker, TheFiringHistoryKeepsTheNewest600) {
  LiveSpecTracker t;
  for (int i = 0; i < 601; ++i) t.add("L1", i, false);
  const auto h = t.history("L1");
  ASSERT_EQ(h.size(), 600U);
  EXPECT_EQ(h.front(), 1);
  EXPECT_EQ(h.back(), 600);
}

TEST(LiveSpecTracker, ACorruptShotPointIsNotChargedAsMillionsOfMissedShots) {
  LiveSpecTracker t;
  t.add("L1", 1, false);
  const auto events = t.add_gap("L1", 1'000'000'000'000LL);  // returns at once
  std::vector<std::string> rules;
  for (const auto& e : events) rules.push_back(e.rule.rule);
  EXPECT_EQ(rules, (std::vector<std::string>{"consecutive", "window1", "window2", "percent"}));
  EXPECT_EQ(t.history("L1").size(), 600U);
  EXPECT_EQ(t.add_missing("L1", 1, 1'000'000'000'000LL).size(), 0U);
}

TEST(LiveSpecTracker, FailingRulesAndLinesInTheirOrder) {
  LiveSpecTracker t;
  feed(t, "L1", 10, "X.X.X.X.X.X");  // source 10, created first: window1
  feed(t, "L1", 20, "XXXX");         // source 20: consecutive
  EXPECT_EQ(t.failing_rules("L1"), (std::vector<std::string>{"window1", "consecutive"}));
  feed(t, "L1", 20, std::string(19, '.'));  // 34 entries, 10 bad: the percentage fails
  EXPECT_EQ(t.failing_rules("L1"), (std::vector<std::string>{"window1", "consecutive", "percent"}));
  EXPECT_TRUE(t.failing_rules("nowhere").empty());

  LiveSpecTracker u;
  feed(u, "L1", 1, "XX" + std::string(32, '.'));  // L1 fails on the percentage at 34
  feed(u, "L2", 1, "XXXX");
  EXPECT_EQ(u.failing_lines(), (std::vector<std::string>{"L1", "L2"}));
  feed(u, "L1", 1, std::string(33, '.'));  // 2 of 67: recovers
  EXPECT_EQ(u.failing_lines(), (std::vector<std::string>{"L2"}));
  feed(u, "L1", 1, "X");  // 3 of 68: fails again, back at its old place
  EXPECT_EQ(u.failing_lines(), (std::vector<std::string>{"L1", "L2"}));
}

TEST(LiveSpecTracker, AfterResetTheSameInputsGiveTheSameEvents) {
  const auto run = [](LiveSpecTracker& t) {
    auto a = feed(t, "L1", 1, "XXXX....X.X.X.X.X.X" + std::string(40, '.'));
    auto b = t.add_gap("L1", 3);
    return std::make_pair(a, b);
  };
  LiveSpecTracker fresh;
  const auto want = run(fresh);
  LiveSpecTracker used;
  run(used);
  used.reset();
  EXPECT_TRUE(used.failing_lines().empty());
  EXPECT_TRUE(used.history("L1").empty());
  EXPECT_EQ(run(used), want);
}

}  // namespace
}  // namespace qv::spec_check
