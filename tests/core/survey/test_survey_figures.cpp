// The survey figures from shot briefs and line summaries: which briefs count,
// each line's record and status, the line changes and stops, the day records,
// the statistic cards, the totals and the running line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/survey/survey_figures.h"

namespace qv::survey_figures {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

TimePoint at(const std::string& text) { return *timefmt::parse_iso(text); }

// "2026-10-15 hh:mm:ss" on day `day` of October 2026.
std::string clock(int day, int h, int m, int s = 0) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-10-%02d %02d:%02d:%02d", day, h, m, s);
  return buf;
}

Json brief(const std::string& line, double sp, const std::string& time, int bits = 0,
           int source = 1) {
  Json b = Json::object();
  b["line_name"] = line;
  b["source_number"] = source;
  b["shot_point"] = sp;
  b["shot_time"] = time;
  const char* cols[] = {"not_fired", "timing_bad", "depth_bad", "pressure_bad", "autofires"};
  for (int k = 0; k < 5; ++k) b[cols[k]] = (bits >> k) & 1 ? 2 : 0;
  return b;
}

// A line of shots `every` seconds apart from `start`, shot points from sp0 by step.
void add_line(std::vector<Json>& briefs, const std::string& line, TimePoint start, int count,
              int every = 10, double sp0 = 1000, double step = 1) {
  for (int i = 0; i < count; ++i)
    briefs.push_back(
        brief(line, sp0 + step * i, timefmt::utc_iso(start + std::chrono::seconds(every * i))));
}

SurveyFigures run(const std::vector<Json>& briefs, TimePoint now, const Options& o = {},
                  const std::vector<Json>& lines = {}) {
  return survey_figures(std::span<const Json>(lines), std::span<const Json>(briefs), now, o);
}

const SurveyLine& line_named(const SurveyFigures& f, const std::string& name) {
  for (const auto& l : f.lines)
    if (l.name == name) return l;
  throw std::runtime_error("no line " + name);
}

std::vector<std::string> names(const SurveyFigures& f) {
  std::vector<std::string> out;
  for (const auto& l : f.lines) out.push_back(l.name);
  return out;
}

// ---- reading briefs -------------------------------------------------------------------

TEST(ShotBriefRows, ReadByNameOrByPosition) {
  const ShotBrief by_name =
      _brief(Json::parse(R"({"line_name": 1329, "shot_point": 0, "depth_bad": 3})"));
  EXPECT_EQ(by_name.line_name, "1329");
  EXPECT_EQ(by_name.shot_point, 0.0);
  EXPECT_TRUE(by_name.shot_time.is_null());
  EXPECT_THAT(by_name.findings, ElementsAre(false, false, true, false, false));
  const ShotBrief by_position =
      _brief(Json::parse(R"([1329.0, 2, 1001.5, "2026-10-15 03:41:07", 0, 1, null, 0, 0])"));
  EXPECT_EQ(by_position.line_name, "1329.0");
  EXPECT_EQ(by_position.source_number, 2);
  EXPECT_EQ(by_position.shot_point, 1001.5);
  EXPECT_THAT(by_position.findings, ElementsAre(false, true, false, false, false));
  for (const char* bad :
       {R"([1, 2, 3])", R"("1329P1001")", R"({"line_name": "L", "shot_point": "1001"})",
        R"({"line_name": "L", "shot_point": [1]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(_brief(Json::parse(bad)), std::invalid_argument);
    EXPECT_THROW(run({Json::parse(bad)}, at("2026-10-16T00:00:00")), std::invalid_argument);
  }
}

TEST(SurveyLines, WhichBriefsCount) {
  std::vector<Json> briefs = {
      brief("Off-Line", 1, clock(15, 1, 0)),
      brief("off_line", 2, clock(15, 1, 1)),
      brief("  OFF LINE ", 3, clock(15, 1, 2)),
      brief("offline", 4, clock(15, 1, 3)),
      brief("", 5, clock(15, 1, 4)),
      brief("1001P1001", 0, clock(15, 2, 0)),
      brief("1001P1001", 1, "2026-10-15T02:00:10.750"),
      brief("1001P1001", 2, ""),
      brief("1001P1001", 3, "15/10/2026 02:00:20"),
  };
  Json no_sp = brief("1001P1001", 9, clock(15, 2, 1));
  no_sp["shot_point"] = nullptr;
  briefs.push_back(no_sp);
  Json number_name = brief("x", 7, clock(15, 3, 0));
  number_name["line_name"] = 1329;
  briefs.push_back(number_name);
  Options o;
  o.ntbp = std::set<std::string>{"1329"};
  const SurveyFigures f = run(briefs, at("2026-10-20T00:00:00"), o);
  EXPECT_THAT(names(f), ElementsAre("offline", "1001P1001", "1329"));
  const SurveyLine& l = line_named(f, "1001P1001");
  EXPECT_EQ(l.n_shots, 2);
  EXPECT_EQ(l.sp_first, 0.0);
  EXPECT_EQ(l.end, at("2026-10-15T02:00:10"));
  EXPECT_EQ(f.totals.untimed, 2);
  EXPECT_TRUE(line_named(f, "1329").ntbp);
}

TEST(SurveyLines, LocalHeaderClockIsTurnedIntoUtc) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "Etc/GMT-2", 1);  // two hours east of UTC
  ::tzset();
  Options local;
  local.basis = "local";
  Options capital;
  capital.basis = "Local";
  const std::vector<Json> briefs = {brief("1001P1001", 1, clock(15, 3, 41, 7))};
  const auto in_local = run(briefs, at("2026-10-16T00:00:00"), local).lines.at(0).start;
  const auto in_capital = run(briefs, at("2026-10-16T00:00:00"), capital).lines.at(0).start;
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(in_local, at("2026-10-15T01:41:07"));
  EXPECT_EQ(in_capital, at("2026-10-15T03:41:07"));
}

TEST(SurveyLines, ShootingTimeHoldsAndTheMedianInterval) {
  std::vector<Json> briefs;
  // Descending shot points, given out of time order: 0 s, 10, 70 (60 s gap),
  // 131 (61 s gap: a hold), 131 again, 141.
  const int offsets[] = {70, 0, 131, 10, 141, 131};
  const double sps[] = {1097, 1100, 1096, 1099, 1094, 1095};
  for (int i = 0; i < 6; ++i)
    briefs.push_back(
        brief("1001P1001", sps[i],
              timefmt::utc_iso(at("2026-10-15T10:00:00") + std::chrono::seconds(offsets[i])),
              i == 0 ? 1 | 4 : 0));
  briefs.push_back(brief("1002P1001", 5, clock(15, 12, 0)));
  const SurveyFigures f = run(briefs, at("2026-10-20T00:00:00"));
  const SurveyLine& l = line_named(f, "1001P1001");
  EXPECT_EQ(l.n_shots, 6);
  EXPECT_EQ(l.sp_first, 1100);
  EXPECT_EQ(l.sp_last, 1094);
  EXPECT_DOUBLE_EQ(l.shoot_h, (10 + 60 + 0 + 10) / 3600.0);
  ASSERT_EQ(l.holds.size(), 1u);
  EXPECT_EQ(l.holds[0], std::make_pair(at("2026-10-15T10:01:10"), at("2026-10-15T10:02:11")));
  EXPECT_EQ(l.interval_s, 10.0);  // median of 10, 60, 0, 10
  EXPECT_EQ(l.clean, 5);
  EXPECT_THAT(l.counts, ElementsAre(1, 0, 1, 0, 0));
  EXPECT_EQ(l.missing, 1);  // 1098 on the 1-point grid
  EXPECT_DOUBLE_EQ(l.took_h, 141 / 3600.0);
  EXPECT_EQ(l.letter, "P");
  EXPECT_EQ(l.kind, "Prime");
  EXPECT_EQ(l.number, "1001");
  EXPECT_EQ(l.seq, "seq 001 (P1)");

  const SurveyLine& one = line_named(f, "1002P1001");
  EXPECT_EQ(one.shoot_h, 0.0);
  EXPECT_THAT(one.holds, IsEmpty());
  EXPECT_FALSE(one.interval_s.has_value());
  EXPECT_EQ(one.missing, 0);
  EXPECT_EQ(one.took_h, 0.0);
}

TEST(SurveyLines, GridMissingCountsShotPointsSkippedOnTheLinesOwnStep) {
  std::vector<Json> briefs;
  int k = 0;
  for (double sp : {1000.0, 1002.0, 1004.0, 1010.0})
    briefs.push_back(brief("1001P1001", sp, clock(15, 10, 0, k++)));
  EXPECT_EQ(run(briefs, at("2026-10-20T00:00:00")).lines.at(0).missing, 2);
}

TEST(SurveyLines, ShotManagementDecidesCleanRejectedAndExtra) {
  std::vector<Json> briefs = {
      brief("1001P1001", 1, clock(15, 1, 0), 2), brief("1001P1001", 2, clock(15, 1, 1)),
      brief("1001P1001", 3, clock(15, 1, 2), 8), brief("1001P1001", 4.0004, clock(15, 1, 3)),
      brief("1001P1001", 5, clock(15, 1, 4))};
  const StatusMap status = {{{"1001P1001", 1.0}, "production"},
                            {{"1001P1001", 2.0}, "reshoot"},
                            {{"1001P1001", 4.0}, "not_counted"}};
  Options o;
  o.status = &status;
  const SurveyFigures managed = run(briefs, at("2026-10-20T00:00:00"), o);
  const SurveyLine& m = managed.lines.at(0);
  // 1: production despite a finding; 2: reshoot; 3: no word, a finding;
  // 4.0004 rounds to 4: not counted (clean: no finding, yet its word decides); 5: no word, clean.
  EXPECT_EQ(m.clean, 2);
  EXPECT_EQ(m.rejected, 1);
  EXPECT_EQ(m.extra, 1);
  EXPECT_TRUE(managed.totals.production);

  const StatusMap empty;
  o.status = &empty;
  const SurveyFigures empty_map = run(briefs, at("2026-10-20T00:00:00"), o);
  const SurveyFigures plain = run(briefs, at("2026-10-20T00:00:00"));
  EXPECT_EQ(empty_map.lines.at(0).clean, 3);
  EXPECT_EQ(plain.lines.at(0).clean, 3);
  EXPECT_EQ(plain.lines.at(0).rejected, 0);
  EXPECT_EQ(plain.lines.at(0).extra, 0);
  EXPECT_TRUE(empty_map.totals.production);
  EXPECT_FALSE(plain.totals.production);
}

TEST(SurveyLines, TheLatestEndingLineRunsWithinHalfAnHour) {
  struct Case {
    const char* name;
    std::chrono::seconds since_end;
    bool ntbp;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"1800 s", 1800s, false, "Running"},
      {"1801 s", 1801s, false, "Done"},
      {"ends after now", -60s, false, "Running"},
      {"NTBP", 10s, true, "NTBP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Json> briefs;
    add_line(briefs, "1001P1001", at("2026-10-15T08:00:00"), 3);
    add_line(briefs, "1002P1001", at("2026-10-15T10:00:00"), 3);  // ends 10:00:20
    Options o;
    if (c.ntbp) o.ntbp = std::set<std::string>{"1002P1001"};
    const SurveyFigures f = run(briefs, at("2026-10-15T10:00:20") + c.since_end, o);
    EXPECT_EQ(line_named(f, "1002P1001").status, c.status);
    EXPECT_EQ(line_named(f, "1001P1001").status, "Done");
    EXPECT_EQ(f.current.has_value(), std::string(c.status) == "Running");
    EXPECT_EQ(f.totals.running, std::string(c.status) == "Running" ? 1 : 0);
  }
}

TEST(SurveyLines, OrderAndTiesBetweenLines) {
  std::vector<Json> briefs;
  add_line(briefs, "B", at("2026-10-15T09:00:00"), 2);  // ends 09:00:10
  add_line(briefs, "A", at("2026-10-15T08:00:00"), 2);
  add_line(briefs, "C", at("2026-10-15T09:00:00"), 1);     // same start as B
  add_line(briefs, "D", at("2026-10-15T09:00:05"), 2);     // ends 09:00:15
  add_line(briefs, "E", at("2026-10-15T09:00:10"), 2, 5);  // ends 09:00:15 too
  const SurveyFigures f = run(briefs, at("2026-10-15T09:10:00"));
  EXPECT_THAT(names(f), ElementsAre("A", "B", "C", "D", "E"));
  EXPECT_EQ(line_named(f, "D").status, "Running");  // the earlier start of the two latest ends
  EXPECT_EQ(line_named(f, "E").status, "Done");
  EXPECT_TRUE(run({}, at("2026-10-15T09:10:00")).lines.empty());
}

TEST(SurveyLines, SummariesGiveReportsAndDeletedMarks) {
  std::vector<Json> briefs;
  add_line(briefs, "1001P1001", at("2026-10-15T08:00:00"), 2);
  add_line(briefs, "1002P1001", at("2026-10-15T09:00:00"), 2);
  const std::vector<Json> summaries = {
      Json::parse(
          R"({"line_name": "1001P1001", "report_utc": "2026-10-15T10:00:00", "report_file": "a.pdf"})"),
      Json::parse(
          R"({"line_name": "1001P1001", "report_utc": "", "report_file": null, "deleted_utc": "x"})"),
      Json::parse(
          R"({"line_name": "1002P1001", "report_utc": "2026-10-15T11:00:00", "report_file": "b.pdf"})"),
      Json::parse(R"({"line_name": "9999P1001", "report_utc": "2026-10-15T11:00:00"})"),
  };
  const SurveyFigures f = run(briefs, at("2026-10-20T00:00:00"), {}, summaries);
  const SurveyLine& a = line_named(f, "1001P1001");
  EXPECT_FALSE(a.report);
  EXPECT_EQ(a.report_file, "");
  EXPECT_TRUE(a.deleted);
  const SurveyLine& b = line_named(f, "1002P1001");
  EXPECT_TRUE(b.report);
  EXPECT_EQ(b.report_file, "b.pdf");
  EXPECT_FALSE(b.deleted);
  EXPECT_EQ(f.lines.size(), 2u);
  EXPECT_THAT(f.totals.reports_due, ElementsAre("1001P1001"));
}

// ---- gaps and days
// -------------------------------------------------------------------------------

TEST(SurveyGaps, ChangesStopsAndOverlaps) {
  std::vector<Json> briefs;
  add_line(briefs, "A", at("2026-10-15T00:00:00"), 2);  // ends 00:00:10
  add_line(briefs, "B", at("2026-10-15T04:00:10"), 2);  // 4.0 h later: a change
  add_line(briefs, "C", at("2026-10-15T08:00:21"), 2);  // 4 h 1 s after B: a stop
  add_line(briefs, "D", at("2026-10-15T08:00:31"), 2);  // starts as C ends: no gap
  add_line(briefs, "E", at("2026-10-15T08:00:35"), 2);  // before D ends: no gap
  const SurveyFigures f = run(briefs, at("2026-10-20T00:00:00"));
  ASSERT_EQ(f.gaps.size(), 2u);
  EXPECT_EQ(f.gaps[0].kind, "change");
  EXPECT_EQ(f.gaps[0].hours, 4.0);
  EXPECT_EQ(f.gaps[0].after, "A");
  EXPECT_EQ(f.gaps[0].before, "B");
  EXPECT_EQ(f.gaps[0].from, at("2026-10-15T00:00:10"));
  EXPECT_EQ(f.gaps[0].to, at("2026-10-15T04:00:10"));
  EXPECT_EQ(f.gaps[1].kind, "stop");
  EXPECT_DOUBLE_EQ(f.gaps[1].hours, 4.0 + 1 / 3600.0);
  EXPECT_EQ(f.totals.stops, 1);
  EXPECT_DOUBLE_EQ(f.days.at(0).change_h, 4.0);
  EXPECT_DOUBLE_EQ(f.days.at(0).stop_h, 4.0 + 1 / 3600.0);
  ASSERT_TRUE(f.stats.change_h.has_value());
  EXPECT_EQ(f.stats.change_h->n, 1);
}

TEST(SurveyDays, ShootingSplitsAtMidnight) {
  std::vector<Json> briefs;
  add_line(briefs, "1001P1001", at("2026-10-15T23:45:00"), 31, 60);  // 23:45 .. 00:15
  const SurveyFigures f = run(briefs, at("2026-10-25T00:00:00"));
  ASSERT_EQ(f.days.size(), 2u);
  EXPECT_EQ(f.days[0].date, at("2026-10-15T00:00:00"));
  EXPECT_DOUBLE_EQ(f.days[0].shoot_h, 0.25);
  EXPECT_DOUBLE_EQ(f.days[1].shoot_h, 0.25);
  EXPECT_EQ(f.days[0].shots, 15);
  EXPECT_EQ(f.days[1].shots, 16);
  EXPECT_EQ(f.days[0].n_lines, 1);
  EXPECT_DOUBLE_EQ(f.days[0].elapsed_h, 0.25);
  EXPECT_DOUBLE_EQ(f.days[0].on_line, 1.0);
  EXPECT_EQ(f.days[1].lines_done, 1);
  EXPECT_EQ(f.days[0].lines_done, 0);
}

TEST(SurveyDays, HoldsAndEqualTimes) {
  std::vector<Json> briefs = {
      brief("L", 1, clock(15, 10, 0, 0)), brief("L", 2, clock(15, 10, 1, 0)),
      brief("L", 3, clock(15, 10, 2, 1)), brief("L", 4, clock(15, 10, 2, 1))};
  const SurveyFigures f = run(briefs, at("2026-10-25T00:00:00"));
  EXPECT_DOUBLE_EQ(f.days.at(0).shoot_h, 60 / 3600.0);
  EXPECT_DOUBLE_EQ(f.days.at(0).hold_h, 61 / 3600.0);
  EXPECT_EQ(f.totals.holds, 1);
  EXPECT_DOUBLE_EQ(f.totals.hold_h, 61 / 3600.0);
}

TEST(SurveyDays, TheSpanRunsOnToNowWhileTheLastShotIsFresh) {
  struct Case {
    const char* name;
    TimePoint now;
    double last_elapsed;
    bool today;
    std::size_t days;
  };
  // One line 06:00 .. 08:00 on the 15th.
  const std::vector<Case> cases = {
      {"11 h after", at("2026-10-15T19:00:00"), 13.0, true, 1},
      {"13 h after", at("2026-10-15T21:00:00"), 2.0, false, 1},
      {"before the last shot", at("2026-10-15T07:00:00"), 2.0, false, 1},
      {"at the last shot", at("2026-10-15T08:00:00"), 2.0, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Json> briefs;
    add_line(briefs, "L", at("2026-10-15T06:00:00"), 121, 60);
    const SurveyFigures f = run(briefs, c.now);
    ASSERT_EQ(f.days.size(), c.days);
    EXPECT_DOUBLE_EQ(f.days.back().elapsed_h, c.last_elapsed);
    int todays = 0;
    for (const auto& d : f.days) todays += d.today;
    EXPECT_EQ(todays, c.today ? 1 : 0);
    EXPECT_FALSE(f.days.front().full);
  }
}

TEST(SurveyDays, FullDaysAndTheirSevenDayMedian) {
  // Shooting from 06:00 on the 1st to 12:00 on the 12th, but silent on the
  // 5th and 6th (a stop). Day shots differ by day.
  std::vector<Json> briefs;
  int sp = 1;
  for (int day = 1; day <= 12; ++day) {
    if (day == 5 || day == 6) continue;
    const int count = 10 * day;
    const TimePoint from = at(clock(day, day == 1 ? 6 : 0, 0));
    for (int i = 0; i < count; ++i)
      briefs.push_back(
          brief(day < 5 ? "A" : "B", sp++, timefmt::utc_iso(from + std::chrono::seconds(i))));
  }
  // Stretch the span to 12:00 on the 12th.
  briefs.push_back(brief("B", sp++, clock(12, 12, 0)));
  const SurveyFigures f = run(briefs, at("2026-10-30T00:00:00"));
  ASSERT_EQ(f.days.size(), 12u);
  EXPECT_DOUBLE_EQ(f.days[0].elapsed_h, 18.0);
  EXPECT_FALSE(f.days[0].full);
  EXPECT_FALSE(f.days[0].med7.has_value());
  EXPECT_EQ(f.days[1].med7, 20.0);  // the first full day: its own shots
  // The 5th: inside the span, nothing shot.
  EXPECT_TRUE(f.days[4].full);
  EXPECT_EQ(f.days[4].shots, 0);
  EXPECT_FALSE(f.days[4].clean_pct.has_value());
  EXPECT_EQ(f.days[4].on_line, 0.0);
  // Full days 2,3,4,5(0),6(0),7,8 -> median of {20,30,40,0,0,70,80} = 30.
  EXPECT_EQ(f.days[7].med7, 30.0);
  // The ninth day: the last seven full days are 3..9 -> {30,40,0,0,70,80,90}.
  EXPECT_EQ(f.days[8].med7, 40.0);
  EXPECT_FALSE(f.days[11].full);  // 12 hours
  EXPECT_EQ(f.days[2].clean_pct, 100.0);
  ASSERT_TRUE(f.stats.day_shots.has_value());
  EXPECT_EQ(f.stats.day_shots->n, 10);
}

// ---- cards, totals and the running line
// ---------------------------------------------------------------

TEST(SurveyTotalsAndCards, NoLinesAtAll) {
  const SurveyFigures f = run({}, at("2026-10-15T00:00:00"));
  EXPECT_FALSE(f.stats.day_shots || f.stats.day_on_line || f.stats.change_h || f.stats.line_h ||
               f.stats.line_clean || f.stats.interval_s);
  const SurveyTotals& t = f.totals;
  EXPECT_EQ(t.shots + t.clean + t.rejected + t.extra + t.lines + t.done + t.running + t.ntbp +
                t.stops + t.holds,
            0);
  EXPECT_EQ(t.elapsed_h + t.shoot_h + t.change_h + t.stop_h + t.hold_h, 0.0);
  EXPECT_THAT(t.issues, ElementsAre(0, 0, 0, 0, 0));
  EXPECT_THAT(t.by_letter, ElementsAre(0, 0, 0, 0));
  EXPECT_THAT(t.reports_due, IsEmpty());
  EXPECT_FALSE(t.clean_pct || t.on_line || t.first || t.last || t.km);
  EXPECT_FALSE(f.current.has_value());
  EXPECT_FALSE(f.pre.has_value());
  EXPECT_THAT(f.gaps, IsEmpty());
  EXPECT_THAT(f.days, IsEmpty());
  EXPECT_EQ(f.basis, "utc");
}

TEST(SurveyTotalsAndCards, RunningAndNtbpLinesCountOnlyInShotTotals) {
  std::vector<Json> briefs;
  add_line(briefs, "1001P1001", at("2026-10-15T01:00:00"), 4, 10);  // done, interval 10
  add_line(briefs, "1002X1001", at("2026-10-15T02:00:00"), 3, 20);  // done, unknown letter
  add_line(briefs, "1003R1001", at("2026-10-15T03:00:00"), 5, 30);  // NTBP
  add_line(briefs, "1004I1001", at("2026-10-15T05:30:00"), 6, 10);  // running, after a 2.5 h change
  briefs.push_back(
      brief("1001P1001", 2000, clock(15, 1, 0, 40), 1 | 16));  // a dirty shot of line 1
  Options o;
  o.ntbp = std::set<std::string>{"1003R1001"};
  const SurveyFigures f = run(briefs, at("2026-10-15T05:31:00"), o);
  const SurveyTotals& t = f.totals;
  EXPECT_EQ(t.shots, 5 + 3 + 5 + 6);
  EXPECT_EQ(t.clean, t.shots - 1);
  EXPECT_THAT(t.issues, ElementsAre(1, 0, 0, 0, 1));
  EXPECT_EQ(t.lines, 4);
  EXPECT_EQ(t.done, 2);
  EXPECT_EQ(t.running, 1);
  EXPECT_EQ(t.ntbp, 1);
  EXPECT_THAT(t.by_letter, ElementsAre(1, 0, 0, 0));
  EXPECT_THAT(t.reports_due, ElementsAre("1001P1001", "1002X1001"));
  EXPECT_EQ(t.first, at("2026-10-15T01:00:00"));
  EXPECT_EQ(t.last, at("2026-10-15T05:30:50"));
  ASSERT_TRUE(f.stats.line_h && f.stats.interval_s && f.stats.line_clean);
  EXPECT_EQ(f.stats.line_h->n, 2);
  EXPECT_EQ(f.stats.interval_s->values, (std::vector<double>{10.0, 20.0}));
  EXPECT_EQ(f.stats.line_clean->values, (std::vector<double>{80.0, 100.0}));
  EXPECT_FALSE(f.stats.day_shots.has_value());  // no full day
  ASSERT_TRUE(f.current.has_value());
  EXPECT_EQ(f.current->line.name, "1004I1001");
  EXPECT_EQ(f.current->line.status, "Running");
  EXPECT_DOUBLE_EQ(*f.current->change_before_h, (5.5 - (3 + 120 / 3600.0)));
  EXPECT_EQ(f.current->rate_h, 360.0);
  EXPECT_FALSE(f.current->pre.has_value());
  EXPECT_FALSE(t.km.has_value());
}

TEST(SurveyTotalsAndCards, RunningFirstLineHasNoChangeBefore) {
  std::vector<Json> briefs;
  add_line(briefs, "1001P1001", at("2026-10-15T01:00:00"), 1);
  const SurveyFigures f = run(briefs, at("2026-10-15T01:10:00"));
  ASSERT_TRUE(f.current.has_value());
  EXPECT_FALSE(f.current->change_before_h.has_value());
  EXPECT_FALSE(f.current->rate_h.has_value());
}

TEST(SurveyTotalsAndCards, ChangeBeforeTheRunningLine) {
  std::vector<Json> briefs;
  add_line(briefs, "A", at("2026-10-15T01:00:00"), 1);
  add_line(briefs, "B", at("2026-10-15T03:30:00"), 2);
  const SurveyFigures f = run(briefs, at("2026-10-15T03:40:00"));
  ASSERT_TRUE(f.current.has_value());
  EXPECT_EQ(f.current->change_before_h, 2.5);
}

TEST(SurveyTotalsAndCards, HoursComeFromTheDayRecords) {
  std::vector<Json> briefs;
  add_line(briefs, "A", at("2026-10-15T22:00:00"), 61, 60);  // 22:00 .. 23:00
  add_line(briefs, "B", at("2026-10-16T01:00:00"), 61, 60);  // after a 2 h change over midnight
  const SurveyFigures f = run(briefs, at("2026-10-30T00:00:00"));
  // Sums of 120 one-minute pieces: equal within rounding.
  EXPECT_NEAR(f.totals.shoot_h, 2.0, 1e-12);
  EXPECT_DOUBLE_EQ(f.totals.change_h, 2.0);
  EXPECT_DOUBLE_EQ(f.days.at(0).change_h, 1.0);
  EXPECT_DOUBLE_EQ(f.totals.elapsed_h, 4.0);
  EXPECT_NEAR(*f.totals.on_line, 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(*f.totals.clean_pct, 100.0);
}

}  // namespace
}  // namespace qv::survey_figures
