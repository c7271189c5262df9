// SP Quality's reading of a stored line.
#include <gtest/gtest.h>

#include "core/reports/line_analysis.h"
#include "support/line_db.h"

namespace qv::spec_check {
namespace {

using reporttest::gun_row;
using reporttest::LineDb;
using reporttest::shot_row;

// Line L1: one source, SPs 1001-1010 without 1004 and 1007; a gun that never
// fired and one that fired late at 1002.
void store_line(LineDb& t) {
  std::vector<Json> rows;
  for (int sp = 1001; sp <= 1010; ++sp) {
    if (sp == 1004 || sp == 1007) continue;
    rows.push_back(shot_row("L1", sp, 1));
    Json g = gun_row("L1", sp, 1, 1, 1);
    if (sp == 1002) g["gun_error"] = 3.0;
    rows.push_back(g);
    Json dead = gun_row("L1", sp, 1, 2, 0);
    dead["depth"] = 1.0;  // stale readings of a gun that never fires
    rows.push_back(dead);
  }
  rows.push_back(shot_row("L2", 1001, 1));
  t.insert(rows);
}

TEST(ComputeLineAnalysis, ReadsOneLineAndAsksThePlanOnlyWithAnIncrement) {
  LineDb t;
  store_line(t);
  int asked = 0;
  const PlanLookupFor plan = [&](ProjectDatabase&, const line_report_data::LineData& data) {
    ++asked;
    EXPECT_EQ(data.shot_rows.size(), 8U);  // the line's own rows
    return PlannedFn([](const std::string&, double sp) -> std::optional<bool> {
      return sp != 1007;  // the preplot does not plan 1007
    });
  };
  const LineAnalysis plain =
      compute_line_analysis(t.db(), "L1", DEFAULT_CONFIG, {}, std::nullopt, plan);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(plain.verdict->n_shots, 8);
  EXPECT_EQ(plain.verdict->n_bad, 1);  // gun 2 never fired: not gathered, never a reason
  EXPECT_EQ(plain.reason_counts, (ReasonCounts{{"timing", 1}}));

  const LineAnalysis a = compute_line_analysis(t.db(), "L1", DEFAULT_CONFIG, {}, 1.0, plan);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(a.missing_sps, (std::vector<double>{1004}));
  EXPECT_EQ(a.verdict->n_shots, 9);
  EXPECT_EQ(a.sources, (std::vector<long long>{1}));
  // Only the asked line's keys are in the per-line fields.
  EXPECT_EQ(a.classified.size(), 1U);

  const LineAnalysis none = compute_line_analysis(t.db(), "nowhere", DEFAULT_CONFIG, {}, 1.0);
  EXPECT_FALSE(none.verdict.has_value());
}

TEST(ComputeLineAnalysis, AFailingReadReachesTheCaller) {
  LineDb t;
  store_line(t);
  t.db().flush(10.0);
  SQLite::Database raw(t.path(), SQLite::OPEN_READWRITE, 5000);
  raw.exec("ALTER TABLE shot_data RENAME TO gone");
  EXPECT_THROW(compute_line_analysis(t.db(), "L1", DEFAULT_CONFIG), std::exception);
}

}  // namespace
}  // namespace qv::spec_check
