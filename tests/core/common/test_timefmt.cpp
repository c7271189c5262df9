// Time stamps: the database's naive-UTC ISO text, ISO parsing and strftime.
// Expected values are CPython 3.11's datetime results for the same inputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/common/timefmt.h"

namespace {

using namespace qv::timefmt;
using std::chrono::microseconds;

TimePoint at_micros(long long us) { return TimePoint{microseconds{us}}; }

TEST(TimeFmtIso, UtcIsoHasSixFractionDigitsOrNone) {
  struct Case {
    long long micros;
    const char* want;
  };
  const std::vector<Case> cases = {
      {0LL, "1970-01-01T00:00:00"},
      {1LL, "1970-01-01T00:00:00.000001"},
      {-1LL, "1969-12-31T23:59:59.999999"},
      {1792198800123456LL, "2026-10-17T01:00:00.123456"},
      {1709208000500000LL, "2024-02-29T12:00:00.500000"},
      {951868800000010LL, "2000-03-01T00:00:00.000010"},
      {253402300799999999LL, "9999-12-31T23:59:59.999999"},
      {-62135596800000000LL, "0001-01-01T00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_iso(at_micros(c.micros)), c.want);
}

TEST(TimeFmtIso, ParseAcceptsTheFormsOfFromisoformat) {
  struct Case {
    std::string text;
    std::optional<std::string> want;  // utc_iso of the result; zoned texts converted to UTC
  };
  const std::vector<Case> cases = {
      {"2020-01-01", "2020-01-01T00:00:00"},
      {"20200101", "2020-01-01T00:00:00"},
      {"2026-10-17 01:00:00", "2026-10-17T01:00:00"},
      {"2026-10-17T01:00:00.123456", "2026-10-17T01:00:00.123456"},
      {"2024-02-29 23:59", "2024-02-29T23:59:00"},
      {"20200101T123045", "2020-01-01T12:30:45"},
      {"2020-01-01T12", "2020-01-01T12:00:00"},
      {"2020-01-01T1230", "2020-01-01T12:30:00"},
      {"2020-01-01T12:30.5", "2020-01-01T12:30:00.500000"},
      {"2020-01-01T12.5", "2020-01-01T12:00:00.500000"},
      {"2020-01-01T1230.5", "2020-01-01T12:30:00.500000"},
      {"2020-01-01T12:30:45.1234567", "2020-01-01T12:30:45.123456"},  // truncated, not rounded
      {"2020-01-01T12:30:45,5", "2020-01-01T12:30:45.500000"},
      {"9999-12-31T23:59:59.999999", "9999-12-31T23:59:59.999999"},
      {"2020-01-01é12:00", "2020-01-01T12:00:00"},  // any one character separates
      {"2020-01-01\u300012:00", "2020-01-01T12:00:00"},
      // Zones.
      {"2020-01-01T12:30:45Z", "2020-01-01T12:30:45"},
      {"2020-01-01T12:30:45.5Z", "2020-01-01T12:30:45.500000"},
      {"2020-01-01T12Z", "2020-01-01T12:00:00"},
      {"2020-01-01T12:30:45+05", "2020-01-01T07:30:45"},
      {"2020-01-01T12:30:45-0530", "2020-01-01T18:00:45"},
      {"2020-01-01T12:30:45.123+00:00", "2020-01-01T12:30:45.123000"},
      {"2020-01-01T12:30:45+23:59", "2019-12-31T12:31:45"},
      {"2020-01-01T12:30:45+05:30:10.5", "2020-01-01T07:00:34.500000"},
      {"2020-01-01T12-01:00", "2020-01-01T13:00:00"},
      {"2020-01-01T00:00:00-01:00", "2020-01-01T01:00:00"},
      // ISO week dates.
      {"2020-W01", "2019-12-30T00:00:00"},
      {"2020W01", "2019-12-30T00:00:00"},
      {"2020-W01-2", "2019-12-31T00:00:00"},
      {"2020W012", "2019-12-31T00:00:00"},
      {"2020-W53", "2020-12-28T00:00:00"},
      {"2015-W53-7", "2016-01-03T00:00:00"},
      {"2020-W01-1T10:00", "2019-12-30T10:00:00"},
      // Refused.
      {"", std::nullopt},
      {" 2020-01-01", std::nullopt},
      {"2020-01-01 ", std::nullopt},
      {"2020-01-01T12:30:45 ", std::nullopt},
      {"2020010", std::nullopt},
      {"2020-1-01", std::nullopt},
      {"2020-13-01", std::nullopt},
      {"2020-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"2021-W53", std::nullopt},
      {"2020W0102", std::nullopt},
      {"2020-W011", std::nullopt},
      {"2020-01-0112:00", std::nullopt},
      {"2020-01-01T1", std::nullopt},
      {"2020-01-01T12:", std::nullopt},
      {"2020-01-01T12:3", std::nullopt},
      {"2020-01-01T12:3045", std::nullopt},
      {"2020-01-01T1230:45", std::nullopt},
      {"2020-01-01T24:00", std::nullopt},
      {"2020-01-01T12:30:60", std::nullopt},
      {"2020-01-01T12:30:45.", std::nullopt},
      {"2020-01-01T12:30:45.12x", std::nullopt},
      {"2020-01-01T12:30:45.1,5", std::nullopt},
      {"2020-01-01T12:30:45z", std::nullopt},
      {"2020-01-01T12:30:45Z+01", std::nullopt},
      {"2020-01-01T12:30:45+", std::nullopt},
      {"2020-01-01T12:30:45+1", std::nullopt},
      {"2020-01-01T12:30:45+123", std::nullopt},
      {"2020-01-01T12:30:45+24:00", std::nullopt},
      {"2020-01-01TZ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_iso(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << '"' << c.text << '"';
    if (got) {
      EXPECT_EQ(utc_iso(*got), *c.want) << '"' << c.text << '"';
    }
  }
}

TEST(TimeFmtIso, UtcIsoReadsBackToTheSameInstant) {
  for (long long us : {0LL, 1LL, -1LL, 1792198800123456LL, 253402300799999999LL,
                       -62135596800000000LL, 1709208000500000LL}) {
    EXPECT_EQ(parse_iso(utc_iso(at_micros(us))), at_micros(us)) << us;
  }
}

TEST(TimeFmtStrftime, UtcFormatKnowsMicrosecondsAndZone) {
  const TimePoint t = *parse_iso("2026-10-17T01:02:03.004567");
  struct Case {
    const char* fmt;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"%Y-%m-%d %H:%M:%S.%f", "2026-10-17 01:02:03.004567"},
      {"%%f %f", "%f 004567"},
      {"%j %a %b", "290 Sat Oct"},
      {"", ""},
      {"%z %Z", "+0000 UTC"},
      {"%H%%", "01%"},
      {"%y%m%d_%H%M%S", "261017_010203"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc(t, c.fmt), c.want) << c.fmt;
  // A long expansion is not cut short.
  std::string many;
  for (int i = 0; i < 200; ++i) many += "%Y";
  EXPECT_EQ(format_utc(t, many).size(), 800u);
  // Before the epoch the fraction still counts up from the whole second.
  EXPECT_EQ(format_utc(at_micros(-1), "%Y-%m-%d %H:%M:%S.%f"), "1969-12-31 23:59:59.999999");
}

// Runs a check with the process's zone set to a fixed POSIX rule, restoring it after.
class TimeFmtLocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "QVT-05:30", 1);  // 5 h 30 min east of UTC, no daylight saving
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(TimeFmtLocalZone, LocalFormatShiftsToTheMachinesZone) {
  const TimePoint t = *parse_iso("2020-01-01T00:00:00.25");
  EXPECT_EQ(format_local(t, "%Y-%m-%d %H:%M:%S.%f %z %Z"), "2020-01-01 05:30:00.250000 +0530 QVT");
  EXPECT_EQ(format_local(*parse_iso("2019-12-31T20:00:00"), "%d %H:%M"), "01 01:30");
}

TEST(TimeFmtSeconds, FromSecondsRoundsMicrosecondsHalfToEven) {
  struct Case {
    double seconds;
    long long micros;
  };
  const std::vector<Case> cases = {
      {1.5, 1500000LL},
      {-1.5, -1500000LL},
      {5e-07, 0LL},
      {1.5e-06, 2LL},
      {2.5e-06, 2LL},
      {-5e-07, 0LL},
      {-1e-07, 0LL},
      {1000000000.9999995, 1000000001000000LL},  // rounds up into the next second
      {-0.9999996, -1000000LL},
      {1792198800.123456, 1792198800123456LL},
      {1.2345675, 1234568LL},
      {1700000000.0000005, 1700000000000000LL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_seconds(c.seconds).time_since_epoch().count(), c.micros) << c.seconds;
  }
}

TEST(TimeFmtSeconds, FromSecondsOutOfRangeDoesNotOverflow) {
  // Python raises here; a corrupt header value must not wrap around instead.
  EXPECT_GT(from_seconds(1e300), from_seconds(253402300800.0));
  EXPECT_LT(from_seconds(-1e300), from_seconds(-62135596800.0));
  EXPECT_GT(from_seconds(1e19), from_seconds(1e12));
  EXPECT_EQ(from_seconds(std::numeric_limits<double>::quiet_NaN()), TimePoint{});
  EXPECT_EQ(from_seconds(-std::numeric_limits<double>::infinity()), TimePoint{});
}

TEST(TimeFmtSeconds, ToSecondsIsTheExactQuotient) {
  struct Case {
    long long micros;
    double seconds;
  };
  const std::vector<Case> cases = {
      {1792198800123456LL, 1792198800.123456},
      {-1LL, -1e-06},
      {1LL, 1e-06},
      {253402300799999999LL, 253402300800.0},
      {-62135596800000000LL, -62135596800.0},
  };
  for (const auto& c : cases) EXPECT_EQ(to_seconds(at_micros(c.micros)), c.seconds) << c.micros;
}

TEST(TimeFmtClock, NowTextParsesBackBetweenTwoReadings) {
  // The clock is only read by the *_now helpers; their text must parse back.
  const TimePoint before = now();
  const std::string text = utc_iso_now();
  const TimePoint after = now();
  const auto parsed = parse_iso(text);
  ASSERT_TRUE(parsed.has_value()) << text;
  EXPECT_LE(before, *parsed);
  EXPECT_LE(*parsed, after);
}

TEST(TimeFmtStrptime, ReadsFieldsAsPythonsStrptimeDoes) {
  struct Case {
    const char* text;
    const char* format;
    std::optional<const char*> want;  // utc_iso of the result
  };
  const std::vector<Case> cases = {
      {"2026-10-15 03:41:07", "%Y-%m-%d %H:%M:%S", "2026-10-15T03:41:07"},
      {"2026-1-5 3:4:7", "%Y-%m-%d %H:%M:%S", "2026-01-05T03:04:07"},
      {"2026-10-15   03:41:07", "%Y-%m-%d %H:%M:%S", "2026-10-15T03:41:07"},
      {"2026-10-15t03:41:07", "%Y-%m-%dT%H:%M:%S", "2026-10-15T03:41:07"},
      {"05/01/2026 03:41:07", "%d/%m/%Y %H:%M:%S", "2026-01-05T03:41:07"},
      {"2026/ 5/ 1 03:41:07", "%Y/%m/%d %H:%M:%S", std::nullopt},  // %m takes no blank
      {"2026/12/ 1 03:41:07", "%Y/%m/%d %H:%M:%S", "2026-12-01T03:41:07"},
      {"20261015 034107", "%Y%m%d %H%M%S", "2026-10-15T03:41:07"},
      {"2026115 34107", "%Y%m%d %H%M%S", "2026-11-05T03:41:07"},  // backtracks to one digit
      {"2026-02-30 03:41:07", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2026-10-15 24:00:00", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2026-10-15 03:41:60", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"2026-10-15 03:41:07x", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"0000-10-15 03:41:07", "%Y-%m-%d %H:%M:%S", std::nullopt},
      {"50% 2026", "50%% %Y", "2026-01-01T00:00:00"},
      {"2026 Oct", "%Y %b", std::nullopt},  // a directive it does not read
  };
  for (const auto& c : cases) {
    const auto got = strptime(c.text, c.format);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(utc_iso(*got), *c.want) << c.text;
    }
  }
}

}  // namespace
