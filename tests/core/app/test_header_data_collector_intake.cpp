// The live graphs' collector fed shot by shot: header values read leniently,
// the mask id of a shot, the per-gun rows, the volume and limits, the P/B and
// far-field intake, and the names of the sources.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "core/app/header_data_collector.h"

namespace qv {
namespace {

// A decoded shot: the external header's fields as text, and G_FIRE rows.
Json shot(const std::string& sp, const std::string& mask, Json g_fire = Json::array(),
          Json extra = Json::object()) {
  Json info = {{"shot_point_number", sp}, {"active_string_mask", mask}};
  for (auto& [k, v] : extra.items()) info[k] = v;
  Json headers = {{"external", {{"general_info", info}}}};
  if (!g_fire.is_null()) headers["data_blocks"] = {{"g_fire", g_fire}};
  return headers;
}

Json gun(const std::string& number, Json fields = Json::object()) {
  Json row = {{"GunNumber", number},
              {"Triggered", "1"},
              {"GunDepth", "60"},
              {"GunPressure", "2000"},
              {"MeasuredGunFireTime", "502"}};
  for (auto& [k, v] : fields.items()) row[k] = v;
  return row;
}

TEST(CollectorIntake, ShotPointFromTheHeaderOrTheCountOfShotsHeld) {
  HeaderDataCollector c(3);
  c.add_file("a.segd", shot("150", "0003"));
  c.add_file("b.segd", shot("0", "0003"));
  EXPECT_EQ(c.sp_numbers.to_vector(), (std::vector<double>{150, 2}));
  c.add_file("c.segd", shot("x", "0003"));
  // Once the series is full the count is maxlen, so every such shot gets maxlen + 1.
  c.add_file("d.segd", shot("", "0003"));
  EXPECT_EQ(c.sp_numbers.to_vector(), (std::vector<double>{2, 3, 4}));
}

TEST(CollectorIntake, MaskIdFromNavMaskThenSourceNumberThenPath) {
  struct Case {
    const char* mask;
    const char* source_number;
    long long id;
  };
  for (const Case& k : {Case{"0x3", "", 3}, Case{" 3", "", 3}, Case{"000C", "7", 12},
                        Case{"", "2", 2}, Case{"zz", "5", 5}}) {
    HeaderDataCollector c;
    c.add_file("/line/x.segd",
               shot("1", k.mask, Json::array(), {{"current_source_number", k.source_number}}));
    EXPECT_EQ(c.active_sources, (std::set<long long>{k.id})) << "mask '" << k.mask << "'";
    EXPECT_EQ(*c.current_navmask, k.mask) << "the raw mask is kept as the header gives it";
  }
  HeaderDataCollector c;
  c.add_file("/line/x.segd", shot("1", "0003"));
  EXPECT_EQ(c.source_names.at(3), "Mask 0003");
}

TEST(CollectorIntake, PathDerivedIdsAreStableAndNeverANavMaskId) {
  // A nav mask is four hexadecimal digits: 0..0xFFFF. A shot known only by
  // its path must not be filed under a real source's id.
  std::set<long long> ids;
  for (int i = 0; i < 3000; ++i) {
    const long long id = HeaderDataCollector::path_mask_id("/data/line/shot" + std::to_string(i));
    EXPECT_GT(id, 0xFFFF);
    EXPECT_LE(id, PATH_MASK_ID_BASE + PATH_MASK_ID_SPAN);
    ids.insert(id);
  }
  EXPECT_GT(ids.size(), 500u) << "paths spread over the id range";

  HeaderDataCollector c;
  const Json no_mask = shot("1", "", Json::array(), {{"current_source_number", "0"}});
  c.add_file("/data/p.segd", no_mask);
  c.add_file("/data/p.segd", no_mask);
  ASSERT_EQ(c.active_sources.size(), 1u);
  EXPECT_EQ(*c.active_sources.begin(), HeaderDataCollector::path_mask_id("/data/p.segd"));
}

TEST(CollectorIntake, NamesComeFromTheDisplayMappingFirstAndAreNeverChangedByIntake) {
  HeaderDataCollector c;
  c.set_mask_to_source_mapping({{3, "Source 1"}});
  c.add_file("a", shot("1", "0003"));
  c.add_file("b", shot("2", "000C"));
  EXPECT_EQ(c.source_names, (std::map<long long, std::string>{{3, "Source 1"}, {12, "Mask 000C"}}));

  c.set_mask_to_source_mapping({{1, "A"}});
  c.source_names[2] = "B";
  c.set_mask_to_source_mapping({{1, "A2"}});
  EXPECT_EQ(c.source_names.at(1), "A2");
  EXPECT_EQ(c.source_names.at(2), "B") << "names outside the mapping stay";
  EXPECT_EQ(c.mask_to_source_display, (std::map<long long, std::string>{{1, "A2"}}));
}

TEST(CollectorIntake, GunRowsAreReadWithTheirScalesAndZeroReadingsAsNoValue) {
  HeaderDataCollector c;
  c.add_file("a",
             shot("100", "0003",
                  Json::array({gun("1", {{"GunDepth", "75"},
                                         {"GunError", "5"},
                                         {"FFID", "0"},
                                         {"StringNumber", "0"},
                                         {"GunAimPoint", "500"},
                                         {"NominalDepth", "60"},
                                         {"VolumeCuIn", "150"}}),
                               gun("2", {{"GunDepth", "0"}, {"GunError", "-3"}, {"FFID", "77"}}),
                               gun("3", {{"Triggered", "0"}}), gun("4", {{"Triggered", "2"}}),
                               gun("0")})));
  const SourceSeries& s = *c.source_data.find(3);
  ASSERT_EQ(s.gun_data.size(), 2u) << "untriggered rows and gun 0 store nothing";
  const GunSeries& g1 = *s.gun_data.find(1);
  EXPECT_EQ(g1.depths[0], 7.5);
  EXPECT_EQ(g1.gun_errors[0], 0.5);
  EXPECT_EQ(g1.gun_aim_point[0], 50.0);
  EXPECT_EQ(g1.firing_times[0], 50.2);
  EXPECT_EQ(g1.nominal_depths[0], 6.0);
  EXPECT_EQ(g1.volume[0], 150.0);
  EXPECT_EQ(g1.file_number[0], std::nullopt);
  EXPECT_EQ(g1.string_number[0], 0);
  EXPECT_EQ(g1.triggered[0], 1);
  EXPECT_EQ(g1.sp_numbers[0], 100.0);
  const GunSeries& g2 = *s.gun_data.find(2);
  EXPECT_EQ(g2.depths[0], std::nullopt);
  EXPECT_EQ(g2.gun_errors[0], std::nullopt);
  EXPECT_EQ(g2.file_number[0], 77);
  EXPECT_EQ(g2.pressures.size(), 1u) << "the other series still get the shot";
  // Triggered rows: guns 1, 2 and the row without a gun number.
  EXPECT_EQ(s.stats.total_triggered, 3);
  EXPECT_EQ(s.stats.total_guns_fired, 3);
  EXPECT_EQ(s.stats.total_errors, 1);
  EXPECT_EQ(s.stats.num_guns, 2);
}

TEST(CollectorIntake, LimitsAndVolumeOfEveryShot) {
  HeaderDataCollector c;
  const Json limits = {{"high_pressure_limit", "2200"},
                       {"low_pressure_limit", "1800"},
                       {"shallow_depth_tolerance", "15"},
                       {"deep_depth_tolerance", "20"},
                       {"gun_error_limit", "15"},
                       {"volume_fired", "0"},
                       {"ideal_volume", "0"}};
  c.add_file("a", shot("1", "0003", Json::array(), limits));
  const SourceSeries& s = *c.source_data.find(3);
  EXPECT_EQ(s.limits.high_pressure, 2200.0);
  EXPECT_EQ(s.limits.low_pressure, 1800.0);
  EXPECT_EQ(s.limits.shallow_depth, 1.5);
  EXPECT_EQ(s.limits.deep_depth, 2.0);
  EXPECT_EQ(s.limits.gun_error_limit, 1.5);
  EXPECT_TRUE(s.volume_data.sp_numbers.empty()) << "no volume figure: nothing appended";

  c.add_file("b",
             shot("2", "0003", Json::array(),
                  {{"ideal_volume", "4140"}, {"volume_fired", "0"}, {"absolute_error", "12"}}));
  EXPECT_EQ(s.volume_data.sp_numbers.to_vector(), std::vector<double>{2});
  EXPECT_EQ(s.volume_data.volume_fired.to_vector(), std::vector<double>{0});
  EXPECT_EQ(s.volume_data.ideal_volume.to_vector(), std::vector<double>{4140});
  EXPECT_EQ(s.volume_data.absolute_error.to_vector(), std::vector<double>{12});
  EXPECT_EQ(s.limits.high_pressure, 0.0) << "a limit the shot lacks is written as 0";
}

TEST(CollectorIntake, StatsFollowTheLastShotWithGunRows) {
  HeaderDataCollector c;
  c.add_file("a", shot("1", "0003", Json::array({gun("1", {{"GunError", "5"}}), gun("2")})));
  c.add_file("b", shot("2", "0003", Json::array()));
  const SourceSeries& s = *c.source_data.find(3);
  EXPECT_EQ(s.stats.total_triggered, 0);
  EXPECT_EQ(s.stats.total_errors, 0);
  EXPECT_EQ(s.stats.num_guns, 2) << "every gun the source holds";

  c.add_file("c", shot("3", "0003", Json::array({gun("1", {{"GunError", "5"}})})));
  for (const Json& no_rows : {shot("4", "0003", Json()), shot("5", "0003", Json("text"))}) {
    c.add_file("d", no_rows);
    EXPECT_EQ(s.stats.total_errors, 1) << "without gun rows the stats stay";
  }
  EXPECT_EQ(c.sp_numbers.to_vector(), (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(CollectorIntake, SeriesKeepTheLastMaxlenShotsOfAGun) {
  HeaderDataCollector c(4);
  for (int i = 1; i <= 5; ++i)
    c.add_file("a", shot(std::to_string(i), "0003", Json::array({gun("1")})));
  const GunSeries& g = *c.source_data.find(3)->gun_data.find(1);
  EXPECT_EQ(g.sp_numbers.to_vector(), (std::vector<double>{2, 3, 4, 5}));
  EXPECT_EQ(g.depths.size(), 4u);
}

TEST(CollectorIntake, PbRatiosNameTheirSourceAndAreKeptEachTimeTheyArrive) {
  HeaderDataCollector c;
  c.add_p_b_data(5, 10.0, NAN);
  EXPECT_TRUE(c.source_data.empty());
  c.add_p_b_data(5, 10.0, 18.5, 1.0);
  c.add_p_b_data(5, 10.0, 18.5, 2.0);
  EXPECT_EQ(c.source_names.at(5), "Mask 0005");
  EXPECT_TRUE(c.active_sources.empty());
  EXPECT_TRUE(c.sp_numbers.empty());
  EXPECT_EQ(c.source_data.find(5)->peak_to_bubble.ratios.to_vector(),
            (std::vector<double>{18.5, 18.5}));
}

TEST(CollectorIntake, FarFieldCountsFailedChecks) {
  struct Case {
    Json payload;
    std::optional<long long> n_failed;  // none: dropped
  };
  const Json metrics = {{"peak_to_peak", 12.5}};
  const std::vector<Case> cases = {
      {{{"metrics", metrics}, {"n_failed", nullptr}}, 0},
      {{{"metrics", metrics}, {"n_failed", "2"}}, 2},
      {{{"metrics", metrics},
        {"checks", Json::array({{{"passed", false}}, {{"passed", true}}, {{"name", "x"}}})}},
       1},
      {{{"metrics", metrics}}, 0},
      {{{"metrics", {{"peak_to_peak", NAN}}}}, std::nullopt},
      {{{"metrics", Json::object()}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    HeaderDataCollector c;
    c.add_far_field_data(9, 100.0, cases[i].payload);
    const SourceSeries* s = c.source_data.find(9);
    if (!cases[i].n_failed) {
      EXPECT_EQ(s, nullptr) << "case " << i;
      continue;
    }
    ASSERT_NE(s, nullptr) << "case " << i;
    EXPECT_EQ(s->far_field.n_failed.to_vector(), std::vector<long long>{*cases[i].n_failed})
        << "case " << i;
    EXPECT_EQ(s->far_field.p2p.to_vector(), std::vector<double>{12.5});
    EXPECT_TRUE(c.source_names.empty()) << "far-field figures name no source";
  }
}

TEST(CollectorIntake, RebuiltCapacityLeavesRoomForLiveShots) {
  EXPECT_EQ(rebuilt_collector_capacity(0), 200u);
  EXPECT_EQ(rebuilt_collector_capacity(50), 250u);
  EXPECT_EQ(rebuilt_collector_capacity(10000), 10200u);
}

}  // namespace
}  // namespace qv
