// Closeness to a limit and the gun × shot-point limit map: the worked cases
// of each metric, the clamping that keeps the two sides of the limit apart,
// column order over several lines, and the subtitle and gun-range texts.
#include <gtest/gtest.h>

#include <cmath>

#include "core/app/limit_map.h"

namespace qv::limit_map {
namespace {

LimitRow timing_row(double err, double limit, long long gun = 1, double sp = 100) {
  LimitRow r;
  r.gun_number = gun;
  r.shot_point = sp;
  r.gun_error = err;
  r.gun_error_limit = limit;
  return r;
}

LimitRow depth_row(std::optional<double> depth, double nominal, double shallow, double deep,
                   long long gun = 1, double sp = 100) {
  LimitRow r;
  r.gun_number = gun;
  r.shot_point = sp;
  r.depth = depth;
  r.nominal_depth = nominal;
  r.shallow_depth_tol = shallow;
  r.deep_depth_tol = deep;
  return r;
}

LimitRow pressure_row(std::optional<double> p, double lo, double hi, long long gun = 1,
                      double sp = 100) {
  LimitRow r;
  r.gun_number = gun;
  r.shot_point = sp;
  r.pressure = p;
  r.low_pressure_limit = lo;
  r.high_pressure_limit = hi;
  return r;
}

TEST(LimitCloseness, MeasuresEachMetricTowardsItsLimit) {
  struct Case {
    const char* what;
    LimitRow row;
    const char* kind;
    std::optional<double> closeness;
    std::optional<double> outside_by;  // for readings the predicate calls bad
  };
  const Case cases[] = {
      {"early gun past 1 ms", timing_row(-1.5, 1.0), "timing", 1.5, -0.5},
      {"gun inside", timing_row(0.3, 1.0), "timing", 0.3, std::nullopt},
      {"timing without limit", timing_row(0.3, 0.0), "timing", std::nullopt, std::nullopt},
      {"fallback band, shallow", depth_row(9.5, 10.0, 0, 0), "depth", 0.5, std::nullopt},
      {"depth 0 is no reading", depth_row(0.0, 10.0, 0, 0), "depth", std::nullopt, std::nullopt},
      {"shallow side", depth_row(5.5, 6.0, 1.0, 0.5), "depth", 0.5, std::nullopt},
      {"deep side", depth_row(6.25, 6.0, 1.0, 0.5), "depth", 0.5, std::nullopt},
      {"too deep", depth_row(7.5, 6.0, 1.0, 0.5), "depth", 3.0, 1.0},
      {"too shallow", depth_row(4.5, 6.0, 1.0, 0.5), "depth", 1.5, -0.5},
      {"band middle", pressure_row(2000, 1900, 2100), "pressure", 0.0, std::nullopt},
      {"band half", pressure_row(2050, 1900, 2100), "pressure", 0.5, std::nullopt},
      {"above band", pressure_row(2150, 1900, 2100), "pressure", 1.5, 50.0},
      {"pressure 0", pressure_row(0.0, 1900, 2100), "pressure", std::nullopt, std::nullopt},
      {"low limit only, inside", pressure_row(1900, 1800, 0), "pressure", 0.0, std::nullopt},
      {"low limit only, below", pressure_row(1710, 1800, 0), "pressure", 1.5, -90.0},
      {"no pressure limit", pressure_row(1710, 0, 0), "pressure", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = limit_closeness(c.row, c.kind);
    ASSERT_EQ(got.has_value(), c.closeness.has_value()) << c.what;
    if (got) {
      EXPECT_NEAR(*got, *c.closeness, 1e-12) << c.what;
    }
    EXPECT_EQ(limit_bad(c.row, c.kind), c.outside_by.has_value()) << c.what;
    if (c.outside_by) {
      EXPECT_NEAR(_outside_by(c.row, c.kind), *c.outside_by, 1e-9) << c.what;
    }
  }
  EXPECT_FALSE(limit_closeness(timing_row(1, 1), "volume"));
}

TEST(GunLimitMap, ThePredicateAloneDecidesTheSideOfTheLimit) {
  // A bad reading whose closeness rounds to 1 still draws above 1; a good one
  // at its limit below; one five times out keeps its closeness in `worst`.
  const LimitRow rows[] = {
      timing_row(1.0000000001, 1.0, 1, 100),  // bad by a hair
      timing_row(1.0, 1.0, 2, 100),           // on the limit: inside
      timing_row(5.0, 1.0, 3, 100),
  };
  const LimitMap m = gun_limit_map(rows, "timing");
  EXPECT_EQ(m.values(0, 0), OUTSIDE_FLOOR);
  EXPECT_EQ(m.values(1, 0), INSIDE_CEIL);
  EXPECT_EQ(m.values(2, 0), 2.0);
  EXPECT_EQ(m.n, 3);
  EXPECT_EQ(m.n_bad, 2);
  ASSERT_TRUE(m.worst);
  EXPECT_EQ(m.worst->gun, 3);
  EXPECT_EQ(m.worst->c, 5.0);
  EXPECT_EQ(m.worst->outside_by, 4.0);
  ASSERT_TRUE(m.nearest);
  EXPECT_EQ(m.nearest->gun, 2);
}

TEST(GunLimitMap, KeepsEveryGunAndColumnAndEachLinesShotsTogether) {
  std::vector<LimitRow> rows;
  for (const char* line : {"B", "A"})
    for (double sp : {102.0, 101.0}) {
      LimitRow r = depth_row(6.0, 6.0, 0.5, 0.5, 4, sp);
      r.line_name = line;
      rows.push_back(r);
    }
  rows.push_back(depth_row(std::nullopt, 6.0, 0.5, 0.5, 2, 101));  // no reading ever
  rows.back().line_name = "A";
  const LimitMap m = gun_limit_map(rows, "depth");
  EXPECT_EQ(m.guns, (std::vector<long long>{2, 4}));
  EXPECT_EQ(m.shot_points, (std::vector<double>{101, 102, 101, 102}));
  EXPECT_TRUE(m.values.row(0).array().isNaN().all());
  EXPECT_EQ(m.n, 4);
  EXPECT_EQ(m.values(1, 2), 0.0);
}

TEST(GunLimitMap, EmptyRowsGiveAnEmptyMapAndUnknownKindsFail) {
  const LimitMap m = gun_limit_map({}, "pressure");
  EXPECT_TRUE(m.guns.empty());
  EXPECT_EQ(m.values.size(), 0);
  EXPECT_EQ(m.n, 0);
  EXPECT_FALSE(m.worst);
  EXPECT_FALSE(m.nearest);
  EXPECT_THROW(gun_limit_map({}, "volume"), std::invalid_argument);
  EXPECT_THROW(_gun_limit_subtitle(m, "volume"), std::invalid_argument);
}

TEST(GunLimitMapSubtitle, NamesTheWorstOrTheNearestReading) {
  const LimitRow bad[] = {pressure_row(2150, 1900, 2100, 4, 1200.0),
                          pressure_row(2000, 1900, 2100, 2, 1201.0)};
  EXPECT_EQ(_gun_limit_subtitle(gun_limit_map(bad, "pressure"), "pressure"),
            "1 of 2 readings outside limits · worst +50 psi (G4, SP 1200)");
  const LimitRow good[] = {depth_row(6.25, 6.0, 1.0, 0.5, 2, 1234.5)};
  EXPECT_EQ(_gun_limit_subtitle(gun_limit_map(good, "depth"), "depth"),
            "all 1 readings inside limits · nearest a limit: 50 % of it (G2, SP 1234.5)");
  EXPECT_EQ(_gun_limit_subtitle(LimitMap{}, "timing"), "all 0 readings inside limits");
  // A good reading at closeness 1 (on the limit) caps at 100.
  const LimitRow edge[] = {timing_row(1.0, 1.0, 1, 1234567.0)};
  EXPECT_EQ(_gun_limit_subtitle(gun_limit_map(edge, "timing"), "timing"),
            "all 1 readings inside limits · nearest a limit: 100 % of it (G1, SP 1.23457e+06)");
}

TEST(GunRangeText, WritesRunsOfMoreThanTwoAsARange) {
  const std::pair<std::vector<long long>, const char*> cases[] = {
      {{}, "–"},  {{12, 11}, "11, 12"},   {{3, 1, 2}, "1-3"}, {{1, 2, 4}, "1, 2, 4"},
      {{7}, "7"}, {{5, 5, 6}, "5, 5, 6"},
  };
  for (const auto& [guns, text] : cases) EXPECT_EQ(_gun_range_text(guns), text);
}

}  // namespace
}  // namespace qv::limit_map
