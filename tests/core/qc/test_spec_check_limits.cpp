// Per-gun tolerance tests, the spec-check setting and its firing limits, and
// the firing-sync figures.
#include <gtest/gtest.h>

#include <cmath>

#include "core/qc/spec_check.h"

namespace qv::spec_check {
namespace {

using std::nullopt;

// A column value as the predicates on plain values take it.
std::optional<double> value_of(const Json& v) {
  if (v.is_null()) return nullopt;
  return v.get<double>();
}

// A gun row carrying every column the predicates read, all NULL.
Json gun_row() {
  return Json{{"line_name", "1001P1001"},
              {"shot_point", 1001},
              {"gun_number", 1},
              {"triggered", 1},
              {"gun_error", nullptr},
              {"gun_error_limit", nullptr},
              {"depth", nullptr},
              {"nominal_depth", nullptr},
              {"shallow_depth_tol", nullptr},
              {"deep_depth_tol", nullptr},
              {"pressure", nullptr},
              {"low_pressure_limit", nullptr},
              {"high_pressure_limit", nullptr}};
}

TEST(TimingBad, ErrorBeyondTheRowsOwnLimit) {
  struct Case {
    Json limit, error;
    bool want;
  };
  const std::vector<Case> cases = {
      {0.5, 0.5, false}, {0.5, 0.51, true}, {0.5, -0.6, true},     {0.5, -0.5, false},
      {0.5, 0, false},   {0, 5.0, false},   {nullptr, 5.0, false}, {0.5, nullptr, false},
  };
  for (const auto& c : cases) {
    Json row = gun_row();
    row["gun_error_limit"] = c.limit;
    row["gun_error"] = c.error;
    EXPECT_EQ(timing_bad(row), c.want) << c.limit.dump() << " " << c.error.dump();
    EXPECT_EQ(timing_bad(value_of(c.error), value_of(c.limit)), c.want)
        << "plain values " << c.limit.dump() << " " << c.error.dump();
  }
}

TEST(DepthBad, OutsideTheBandWithIndependentFallbackEdges) {
  struct Case {
    Json nominal, depth, shallow, deep;
    bool want;
  };
  const std::vector<Case> cases = {
      {6.0, 5.0, 1.0, 1.5, false},  // on the shallow edge
      {6.0, 7.5, 1.0, 1.5, false},  // on the deep edge
      {6.0, 4.99, 1.0, 1.5, true},
      {6.0, 7.51, 1.0, 1.5, true},
      {6.0, 0, 1.0, 1.5, false},  // 0 is no reading, however far outside
      {6.0, -2.0, 1.0, 1.5, false},
      {6.0, nullptr, 1.0, 1.5, false},
      {nullptr, 3.0, 1.0, 1.5, false},  // no nominal depth
      {0, 3.0, 1.0, 1.5, false},
      {6.0, 5.3, 0, 1.0, true},             // shallow edge falls back to 5.4
      {6.0, 7.0, 0, 1.0, false},            // deep edge 7.0 from its tolerance
      {6.0, 5.35, nullptr, nullptr, true},  // band 5.4 .. 6.6
      {6.0, 6.65, nullptr, nullptr, true},
      {6.0, 5.45, nullptr, nullptr, false},
      {6.0, 6.55, nullptr, nullptr, false},
      {6.0, 6.7, 1.0, nullptr, true},  // deep falls back alone
      {6.0, 5.1, 1.0, nullptr, false},
  };
  for (const auto& c : cases) {
    Json row = gun_row();
    row["nominal_depth"] = c.nominal;
    row["depth"] = c.depth;
    row["shallow_depth_tol"] = c.shallow;
    row["deep_depth_tol"] = c.deep;
    EXPECT_EQ(depth_bad(row), c.want) << c.nominal.dump() << " " << c.depth.dump() << " "
                                      << c.shallow.dump() << " " << c.deep.dump();
    EXPECT_EQ(
        depth_bad(value_of(c.depth), value_of(c.nominal), value_of(c.shallow), value_of(c.deep)),
        c.want)
        << "plain values " << c.nominal.dump() << " " << c.depth.dump();
  }
}

TEST(PressureBad, OutsideTheLimitsThatAreSet) {
  struct Case {
    Json low, high, pressure;
    bool want;
  };
  const std::vector<Case> cases = {
      {1800, nullptr, 0, false},  // 0 is an inactive gun, not a low-pressure event
      {1800, nullptr, -5, false},     {1800, nullptr, 1750, true}, {1800, nullptr, 2500, false},
      {nullptr, nullptr, 100, false}, {0, 0, 100, false},          {1800, 2200, 1800, false},
      {1800, 2200, 2200, false},      {1800, 2200, 2201, true},    {nullptr, 2200, 2300, true},
      {1800, 2200, nullptr, false},
  };
  for (const auto& c : cases) {
    Json row = gun_row();
    row["low_pressure_limit"] = c.low;
    row["high_pressure_limit"] = c.high;
    row["pressure"] = c.pressure;
    EXPECT_EQ(pressure_bad(row), c.want)
        << c.low.dump() << " " << c.high.dump() << " " << c.pressure.dump();
    EXPECT_EQ(pressure_bad(value_of(c.pressure), value_of(c.low), value_of(c.high)), c.want)
        << "plain values " << c.low.dump() << " " << c.high.dump() << " " << c.pressure.dump();
  }
}

TEST(TolerancePredicates, JudgeRowsOfGunsThatDidNotFireAndRefuseIncompleteRows) {
  Json row = gun_row();
  row["triggered"] = 0;
  row["gun_error_limit"] = 0.5;
  row["gun_error"] = 2.0;
  EXPECT_TRUE(timing_bad(row));  // filtering on `triggered` is the caller's task

  // Every column is read before deciding: a missing one fails even where another settles it.
  Json no_deep = gun_row();
  no_deep.erase("deep_depth_tol");
  EXPECT_THROW(depth_bad(no_deep), std::out_of_range);
  Json no_high = gun_row();
  no_high.erase("high_pressure_limit");
  EXPECT_THROW(pressure_bad(no_high), std::out_of_range);
  EXPECT_THROW(timing_bad(Json::object()), std::out_of_range);

  // Text where a number is compared.
  Json text = gun_row();
  text["gun_error_limit"] = "0.5";
  text["gun_error"] = 1.0;
  EXPECT_THROW(timing_bad(text), std::invalid_argument);
}

TEST(Field, AbsentColumnAndNullBothGiveNoValue) {
  const Json row{{"depth", nullptr}, {"pressure", 2000}};
  EXPECT_EQ(_field(row, "gun_error"), nullptr);
  EXPECT_EQ(_field(row, "depth"), nullptr);
  ASSERT_NE(_field(row, "pressure"), nullptr);
  EXPECT_EQ(*_field(row, "pressure"), 2000);
}

// ---- the setting -------------------------------------------------------------------

TEST(MergedConfig, DefaultsShowBothFiringRulesAndCountNeither) {
  for (const Json& stored : {Json(nullptr), Json::object(), Json::array({1}), Json("enabled")}) {
    const auto cfg = merged_config(stored);
    EXPECT_EQ(cfg, DEFAULT_CONFIG) << stored.dump();
    EXPECT_EQ(sync_limits(stored), (FiringLimits{1.0, 1.0}));
    EXPECT_EQ(sync_bad_limits(stored), (FiringLimits{}));
  }
  const Json d = DEFAULT_CONFIG.to_json();
  EXPECT_EQ(
      d.dump(),
      R"({"enabled":false,"criteria":{"source_dead":true,"timing":true,"depth":true,"pressure":true,)"
      R"("nav_mask":true,"missing":true,"tb_sync":false,"fire_spread":false},)"
      R"("firing_checks":{"tb_sync":true,"fire_spread":true},"min_bad_guns":1,"consecutive_bad":4,)"
      R"("window1_len":12,"window1_bad":6,"window2_len":20,"window2_bad":8,"max_bad_percent":3.0,)"
      R"("min_good_run":80,"project_sample_ms":2.0,"fire_spread_ms":1.0})");
}

TEST(MergedConfig, FiringRulesCountOnlyWhenNamedAndShown) {
  struct Case {
    const char* stored;
    FiringLimits shown;
    FiringLimits counted;
  };
  const std::vector<Case> cases = {
      // A non-empty value without shown switches shows only what it counts.
      {R"({"enabled": true})", {}, {}},
      {R"({"enabled": true, "criteria": {"tb_sync": true}})", {1.0, nullopt}, {1.0, nullopt}},
      // fire_spread is named but not shown, so it does not count.
      {R"({"enabled": true, "firing_checks": {"tb_sync": true, "fire_spread": false},
           "criteria": {"tb_sync": true, "fire_spread": true}})",
       {1.0, nullopt},
       {1.0, nullopt}},
      {R"({"enabled": false, "firing_checks": {"tb_sync": true, "fire_spread": false},
           "criteria": {"tb_sync": true, "fire_spread": true}})",
       {1.0, nullopt},
       {}},
      {R"({"enabled": true, "project_sample_ms": 4.0, "fire_spread_ms": 1.5,
           "firing_checks": {"tb_sync": 1, "fire_spread": "yes"}, "criteria": {"fire_spread": true}})",
       {2.0, 1.5},
       {nullopt, 1.5}},
      {R"({"project_sample_ms": "2.5", "firing_checks": {}})", {1.25, 1.0}, {}},
      // A criteria value that is not a map is ignored; without shown switches nothing is shown.
      {R"({"enabled": true, "criteria": [1, 2]})", {}, {}},
      {R"({"enabled": true, "criteria": null})", {}, {}},
  };
  for (const auto& c : cases) {
    const Json stored = Json::parse(c.stored);
    EXPECT_EQ(sync_limits(stored), c.shown) << c.stored;
    EXPECT_EQ(sync_bad_limits(stored), c.counted) << c.stored;
  }
}

TEST(MergedConfig, SwitchesBecomeTruthValuesAndUnknownKeysAreDropped) {
  const Json stored = Json::parse(R"({
      "criteria": {"timing": 0, "depth": "", "pressure": null, "missing": 1, "nav_mask": "yes",
                   "mystery": true, "tb_sync": 1},
      "firing_checks": {"tb_sync": 1, "other": true},
      "colour": "red"})");
  const auto cfg = merged_config(stored);
  EXPECT_FALSE(cfg.criteria.timing);
  EXPECT_FALSE(cfg.criteria.depth);
  EXPECT_FALSE(cfg.criteria.pressure);
  EXPECT_TRUE(cfg.criteria.missing);
  EXPECT_TRUE(cfg.criteria.nav_mask);
  EXPECT_TRUE(cfg.criteria.source_dead);
  EXPECT_TRUE(cfg.criteria.tb_sync);
  EXPECT_FALSE(cfg.criteria.fire_spread);  // not named in the stored criteria
  EXPECT_TRUE(cfg.firing_checks.fire_spread);
  const Json out = cfg.to_json();
  EXPECT_FALSE(out.contains("colour"));
  EXPECT_FALSE(out["criteria"].contains("mystery"));
  EXPECT_FALSE(out["firing_checks"].contains("other"));
}

TEST(MergedConfig, StoredValuesOfTheWrongTypeOrRangeFallBackToTheDefaultAndAreLoggedOnce) {
  struct Case {
    const char* key;
    Json value;
    Json want;
  };
  // Each value is unique in this test binary: the once-per-value log is process wide.
  const std::vector<Case> cases = {
      {"consecutive_bad", 0, 4},          {"consecutive_bad", -5, 4},
      {"consecutive_bad", "abc", 4},      {"consecutive_bad", 4.5, 4},
      {"consecutive_bad", true, 4},       {"consecutive_bad", 1e12, 4},
      {"min_bad_guns", Json::array(), 1}, {"window1_len", nullptr, 12},
      {"max_bad_percent", 250.0, 3.0},    {"project_sample_ms", 0, 2.0},
      {"project_sample_ms", "NaN", 2.0},  {"fire_spread_ms", -1, 1.0},
      {"enabled", "true", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    const LogFn log = [&](const std::string& m) { notes.push_back(m); };
    const Json stored{{c.key, c.value}};
    const Json merged = merged_config(stored, log).to_json();
    EXPECT_EQ(merged[c.key], c.want) << c.key << " = " << c.value.dump();
    ASSERT_EQ(notes.size(), 1u) << c.key << " = " << c.value.dump();
    EXPECT_NE(notes[0].find(std::string("\"") + c.key + "\""), std::string::npos) << notes[0];
    merged_config(stored, log);
    EXPECT_EQ(notes.size(), 1u) << "said twice: " << c.key;
  }
  // Usable values are taken as stored (numeric text and whole floats included).
  const auto cfg = merged_config(Json{{"consecutive_bad", 7},
                                      {"window2_bad", "9"},
                                      {"min_good_run", 50.0},
                                      {"max_bad_percent", 0},
                                      {"enabled", 1}});
  EXPECT_EQ(cfg.consecutive_bad, 7);
  EXPECT_EQ(cfg.window2_bad, 9);
  EXPECT_EQ(cfg.min_good_run, 50);
  EXPECT_EQ(cfg.max_bad_percent, 0.0);
  EXPECT_TRUE(cfg.enabled);
  // The firing limits never fail on a stored value.
  EXPECT_EQ(sync_limits(Json{{"project_sample_ms", "fast"},
                             {"fire_spread_ms", Json::object()},
                             {"firing_checks", Json::object()}}),
            (FiringLimits{1.0, 1.0}));
}

TEST(MergedConfig, MergingAMergedRecordGivesAnEqualRecord) {
  for (const char* text :
       {R"({})", R"({"enabled": true})",
        R"({"enabled": true, "criteria": {"tb_sync": true, "depth": false}, "min_bad_guns": 3})",
        R"({"firing_checks": {"tb_sync": false}, "criteria": {"fire_spread": true}})"}) {
    const auto once = merged_config(Json::parse(text));
    EXPECT_EQ(merged_config(once.to_json()), once) << text;
    EXPECT_EQ(merged_config(once), once) << text;
  }
}

TEST(ReasonLabel, FiringRulesHaveWordsOthersPrintAsKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"tb_sync", "time-break sync"},
                                                                  {"fire_spread", "firing spread"},
                                                                  {"depth", "depth"},
                                                                  {"odd key", "odd key"}};
  for (const auto& [key, want] : cases) EXPECT_EQ(reason_label(key), want);
}

// ---- firing sync figures ---------------------------------------------------------------

Json fired(double sp, long long gun, Json fire, Json aim, long long source = 3,
           Json triggered = 1) {
  return Json{{"line_name", "L1"},       {"shot_point", sp},       {"gun_number", gun},
              {"source_number", source}, {"triggered", triggered}, {"firing_time", fire},
              {"gun_aim_point", aim}};
}

TEST(ShotSyncFigures, OffsetOfTheFurthestGunSpreadAndCount) {
  struct Case {
    const char* what;
    std::vector<Json> rows;
    std::optional<double> offset;
    std::optional<long long> gun;
    std::optional<double> spread;
    long long n;
  };
  const std::vector<Case> cases = {
      {"one gun", {fired(1001, 4, 10.3, 10.0)}, 0.3, 4, nullopt, 1},
      {"three guns",
       {fired(1001, 1, 10.0, 10.0), fired(1001, 2, 10.4, 10.0), fired(1001, 3, 10.9, 10.0)},
       0.9,
       3,
       0.9,
       3},
      {"equal distances keep the first",
       {fired(1001, 1, 10.4, 10.0), fired(1001, 2, 9.6, 10.0)},
       0.4,
       1,
       0.8,
       2},
      {"sign kept", {fired(1001, 1, 9.3, 10.0), fired(1001, 2, 10.5, 10.0)}, -0.7, 1, 1.2, 2},
      {"no aim point",
       {fired(1001, 1, 10.0, 0), fired(1001, 2, 10.5, nullptr)},
       nullopt,
       nullopt,
       0.5,
       2},
      {"aim of one gun only",
       {fired(1001, 1, 10.0, nullptr), fired(1001, 2, 10.2, 10.0)},
       0.2,
       2,
       0.2,
       2},
      {"not fired and no fire time do not count",
       {fired(1001, 1, 10.0, 10.0), fired(1001, 2, 19.0, 10.0, 3, 0), fired(1001, 3, 0, 10.0),
        fired(1001, 4, -1.0, 10.0), fired(1001, 5, nullptr, 10.0)},
       0.0,
       1,
       nullopt,
       1},
  };
  for (const auto& c : cases) {
    const auto figs = shot_sync_figures(c.rows);
    ASSERT_EQ(figs.size(), 1u) << c.what;
    const auto& [key, f] = figs[0];
    EXPECT_EQ(key, (ShotKey{"L1", 3, 1001.0})) << c.what;
    ASSERT_EQ(f.offset.has_value(), c.offset.has_value()) << c.what;
    if (c.offset) {
      EXPECT_NEAR(*f.offset, *c.offset, 1e-9) << c.what;
    }
    EXPECT_EQ(f.offset_gun, c.gun) << c.what;
    ASSERT_EQ(f.spread.has_value(), c.spread.has_value()) << c.what;
    if (c.spread) {
      EXPECT_NEAR(*f.spread, *c.spread, 1e-9) << c.what;
    }
    EXPECT_EQ(f.n, c.n) << c.what;
  }
}

TEST(ShotSyncFigures, KeysByLineSourceAndShotPointInOrderOfFirstOccurrence) {
  EXPECT_TRUE(
      shot_sync_figures(std::vector<Json>{fired(1, 1, 10.0, 10.0, 3, 0), fired(1, 2, 0, 10.0)})
          .empty());

  std::vector<Json> rows = {fired(1002, 1, 10.0, 10.0, 12), fired(1001, 1, 10.0, 10.0, 3),
                            fired(1001.0, 2, 10.5, 10.0, 3), fired(1002, 2, 10.1, 10.0, 48)};
  rows[1]["shot_point"] = 1001;  // an integer and a float of the same point are one shot
  const auto figs = shot_sync_figures(rows);
  ASSERT_EQ(figs.size(), 3u);
  EXPECT_EQ(figs[0].first, (ShotKey{"L1", 12, 1002.0}));
  EXPECT_EQ(figs[1].first, (ShotKey{"L1", 3, 1001.0}));
  EXPECT_EQ(figs[1].second.n, 2);
  EXPECT_EQ(figs[2].first, (ShotKey{"L1", 48, 1002.0}));

  // A caller's source function keys the figures instead of source_number.
  const auto by_id =
      shot_sync_figures(rows, [](const Json& r) { return r["gun_number"].get<long long>() * 100; });
  ASSERT_EQ(by_id.size(), 4u);
  EXPECT_EQ(by_id[0].first, (ShotKey{"L1", 100, 1002.0}));
  EXPECT_EQ(by_id[1].first, (ShotKey{"L1", 100, 1001.0}));
  EXPECT_EQ(by_id[2].first, (ShotKey{"L1", 200, 1001.0}));
  EXPECT_EQ(by_id[3].first, (ShotKey{"L1", 200, 1002.0}));
}

TEST(ShotSyncFigures, IncompleteCountedRowsFailSkippedRowsAreNotRead) {
  Json no_line = fired(1001, 1, 10.0, 10.0);
  no_line.erase("line_name");
  EXPECT_THROW(shot_sync_figures(std::vector<Json>{no_line}), std::out_of_range);
  Json bad_sp = fired(1001, 1, 10.0, 10.0);
  bad_sp["shot_point"] = "abc";
  EXPECT_THROW(shot_sync_figures(std::vector<Json>{bad_sp}), std::invalid_argument);
  Json skipped = Json{{"triggered", 0}};
  EXPECT_NO_THROW(shot_sync_figures(std::vector<Json>{skipped}));
}

TEST(SyncReasons, ARuleBreaksOnlyBeyondItsLimit) {
  struct Case {
    std::optional<double> offset, spread, tb, sl;
    std::vector<std::string_view> want;
  };
  const std::vector<Case> cases = {
      {1.0, nullopt, 1.0, nullopt, {}},
      {-1.0, nullopt, 1.0, nullopt, {}},
      {1.000002, nullopt, 1.0, nullopt, {"tb_sync"}},
      {-1.5, nullopt, 1.0, nullopt, {"tb_sync"}},
      {nullopt, 1.0, nullopt, 1.0, {}},
      {nullopt, 1.1, nullopt, 1.0, {"fire_spread"}},
      {5.0, 5.0, nullopt, nullopt, {}},
      {2.0, 3.0, 1.0, 1.0, {"tb_sync", "fire_spread"}},
      {nullopt, nullopt, 1.0, 1.0, {}},
  };
  for (const auto& c : cases) {
    SyncFigures f;
    f.offset = c.offset;
    f.spread = c.spread;
    EXPECT_EQ(sync_reasons(f, c.tb, c.sl), c.want);
  }
}

}  // namespace
}  // namespace qv::spec_check
