// Missed slots of a line's own shot-point grid.
#include <gtest/gtest.h>

#include "core/qc/spec_check_classify.h"

namespace qv::spec_check {
namespace {

Json shot(double sp, long long source = 1, const char* line = "L1") {
  return {{"line_name", line}, {"shot_point", sp}, {"source_number", source}};
}

// The shot rows, and a classification holding one good entry for each.
struct Line {
  std::vector<Json> rows;
  Classified seqs;
};
Line line_of(std::vector<std::pair<double, long long>> shots, const char* name = "L1") {
  Line l;
  for (const auto& [sp, src] : shots) {
    l.rows.push_back(shot(sp, src, name));
    l.seqs[{name, src}].push_back({sp, false, {}});
  }
  for (auto& [key, seq] : l.seqs)
    std::stable_sort(seq.begin(), seq.end(), [](auto& a, auto& b) { return a.sp < b.sp; });
  return l;
}

std::vector<double> sps(const Classified& c, SequenceKey key) {
  std::vector<double> out;
  if (const auto* seq = c.find(key)) {
    for (const auto& e : *seq) out.push_back(e.sp);
  }
  return out;
}

std::vector<std::pair<double, long long>> one_source(std::vector<double> sps) {
  std::vector<std::pair<double, long long>> out;
  for (double sp : sps) out.emplace_back(sp, 1);
  return out;
}

// Sources 1 and 2 alternate from 1001 (1 on odd SPs) to 1008, 1005 not recorded.
std::vector<std::pair<double, long long>> alternating() {
  return {{1001, 1}, {1002, 2}, {1003, 1}, {1004, 2}, {1006, 2}, {1007, 1}, {1008, 2}};
}

TEST(MissingSlots, LinesThatCannotSayTheirIntervalAreLeftAlone) {
  for (const auto& shots :
       {one_source({1001}), one_source({1001, 1003}), one_source({1001, 1002, 1004, 1007, 1011})}) {
    Line l = line_of(shots);
    const Classified before = l.seqs;
    _add_missing_slots(l.seqs, l.rows, 1.0, true);
    EXPECT_EQ(sps(l.seqs, {"L1", 1}), sps(before, {"L1", 1}));
  }
}

TEST(MissingSlots, AGapIsFilledInItsPlace) {
  for (const bool mark_bad : {true, false}) {
    Line l = line_of(one_source({1001, 1002, 1003, 1005, 1006}));
    _add_missing_slots(l.seqs, l.rows, 1.0, mark_bad);
    const auto& seq = *l.seqs.find({"L1", 1});
    ASSERT_EQ(seq.size(), 6U);
    EXPECT_EQ(seq[3], (BadShotEntry{1004, mark_bad,
                                    mark_bad ? std::vector<std::string>{"missing"}
                                             : std::vector<std::string>{}}));
  }
  // A decreasing line still ends sorted ascending.
  Line down = line_of(one_source({1010, 1009, 1008, 1006}));
  _add_missing_slots(down.seqs, down.rows, 1.0, true);
  EXPECT_EQ(sps(down.seqs, {"L1", 1}), (std::vector<double>{1006, 1007, 1008, 1009, 1010}));
}

TEST(MissingSlots, TheSlotGoesToTheSourceWhoseTurnItWas) {
  Line l = line_of(alternating());
  _add_missing_slots(l.seqs, l.rows, 1.0, true);
  EXPECT_EQ(sps(l.seqs, {"L1", 1}), (std::vector<double>{1001, 1003, 1005, 1007}));
  EXPECT_EQ(sps(l.seqs, {"L1", 2}), (std::vector<double>{1002, 1004, 1006, 1008}));

  // An irregular order: every source of the line owns the slot.
  Line irregular = line_of({{1001, 1}, {1002, 1}, {1003, 2}, {1004, 1}, {1006, 2}, {1007, 1}});
  _add_missing_slots(irregular.seqs, irregular.rows, 1.0, true);
  EXPECT_EQ(sps(irregular.seqs, {"L1", 1}), (std::vector<double>{1001, 1002, 1004, 1005, 1007}));
  EXPECT_EQ(sps(irregular.seqs, {"L1", 2}), (std::vector<double>{1003, 1005, 1006}));

  // Two sources at one SP: the slot is recorded; the first in shooting order names it.
  Line dual = line_of({{1001, 1}, {1001, 2}, {1002, 2}, {1003, 1}, {1005, 1}});
  _add_missing_slots(dual.seqs, dual.rows, 1.0, true);
  EXPECT_EQ(sps(dual.seqs, {"L1", 1}), (std::vector<double>{1001, 1003, 1005}));
  EXPECT_EQ(sps(dual.seqs, {"L1", 2}), (std::vector<double>{1001, 1002, 1004}));
}

TEST(MissingSlots, ThePreplotKeepsUnplannedSlotsOut) {
  struct Case {
    std::optional<bool> answer;
    bool inserted;
  };
  for (const auto& c : {Case{false, false}, Case{true, true}, Case{std::nullopt, true}}) {
    Line l = line_of(alternating());
    std::vector<std::pair<std::string, double>> asked;
    _add_missing_slots(l.seqs, l.rows, 1.0, true, {},
                       [&](const std::string& line, double sp) -> std::optional<bool> {
                         asked.emplace_back(line, sp);
                         return c.answer;
                       });
    EXPECT_EQ(sps(l.seqs, {"L1", 1}).size(), c.inserted ? 4U : 3U);
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, double>>{{"L1", 1005}}));
  }
}

TEST(MissingSlots, OnlyCountsAndExactGridSpsDecide) {
  // A recorded SP off the grid fills no slot, and the count test sees 6 SPs
  // for a 6-slot grid: nothing is inserted although 1004 is empty.
  Line l = line_of(one_source({1001, 1002, 1003, 1003.5, 1005, 1006}));
  _add_missing_slots(l.seqs, l.rows, 1.0, true);
  EXPECT_EQ(sps(l.seqs, {"L1", 1}).size(), 6U);
  // With two empty slots the grid has a spare one: both are filled, the
  // off-grid SP stays where it is.
  Line more = line_of(one_source({1001, 1002, 1003, 1003.5, 1005, 1006, 1008, 1009}));
  _add_missing_slots(more.seqs, more.rows, 1.0, true);
  EXPECT_EQ(sps(more.seqs, {"L1", 1}),
            (std::vector<double>{1001, 1002, 1003, 1003.5, 1004, 1005, 1006, 1007, 1008, 1009}));
  // The increment given never changes the result.
  for (double inc : {1.0, 2.0, 25.0}) {
    Line m = line_of(one_source({1001, 1002, 1003, 1005, 1006}));
    _add_missing_slots(m.seqs, m.rows, inc, true);
    EXPECT_EQ(sps(m.seqs, {"L1", 1}), (std::vector<double>{1001, 1002, 1003, 1004, 1005, 1006}));
  }
  // Lines are handled apart: a gap on L2 changes nothing on L1.
  Line two = line_of(one_source({1001, 1002, 1003}));
  for (double sp : {2001.0, 2002.0, 2004.0}) {
    two.rows.push_back(shot(sp, 1, "L2"));
    two.seqs[{"L2", 1}].push_back({sp, false, {}});
  }
  _add_missing_slots(two.seqs, two.rows, 1.0, true);
  EXPECT_EQ(sps(two.seqs, {"L1", 1}).size(), 3U);
  EXPECT_EQ(sps(two.seqs, {"L2", 1}), (std::vector<double>{2001, 2002, 2003, 2004}));
}

// One corrupt shot point must not make a line of a hundred million missed shots.
TEST(MissingSlots, ACorruptShotPointIsReportedNotFilled) {
  std::vector<double> shots;
  for (int i = 0; i < 50; ++i) shots.push_back(1001 + i);
  shots.push_back(99'999'999);
  shots.push_back(1051);
  Line l = line_of(one_source(shots));
  _add_missing_slots(l.seqs, l.rows, 1.0, true);
  EXPECT_EQ(sps(l.seqs, {"L1", 1}).size(), 52U);
  ASSERT_EQ(l.seqs.wide_grids.size(), 1U);
  const WideGrid& w = l.seqs.wide_grids[0];
  EXPECT_EQ(w.line_name, "L1");
  EXPECT_EQ(w.first_sp, 1001);
  EXPECT_EQ(w.last_sp, 99'999'999);
  EXPECT_EQ(w.interval, 1.0);
  EXPECT_EQ(w.n_slots, 99'998'999);
  // The bound itself still fills: a grid of exactly MAX_GRID_SLOTS slots.
  Line edge = line_of(one_source({1.0, 2.0, 3.0, static_cast<double>(MAX_GRID_SLOTS)}));
  _add_missing_slots(edge.seqs, edge.rows, 1.0, true);
  EXPECT_EQ(sps(edge.seqs, {"L1", 1}).size(), MAX_GRID_SLOTS);
  EXPECT_TRUE(edge.seqs.wide_grids.empty());
}

}  // namespace
}  // namespace qv::spec_check
