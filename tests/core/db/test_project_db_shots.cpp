// Shot rows from decoded headers: what add_shot stores for a shot and its
// guns, how it keys sources and nav masks, when a line's old rows are cleared
// first, and where a late P/B ratio lands.
#include "shot_db_fixture.h"

namespace qv {
namespace {

using dbtest::is_null;
using dbtest::real;
using testsupport::ShotSpec;

class ShotRowsTest : public dbtest::ShotDbTest {
 protected:
  // Minimal headers: the given general_info, general and g_fire (absent when null).
  static Json headers(const Json& info, const Json& general = Json::object(),
                      const Json& g_fire = nullptr) {
    Json h = Json::object();
    h["general"] = general;
    h["external"] = Json::object({{"general_info", info}});
    if (!g_fire.is_null()) h["data_blocks"] = Json::object({{"g_fire", g_fire}});
    return h;
  }
  static Json info(const std::string& line, const Json& sp, const Json& mask = "0003") {
    return Json::object({{"line_name", line},
                         {"shot_point_number", sp},
                         {"active_string_mask", mask},
                         {"current_source_number", 2}});
  }
  long long rows_of_line(const std::string& line) {
    return raw_count("SELECT COUNT(*) FROM shot_data WHERE line_name=?", {line});
  }
};

TEST_F(ShotRowsTest, DecodedSegdShotStoresShotRowThenFiredAndUnfiredGunsInBlockOrder) {
  // A real file: G_FIRE records numbered 1, 0, 2, 3; gun 3 did not fire.
  const Json h = testsupport::decoded_segd_shot(
      (dir_ / "shot.segd").string(), "1234P1", "0000005001", "0003", 4,
      [](testsupport::SegdSpec& s) {
        auto guns = testsupport::default_guns(4);
        const int numbers[] = {1, 0, 2, 3};
        for (int i = 0; i < 4; ++i) guns[i].gun_number = numbers[i];
        guns[3].triggered = false;
        guns[2].gun_depth = 65;            // 6.5 m
        guns[2].measured_fire_time = 507;  // 50.7 ms
        guns[2].gun_error = 7;             // 0.7 ms
        s.external.blocks[0].blocks.clear();
        for (const auto& g : guns)
          s.external.blocks[0].blocks.push_back(testsupport::gun_fire_block(g));
        s.external.shallow_depth_tolerance = "12";
        s.external.gun_error_limit = "15";
      });
  ASSERT_FALSE(h.contains("error")) << h.dump();
  const auto rows =
      db_->add_shot("/data/shot.segd", h, std::nullopt, std::map<long long, long long>{{3, 1}});

  ASSERT_EQ(rows.size(), 4u);
  const long long expected_guns[] = {0, 1, 2, 3};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(std::get<long long>(rows[i].get("gun_number")), expected_guns[i]);
    EXPECT_EQ(std::get<std::string>(rows[i].get("line_name")), "1234P1");
    EXPECT_DOUBLE_EQ(real(rows[i].get("shot_point")), 5001.0);
    EXPECT_EQ(std::get<long long>(rows[i].get("source_number")), 3);
    EXPECT_EQ(std::get<long long>(rows[i].get("source_id")), 1);
    EXPECT_EQ(std::get<long long>(rows[i].get("nav_mask_ok")), 1);
    EXPECT_DOUBLE_EQ(real(rows[i].get("shallow_depth_tol")), 1.2);  // decimetres -> m
    EXPECT_DOUBLE_EQ(real(rows[i].get("gun_error_limit")), 1.5);    // tenths -> ms
    EXPECT_EQ(std::get<std::string>(rows[i].get("filepath")), "/data/shot.segd");
    EXPECT_TRUE(is_null(rows[i].get("pb_ratio")));
  }
  EXPECT_TRUE(is_null(rows[0].get("depth")));
  EXPECT_TRUE(is_null(rows[0].get("triggered")));
  // Gun 2 (third record of the block) carries the changed readings.
  EXPECT_DOUBLE_EQ(real(rows[2].get("depth")), 6.5);
  EXPECT_DOUBLE_EQ(real(rows[2].get("firing_time")), 50.7);
  EXPECT_DOUBLE_EQ(real(rows[2].get("gun_error")), 0.7);
  EXPECT_DOUBLE_EQ(real(rows[2].get("gun_aim_point")), 50.0);
  EXPECT_EQ(std::get<long long>(rows[1].get("triggered")), 1);
  EXPECT_EQ(std::get<long long>(rows[3].get("triggered")), 0);

  settle();
  const auto stored = db_->shot_rows_for_line("1234P1");
  ASSERT_EQ(stored.size(), 4u);
  for (const auto& r : stored) {
    const auto gun = std::get<long long>(r["gun_number"]);
    const auto& mine = rows[static_cast<std::size_t>(gun)];
    EXPECT_EQ(r.values(), mine.ordered()) << "gun " << gun;
  }
}

TEST_F(ShotRowsTest, FailedOrEmptyDecodeStoresNothingAndLeavesTheLineBookkeeping) {
  ASSERT_FALSE(store(shot("L1", 1001)).empty());
  for (const Json& h : {Json::object({{"error", "truncated file"}}), Json::object(), Json()}) {
    EXPECT_TRUE(db_->add_shot("/x.segd", h).empty()) << h.dump();
  }
  settle();
  EXPECT_EQ(db_->far_field_line(99), "L1");
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM shot_data"), 3);
}

TEST_F(ShotRowsTest, ShotPointIsTheFirstFieldThatIsNeitherAbsentNorZero) {
  struct Case {
    const char* name;
    Json shot_point_number;
    Json shot_point;
    Json sp_number;
    std::optional<double> stored;
  };
  const std::vector<Case> cases = {
      {"ext text after a zero", 0, "1234", nullptr, 1234.0},
      {"general after blanks", "", nullptr, 77, 77.0},
      {"padded text", " 0000005001 ", nullptr, nullptr, 5001.0},
      {"ext first", 12.5, 99, 98, 12.5},
      {"nothing anywhere", nullptr, nullptr, nullptr, std::nullopt},
      {"unreadable everywhere", "N/A", "None", "x", std::nullopt},
      // Every such shot would share shot point 0 and replace the one before.
      {"all three zero", 0, 0, 0, std::nullopt},
  };
  int line = 0;
  for (const auto& c : cases) {
    const std::string name = "SP" + std::to_string(line++);
    Json i = info(name, c.shot_point_number);
    if (!c.shot_point.is_null()) i["ShotPoint"] = c.shot_point;
    Json general = Json::object();
    if (!c.sp_number.is_null()) general["SP Number"] = c.sp_number;
    const auto rows = db_->add_shot("/x.segd", headers(i, general));
    if (c.stored) {
      ASSERT_EQ(rows.size(), 1u) << c.name;
      EXPECT_DOUBLE_EQ(real(rows[0].get("shot_point")), *c.stored) << c.name;
    } else {
      EXPECT_TRUE(rows.empty()) << c.name;
    }
  }
  settle();
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM shot_data WHERE shot_point=0"), 0);
  EXPECT_EQ(lines_->count_containing("[ProjectDB] shot not stored: its headers give no shot point"),
            1)
      << lines_->joined();
}

TEST_F(ShotRowsTest, NavMaskKeysTheSourceAndResolvesAgainstTheConfiguration) {
  const std::map<long long, long long> source_of_mask{{3, 1}, {12, 2}};
  struct Case {
    const char* name;
    Json mask;
    std::string navmask_stored;
    long long source_key;
    SqlValue source_id;
    SqlValue ok;
  };
  const std::vector<Case> cases = {
      {"0x prefix", "0x0003", "0x0003", 3, 1LL, 1LL},
      {"upper X and blanks", " 0X00 03 ", " 0X00 03 ", 3, 1LL, 1LL},
      {"integer", 3, "3", 3, 1LL, 1LL},
      {"one sub-array of source 1", "0001", "0001", 1, 1LL, 1LL},
      {"bits of two sources", "000F", "000F", 15, nullptr, 0LL},
      {"unreadable: keyed by the source number", "zz", "zz", 2, nullptr, 0LL},
      {"nothing fired: keyed by the source number", "0000", "0000", 2, nullptr, 0LL},
      {"absent", nullptr, "", 2, nullptr, 0LL},
  };
  int sp = 1;
  for (const auto& c : cases) {
    const auto rows =
        db_->add_shot("/x.segd", headers(info("M", sp++, c.mask)), std::nullopt, source_of_mask);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(std::get<std::string>(rows[0].get("navmask")), c.navmask_stored) << c.name;
    EXPECT_EQ(std::get<long long>(rows[0].get("source_number")), c.source_key) << c.name;
    EXPECT_EQ(rows[0].get("source_id"), c.source_id) << c.name;
    EXPECT_EQ(rows[0].get("nav_mask_ok"), c.ok) << c.name;
  }
}

TEST_F(ShotRowsTest, NavMaskCheckWithOnlyExpectedMasksOrWithNothing) {
  const std::set<long long> expected{3};
  struct Case {
    Json mask;
    std::optional<std::set<long long>> expected;
    SqlValue ok;
  };
  const std::vector<Case> cases = {{"0003", expected, 1LL},
                                   {"0005", expected, 0LL},
                                   {"zz", expected, 0LL},
                                   {"0003", std::set<long long>{}, 0LL},
                                   {"0003", std::nullopt, nullptr}};
  int sp = 1;
  for (const auto& c : cases) {
    const auto rows = db_->add_shot("/x.segd", headers(info("E", sp++, c.mask)), c.expected);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("nav_mask_ok"), c.ok) << c.mask.dump();
    EXPECT_TRUE(is_null(rows[0].get("source_id")));
  }
}

TEST_F(ShotRowsTest, GunBlockOddities) {
  const Json good =
      Json::object({{"GunNumber", 1}, {"Triggered", 1}, {"GunDepth", 60}, {"FFID", 0}});
  const Json own_ffid = Json::object({{"GunNumber", 2}, {"Triggered", "1"}, {"FFID", "5120"}});
  const Json general = Json::object({{"File Number", 77}});
  struct Case {
    const char* name;
    Json g_fire;
    std::vector<long long> guns;
  };
  const std::vector<Case> cases = {
      {"not a list", Json::object({{"GunNumber", 1}}), {0}},
      {"no data blocks", nullptr, {0}},
      {"a record that is not a map is skipped",
       Json::array({good, "garbage", 42, own_ffid}),
       {0, 1, 2}},
      {"unreadable gun number counts as 0 and is skipped",
       Json::array({Json::object({{"GunNumber", "x"}}), good}),
       {0, 1}},
  };
  int sp = 1;
  for (const auto& c : cases) {
    const auto rows = db_->add_shot("/x.segd", headers(info("G", sp++), general, c.g_fire));
    std::vector<long long> guns;
    for (const auto& r : rows) guns.push_back(std::get<long long>(r.get("gun_number")));
    EXPECT_EQ(guns, c.guns) << c.name;
    for (const auto& r : rows) {
      const long long expected_ffid = std::get<long long>(r.get("gun_number")) == 2 ? 5120 : 77;
      EXPECT_EQ(std::get<long long>(r.get("file_number")), expected_ffid) << c.name;
    }
  }
}

TEST_F(ShotRowsTest, MalformedHeaderSectionThrowsWithNothingQueued) {
  Json h = headers(info("BAD", 5));
  h["external"]["general_info"] = Json::array({1, 2});
  EXPECT_THROW(db_->add_shot("/x.segd", h), std::invalid_argument);
  Json g = headers(info("BAD", 5));
  g["general"] = "not a record";
  EXPECT_THROW(db_->add_shot("/x.segd", g), std::invalid_argument);
  settle();
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM shot_data"), 0);
  EXPECT_EQ(db_->far_field_line(3), "UNKNOWN");
  EXPECT_TRUE(db_->get_session_lines().empty());
}

TEST_F(ShotRowsTest, FirstShotOfALineInARunClearsItsOldRowsOnce) {
  // An old run of L1 (shot points 5001, 5002) and an unrelated line.
  for (const auto& s : {shot("L1", 5001), shot("L1", 5002), shot("L2", 1)}) store(s);
  settle();
  ASSERT_EQ(rows_of_line("L1"), 6);

  db_->begin_session();
  store(shot("L1", 1001));
  settle();
  EXPECT_EQ(rows_of_line("L1"), 3) << "the old run's rows go before the first new shot";
  store(shot("L1", 1002));
  settle();
  EXPECT_EQ(rows_of_line("L1"), 6) << "the second shot of the run clears nothing";
  EXPECT_EQ(rows_of_line("L2"), 3);

  // Claimed by the file processor's purge: add_shot clears nothing more.
  db_->begin_session();
  ASSERT_TRUE(db_->purge_line("L1"));
  store(shot("L1", 2001));
  settle();
  store(shot("L1", 2002));
  settle();
  EXPECT_EQ(rows_of_line("L1"), 6);

  // A new run clears again.
  db_->begin_session();
  store(shot("L1", 3001));
  settle();
  EXPECT_EQ(rows_of_line("L1"), 3);
  EXPECT_EQ(db_->get_session_lines(), std::vector<std::string>{"L1"});
}

TEST_F(ShotRowsTest, StoringAShotAgainKeepsOnlyTheNewStoresGuns) {
  ShotSpec s = shot("R", 10, 3);
  store(s);
  s.guns = 2;
  s.depth_dm = 71;
  store(s);
  settle();
  const auto rows =
      raw_query("SELECT gun_number, depth FROM shot_data WHERE line_name='R' ORDER BY gun_number");
  ASSERT_EQ(rows.size(), 3u) << "gun 3 of the first store is not part of the shot any more";
  EXPECT_DOUBLE_EQ(real(rows[1][1]), 7.1);
  EXPECT_DOUBLE_EQ(real(rows[2][1]), 7.1);
}

TEST_F(ShotRowsTest, PbRatioGoesToTheShotRowOfTheSourcesLastLine) {
  ShotSpec a = shot("A", 100);
  a.nav_mask = "0001";
  ShotSpec b = shot("B", 100);
  b.nav_mask = "0002";
  store(a);
  store(b);  // the latest line is B, but source 1 shot last on A
  db_->add_pb(1, 100.0, 3.25);
  db_->add_pb(2, 100.0, std::nullopt);  // no ratio: nothing happens
  settle();
  const auto rows =
      raw_query("SELECT line_name, gun_number, pb_ratio FROM shot_data WHERE pb_ratio IS NOT NULL");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows[0][0]), "A");
  EXPECT_EQ(std::get<long long>(rows[0][1]), 0);
  EXPECT_DOUBLE_EQ(real(rows[0][2]), 3.25);
}

TEST_F(ShotRowsTest, PbRatioWithoutAShotRowStoresAPlaceholderRow) {
  db_->add_pb(7, 55.0, 2.5);  // nothing recorded at all: line UNKNOWN
  db_->add_pb(7, 56.0, 2.75, std::string("GIVEN"));
  settle();
  const auto rows = db_->shot_rows_for_line("UNKNOWN");
  ASSERT_EQ(rows.size(), 1u);
  for (std::size_t i = 0; i < rows[0].size(); ++i) {
    const std::string col = rows[0].columns()[i];
    const bool filled = col == "line_name" || col == "shot_point" || col == "source_number" ||
                        col == "gun_number" || col == "pb_ratio" || col == "inserted_utc";
    EXPECT_EQ(!is_null(rows[0][i]), filled) << col;
  }
  EXPECT_DOUBLE_EQ(real(rows[0]["pb_ratio"]), 2.5);
  EXPECT_EQ(db_->shot_rows_for_line("GIVEN").size(), 1u);
}

}  // namespace
}  // namespace qv
