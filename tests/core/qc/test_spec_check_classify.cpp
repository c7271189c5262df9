// Bad-shot classification: reasons, switches, source keys.
#include <gtest/gtest.h>

#include "core/qc/spec_check_classify.h"
#include "spec_check_fixtures.h"

namespace qv::spec_check {
namespace {

using testing::THREE_SOURCES;

Json shot_row(double sp, long long source_number, const char* navmask = "0003",
              Json nav_mask_ok = 1, Json source_id = nullptr, const char* line = "L1") {
  Json r = {{"line_name", line}, {"shot_point", sp},   {"source_number", source_number},
            {"gun_number", 0},   {"navmask", navmask}, {"nav_mask_ok", nav_mask_ok}};
  if (!source_id.is_null()) r["source_id"] = source_id;
  return r;
}

// A triggered gun within every limit; tweak the returned row to make it fail.
Json gun_row(double sp, long long source_number, long long gun, Json triggered = 1,
             const char* line = "L1") {
  return {{"line_name", line},
          {"shot_point", sp},
          {"source_number", source_number},
          {"gun_number", gun},
          {"triggered", triggered},
          {"gun_error", 0.2},
          {"gun_error_limit", 1.5},
          {"depth", 6.0},
          {"nominal_depth", 6.0},
          {"shallow_depth_tol", 1.0},
          {"deep_depth_tol", 1.0},
          {"pressure", 2000},
          {"low_pressure_limit", 1800},
          {"high_pressure_limit", 2200},
          {"firing_time", 50.0},
          {"gun_aim_point", 50.0}};
}

Json late(Json row) {
  row["gun_error"] = 2.0;
  return row;
}
Json shallow(Json row) {
  row["depth"] = 4.0;
  return row;
}

struct Rows {
  std::vector<Json> guns;
  std::vector<Json> shots;
  LineRows view() const { return {guns, shots}; }
};

const BadShotEntry& only(const Classified& c, const SequenceKey& key) {
  const auto* seq = c.find(key);
  EXPECT_NE(seq, nullptr);
  EXPECT_EQ(seq->size(), 1U);
  return seq->front();
}

TEST(ClassifyBadShots, NoShotRowsNoEntries) {
  const Rows r{{late(gun_row(1001, 3, 1))}, {}};
  EXPECT_TRUE(classify_bad_shots(r.view(), DEFAULT_CONFIG, THREE_SOURCES).empty());
  // A failure where the source recorded no shot row reaches no entry.
  const Rows other{{late(gun_row(1001, 3, 1))}, {shot_row(1002, 3)}};
  const auto c = classify_bad_shots(other.view(), DEFAULT_CONFIG, THREE_SOURCES);
  EXPECT_FALSE(only(c, {"L1", 3}).bad);
}

TEST(ClassifyBadShots, GunFailuresCountAgainstMinBadGuns) {
  SpecCheckConfig two;
  two.min_bad_guns = 2;
  struct Case {
    const char* what;
    Rows rows;
    SpecCheckConfig cfg;
    BadShotEntry want;
  };
  const std::vector<Case> cases = {
      {"one failing gun of two needed",
       {{late(gun_row(1001, 3, 1)), gun_row(1001, 3, 2)}, {shot_row(1001, 3)}},
       two,
       {1001, false, {}}},
      {"two failing guns, reasons in order of appearance",
       {{shallow(gun_row(1001, 3, 1)), late(gun_row(1001, 3, 2))}, {shot_row(1001, 3)}},
       two,
       {1001, true, {"depth", "timing"}}},
      {"a gun failing twice counts once",
       {{late(shallow(gun_row(1001, 3, 1))), gun_row(1001, 3, 2)}, {shot_row(1001, 3)}},
       two,
       {1001, false, {}}},
      {"one gun's timing plus the shot's nav mask",
       {{late(gun_row(1001, 3, 1))}, {shot_row(1001, 3, "0003", 0)}},
       two,
       {1001, true, {"timing", "nav_mask"}}},
      {"a gun that did not trigger is never tested",
       {{late(gun_row(1001, 3, 1, 0)), shallow(gun_row(1001, 3, 2, nullptr))}, {shot_row(1001, 3)}},
       DEFAULT_CONFIG,
       {1001, false, {}}},
      {"pressure",
       {{[] {
          Json g = gun_row(1001, 3, 1);
          g["pressure"] = 1700;
          return g;
        }()},
        {shot_row(1001, 3)}},
       DEFAULT_CONFIG,
       {1001, true, {"pressure"}}},
  };
  for (const auto& c : cases) {
    const auto got = classify_bad_shots(c.rows.view(), c.cfg, THREE_SOURCES);
    EXPECT_EQ(only(got, {"L1", 3}), c.want) << c.what;
  }
  for (long long m : {0LL, -3LL}) {
    SpecCheckConfig cfg;
    cfg.min_bad_guns = m;  // acts as 1
    const Rows r{{late(gun_row(1001, 3, 1))}, {shot_row(1001, 3)}};
    EXPECT_TRUE(only(classify_bad_shots(r.view(), cfg, THREE_SOURCES), {"L1", 3}).bad) << m;
  }
}

TEST(ClassifyBadShots, DeadSourcesAndNavMasks) {
  struct Case {
    const char* what;
    Rows rows;
    BadShotEntry want;
  };
  const std::vector<Case> cases = {
      {"mask ok not evaluated",
       {{gun_row(1001, 3, 1)}, {shot_row(1001, 3, "0003", nullptr)}},
       {1001, false, {}}},
      {"a zero mask is a dead source, never a nav-mask failure",
       {{gun_row(1001, 3, 1)}, {shot_row(1001, 3, "0000", 0)}},
       {1001, true, {"source_dead"}}},
      {"a mask that is no hex text failed",
       {{gun_row(1001, 3, 1)}, {shot_row(1001, 3, "zz", 0)}},
       {1001, true, {"nav_mask"}}},
      {"nothing fired on the shot: every source recorded on it is dead",
       {{gun_row(1001, 3, 1, 0), gun_row(1001, 3, 5, 0)}, {shot_row(1001, 3, "0003", 1, 3)}},
       {1001, true, {"source_dead"}}},
      {"a source idle while another fired is not dead",
       {{gun_row(1001, 3, 1), gun_row(1001, 3, 5, 0)}, {shot_row(1001, 3, "0003", 1, 3)}},
       {1001, false, {}}},
      {"all reasons in their order",
       {{late(gun_row(1001, 3, 1))}, {shot_row(1001, 3, "0000", 0)}},
       {1001, true, {"timing", "source_dead"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(only(classify_bad_shots(c.rows.view(), DEFAULT_CONFIG, THREE_SOURCES), {"L1", 3}),
              c.want)
        << c.what;

  // The switches: with `source_dead` and `nav_mask` off those reasons vanish.
  SpecCheckConfig off;
  off.criteria.source_dead = false;
  off.criteria.nav_mask = false;
  const Rows r{{gun_row(1001, 3, 1, 0)}, {shot_row(1001, 3, "zz", 0)}};
  EXPECT_EQ(only(classify_bad_shots(r.view(), off, THREE_SOURCES), {"L1", 3}),
            (BadShotEntry{1001, false, {}}));
  // With `nav_mask` on, a shot row must carry nav_mask_ok.
  Json bare = shot_row(1001, 3);
  bare.erase("nav_mask_ok");
  const Rows missing_col{{}, {bare}};
  EXPECT_THROW(classify_bad_shots(missing_col.view(), DEFAULT_CONFIG), std::out_of_range);
  EXPECT_NO_THROW(classify_bad_shots(missing_col.view(), off));
}

TEST(ClassifyBadShots, FiringRulesCountOnlyWhenSwitchedOn) {
  const auto rows_with = [](double offset, double spread) {
    Json a = gun_row(1001, 3, 1);
    a["firing_time"] = 50.0 + offset;
    Json b = gun_row(1001, 3, 2);
    b["firing_time"] = 50.0 + offset - spread;
    b["gun_aim_point"] = 50.0 + offset - spread;
    return Rows{{a, b}, {shot_row(1001, 3)}};
  };
  SpecCheckConfig firing;
  firing.criteria.tb_sync = true;
  firing.criteria.fire_spread = true;
  struct Case {
    double offset, spread;
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {1.0, 1.0, {}},  // on the limits: half of 2.0 ms, and 1.0 ms
      {1.01, 1.0, {"tb_sync"}},
      {-1.01, 1.2, {"tb_sync", "fire_spread"}},
      {0.0, 1.2, {"fire_spread"}},
  };
  for (const auto& c : cases) {
    const Rows r = rows_with(c.offset, c.spread);
    const auto e = only(classify_bad_shots(r.view(), firing, THREE_SOURCES), {"L1", 3});
    EXPECT_EQ(e.reasons, c.reasons) << c.offset << " " << c.spread;
    EXPECT_EQ(e.bad, !c.reasons.empty());
    // Switched off (the default), firing figures never make a shot bad.
    EXPECT_FALSE(only(classify_bad_shots(r.view(), DEFAULT_CONFIG, THREE_SOURCES), {"L1", 3}).bad);
  }
}

TEST(ClassifyBadShots, SourceKeysInTheirTwoSpaces) {
  {
    // Every shot row carries its source id: a failing gun of home source 2
    // whose row stores 3 counts toward key 2.
    const Rows r{{late(gun_row(1001, 3, 3))},
                 {shot_row(1001, 3, "0003", 1, 1), shot_row(1001, 12, "000C", 1, 2)}};
    const auto c = classify_bad_shots(r.view(), DEFAULT_CONFIG, THREE_SOURCES);
    EXPECT_TRUE(only(c, {"L1", 2}).bad);
    EXPECT_FALSE(only(c, {"L1", 1}).bad);
  }
  {
    // A mixed line: a row without source id but with stored 3 keys as the id
    // that the line's other rows gave number 3.
    const Rows r{{}, {shot_row(1001, 3, "0003", 1, 1), shot_row(1002, 3, "0003", 1)}};
    const auto c = classify_bad_shots(r.view(), DEFAULT_CONFIG, THREE_SOURCES);
    ASSERT_NE(c.find({"L1", 1}), nullptr);
    EXPECT_EQ(c.find({"L1", 1})->size(), 2U);
    // ... and one that only the configuration can place (a partial mask of source 3).
    const Rows p{{}, {shot_row(1001, 3, "0003", 1, 1), shot_row(1002, 16, "0010", 1)}};
    EXPECT_NE(classify_bad_shots(p.view(), DEFAULT_CONFIG, THREE_SOURCES).find({"L1", 3}), nullptr);
  }
  {
    // No source ids: keys are the stored masks 3, 12, 48. Gun 5 (source 3)
    // failing lands on 48, the key its own triggered rows carry, never on 3.
    const Rows r{{gun_row(1001, 3, 1), late(gun_row(1003, 48, 5)), gun_row(1002, 12, 3)},
                 {shot_row(1001, 3), shot_row(1002, 12, "000C"), shot_row(1003, 48, "0030")}};
    const auto c = classify_bad_shots(r.view(), DEFAULT_CONFIG, THREE_SOURCES);
    std::vector<long long> keys;
    for (const auto& [key, seq] : c) keys.push_back(key.second);
    EXPECT_EQ(keys, (std::vector<long long>{3, 12, 48}));
    EXPECT_TRUE(only(c, {"L1", 48}).bad);
    EXPECT_FALSE(only(c, {"L1", 3}).bad);
    // A key map given by the caller replaces the derived one.
    const auto given = classify_bad_shots(r.view(), DEFAULT_CONFIG, THREE_SOURCES,
                                          std::map<long long, long long>{{3, 3}});
    EXPECT_FALSE(only(given, {"L1", 48}).bad);
  }
  {
    // Without a gun map, gun rows key by their stored number, and so do dead sources.
    const Rows r{{gun_row(1001, 3, 1, 0), gun_row(1001, 3, 2, 0)}, {shot_row(1001, 3)}};
    EXPECT_EQ(only(classify_bad_shots(r.view(), DEFAULT_CONFIG), {"L1", 3}).reasons,
              (std::vector<std::string>{"source_dead"}));
  }
}

TEST(ClassifyBadShots, SequencesAreSortedAndDuplicatesKept) {
  const Rows r{{late(gun_row(1002, 3, 1))},
               {shot_row(1003, 3), shot_row(1002, 3), shot_row(1001, 3), shot_row(1002, 3)}};
  const auto c = classify_bad_shots(r.view(), DEFAULT_CONFIG, THREE_SOURCES);
  const auto* seq = c.find({"L1", 3});
  ASSERT_NE(seq, nullptr);
  std::vector<std::pair<double, bool>> got;
  for (const auto& e : *seq) got.emplace_back(e.sp, e.bad);
  EXPECT_EQ(got, (std::vector<std::pair<double, bool>>{
                     {1001, false}, {1002, true}, {1002, true}, {1003, false}}));
  // A shot point that is no number fails the call.
  Rows bad = r;
  bad.shots[0]["shot_point"] = "SP?";
  EXPECT_THROW(classify_bad_shots(bad.view(), DEFAULT_CONFIG), std::invalid_argument);
}

TEST(ClassifyBadShots, MissedSlotsNeedAnSpIncrementAndFollowTheMissingSwitch) {
  const Rows r{{}, {shot_row(1001, 3), shot_row(1002, 3), shot_row(1003, 3), shot_row(1005, 3)}};
  for (const std::optional<double> inc : {std::optional<double>(), std::optional<double>(0.0)})
    EXPECT_EQ(classify_bad_shots(r.view(), DEFAULT_CONFIG, {}, {}, inc).find({"L1", 3})->size(),
              4U);
  const auto with = classify_bad_shots(r.view(), DEFAULT_CONFIG, {}, {}, 1.0);
  EXPECT_EQ(with.find({"L1", 3})->at(3), (BadShotEntry{1004, true, {"missing"}}));
  SpecCheckConfig no_missing;
  no_missing.criteria.missing = false;
  const auto quiet = classify_bad_shots(r.view(), no_missing, {}, {}, 1.0);
  EXPECT_EQ(quiet.find({"L1", 3})->at(3), (BadShotEntry{1004, false, {}}));
  // With every criterion off, recorded shots are good and only missed slots are bad.
  SpecCheckConfig none;
  none.criteria = Criteria{false, false, false, false, false, true, false, false};
  Rows failing = r;
  failing.guns = {late(gun_row(1001, 3, 1))};
  failing.shots[1]["navmask"] = "0000";
  const auto all = classify_bad_shots(failing.view(), none, {}, {}, 1.0);
  long long n_bad = 0;
  for (const auto& e : *all.find({"L1", 3})) n_bad += e.bad;
  EXPECT_EQ(n_bad, 1);
}

TEST(RunSpecCheck, ClassifiesThenJudges) {
  EXPECT_TRUE(run_spec_check(LineRows{}, DEFAULT_CONFIG).empty());
  std::vector<Json> shots;
  std::vector<Json> guns;
  for (int i = 0; i < 100; ++i) {
    shots.push_back(shot_row(1001 + i, 3));
    guns.push_back(i >= 10 && i < 14 ? late(gun_row(1001 + i, 3, 1)) : gun_row(1001 + i, 3, 1));
  }
  const auto v = run_spec_check({guns, shots}, DEFAULT_CONFIG, THREE_SOURCES);
  ASSERT_EQ(v.count("L1"), 1U);
  EXPECT_FALSE(v.at("L1").passed);
  EXPECT_EQ(v.at("L1").n_bad, 4);
  EXPECT_EQ(v.at("L1").violations.at(0).first_sp, 1011);
}

}  // namespace
}  // namespace qv::spec_check
