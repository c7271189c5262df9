#include <gtest/gtest.h>

#include "core/config/source_maps.h"

namespace qv::source_maps {
namespace {

using List = std::vector<long long>;

// Source 1: sub-array 1 (active) with guns 1 (ch 5, 6) and 2 (ch 5, 6) and an
// inactive gun 3 (ch 7); sub-array 2 (inactive) with gun 4 (ch 8) and gun 3
// again (ch 11). Source 2: sub-array 3 with gun 5 (ch 9, 10) and a sub-array 4
// without guns. Source 3: only an inactive sub-array holding gun 6 (ch 9).
// Source 4: an active sub-array whose gun has no channels.
Json fixture() {
  return pyjson::loads(R"({"sources": {
    "1": {"subarrays": {
      "1": {"active": true, "guns": {
        "1": {"active": true, "nfh_channels": [5, 6], "volume": 100},
        "2": {"active": true, "nfh_channels": [6, 5], "volume": 150},
        "3": {"active": false, "nfh_channels": [7], "volume": 40}}},
      "2": {"active": false, "guns": {
        "4": {"active": true, "nfh_channels": [8], "volume": 60},
        "3": {"active": true, "nfh_channels": [11], "volume": 45}}}}},
    "2": {"subarrays": {
      "3": {"active": true, "guns": {"5": {"nfh_channels": "9-10", "volume": 250}}},
      "4": {"active": true, "guns": {}}}},
    "3": {"subarrays": {
      "5": {"active": false, "guns": {"6": {"nfh_channels": [9], "volume": 70}}}}},
    "4": {"subarrays": {
      "6": {"guns": {"7": {"volume": 20}}}}}}})");
}

TEST(SourceMaps, ActiveChannelsCountOnlyActiveGunsOfActiveSubarrays) {
  const Json c = fixture();
  struct Case {
    Json source_id;
    List expected;
  };
  const std::vector<Case> cases = {
      {1, {5, 6}}, {"2", {9, 10}}, {2, {9, 10}}, {3, {}}, {4, {}}, {99, {}},
  };
  for (const auto& k : cases)
    EXPECT_EQ(get_active_channels_for_source(c, k.source_id), k.expected) << k.source_id;
  EXPECT_THROW(get_active_channels_for_source(c, Json("two")), std::invalid_argument);
  EXPECT_THROW(get_active_channels_for_source(c, Json::array()), std::invalid_argument);
}

TEST(SourceMaps, UnionAndSourceListsCoverEverySource) {
  const Json c = fixture();
  EXPECT_EQ(get_union_of_source_channels(c), (List{5, 6, 9, 10}));
  const auto lists = get_source_channel_lists(c);
  std::vector<std::pair<long long, List>> got(lists.begin(), lists.end());
  EXPECT_EQ(got,
            (std::vector<std::pair<long long, List>>{{1, {5, 6}}, {2, {9, 10}}, {3, {}}, {4, {}}}));
}

TEST(SourceMaps, ChannelActiveUnderTwoSourcesMapsToTheLaterOne) {
  const Json c = pyjson::loads(R"({"sources": {
      "1": {"subarrays": {"1": {"guns": {"1": {"nfh_channels": [8, 9]}}}}},
      "2": {"subarrays": {"2": {"guns": {"2": {"nfh_channels": [9]}}}}}}})");
  EXPECT_EQ(build_channel_to_source_map(c), (std::map<long long, long long>{{8, 1}, {9, 2}}));
  EXPECT_EQ(get_union_of_source_channels(c), (List{8, 9}));
  const auto lists = get_source_channel_lists(c);
  EXPECT_EQ(*lists.find(1), (List{8, 9}));
  EXPECT_EQ(*lists.find(2), (List{9}));
}

TEST(SourceMaps, GunMapListsEveryGunWithItsFlags) {
  const auto map = get_source_gun_map(fixture());
  ASSERT_EQ(map.size(), 4u);
  const auto& s1 = *map.find(1);
  std::vector<long long> ids;
  for (const auto& [gid, rec] : s1) ids.push_back(gid);
  // Gun 3 stands in sub-arrays 1 and 2: one entry, in its first place, with the later record.
  EXPECT_EQ(ids, (std::vector<long long>{1, 2, 3, 4}));
  EXPECT_EQ(*s1.find(3), (GunRecord{true, {11}, 45.0, 2, false}));
  EXPECT_EQ(*s1.find(2), (GunRecord{true, {5, 6}, 150.0, 1, true}));
  EXPECT_EQ(*s1.find(4), (GunRecord{true, {8}, 60.0, 2, false}));
  EXPECT_EQ(*map.find(3)->find(6), (GunRecord{true, {9}, 70.0, 5, false}));
  EXPECT_EQ(*map.find(4)->find(7), (GunRecord{true, {}, 20.0, 6, true}));
  EXPECT_EQ(map.find(2)->size(), 1u);
}

TEST(SourceMaps, ChannelToGunsListsActiveGunsInConfigurationOrder) {
  const auto m = get_channel_to_guns_map(fixture());
  EXPECT_EQ(m, (std::map<long long, List>{{5, {1, 2}}, {6, {1, 2}}, {9, {5}}, {10, {5}}}));
}

TEST(SourceMaps, OlderFormsAndEmptyConfigurationsGiveTheirCanonicalViews) {
  const Json flat = pyjson::loads(R"({"sources": {"1": {"subarrays": "1,2", "channels": "3-4"}}})");
  EXPECT_EQ(get_active_channels_for_source(flat, 1), (List{3, 4}));
  EXPECT_EQ(build_channel_to_source_map(flat), (std::map<long long, long long>{{3, 1}, {4, 1}}));
  const Json texts = pyjson::loads(
      R"({"sources": {"1": {"subarrays": {"1": {"guns": {"1": {"nfh_channels": ["3", "4"]}}}}}}})");
  EXPECT_EQ(get_union_of_source_channels(texts), (List{3, 4}));
  for (const Json& empty : {Json(), Json::object()}) {
    EXPECT_TRUE(get_union_of_source_channels(empty).empty());
    EXPECT_TRUE(get_source_channel_lists(empty).empty());
    EXPECT_TRUE(get_source_gun_map(empty).empty());
    EXPECT_TRUE(get_channel_to_guns_map(empty).empty());
    EXPECT_TRUE(build_channel_to_source_map(empty).empty());
  }
  EXPECT_THROW(get_source_gun_map(Json::array({1})), std::invalid_argument);
}

}  // namespace
}  // namespace qv::source_maps
