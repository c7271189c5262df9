// Local-time forms of timefmt: the isoformat of a local time and the reading
// of a naive "%Y-%m-%d %H:%M:%S" text as local time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/common/timefmt.h"
#include "support/local_zone.h"

namespace qv {
namespace {

using testsupport::LocalZone;

TEST(TimefmtLocal, IsoformatOfALocalTime) {
  LocalZone zone("XST-5:30");
  using std::chrono::microseconds;
  // 2024-03-05 12:00:00 UTC, 17:30 at UTC+5:30.
  const timefmt::TimePoint t{microseconds{1709640000LL * 1000000}};
  EXPECT_EQ(timefmt::local_iso(t), "2024-03-05T17:30:00");
  EXPECT_EQ(timefmt::local_iso(t + microseconds{250}), "2024-03-05T17:30:00.000250");
}

TEST(TimefmtLocal, NaiveTextReadAsLocalTime) {
  struct Case {
    const char* text;
    std::optional<double> utc0;
  };
  const std::vector<Case> cases = {
      {"2024-03-05 12:00:00", 1709640000.0},
      {"2024-3-5 12:0:0", 1709640000.0},  // strptime takes single digits too
      {"2024-02-29 00:00:00", 1709164800.0},
      {"2023-02-29 00:00:00", std::nullopt},  // no such day
      {"2024-03-05 24:00:00", std::nullopt},
      {"2024-03-05 12:60:00", std::nullopt},
      {"2024-03-05 12:00:60", std::nullopt},
      {"2024-03-05 165:00:00", std::nullopt},
      {"INVALID(y=24,jd=0) 01:02:03", std::nullopt},
      {"2024-03-05T12:00:00", std::nullopt},
      {"2024-03-05 12:00:00 ", std::nullopt},
      {"", std::nullopt},
  };
  LocalZone zone("UTC0");
  for (const auto& c : cases) {
    EXPECT_EQ(timefmt::local_seconds_from_text(c.text), c.utc0) << c.text;
  }
  LocalZone east("XST-5:30");
  EXPECT_EQ(timefmt::local_seconds_from_text("2024-03-05 12:00:00"), 1709640000.0 - 19800.0);
}

}  // namespace
}  // namespace qv
