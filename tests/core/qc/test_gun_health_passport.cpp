// Typical jitter, line order, and the passports of a gun, of the fleet and of
// a report.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/qc/gun_health.h"

namespace qv::gun_health {
namespace {

// A gun line row with the fields the passport reads.
Json gun_line(const std::string& line, long long gun, std::optional<double> jitter,
              long long shots = 400, long long fired = 400, long long not_fired = 0,
              long long autofires = 0, long long tb = 0, long long db = 0, long long pb = 0) {
  return Json{{"line_name", line},      {"source_id", 1},
              {"gun_number", gun},      {"n_shots", shots},
              {"n_fired", fired},       {"not_fired", not_fired},
              {"autofires", autofires}, {"timing_std", jitter ? Json(*jitter) : Json()},
              {"timing_bad", tb},       {"depth_bad", db},
              {"pressure_bad", pb},     {"volume", 150.0},
              {"last_utc", ""}};
}

Json line_row(const std::string& line, const std::string& last_shot_time,
              const std::string& last_utc = "") {
  return Json{{"line_name", line}, {"last_shot_time", last_shot_time}, {"last_utc", last_utc}};
}

std::vector<Reason> R(std::initializer_list<Reason> r) { return r; }

// ---- typical jitter and line order ----------------------------------------------------------

TEST(TypicalJitter, MedianOfQualifyingGunsPerLine) {
  const std::vector<Json> stats = {
      gun_line("A", 1, 0.2, 12, 12),
      gun_line("A", 2, 0.4, 12, 12),
      gun_line("A", 3, 0.3, 12, 12),
      gun_line("B", 1, 0.2, 12, 12),
      gun_line("B", 2, 0.4, 12, 12),
      gun_line("C", 1, 0.9, 9, 9),    // 9 fired: does not count
      gun_line("C", 2, 0.5, 10, 10),  // 10 fired: counts
      gun_line("D", 1, 0.5, 9, 9),    // no gun qualifies on D
      gun_line("E", 1, std::nullopt, 40, 40),
  };
  const TypicalMap t = typical_jitter(stats);
  EXPECT_DOUBLE_EQ(t.at("A"), 0.3);
  EXPECT_DOUBLE_EQ(t.at("B"), 0.3);
  EXPECT_DOUBLE_EQ(t.at("C"), 0.5);
  EXPECT_FALSE(t.count("D"));
  EXPECT_FALSE(t.count("E"));
  Json nameless = gun_line("x", 1, 0.7, 12, 12);
  nameless.erase("line_name");
  EXPECT_DOUBLE_EQ(typical_jitter(std::vector<Json>{nameless}).at(std::nullopt), 0.7);
}

TEST(LineOrder, AcquisitionEndFirstThenProcessingTime) {
  EXPECT_EQ(line_time(line_row("A", "2025-05-02 18:30:00", "2025-06-01T00:00:00")),
            "2025-05-02T18:30:00");
  EXPECT_EQ(line_time(line_row("A", "INVALID(9999)", "2025-06-01T00:00:00.5")),
            "2025-06-01T00:00:00.5");
  EXPECT_EQ(line_time(Json{{"line_name", "A"}}), "");

  const LineTimes times = {{"1001", "2025-05-02T10:00:00"}, {"0990", "2025-05-02T10:00:00"}};
  std::vector<Json> rows = {gun_line("1001", 1, 0.1), gun_line("0990", 1, 0.1),
                            gun_line("X", 1, 0.1)};
  EXPECT_LT(_order_key(rows[1], times), _order_key(rows[0], times));
  EXPECT_EQ(_order_key(rows[2], times), (std::pair<std::string, std::string>{"", "X"}));
  rows[2]["last_utc"] = "2025-05-03T00:00:00";
  EXPECT_EQ(_order_key(rows[2], times).first, "2025-05-03T00:00:00");
}

// ---- one gun ------------------------------------------------------------------------------

TEST(Assess, NoFindingsIsAGoodHundred) {
  const TypicalMap typical = {{"L1", 0.1}};
  const Passport p = assess(std::vector<Json>{gun_line("L1", 1, 0.1)}, typical);
  EXPECT_EQ(p.score, 100);
  EXPECT_EQ(p.state, "good");
  EXPECT_TRUE(p.reasons.empty());
  EXPECT_EQ(p.why, "nothing found");
  EXPECT_EQ(p.n_lines, 1);
  EXPECT_EQ(p.last["line_name"], "L1");
  EXPECT_FALSE(p.last_bbt);
}

TEST(Assess, StatesFollowTheScoreThresholds) {
  struct Case {
    long long not_fired;  // out of 100 shots
    long long autofires;
    int score;
    const char* state;
  };
  const Case cases[] = {
      {0, 4, 80, "good"},       // -20
      {7, 0, 79, "watch"},      // 0.07 x 300 = 21
      {10, 2, 60, "watch"},     // -30 -10
      {7, 4, 59, "attention"},  // -21 -20
  };
  for (const Case& c : cases) {
    const Passport p = assess(
        std::vector<Json>{gun_line("L1", 1, 0.1, 100, 100 - c.not_fired, c.not_fired, c.autofires)},
        {});
    EXPECT_EQ(p.score, c.score);
    EXPECT_EQ(p.state, c.state) << c.score;
  }
}

TEST(Assess, ScoreStopsAtZero) {
  const std::vector<Json> rows = {gun_line("L1", 1, 0.1, 10, 5, 5, 9, 5, 5, 5),
                                  gun_line("L2", 1, 0.2, 10, 10, 0, 0, 0, 0, 0),
                                  gun_line("L3", 1, 0.6, 10, 10, 0, 0, 0, 0, 0)};
  const TypicalMap typical = {{"L1", 0.1}, {"L2", 0.1}, {"L3", 0.1}};
  const LineTimes times = {{"L1", "1"}, {"L2", "2"}, {"L3", "3"}};
  const std::vector<Json> drift = {{{"state", "open"}},
                                   {{"state", "open"}},
                                   {{"state", "closed"}, {"line_name", "L1"}},
                                   {{"state", "closed"}, {"line_name", "L2"}},
                                   {{"state", "closed"}, {"line_name", "L3"}}};
  const std::vector<Json> bbt = {{{"bbt_date", "2025-01-01"}, {"status", "Fail"}}};
  const Passport p = assess(rows, typical, drift, bbt, &times);
  int sum = 0;
  for (const Reason& r : p.reasons) sum += r.points;
  EXPECT_EQ(sum, -170);  // every finding at its cap
  EXPECT_EQ(p.score, 0);
  EXPECT_EQ(p.state, "attention");
}

TEST(Assess, JitterRatioFindings) {
  struct Case {
    double jitter;
    std::optional<Reason> reason;
  };
  const Case cases[] = {
      {0.74, Reason{-12, "timing jitter 3.0× the typical gun"}},  // 2.96 judged unrounded
      {0.75, Reason{-25, "timing jitter 3.0× the typical gun"}},
      {0.50, Reason{-12, "timing jitter 2.0× the typical gun"}},
      {0.4975, std::nullopt},
  };
  for (const Case& c : cases) {
    const Passport p = assess(std::vector<Json>{gun_line("L1", 1, c.jitter)}, {{"L1", 0.25}});
    if (c.reason) {
      EXPECT_EQ(p.reasons, std::vector<Reason>{*c.reason}) << c.jitter;
    } else {
      EXPECT_TRUE(p.reasons.empty()) << c.jitter;
    }
  }
  // Nine fired shots: the line's ratio is not judged.
  EXPECT_TRUE(
      assess(std::vector<Json>{gun_line("L1", 1, 0.5, 9, 9)}, {{"L1", 0.1}}).reasons.empty());
}

TEST(Assess, RisingJitter) {
  const LineTimes times = {{"L1", "1"}, {"L2", "2"}, {"L3", "3"}};
  const auto rows = [](long long fired_first) {
    return std::vector<Json>{gun_line("L3", 1, 0.20), gun_line("L1", 1, 0.10, 9, fired_first),
                             gun_line("L2", 1, 0.12)};
  };
  // 0.20 > 1.5 x 0.10 and 0.20 > 2 x 0.09; the line with 9 fired shots still counts here.
  const Passport p = assess(rows(9), {{"L1", 0.09}, {"L2", 0.09}, {"L3", 0.09}}, {}, {}, &times);
  EXPECT_EQ(p.reasons, R({{-10, "jitter rising over the last 3 lines"}}));
  EXPECT_EQ(p.series.front().line, "L1");
  // Not above twice the last line's typical.
  EXPECT_TRUE(assess(rows(400), {{"L1", 0.09}, {"L2", 0.09}, {"L3", 0.10}}, {}, {}, &times)
                  .reasons.empty());
  // Two usable lines never make a rise.
  EXPECT_TRUE(assess(rows(400), {{"L1", 0.09}, {"L3", 0.09}}, {}, {}, &times).reasons.empty());
}

TEST(Assess, ShareFindingsRoundHalfToEvenWithinTheirBounds) {
  struct Case {
    long long shots, not_fired, autofires, fired_for_bad, bad;
    std::vector<Reason> reasons;
  };
  const Case cases[] = {
      {200, 3, 0, 0, 0, {{-4, "did not fire on 3 shot(s), 1.5 %"}}},  // 4.5 -> 4
      {1000, 1, 0, 0, 0, {{-3, "did not fire on 1 shot(s), 0.1 %"}}},
      {10, 1, 0, 0, 0, {{-30, "did not fire on 1 shot(s), 10.0 %"}}},
      {100, 0, 1, 0, 0, {{-5, "1 auto-fire(s)"}}},
      {100, 0, 4, 0, 0, {{-20, "4 auto-fire(s)"}}},
      {100, 0, 7, 0, 0, {{-20, "7 auto-fire(s)"}}},
      {500, 0, 0, 500, 12, {{-7, "12 reading(s) outside their limits, 2.4 %"}}},
  };
  for (const Case& c : cases) {
    const long long fired = c.fired_for_bad ? c.fired_for_bad : c.shots - c.not_fired;
    const Passport p = assess(std::vector<Json>{gun_line("L1", 1, 0.1, c.shots, fired, c.not_fired,
                                                         c.autofires, c.bad, 0, 0)},
                              {});
    EXPECT_EQ(p.reasons, c.reasons) << c.shots << "/" << c.not_fired << "/" << c.bad;
  }
}

TEST(Assess, DriftAlarmsOpenAnywhereClosedOnJudgedLines) {
  std::vector<Json> rows;
  LineTimes times;
  for (int i = 1; i <= 7; ++i) {
    const std::string l = "L" + std::to_string(i);
    rows.push_back(gun_line(l, 1, 0.1));
    times[l] = "2025-01-0" + std::to_string(i);
  }
  const std::vector<Json> drift = {
      {{"state", "open"}, {"line_name", "L1"}},
      {{"state", "open"}, {"line_name", "L2"}},
      {{"state", "closed"}, {"line_name", "L5"}},
      {{"state", "closed"}, {"line_name", "L6"}},
      {{"line_name", "L7"}},                      // no state: closed
      {{"state", "closed"}, {"line_name", "L1"}}  // outside the window
  };
  const Passport p = assess(rows, {}, drift, {}, &times);
  EXPECT_EQ(p.reasons,
            R({{-30, "2 drift alarm(s) still open"}, {-15, "3 drift alarm(s) on recent lines"}}));
  EXPECT_EQ(p.open_drift, 2);
  EXPECT_EQ(p.n_lines, 7);
  EXPECT_EQ(p.series.size(), 5u);
  EXPECT_EQ(p.last["line_name"], "L7");
}

TEST(Assess, LatestBubbleTestIsJudged) {
  const std::vector<Json> passed_last = {{{"bbt_date", "2025-03-01"}, {"status", "Pass"}},
                                         {{"bbt_date", "2025-02-01"}, {"status", "Fail"}}};
  Passport p = assess({}, {}, {}, passed_last);
  EXPECT_TRUE(p.reasons.empty());
  EXPECT_EQ((*p.last_bbt)["bbt_date"], "2025-03-01");
  EXPECT_EQ(p.n_lines, 0);
  EXPECT_EQ(p.last, Json::object());

  p = assess({}, {}, {},
             std::vector<Json>{
                 {{"bbt_date", "2025-03-01"}, {"status", "FAIL"}, {"delta_percent", -3.46}}});
  EXPECT_EQ(p.reasons, R({{-15, "last Bubble Test failed (-3.5 %)"}}));
  p = assess({}, {}, {}, std::vector<Json>{{{"bbt_date", "2025-03-01"}, {"status", "fail"}}});
  EXPECT_EQ(p.reasons, R({{-15, "last Bubble Test failed"}}));
}

TEST(Assess, EqualPenaltiesKeepTheirOrderAndWhyShowsTheFirstTwo) {
  const std::vector<Json> drift = {{{"state", "open"}}, {{"state", "open"}}};
  const Passport p = assess(std::vector<Json>{gun_line("L1", 1, 0.1, 10, 9, 1)}, {}, drift);
  EXPECT_EQ(p.reasons,
            R({{-30, "did not fire on 1 shot(s), 10.0 %"}, {-30, "2 drift alarm(s) still open"}}));
  EXPECT_EQ(p.why, "did not fire on 1 shot(s), 10.0 %; 2 drift alarm(s) still open");
}

// The worked example: six lines, three drift events, two Bubble Tests.
TEST(Assess, WorkedExample) {
  struct L {
    const char* name;
    double jitter, typical;
    long long shots, fired, nf, af, tb, db, pb;
  };
  const L table[] = {
      {"L1", 0.10, 0.10, 400, 400, 0, 0, 0, 0, 0}, {"L2", 0.11, 0.10, 420, 418, 2, 0, 1, 0, 0},
      {"L3", 0.12, 0.10, 410, 405, 5, 1, 2, 1, 0}, {"L4", 0.15, 0.10, 400, 400, 0, 0, 0, 0, 0},
      {"L5", 0.18, 0.12, 380, 378, 2, 0, 3, 0, 0}, {"L6", 0.30, 0.12, 400, 392, 8, 1, 4, 2, 1},
  };
  std::vector<Json> rows;
  TypicalMap typical;
  LineTimes times;
  int day = 0;
  for (const L& l : table) {
    rows.insert(rows.begin(), gun_line(l.name, 7, l.jitter, l.shots, l.fired, l.nf, l.af, l.tb,
                                       l.db, l.pb));  // given newest first
    typical[l.name] = l.typical;
    times[l.name] = "2025-05-0" + std::to_string(++day) + "T12:00:00";
  }
  const std::vector<Json> drift = {{{"state", "open"}, {"line_name", "L6"}},
                                   {{"state", "closed"}, {"line_name", "L1"}},
                                   {{"state", "closed"}, {"line_name", "L5"}}};
  const std::vector<Json> bbt = {{{"bbt_date", "2025-04-01"}, {"status", "Fail"}},
                                 {{"bbt_date", "2025-04-20"}, {"status", "Pass"}}};

  const Passport p = assess(rows, typical, drift, bbt, &times, 5);
  EXPECT_EQ(p.score, 54);
  EXPECT_EQ(p.state, "attention");
  EXPECT_EQ(p.reasons, R({{-15, "1 drift alarm(s) still open"},
                          {-10, "jitter rising over the last 5 lines"},
                          {-10, "2 auto-fire(s)"},
                          {-5, "1 drift alarm(s) on recent lines"},
                          {-3, "did not fire on 17 shot(s), 0.8 %"},
                          {-3, "14 reading(s) outside their limits, 0.7 %"}}));
  EXPECT_EQ(p.why, "1 drift alarm(s) still open; jitter rising over the last 5 lines");
  EXPECT_EQ(p.n_lines, 6);
  EXPECT_EQ(p.open_drift, 1);
  EXPECT_EQ(p.last["line_name"], "L6");
  EXPECT_EQ((*p.last_bbt)["status"], "Pass");
  ASSERT_EQ(p.series.size(), 5u);
  EXPECT_EQ(p.series.front(), (SeriesPoint{"L2", 0.11, 0.10}));
  EXPECT_EQ(p.series.back(), (SeriesPoint{"L6", 0.30, 0.12}));
}

// ---- the fleet -----------------------------------------------------------------------------

TEST(AssessAll, WorstFirstThenByGunNumber) {
  // Guns 9 and 4 both lose 35 points: 10 % not fired and one auto-fire.
  const auto at_63 = [](long long gun) { return gun_line("L1", gun, 0.1, 100, 90, 10, 1); };
  const std::vector<Json> stats = {gun_line("L1", 2, 0.1), at_63(9), at_63(4)};
  const auto all = assess_all(stats);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].gun, 4);
  EXPECT_EQ(all[0].score, 65);
  EXPECT_EQ(all[1].gun, 9);
  EXPECT_EQ(all[2].gun, 2);
  EXPECT_EQ(all[2].score, 100);
}

TEST(AssessAll, GroupsByGunAndLabelsFromTheNewestLine) {
  Json older = gun_line("A", 3, 0.1);
  older["source_id"] = 1;
  older["volume"] = 150.0;
  Json newer = gun_line("B", 3, 0.1);
  newer["gun_number"] = 3.0;
  newer["source_id"] = 2;
  newer["volume"] = 250.0;
  const std::vector<Json> stats = {newer, older, gun_line("A", 0, 0.1)};
  const std::vector<Json> lines = {line_row("A", "2025-05-01 10:00:00"),
                                   line_row("B", "2025-05-02 10:00:00")};
  const std::vector<Json> drift = {{{"gun_number", 0}, {"state", "open"}},
                                   {{"state", "open"}},
                                   {{"gun_number", 3}, {"state", "open"}}};
  const std::vector<Json> bbt = {{{"gun_number", 8}, {"status", "Fail"}, {"bbt_date", "2025"}}};
  const auto all = assess_all(stats, lines, drift, bbt);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].gun, 3);
  EXPECT_EQ(all[0].n_lines, 2);
  EXPECT_EQ(all[0].source, 2);
  EXPECT_EQ(all[0].volume, 250.0);
  EXPECT_EQ(all[0].open_drift, 1);
  EXPECT_TRUE(assess_all({}, lines, drift, bbt).empty());

  // Without line rows the gun's rows go by their own processing times.
  older["last_utc"] = "2025-05-03T00:00:00";
  newer["last_utc"] = "2025-05-01T00:00:00";
  EXPECT_EQ(assess_all(std::vector<Json>{older, newer})[0].source, 1);

  Json odd = gun_line("A", 1, 0.1);
  odd["gun_number"] = "three";
  EXPECT_THROW(assess_all(std::vector<Json>{odd}), std::invalid_argument);
}

TEST(WeightedMean, CountsRowsWithAValueAndAPositiveWeight) {
  const std::vector<Json> rows = {
      {{"v", 10}, {"w", 2}}, {{"v", 20}, {"w", 1}}, {{"v", nullptr}, {"w", 5}},
      {{"v", 30}, {"w", 0}}, {{"v", 40}},           {{"v", 50}, {"w", "x"}}};
  EXPECT_NEAR(*_wmean(rows, "v", "w"), 40.0 / 3.0, 1e-12);
  EXPECT_FALSE(_wmean({}, "v", "w"));
  EXPECT_FALSE(_wmean(std::vector<Json>{{{"v", 1}, {"w", 0}}}, "v", "w"));
}

// ---- report passports ----------------------------------------------------------------------

struct ReportFixture {
  std::vector<Json> stats, lines, drift, bbt;
  // Lines L1..L8 end on consecutive half days, L7 on 2025-05-02, L8 on 2025-05-03.
  ReportFixture() {
    const char* ends[] = {"2025-04-29 06:00:00", "2025-04-29 18:00:00", "2025-04-30 06:00:00",
                          "2025-04-30 18:00:00", "2025-05-01 06:00:00", "2025-05-01 18:00:00",
                          "2025-05-02 18:30:00", "2025-05-03 02:00:00"};
    for (int i = 0; i < 8; ++i) lines.push_back(line_row("L" + std::to_string(i + 1), ends[i]));
  }
  void gun_on(long long gun, int first, int last) {
    for (int i = first; i <= last; ++i)
      stats.push_back(gun_line("L" + std::to_string(i), gun, 0.1 + 0.01 * i));
  }
  std::vector<Passport> run(std::vector<LineName> report, std::vector<Json> guns, LastN last_n = 5,
                            LastN trend_n = 10) const {
    return report_passports(stats, lines, drift, bbt, report, guns, last_n, trend_n);
  }
};

TEST(ReportPassports, WorkedExample) {
  ReportFixture f;
  f.gun_on(12, 2, 8);
  f.drift = {{{"gun_number", 12}, {"state", "open"}, {"line_name", "L8"}},
             {{"gun_number", 12}, {"state", "closed"}, {"line_name", "L5"}}};
  f.bbt = {{{"gun_number", 12}, {"bbt_date", "2025-05-01"}, {"status", "Pass"}},
           {{"gun_number", 12}, {"bbt_date", "2025-05-03"}, {"status", "Fail"}}};
  const auto out = f.run({"L6", "L7"}, {12});
  ASSERT_EQ(out.size(), 1u);
  const Passport& p = out[0];
  const ReportPart& r = *p.report;
  EXPECT_EQ(p.gun, 12);
  EXPECT_EQ(r.judged_lines, 5);
  EXPECT_EQ(p.n_lines, 6);
  EXPECT_EQ(p.last["line_name"], "L7");
  ASSERT_EQ(r.history.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const std::string line = "L" + std::to_string(i + 2);
    EXPECT_EQ(r.history[i].line, line);
    EXPECT_EQ(r.history[i].judged, i > 0) << line;
    EXPECT_EQ(r.history[i].report, line == "L6" || line == "L7") << line;
  }
  ASSERT_EQ(r.drift.size(), 1u);
  EXPECT_EQ(r.drift[0]["line_name"], "L5");
  EXPECT_EQ(p.open_drift, 0);
  EXPECT_EQ(p.reasons, R({{-5, "1 drift alarm(s) on recent lines"}}));
  ASSERT_EQ(r.bbt.size(), 1u);
  EXPECT_EQ(r.bbt[0]["bbt_date"], "2025-05-01");
  EXPECT_EQ((*p.last_bbt)["bbt_date"], "2025-05-01");
  ASSERT_TRUE(r.on_line);
  EXPECT_EQ(r.on_line->n_lines, 2);
  EXPECT_EQ(r.on_line->n_shots, 800);
}

TEST(ReportPassports, TheCutKeepsLinesAlarmsAndTestsUpToTheLastReportLine) {
  ReportFixture f;
  f.lines = {line_row("A", "2025-05-02 10:00:00"), line_row("B", "2025-05-02 18:30:00"),
             line_row("C", "2025-05-03 02:00:00"), line_row("D", "2025-05-02 18:30:00")};
  for (const char* l : {"A", "B", "C", "D", "E"}) f.stats.push_back(gun_line(l, 1, 0.1));
  f.drift = {{{"gun_number", 1}, {"state", "open"}, {"line_name", "C"}}};
  f.bbt = {{{"gun_number", 1}, {"bbt_date", "2025-05-02 22:10"}, {"status", "Pass"}},
           {{"gun_number", 1}, {"bbt_date", "2025-05-01"}, {"status", "Pass"}},
           {{"gun_number", 1}, {"bbt_date", "2025-05-03"}, {"status", "Fail"}},
           {{"gun_number", 1}, {"bbt_date", "02/06/2025"}, {"status", "Pass"}}};
  const auto out = f.run({"A", "B"}, {1});
  ASSERT_EQ(out.size(), 1u);
  const Passport& p = out[0];
  std::vector<LineName> shown;
  for (const HistoryEntry& h : p.report->history) shown.push_back(h.line);
  EXPECT_EQ(shown, (std::vector<LineName>{"A", "B", "D"}));  // C after the cut, E has no line row
  EXPECT_EQ(p.open_drift, 0);
  EXPECT_TRUE(p.reasons.empty());
  std::vector<std::string> dates;
  for (const Json& t : p.report->bbt) dates.push_back(t["bbt_date"]);
  EXPECT_EQ(dates, (std::vector<std::string>{"02/06/2025", "2025-05-01", "2025-05-02 22:10"}));
}

TEST(ReportPassports, NoEndTimeNoCut) {
  ReportFixture f;
  f.lines = {line_row("A", "", ""), line_row("C", "2025-05-03 02:00:00")};
  for (const char* l : {"A", "C", "E"}) f.stats.push_back(gun_line(l, 1, 0.1));
  f.bbt = {{{"gun_number", 1}, {"bbt_date", "2030-01-01"}, {"status", "Pass"}}};
  const auto with_report = f.run({"A", std::nullopt, ""}, {1});
  EXPECT_EQ(with_report[0].n_lines, 3);
  EXPECT_EQ(with_report[0].report->bbt.size(), 1u);

  const auto no_report = f.run({}, {1});
  EXPECT_EQ(no_report[0].n_lines, 3);
  EXPECT_FALSE(no_report[0].report->on_line);
  for (const HistoryEntry& h : no_report[0].report->history) EXPECT_FALSE(h.report);
}

TEST(ReportPassports, HistoryAndJudgingWindows) {
  struct Case {
    int lines;
    LastN last_n, trend_n;
    std::size_t shown, judged;
    long long judged_lines;
  };
  const Case cases[] = {
      {12, 5, 10, 10, 5, 5},
      {3, 5, std::nullopt, 3, 3, 3},
      {12, 5, 3, 5, 5, 5},
      {12, 0, 10, 10, 10, 12},
  };
  for (const Case& c : cases) {
    ReportFixture f;
    f.lines.clear();
    for (int i = 1; i <= c.lines; ++i) {
      const std::string l = "L" + std::to_string(100 + i);
      f.lines.push_back(line_row(l, "2025-05-01 " + std::to_string(10 + i) + ":00:00"));
      f.stats.push_back(gun_line(l, 4, 0.1));
    }
    const auto out = f.run({}, {4}, c.last_n, c.trend_n);
    const ReportPart& r = *out.at(0).report;
    std::size_t judged = 0;
    for (const HistoryEntry& h : r.history) judged += h.judged;
    EXPECT_EQ(r.history.size(), c.shown) << c.lines;
    EXPECT_EQ(judged, c.judged) << c.lines;
    EXPECT_EQ(r.judged_lines, c.judged_lines) << c.lines;
    EXPECT_EQ(r.history.back().line, "L" + std::to_string(100 + c.lines));
    EXPECT_EQ(out[0].n_lines, c.lines);
  }
}

TEST(ReportPassports, GunsAreTakenOnceInOrderAndOnlyWithKeptRows) {
  ReportFixture f;
  f.gun_on(3, 1, 2);
  f.gun_on(7, 1, 2);
  f.gun_on(9, 8, 8);  // only after the cut
  const auto out = f.run({"L1", "L2"}, {7, 3, 7, 9});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].gun, 3);
  EXPECT_EQ(out[1].gun, 7);
  EXPECT_THROW(f.run({"L1"}, {"x"}), std::invalid_argument);
}

TEST(ReportPassports, OnLineSumsTheReportLines) {
  ReportFixture f;
  Json a = gun_line("L1", 5, 0.2, 100, 100);
  a["depth_min"] = 5.8;
  Json b = gun_line("L2", 5, 0.4, 300, 300);
  Json c = gun_line("L3", 5, std::nullopt, 50, 0, 50);
  c["depth_min"] = 6.1;
  f.stats = {a, b, c};
  // Other guns make the typical jitter of L1 0.10 and of L2 0.14.
  for (int g = 20; g < 23; ++g) {
    f.stats.push_back(gun_line("L1", g, 0.10));
    f.stats.push_back(gun_line("L2", g, 0.14));
  }
  const auto out = f.run({"L1", "L2", "L3"}, {5});
  const OnLine& o = *out.at(0).report->on_line;
  EXPECT_EQ(o.n_lines, 3);
  EXPECT_EQ(o.n_shots, 450);
  EXPECT_EQ(o.not_fired, 50);
  EXPECT_NEAR(*o.typical, 0.12, 1e-12);
  EXPECT_NEAR(*o.timing_std, 0.35, 1e-12);
  EXPECT_EQ(o.depth_min, 5.8);
  EXPECT_EQ(o.depth_max, std::nullopt);
}

TEST(ReportPassports, VolumeComesFromTheNewestKeptRow) {
  ReportFixture f;
  f.gun_on(6, 5, 8);
  for (Json& r : f.stats) r["volume"] = r["line_name"] == "L8" ? 300.0 : 150.0;
  EXPECT_EQ(f.run({"L7"}, {6})[0].volume, 150.0);
}

TEST(PassportRecord, FieldsInTheirOrder) {
  ReportFixture f;
  f.gun_on(3, 1, 1);
  Json rec = f.run({"L1"}, {3})[0].to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : rec.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"score", "state", "reasons", "why", "series", "n_lines",
                                      "last", "last_bbt", "open_drift", "gun", "source", "volume",
                                      "on_line", "history", "drift", "bbt", "judged_lines"}));
  EXPECT_EQ(rec["on_line"].size(), 17u);
  EXPECT_EQ(rec["history"][0].size(), 13u);
  EXPECT_EQ(assess_all(f.stats)[0].to_json().size(), 12u);
}

}  // namespace
}  // namespace qv::gun_health
