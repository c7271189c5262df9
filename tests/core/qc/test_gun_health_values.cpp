// Running statistics, row value access, the limit-rule guard, rounding, the
// vocabulary, and live row merging.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/db/project_db.h"
#include "core/qc/gun_health.h"
#include "support/line_db.h"

namespace qv::gun_health {
namespace {

TEST(RunningStatistic, FollowsWelfordWithSampleSpread) {
  struct Case {
    std::vector<double> readings;
    long long n;
    double mean, m2;
    std::optional<double> lo, hi;
    double maxabs;
    std::optional<double> std;
  };
  const Case cases[] = {
      {{}, 0, 0.0, 0.0, std::nullopt, std::nullopt, 0.0, std::nullopt},
      {{2.5}, 1, 2.5, 0.0, 2.5, 2.5, 2.5, 0.0},
      {{1, 2, 3, 4}, 4, 2.5, 5.0, 1.0, 4.0, 4.0, std::sqrt(5.0 / 3.0)},
      {{-3, 1}, 2, -1.0, 8.0, -3.0, 1.0, 3.0, std::sqrt(8.0)},
  };
  for (const Case& c : cases) {
    _Run r;
    for (double x : c.readings) r.add(x);
    SCOPED_TRACE(::testing::PrintToString(c.readings));
    EXPECT_EQ(r.n, c.n);
    EXPECT_DOUBLE_EQ(r.mean, c.mean);
    EXPECT_DOUBLE_EQ(r.m2, c.m2);
    EXPECT_EQ(r.lo, c.lo);
    EXPECT_EQ(r.hi, c.hi);
    EXPECT_EQ(r.maxabs, c.maxabs);
    ASSERT_EQ(r.std().has_value(), c.std.has_value());
    if (c.std) {
      EXPECT_DOUBLE_EQ(*r.std(), *c.std);
    }
  }
  _Run four;
  for (double x : {1, 2, 3, 4}) four.add(x);
  EXPECT_NEAR(*four.std(), 1.2909944, 1e-7);  // divisor 3, not 4
}

TEST(RowAccess, NumbersAndFieldsReadLeniently) {
  const Json row = {{"a", "12.5"}, {"b", " 7 "}, {"c", 3},       {"d", "abc"},
                    {"e", "nan"},  {"f", "inf"}, {"g", nullptr}, {"h", true}};
  EXPECT_EQ(_num(_get(row, "a")), 12.5);
  EXPECT_EQ(_num(_get(row, "b")), 7.0);
  EXPECT_EQ(_num(_get(row, "c")), 3.0);
  EXPECT_EQ(_num(_get(row, "h")), 1.0);
  for (const char* k : {"d", "e", "f", "g", "missing"}) EXPECT_FALSE(_num(_get(row, k))) << k;
  EXPECT_EQ(_get(Json(), "a"), nullptr);
  EXPECT_EQ(_get(Json(5), "a"), nullptr);

  // A database row read back lacks columns that were never selected.
  reporttest::LineDb db;
  db.insert({{{"line_name", "L1"}, {"shot_point", 1.0}, {"source_number", 1}, {"gun_number", 0}}});
  const auto rows = rows_from(db.db().query("SELECT line_name FROM shot_data"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*_get(rows[0], "line_name"), "L1");
  EXPECT_EQ(_get(rows[0], "shot_point"), nullptr);
}

TEST(RowAccess, OffLineMarkers) {
  for (const Json& v : {Json("Off-Line"), Json("  OFFLINE  "), Json("off line")})
    EXPECT_TRUE(is_off_line(&v)) << v;
  for (const Json& v : {Json(""), Json("1001P0001"), Json("offlineX")})
    EXPECT_FALSE(is_off_line(&v)) << v;
  EXPECT_FALSE(is_off_line(nullptr));
}

TEST(RowAccess, LimitRuleGuardTurnsOnlyFieldFailuresIntoFalse) {
  const Json row = {{"x", 1}};
  EXPECT_TRUE(_safe_bad([](const Json&) { return true; }, row));
  EXPECT_FALSE(_safe_bad([](const Json& r) { return r.at("missing") == 1; }, row));
  EXPECT_FALSE(_safe_bad([](const Json& r) { return r.at("x").get<std::string>() == ""; }, row));
  EXPECT_FALSE(_safe_bad([](const Json&) -> bool { throw std::invalid_argument("type"); }, row));
  EXPECT_FALSE(_safe_bad([](const Json&) -> bool { throw std::out_of_range("index"); }, row));
  EXPECT_THROW(
      _safe_bad([](const Json&) -> bool { throw std::domain_error("division by zero"); }, row),
      std::domain_error);
}

TEST(RowAccess, RoundingAndWholeNumbers) {
  EXPECT_EQ(_r(1.23456), 1.2346);
  EXPECT_EQ(_r(0.00005), 0.0001);  // the binary value lies just above the tie
  EXPECT_EQ(_r(0.00015), 0.0001);  // and this one just below
  EXPECT_EQ(_r(2.5, 0), 2.0);      // ties go to even
  EXPECT_EQ(_r(std::nullopt), std::nullopt);

  const Json ok[] = {Json(),    Json(false), Json(0),      Json(""),  Json(7),
                     Json(7.9), Json(-7.9),  Json(" 12 "), Json(true)};
  const long long want[] = {0, 0, 0, 0, 7, 7, -7, 12, 1};
  for (std::size_t i = 0; i < std::size(ok); ++i) EXPECT_EQ(_int(&ok[i]), want[i]) << ok[i];
  EXPECT_EQ(_int(nullptr), 0);
  for (const Json& bad : {Json("7.5"), Json("seven"), Json::array({1}), Json(NAN)})
    EXPECT_THROW(_int(&bad), std::invalid_argument) << bad;
}

TEST(Vocabulary, StatesWordsAndTokens) {
  EXPECT_EQ(state_word(GOOD), "Good");
  EXPECT_EQ(state_word(WATCH), "Watch");
  EXPECT_EQ(state_word(ATTENTION), "Attention");
  EXPECT_EQ(state_word("other"), "");
  EXPECT_EQ(state_token(GOOD), "ok");
  EXPECT_EQ(state_token(WATCH), "watch");
  EXPECT_EQ(state_token(ATTENTION), "err");
  EXPECT_EQ(state_token("other"), "muted");
  EXPECT_TRUE(_iso_day("2025-05-02 22:10"));
  EXPECT_TRUE(_iso_day("2025-05-02"));
  EXPECT_FALSE(_iso_day("02/06/2025"));
  EXPECT_FALSE(_iso_day("2025-5-02"));
}

// ---- live row merging ---------------------------------------------------------------------

std::vector<std::string> lines_of(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const Json& r : rows) out.push_back(r.value("line_name", "-") + r.value("tag", ""));
  return out;
}

TEST(LiveRowMerging, LiveRowsTakeTheirStoredTwinsPlaceAndNewOnesFollow) {
  const std::vector<Json> stored = {
      {{"line_name", "A"}}, {{"line_name", "B"}}, {{"line_name", "C"}}};
  const std::vector<Json> live = {{{"line_name", "B"}, {"tag", "'"}}, {{"line_name", "D"}}};
  EXPECT_EQ(lines_of(_merge(stored, live, LINE_ROW_KEY)),
            (std::vector<std::string>{"A", "B'", "C", "D"}));
  EXPECT_EQ(lines_of(_merge(stored, {}, LINE_ROW_KEY)), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(LiveRowMerging, EqualStoredKeysCollapseToTheLastAtTheFirstPlace) {
  const std::vector<Json> stored = {
      {{"line_name", "A"}, {"tag", "1"}}, {{"line_name", "B"}}, {{"line_name", "A"}, {"tag", "2"}}};
  EXPECT_EQ(lines_of(_merge(stored, {}, LINE_ROW_KEY)), (std::vector<std::string>{"A2", "B"}));
}

TEST(LiveRowMerging, KeyValuesCompareNumbersByValueAndTextApart) {
  struct Case {
    const char* what;
    Json live_source, live_gun;
    std::size_t rows;
  };
  const Case cases[] = {
      {"same key", 1, 3, 1},
      {"gun 3.0 is gun 3", 1, 3.0, 1},
      {"source is part of the key", 2, 3, 2},
      {"the text '1' is not the number 1", "1", 3, 2},
  };
  for (const Case& c : cases) {
    const std::vector<Json> stored = {
        {{"line_name", "L"}, {"source_id", 1}, {"gun_number", 3}, {"tag", "s"}}};
    const std::vector<Json> live = {{{"line_name", "L"},
                                     {"source_id", c.live_source},
                                     {"gun_number", c.live_gun},
                                     {"tag", "l"}}};
    const auto merged = _merge(stored, live, GUN_ROW_KEY);
    ASSERT_EQ(merged.size(), c.rows) << c.what;
    EXPECT_EQ(merged.back()["tag"], "l") << c.what;
  }
  // Rows without an id share the absent key.
  const std::vector<Json> stored = {{{"metric", "depth"}}};
  const std::vector<Json> live = {{{"metric", "timing"}}};
  const auto merged = _merge(stored, live, DRIFT_ROW_KEY);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0]["metric"], "timing");
}

TEST(LiveRowMerging, ResultRowsAreCopies) {
  std::vector<Json> stored = {{{"line_name", "A"}, {"n", 1}}};
  auto merged = _merge(stored, {}, LINE_ROW_KEY);
  merged[0]["n"] = 2;
  EXPECT_EQ(stored[0]["n"], 1);
}

TEST(LiveRowMerging, WithoutLinesDropsNamedLinesOnly) {
  const std::vector<Json> rows = {{{"line_name", "L1"}},
                                  {{"line_name", "L2"}, {"tag", "a"}},
                                  {{"line_name", "L2"}, {"tag", "b"}},
                                  {{"line_name", "L3"}},
                                  {{"tag", "x"}}};
  EXPECT_EQ(lines_of(without_lines(rows, std::set<std::string>{"L2"})),
            (std::vector<std::string>{"L1", "L3", "-x"}));
  EXPECT_EQ(without_lines(rows, std::set<std::string>{}).size(), rows.size());
  EXPECT_EQ(lines_of(without_lines(rows, std::set<LineName>{std::nullopt})),
            (std::vector<std::string>{"L1", "L2a", "L2b", "L3"}));
}

}  // namespace
}  // namespace qv::gun_health
