// The General Settings dialog's toolkit-free half: stored values as the
// controls show them, the values OK writes, the texts it composes and the
// check of the source tree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/app/general_settings.h"
#include "core/common/pyjson.h"

namespace qv::general_settings {
namespace {

TEST(StoredValues, NumbersReachTheirControlsAndAnythingElseGivesTheDefault) {
  struct Case {
    Json stored;
    int expected;
  };
  // A refresh interval: default 2, range 1 to 60.
  const std::vector<Case> cases = {
      {Json(2.7), 2},
      {Json(5), 5},
      {Json("3"), 3},
      {Json("2.9"), 2},
      {Json(0), 1},
      {Json(90), 60},
      {Json(1e300), 60},
      {Json(-1e300), 1},
      {Json(true), 1},
      {Json("often"), 2},
      {Json(), 2},
      {Json::array({4}), 2},
      {Json(std::numeric_limits<double>::quiet_NaN()), 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stored_whole(c.stored, 2, 1, 60), c.expected) << c.stored.dump();

  EXPECT_DOUBLE_EQ(stored_real(Json(25), 1.0), 25.0);
  EXPECT_DOUBLE_EQ(stored_real(Json("12.5"), 1.0), 12.5);
  EXPECT_DOUBLE_EQ(stored_real(Json("x"), 1.0), 1.0);
  EXPECT_DOUBLE_EQ(stored_real(Json(std::numeric_limits<double>::infinity()), 1.0), 1.0);
}

TEST(ChannelSetsReturned, AFieldTheTableCannotShowComesBackAsGivenUnlessEdited) {
  const ChannelSet given{1200, 30000.0, 0.1234};
  const ChannelSet shown{999, 20000.0, 0.123};  // what the boxes made of it
  struct Case {
    const char* what;
    ChannelSet now;
    ChannelSet expected;
  };
  const std::vector<Case> cases = {
      {"untouched", shown, given},
      {"channels edited", {96, 20000.0, 0.123}, {96, 30000.0, 0.1234}},
      {"record edited", {999, 6000.0, 0.123}, {1200, 6000.0, 0.1234}},
      {"interval edited", {999, 20000.0, 0.5}, {1200, 30000.0, 0.5}},
      // Edited back to what it showed: nothing to tell it from untouched.
      {"edited and put back", shown, given},
  };
  for (const auto& c : cases)
    EXPECT_EQ(returned_channel_set(given, shown, c.now), c.expected) << c.what;

  // A set the dialog was not given is the zero record in the table and back.
  EXPECT_EQ(returned_channel_set(ChannelSet{}, ChannelSet{}, ChannelSet{}), ChannelSet{});
}

TEST(HydrophoneChoices, OfferTheActiveSetAndEverySetWithChannelsAndAnInterval) {
  ChannelSets sets;
  sets.set(4, {48, 6000.0, 0.5});
  sets.set(2, {90, 512.0, 0.1});
  sets.set(1, {0, 512.0, 1.0});   // no channels
  sets.set(3, {24, 100.0, 0.0});  // no interval
  sets.set(5, {8, 1234.5, 0.25});
  const auto choices = hq_set_choices(sets);
  const std::vector<SetChoice> expected = {
      {"Active set", std::nullopt},
      {"2 \u2014 90 ch, 512 ms, 0.1 ms", 2},
      {"4 \u2014 48 ch, 6000 ms, 0.5 ms", 4},
      {"5 \u2014 8 ch, 1234.5 ms, 0.25 ms", 5},
  };
  EXPECT_EQ(choices, expected);

  struct Case {
    std::optional<long long> stored;
    std::size_t index;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 0}, {4, 2}, {5, 3}, {3, 0}, {9, 0}})
    EXPECT_EQ(choice_index(choices, c.stored), c.index) << c.stored.value_or(-1);
}

TEST(HydrophoneChoices, PolarityMatchesItsExactText) {
  EXPECT_EQ(polarity_index("seg"), 0u);
  EXPECT_EQ(polarity_index("positive"), 1u);
  EXPECT_EQ(polarity_index("auto"), 2u);
  EXPECT_EQ(polarity_index("Auto"), 0u);
  EXPECT_EQ(polarity_index(""), 0u);
}

TEST(SpecCheckValue, HoldsThirteenFieldsInStoredOrderWithoutMissing) {
  EXPECT_EQ(pyjson::dumps(spec_check_value(spec_check::DEFAULT_CONFIG)),
            "{\"enabled\": false, \"criteria\": {\"source_dead\": true, \"timing\": true, "
            "\"depth\": true, \"pressure\": true, \"nav_mask\": true, \"tb_sync\": false, "
            "\"fire_spread\": false}, \"firing_checks\": {\"tb_sync\": true, \"fire_spread\": "
            "true}, \"project_sample_ms\": 2.0, \"fire_spread_ms\": 1.0, \"min_bad_guns\": 1, "
            "\"consecutive_bad\": 4, \"window1_len\": 12, \"window1_bad\": 6, \"window2_len\": "
            "20, \"window2_bad\": 8, \"max_bad_percent\": 3.0, \"min_good_run\": 80}");
}

TEST(SpecCheckValue, AFiringRuleCountsOnlyWhileItIsMeasured) {
  struct Case {
    bool shown;
    bool bad_ticked;
    bool counted;
  };
  for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false},
                       Case{false, false, false}}) {
    spec_check::SpecCheckConfig shown;
    shown.firing_checks.tb_sync = c.shown;
    shown.criteria.tb_sync = c.bad_ticked;
    shown.firing_checks.fire_spread = c.shown;
    shown.criteria.fire_spread = c.bad_ticked;
    const Json v = spec_check_value(shown);
    EXPECT_EQ(v["criteria"]["tb_sync"], c.counted);
    EXPECT_EQ(v["criteria"]["fire_spread"], c.counted);
    EXPECT_EQ(v["firing_checks"]["tb_sync"], c.shown);
    // The spec check's own reader sees the same, and "missing" as true.
    const auto read = spec_check::merged_config(v);
    EXPECT_EQ(read.criteria.tb_sync, c.counted);
    EXPECT_TRUE(read.criteria.missing);
  }
}

TEST(NeighbourWatchValue, ReplacesTheFourEditedFieldsAndKeepsTheRest) {
  Json merged = pyjson::loads(
      R"({"enabled": true, "lookback_shots": 5, "listen_shots": 5, "share_pct": 50, "sound": true})");
  EXPECT_EQ(neighbour_shown(merged), NEIGHBOUR_FALLBACK);
  const Json v = neighbour_watch_value(merged, {12, 7, 80, false});
  EXPECT_EQ(pyjson::dumps(v),
            R"({"enabled": true, "lookback_shots": 12, "listen_shots": 7, "share_pct": 80, )"
            R"("sound": false})");
  EXPECT_EQ(neighbour_shown(v), (NeighbourWatchEdit{12, 7, 80, false}));
  EXPECT_EQ(pyjson::dumps(neighbour_watch_value(Json(), {1, 2, 3, true})),
            R"({"lookback_shots": 1, "listen_shots": 2, "share_pct": 3, "sound": true})");
}

TEST(DriftValue, ShowsTheShareInWholePercentAndStoresItBackAsAFraction) {
  struct Case {
    double fraction;
    long long percent;
  };
  for (const Case c :
       {Case{0.3, 30}, Case{0.25, 25}, Case{0.125, 12}, Case{0.135, 14}, Case{0.05, 5},
        Case{1.0, 100}, Case{std::numeric_limits<double>::quiet_NaN(), 0}})
    EXPECT_EQ(percent_of_fraction(c.fraction), c.percent) << c.fraction;

  const Json merged = pyjson::loads(
      R"({"enabled": true, "lam": 0.5, "L": 3.0, "k": 0.5, "h": 5.0, "baseline_shots": 40, )"
      R"("min_fraction": 0.125, "recover_shots": 20})");
  EXPECT_EQ(drift_shown(merged), (DriftEdit{true, 12, 40}));
  const Json v = drift_qc_value(merged, {false, 30, 25});
  EXPECT_EQ(pyjson::dumps(v),
            R"({"enabled": false, "lam": 0.5, "L": 3.0, "k": 0.5, "h": 5.0, "baseline_shots": 25, )"
            R"("min_fraction": 0.3, "recover_shots": 20})");
  // Every percent the box can hold comes back unchanged through the fraction.
  for (long long p = 5; p <= 100; ++p)
    EXPECT_EQ(drift_shown(drift_qc_value(merged, {true, p, 30})).percent, p);
}

TEST(LastBackupText, DateToTheMinuteAndDecimalMegabytes) {
  struct Case {
    const char* stored;
    const char* text;
  };
  const std::vector<Case> cases = {
      {R"({"utc": "2025-03-01T14:05:33.120000", "bytes": 2500000, "path": "/b/x.db"})",
       "Last backup: 2025-03-01 14:05 UTC, 2.5 MB"},
      {R"({"utc": "2025-03-01T14:05:33"})", "Last backup: 2025-03-01 14:05 UTC, 0.0 MB"},
      {R"({"utc": "2025-03-01T14:05:33", "bytes": null})",
       "Last backup: 2025-03-01 14:05 UTC, 0.0 MB"},
      {R"({"utc": "2025-03-01T14:05:33", "bytes": "1250000"})",
       "Last backup: 2025-03-01 14:05 UTC, 1.2 MB"},
      {R"({"utc": "2025-03-01", "bytes": 49999})", "Last backup: 2025-03-01 UTC, 0.0 MB"},
      {R"({"utc": "", "bytes": 5})", "Last backup: none yet"},
      {R"({})", "Last backup: none yet"},
      {R"(null)", "Last backup: none yet"},
      {R"("2025-03-01T14:05:33")", "Last backup: none yet"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(last_backup_text(pyjson::loads(c.stored)), c.text) << c.stored;
}

TEST(SpIncrementDetection, ReadsShotLevelRowsOfTheLinesInStorageOrder) {
  EXPECT_EQ(sp_points_sql(1),
            "SELECT shot_point FROM shot_data WHERE line_name IN (?) AND gun_number = 0 ORDER "
            "BY rowid");
  EXPECT_EQ(sp_points_sql(3),
            "SELECT shot_point FROM shot_data WHERE line_name IN (?,?,?) AND gun_number = 0 "
            "ORDER BY rowid");
}

TEST(SpIncrementDetection, MessageNamesTheIncrementAndDirection) {
  struct Case {
    std::vector<double> shot_points;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{1001, 1002, 1003, 1004},
       "Detected increment 1 (increasing direction on the most recent data)."},
      {{2000, 1975, 1950, 1950, 1925},
       "Detected increment 25 (decreasing direction on the most recent data)."},
      {{10, 12, 15, 17}, "Detected increment 2 (increasing direction on the most recent data)."},
      {{100.0, 112.5, 125.0},
       "Detected increment 12.5 (increasing direction on the most recent data)."},
      {{1.0, 1.05, 1.1}, "Detected increment 0.05 (increasing direction on the most recent data)."},
      {{1, 2, 4, 7, 11}, "Not enough consistent data to detect an increment."},
      {{1001}, "Not enough consistent data to detect an increment."},
      {{1001, 1001, 1001}, "Not enough consistent data to detect an increment."},
      {{}, "Not enough consistent data to detect an increment."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_sp_message(spec_check::detect_sp_increment(c.shot_points)), c.message);
}

// ---- the source tree check ----

TreeEntry gun(const std::string& id, const std::string& nfh = "1") { return {"gun", id, nfh, {}}; }
TreeEntry sub(const std::string& id, std::vector<TreeEntry> guns) {
  return {"subarray", id, "", std::move(guns)};
}
TreeEntry source(const std::string& id, std::vector<TreeEntry> subs) {
  return {"source", id, "", std::move(subs)};
}

TEST(SourceTreeCheck, RefusesWhatReadingTheTreeWouldDropOrMerge) {
  struct Case {
    const char* what;
    std::vector<TreeEntry> tree;
    std::optional<TreeProblem> expected;
  };
  const std::vector<Case> cases = {
      {"empty tree", {}, std::nullopt},
      {"sound tree",
       {source("1", {sub("1", {gun("1", "1, 2"), gun("2", "3-4")}), sub("2", {gun("3", "")})}),
        source(" 2 ", {sub("3", {gun("1", "5")})})},
       std::nullopt},
      {"ids reused under different parents are fine",
       {source("1", {sub("1", {gun("1")}), sub("2", {gun("1")})})},
       std::nullopt},
      {"gun id with letters",
       {source("1", {sub("2", {gun("1"), gun("7a")})})},
       TreeProblem{{0, 0, 1},
                   "The gun ID \"7a\" under Source 1 \u203A Subarray 2 is not a whole number. "
                   "Give it one, or remove the gun."}},
      {"empty source id",
       {source("1", {}), source("  ", {})},
       TreeProblem{{1},
                   "The source ID \"\" is not a whole number. Give it one, or remove the "
                   "source."}},
      {"fractional sub-array id",
       {source("1", {sub("1.5", {})})},
       TreeProblem{{0, 0},
                   "The subarray ID \"1.5\" under Source 1 is not a whole number. Give "
                   "it one, or remove the subarray."}},
      {"two guns of one sub-array",
       {source("1", {sub("1", {gun("3"), gun("4"), gun("03")})})},
       TreeProblem{{0, 0, 2},
                   "Two guns under Source 1 \u203A Subarray 1 have the ID 3. Give each its own "
                   "ID."}},
      {"two sources",
       {source("1", {}), source("1", {})},
       TreeProblem{{1}, "Two sources have the ID 1. Give each its own ID."}},
      {"unreadable NFH channel",
       {source("1", {sub("1", {gun("1", "1"), gun("2", "2, x")})})},
       TreeProblem{{0, 0, 1},
                   "Source 1 \u203A Subarray 1 \u203A Gun 2: \"x\" in NFH Channels is neither a "
                   "channel number nor a range such as 1-4."}},
      {"reversed range",
       {source("1", {sub("1", {gun("1", "8-5")})})},
       TreeProblem{{0, 0, 0},
                   "Source 1 \u203A Subarray 1 \u203A Gun 1: \"8-5\" in NFH Channels is neither "
                   "a channel number nor a range such as 1-4."}},
      {"the first problem in tree order is named",
       {source("1", {sub("x", {gun("y")})}), source("1", {})},
       TreeProblem{{0, 0},
                   "The subarray ID \"x\" under Source 1 is not a whole number. Give it "
                   "one, or remove the subarray."}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_source_tree(c.tree), c.expected) << c.what;
}

}  // namespace
}  // namespace qv::general_settings
