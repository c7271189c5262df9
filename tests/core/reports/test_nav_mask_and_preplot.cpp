// The nav-mask mismatch list and live check, and the plan lookup.
#include <gtest/gtest.h>

#include "core/reports/nav_mask_mismatch.h"
#include "core/reports/preplot_lookup.h"

namespace qv::line_report_data {
namespace {

Json shot_row(Json ok, Json filepath, std::string line = "L1", double sp = 1001) {
  return Json{{"nav_mask_ok", ok},
              {"line_name", line},
              {"filepath", filepath},
              {"shot_point", sp},
              {"shot_time", "2026-01-01 00:00:00"},
              {"navmask", "0005"}};
}

TEST(NavMaskMismatch, ListsOnlyRowsKnownToMismatch) {
  LineData d;
  d.shot_rows = {shot_row(0, "/data/seq/L100_0001"), shot_row(Json(), "/a/b"), shot_row(1, "/a/c"),
                 shot_row(0, Json(), "L2", 7), shot_row(0, "")};
  const auto list = gather_nav_mask_mismatches(d);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(pyjson::dumps(list[0]),
            R"({"line_name": "L1", "filename": "L100_0001", "shot_point": 1001.0, )"
            R"("shot_time": "2026-01-01 00:00:00", "navmask": "0005"})");
  EXPECT_EQ(list[1]["filename"], "");
  EXPECT_EQ(list[1]["line_name"], "L2");
  EXPECT_EQ(list[2]["filename"], "");
  EXPECT_TRUE(gather_nav_mask_mismatches(LineData{}).empty());
  LineData bad;
  bad.shot_rows = {Json{{"nav_mask_ok", 0}}};
  EXPECT_THROW(gather_nav_mask_mismatches(bad), std::invalid_argument);
}

TEST(NavMaskMismatch, LiveCheck) {
  const std::set<long long> expected{3, 12};
  const std::set<long long> none;
  EXPECT_TRUE(check_nav_mask_mismatch(5, &expected));
  EXPECT_FALSE(check_nav_mask_mismatch(3, &expected));
  EXPECT_FALSE(check_nav_mask_mismatch(std::nullopt, &expected));
  EXPECT_TRUE(check_nav_mask_mismatch(0, &expected));
  EXPECT_FALSE(check_nav_mask_mismatch(5, &none));
  EXPECT_FALSE(check_nav_mask_mismatch(5, nullptr));
}

TEST(PreplotLookup, BuiltFromStoredPointsWithTheLinesShotsNoted) {
  const Json meta = Json{{"points", 4}};
  auto points = [] {
    return pyjson::loads(R"([["1001", 1000, 0, 0], ["1001", 1001, 0, 25], ["1001", 1003, 0, 75],
                              ["1001", 1004, 0, 100]])");
  };
  LineData d;
  d.shot_rows = {Json{{"line_name", "1001P1001"}, {"shot_point", 1000}},
                 Json{{"line_name", "1001P1001"}, {"shot_point", 1001}},
                 Json{{"line_name", "1001P1001"}, {"shot_point", Json()}}};
  auto lookup = preplot_lookup_from(meta, points, &d);
  ASSERT_TRUE(lookup);
  EXPECT_EQ(lookup->planned("1001P1001", 1002), false);
  EXPECT_EQ(lookup->planned("1001P1001", 1003), true);
  EXPECT_EQ(lookup->state("1001P1001").total, 2);
  // Without shots noted the line is not trusted yet.
  auto live = preplot_lookup_from(meta, points, nullptr);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->planned("1001P1001", 1002), std::nullopt);
  // No count, no reader, an empty or unreadable preplot: no lookup.
  EXPECT_FALSE(preplot_lookup_from(Json(), points, &d));
  EXPECT_FALSE(preplot_lookup_from(Json{{"points", 0}}, points, &d));
  EXPECT_FALSE(preplot_lookup_from(meta, nullptr, &d));
  EXPECT_FALSE(preplot_lookup_from(
      meta, [] { return Json::array(); }, &d));
  EXPECT_FALSE(preplot_lookup_from(
      meta, []() -> Json { throw std::runtime_error("io"); }, &d));
  EXPECT_FALSE(preplot_lookup_from(
      meta, [] { return pyjson::loads(R"([["1", 2]])"); }, &d));
}

}  // namespace
}  // namespace qv::line_report_data
