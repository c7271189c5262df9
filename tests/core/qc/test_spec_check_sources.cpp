// Source keys against configured source ids, misfires and dead sources.
#include <gtest/gtest.h>

#include "core/qc/spec_check.h"
#include "spec_check_fixtures.h"

namespace qv::spec_check {
namespace {

using testing::THREE_SOURCES;

Json gun(long long gun_number, long long source_number, int triggered, double sp = 1001,
         const char* line = "L1") {
  return Json{{"line_name", line},
              {"shot_point", sp},
              {"gun_number", gun_number},
              {"source_number", source_number},
              {"triggered", triggered}};
}

TEST(GunHomeSourceMap, EitherShapeAndTheLaterSourceWins) {
  const std::map<long long, long long> want{{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}};
  EXPECT_EQ(gun_home_source_map(THREE_SOURCES), want);
  EXPECT_EQ(
      gun_home_source_map(IdMap<std::vector<long long>>{{1, {1, 2}}, {2, {3, 4}}, {3, {5, 6}}}),
      want);
  EXPECT_EQ(
      gun_home_source_map(Json::parse(R"({"1": [1, 2], "2": {"3": {}, "4": {}}, "3": [5, 6]})")),
      want);
  EXPECT_EQ(gun_home_source_map(IdMap<std::vector<long long>>{{1, {7}}, {2, {7}}}),
            (std::map<long long, long long>{{7, 2}}));
  EXPECT_TRUE(gun_home_source_map(GunMap{}).empty());
}

TEST(DeriveSourceKeyMap, LearnsEachSourcesStoredKeyFromTriggeredRows) {
  struct Case {
    const char* what;
    std::vector<Json> rows;
    std::optional<std::set<long long>> shot_sources;
    std::map<long long, long long> want;
  };
  std::vector<Json> masked = {gun(1, 3, 1), gun(2, 3, 1), gun(3, 12, 1), gun(5, 48, 1),
                              gun(6, 48, 1)};
  std::vector<Json> undecoded = {gun(1, 1, 1), gun(3, 2, 1), gun(5, 3, 1)};
  std::vector<Json> tie;  // source 1: key 12 five times and key 3 five times, 12 counted first
  for (int i = 0; i < 5; ++i) {
    tie.push_back(gun(1, 12, 1));
    tie.push_back(gun(2, 3, 1));
    tie.push_back(gun(1, 3, 0));  // non-triggered rows carry the active source: never counted
  }
  const std::vector<Case> cases = {
      // Source 3's id 3 is a known key, but source 1's evidence claims it.
      {"masks", masked, std::set<long long>{3, 12, 48}, {{1, 3}, {2, 12}, {3, 48}}},
      {"masks, no shot keys", masked, std::nullopt, {{1, 3}, {2, 12}, {3, 48}}},
      {"undecoded masks", undecoded, std::set<long long>{1, 2, 3}, {}},
      // Source 2's guns recorded against source 1's mask: its own id stays valid.
      {"own id kept", {gun(3, 3, 1), gun(4, 3, 1)}, std::set<long long>{2, 3}, {}},
      {"tie to the first counted", tie, std::nullopt, {{1, 12}}},
      {"untriggered only", {gun(1, 3, 0), gun(3, 12, 0)}, std::nullopt, {}},
      {"gun the map does not know", {gun(9, 3, 1)}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_source_key_map(c.rows, THREE_SOURCES, c.shot_sources), c.want) << c.what;
  }
  EXPECT_TRUE(derive_source_key_map(masked, GunMap{}, std::set<long long>{3}).empty());
}

TEST(MisfiredKeys, OnlyGunsOfASourceThatFiredTheShot) {
  // Shot 1001: source 1 fired with gun 2 silent; source 2 was idle.
  const std::vector<Json> shot = {gun(1, 3, 1), gun(2, 3, 0), gun(3, 3, 0), gun(4, 3, 0)};
  EXPECT_EQ(misfired_keys(shot, THREE_SOURCES), (std::set<MisfireKey>{{"L1", 1001.0, 2}}));

  const std::vector<Json> silent = {gun(1, 3, 0), gun(2, 3, 0), gun(3, 3, 0), gun(4, 3, 0)};
  EXPECT_TRUE(misfired_keys(silent, THREE_SOURCES).empty());

  // Without a gun map every gun belongs to its row's stored key; an empty triggered is neither.
  std::vector<Json> unmapped = {gun(1, 3, 1), gun(2, 3, 0), gun(3, 12, 0), gun(5, 3, 0, 1002)};
  Json empty_trig = gun(6, 3, 0);
  empty_trig["triggered"] = nullptr;
  unmapped.push_back(empty_trig);
  EXPECT_EQ(misfired_keys(unmapped), (std::set<MisfireKey>{{"L1", 1001.0, 2}}));
}

TEST(DeadSourceKeys, EveryOwnerOfAShotOnWhichNothingFired) {
  const std::vector<Json> one_fired = {gun(1, 3, 1), gun(2, 3, 0), gun(3, 3, 0), gun(4, 3, 0)};
  EXPECT_TRUE(dead_source_keys(one_fired, THREE_SOURCES).empty());

  std::vector<Json> silent;
  for (long long g = 1; g <= 6; ++g) silent.push_back(gun(g, 3, 0));
  EXPECT_EQ(dead_source_keys(silent, THREE_SOURCES),
            (std::set<DeadSourceKey>{{"L1", 1001.0, 1}, {"L1", 1001.0, 2}, {"L1", 1001.0, 3}}));

  silent.push_back(gun(9, 48, 0));  // a gun the map does not know counts under its stored key
  silent.push_back(gun(1, 3, 0, 1002));
  silent.back()["shot_point"] = "1002";  // text shot points read as numbers
  EXPECT_EQ(dead_source_keys(silent, THREE_SOURCES), (std::set<DeadSourceKey>{{"L1", 1001.0, 1},
                                                                              {"L1", 1001.0, 2},
                                                                              {"L1", 1001.0, 3},
                                                                              {"L1", 1001.0, 48},
                                                                              {"L1", 1002.0, 1}}));

  Json bad = gun(1, 3, 0);
  bad.erase("triggered");
  EXPECT_THROW(dead_source_keys(std::vector<Json>{bad}, THREE_SOURCES), std::out_of_range);
}

TEST(NavmaskInt, ReadsTheHeadersMaskTextLeniently) {
  const std::vector<std::pair<Json, std::optional<long long>>> cases = {
      {Json{{"navmask", "0x0003"}}, 3},          {Json{{"navmask", "  0X000C  "}}, 12},
      {Json{{"navmask", "00 03"}}, 3},           {Json{{"navmask", "0030"}}, 48},
      {Json{{"navmask", ""}}, std::nullopt},     {Json{{"navmask", "   "}}, std::nullopt},
      {Json{{"navmask", "zz"}}, std::nullopt},   {Json{{"navmask", nullptr}}, std::nullopt},
      {Json{{"line_name", "L1"}}, std::nullopt}, {Json::array({1, 2}), std::nullopt},
  };
  for (const auto& [row, want] : cases) EXPECT_EQ(navmask_int(row), want) << row.dump();
}

TEST(KeysAreSourceIds, AnyShotRowWithASourceId) {
  const Json with{{"source_id", 2}};
  const Json null_id{{"source_id", nullptr}};
  const Json empty_id{{"source_id", ""}};
  const Json without{{"line_name", "L1"}};
  EXPECT_TRUE(keys_are_source_ids(std::vector<Json>{null_id, empty_id, with, without}));
  EXPECT_FALSE(keys_are_source_ids(std::vector<Json>{null_id, empty_id, without}));
  EXPECT_FALSE(keys_are_source_ids(std::vector<Json>{}));
  ASSERT_NE(_source_id_of(null_id), nullptr);
  EXPECT_TRUE(_source_id_of(null_id)->is_null());
  EXPECT_EQ(_source_id_of(without), nullptr);
}

}  // namespace
}  // namespace qv::spec_check
