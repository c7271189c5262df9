// The live notch-depth view's texts, orders and series, and the state the
// main window pushes.
#include <gtest/gtest.h>

#include <cmath>

#include "core/qc/notch_depth_view.h"

namespace qv::notch_depth_view {
namespace {

const double NaN = std::nan("");

TEST(NotchTexts, ButtonLabelCountsOnlyClustersOutside) {
  EXPECT_EQ(button_label(0), "🎯 Notch Depth");
  EXPECT_EQ(button_label(std::nullopt), "🎯 Notch Depth");
  EXPECT_EQ(button_label(-1), "🎯 Notch Depth");
  EXPECT_EQ(button_label(3), "🎯 Notch Depth · 3");
}

TEST(NotchTexts, ClustersSortByTheirFirstChannelNumberAndTheRestLast) {
  EXPECT_EQ(cluster_order("1,2"), (std::pair<int, long long>{0, 1}));
  EXPECT_EQ(cluster_order("12"), (std::pair<int, long long>{0, 12}));
  EXPECT_EQ(cluster_order(" 7 ,8"), (std::pair<int, long long>{0, 7}));
  for (const char* other : {"a,1", "", "1.5,2", ",3"})
    EXPECT_EQ(cluster_order(other), (std::pair<int, long long>{1, 0})) << other;
  EXPECT_EQ(sorted_clusters({"10,11", "x", "2,3", "b", "9"}),
            (std::vector<std::string>{"2,3", "9", "10,11", "x", "b"}));  // stable among the rest
}

TEST(NotchTexts, GunLabelsListOrRunTheGuns) {
  struct Case {
    std::vector<long long> guns;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, "–"},
      {{5}, "5"},
      {{4, 3}, "3, 4"},
      {{3, 1, 2}, "1-3"},
      {{1, 2, 4}, "1, 2, 4"},
      {{1, 2, 2, 3}, "1, 2, 2, 3"},
      {{11, 12}, "11, 12"},
      {{4, 1, 3, 2}, "1-4"},
  };
  for (const auto& c : cases) EXPECT_EQ(gun_label(c.guns), c.text);
}

TEST(NotchTexts, RollingMedianSkipsUnreadShotsAndShrinksAtTheEnds) {
  auto same = [](const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(want[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << i;
      } else {
        EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
      }
    }
  };
  EXPECT_TRUE(rolling_median({}).empty());
  same(rolling_median({1, NaN, 3}, 3), {1, 2, 3});
  same(rolling_median({NaN, NaN}), {NaN, NaN});
  same(rolling_median({4, NaN, 6}, 1), {4, NaN, 6});
  same(rolling_median({4, 9, 6}, 0), {4, 9, 6});
  // A window of 5 over a step: the median follows the majority, unread shots
  // are never zeros.
  same(rolling_median({1, 1, NaN, 9, 9, 9}, 5), {1, 1, 5, 9, 9, 9});
  std::vector<double> line;
  for (int i = 0; i < 60; ++i) line.push_back(i % 7 == 0 ? NaN : std::sin(i) + i * 0.01);
  same(rolling_median(line, 20), rolling_median(line, 21));
  EXPECT_EQ(rolling_median(line).size(), line.size());
}

TEST(NotchTexts, TheEmptyViewSaysWhy) {
  NotchState s;
  EXPECT_EQ(empty_message(s, true), std::nullopt);
  EXPECT_EQ(empty_message(s, false), "Needs the far field: Settings → Far Field → enabled.");
  s.light_mode = true;
  EXPECT_EQ(empty_message(s, false), "Not computed in Light Mode.");
  EXPECT_EQ(empty_message(s, true), std::nullopt);
  s = NotchState{false, true, false, false, 0.25};
  EXPECT_EQ(empty_message(s, false),
            "The depth check is off in this project's far-field settings.");
  s.depth_check_on = true;
  EXPECT_EQ(empty_message(s, false), "Waiting for the first shot…");
}

TEST(NotchState, TheOwnersStateComesFromTheFarFieldSettings) {
  const NotchState d;
  EXPECT_FALSE(d.monitoring);
  EXPECT_FALSE(d.far_field_on);
  EXPECT_TRUE(d.depth_check_on);
  EXPECT_FALSE(d.light_mode);
  EXPECT_EQ(d.tolerance_m, 0.25);

  auto from = [](Json stored) {
    return make_notch_state([stored] { return stored; }, true, false);
  };
  EXPECT_EQ(from(Json{{"depth_tolerance_m", 0}}).tolerance_m, 0.25);
  EXPECT_EQ(from(Json{{"depth_tolerance_m", 0.4}}).tolerance_m, 0.4);
  EXPECT_TRUE(from(Json::object()).depth_check_on);
  EXPECT_FALSE(from(Json{{"depth_check", false}}).depth_check_on);
  EXPECT_TRUE(from(Json{{"enabled", true}}).far_field_on);
  EXPECT_TRUE(from(Json::object()).monitoring);

  // Settings that cannot be read: the far-field defaults.
  const NotchState broken = make_notch_state(
      []() -> Json { throw std::runtime_error("database is locked"); }, false, true);
  EXPECT_FALSE(broken.far_field_on);
  EXPECT_TRUE(broken.depth_check_on);
  EXPECT_EQ(broken.tolerance_m, 0.25);
  EXPECT_TRUE(broken.light_mode);
  EXPECT_FALSE(make_notch_state([] { return Json::array({1}); }, false, false).far_field_on);
}

}  // namespace
}  // namespace qv::notch_depth_view
