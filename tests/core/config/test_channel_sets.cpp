#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/config/channel_sets.h"

namespace qv::channel_sets {
namespace {

class ChannelSetsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_channel_set_config_for_tests(); }
  void TearDown() override { reset_channel_set_config_for_tests(); }
};

TEST_F(ChannelSetsTest, BeforeAnyPairTheDefaultsAnswer) {
  EXPECT_EQ(get_active_set(), (ChannelSet{90, 10240.0, 0.5}));
  const ChannelSets all = get_all_sets();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(*all.find(1), (ChannelSet{78, 99.2, 0.1}));
  EXPECT_EQ(*all.find(2), (ChannelSet{90, 512.0, 0.1}));
  EXPECT_EQ(*all.find(3), (ChannelSet{1, 512.0, 0.1}));
  EXPECT_EQ(*all.find(5), (ChannelSet{0, 0.0, 0.0}));
}

TEST_F(ChannelSetsTest, ActiveSetComesFromThePairOrFallsBackToItsSetFour) {
  const ChannelSets mine{{1, {10, 100.0, 1.0}}, {4, {44, 400.0, 0.25}}};
  struct Case {
    ChannelSets sets;
    Json active;
    ChannelSet expected;
  };
  const std::vector<Case> cases = {
      {mine, 1, {10, 100.0, 1.0}},
      {mine, 1.0, {10, 100.0, 1.0}},
      // An active number that names no set: the pair's own set 4 ...
      {mine, 9, {44, 400.0, 0.25}},
      {mine, "1", {44, 400.0, 0.25}},
      {mine, Json(), {44, 400.0, 0.25}},
      // ... or, when the pair has no set 4, no active set at all: every
      // reader of a shot then finds nothing, none of them guesses a layout.
      {ChannelSets{{1, {10, 100.0, 1.0}}}, 7, {0, 0.0, 0.0}},
      {ChannelSets{}, 1, {0, 0.0, 0.0}},
  };
  for (const auto& c : cases) {
    set_channel_set_config(c.sets, c.active);
    EXPECT_EQ(get_active_set(), c.expected) << c.active;
  }
}

TEST_F(ChannelSetsTest, ReadersNeverMixTwoPairs) {
  // Pair A: set 1 has 11 channels and is active; pair B: set 2 has 22 and is active.
  const ChannelSets a{{1, {11, 1.0, 1.0}}, {2, {99, 9.0, 9.0}}};
  const ChannelSets b{{1, {99, 9.0, 9.0}}, {2, {22, 2.0, 2.0}}};
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) set_channel_set_config(i % 2 ? a : b, i % 2 ? 1 : 2);
    stop = true;
  });
  std::thread reader([&] {
    while (!stop) {
      const long long n = get_active_set().channels;
      if (n != 11 && n != 22 && n != 90) ++mixed;
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

TEST_F(ChannelSetsTest, StoredSetKeysAreWholeNumbers) {
  const ChannelSets sets = channel_sets_from_json(pyjson::loads(
      R"({"4": {"channels": 90, "record_ms": 10240.0, "dt_ms": 0.5}, " 04 ": {"channels": 1}, "+2": {}})"));
  std::vector<long long> keys;
  for (const auto& [k, v] : sets) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<long long>{4, 2}));
  EXPECT_EQ(*sets.find(4), (ChannelSet{1, 0.0, 0.0}));
  EXPECT_THROW(channel_sets_from_json(pyjson::loads(R"({"x": {}})")), std::invalid_argument);
  EXPECT_THROW(channel_sets_from_json(pyjson::loads("[1]")), std::invalid_argument);
}

TEST_F(ChannelSetsTest, StoredFormHasTextKeysAndTheCanonicalConfiguration) {
  const Json flat = pyjson::loads(R"({"sources": {"1": {"subarrays": "1", "channels": "3"}}})");
  const Json stored = stored_form(ChannelSets{{2, {90, 512.0, 0.1}}}, 2, flat);
  EXPECT_EQ(
      pyjson::dumps(stored),
      R"({"channel_sets": {"2": {"channels": 90, "record_ms": 512.0, "dt_ms": 0.1}}, "active_set": 2, )"
      R"("source_config": {"sources": {"1": {"subarrays": {"1": {"active": true, "guns": {"1": )"
      R"({"active": true, "nfh_channels": [3], "volume": 0.0}}}}}}}})");
  EXPECT_THROW(stored_form({}, 1, Json::array({1})), std::invalid_argument);
}

TEST_F(ChannelSetsTest, LegacyDocumentFillsMissingKeysWithDefaults) {
  const ProjectSettings only_active = settings_from_legacy_text(R"({"active_set": 2})");
  EXPECT_EQ(only_active.channel_sets, default_channel_sets());
  EXPECT_EQ(only_active.active_set, Json(2));
  EXPECT_EQ(only_active.source_config, source_config::default_source_config());

  const ProjectSettings empty_config = settings_from_legacy_text(
      R"({"channel_sets": {"1": {"channels": 8, "record_ms": 10.0, "dt_ms": 1.0}}, "source_config": {"sources": {}}})");
  EXPECT_EQ(empty_config.channel_sets, (ChannelSets{{1, {8, 10.0, 1.0}}}));
  EXPECT_EQ(empty_config.source_config, source_config::default_source_config());

  for (const char* bad : {"not json", "[1, 2]", R"({"channel_sets": {"x": {}}})",
                          R"({"channel_sets": 5})", R"({"source_config": [1]})"}) {
    EXPECT_ANY_THROW(settings_from_legacy_text(bad)) << bad;
  }
}

}  // namespace
}  // namespace qv::channel_sets
