// The preplot side of the survey figures: coverage of the plan line by line,
// exclusions, shot management, the running line on its preplot line, the runs
// still to shoot with their CSV text, hours as text and the times holes were left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/survey/survey_figures.h"

namespace qv::survey_figures {
namespace {

using survey_stats::PreplotLine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Runs = std::vector<std::pair<std::size_t, std::size_t>>;

TimePoint at(const std::string& text) { return *timefmt::parse_iso(text); }

// A preplot line of points first..last, 25 m apart along the easting; with
// `zigzag` every other point sits 10 m north.
PreplotLine pre_line(const std::string& key, int first, int last, bool zigzag = false) {
  PreplotLine l;
  l.key = key;
  for (int p = first; p <= last; ++p)
    l.points.push_back(PreplotPoint{static_cast<double>(p), 500000.0 + 25.0 * (p - first),
                                    6000000.0 + (zigzag && p % 2 ? 10.0 : 0.0)});
  return l;
}

Json brief(const std::string& line, double sp, TimePoint t) {
  Json b = Json::object();
  b["line_name"] = line;
  b["source_number"] = 1;
  b["shot_point"] = sp;
  b["shot_time"] = timefmt::utc_iso(t);
  return b;
}

// Shots of `line` on the given points, `every` seconds apart from `start`.
void shoot(std::vector<Json>& briefs, const std::string& line, const std::vector<double>& points,
           TimePoint start, int every = 10) {
  for (std::size_t i = 0; i < points.size(); ++i)
    briefs.push_back(
        brief(line, points[i], start + std::chrono::seconds(every * static_cast<long long>(i))));
}

std::vector<double> range(int from, int to) {
  std::vector<double> v;
  for (int p = from; from <= to ? p <= to : p >= to; p += from <= to ? 1 : -1) v.push_back(p);
  return v;
}

SurveyFigures figures(const std::vector<Json>& briefs, const PreplotIndex& index, TimePoint now,
                      Options o = {}) {
  o.preplot = &index;
  const std::vector<Json> none;
  return survey_figures(std::span<const Json>(none), std::span<const Json>(briefs), now, o);
}

const PreplotLineCoverage& row(const PreplotCoverage& c, const std::string& key) {
  for (const auto& r : c.lines)
    if (r.line == key) return r;
  throw std::runtime_error("no row " + key);
}

TEST(PreplotRuns, RunsOfTrueFlags) {
  struct Case {
    std::vector<bool> flags;
    Runs runs;
  };
  const std::vector<Case> cases = {{{}, {}},
                                   {{true}, {{0, 0}}},
                                   {{false, false}, {}},
                                   {{false, true, true}, {{1, 2}}},
                                   {{true, true, false, true}, {{0, 1}, {3, 3}}}};
  for (const auto& c : cases) EXPECT_EQ(_runs(c.flags), c.runs);
}

TEST(PreplotCoverage, LinesStatesAndTotals) {
  const PreplotIndex index({pre_line("ABC", 1, 3), pre_line("1003", 1, 5), pre_line("1002", 1, 10),
                            pre_line("1001", 1, 10)});
  std::vector<Json> briefs;
  shoot(briefs, "1001P1001", range(1, 10), at("2026-10-15T08:00:00"));
  shoot(briefs, "1001R1002", {5}, at("2026-10-16T08:00:00"));  // point 5 again, a day later
  shoot(briefs, "1002P1001", {1, 2, 3, 4, 7}, at("2026-10-15T09:00:00"));
  shoot(briefs, "1003P1001", range(1, 5), at("2026-10-15T10:00:00"));  // NTBP
  shoot(briefs, "9999P1001", {1, 2}, at("2026-10-15T11:00:00"));       // not in the preplot
  shoot(briefs, "X", {1, 2}, at("2026-10-15T12:00:00"));               // no preplot line at all
  Options o;
  o.ntbp = std::set<std::string>{"1003P1001"};
  const SurveyFigures f = figures(briefs, index, at("2026-10-30T00:00:00"), o);
  ASSERT_TRUE(f.pre.has_value());
  const PreplotCoverage& c = *f.pre;

  std::vector<std::string> keys;
  for (const auto& r : c.lines) keys.push_back(r.line);
  EXPECT_THAT(keys, ElementsAre("1001", "1002", "1003", "ABC"));
  EXPECT_EQ(c.planned, 28);
  EXPECT_EQ(c.covered, 15);
  EXPECT_DOUBLE_EQ(c.pct, 100.0 * 15 / 28);
  EXPECT_EQ(c.status.complete, 1);
  EXPECT_EQ(c.status.holes, 1);
  EXPECT_EQ(c.status.todo, 2);
  EXPECT_EQ(c.status.running, 0);
  EXPECT_EQ(c.matched, 10 + 1 + 5);
  EXPECT_EQ(c.total_shots, 10 + 1 + 5 + 2 + 2);
  EXPECT_EQ(c.holes_pts, 5);
  EXPECT_DOUBLE_EQ(c.km_planned, 0.225 + 0.225 + 0.1 + 0.05);
  EXPECT_DOUBLE_EQ(c.km_done, 0.225 + 0.225 * 5 / 10);
  EXPECT_EQ(f.totals.km, c.km_done);
  EXPECT_FALSE(c.current.has_value());
  // Days: the 15th covers 10 + 5 new points, the 16th none new.
  EXPECT_EQ(c.cum, (std::vector<long long>{15, 15}));

  const auto& r1 = row(c, "1001");
  EXPECT_EQ(r1.status, "complete");
  EXPECT_EQ(r1.first.at(5.0).line, "1001P1001");  // the earlier of the two shots
  EXPECT_EQ(r1.first.at(5.0).time, at("2026-10-15T08:00:40"));
  EXPECT_EQ(r1.first_t, at("2026-10-15T08:00:00"));
  EXPECT_EQ(r1.last_t, at("2026-10-15T08:01:30"));
  ASSERT_EQ(r1.seqs.size(), 2u);
  EXPECT_EQ(r1.seqs[0].name, "1001P1001");
  EXPECT_EQ(r1.seqs[0].on_pre, 10);
  EXPECT_EQ(r1.seqs[1].on_pre, 1);
  EXPECT_THAT(r1.holes, IsEmpty());

  const auto& r2 = row(c, "1002");
  EXPECT_EQ(r2.status, "holes");
  EXPECT_THAT(r2.holes, ElementsAre(Hole{5, 6, 2}, Hole{8, 10, 3}));
  EXPECT_EQ(r2.n_holes, 5);
  EXPECT_EQ(r2.covered_runs, (Runs{{0, 3}, {6, 6}}));
  EXPECT_EQ(r2.left, 5);
  EXPECT_DOUBLE_EQ(r2.left_km, 0.225 / 2);
  EXPECT_DOUBLE_EQ(r2.pct, 50.0);

  const auto& r3 = row(c, "1003");
  EXPECT_EQ(r3.status, "todo");
  ASSERT_EQ(r3.seqs.size(), 1u);
  EXPECT_TRUE(r3.seqs[0].ntbp);
  EXPECT_EQ(r3.seqs[0].on_pre, 0);
  EXPECT_TRUE(r3.first.empty());
  EXPECT_FALSE(r3.first_t.has_value());
  EXPECT_THAT(r3.covered_runs, IsEmpty());
  EXPECT_THAT(row(c, "ABC").seqs, IsEmpty());
}

TEST(PreplotCoverage, ExclusionsLeaveThePlanFirst) {
  const PreplotIndex index({pre_line("1001", 1, 10), pre_line("1003", 1, 5)});
  std::vector<Json> briefs;
  shoot(briefs, "1001P1001", {4, 5, 6}, at("2026-10-15T08:00:00"));
  shoot(briefs, "1001P1002", {11}, at("2026-10-15T09:00:00"));  // not a point of the line
  const WaivedPoints waived = {{"1001", {5, 99}}, {"1003", {1, 2, 3, 4, 5}}, {"7777", {1}}};
  Options o;
  o.waived = &waived;
  const PreplotCoverage c = *figures(briefs, index, at("2026-10-30T00:00:00"), o).pre;
  ASSERT_EQ(c.lines.size(), 1u);
  const auto& r = c.lines[0];
  EXPECT_EQ(r.n, 9);
  EXPECT_EQ(r.waived, 2);
  EXPECT_EQ(r.covered, 2);
  EXPECT_EQ(c.matched, 2);
  EXPECT_EQ(c.waived, 8);
  EXPECT_EQ(c.total_shots, 4);
  EXPECT_THAT(r.holes, ElementsAre(Hole{1, 3, 3}, Hole{7, 10, 4}));

  // Everything excluded: no rows, but the exclusions and shots still count.
  const WaivedPoints all = {{"1001", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {"1003", {1, 2, 3, 4, 5}}};
  o.waived = &all;
  const PreplotCoverage none = *figures(briefs, index, at("2026-10-30T00:00:00"), o).pre;
  EXPECT_THAT(none.lines, IsEmpty());
  EXPECT_EQ(none.planned + none.covered + none.holes_pts + none.matched, 0);
  EXPECT_EQ(none.pct, 0.0);
  EXPECT_EQ(none.status.complete + none.status.holes + none.status.todo + none.status.running, 0);
  EXPECT_EQ(none.km_planned + none.km_done, 0.0);
  EXPECT_EQ(none.cum, (std::vector<long long>{0}));
  EXPECT_FALSE(none.current.has_value());
  EXPECT_EQ(none.waived, 15);
  EXPECT_EQ(none.total_shots, 4);
}

TEST(PreplotCoverage, OnlyProductionShotsCover) {
  const PreplotIndex index({pre_line("1001", 1, 5)});
  std::vector<Json> briefs;
  shoot(briefs, "1001P1001", {1, 2, 3, 4}, at("2026-10-15T08:00:00"));
  const StatusMap status = {{{"1001P1001", 1.0}, "reshoot"},
                            {{"1001P1001", 2.0}, "not_counted"},
                            {{"1001P1001", 3.0}, "production"}};
  Options o;
  o.status = &status;
  const PreplotCoverage c = *figures(briefs, index, at("2026-10-30T00:00:00"), o).pre;
  EXPECT_EQ(c.covered, 2);  // 3 (production) and 4 (no word)
  EXPECT_EQ(c.matched, 2);
  EXPECT_EQ(c.total_shots, 4);
  EXPECT_EQ(c.lines[0].seqs[0].on_pre, 2);
  EXPECT_THAT(c.lines[0].holes, ElementsAre(Hole{1, 2, 2}, Hole{5, 5, 1}));
}

TEST(PreplotCoverage, AtEqualTimesTheFirstLineByNameCovers) {
  const PreplotIndex index({pre_line("1001", 1, 3)});
  std::vector<Json> briefs;
  shoot(briefs, "1001R1002", {2}, at("2026-10-15T08:00:00"));
  shoot(briefs, "1001P1001", {2}, at("2026-10-15T08:00:00"));
  const PreplotCoverage c = *figures(briefs, index, at("2026-10-30T00:00:00")).pre;
  EXPECT_EQ(c.lines[0].first.at(2.0).line, "1001P1001");
  EXPECT_EQ(c.matched, 2);
}

TEST(PreplotCoverage, TheRunningLineOnItsPreplotLine) {
  struct Case {
    const char* name;
    std::vector<double> shots;
    int every;
    std::optional<double> to_end_h;
    std::optional<std::pair<double, double>> position;
    bool rising;
  };
  const std::vector<Case> cases = {
      {"rising",
       {1, 2, 3, 7},
       10,
       (10 - 4) * 10 / 3600.0,
       std::make_pair(500150.0, 6000000.0),
       true},
      {"falling",
       {9, 8, 2},
       20,
       (10 - 3) * 20 / 3600.0,
       std::make_pair(500025.0, 6000000.0),
       false},
      {"off the plan", {3, 4, 44}, 10, (10 - 2) * 10 / 3600.0, std::nullopt, true},
      {"one shot", {5}, 10, std::nullopt, std::make_pair(500100.0, 6000000.0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PreplotIndex index({pre_line("1002", 1, 10), pre_line("1001", 1, 4)});
    std::vector<Json> briefs;
    shoot(briefs, "1001P1001", {1, 2, 4}, at("2026-10-15T07:00:00"));
    shoot(briefs, "1002P1001", c.shots, at("2026-10-15T08:00:00"), c.every);
    const SurveyFigures f = figures(briefs, index, at("2026-10-15T08:10:00"));
    const PreplotCoverage& pre = *f.pre;
    const auto& r = row(pre, "1002");
    EXPECT_EQ(r.status, "running");
    EXPECT_THAT(r.holes, IsEmpty());
    EXPECT_EQ(pre.status.running, 1);
    ASSERT_TRUE(pre.current.has_value());
    EXPECT_EQ(pre.current->pre_line, "1002");
    EXPECT_EQ(pre.current->pre_n, 10);
    EXPECT_EQ(pre.current->pre_done, r.covered);
    EXPECT_DOUBLE_EQ(pre.current->pre_pct, 10.0 * static_cast<double>(r.covered));
    ASSERT_EQ(pre.current->to_end_h.has_value(), c.to_end_h.has_value());
    if (c.to_end_h) {
      EXPECT_DOUBLE_EQ(*pre.current->to_end_h, *c.to_end_h);
    }
    EXPECT_EQ(pre.current->position, c.position);
    EXPECT_EQ(pre.current->rising, c.rising);
    ASSERT_TRUE(f.current && f.current->pre);
    EXPECT_EQ(f.current->pre->pre_line, "1002");
    // The other line has a hole, the running one's gaps show only as covered runs.
    EXPECT_EQ(row(pre, "1001").status, "holes");
  }
}

TEST(PreplotCoverage, RunningLineOutsideThePlanHasNoPlace) {
  const PreplotIndex index({pre_line("1002", 1, 10)});
  std::vector<Json> briefs;
  shoot(briefs, "1002P1001", {1, 2}, at("2026-10-15T08:00:00"));
  const WaivedPoints waived = {{"1002", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
  Options o;
  o.waived = &waived;
  const SurveyFigures f = figures(briefs, index, at("2026-10-15T08:05:00"), o);
  EXPECT_FALSE(f.pre->current.has_value());
  EXPECT_EQ(f.pre->status.running, 0);
  ASSERT_TRUE(f.current.has_value());
  EXPECT_FALSE(f.current->pre.has_value());
  EXPECT_EQ(f.totals.km, 0.0);

  // An empty preplot is no preplot.
  const PreplotIndex empty;
  const SurveyFigures g = figures(briefs, empty, at("2026-10-15T08:05:00"));
  EXPECT_FALSE(g.pre.has_value());
  EXPECT_FALSE(g.totals.km.has_value());
}

TEST(PreplotCoverage, NoShotsLeaveEveryLineToDo) {
  const PreplotIndex index({pre_line("1001", 1, 4)});
  const PreplotCoverage c = _coverage(index, {}, {}, {}, nullptr);
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0].status, "todo");
  EXPECT_TRUE(c.lines[0].first.empty());
  EXPECT_THAT(c.lines[0].covered_runs, IsEmpty());
  EXPECT_THAT(c.lines[0].holes, IsEmpty());
  EXPECT_THAT(c.cum, IsEmpty());
}

// ---- still to shoot and its CSV
// ------------------------------------------------------------------

std::vector<std::tuple<std::string, double, double, long long>> runs_of(
    const std::optional<PreplotCoverage>& pre) {
  std::vector<std::tuple<std::string, double, double, long long>> out;
  for (const auto& r : still_to_shoot(pre))
    out.emplace_back(r.kind, r.first_sp, r.last_sp, r.points);
  return out;
}

TEST(StillToShoot, RunsByLineState) {
  using R = std::tuple<std::string, double, double, long long>;
  struct Case {
    const char* name;
    std::vector<double> shots;  // on line 2001 (points 1..100), in shooting order
    bool running;
    std::vector<R> runs;
  };
  std::vector<double> up = range(1, 40);
  for (double p : range(46, 60)) up.push_back(p);
  std::vector<double> down = range(100, 61);
  for (double p : range(55, 41)) down.push_back(p);
  const std::vector<Case> cases = {
      {"running upwards", up, true, {R{"hole", 41, 45, 5}, R{"ahead", 61, 100, 40}}},
      {"running downwards", down, true, {R{"ahead", 1, 40, 40}, R{"hole", 56, 60, 5}}},
      {"running, nothing on the plan yet", {500}, true, {R{"ahead", 1, 100, 100}}},
      {"running, all shot", range(1, 100), true, {}},
      {"begun and left", up, false, {R{"hole", 41, 45, 5}, R{"hole", 61, 100, 40}}},
      {"not begun", {}, false, {R{"to shoot", 1, 100, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PreplotIndex index({pre_line("2001", 1, 100)});
    std::vector<Json> briefs;
    shoot(briefs, "2001P1001", c.shots, at("2026-10-15T08:00:00"), 5);
    if (c.shots.empty()) shoot(briefs, "5555P1001", {1}, at("2026-10-15T08:00:00"));
    const TimePoint now = c.running ? at("2026-10-15T08:30:00") : at("2026-10-20T00:00:00");
    const SurveyFigures f = figures(briefs, index, now);
    EXPECT_EQ(runs_of(f.pre), c.runs);
  }
}

TEST(StillToShoot, RunsReportTheirEndsAndLength) {
  const PreplotIndex index({pre_line("2001", 1, 120), pre_line("2002", 1, 100, true)});
  const WaivedPoints waived = {{"2002", {50}}};
  Options o;
  o.waived = &waived;
  std::vector<Json> briefs;
  shoot(briefs, "9000P1001", {1}, at("2026-10-15T08:00:00"));
  const SurveyFigures f = figures(briefs, index, at("2026-10-20T00:00:00"), o);
  const auto runs = still_to_shoot(f.pre);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].line, "2001");
  EXPECT_EQ(runs[0].kind, "to shoot");
  EXPECT_EQ(runs[0].points, 120);
  EXPECT_DOUBLE_EQ(runs[0].km, 119 * 25 / 1000.0);
  EXPECT_EQ(runs[0].first_e, 500000.0);
  EXPECT_EQ(runs[0].last_e, 500000.0 + 119 * 25);
  // Point 50 waived: one run of 99 points, measured straight from 49 to 51.
  EXPECT_EQ(runs[1].first_sp, 1);
  EXPECT_EQ(runs[1].last_sp, 100);
  EXPECT_EQ(runs[1].points, 99);
  EXPECT_NEAR(runs[1].km, (97 * std::sqrt(25.0 * 25 + 10 * 10) + 50) / 1000.0, 1e-12);
  EXPECT_EQ(runs[1].first_n, 6000000.0 + 10);  // point 1 is odd
}

TEST(StillToShoot, CsvText) {
  EXPECT_EQ(to_shoot_csv(std::nullopt),
            "line,kind,first_sp,last_sp,points,km,first_easting,first_northing,last_easting,last_"
            "northing\n");
  PreplotCoverage pre;
  auto add = [&](const std::string& key, std::vector<PreplotPoint> pts, std::string status,
                 long long covered, Runs covered_runs) {
    PreplotLineCoverage r;
    r.line = key;
    r.points = std::move(pts);
    r.n = static_cast<long long>(r.points.size());
    r.covered = covered;
    r.status = std::move(status);
    r.covered_runs = std::move(covered_runs);
    pre.lines.push_back(std::move(r));
  };
  add("L7", {{1001.0, 651234.25, 6000000.25}, {1001.5, 651240.0, 6000000.25}}, "todo", 0, {});
  add("A,B", {{12345.25, 1.0, 2.0}, {12346.0, 3.0, 4.0}}, "holes", 1, {{1, 1}});
  add("Q\"x", {{1234567.0, 0.05, 0.15}}, "todo", 0, {});
  add("done", {{1.0, 0.0, 0.0}}, "complete", 1, {{0, 0}});
  EXPECT_EQ(to_shoot_csv(pre),
            "line,kind,first_sp,last_sp,points,km,first_easting,first_northing,last_easting,last_"
            "northing\n"
            "L7,to shoot,1001,1001.5,2,0.006,651234.2,6000000.2,651240.0,6000000.2\n"
            "\"A,B\",hole,12345.2,12345.2,1,0.000,1.0,2.0,1.0,2.0\n"
            "\"Q\"\"x\",to shoot,1.23457e+06,1.23457e+06,1,0.000,0.1,0.1,0.1,0.1\n");
}

// ---- hours as text
// -------------------------------------------------------------------------------

TEST(FmtHm, HoursAndMinutes) {
  const std::vector<std::pair<std::optional<double>, std::string>> cases = {
      {std::nullopt, "\u2013"}, {0.0, "0 m"},
      {0.075, "4 m"},           {0.125, "8 m"},
      {59 / 60.0, "59 m"},      {1.0, "1 h 00 m"},
      {61 / 60.0, "1 h 01 m"},  {119.5 / 60, "2 h 00 m"},
      {25.5, "25 h 30 m"},      {100.0, "100 h 00 m"},
      {-0.5, "-30 m"},          {NAN, "\u2013"},
  };
  for (const auto& [h, text] : cases) EXPECT_EQ(fmt_hm(h), text) << (h ? *h : -1);
}

// ---- hole times
// -------------------------------------------------------------------------------------

TEST(HoleTimes, WhenEachPassFlewOverAHole) {
  const PreplotIndex index({pre_line("3001", 1001, 1401)});
  std::vector<double> around_hole = range(1001, 1200);
  for (double p : range(1210, 1401)) around_hole.push_back(p);
  std::vector<double> back(around_hole.rbegin(), around_hole.rend());
  // Shot points at an even pace: 18 s per point, 400 points in two hours.
  auto pass = [&](std::vector<Json>& briefs, const std::string& name,
                  const std::vector<double>& pts, const std::string& start) {
    const TimePoint t0 = at(start);
    for (double p : pts)
      briefs.push_back(
          brief(name, p,
                t0 + std::chrono::seconds(static_cast<long long>(18 * std::abs(p - pts.front())))));
  };
  std::vector<Json> briefs;
  pass(briefs, "3001P1001", around_hole, "2026-10-15T10:00:00");
  pass(briefs, "3001R1002", back, "2026-10-16T10:00:00");
  pass(briefs, "3001I1003", around_hole,
       "2026-10-17T10:00:00");  // infill: never the one that left it
  pass(briefs, "3001P1004", around_hole, "2026-10-18T10:00:00");  // NTBP
  // Ends on the hole's middle point without covering it.
  std::vector<double> to_mid = range(1100, 1205);
  pass(briefs, "3001R1005", to_mid, "2026-10-19T10:00:00");
  pass(briefs, "3001P1007", around_hole, "2026-10-20T10:00:00");
  pass(briefs, "3001P1006", around_hole, "2026-10-20T10:00:00");
  StatusMap status;
  for (double p : to_mid) status[{"3001R1005", p}] = "not_counted";
  Options o;
  o.status = &status;
  o.ntbp = std::set<std::string>{"3001P1004"};
  const SurveyFigures f = figures(briefs, index, at("2026-10-30T00:00:00"), o);
  ASSERT_THAT(row(*f.pre, "3001").holes, ElementsAre(Hole{1201, 1209, 9}));
  const auto times = hole_times(f);
  using P = std::pair<TimePoint, std::string>;
  EXPECT_THAT(times, ElementsAre(P{at("2026-10-15T11:01:12"), "3001P1001"},
                                 P{at("2026-10-16T10:58:48"), "3001R1002"},
                                 P{at("2026-10-19T10:31:30"), "3001R1005"},
                                 P{at("2026-10-20T11:01:12"), "3001P1006"},
                                 P{at("2026-10-20T11:01:12"), "3001P1007"}));

  // Without a coverage record there is nothing to place.
  SurveyFigures bare = f;
  bare.pre.reset();
  EXPECT_THAT(hole_times(bare), IsEmpty());
}

TEST(HoleTimes, TheRunningLinesGapsAreNoHoles) {
  const PreplotIndex index({pre_line("3001", 1, 20)});
  std::vector<Json> briefs;
  shoot(briefs, "3001P1001", {1, 2, 3, 8, 9}, at("2026-10-15T10:00:00"));
  const SurveyFigures f = figures(briefs, index, at("2026-10-15T10:05:00"));
  EXPECT_EQ(row(*f.pre, "3001").status, "running");
  EXPECT_THAT(hole_times(f), IsEmpty());
}

}  // namespace
}  // namespace qv::survey_figures
