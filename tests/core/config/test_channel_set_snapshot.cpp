// The channel sets and the active set number read together from one pair.
#include <gtest/gtest.h>

#include "core/config/channel_sets.h"

namespace qv {
namespace {

TEST(ChannelSetSnapshot, NumberIsTheOneWhoseRecordIsActive) {
  const ChannelSets sets{{1, {10, 100.0, 0.5}}, {2, {5, 50.0, 0.5}}, {4, {3, 30.0, 1.0}}};
  struct Case {
    const char* what;
    std::optional<Json> active;  // none: no pair installed
    long long number;
  };
  const std::vector<Case> cases = {
      {"nothing installed", std::nullopt, channel_sets::DEFAULT_ACTIVE_SET},
      {"installed number", Json(2), 2},
      {"number naming no set", Json(7), channel_sets::DEFAULT_ACTIVE_SET},
      {"text is no set number", Json("2"), channel_sets::DEFAULT_ACTIVE_SET},
  };
  for (const auto& c : cases) {
    channel_sets::reset_channel_set_config_for_tests();
    if (c.active) channel_sets::set_channel_set_config(sets, *c.active);
    const auto snap = channel_sets::get_channel_set_snapshot();
    EXPECT_EQ(snap.active_number, c.number) << c.what;
    EXPECT_EQ(snap.sets, c.active ? sets : channel_sets::default_channel_sets()) << c.what;
    EXPECT_EQ(*snap.sets.find(snap.active_number), channel_sets::get_active_set()) << c.what;
    EXPECT_EQ(snap.active, channel_sets::get_active_set()) << c.what;
    EXPECT_TRUE(snap.active_configured) << c.what;
  }
  channel_sets::reset_channel_set_config_for_tests();
}

TEST(ChannelSetSnapshot, APairWithoutTheNamedSetOrASetFourHasNoActiveSet) {
  const ChannelSets sets{{1, {10, 100.0, 0.5}}, {2, {5, 50.0, 0.5}}};
  channel_sets::set_channel_set_config(sets, 7);
  const auto snap = channel_sets::get_channel_set_snapshot();
  EXPECT_FALSE(snap.active_configured);
  EXPECT_EQ(snap.active, ChannelSet{});
  EXPECT_EQ(channel_sets::get_active_set(), ChannelSet{});
  EXPECT_EQ(snap.sets, sets);
  channel_sets::reset_channel_set_config_for_tests();
}

}  // namespace
}  // namespace qv
