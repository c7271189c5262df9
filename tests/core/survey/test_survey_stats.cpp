// Statistics primitives, line-name parts, the survey clock and grid gaps.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <tuple>

#include "core/config/line_naming.h"
#include "core/survey/survey_stats.h"

namespace qv::survey_stats {
namespace {

using std::nullopt;
using namespace std::chrono;

TEST(Pct, LinearInterpolationBetweenNeighbouringRanks) {
  struct Case {
    std::vector<double> vals;
    double q;
    double want;
  };
  const std::vector<Case> cases = {
      {{10, 20, 30, 40, 50}, 0.5, 30.0}, {{10, 20, 30, 40, 50}, 0.1, 14.0},
      {{10, 20, 30, 40, 50}, 0.9, 46.0}, {{4, 1, 3, 2}, 0.5, 2.5},
      {{4, 1, 3, 2}, 0.25, 1.75},        {{4, 1, 3, 2}, 0.0, 1.0},
      {{4, 1, 3, 2}, 1.0, 4.0},          {{7}, 0.9, 7.0},
  };
  for (const auto& c : cases) {
    const auto got = pct(c.vals, c.q);
    ASSERT_TRUE(got.has_value());
    EXPECT_DOUBLE_EQ(*got, c.want) << ::testing::PrintToString(c.vals) << " q=" << c.q;
  }
  EXPECT_EQ(pct(std::vector<double>{}, 0.5), nullopt);
  EXPECT_THROW(pct(std::vector<double>{1, 2}, 1.5), std::invalid_argument);
  EXPECT_THROW(pct(std::vector<double>{1, 2}, -0.1), std::invalid_argument);
  EXPECT_THROW(pct(std::vector<double>{1, 2}, NAN), std::invalid_argument);
}

TEST(Summary, WhatAStatisticCardShows) {
  struct Case {
    std::vector<std::optional<double>> vals;
    StatSummary want;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       {5.5, 5.5, 1.9, 9.1, 1, 10, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}},
      {{5}, {5, 5, 5, 5, 5, 5, 1, {5}}},
      {{3, nullopt, 1, 2}, {2.0, 2.0, 1.2, 2.8, 1, 3, 3, {3, 1, 2}}},
      {{0, nullopt, 5}, {2.5, 2.5, 0.5, 4.5, 0, 5, 2, {0, 5}}},
  };
  for (const auto& c : cases) {
    const auto s = summary(c.vals);
    ASSERT_TRUE(s.has_value());
    EXPECT_DOUBLE_EQ(s->median, c.want.median);
    EXPECT_DOUBLE_EQ(s->mean, c.want.mean);
    EXPECT_DOUBLE_EQ(s->p10, c.want.p10);
    EXPECT_DOUBLE_EQ(s->p90, c.want.p90);
    EXPECT_EQ(s->min, c.want.min);
    EXPECT_EQ(s->max, c.want.max);
    EXPECT_EQ(s->n, c.want.n);
    EXPECT_EQ(s->values, c.want.values);  // input order, not sorted
  }
  EXPECT_EQ(summary(std::vector<std::optional<double>>{}), nullopt);
  EXPECT_EQ(summary(std::vector<std::optional<double>>{nullopt, nullopt}), nullopt);
}

TEST(Summary, StoredValuesMayBeNumericText) {
  const auto s = summary(Json::parse(R"(["12.5", " 3 ", 7, null, "1e1"])"));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->n, 4);
  EXPECT_EQ(s->min, 3.0);
  EXPECT_EQ(s->max, 12.5);
  EXPECT_DOUBLE_EQ(s->median, 8.5);
  EXPECT_DOUBLE_EQ(s->mean, 8.125);
  EXPECT_THROW(summary(Json::parse(R"([1, "abc"])")), std::invalid_argument);
  EXPECT_THROW(summary(Json::parse(R"([1, [2]])")), std::invalid_argument);
}

TEST(Skewed, MeanStrictlyBeyondFourPercentOfTheMedian) {
  struct Case {
    std::vector<std::optional<double>> vals;
    bool want;
  };
  const std::vector<Case> cases = {
      {{100, 100, 112}, false},  // 4.0 equals the threshold
      {{100, 100, 112.0001}, true},
      {{100, 100, 104}, false},
      {{0, 0, 1e-09}, true},  // a zero median uses the 1e-09 floor
      {{2, 2, 2}, false},
      {{1, 50}, false},  // fewer than 3 values
      {{7}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(skewed(summary(c.vals)), c.want) << ::testing::PrintToString(c.vals);
  EXPECT_FALSE(skewed(nullopt));
}

// ---- line-name parts ---------------------------------------------------------------

TEST(NumKey, OneKeyHoweverTheNumberIsWritten) {
  struct Case {
    Json value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {1329, "1329"},
      {1329.0, "1329"},
      {"1329.00", "1329"},
      {"01329", "1329"},
      {"+1329", "1329"},
      {"  1329 ", "1329"},
      {"1e3", "1000"},
      {"-0", "0"},
      {-0.0, "0"},
      {1329.5, "1329.5"},
      {1234.5678, "1234.57"},
      {1234567.5, "1.23457e+06"},
      {0.00001, "1e-05"},
      {1329.0001, "1329"},
      {"abc", "abc"},
      {"1,329", "1,329"},
      {"", ""},
      {" x ", "x"},
      {nullptr, "None"},
      {-42, "-42"},
      {1e20, "100000000000000000000"},
      {"0000", "0"},
      {"inf", "inf"},
      {"-Infinity", "-inf"},
      {"nan", "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(num_key(c.value), c.want) << c.value.dump();
  EXPECT_EQ(num_key(std::string("01329")), "1329");
  EXPECT_EQ(num_key("1329.00"), "1329");
  EXPECT_EQ(num_key(1329.0), "1329");
}

TEST(LineNameParts, TakeAPartTheSegdLineName) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> letter, number;
    std::optional<LineNameParts> parts;
    std::string seq, kind;
  };
  const std::vector<Case> cases = {
      {"1697P1544", "P", "1697", LineNameParts{"1697", "P", "P1", "544"}, "seq 544 (P1)", "Prime"},
      {"  1697p1544 ", "P", "1697", LineNameParts{"1697", "P", "P1", "544"}, "seq 544 (P1)",
       "Prime"},
      {"01697P1544", "P", "1697", LineNameParts{"1697", "P", "P1", "544"}, "seq 544 (P1)", "Prime"},
      {"1697P10544", "P", "1697", LineNameParts{"1697", "P", "P1", "0544"}, "seq 0544 (P1)",
       "Prime"},
      {"1697P0544", "P", "1697", nullopt, "", "Prime"},  // short shape only
      {"1697P1", "P", "1697", nullopt, "", "Prime"},
      {"1329", nullopt, "1329", nullopt, "", ""},
      {"01329", nullopt, "1329", nullopt, "", ""},
      {"P1544", nullopt, nullopt, nullopt, "", ""},
      {"1697PP1544", nullopt, nullopt, nullopt, "", ""},
      {"1697 P1544", nullopt, nullopt, nullopt, "", ""},
      {"1697P1544A", nullopt, nullopt, nullopt, "", ""},
      {"12.5", nullopt, nullopt, nullopt, "", ""},
      {"", nullopt, nullopt, nullopt, "", ""},
      {nullopt, nullopt, nullopt, nullopt, "", ""},
      {"1697N2001", "N", "1697", LineNameParts{"1697", "N", "N2", "001"}, "seq 001 (N2)", "N"},
      {"1697X1544", "X", "1697", LineNameParts{"1697", "X", "X1", "544"}, "seq 544 (X1)", "X"},
      {"1697I3007", "I", "1697", LineNameParts{"1697", "I", "I3", "007"}, "seq 007 (I3)", "Infill"},
      {"1697R1002", "R", "1697", LineNameParts{"1697", "R", "R1", "002"}, "seq 002 (R1)",
       "Reshoot"},
      // Odd but valid shapes.
      {"0x10", "X", "0", LineNameParts{"0", "X", "X1", "0"}, "seq 0 (X1)", "X"},
      {"1e400", "E", "1", LineNameParts{"1", "E", "E4", "00"}, "seq 00 (E4)", "E"},
  };
  for (const auto& c : cases) {
    const std::string label = c.name.value_or("<none>");
    EXPECT_EQ(line_letter(c.name), c.letter) << label;
    EXPECT_EQ(line_number(c.name), c.number) << label;
    EXPECT_EQ(line_parts(c.name), c.parts) << label;
    EXPECT_EQ(seq_text(c.name), c.seq) << label;
    EXPECT_EQ(kind_of(c.name), c.kind) << label;
  }
}

// The survey figures' own off-line rule; line_naming::is_off_line is a different one.
TEST(SurveyIsOffLine, UnderscoresAndBlanksReadAsHyphens) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"Off-Line", true},    {"off_line", true}, {"OFF LINE", true},
      {"off-line ", true},   {"offline", false}, {"off--line", false},
      {"off - line", false}, {"", false},        {nullopt, false},
  };
  for (const auto& [name, want] : cases)
    EXPECT_EQ(is_off_line(name), want) << name.value_or("<none>");
}

// The two off-line rules are kept apart on purpose: neither stands in for the other.
TEST(SurveyIsOffLine, DiffersFromTheLineNamingRule) {
  const std::vector<std::tuple<std::string, bool, bool>> cases = {
      // name, survey figures, line names
      {"off_line", true, false},  {"OFF_LINE", true, false}, {"OFFLINE", false, true},
      {" Off-Line ", true, true}, {"Off Line", true, true},
  };
  for (const auto& [name, survey, lines] : cases) {
    EXPECT_EQ(is_off_line(name), survey) << name;
    EXPECT_EQ(line_naming::is_off_line(name), lines) << name;
  }
}

// ---- clock, spreads and grid gaps -------------------------------------------------------------

TimePoint utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return TimePoint(
      duration_cast<microseconds>(sys_days(year(y) / month(mo) / day(d)).time_since_epoch() +
                                  hours(h) + minutes(mi) + seconds(s)));
}

TEST(ToUtc, ReadsHeaderTimesAndRefusesWhatDoesNotExist) {
  struct Case {
    std::optional<std::string> text;
    std::optional<TimePoint> want;
  };
  const std::vector<Case> cases = {
      {"2026-10-15 03:41:07", utc(2026, 10, 15, 3, 41, 7)},
      {"  2026-10-15T03:41:07.250Z ", utc(2026, 10, 15, 3, 41, 7)},
      {"2026-1-5 3:4:7", utc(2026, 1, 5, 3, 4, 7)},
      {"2024-02-29 23:59:59", utc(2024, 2, 29, 23, 59, 59)},
      {"2026-1-5  \t3:4:7", utc(2026, 1, 5, 3, 4, 7)},
      {"2026-10-15   03:41:07", nullopt},  // the 19 characters end inside the time
      {"2026-10-15", nullopt},
      {"2026-02-30 01:00:00", nullopt},
      {"2025-02-29 01:00:00", nullopt},
      {"2026-10-15 03:41:60", nullopt},
      {"2026-10-15 24:00:00", nullopt},
      {"26-10-15 03:41:07", nullopt},
      {"2026-10-15 03:41:07 x",
       utc(2026, 10, 15, 3, 41, 7)},  // after 19 characters nothing is read
      {"2026-10-15 3:4:7 x", nullopt},
      {"", nullopt},
      {nullopt, nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(to_utc(c.text), c.want) << c.text.value_or("<none>");
  // Only the exact word "local" changes the basis.
  for (const char* basis : {"utc", "UTC", "Local", ""}) {
    EXPECT_EQ(to_utc("2026-10-15 03:41:07", basis), utc(2026, 10, 15, 3, 41, 7)) << basis;
  }
}

TEST(ToUtc, LocalHeaderClockIsConvertedWithTheOffsetOfItsDate) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC-2", 1);  // two hours ahead of UTC
  tzset();
  EXPECT_EQ(to_utc("2026-10-15 03:41:07", "local"), utc(2026, 10, 15, 1, 41, 7));
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // summer time on the date counts
  tzset();
  EXPECT_EQ(to_utc("2026-07-01 12:00:00", "local"), utc(2026, 7, 1, 10, 0, 0));
  EXPECT_EQ(to_utc("2026-01-01 12:00:00", "local"), utc(2026, 1, 1, 11, 0, 0));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Spread, AddsHoursToEachDayTheStretchTouches) {
  DayHours acc;
  acc[utc(2026, 3, 1)]["shoot"] = 0.5;
  _spread(acc, utc(2026, 3, 1, 23), utc(2026, 3, 3, 1), "shoot");
  _spread(acc, utc(2026, 3, 2, 22), utc(2026, 3, 3, 2, 30), "hold");
  _spread(acc, utc(2026, 3, 5, 8), utc(2026, 3, 5, 8), "stop");  // empty: no day entry
  _spread(acc, utc(2026, 3, 6, 8), utc(2026, 3, 5, 8), "stop");
  const DayHours want = {
      {utc(2026, 3, 1), {{"shoot", 1.5}}},
      {utc(2026, 3, 2), {{"hold", 2.0}, {"shoot", 24.0}}},
      {utc(2026, 3, 3), {{"hold", 2.5}, {"shoot", 1.0}}},
  };
  EXPECT_EQ(acc, want);
  EXPECT_EQ(_day_start(utc(2026, 3, 2, 17, 5, 9) + microseconds(123)), utc(2026, 3, 2));
}

TEST(GridMissing, HolesBetweenTheFirstAndLastShotOnTheLinesOwnGrid) {
  const std::vector<std::pair<std::vector<double>, long long>> cases = {
      {{1000, 1002, 1004, 1008}, 1},
      {{1008, 1004, 1002, 1000}, 1},
      {{1000, 1001, 1003, 1005}, 0},  // step 2; 2.5 steps round to 2
      {{0, 1, 3, 6, 10}, 0},          // the higher middle step, 3
      {{1000, 1002}, 0},
      {{1000, 1000, 1002, 1002}, 0},
      {{1000.0001, 1000.0004, 1001, 1002}, 0},  // one point after rounding
      {{}, 0},
      {{100, 101, 102, 110}, 7},
  };
  for (const auto& [pts, want] : cases)
    EXPECT_EQ(grid_missing(pts), want) << ::testing::PrintToString(pts);
}

TEST(Num, FiniteDecimalNumbersOnly) {
  const std::vector<std::pair<Json, std::optional<double>>> cases = {
      {" 12.5 ", 12.5},   {"-3", -3.0},     {"+7", 7.0},        {"1e3", 1000.0},
      {".5", 0.5},        {"5.", 5.0},      {"\t2E-2\n", 0.02}, {12, 12.0},
      {"1,5", nullopt},   {"", nullopt},    {"   ", nullopt},   {"12 m", nullopt},
      {"inf", nullopt},   {"NaN", nullopt}, {"1_000", nullopt}, {"0x10", nullopt},
      {"1e", nullopt},    {".", nullopt},   {"1 2", nullopt},   {"1e400", nullopt},
      {nullptr, nullopt}, {true, nullopt},  {"1e-400", 0.0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(_num(text), want) << text.dump();
  EXPECT_EQ(_num(std::string_view("42")), 42.0);
}

}  // namespace
}  // namespace qv::survey_stats
