// Gathering a report's lines: rows, Off-Line shots folded in, gun filters and
// the first figures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/reports/line_report_data.h"
#include "support/line_db.h"

namespace qv::line_report_data {
namespace {

using reporttest::gun_row;
using reporttest::LineDb;
using reporttest::shot_row;

std::vector<double> sps_of(const std::vector<Json>& rows) {
  std::vector<double> out;
  for (const auto& r : rows) out.push_back(r["shot_point"].get<double>());
  return out;
}
std::vector<std::string> lines_of(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["line_name"].get<std::string>());
  return out;
}

void expect_empty(const LineData& d) {
  EXPECT_TRUE(d.gun_rows.empty());
  EXPECT_TRUE(d.shot_rows.empty());
  EXPECT_TRUE(d.shot_points.empty());
  EXPECT_TRUE(d.guns.empty());
  EXPECT_TRUE(d.sources.empty());
  EXPECT_EQ(d.n_shots, 0);
  EXPECT_EQ(d.n_gun_fires, 0);
  EXPECT_EQ(d.first_time, "");
  EXPECT_EQ(d.last_time, "");
  EXPECT_FALSE(d.first_sp.has_value());
  EXPECT_FALSE(d.last_sp.has_value());
}

TEST(GatherLineData, NothingStoredGivesAnEmptyRecord) {
  LineDb t;
  t.insert({shot_row("L2", 1001, 1)});
  expect_empty(gather_line_data(t.db(), {"L1"}));
  expect_empty(gather_line_data_triggered(t.db(), {"L1"}));
  expect_empty(gather_line_data(t.db(), {}));
}

TEST(GatherLineData, RowsInStorageOrderWithTheirFigures) {
  LineDb t;
  t.insert({shot_row("L1", 1002, 3, "2026-10-15 10:00:10"),
            gun_row("L1", 1002, 3, 1, 1, "2026-10-15 10:00:10"),
            gun_row("L2", 1001, 3, 1, 1, "2026-10-15 09:00:00"),
            shot_row("L2", 1001, 3, "2026-10-15 09:00:00"),
            gun_row("L1", 1001, 3, 2, 0, "2026-10-15 10:00:00"),
            shot_row("L1", 1001, 12, "2026-10-15 10:00:00"),  // a source only a shot row names
            gun_row("L1", 1003, 3, 1, 1, "2026-10-15 10:00:20")});
  const LineData d = gather_line_data(t.db(), {"L1"});
  EXPECT_EQ(sps_of(d.gun_rows), (std::vector<double>{1002, 1001, 1003}));
  EXPECT_EQ(sps_of(d.shot_rows), (std::vector<double>{1002, 1001}));
  EXPECT_EQ(d.shot_points, (std::vector<double>{1001, 1002, 1003}));
  EXPECT_EQ(d.guns, (std::vector<long long>{1, 2}));
  EXPECT_EQ(d.sources, (std::vector<long long>{3, 12}));
  EXPECT_EQ(d.n_shots, 3);
  EXPECT_EQ(d.n_gun_fires, 2);
  EXPECT_EQ(d.first_time, "2026-10-15 10:00:00");
  EXPECT_EQ(d.first_sp, 1001);
  EXPECT_EQ(d.last_time, "2026-10-15 10:00:20");
  EXPECT_EQ(d.last_sp, 1003);
  // Every column is there, NULL ones too.
  EXPECT_TRUE(d.gun_rows[0].contains("volume_fired"));
  EXPECT_TRUE(d.gun_rows[0]["volume_fired"].is_null());

  // Two lines sharing a shot point count it twice.
  const LineData both = gather_line_data(t.db(), {"L1", "L2"});
  EXPECT_EQ(both.n_shots, 4);
  EXPECT_EQ(both.shot_points, (std::vector<double>{1001, 1002, 1003}));
  EXPECT_EQ(both.first_time, "2026-10-15 09:00:00");
}

TEST(GatherLineData, TheTriggeredFormDropsGunsThatNeverFired) {
  LineDb t;
  t.insert({gun_row("L1", 1001, 3, 1, 1), gun_row("L1", 1001, 3, 2, 0),
            gun_row("L1", 1002, 3, 1, 0), gun_row("L1", 1002, 3, 2, 0),
            gun_row("L1", 1003, 3, 3, 0), shot_row("L1", 1001, 3)});
  const LineData d = gather_line_data_triggered(t.db(), {"L1"});
  // Gun 1 fired once and keeps all its rows, its misfire included.
  EXPECT_EQ(sps_of(d.gun_rows), (std::vector<double>{1001, 1002}));
  EXPECT_EQ(d.guns, (std::vector<long long>{1}));
  // The other figures are those of every gun row.
  EXPECT_EQ(d.shot_points, (std::vector<double>{1001, 1002, 1003}));
  EXPECT_EQ(d.n_shots, 3);
  EXPECT_EQ(triggered_gun_numbers(d.gun_rows), (std::set<long long>{1}));
}

TEST(GatherLineData, ActiveGunsFilterTheGunRows) {
  LineDb t;
  t.insert({gun_row("L1", 1001, 3, 1, 1, "2026-10-15 10:00:00"), shot_row("L1", 1001, 3)});
  source_maps::GunRecord off;
  off.active = false;
  source_maps::GunRecord sub_off;
  sub_off.subarray_active = false;
  const IdMap<IdMap<source_maps::GunRecord>> all_off = {{1, {{1, off}, {2, sub_off}}}};
  const auto active = active_gun_numbers(all_off);
  ASSERT_TRUE(active.has_value());
  EXPECT_TRUE(active->empty());
  const LineData d = gather_line_data(t.db(), {"L1"}, active);
  EXPECT_TRUE(d.gun_rows.empty());
  EXPECT_TRUE(d.guns.empty());
  EXPECT_EQ(d.n_gun_fires, 0);
  EXPECT_EQ(d.first_time, "");
  EXPECT_FALSE(d.first_sp.has_value());
  EXPECT_EQ(d.shot_rows.size(), 1U);
  EXPECT_EQ(d.n_shots, 1);
  EXPECT_FALSE(active_gun_numbers({}).has_value());
  // A gun listed twice is active when either listing is.
  const IdMap<IdMap<source_maps::GunRecord>> twice = {{1, {{1, off}}}, {2, {{1, {}}}}};
  EXPECT_EQ(active_gun_numbers(twice), (std::set<long long>{1}));
}

TEST(GatherLineData, FirstAndLastShotByTimeOrByText) {
  struct Case {
    const char* what;
    std::vector<std::string> times;  // of gun rows at SPs 1001, 1002, ...
    const char* first;
    double first_sp;
    const char* last;
    double last_sp;
  };
  const std::vector<Case> cases = {
      {"one-digit hours read by the header form: 9 o'clock before 10",
       {"2026-10-15 10:00:00", "2026-10-15 9:00:00"},
       "2026-10-15 9:00:00",
       1002,
       "2026-10-15 10:00:00",
       1001},
      {"a time that is no time sends the line to text order",
       {"2026-10-15 10:00:00", "INVALID(y=2026,d=400)", "2026-10-15 9:00:00"},
       "2026-10-15 10:00:00",
       1001,
       "INVALID(y=2026,d=400)",
       1002},
      {"blanks are collected, and compared as text",
       {"2026-10-15 10:00:00", "   "},
       "   ",
       1002,
       "2026-10-15 10:00:00",
       1001},
      {"ties go to the earlier row",
       {"2026-10-15 10:00:00", "2026-10-15 10:00:00", "2026-10-15 08:00:00", "2026-10-15 08:00:00"},
       "2026-10-15 08:00:00",
       1003,
       "2026-10-15 10:00:00",
       1001},
      {"day-first text",
       {"05/01/2026 10:00:00", "2026-01-04 10:00:00"},
       "2026-01-04 10:00:00",
       1002,
       "05/01/2026 10:00:00",
       1001},
  };
  for (const auto& c : cases) {
    LineDb t;
    std::vector<Json> rows;
    double sp = 1001;
    for (const auto& time : c.times) rows.push_back(gun_row("L1", sp++, 3, 1, 1, time));
    rows.push_back(gun_row("L1", sp, 3, 1, 1));  // no time: ignored
    t.insert(rows);
    const LineData d = gather_line_data(t.db(), {"L1"});
    EXPECT_EQ(d.first_time, c.first) << c.what;
    EXPECT_EQ(d.first_sp, c.first_sp) << c.what;
    EXPECT_EQ(d.last_time, c.last) << c.what;
    EXPECT_EQ(d.last_sp, c.last_sp) << c.what;
  }
}

TEST(ParseShotTime, IsoThenTheHeaderForms) {
  struct Case {
    Json in;
    std::optional<const char*> want;
  };
  const std::vector<Case> cases = {
      {"2026-10-15 03:41:07", "2026-10-15T03:41:07"},
      {" 2026-10-15T03:41:07.5 ", "2026-10-15T03:41:07.500000"},
      {"2026-10-15", "2026-10-15T00:00:00"},  // a date alone is midnight
      {"2026-W42-4", "2026-10-15T00:00:00"},
      {"2026-10-15T05:41:07+02:00", "2026-10-15T03:41:07"},
      {"2026/10/15 03:41:07", "2026-10-15T03:41:07"},
      {"15-10-2026 03:41:07", "2026-10-15T03:41:07"},
      {"05/01/2026 03:41:07", "2026-01-05T03:41:07"},
      {"20261015 034107", "2026-10-15T03:41:07"},
      {"2026-10-15 3:41:07", "2026-10-15T03:41:07"},
      {"INVALID(y=2026,d=400)", std::nullopt},
      {"2026-02-30 03:41:07", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {Json(), std::nullopt},
      {0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = _parse_shot_time(c.in);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.in.dump();
    if (got) {
      EXPECT_EQ(timefmt::utc_iso(*got), *c.want) << c.in.dump();
    }
  }
}

class OffLineShots : public ::testing::Test {
 protected:
  // L1 shoots 10:00:00-10:00:40 every 10 s, L2 12:00:00-12:00:40. Off-Line
  // shots: 10:00:20 (inside L1), 10:01:30 (50 s after L1: within ten
  // cadences), 11:59:00 (nearest L2), one without a time, and one whose
  // marker is written "offline".
  OffLineShots() {
    std::vector<Json> rows;
    for (int i = 0; i < 5; ++i) {
      const std::string l1 = fmt::format("2026-10-15 10:00:{:02d}", 10 * i);
      const std::string l2 = fmt::format("2026-10-15 12:00:{:02d}", 10 * i);
      rows.push_back(shot_row("L1", 1001 + i, 3, l1));
      rows.push_back(gun_row("L1", 1001 + i, 3, 1, 1, l1));
      rows.push_back(shot_row("L2", 2001 + i, 3, l2));
    }
    rows.push_back(shot_row("Off-Line", 7, 3, "2026-10-15 10:00:20"));
    rows.push_back(shot_row("Off-Line", 7, 12, "2026-10-15 10:00:20"));  // a second source
    rows.push_back(gun_row("Off-Line", 7, 3, 1, 1, "2026-10-15 10:00:20"));
    rows.push_back(shot_row("Off-Line", 8, 3, "2026-10-15 11:59:00"));
    rows.push_back(gun_row("Off-Line", 8, 3, 1, 1, "2026-10-15 11:59:00"));
    rows.push_back(shot_row("Off-Line", 9, 3));
    rows.push_back(gun_row("Off-Line", 9, 3, 1, 1));
    rows.push_back(shot_row("offline", 10, 3, "2026-10-15 10:01:30"));
    t_.insert(rows);
  }
  LineDb t_;
};

TEST_F(OffLineShots, ShotsOfAReportLineAreFoldedInRelabelled) {
  const LineData d = gather_line_data(t_.db(), {"L1"});
  EXPECT_EQ(sps_of(d.shot_rows), (std::vector<double>{1001, 1002, 1003, 1004, 1005, 7, 7, 10}));
  EXPECT_EQ(lines_of(d.shot_rows), std::vector<std::string>(8, "L1"));
  EXPECT_EQ(sps_of(d.gun_rows), (std::vector<double>{1001, 1002, 1003, 1004, 1005, 7}));
  EXPECT_EQ(d.sources, (std::vector<long long>{3, 12}));
  EXPECT_EQ(d.n_shots, 7);
  // The shot nearest L2 goes nowhere when L2 is not reported; with L2 it joins L2.
  const auto [guns, shots] = _off_line_rows_for(t_.db(), {"L2"});
  EXPECT_EQ(sps_of(shots), (std::vector<double>{8}));
  EXPECT_EQ(lines_of(guns), (std::vector<std::string>{"L2"}));
}

TEST_F(OffLineShots, AReportOnTheMarkerItselfFoldsNothing) {
  const LineData d = gather_line_data(t_.db(), {"Off-Line"});
  EXPECT_EQ(sps_of(d.shot_rows), (std::vector<double>{7, 7, 8, 9}));
  EXPECT_EQ(lines_of(d.shot_rows), std::vector<std::string>(4, "Off-Line"));
  // Mixed with a real line, the marker is dropped and the fold runs.
  const LineData mixed = gather_line_data(t_.db(), {"off line", "L1"});
  EXPECT_EQ(mixed.shot_rows.size(), 8U);
}

TEST_F(OffLineShots, AFailingReadLeavesTheFoldOutButFailsTheGathering) {
  t_.db().flush(10.0);
  SQLite::Database raw(t_.path(), SQLite::OPEN_READWRITE, 5000);
  raw.exec("ALTER TABLE shot_data RENAME TO shot_data_gone");
  const auto [guns, shots] = _off_line_rows_for(t_.db(), {"L1"});
  EXPECT_TRUE(guns.empty());
  EXPECT_TRUE(shots.empty());
  EXPECT_THROW(gather_line_data(t_.db(), {"L1"}), std::exception);
}

}  // namespace
}  // namespace qv::line_report_data
