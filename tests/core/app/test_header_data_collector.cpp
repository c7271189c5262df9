// The live graphs' collector as a store: bounded series, maps that create on
// lookup in first-use order, the P/B intake and clearing.
#include <gtest/gtest.h>

#include <cmath>

#include "core/app/header_data_collector.h"

namespace qv {
namespace {

TEST(HeaderDataCollectorTest, SeriesKeepTheNewestValuesUpToTheBound) {
  HeaderDataCollector c(3);
  for (double sp : {1.0, 2.0, 3.0, 4.0, 5.0}) c.sp_numbers.append(sp);
  EXPECT_EQ(c.sp_numbers.to_vector(), (std::vector<double>{3, 4, 5}));
  GunSeries& g = c.source(9).gun(4);
  for (int i = 0; i < 5; ++i) g.depths.append(i == 4 ? std::nullopt : std::optional<double>(i));
  EXPECT_EQ(g.depths.to_vector(), (std::vector<std::optional<double>>{2.0, 3.0, std::nullopt}));
  EXPECT_EQ(c.source(9).volume_data.sp_numbers.maxlen(), 3u);
}

TEST(HeaderDataCollectorTest, LookupsCreateEntriesInFirstUseOrder) {
  HeaderDataCollector c;
  for (long long id : {12, 3, 7, 3}) c.source(id);
  std::vector<long long> order;
  for (const auto& [id, s] : c.source_data) order.push_back(id);
  EXPECT_EQ(order, (std::vector<long long>{12, 3, 7}));
  c.source(3).gun(5).sp_numbers.append(1.0);
  EXPECT_EQ(c.source(3).gun(5).sp_numbers.size(), 1u) << "the same entry is found again";
}

TEST(HeaderDataCollectorTest, PbIntakeDropsAbsentAndNonFiniteRatios) {
  HeaderDataCollector c;
  c.add_p_b_data(3, 100.0, 2.5, 1700000000.0);
  c.add_p_b_data(3, 101.0, std::nullopt);
  c.add_p_b_data(3, 102.0, NAN);
  c.add_p_b_data(3, 103.0, INFINITY);
  const auto& pb = c.source(3).peak_to_bubble;
  EXPECT_EQ(pb.sp_numbers.to_vector(), std::vector<double>{100.0});
  EXPECT_EQ(pb.ratios.to_vector(), std::vector<double>{2.5});
  EXPECT_EQ(pb.avg_ratios.to_vector(), std::vector<double>{2.5});
  EXPECT_EQ(pb.timestamps.to_vector(), std::vector<double>{1700000000.0});
}

TEST(HeaderDataCollectorTest, ClearEmptiesEverythingButTheBound) {
  HeaderDataCollector c(7);
  c.sp_numbers.append(1);
  c.source(2);
  c.active_sources.insert(2);
  c.source_names[2] = "Port";
  c.current_navmask = "0002";
  c.mask_to_source_display[2] = "Port";
  c.clear();
  EXPECT_TRUE(c.sp_numbers.empty());
  EXPECT_TRUE(c.source_data.empty());
  EXPECT_TRUE(c.active_sources.empty());
  EXPECT_TRUE(c.source_names.empty());
  EXPECT_FALSE(c.current_navmask);
  EXPECT_TRUE(c.mask_to_source_display.empty());
  EXPECT_EQ(c.maxlen(), 7u);
}

TEST(HeaderDataCollectorTest, DefaultNamesAreFourDigitUpperCaseHex) {
  EXPECT_EQ(HeaderDataCollector::default_source_name(3), "Mask 0003");
  EXPECT_EQ(HeaderDataCollector::default_source_name(255), "Mask 00FF");
  EXPECT_EQ(HeaderDataCollector::default_source_name(10), "Mask 000A");
  EXPECT_EQ(HeaderDataCollector::default_source_name(0x1ABCD), "Mask 1ABCD");
}

}  // namespace
}  // namespace qv
