// Gun clusters from the source configuration, gun positions from text, cluster
// depths, and the choice and reading of each cluster's hydrophone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/qc/farfield.h"
#include "core/qc/farfield_detail.h"

namespace qv::farfield {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Json J(const char* text) { return Json::parse(text); }

// A source of two sub-arrays: guns 1 and 2 share channels 1,2; gun 3 lists
// 2,1 (another cluster); sub-array 10 (text ids) comes after sub-array 2.
const char* const SOURCE = R"({"subarrays": {
    "10": {"guns": {"7": {"nfh_channels": [5, 6]}}},
    "2": {"guns": {"3": {"nfh_channels": ["2", 1]},
                   "1": {"nfh_channels": [1, 2]},
                   "2": {"nfh_channels": [1, 2], "active": true},
                   "4": {"nfh_channels": []},
                   "5": {}}}}})";

TEST(FarFieldClusters, GroupsGunsByTheChannelsTheyListInVisitingOrder) {
  const auto groups = nfh_channel_groups(J(SOURCE));
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (ChannelGroup{{1, 2}, {1, 2}}));
  EXPECT_EQ(groups[1], (ChannelGroup{{2, 1}, {3}}));
  EXPECT_EQ(groups[2], (ChannelGroup{{5, 6}, {7}}));
  const auto kept = nfh_channel_groups(J(SOURCE), [](int gun) { return gun != 1; });
  EXPECT_EQ(kept[0], (ChannelGroup{{1, 2}, {2}}));
  EXPECT_EQ(kept[1], (ChannelGroup{{2, 1}, {3}}));
}

TEST(FarFieldClusters, InactiveSubarraysAndGunsGiveNothing) {
  struct Case {
    const char* source;
    std::vector<ChannelGroup> expected;
  };
  const std::vector<Case> cases = {
      {R"({})", {}},
      {R"({"subarrays": {"1": {"active": false, "guns": {"1": {"nfh_channels": [1]}}}}})", {}},
      {R"({"subarrays": {"1": {"active": 0, "guns": {"1": {"nfh_channels": [1]}}}}})", {}},
      {R"({"subarrays": {"1": {"guns": {"1": {"nfh_channels": [1], "active": null},
                                        "2": {"nfh_channels": [1]}}}}})",
       {{{1}, {2}}}},
      {R"({"subarrays": {"1": {"guns": {"1": {"nfh_channels": [3.9, "4"]}}}}})", {{{3, 4}, {1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(nfh_channel_groups(J(c.source)), c.expected);
  }
  EXPECT_THROW(nfh_channel_groups(J(R"({"subarrays": {"one": {}}})")), std::invalid_argument);
}

TEST(FarFieldClusters, PlacesEachClusterAtTheMeanOfItsPositionedGuns) {
  const Json source = J(R"({"subarrays": {"1": {"guns": {
      "1": {"nfh_channels": [1, 2]}, "2": {"nfh_channels": [1, 2]}, "3": {"nfh_channels": [1, 2]},
      "4": {"nfh_channels": [3, 4]},
      "5": {"nfh_channels": [5, 6]}, "6": {"nfh_channels": [5, 6], "active": false}}}}})");
  // Gun 4 has no position: cluster (3,4) vanishes and (5,6) takes cid 2.
  const GunPositions pos = {{1, {0.0, 2.0, 5.0}},
                            {2, {0.0, 2.0, 7.0}},
                            {3, {3.0, 2.0, 6.0}},
                            {5, {10.0, -1.0, 6.5}},
                            {6, {12.0, -1.0, 6.5}}};
  const auto clusters = clusters_from_config(source, pos);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].cid(), 1);
  EXPECT_DOUBLE_EQ(clusters[0].x(), 1.0);
  EXPECT_DOUBLE_EQ(clusters[0].y(), 2.0);
  EXPECT_DOUBLE_EQ(clusters[0].z(), 6.0);
  // Distances 1, 1 and 2 m from the centre: the mean, not the largest.
  EXPECT_DOUBLE_EQ(clusters[0].gun_spread_m(), 4.0 / 3.0);
  EXPECT_THAT(clusters[0].guns(), ElementsAre(1, 2, 3));
  EXPECT_EQ(clusters[1], Cluster(2, 10.0, -1.0, 6.5, {5, 6}, {5}, 0.0));

  // The same from a merged setting's positions, keyed by text.
  const auto from_json = clusters_from_config(
      source, J(R"({"1": [0, 2, 5], "2": [0, 2, 7], "3": [3, 2, 6], "5": [10, -1, 6.5]})"));
  EXPECT_EQ(from_json, clusters);
  EXPECT_THAT(clusters_from_config(source, GunPositions{}), IsEmpty());
  EXPECT_THROW(clusters_from_config(source, GunPositions{{1, {0.0, 2.0}}}), std::invalid_argument);
}

TEST(FarFieldClusters, DepthsAverageTheReadingsDeeperThanTheFloor) {
  const std::vector<Cluster> clusters = {Cluster(1, 0, 0, 6.0, {1, 2}, {1, 2}),
                                         Cluster(2, 8, 0, 7.0, {3, 4}, {3, 4})};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    GunDepths readings;
    std::vector<double> floors;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"mean of readings", {{1, 5.8}, {2, 6.2}, {3, 7.1}}, {}, {6.0, 7.1}},
      {"zero, negative and missing readings", {{1, 0.0}, {2, -1.0}, {3, nan}}, {}, {6.0, 7.0}},
      {"a reading equal to the floor is left out", {{1, 1.0}, {2, 6.0}}, {1.0}, {6.0, 7.0}},
      {"one floor per cluster", {{1, 1.2}, {3, 1.2}}, {1.0, 1.5}, {1.2, 7.0}},
      {"a negative floor acts as 0", {{1, 0.5}}, {-3.0}, {0.5, 7.0}},
      {"a floor that is no number acts as 0", {{1, 0.5}}, {nan}, {0.5, 7.0}},
      {"a gun of no cluster is not read", {{9, 3.0}}, {}, {6.0, 7.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(cluster_depths(clusters, c.readings, c.floors),
                ::testing::Pointwise(::testing::DoubleEq(), c.expected));
  }
  EXPECT_THAT(cluster_depths({}, {{1, 6.0}}), IsEmpty());
  EXPECT_THROW(cluster_depths(clusters, {}, {1.0, 1.0, 1.0}), std::invalid_argument);
}

TEST(FarFieldPositionsText, ReadsGunLinesAndSkipsHeadersAnywhere) {
  const auto pos = parse_positions_csv(
      "# gun table\n"
      "Gun;X;Y;Z\n"
      "1, 0.0, -5.5, 6.0\n"
      "\n"
      "gun x y z   # a second header\n"
      "2\t1.5\t-5.5\t6.0  # tabs\n"
      "3.7;;3;4;5;extra\r\n"
      "1 9 9 9\r"
      "abc,1,2,3\n");
  EXPECT_EQ(pos, (GunPositions{{1, {9, 9, 9}}, {2, {1.5, -5.5, 6.0}}, {3, {3, 4, 5}}}));
  EXPECT_THAT(parse_positions_csv("# nothing\n\nGun X Y Z\n"), IsEmpty());
}

TEST(FarFieldPositionsText, FailuresNameTheLineAsItCame) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"gun x y z\n\n# c\n4, 1, 2   # short\n5,1,2,3\n",
       "line 4: expected gun,x,y,z - got '4, 1, 2   # short'"},
      {"1,0,0,6\n2, x, 0, 6\n", "line 2: not numbers: '2, x, 0, 6'"},
      {"nan,0,0,6\n", "line 1: not numbers: 'nan,0,0,6'"},
      {"inf 0 0 6 # it's\n", "line 1: not numbers: \"inf 0 0 6 # it's\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_positions_csv(c.text);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// ---- hydrophone choice --------------------------------------------------------------------

TEST(FarFieldHydrophones, ClusterKeyKeepsTheListedOrder) {
  EXPECT_EQ(cluster_key({1, 2}), "1,2");
  EXPECT_EQ(cluster_key({2, 1}), "2,1");
  EXPECT_EQ(cluster_key({7}), "7");
  EXPECT_EQ(cluster_key({}), "");
}

TEST(FarFieldHydrophones, ModeTakesAValidPerClusterEntryElseTheSourceWideChoice) {
  const Cluster c12(1, 0, 0, 6, {1, 2}), c34(2, 8, 0, 6, {3, 4});
  struct Case {
    const char* cfg;
    const Cluster* cluster;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {R"({"nfh_select": "odd", "nfh_select_by_cluster": {"1,2": "even"}})", &c12, "even"},
      {R"({"nfh_select": "odd", "nfh_select_by_cluster": {"1,2": "even"}})", &c34, "odd"},
      {R"({"nfh_select": "odd", "nfh_select_by_cluster": {"1,2": "EVEN"}})", &c12, "odd"},
      {R"({"nfh_select": "odd", "nfh_select_by_cluster": {"1,2": null}})", &c12, "odd"},
      {R"({"nfh_select": "both", "nfh_select_by_cluster": {"1, 2": "even"}})", &c12, "both"},
      {R"({"nfh_select": "sideways"})", &c12, "odd"},
      {R"({"nfh_select": "even", "nfh_select_by_cluster": null})", &c12, "even"},
      {R"({})", &c12, "odd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg);
    EXPECT_EQ(cluster_mode(*c.cluster, J(c.cfg)), c.expected);
  }
}

TEST(FarFieldHydrophones, ParityAndHeightFollowTheChannelNumber) {
  EXPECT_THAT(detail::_by_parity({1, 2}, "odd"), ElementsAre(1));
  EXPECT_THAT(detail::_by_parity({1, 2}, "even"), ElementsAre(2));
  EXPECT_THAT(detail::_by_parity({1, 2}, "both"), ElementsAre(1, 2));
  EXPECT_THAT(detail::_by_parity({2}, "odd"), IsEmpty());
  const Json cfg = J(R"({"nfh_height_odd_m": 0.9, "nfh_height_even_m": "1.25"})");
  EXPECT_EQ(channel_height(3, cfg), 0.9);
  EXPECT_EQ(channel_height(4, cfg), 1.25);
  EXPECT_EQ(channel_height(0, cfg), 1.25);
  EXPECT_EQ(channel_height(3, J("{}")), 1.0);
  EXPECT_THROW(channel_height(3, J(R"({"nfh_height_odd_m": null})")), std::invalid_argument);
  EXPECT_THROW(channel_height(3, J(R"({"nfh_height_odd_m": "high"})")), std::invalid_argument);
}

TEST(FarFieldHydrophones, SelectionFallsBackFromADeadHydrophone) {
  const Cluster pair(4, 0, 0, 6, {1, 2});
  const Cluster even_only(5, 0, 0, 6, {2});
  const Cluster odd_pair(6, 0, 0, 6, {1, 3});
  struct Case {
    const char* what;
    Cluster cluster;
    const char* mode;
    std::optional<std::vector<int>> live;
    std::vector<int> chans;
    double height;
    std::vector<int> fell_back;
  };
  const std::vector<Case> cases = {
      {"odd, both live", pair, "odd", std::vector<int>{1, 2}, {1}, 0.9, {}},
      {"odd, only even live", pair, "odd", std::vector<int>{2}, {2}, 1.3, {4}},
      {"odd, none live", pair, "odd", std::vector<int>{}, {1}, 0.9, {}},
      {"odd, no live list", pair, "odd", std::nullopt, {1}, 0.9, {}},
      {"both, both live", pair, "both", std::vector<int>{1, 2}, {1, 2}, 1.1, {}},
      {"both, one live", pair, "both", std::vector<int>{2}, {2}, 1.3, {}},
      {"odd on an even-only cluster", even_only, "odd", std::vector<int>{2}, {2}, 1.3, {}},
      {"odd on an even-only cluster, dead", even_only, "odd", std::vector<int>{}, {2}, 1.3, {}},
      {"even widens to an odd pair", odd_pair, "even", std::vector<int>{3}, {3}, 0.9, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json cfg = J(R"({"nfh_height_odd_m": 0.9, "nfh_height_even_m": 1.3})");
    cfg["nfh_select"] = c.mode;
    const auto sel = select_hydrophones({c.cluster}, cfg, c.live);
    ASSERT_EQ(sel.chans.size(), 1u);
    EXPECT_EQ(sel.chans[0], c.chans);
    EXPECT_DOUBLE_EQ(sel.heights[0], c.height);
    EXPECT_EQ(sel.fell_back, c.fell_back);
  }
  const auto none = select_hydrophones({}, J("{}"), std::vector<int>{1});
  EXPECT_THAT(none.chans, IsEmpty());
  EXPECT_THAT(none.heights, IsEmpty());
  EXPECT_THAT(none.fell_back, IsEmpty());
}

// ---- cluster traces ---------------------------------------------------------------------------

TEST(FarFieldTraces, LiveChannelsHaveAPeakToPeakAboveZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TraceMap traces = {{1, {0, 0, 0}}, {2, {5, 5, 5}}, {3, {0, 0.5, 0}}, {4, {0, nan, 1}}};
  EXPECT_THAT(live_channels(traces), ElementsAre(3));
  EXPECT_THROW(live_channels({{1, {}}}), std::invalid_argument);
}

TEST(FarFieldTraces, AClusterTraceIsTheMedianRemovedMeanOfItsLiveChannels) {
  const std::vector<Cluster> one = {Cluster(1, 0, 0, 6, {1, 2})};
  const TraceMap dead_and_ramp = {{1, {0, 0, 0, 0}}, {2, {1, 2, 3, 4, 5}}};
  // The dead channel is left out of the mean, not averaged in as zeros.
  const Matrix a = cluster_traces(dead_and_ramp, one, 1.0);
  EXPECT_THAT(std::vector<double>(a.data(), a.data() + a.size()), ElementsAre(-2, -1, 0, 1, 2));
  const Matrix b = cluster_traces(dead_and_ramp, one, 2.0);
  EXPECT_THAT(std::vector<double>(b.data(), b.data() + b.size()), ElementsAre(-4, -2, 0, 2, 4));

  // Two live traces of 6 and 4 samples: the first 4 of both, then zeros.
  const TraceMap uneven = {{1, {1, 3, 5, 7, 100, 100}}, {2, {3, 5, 7, 9}}};
  const Matrix c = cluster_traces(uneven, one);
  // Means 2, 4, 6, 8; median 5.
  EXPECT_THAT(std::vector<double>(c.data(), c.data() + c.size()), ElementsAre(-3, -1, 1, 3, 0, 0));

  // The given channel list wins over the cluster's own.
  const Matrix d = cluster_traces(uneven, one, 1.0, std::vector<std::vector<int>>{{2}});
  EXPECT_THAT(std::vector<double>(d.data(), d.data() + d.size()), ElementsAre(-3, -1, 1, 3, 0, 0));
  const Matrix e = cluster_traces(uneven, one, 1.0, std::vector<std::vector<int>>{{1}});
  // Samples 1 3 5 7 100 100: median 6.
  EXPECT_THAT(std::vector<double>(e.data(), e.data() + e.size()),
              ElementsAre(-5, -3, -1, 1, 94, 94));
}

TEST(FarFieldTraces, ShapesOfEmptyAndUnreadInputs) {
  const std::vector<Cluster> two = {Cluster(1, 0, 0, 6, {1, 2}), Cluster(2, 8, 0, 6, {7, 8})};
  const Matrix missing = cluster_traces({{1, {0, 1, 0}}}, two);
  EXPECT_EQ(missing.rows(), 2);
  EXPECT_EQ(missing.cols(), 3);
  EXPECT_TRUE(missing.row(1).isZero(0.0));
  EXPECT_EQ(cluster_traces({}, two).cols(), 0);
  EXPECT_EQ(cluster_traces({{1, {0, 1}}}, {}).rows(), 0);
  EXPECT_THROW(cluster_traces({{1, {0, 1}}}, two, 1.0, std::vector<std::vector<int>>{{1}}),
               std::invalid_argument);
  EXPECT_THROW(cluster_traces({{1, {}}}, two), std::invalid_argument);
}

}  // namespace
}  // namespace qv::farfield
