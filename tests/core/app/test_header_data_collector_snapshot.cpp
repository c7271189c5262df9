// What a redraw gets from the collector: the newest n values of every series
// as an independent copy, in the order the sources and guns were stored.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/app/header_data_collector.h"
#include "core/common/pyjson.h"

namespace qv {
namespace {

Json shot(double sp, const std::string& mask, Json guns) {
  Json rows = Json::array();
  for (const auto& g : guns)
    rows.push_back({{"GunNumber", g},
                    {"Triggered", 1},
                    {"GunDepth", 60},
                    {"GunPressure", 2000},
                    {"MeasuredGunFireTime", 500}});
  return {{"external",
           {{"general_info",
             {{"shot_point_number", sp}, {"active_string_mask", mask}, {"volume_fired", 100}}}}},
          {"data_blocks", {{"g_fire", rows}}}};
}

TEST(CollectorSnapshot, AnEmptyCollectorGivesExactlyTheEmptyForm) {
  HeaderDataCollector c;
  c.add_p_b_data(3, 1.0, 2.0);  // a ratio before any shot point stays invisible
  for (std::optional<std::size_t> n :
       {std::optional<std::size_t>(50), std::optional<std::size_t>()}) {
    const CollectorSnapshot s = c.get_data(n);
    EXPECT_FALSE(s.full);
    EXPECT_EQ(pyjson::dumps_compact(s.to_json()), R"({"sp_numbers":[],"by_source":{}})");
  }
}

TEST(CollectorSnapshot, TheCountIsCappedByTheShotsHeld) {
  HeaderDataCollector c(500);
  for (int i = 1; i <= 120; ++i) c.add_file("f", shot(i, "0003", Json::array({1})));
  for (std::optional<std::size_t> n : {std::optional<std::size_t>(500),
                                       std::optional<std::size_t>(0), std::optional<std::size_t>()})
    EXPECT_EQ(c.get_data(n).sp_numbers.size(), 120u);
  const CollectorSnapshot s = c.get_data(50);
  EXPECT_EQ(s.sp_numbers.front(), 71.0);
  EXPECT_EQ(s.sp_numbers.back(), 120.0);
  const Json j = s.to_json();
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"sp_numbers", "by_source", "active_sources",
                                            "source_names", "current_navmask"}));
  std::vector<std::string> pb_keys;
  for (auto& [k, v] : j["by_source"]["3"]["peak_to_bubble"].items()) pb_keys.push_back(k);
  EXPECT_EQ(pb_keys, (std::vector<std::string>{"sp_numbers", "ratios", "avg_ratios"}));
}

TEST(CollectorSnapshot, NCountsEachSeriesOwnElements) {
  HeaderDataCollector c;
  // Gun 7 fires in every other shot of 40; gun 9 only in the last 3.
  for (int i = 1; i <= 40; ++i) {
    Json guns = Json::array({1});
    if (i % 2 == 0) guns.push_back(7);
    if (i > 37) guns.push_back(9);
    c.add_file("f", shot(i, "0003", guns));
  }
  const CollectorSnapshot s = c.get_data(10);
  const CollectorSourceSnapshot& src = *s.source(3);
  EXPECT_EQ(src.gun(9)->depths.size(), 3u);
  const auto& g7 = src.gun(7)->sp_numbers;
  ASSERT_EQ(g7.size(), 10u);
  EXPECT_EQ(g7.front(), 22.0) << "ten firings reach back twenty shots";
  EXPECT_EQ(src.gun(7)->file_number.size(), 10u) << "a gun's lists stay index-aligned";
}

TEST(CollectorSnapshot, SourceShotPointsFollowTheFirstStoredGunThenVolumeThenAll) {
  HeaderDataCollector c;
  c.add_file("f", shot(1, "0003", Json::array({4, 5})));
  c.add_file("f", shot(2, "0003", Json::array({5})));
  c.add_p_b_data(12, 2.0, 3.0);  // a source with ratios only
  const CollectorSnapshot s = c.get_data();
  EXPECT_EQ(s.source(3)->sp_numbers, std::vector<double>{1}) << "gun 4 missed shot 2";
  EXPECT_EQ(s.source(3)->gun(5)->sp_numbers, (std::vector<double>{1, 2}));
  ASSERT_NE(s.source(12), nullptr);
  EXPECT_TRUE(s.source(12)->gun_data.empty());
  EXPECT_EQ(s.source(12)->sp_numbers, (std::vector<double>{1, 2})) << "the global shot points";
  std::vector<long long> order;
  for (const auto& [id, src] : s.by_source) order.push_back(id);
  EXPECT_EQ(order, (std::vector<long long>{3, 12}));
}

TEST(CollectorSnapshot, GunsWithoutReadingsAreLeftOutAndNotCounted) {
  HeaderDataCollector c;
  c.add_file("f", shot(1, "0003", Json::array({1})));
  {
    std::lock_guard lock(c.mutex);
    c.source(3).gun(8);  // created empty by a lookup
  }
  const CollectorSnapshot s = c.get_data();
  EXPECT_EQ(s.source(3)->gun(8), nullptr);
  EXPECT_EQ(s.source(3)->stats.num_guns, 1);
  c.add_file("f", shot(2, "0003", Json::array({1})));
  EXPECT_EQ(c.source_data.find(3)->stats.num_guns, 2) << "the source's own count holds it";
}

TEST(CollectorSnapshot, ASnapshotIsAValueAndGetDataCreatesNothing) {
  HeaderDataCollector c(50);
  c.add_file("f", shot(1, "0003", Json::array({1})));
  const CollectorSnapshot before = c.get_data(10);
  c.add_file("f", shot(2, "0003", Json::array({1})));
  EXPECT_EQ(before.sp_numbers, std::vector<double>{1});
  EXPECT_EQ(before.source(3)->gun(1)->depths.size(), 1u);
  c.clear();
  EXPECT_EQ(before.source_names.at(3), "Mask 0003");
  EXPECT_FALSE(c.get_data(10).full);
  EXPECT_EQ(c.maxlen(), 50u);
  EXPECT_TRUE(c.source_data.empty());
}

TEST(CollectorSnapshot, SnapshotsTakenWhileShotsArriveAreConsistent) {
  // The writer and the reader share only the collector; each snapshot must
  // see every gun's lists at one length.
  HeaderDataCollector c(64);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= 2000; ++i) c.add_file("f", shot(i, "0003", Json::array({1, 2, 3})));
    done = true;
  });
  std::size_t checked = 0;
  while (!done || checked == 0) {
    const CollectorSnapshot s = c.get_data(32);
    for (const auto& [id, src] : s.by_source)
      for (const auto& [g, gs] : src.gun_data) {
        ASSERT_EQ(gs.depths.size(), gs.sp_numbers.size());
        ASSERT_EQ(gs.file_number.size(), gs.sp_numbers.size());
      }
    ++checked;
  }
  writer.join();
  EXPECT_EQ(c.get_data().sp_numbers.back(), 2000.0);
}

}  // namespace
}  // namespace qv
