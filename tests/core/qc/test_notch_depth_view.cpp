// The state the Notch Depth view's owner pushes, from the far-field settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/qc/notch_depth_view.h"

namespace qv::notch_depth_view {
namespace {

NotchState from(const char* stored, bool monitoring = false, bool light_mode = false) {
  return notch_state([&] { return pyjson::loads(stored); }, monitoring, light_mode);
}

TEST(NotchState, DefaultsBeforeTheFirstPush) {
  const NotchState st;
  EXPECT_FALSE(st.monitoring);
  EXPECT_FALSE(st.far_field_on);
  EXPECT_TRUE(st.depth_check_on);
  EXPECT_FALSE(st.light_mode);
  EXPECT_EQ(st.tolerance_m, 0.25);
}

TEST(NotchState, FilledFromTheFarFieldSettings) {
  EXPECT_EQ(from(R"({"enabled": true, "depth_tolerance_m": 0.4})", true, true),
            (NotchState{true, true, true, true, 0.4}));
  EXPECT_EQ(from(R"({"depth_tolerance_m": 0})").tolerance_m, 0.25);
  EXPECT_TRUE(from(R"({"enabled": false})").depth_check_on);
  EXPECT_FALSE(from(R"({"depth_check": false})").depth_check_on);
  EXPECT_EQ(from("null"), NotchState{});
}

TEST(NotchState, UnreadableSettingsGiveTheDefaults) {
  const NotchState failed =
      notch_state([]() -> Json { throw std::runtime_error("database is locked"); }, true, false);
  EXPECT_EQ(failed, (NotchState{true, false, true, false, 0.25}));
  // A stored value the merge refuses counts as unreadable too.
  EXPECT_EQ(from(R"([1, 2])"), NotchState{});
  EXPECT_EQ(from(R"({"enabled": true, "positions": {"x": [0, 0, 6]}})"), NotchState{});
  EXPECT_EQ(notch_state({}, false, true), (NotchState{false, false, true, true, 0.25}));
}

TEST(NotchState, ButtonLabelAndTexts) {
  EXPECT_EQ(BUTTON_LABEL, "🎯 Notch Depth");
  EXPECT_EQ(ROLLING_SHOTS, 21);
  EXPECT_EQ(_FALLBACK_TOKENS[0].second, "#188a4b");
  EXPECT_EQ(NOT_CALIBRATED.substr(0, 16), "Not calibrated -");
}

}  // namespace
}  // namespace qv::notch_depth_view
