// A line's own shot-point interval and grid, missing shots and live tracking.
#include <gtest/gtest.h>

#include <cmath>

#include "core/qc/spec_check.h"

namespace qv::spec_check {
namespace {

using std::nullopt;
using Sps = std::vector<double>;

TEST(DetectLineDirection, MajoritySignOfTransitionsTiesUp) {
  const std::vector<std::pair<Sps, int>> cases = {
      {{}, 1},           {{100}, 1},     {{100, 100, 100}, 1}, {{110, 108, 106, 104}, -1},
      {{1, 2, 1, 2}, 1}, {{1, 2, 1}, 1}, {{5, 4, 3, 4}, -1},
  };
  for (const auto& [sps, want] : cases) EXPECT_EQ(detect_line_direction(sps), want);
}

TEST(LineSpInterval, MostFrequentStepHoldingHalfTheTransitions) {
  struct Case {
    Sps sps;
    int min_transitions;
    std::optional<SpInterval> want;
  };
  const std::vector<Case> cases = {
      {{1001, 1002}, 2, nullopt},
      {{1001, 1002}, 1, SpInterval{1, 1}},
      {{1001, 1001, 1002, 1003}, 2, SpInterval{1, 1}},  // a repeat is no transition
      {{1001, 1002}, 0, SpInterval{1, 1}},              // still needs one
      {{1001, 1002}, -3, SpInterval{1, 1}},
      {{1001}, 0, nullopt},
      {{100, 102, 103}, 2, SpInterval{2, 1}},  // tie: first seen, one half is enough
      {{100, 101, 103, 106}, 2, nullopt},      // a third each
      {{2000, 1975, 1950, 1925}, 2, SpInterval{25, -1}},
      {{1000, 1000.5, 1001, 1001.5}, 2, SpInterval{0.5, 1}},
      {{10.0001, 10.0002, 10.0003}, 2, SpInterval{0, 1}},  // steps below 0.0005 round to 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_sp_interval(c.sps, c.min_transitions), c.want)
        << ::testing::PrintToString(c.sps);
  }
  EXPECT_EQ(detect_sp_increment(Sps{1001, 1002}), nullopt);
  EXPECT_EQ(detect_sp_increment(Sps{1001, 1003, 1005}), (SpInterval{2, 1}));
}

TEST(SpGrid, EverySlotFromFirstToLastRoundedToThreeDecimals) {
  struct Case {
    Sps sps;
    double interval;
    int direction;
    Sps want;
  };
  const std::vector<Case> cases = {
      {{100, 104}, 1, 1, {100, 101, 102, 103, 104}},
      {{100, 104}, 1, -1, {100}},
      {{104, 100}, 1, -1, {104, 103, 102, 101, 100}},
      {{104, 100}, -1, -1, {104, 103, 102, 101, 100}},
      {{100, 999, 102.5}, 1, 1, {100, 101, 102}},       // 2.5 steps round to 2; inner SPs not read
      {{100, 103.5}, 1, 1, {100, 101, 102, 103, 104}},  // 3.5 round to 4
      {{100, 104}, 0, 1, {}},
      {{}, 1, 1, {}},
      {{1000}, 1, 1, {1000}},
      {{1000, 1002}, 1, 0, {1000, 1001, 1002}},  // direction 0 counts as increasing
      {{0.1, 0.7}, 0.2, 1, {0.1, 0.3, 0.5, 0.7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sp_grid(c.sps, c.interval, c.direction), c.want) << ::testing::PrintToString(c.sps);
  }
}

TEST(SpGrid, ACorruptLastShotPointBuildsNoHugeGrid) {
  const auto limit = static_cast<double>(MAX_GRID_SLOTS);
  EXPECT_EQ(sp_grid(Sps{1, limit}, 1, 1).size(), MAX_GRID_SLOTS);  // the largest grid built
  EXPECT_TRUE(sp_grid(Sps{1, limit + 1}, 1, 1).empty());
  EXPECT_TRUE(sp_grid(Sps{1001, 1002, 1001000}, 1, 1).empty());
  EXPECT_TRUE(sp_grid(Sps{1001, 1e300}, 1, 1).empty());
  EXPECT_TRUE(sp_grid(Sps{1001, INFINITY}, 1, 1).empty());
}

TEST(ExpectedSourceCycle, PhaseIndexedFromSlotZero) {
  using Slots = std::vector<std::optional<long long>>;
  const std::vector<std::pair<Slots, std::optional<std::vector<long long>>>> cases = {
      {{1, 2, 3, 1, nullopt, 3}, std::vector<long long>{1, 2, 3}},
      {{1, 2, 1, 3}, nullopt},
      {{nullopt, nullopt}, nullopt},
      {{}, nullopt},
      {{5, nullopt, 5}, std::vector<long long>{5}},
      {{nullopt, 2, 3, 1, 2, 3}, std::vector<long long>{1, 2, 3}},
      {{1, 2, nullopt, 1, 2, nullopt},
       nullopt},  // a third source never fired: period 2 does not fit
      {{1, nullopt, nullopt, nullopt}, std::vector<long long>{1}},
      {{1, 2, 2, 1}, nullopt},  // the order changed within the line
  };
  for (const auto& [slots, want] : cases) {
    EXPECT_EQ(expected_source_cycle(slots), want) << ::testing::PrintToString(slots);
  }
}

// ---- missing shots -------------------------------------------------------------------

std::vector<Json> rows_of(const Sps& sps, const char* line = "L1") {
  std::vector<Json> rows;
  for (double sp : sps) rows.push_back(Json{{"line_name", line}, {"shot_point", sp}});
  return rows;
}

Json unreadable_file(Json sp, Json line = nullptr, Json path = nullptr) {
  Json j = Json::object();
  j["sp"] = std::move(sp);
  if (!line.is_null()) j["line_name"] = std::move(line);
  if (!path.is_null()) j["path"] = std::move(path);
  return j;
}

MissingShotGap gap(const char* line, double from, double to, long long n, bool unplanned = false) {
  MissingShotGap g;
  g.line_name = line;
  g.from_sp = from;
  g.to_sp = to;
  g.n_missing = n;
  g.unplanned = unplanned;
  return g;
}

std::vector<Json> as_json(const std::vector<MissingShotGap>& gaps) {
  std::vector<Json> out;
  for (const auto& g : gaps) out.push_back(g.to_json());
  return out;
}

TEST(DetectMissingShots, GapsThatAreWholeNumbersOfTheLinesOwnInterval) {
  struct Case {
    const char* what;
    Sps sps;
    std::vector<MissingShotGap> want;
  };
  const std::vector<Case> cases = {
      {"one gap", {100, 101, 102, 105, 106}, {gap("L1", 103, 104, 2)}},
      {"irregular jump", {100, 101, 103.5, 104.5}, {}},
      {"decreasing line", {110, 109, 106, 105}, {gap("L1", 107, 108, 2)}},
      {"no interval", {100, 101, 103, 106, 110}, {}},
      {"one transition", {100, 102}, {}},
      {"one shot", {100}, {}},
      {"repeat skipped", {100, 101, 101, 104}, {gap("L1", 102, 103, 2)}},
      {"half interval", {1000, 1000.5, 1001, 1002.5}, {gap("L1", 1001.5, 1002.0, 2)}},
      {"judged against the previous SP",
       {100, 101, 103, 102, 104},
       {gap("L1", 102, 102, 1), gap("L1", 103, 103, 1)}},
      {"interval rounds to 0", {10.0001, 10.0002, 10.0003, 10.0009}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_json(detect_missing_shots(rows_of(c.sps), 1)), as_json(c.want)) << c.what;
  }
  for (const std::optional<double> off : {std::optional<double>{}, std::optional<double>{0.0}}) {
    EXPECT_TRUE(detect_missing_shots(rows_of({100, 101, 102, 105, 106}), off).empty());
  }
}

TEST(DetectMissingShots, UnreadableFilesAreNeverMissingShots) {
  const auto rows = rows_of({100, 101, 102, 105, 106});
  // A known SP takes its slot out of the gap.
  EXPECT_EQ(as_json(detect_missing_shots(rows, 1, std::vector<Json>{unreadable_file(103, "L1")})),
            as_json({gap("L1", 104, 104, 1)}));
  // Known SPs without a line count on every line and do not split the run.
  EXPECT_EQ(as_json(detect_missing_shots(rows_of({100, 101, 102, 106, 107}), 1,
                                         std::vector<Json>{unreadable_file("104")})),
            as_json({gap("L1", 103, 105, 2)}));
  // A known SP of another line changes nothing here.
  EXPECT_EQ(as_json(detect_missing_shots(rows, 1, std::vector<Json>{unreadable_file(103, "L2")})),
            as_json({gap("L1", 103, 104, 2)}));

  // Files of unknown SP turn the line into one unverified record.
  const auto unverified = detect_missing_shots(
      rows, 1,
      std::vector<Json>{unreadable_file(nullptr, "L1", "a"), unreadable_file(nullptr, "L1")});
  ASSERT_EQ(unverified.size(), 1u);
  EXPECT_EQ(
      unverified[0].to_json(),
      Json::parse(
          R"({"line_name": "L1", "unverified": true, "n_unreadable": 2, "paths": ["a", "?"]})"));

  // Without a line name it applies to every line; other lines are untouched when it names one.
  std::vector<Json> two_lines = rows_of({1, 2, 4}, "A");
  for (auto& r : rows_of({1, 2, 4}, "B")) two_lines.push_back(r);
  const auto everywhere =
      detect_missing_shots(two_lines, 1, std::vector<Json>{unreadable_file(nullptr)});
  ASSERT_EQ(everywhere.size(), 2u);
  EXPECT_TRUE(everywhere[0].unverified && everywhere[0].line_name == "A");
  EXPECT_TRUE(everywhere[1].unverified && everywhere[1].line_name == "B");
  EXPECT_EQ(as_json(detect_missing_shots(
                two_lines, 1, std::vector<Json>{unreadable_file(nullptr, "A", "x.segd")})),
            as_json({[] {
                       MissingShotGap g;
                       g.line_name = "A";
                       g.unverified = true;
                       g.n_unreadable = 1;
                       g.paths = {"x.segd"};
                       return g;
                     }(),
                     gap("B", 3, 3, 1)}));
  // A file whose line has no rows produces nothing.
  EXPECT_TRUE(
      detect_missing_shots(rows_of({1, 2, 3}), 1, std::vector<Json>{unreadable_file(nullptr, "Z")})
          .empty());

  EXPECT_THROW(detect_missing_shots(rows, 1, std::vector<Json>{unreadable_file("abc")}),
               std::invalid_argument);
  EXPECT_THROW(detect_missing_shots(std::vector<Json>{Json{{"line_name", "L1"}}}, 1),
               std::out_of_range);
}

TEST(DetectMissingShots, PointsThePreplotDoesNotPlanAreKeptApart) {
  struct Case {
    const char* what;
    Sps sps;
    PlannedFn planned;
    std::vector<MissingShotGap> want;
  };
  const std::vector<Case> cases = {
      {"planned below 104",
       {100, 101, 102, 106, 107},
       [](const std::string&, double sp) -> std::optional<bool> { return sp < 104; },
       {gap("L1", 103, 103, 1), gap("L1", 104, 105, 2, true)}},
      {"preplot cannot say",
       {100, 101, 102, 106, 107},
       [](const std::string&, double) -> std::optional<bool> { return std::nullopt; },
       {gap("L1", 103, 105, 3)}},
      {"one unplanned SP splits the run",
       {100, 101, 102, 107, 108},
       [](const std::string&, double sp) -> std::optional<bool> { return sp != 104; },
       {gap("L1", 103, 103, 1), gap("L1", 104, 104, 1, true), gap("L1", 105, 106, 2)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_json(detect_missing_shots(rows_of(c.sps), 1, {}, c.planned)), as_json(c.want))
        << c.what;
  }
  const auto json = gap("L1", 104, 105, 2, true).to_json();
  EXPECT_EQ(
      json.dump(),
      R"({"line_name":"L1","from_sp":104.0,"to_sp":105.0,"n_missing":2,"unverified":false,"unplanned":true})");
}

TEST(DetectMissingShots, AWideGapIsOneRecordWithItsCount) {
  int asked = 0;
  const PlannedFn counting = [&](const std::string&, double) -> std::optional<bool> {
    ++asked;
    return false;
  };
  const auto limit = static_cast<double>(MAX_GAP_SLOTS);

  // Up to the limit every SP is listed and asked of the preplot.
  auto at_limit = detect_missing_shots(rows_of({0, 1, 2, 3 + limit}), 1, {}, counting);
  EXPECT_EQ(asked, MAX_GAP_SLOTS);
  EXPECT_EQ(as_json(at_limit), as_json({gap("L1", 3, 2 + limit, MAX_GAP_SLOTS, true)}));

  // One corrupt shot point: one record, nothing asked, nothing listed.
  asked = 0;
  auto corrupt = detect_missing_shots(rows_of({1001, 1002, 1003, 1001000}), 1, {}, counting);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(as_json(corrupt), as_json({gap("L1", 1004, 1000999, 999996)}));

  // Known SPs of unreadable files still come off the count and the ends.
  auto with_known =
      detect_missing_shots(rows_of({1001, 1002, 1003, 1001000}), 1,
                           std::vector<Json>{unreadable_file(1004), unreadable_file(500000.0000001),
                                             unreadable_file(1000999), unreadable_file(1000998)});
  EXPECT_EQ(as_json(with_known), as_json({gap("L1", 1005, 1000997, 999992)}));

  // A jump too large to count in whole intervals is irregular.
  EXPECT_TRUE(detect_missing_shots(rows_of({1, 2, 3, 1e300}), 1).empty());
}

// ---- live tracking -------------------------------------------------------------------------

// Feeds the SPs one by one and returns each shot's count; the last state in `last`.
std::vector<long long> feed(const Sps& sps, std::optional<double> sp_increment,
                            SpTrackingState* last = nullptr,
                            std::optional<SpTrackingState> state = std::nullopt) {
  std::vector<long long> counts;
  for (double sp : sps) {
    auto [next, n] = sp_tracking_step(state, sp, sp_increment);
    EXPECT_EQ(
        n, static_cast<long long>(next.absent.size()) + (next.wide_gap ? next.wide_gap->count : 0));
    counts.push_back(n);
    state = std::move(next);
  }
  if (last && state) *last = *state;
  return counts;
}

TEST(SpTrackingStep, CountsMissingShotPointsShotByShot) {
  struct Case {
    const char* what;
    Sps sps;
    std::vector<long long> counts;
    Sps last_absent;
  };
  const std::vector<Case> cases = {
      {"third shot reports", {100, 101, 103}, {0, 0, 1}, {102}},
      {"plain gap", {100, 101, 102, 104}, {0, 0, 0, 1}, {103}},
      {"first transition silent", {100, 102, 103, 104, 105, 107}, {0, 0, 0, 0, 0, 1}, {106}},
      {"late file", {100, 101, 102, 104, 103, 105}, {0, 0, 0, 1, 0, 0}, {}},
      {"decreasing", {200, 199, 198, 195}, {0, 0, 0, 2}, {197, 196}},
      {"no clean multiple", {100, 101, 102, 104.5}, {0, 0, 0, 0}, {}},
      {"out of order keeps direction", {100, 101, 99, 102, 103, 105}, {0, 0, 0, 0, 0, 1}, {104}},
      // A late file ahead of a decreasing line is a step against the line, not a gap.
      {"late forward jump", {200, 199, 198, 203}, {0, 0, 0, 0}, {}},
      {"wide but listed", {100, 101, 102, 400}, {0, 0, 0, 297}, {}},
  };
  for (const auto& c : cases) {
    SpTrackingState last;
    EXPECT_EQ(feed(c.sps, 1, &last), c.counts) << c.what;
    if (!c.last_absent.empty()) {
      EXPECT_EQ(last.absent, c.last_absent) << c.what;
    }
  }
  SpTrackingState last;
  feed({100, 101, 102, 400}, 1, &last);
  ASSERT_EQ(last.absent.size(), 297u);
  EXPECT_EQ(last.absent.front(), 103.0);
  EXPECT_EQ(last.absent.back(), 399.0);
}

TEST(SpTrackingStep, StateValuesAndDirection) {
  // First state: the SP alone.
  auto [first, n0] = sp_tracking_step(std::nullopt, 100, 1);
  EXPECT_EQ(n0, 0);
  EXPECT_EQ(first.last_sp, 100);
  EXPECT_EQ(first.direction, std::nullopt);
  EXPECT_TRUE(first.diffs.empty());
  EXPECT_EQ(first.seen, Sps{100});

  // A repeat returns the state passed in, absent list included.
  SpTrackingState s;
  feed({100, 101, 103}, 1, &s);
  auto [same, n_same] = sp_tracking_step(s, 103, 1);
  EXPECT_EQ(n_same, 0);
  EXPECT_EQ(same, s);
  EXPECT_EQ(same.absent, Sps{102});

  // The direction is the running majority: -1 from the second shot of a decreasing line.
  SpTrackingState down;
  feed({200, 199}, 1, &down);
  EXPECT_EQ(down.direction, -1);

  // Without sp_increment nothing is counted, but the state advances.
  SpTrackingState off;
  EXPECT_EQ(feed({100, 101, 102, 105}, 0, &off), (std::vector<long long>{0, 0, 0, 0}));
  EXPECT_EQ(off.last_sp, 105);
  EXPECT_EQ(off.diffs, (Sps{1, 1, 3}));
  // Turning the setting on counts against the stored history at once.
  EXPECT_EQ(feed({107}, 1, nullptr, off), (std::vector<long long>{1}));
}

TEST(SpTrackingStep, HistoryIsBoundedAndOldShotPointsCanBeMissingAgain) {
  Sps seq;
  for (int sp = 0; sp < 700; ++sp) seq.push_back(sp);
  SpTrackingState s;
  feed(seq, 1, &s);
  EXPECT_EQ(s.diffs.size(), SP_DIFF_HISTORY);
  EXPECT_EQ(s.seen.size(), SP_SEEN_HISTORY);
  EXPECT_EQ(s.seen.front(), 200);
  EXPECT_EQ(s.seen.back(), 699);

  Sps long_line;
  for (int sp = 1000; sp <= 1599; ++sp) long_line.push_back(sp);
  Sps short_line;
  for (int sp = 1000; sp <= 1099; ++sp) short_line.push_back(sp);
  for (Sps* line : {&long_line, &short_line}) {
    for (double sp : {1003.0, 1004.0, 1007.0}) line->push_back(sp);
  }
  SpTrackingState after_long;
  EXPECT_EQ(feed(long_line, 1, &after_long).back(), 2);  // 1005 and 1006 were seen too long ago
  EXPECT_EQ(after_long.absent, (Sps{1005, 1006}));
  EXPECT_EQ(feed(short_line, 1).back(), 0);
}

TEST(SpTrackingStep, ACorruptShotPointIsCountedWithoutListingMillions) {
  SpTrackingState s;
  EXPECT_EQ(feed({100, 101, 102, 1001000}, 1, &s), (std::vector<long long>{0, 0, 0, 1000897}));
  EXPECT_TRUE(s.absent.empty());
  EXPECT_EQ(s.wide_gap, (WideGap{103, 1000999, 1000897}));

  // Seen SPs inside the gap are not counted: 100..105 were read before the late 99.
  SpTrackingState t;
  const auto counts = feed({100, 101, 102, 103, 104, 105, 99, 20105}, 1, &t);
  EXPECT_EQ(counts.back(), 19999);
  EXPECT_EQ(t.wide_gap, (WideGap{106, 20104, 19999}));

  // The next ordinary shot clears it.
  auto [next, n] = sp_tracking_step(t, 20106, 1);
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(next.wide_gap.has_value());
}

}  // namespace
}  // namespace qv::spec_check
