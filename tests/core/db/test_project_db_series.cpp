// Bucketed series and shot statistics: bucket arithmetic from the
// selection's shot-point range, distinct shot counts and mean gun depths.
#include "shot_db_fixture.h"

namespace qv {
namespace {

using dbtest::is_null;
using dbtest::real;

class SeriesTest : public dbtest::ShotDbTest {
 protected:
  void row(const std::string& line, double sp, long long gun, SqlValue depth,
           long long source = 1) {
    raw_exec(
        "INSERT INTO shot_data (line_name, shot_point, source_number, gun_number, depth) "
        "VALUES (?, ?, ?, ?, ?)",
        {line, sp, source, gun, std::move(depth)});
  }
  static ShotFilter gun_rows_of(long long gun) {
    ShotFilter f;
    f.guns = std::vector<long long>{gun};
    return f;
  }
};

TEST_F(SeriesTest, BucketsSplitTheSelectionsRangeIntoEqualShotPointSteps) {
  // Range 100..300 over one line with a budget of 2: step 100.
  const std::vector<std::pair<double, double>> points = {{100, 5.0}, {150, 7.0},   {199.9, 6.0},
                                                         {200, 4.0}, {299.9, 8.0}, {300, 9.0}};
  for (const auto& [sp, depth] : points) row("L", sp, 1, depth);
  const auto buckets = db_->series_buckets({"depth", "no_such_column"}, gun_rows_of(1), 1, 2);
  ASSERT_EQ(buckets.size(), 3u);
  struct Expected {
    long long bucket;
    double sp_min, sp_max, lo, hi, avg;
  };
  const Expected expected[] = {
      {0, 100, 199.9, 5, 7, 6}, {1, 200, 299.9, 4, 8, 6}, {2, 300, 300, 9, 9, 9}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& b = buckets[i];
    EXPECT_EQ(b.columns(), (std::vector<std::string>{"line_name", "bucket", "sp_min", "sp_max",
                                                     "depth_min", "depth_max", "depth_avg"}));
    EXPECT_EQ(std::get<std::string>(b["line_name"]), "L");
    EXPECT_EQ(std::get<long long>(b["bucket"]), expected[i].bucket);
    EXPECT_DOUBLE_EQ(real(b["sp_min"]), expected[i].sp_min);
    EXPECT_DOUBLE_EQ(real(b["sp_max"]), expected[i].sp_max);
    EXPECT_DOUBLE_EQ(real(b["depth_min"]), expected[i].lo);
    EXPECT_DOUBLE_EQ(real(b["depth_max"]), expected[i].hi);
    EXPECT_DOUBLE_EQ(real(b["depth_avg"]), expected[i].avg);
  }
}

TEST_F(SeriesTest, BudgetIsSharedByTheLinesAndDegenerateRangesUseStepOne) {
  for (double sp : {0.0, 10.0, 20.0, 30.0, 40.0}) {
    row("A", sp, 1, 6.0);
    row("B", sp, 1, nullptr);
  }
  struct Case {
    const char* name;
    long long n_lines, target;
    std::map<std::string, std::vector<long long>> buckets;
  };
  const std::vector<Case> cases = {
      // 4 buckets for 2 lines: 2 each, step 20.
      {"shared budget", 2, 4, {{"A", {0, 1, 2}}, {"B", {0, 1, 2}}}},
      // Fewer buckets than lines: one each, the top shot point alone above it.
      {"budget below the line count", 3, 2, {{"A", {0, 1}}, {"B", {0, 1}}}},
      {"no lines counts as one", 0, 2, {{"A", {0, 1, 2}}, {"B", {0, 1, 2}}}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::vector<long long>> got;
    for (const auto& b : db_->series_buckets({"depth"}, {}, c.n_lines, c.target)) {
      got[std::get<std::string>(b["line_name"])].push_back(std::get<long long>(b["bucket"]));
      if (std::get<std::string>(b["line_name"]) == "B") {
        EXPECT_TRUE(is_null(b["depth_min"]) && is_null(b["depth_max"]) && is_null(b["depth_avg"]))
            << c.name << ": a metric without values is null";
      }
    }
    EXPECT_EQ(got, c.buckets) << c.name;
  }

  row("C", 55.0, 2, 1.0);
  row("C", 55.0, 2, 3.0, 2);
  const auto same = db_->series_buckets({"depth"}, gun_rows_of(2));
  ASSERT_EQ(same.size(), 1u) << "every shot point equal: step 1, bucket 0";
  EXPECT_EQ(std::get<long long>(same[0]["bucket"]), 0);
  EXPECT_DOUBLE_EQ(real(same[0]["depth_avg"]), 2.0);
}

TEST_F(SeriesTest, NothingToBucketGivesNoBuckets) {
  row("L", 1, 1, 6.0);
  EXPECT_TRUE(db_->series_buckets({"not_a_column"}, {}).empty());
  EXPECT_TRUE(db_->series_buckets({}, {}).empty());
  EXPECT_TRUE(db_->series_buckets({"depth"}, gun_rows_of(9)).empty());
}

TEST_F(SeriesTest, FilterValuesBindInOrderAndNeverBecomeStatementText) {
  row("A", 1, 1, 1.0, 1);
  row("A", 2, 1, 2.0, 2);
  row("B", 1, 1, 4.0, 2);
  row("x' OR 1=1 --", 1, 1, 8.0, 2);
  ShotFilter f;
  f.lines = std::vector<std::string>{"A"};
  f.sources = std::vector<long long>{2};
  auto b = db_->series_buckets({"depth"}, f);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_DOUBLE_EQ(real(b[0]["depth_avg"]), 2.0);
  f.lines = std::vector<std::string>{"x' OR 1=1 --"};
  b = db_->series_buckets({"depth"}, f);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_DOUBLE_EQ(real(b[0]["depth_avg"]), 8.0);
}

TEST_F(SeriesTest, ShotCountsDistinctLineAndShotPointPairs) {
  EXPECT_EQ(db_->shot_count(), 0);
  store(shot("A", 1, 24));
  store(shot("B", 1, 24));
  store(shot("B", 2, 24));
  settle();
  EXPECT_EQ(db_->shot_count(), 3);
  // Names with the separator a joined text would use, and shot points that
  // only differ beyond what a printed number shows.
  row("X|1", 2, 0, nullptr);
  row("X", 1, 0, nullptr);
  row("X|1|2", 0, 0, nullptr);
  row("P", 1001.0, 0, nullptr);
  row("P", 1001.0000000000002, 0, nullptr);
  EXPECT_EQ(db_->shot_count(), 8);
  EXPECT_EQ(db_->shot_count_for_lines(std::vector<std::string>{"B", "X|1", "", "P"}), 5);
  EXPECT_EQ(db_->shot_count_for_lines(std::vector<std::string>{"", ""}), 0);
  EXPECT_EQ(db_->shot_count_for_lines(std::vector<std::string>{}), 0);
  EXPECT_EQ(db_->shot_count_for_lines(std::nullopt), 0);
}

TEST_F(SeriesTest, MeanDepthPerGunCountsOnlyRealReadingsOfTheSource) {
  // Source 1: gun 1 depths 6, 8 (A) and 7 (B); gun 2 never reads (0 / null);
  // a shot-level row with a depth never counts; source 2 never counts.
  row("A", 10, 1, 6.0);
  row("A", 11, 1, 8.0);
  row("B", 30, 1, 7.0);
  row("A", 10, 2, 0.0);
  row("A", 11, 2, nullptr);
  row("A", 10, 0, 99.0);
  row("A", 12, 1, 50.0, 2);

  const auto all = db_->avg_depth_by_gun(1);
  ASSERT_EQ(all.by_gun.size(), 1u);
  EXPECT_DOUBLE_EQ(all.by_gun.at(1).first, 7.0);
  EXPECT_EQ(all.by_gun.at(1).second, 3);
  EXPECT_EQ(all.sp_min, 10.0);
  EXPECT_EQ(all.sp_max, 30.0);

  const auto a = db_->avg_depth_by_gun(1, std::vector<std::string>{"A"});
  EXPECT_DOUBLE_EQ(a.by_gun.at(1).first, 7.0);
  EXPECT_EQ(a.by_gun.at(1).second, 2);
  EXPECT_EQ(a.sp_max, 11.0);

  for (const auto& empty :
       {db_->avg_depth_by_gun(1, std::vector<std::string>{}), db_->avg_depth_by_gun(3),
        db_->avg_depth_by_gun(1, std::vector<std::string>{"Z"})}) {
    EXPECT_TRUE(empty.by_gun.empty());
    EXPECT_FALSE(empty.sp_min);
    EXPECT_FALSE(empty.sp_max);
  }
}

}  // namespace
}  // namespace qv
