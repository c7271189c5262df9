#include <gtest/gtest.h>

#include "core/config/source_config.h"

namespace qv::source_config {
namespace {

using List = std::vector<long long>;

Json parse(const char* text) { return pyjson::loads(text); }

GunConfig gun(bool active, List channels, double volume) {
  return GunConfig{active, std::move(channels), volume};
}

// The first gun of the first sub-array of the first source.
const GunConfig& first_gun(const SourceConfig& c) {
  return c.sources.begin()->second.subarrays.begin()->second.guns.begin()->second;
}

TEST(CoerceInt, ReadsIdsLeniently) {
  struct Case {
    const char* json;
    std::optional<long long> expected;
  };
  const std::vector<Case> cases = {
      {"null", std::nullopt},
      {"\"\"", std::nullopt},
      {"2.9", 2},
      {"-2.9", -2},
      {"true", 1},
      {"false", 0},
      {"\"12\"", 12},
      {"\"+3\"", 3},
      {"\"-1\"", -1},
      {"\"007\"", 7},
      {"\" 12 \"", 12},
      {"\"1.0\"", std::nullopt},
      {"\"0x10\"", std::nullopt},
      {"\"G1\"", std::nullopt},
      {"\"abc\"", std::nullopt},
      {"[1]", std::nullopt},
      {"{}", std::nullopt},
      {"NaN", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(coerce_int(parse(c.json)), c.expected) << c.json;
}

TEST(CoerceIntList, ReadsListsTextsAndSingleNumbers) {
  struct Case {
    const char* json;
    List expected;
  };
  const std::vector<Case> cases = {
      {"null", {}},
      {"[2, 1, 2]", {1, 2}},
      {"\"1-2\"", {1, 2}},
      {"5", {5}},
      {"[\"1\", \"x\", 2.7, null]", {1, 2}},
      {"[\"1-2\"]", {}},
      {"\"1-4,5-8\"", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"{}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(coerce_int_list(parse(c.json)), c.expected) << c.json;
}

TEST(NormalizeSourceConfig, EmptyInputsGiveNoSources) {
  for (const char* json : {"null", "{}", "[]", "false", "0", "\"\"", "{\"sources\": {}}",
                           "{\"num_sources\": 0, \"subarrays_per_source\": 0}", "{\"other\": 1}"}) {
    EXPECT_TRUE(normalize_source_config(parse(json)).sources.empty()) << json;
  }
}

TEST(NormalizeSourceConfig, CanonicalRecordPassesThroughWithNumberFormsCleaned) {
  const auto c =
      normalize_source_config(parse(R"({"sources": {"1": {"subarrays": {"2": {"active": true,
      "guns": {"3": {"active": true, "nfh_channels": [2, 1, 2], "volume": 250, "extra": 9}}}}, "note": "x"}}})"));
  ASSERT_EQ(c.sources.size(), 1u);
  const SourceEntry* s = c.sources.find(1);
  ASSERT_NE(s, nullptr);
  const SubarrayConfig* sub = s->subarrays.find(2);
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->active);
  ASSERT_NE(sub->guns.find(3), nullptr);
  EXPECT_EQ(*sub->guns.find(3), gun(true, {1, 2}, 250.0));
  // Unknown keys are dropped at every level and volumes become floats.
  EXPECT_EQ(to_json(c), parse(R"({"sources": {"1": {"subarrays": {"2": {"active": true,
      "guns": {"3": {"active": true, "nfh_channels": [1, 2], "volume": 250.0}}}}}}})"));
  EXPECT_TRUE(
      to_json(c)["sources"]["1"]["subarrays"]["2"]["guns"]["3"]["volume"].is_number_float());
}

TEST(NormalizeSourceConfig, GunFieldsFollowTheirReadingRules) {
  struct Case {
    const char* gun_json;
    GunConfig expected;
  };
  const std::vector<Case> cases = {
      {R"({"nfh_channel": 3})", gun(true, {3}, 0.0)},
      {R"({"nfh_channels": null, "nfh_channel": 3})", gun(true, {}, 0.0)},
      {R"({"nfh_channels": "1-2"})", gun(true, {1, 2}, 0.0)},
      {R"({"nfh_channels": 5})", gun(true, {5}, 0.0)},
      {R"({"nfh_channels": ["1", "x", 2.7, null]})", gun(true, {1, 2}, 0.0)},
      {R"({"nfh_channels": ["1-2"]})", gun(true, {}, 0.0)},
      {R"({"active": "false"})", gun(true, {}, 0.0)},
      {R"({"active": 0})", gun(false, {}, 0.0)},
      {R"({"active": null})", gun(false, {}, 0.0)},
      {R"({"active": []})", gun(false, {}, 0.0)},
      {R"({"volume": "250"})", gun(true, {}, 250.0)},
      {R"({"volume": "1e3"})", gun(true, {}, 1000.0)},
      {R"({"volume": ""})", gun(true, {}, 0.0)},
      {R"({"volume": "250 cu.in"})", gun(true, {}, 0.0)},
      {R"({"volume": true})", gun(true, {}, 1.0)},
      {R"({"volume": [250]})", gun(true, {}, 0.0)},
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string(R"({"sources": {"1": {"subarrays": {"1": {"guns": {"1": )") + c.gun_json +
        "}}}}}}";
    EXPECT_EQ(first_gun(normalize_source_config(parse(text.c_str()))), c.expected) << c.gun_json;
  }
}

TEST(NormalizeSourceConfig, RepeatedIdsKeepFirstPlaceWithLaterContent) {
  const auto c = normalize_source_config(parse(R"({"sources": {
      "1": {"subarrays": {"1": {"guns": {"1": {"volume": 10}}}}},
      "2": {"subarrays": {}},
      "01": {"subarrays": {"1": {"guns": {"1": {"volume": 20}}}}}}})"));
  std::vector<long long> ids;
  for (const auto& [id, s] : c.sources) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<long long>{1, 2}));
  EXPECT_EQ(first_gun(c).volume, 20.0);
}

TEST(NormalizeSourceConfig, EntriesWithUnreadableIdsOrValuesAreDropped) {
  const auto c = normalize_source_config(parse(R"({"sources": {
      "1": {"subarrays": {"1.5": {"guns": {}}, "2": {"guns": {"x": {}, "4": {}}}, "3": 7}},
      "A": {"subarrays": {}},
      "5": "not a map"}})"));
  ASSERT_EQ(c.sources.size(), 1u);
  const auto& subs = c.sources.find(1)->subarrays;
  ASSERT_EQ(subs.size(), 1u);
  ASSERT_NE(subs.find(2), nullptr);
  ASSERT_EQ(subs.find(2)->guns.size(), 1u);
  EXPECT_NE(subs.find(2)->guns.find(4), nullptr);
}

// Sub-array id -> (gun id, channels) of a flat or oldest form result, in order.
std::vector<std::tuple<long long, long long, List>> layout(const SourceEntry& s) {
  std::vector<std::tuple<long long, long long, List>> out;
  for (const auto& [aid, sub] : s.subarrays) {
    EXPECT_TRUE(sub.active);
    for (const auto& [gid, g] : sub.guns) {
      EXPECT_TRUE(g.active);
      EXPECT_EQ(g.volume, 0.0);
      out.emplace_back(aid, gid, g.nfh_channels);
    }
  }
  return out;
}

TEST(NormalizeSourceConfig, FlatFormGivesOneGunPerSubarray) {
  using Layout = std::vector<std::tuple<long long, long long, List>>;
  struct Case {
    const char* source_json;
    Layout expected;
  };
  const std::vector<Case> cases = {
      {R"({"subarrays": "1,2,4", "channels": "1-4"})",
       {{1, 1, {1}}, {2, 2, {2}}, {4, 4, {3}}, {5, 5, {4}}}},
      {R"({"subarrays": "2", "channels": "7,8,9"})", {{2, 2, {7}}, {3, 3, {8}}, {4, 4, {9}}}},
      {R"({"channels": "4"})", {{1, 1, {4}}}},
      {R"({"subarrays": "1-3", "channels": "1"})", {{1, 1, {1}}, {2, 2, {}}, {3, 3, {}}}},
      {R"({"subarrays": 2, "channels": 5})", {{2, 2, {5}}}},
      {R"({"subarrays": true, "channels": 1.5})", {}},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"sources": {"1": )") + c.source_json + "}}";
    const auto config = normalize_source_config(parse(text.c_str()));
    ASSERT_NE(config.sources.find(1), nullptr) << c.source_json;
    EXPECT_EQ(layout(*config.sources.find(1)), c.expected) << c.source_json;
  }
}

TEST(NormalizeSourceConfig, OldestFormSplitsCountsIntoSubarrays) {
  using Layout = std::vector<std::tuple<long long, long long, List>>;
  const auto two = normalize_source_config(parse(
      R"({"num_sources": 2, "subarrays_per_source": 2, "source_channels": {"1": "1-2", "2": "3-4"}})"));
  ASSERT_EQ(two.sources.size(), 2u);
  EXPECT_EQ(layout(*two.sources.find(1)), (Layout{{1, 1, {1}}, {2, 2, {2}}}));
  EXPECT_EQ(layout(*two.sources.find(2)), (Layout{{3, 3, {3}}, {4, 4, {4}}}));

  const auto one = normalize_source_config(
      parse(R"({"num_sources": "1", "subarrays_per_source": 0, "source_channels": {"1": "5-6"}})"));
  EXPECT_EQ(layout(*one.sources.find(1)), (Layout{{1, 1, {5}}, {2, 2, {6}}}));

  // A source without a channel entry still has its sub-arrays.
  const auto bare =
      normalize_source_config(parse(R"({"num_sources": 1.9, "subarrays_per_source": 2})"));
  EXPECT_EQ(layout(*bare.sources.find(1)), (Layout{{1, 1, {}}, {2, 2, {}}}));
}

TEST(NormalizeSourceConfig, RejectsShapesItCannotRead) {
  for (const char* json : {
           "[1]",
           "\"text\"",
           "5",
           R"({"sources": {"1": {"subarrays": {"1": {}}}, "2": {"subarrays": "1,2"}}})",
           R"({"sources": {"1": {"subarrays": {"1": {"guns": [1]}}}}})",
           R"({"num_sources": "two"})",
           R"({"num_sources": [1]})",
           R"({"num_sources": 1, "source_channels": [1]})",
           R"({"num_sources": 100000000, "subarrays_per_source": 100000000})",
       }) {
    EXPECT_THROW(normalize_source_config(parse(json)), std::invalid_argument) << json;
  }
}

TEST(NormalizeSourceConfig, DefaultConfigurationHasThreeSourcesOfTwoSubarrays) {
  const SourceConfig c = default_source_config();
  ASSERT_EQ(c.sources.size(), 3u);
  long long expected_sub = 1;
  long long expected_gun = 1;
  for (const auto& [sid, source] : c.sources) {
    ASSERT_EQ(source.subarrays.size(), 2u);
    for (const auto& [aid, sub] : source.subarrays) {
      EXPECT_EQ(aid, expected_sub++);
      EXPECT_TRUE(sub.active);
      const long long first = expected_gun;
      ASSERT_EQ(sub.guns.size(), 2u);
      for (const auto& [gid, g] : sub.guns) {
        EXPECT_EQ(gid, expected_gun++);
        EXPECT_EQ(g, gun(true, {first, first + 1}, 250.0));
      }
    }
  }
}

TEST(NormalizeSourceConfig, ResultIsStableUnderRenormalisation) {
  const SourceConfig c = default_source_config();
  EXPECT_EQ(normalize_source_config(to_json(c)), c);
}

}  // namespace
}  // namespace qv::source_config

namespace qv {
namespace {

// Records compare as Python dicts do: the same ids and records, in any order.
TEST(IdMapOrder, EqualityIgnoresOrderButKeepsIt) {
  IdMap<int> a{{1, 10}, {2, 20}};
  IdMap<int> b{{2, 20}, {1, 10}};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.begin()->first, 1);
  EXPECT_EQ(b.begin()->first, 2);
  b.set(1, 11);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(b.begin()->first, 2) << "re-assigning an id keeps its first place";
  EXPECT_EQ(*b.find(1), 11);
}

// A legacy file can name tens of thousands of ids.
TEST(IdMapOrder, ManyIdsKeepTheirRecords) {
  IdMap<int> m;
  for (long long id = 0; id < 200000; ++id) m.set(id * 7, static_cast<int>(id));
  EXPECT_EQ(m.size(), 200000u);
  EXPECT_EQ(*m.find(7 * 199999), 199999);
  EXPECT_EQ(m.find(3), nullptr);
}

}  // namespace
}  // namespace qv
