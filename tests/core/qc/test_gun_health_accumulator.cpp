// The line accumulator and the summary rows it builds.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/qc/gun_health.h"
#include "gun_health_fixtures.h"

namespace qv::gun_health {
namespace {

using namespace testing;

std::vector<std::string> keys_of(const Json& rec) {
  std::vector<std::string> out;
  for (const auto& [k, v] : rec.items()) out.push_back(k);
  return out;
}

template <std::size_t N>
std::vector<std::string> names(const std::array<std::string_view, N>& cols) {
  return {cols.begin(), cols.end()};
}

TEST(LineAccumulator, RecordsHoldExactlyTheirTableColumnsInOrder) {
  LineAccumulator acc(one_source(2));
  acc.add_rows(std::vector<Json>{shot_row("L1", 100), gun_row("L1", 100, 1)});
  EXPECT_EQ(keys_of(acc.shot_records().at(0)), names(SHOT_COLUMNS));
  EXPECT_EQ(keys_of(acc.gun_records().at(0)), names(GUN_COLUMNS));
  EXPECT_EQ(keys_of(acc.line_records().at(0)), names(LINE_COLUMNS));
}

TEST(LineAccumulator, ShotRecordNamesFlaggedGunsInNumericOrder) {
  LineAccumulator acc(one_source(12));
  Json g3 = gun_row("L1", 100, 3);
  g3["triggered"] = 0;
  Json g12 = gun_row("L1", 100, 12);
  deep(late(g12));
  acc.add_rows(std::vector<Json>{shot_row("L1", 100), g3, gun_row("L1", 100, 5), g12});

  const Json shot = acc.shot_records().at(0);
  EXPECT_EQ(shot["line_name"], "L1");
  EXPECT_EQ(shot["source_number"], 1);
  EXPECT_EQ(shot["shot_point"], 100.0);
  EXPECT_EQ(shot["shot_time"], "2024-05-01T10:00:00");
  EXPECT_EQ(shot["inserted_utc"], "2024-05-01T10:00:00.000001");
  EXPECT_EQ(shot["n_guns"], 3);
  EXPECT_EQ(shot["not_fired"], 1);
  EXPECT_EQ(shot["timing_bad"], 1);
  EXPECT_EQ(shot["depth_bad"], 1);
  EXPECT_EQ(shot["pressure_bad"], 0);
  EXPECT_EQ(shot["autofires"], 0);
  EXPECT_EQ(shot["guns"], R"({"3": "n", "12": "td"})");
}

TEST(LineAccumulator, FlagLettersFollowTheirFixedOrder) {
  struct Case {
    const char* what;
    int triggered;
    int auto_fire;
    bool timing_out, depth_out, pressure_out;
    const char* letters;
  };
  const Case cases[] = {
      {"did not fire", 0, 0, false, false, false, "n"},
      {"auto-fired, all in limits", 1, 1, false, false, false, "a"},
      {"late and auto-fired", 1, 1, true, false, false, "ta"},
      {"did not fire, too deep", 0, 0, false, true, false, "nd"},
      {"everything out", 1, 1, true, true, true, "tadp"},
      {"not fired with everything else out", 0, 1, true, true, true, "nadp"},
      {"clean", 1, 0, false, false, false, ""},
  };
  for (const Case& c : cases) {
    LineAccumulator acc(one_source(1));
    Json g = gun_row("L1", 100, 1);
    g["triggered"] = c.triggered;
    g["auto_fire"] = c.auto_fire;
    if (c.timing_out) late(g);
    if (c.depth_out) deep(g);
    if (c.pressure_out) low_pressure(g);
    acc.add_rows(std::vector<Json>{shot_row("L1", 100), g});
    const std::string want = *c.letters ? std::string(R"({"1": ")") + c.letters + "\"}" : "";
    EXPECT_EQ(acc.shot_records().at(0)["guns"], want) << c.what;
  }
}

TEST(LineAccumulator, GunStatisticsAreRoundedToFourDecimals) {
  LineAccumulator acc(one_source(2));
  const double errors[] = {0.1, -0.2, 0.3};
  const double depths[] = {6.0, 6.5, 7.0};
  for (int i = 0; i < 3; ++i) {
    Json g = gun_row("L1", 100 + i, 1);
    g["gun_aim_point"] = 10.0;
    g["firing_time"] = 10.0 + errors[i];
    g["depth"] = depths[i];
    acc.add_rows(std::vector<Json>{shot_row("L1", 100 + i), g});
  }
  Json g = gun_row("L1", 103, 1);
  g["triggered"] = 0;  // a fourth depth, no fire time
  g["depth"] = 6.5;
  acc.add_rows(std::vector<Json>{shot_row("L1", 103), g});

  const Json rec = acc.gun_records().at(0);
  EXPECT_EQ(rec["n_shots"], 4);
  EXPECT_EQ(rec["n_fired"], 3);
  EXPECT_EQ(rec["not_fired"], 1);
  EXPECT_EQ(rec["timing_mean"], 0.0667);
  EXPECT_EQ(rec["timing_std"], 0.2517);
  EXPECT_EQ(rec["timing_maxabs"], 0.3);
  EXPECT_EQ(rec["depth_mean"], 6.5);
  EXPECT_EQ(rec["depth_std"], 0.4082);
  EXPECT_EQ(rec["depth_min"], 6.0);
  EXPECT_EQ(rec["depth_max"], 7.0);
  EXPECT_EQ(rec["pressure_std"], 0.0);
  EXPECT_EQ(rec["volume"], 150.0);
}

TEST(LineAccumulator, FireTimeErrorIsTakenAtSixDecimals) {
  LineAccumulator acc(one_source(1));
  Json g = gun_row("L1", 100, 1);
  g["firing_time"] = 10.0;
  g["gun_aim_point"] = 9.9;
  acc.add_rows(std::vector<Json>{shot_row("L1", 100), g});
  const Json rec = acc.gun_records().at(0);
  EXPECT_EQ(rec["timing_mean"], 0.1);  // 10.0 - 9.9 is 0.09999999999999964 unrounded
  EXPECT_EQ(rec["timing_std"], 0.0);
}

TEST(LineAccumulator, GunThatNeverFiredHasNoTimingAndReadingsOnlyWhereGiven) {
  LineAccumulator acc(one_source(1));
  for (int sp = 1; sp <= 2; ++sp) {
    Json g = gun_row("L1", sp, 1);
    g["triggered"] = 0;
    late(g);  // times present, yet never judged: the gun did not fire
    g["depth"] = 0;
    g["pressure"] = nullptr;
    acc.add_rows(std::vector<Json>{shot_row("L1", sp), g});
  }
  const Json rec = acc.gun_records().at(0);
  EXPECT_EQ(rec["n_fired"], 0);
  EXPECT_EQ(rec["not_fired"], rec["n_shots"]);
  for (const char* col : {"timing_mean", "timing_std", "timing_maxabs", "depth_mean", "depth_std",
                          "depth_min", "depth_max", "pressure_mean", "pressure_min"})
    EXPECT_TRUE(rec[col].is_null()) << col;
  EXPECT_EQ(rec["timing_bad"], 0);
  EXPECT_EQ(rec["depth_bad"], 0);
  EXPECT_EQ(rec["pressure_bad"], 0);
}

TEST(LineAccumulator, RuleThatCannotJudgeARowCountsItInLimits) {
  LineAccumulator acc(one_source(1));
  Json g = gun_row("L1", 100, 1);
  late(g);
  g.erase("gun_error_limit");
  g["pressure"] = 1500.0;
  g["low_pressure_limit"] = "not a number";
  acc.add_rows(std::vector<Json>{shot_row("L1", 100), g});
  const Json rec = acc.gun_records().at(0);
  EXPECT_EQ(rec["timing_bad"], 0);
  EXPECT_EQ(rec["pressure_bad"], 0);
  EXPECT_EQ(rec["timing_mean"], 2.0);
}

TEST(LineAccumulator, VolumeKeepsTheLastNonZeroValue) {
  LineAccumulator acc(one_source(1));
  Json a = gun_row("L1", 1, 1);
  Json b = gun_row("L1", 2, 1);
  Json c = gun_row("L1", 3, 1);
  b["volume"] = 0;
  c["volume"] = nullptr;
  for (const Json& g : {a, b, c}) acc.add_rows(std::vector<Json>{g});
  EXPECT_EQ(acc.gun_records().at(0)["volume"], 150.0);
}

TEST(LineAccumulator, LineRecordSpansSourcesAndTotals) {
  HealthGunMap map;
  map.set(10, {{1, source_maps::GunRecord{}}, {2, source_maps::GunRecord{}}});
  LineAccumulator acc(map);
  // Shot points arrive descending; acquisition times out of order.
  acc.add_rows(
      std::vector<Json>{shot_row("L1", 300, 2, "2024-05-01T10:00:03", "2024-05-01 10:00:03")});
  acc.add_rows(
      std::vector<Json>{shot_row("L1", 200, 10, "2024-05-01T10:00:01", "2024-05-01 09:59:00"),
                        gun_row("L1", 200, 1, 10, "2024-05-01T10:00:01")});
  Json nf = gun_row("L1", 100, 2, 10, "2024-05-01T10:00:05");
  nf["triggered"] = 0;
  nf["auto_fire"] = 1;
  acc.add_rows(
      std::vector<Json>{shot_row("L1", 100, 1, "2024-05-01T10:00:05", "2024-05-01 10:01:00"),
                        shot_row("L1", 100, 10, "2024-05-01T10:00:05", "2024-05-01 10:01:00"), nf});

  const std::map<std::string, long long> drift = {{"L1", 2}, {"L9", 5}};
  const Json line = acc.line_records(std::nullopt, "2024-05-02T00:00:00", &drift).at(0);
  EXPECT_EQ(line["sources"], "1,2,10");
  EXPECT_EQ(line["n_shots"], 4);
  EXPECT_EQ(line["sp_first"], 300.0);
  EXPECT_EQ(line["sp_last"], 100.0);
  EXPECT_EQ(line["first_utc"], "2024-05-01T10:00:01");
  EXPECT_EQ(line["last_utc"], "2024-05-01T10:00:05");
  EXPECT_EQ(line["first_shot_time"], "2024-05-01T09:59:00");
  EXPECT_EQ(line["last_shot_time"], "2024-05-01T10:01:00");
  EXPECT_EQ(line["n_guns"], 2);
  EXPECT_EQ(line["not_fired"], 1);
  EXPECT_EQ(line["autofires"], 1);
  EXPECT_EQ(line["drift_events"], 2);
  EXPECT_EQ(line["updated_utc"], "2024-05-02T00:00:00");
  for (const char* mark : {"report_file", "report_utc", "deleted_utc", "excluded_utc"})
    EXPECT_TRUE(line[mark].is_null()) << mark;

  const Json plain = acc.line_records().at(0);
  EXPECT_EQ(plain["drift_events"], 0);
  EXPECT_EQ(plain["updated_utc"], "");
}

TEST(LineAccumulator, LineWithoutShotRowsHasNoShotsOrShotTimes) {
  LineAccumulator acc(one_source(1));
  acc.add_rows(std::vector<Json>{gun_row("L1", 100, 1)});
  const Json line = acc.line_records().at(0);
  EXPECT_EQ(line["n_shots"], 0);
  EXPECT_EQ(line["sources"], "");
  EXPECT_TRUE(line["first_shot_time"].is_null());
  EXPECT_TRUE(line["last_shot_time"].is_null());
  EXPECT_EQ(line["n_guns"], 1);
}

TEST(LineAccumulator, OffLineAndUnnamedRowsAddNothing) {
  LineAccumulator acc(one_source(1));
  for (const Json& name :
       {Json("Off-Line"), Json("  OFFLINE "), Json("off line"), Json(""), Json()}) {
    std::vector<Json> rows = {shot_row("x", 100), gun_row("x", 100, 1)};
    for (Json& r : rows) r["line_name"] = name;
    acc.add_rows(rows);
  }
  EXPECT_TRUE(acc.lines().empty());
  EXPECT_TRUE(acc.shot_records(std::nullopt, true).empty());
  EXPECT_TRUE(acc.gun_records().empty());
}

TEST(LineAccumulator, ShotRowCountsNoGunAndEveryGunRowCountsOnce) {
  LineAccumulator acc(one_source(3));
  acc.add_rows(std::vector<Json>{shot_row("L1", 100), gun_row("L1", 100, 1), gun_row("L1", 100, 2),
                                 gun_row("L1", 100, 3)});
  const Json shot = acc.shot_records().at(0);
  EXPECT_EQ(shot["n_guns"], 3);
  EXPECT_EQ(shot["guns"], "");
  EXPECT_EQ(acc.line_records().at(0)["n_shots"], 1);
}

TEST(LineAccumulator, ShotSeenOnlyThroughItsShotRow) {
  LineAccumulator acc(one_source(1));
  Json s = shot_row("L1", 100);
  s["shot_time"] = "INVALID(2024-13-45)";
  acc.add_rows(std::vector<Json>{s});
  const Json shot = acc.shot_records().at(0);
  EXPECT_EQ(shot["n_guns"], 0);
  EXPECT_EQ(shot["guns"], "");
  EXPECT_TRUE(shot["shot_time"].is_null());
}

TEST(LineAccumulator, GunRowWithoutShotPointCountsForTheGunOnly) {
  LineAccumulator acc(one_source(1));
  acc.add_rows(std::vector<Json>{shot_row("L1", 100), gun_row("L1", 100, 1)});
  acc.shot_records(std::nullopt, true, true);
  Json g = gun_row("L1", nullptr, 1);
  g["triggered"] = 0;
  acc.add_rows(std::vector<Json>{g});
  const Json gun = acc.gun_records().at(0);
  EXPECT_EQ(gun["n_shots"], 2);
  EXPECT_EQ(gun["sp_last"], 100.0);
  EXPECT_EQ(acc.line_records().at(0)["not_fired"], 1);  // line totals come from the guns
  EXPECT_EQ(acc.line_records().at(0)["sp_last"], 100.0);
  EXPECT_EQ(acc.shot_records().size(), 1u);
  EXPECT_TRUE(acc.shot_records(std::nullopt, true).empty());
}

TEST(LineAccumulator, SameShotPointOfTwoSourcesIsTwoShots) {
  LineAccumulator acc;
  acc.add_rows(std::vector<Json>{shot_row("L1", 100, 1), gun_row("L1", 100, 1, 1)});
  acc.add_rows(std::vector<Json>{shot_row("L1", 100, 2), gun_row("L1", 100, 5, 2)});
  const auto shots = acc.shot_records();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0]["source_number"], 1);
  EXPECT_EQ(shots[1]["source_number"], 2);
}

TEST(LineAccumulator, LinesComeInFirstSeenOrder) {
  LineAccumulator acc(one_source(1));
  for (const char* line : {"B", "A", "B"}) acc.add_rows(std::vector<Json>{shot_row(line, 1)});
  EXPECT_EQ(acc.lines(), (std::vector<std::string>{"B", "A"}));
  EXPECT_TRUE(acc.gun_records("Z").empty());
  EXPECT_TRUE(acc.line_records("Z").empty());
}

TEST(LineAccumulator, DirtyShotsAreHandedOutOnceAndPerLine) {
  LineAccumulator acc(one_source(2));
  acc.add_rows(std::vector<Json>{shot_row("A", 1), gun_row("A", 1, 1)});
  acc.add_rows(std::vector<Json>{shot_row("B", 1), gun_row("B", 1, 1)});

  const auto a = acc.shot_records("A", true, true);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]["line_name"], "A");
  const auto rest = acc.shot_records(std::nullopt, true, true);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0]["line_name"], "B");
  EXPECT_TRUE(acc.shot_records(std::nullopt, true, true).empty());
  EXPECT_EQ(acc.shot_records().size(), 2u);  // every shot is still there

  // A shot that gets another gun's row later is changed again, whole.
  acc.add_rows(std::vector<Json>{gun_row("A", 1, 2)});
  const auto again = acc.shot_records(std::nullopt, true);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["n_guns"], 2);
}

// A file processed twice feeds the same stored rows twice; the summaries
// must follow the table, which holds them once.
TEST(LineAccumulator, ShotFedAgainIsCountedOnce) {
  LineAccumulator acc(one_source(2));
  Json nf = gun_row("L1", 100, 2);
  nf["triggered"] = 0;
  const std::vector<Json> shot = {shot_row("L1", 100), gun_row("L1", 100, 1), nf};
  acc.add_rows(shot);
  const auto guns_once = acc.gun_records();
  const auto lines_once = acc.line_records();
  const auto shots_once = acc.shot_records(std::nullopt, true, true);

  acc.add_rows(shot);
  EXPECT_EQ(acc.gun_records(), guns_once);
  EXPECT_EQ(acc.line_records(), lines_once);
  EXPECT_EQ(acc.shot_records(), shots_once);
  EXPECT_TRUE(acc.shot_records(std::nullopt, true).empty());
}

// A file read while the recorder was still writing it gives fewer gun rows;
// the complete read later adds the missing guns and nothing twice.
TEST(LineAccumulator, CompleteReadAfterAPartialOneAddsOnlyTheMissingGuns) {
  LineAccumulator acc(one_source(4));
  acc.add_rows(
      std::vector<Json>{shot_row("L1", 100), gun_row("L1", 100, 1), gun_row("L1", 100, 2)});
  Json g4 = gun_row("L1", 100, 4);
  g4["triggered"] = 0;
  acc.add_rows(std::vector<Json>{shot_row("L1", 100), gun_row("L1", 100, 1), gun_row("L1", 100, 2),
                                 gun_row("L1", 100, 3), g4});
  const auto guns = acc.gun_records();
  ASSERT_EQ(guns.size(), 4u);
  for (const Json& g : guns) EXPECT_EQ(g["n_shots"], 1) << g["gun_number"];
  const Json shot = acc.shot_records().at(0);
  EXPECT_EQ(shot["n_guns"], 4);
  EXPECT_EQ(shot["guns"], R"({"4": "n"})");
  EXPECT_EQ(acc.line_records().at(0)["n_shots"], 1);
}

TEST(LineAccumulator, FailedFeedKeepsEarlierRowsAndIsReportedOnce) {
  LineAccumulator acc;  // no configuration: the shot's own source number is its source
  std::vector<std::string> log;
  acc.set_error_log([&](const std::string& m) { log.push_back(m); });
  Json bad = shot_row("L1", 200, 1);
  bad.erase("source_id");
  bad["source_number"] = "two";
  const std::vector<Json> rows = {shot_row("L1", 100), bad, shot_row("L1", 300)};
  EXPECT_THROW(acc.add_rows(rows), std::invalid_argument);
  EXPECT_THROW(acc.add_rows(rows), std::invalid_argument);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("❌ Gun health: a shot's rows could not be summarised (", 0), 0u) << log[0];
  EXPECT_NE(log[0].find("'two'"), std::string::npos) << log[0];

  // The shot before the bad row stays; the one after it was never reached.
  const auto shots = acc.shot_records();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0]["shot_point"], 100.0);
  // Still usable.
  acc.add_rows(std::vector<Json>{shot_row("L1", 400)});
  EXPECT_EQ(acc.shot_records().size(), 2u);
}

TEST(LineAccumulator, NonParticipatingGunsLeaveNoTrace) {
  HealthGunMap map = one_source(2);
  source_maps::GunRecord off;
  off.active = false;
  map.find(1)->set(2, off);
  LineAccumulator acc(map);
  acc.add_rows(
      std::vector<Json>{shot_row("L1", 100), gun_row("L1", 100, 1), gun_row("L1", 100, 2)});
  ASSERT_EQ(acc.gun_records().size(), 1u);
  EXPECT_EQ(acc.shot_records().at(0)["n_guns"], 1);
}

TEST(LineAccumulator, NumbersGivenAsTextAreRead) {
  LineAccumulator acc(one_source(3));
  Json g = gun_row("L1", " 100 ", 3);
  g["gun_number"] = " 3 ";
  g["depth"] = "6.5";
  acc.add_rows(std::vector<Json>{g});
  const Json rec = acc.gun_records().at(0);
  EXPECT_EQ(rec["gun_number"], 3);
  EXPECT_EQ(rec["depth_mean"], 6.5);
  EXPECT_EQ(rec["sp_first"], 100.0);
}

}  // namespace
}  // namespace qv::gun_health
