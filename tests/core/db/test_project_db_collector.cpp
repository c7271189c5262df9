// Rebuilding the live graphs' collector from stored shots: which shots, in
// which order, and what each series receives.
#include "core/app/header_data_collector.h"
#include "shot_db_fixture.h"

namespace qv {
namespace {

class CollectorTest : public dbtest::ShotDbTest {
 protected:
  void shots(const std::string& line, int first, int count, const std::string& mask = "0003") {
    for (int i = 0; i < count; ++i) {
      auto s = shot(line, first + i, 3);
      s.nav_mask = mask;
      s.depth_dm = 55 + i;
      s.fired = [](int gun) { return gun != 3; };  // gun 3 never fires
      store(s);
    }
  }
};

TEST_F(CollectorTest, EmptySessionLoadsNothingAndLeavesTheCollectorAlone) {
  shots("L1", 1, 3);
  settle();
  HeaderDataCollector c(500);
  c.sp_numbers.append(42);
  EXPECT_EQ(db_->populate_collector(c, std::vector<std::string>{}), 0);
  EXPECT_EQ(c.sp_numbers.to_vector(), std::vector<double>{42});
  EXPECT_TRUE(c.source_data.empty());
  EXPECT_TRUE(c.active_sources.empty());
}

TEST_F(CollectorTest, LineSelectionAndShotLimit) {
  shots("A", 100, 12);
  shots("B", 500, 3);
  settle();
  struct Case {
    const char* name;
    LineSelection lines;
    std::optional<long long> last_n;
    long long loaded;
    std::vector<double> sps;
  };
  std::vector<double> a_all;
  for (int i = 0; i < 12; ++i) a_all.push_back(100 + i);
  std::vector<double> everything = a_all;
  for (double sp : {500, 501, 502}) everything.push_back(sp);
  const std::vector<Case> cases = {
      {"every line", std::monostate{}, std::nullopt, 15, everything},
      {"empty name: every line", std::string(), 0, 15, everything},
      {"one line", std::string("B"), std::nullopt, 3, {500, 501, 502}},
      {"last five stored", std::vector<std::string>{"A"}, 5, 5, {107, 108, 109, 110, 111}},
      {"limit above the count", std::vector<std::string>{"B", "nope"}, 5, 3, {500, 501, 502}},
  };
  for (const auto& c : cases) {
    HeaderDataCollector col(1000);
    EXPECT_EQ(db_->populate_collector(col, c.lines, c.last_n), c.loaded) << c.name;
    EXPECT_EQ(col.sp_numbers.to_vector(), c.sps) << c.name;
    EXPECT_EQ(col.source(3).gun(1).sp_numbers.to_vector(), c.sps) << c.name;
  }
}

TEST_F(CollectorTest, SeriesGetTheStoredValuesAndUnfiredGunsNothing) {
  shots("A", 1, 2);
  db_->add_pb(3, 2.0, 1.75);
  settle();
  HeaderDataCollector c(1000);
  EXPECT_EQ(db_->populate_collector(c, std::string("A")), 2);
  EXPECT_EQ(c.active_sources, std::set<long long>{3});
  EXPECT_EQ(c.source_names.at(3), "Mask 0003");
  SourceSeries& s = c.source(3);
  EXPECT_EQ(s.limits.high_pressure, 2200.0);
  EXPECT_EQ(s.limits.low_pressure, 1800.0);
  EXPECT_EQ(s.limits.shallow_depth, 1.0);
  EXPECT_EQ(s.limits.gun_error_limit, 1.5);
  EXPECT_EQ(s.volume_data.sp_numbers.to_vector(), (std::vector<double>{1, 2}));
  EXPECT_EQ(s.volume_data.volume_fired.to_vector(), (std::vector<double>{3600, 3600}));
  EXPECT_EQ(s.volume_data.absolute_error.to_vector(), (std::vector<double>{12, 12}));
  EXPECT_EQ(s.peak_to_bubble.sp_numbers.to_vector(), std::vector<double>{2})
      << "only the shot with a ratio";
  EXPECT_EQ(s.peak_to_bubble.ratios.to_vector(), std::vector<double>{1.75});
  EXPECT_EQ(s.peak_to_bubble.avg_ratios.to_vector(), std::vector<double>{1.75});
  EXPECT_EQ(s.peak_to_bubble.timestamps.size(), 1u);
  EXPECT_EQ(s.stats.num_guns, 2) << "gun 3 never fired: no series";
  EXPECT_EQ(s.gun_data.find(3), nullptr);
  const GunSeries& g = s.gun(2);
  EXPECT_EQ(g.depths.to_vector(), (std::vector<std::optional<double>>{5.5, 5.6}));
  EXPECT_EQ(g.firing_times.to_vector(), (std::vector<std::optional<double>>{50.2, 50.2}));
  EXPECT_EQ(g.gun_errors.to_vector(), (std::vector<std::optional<double>>{0.2, 0.2}));
  EXPECT_EQ(g.triggered.to_vector(), (std::vector<long long>{1, 1}));
  EXPECT_EQ(g.string_number.to_vector(), (std::vector<long long>{1, 1}));
  EXPECT_EQ(g.cluster_number.to_vector(), (std::vector<long long>{1, 1}));
  EXPECT_EQ(g.file_number.size(), 2u);
  for (const auto* series :
       {&g.pressures, &g.nominal_depths, &g.nominal_pressures, &g.gun_aim_point, &g.volume})
    EXPECT_EQ(series->size(), 2u) << "the fourteen series stay aligned";
}

TEST_F(CollectorTest, NullsBecomeZeroLimitsAndRowsWithoutVolumeAddNoVolume) {
  raw_exec(
      "INSERT INTO shot_data (line_name, shot_point, source_number, gun_number, "
      "volume_fired, ideal_volume) VALUES ('N', 1, 10, 0, 0, NULL)");
  raw_exec(
      "INSERT INTO shot_data (line_name, shot_point, source_number, gun_number, triggered, "
      "depth) VALUES ('N', 1, 10, 4, NULL, 6.0), ('N', 1, 11, 4, 0, 6.0)");
  HeaderDataCollector c(10);
  c.source_names[10] = "Front array";
  c.source(10).limits.high_pressure = 1234;  // a fresh rebuild appends, it never clears
  EXPECT_EQ(db_->populate_collector(c), 1);
  EXPECT_EQ(c.source_names.at(10), "Front array");
  EXPECT_EQ(c.source_names.at(11), "Mask 000B") << "a source of untriggered guns is still named";
  EXPECT_EQ(c.active_sources, (std::set<long long>{10, 11}));
  EXPECT_EQ(c.source(10).limits.high_pressure, 0.0);
  EXPECT_TRUE(c.source(10).volume_data.sp_numbers.empty());
  EXPECT_TRUE(c.source(10).gun_data.empty());
  EXPECT_TRUE(c.source(10).peak_to_bubble.sp_numbers.empty());
}

TEST_F(CollectorTest, TwoSourcesAtOneShotPointAddThePointOnce) {
  for (const char* mask : {"0001", "0002"}) {
    auto s = shot("T", 7, 1);
    s.nav_mask = mask;
    store(s);
  }
  auto s = shot("T", 8, 1);
  s.nav_mask = "0001";
  store(s);
  settle();
  HeaderDataCollector c(1000);
  EXPECT_EQ(db_->populate_collector(c), 2) << "shots, not rows or sources";
  EXPECT_EQ(c.sp_numbers.to_vector(), (std::vector<double>{7, 8}));
  EXPECT_EQ(c.source(1).volume_data.sp_numbers.to_vector(), (std::vector<double>{7, 8}));
  EXPECT_EQ(c.source(2).volume_data.sp_numbers.to_vector(), std::vector<double>{7});
}

TEST_F(CollectorTest, ALineOfAHundredShotsOfTwentyFourGunsLoadsAHundredShots) {
  for (int i = 0; i < 100; ++i) store(shot("BIG", 1000 + i, 24));
  settle();
  HeaderDataCollector c(200);
  EXPECT_EQ(db_->populate_collector(c, std::string("BIG")), 100);
  EXPECT_EQ(c.source(3).stats.num_guns, 24);
  EXPECT_EQ(c.source(3).gun(24).depths.size(), 100u);
}

}  // namespace
}  // namespace qv
