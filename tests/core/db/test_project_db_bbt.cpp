// Bubble-test storage: a test replaced whole, k stored once or set by the
// operator, the ideal conditions, the readers and the trace folders.
#include "shot_db_fixture.h"

namespace qv {
namespace {

using dbtest::is_null;
using dbtest::real;

class BbtTest : public dbtest::ShotDbTest {
 protected:
  static Json gun_row(const std::string& test, long long gun,
                      const std::string& date = "2024-03-05") {
    return Json::object({{"bbt_name", test},
                         {"gun_number", gun},
                         {"bbt_date", date},
                         {"gun_id", "1-1-" + std::to_string(gun)},
                         {"measured_bubble_time", 100.0 + static_cast<double>(gun)},
                         {"status", "Pass"},
                         {"not_a_column", "dropped"}});
  }
  static std::vector<Json> test_rows(const std::string& test, int guns,
                                     const std::string& date = "2024-03-05") {
    std::vector<Json> rows;
    for (int g = 1; g <= guns; ++g) rows.push_back(gun_row(test, g, date));
    return rows;
  }
  std::vector<long long> guns_of(const std::string& test) {
    std::vector<long long> out;
    for (const auto& r : db_->get_bbt_rows(test))
      out.push_back(std::get<long long>(r["gun_number"]));
    return out;
  }
};

TEST_F(BbtTest, SavingATestAgainReplacesItWhole) {
  EXPECT_EQ(db_->write_bbt_rows({}), 0);
  EXPECT_EQ(db_->data_version(), 0) << "an empty save never reaches the writer";
  ASSERT_EQ(db_->write_bbt_rows(test_rows("3029T1805", 8)), 8);
  ASSERT_EQ(db_->write_bbt_rows(test_rows("OTHER", 2)), 2);
  const auto first = db_->get_bbt_rows("3029T1805");
  ASSERT_EQ(first.size(), 8u);

  ASSERT_EQ(db_->write_bbt_rows(test_rows("3029T1805", 6)), 6);
  const auto second = db_->get_bbt_rows("3029T1805");
  ASSERT_EQ(second.size(), 6u);
  const auto stamp = std::get<std::string>(second[0]["processed_utc"]);
  for (const auto& r : second) {
    EXPECT_EQ(std::get<std::string>(r["processed_utc"]), stamp) << "one stamp per save";
    EXPECT_TRUE(is_null(r["comment"]));
  }
  EXPECT_THROW((void)second[0]["not_a_column"], std::out_of_range);
  EXPECT_EQ(guns_of("OTHER"), (std::vector<long long>{1, 2}));
}

TEST_F(BbtTest, RowsOfOneCallFollowTheFirstRowsTestAndKeepTheirOwnStamps) {
  db_->write_bbt_rows(test_rows("B", 3));
  auto mixed = test_rows("A", 1);
  Json b2 = gun_row("B", 2);
  b2["processed_utc"] = "2020-01-01T00:00:00";
  Json same_gun = gun_row("A", 1);
  same_gun["comment"] = "second";
  mixed.push_back(b2);
  mixed.push_back(same_gun);
  EXPECT_EQ(db_->write_bbt_rows(mixed), 3) << "rows given, duplicates counted";
  EXPECT_EQ(guns_of("B"), (std::vector<long long>{1, 2, 3})) << "only test A was cleared";
  const auto b = db_->get_bbt_rows("B", 2);
  EXPECT_EQ(std::get<std::string>(b.at(0)["processed_utc"]), "2020-01-01T00:00:00");
  const auto a = db_->get_bbt_rows("A");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(std::get<std::string>(a[0]["comment"]), "second") << "the later row of a gun wins";

  Json no_name = gun_row("", 5);
  no_name["bbt_name"] = "C";
  std::vector<Json> unnamed_first{Json::object({{"gun_number", 9}, {"bbt_name", ""}}), no_name};
  db_->write_bbt_rows(unnamed_first);
  EXPECT_EQ(guns_of("B"), (std::vector<long long>{1, 2, 3}))
      << "an empty first name clears nothing";
}

TEST_F(BbtTest, AFailingSaveLeavesThePreviousTestInPlace) {
  db_->write_bbt_rows(test_rows("T", 4));
  auto broken = test_rows("T", 2);
  broken[1].erase("gun_number");
  EXPECT_THROW(db_->write_bbt_rows(broken), SQLite::Exception);
  EXPECT_EQ(guns_of("T"), (std::vector<long long>{1, 2, 3, 4}));
  EXPECT_THROW(db_->write_bbt_rows({Json::array({1})}), std::invalid_argument);
  EXPECT_GE(lines_->count_containing("[ProjectDB] writer error during bbt_rows"), 1)
      << lines_->joined();
}

TEST_F(BbtTest, KIsStoredOnceThenOnlyTheOperatorChangesIt) {
  EXPECT_FALSE(db_->has_bbt_k());
  EXPECT_TRUE(db_->get_bbt_k().empty());
  EXPECT_TRUE(db_->get_bbt_k_full().empty());
  EXPECT_EQ(db_->save_bbt_k({}, "T0"), 0);
  EXPECT_EQ(
      db_->save_bbt_k({{1, "1-1-1", 4.5}, {2, "1-1-2", std::nullopt}, {3, "1-1-3", 4.7}}, "T1"), 2);
  EXPECT_EQ(db_->save_bbt_k({{1, "x", 9.9}, {2, "1-1-2", 4.6}}, "T2"), 1)
      << "gun 1 keeps its first k";
  EXPECT_EQ(db_->get_bbt_k(), (std::map<long long, double>{{1, 4.5}, {2, 4.6}, {3, 4.7}}));

  db_->set_bbt_k_manual(Json("3"), Json("5.25"));
  db_->set_bbt_k_manual(1, 4.0, "1-1-1");
  EXPECT_THROW(db_->set_bbt_k_manual(2, Json("fast")), std::invalid_argument);
  const auto full = db_->get_bbt_k_full();
  ASSERT_EQ(full.size(), 3u);
  EXPECT_EQ(full[0]["source_bbt"], "manual");
  EXPECT_EQ(full[0]["k_value"], 4.0);
  EXPECT_EQ(full[1]["source_bbt"], "T2");
  EXPECT_EQ(full[1]["k_value"], 4.6) << "a failed manual k leaves the stored one";
  EXPECT_EQ(full[2]["gun_id"], "") << "a manual k without gun id replaces the row whole";
  EXPECT_EQ(full[2]["k_value"], 5.25);
  EXPECT_NE(full[2]["computed_utc"], full[1]["computed_utc"]);

  db_->delete_bbt_k(Json(2.9));  // cut toward zero: gun 2
  db_->delete_bbt_k(77);         // no such gun: fine
  EXPECT_EQ(db_->get_bbt_k().count(2), 0u);
  EXPECT_EQ(db_->save_bbt_k({{2, "1-1-2", 4.8}}, "T3"), 1) << "a reset gun takes the next test's k";
  EXPECT_TRUE(db_->has_bbt_k());
}

TEST_F(BbtTest, IdealConditionsKeepTheirFirstValues) {
  EXPECT_FALSE(db_->get_bbt_ideal_conditions());
  EXPECT_TRUE(db_->set_bbt_ideal_conditions(6.0, 2000.0));
  EXPECT_FALSE(db_->set_bbt_ideal_conditions(7.0, 2100.0));
  EXPECT_EQ(*db_->get_bbt_ideal_conditions(),
            Json::object({{"depth_m", 6.0}, {"pressure_psi", 2000.0}}));
  settle();
  ProjectDatabase reopened((dir_ / "other.db").string(), dbtest::fast_options(lines_));
  reopened.set_setting("bbt_ideal_conditions", Json::object());
  EXPECT_FALSE(reopened.set_bbt_ideal_conditions(1, 1)) << "a stored empty record counts as stored";
}

TEST_F(BbtTest, ReadersListTestsLatestRowsAndHistory) {
  db_->write_bbt_rows(test_rows("OLD", 2, "2024-01-01"));
  db_->write_bbt_rows(test_rows("NEW", 1, "2024-06-01"));
  db_->write_bbt_rows({Json::object({{"bbt_name", "UNDATED"}, {"gun_number", 5}})});
  db_->write_bbt_rows(
      {Json::object({{"bbt_name", "NOSTAMP"}, {"gun_number", 6}, {"processed_utc", nullptr}})});

  std::vector<std::tuple<std::string, long long>> tests;
  for (const auto& r : db_->list_bbt_tests())
    tests.emplace_back(std::get<std::string>(r["bbt_name"]), std::get<long long>(r["guns"]));
  EXPECT_EQ(tests, (std::vector<std::tuple<std::string, long long>>{
                       {"NOSTAMP", 1}, {"UNDATED", 1}, {"OLD", 2}, {"NEW", 1}}));

  auto latest = [&] {
    std::map<long long, std::string> out;
    for (const auto& r : db_->get_bbt_latest_per_gun())
      out[std::get<long long>(r["gun_number"])] = std::get<std::string>(r["bbt_name"]);
    return out;
  };
  EXPECT_EQ(latest(), (std::map<long long, std::string>{{1, "NEW"}, {2, "OLD"}, {5, "UNDATED"}}))
      << "a gun without a stamp has no latest row";
  // Saving the older test again makes it the latest: last written, not latest date.
  db_->write_bbt_rows(test_rows("OLD", 2, "2024-01-01"));
  EXPECT_EQ(latest()[1], "OLD");

  EXPECT_EQ(db_->get_bbt_rows().size(), 5u);
  EXPECT_EQ(db_->get_bbt_rows("", 5).size(), 1u);
  EXPECT_TRUE(db_->get_bbt_rows(std::nullopt, 0).empty());
  const auto history = db_->bbt_history();
  ASSERT_EQ(history.size(), 5u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : history[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "bbt_name", "gun_number", "bbt_date", "measured_bubble_time",
                      "calc_bubble_time", "delta_percent", "status", "comment", "processed_utc"}));
}

TEST_F(BbtTest, TraceFolderUsesTheSafeNameAndRefusesAnEmptyName) {
  struct Case {
    std::string name;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"3029/T 18.05", "3029_T_18_05"}, {"..", "__"}, {"Tést-ÅÖ_1", "Tést-ÅÖ_1"}};
  for (const auto& c : cases) {
    const auto dir = db_->bbt_traces_dir(c.name);
    EXPECT_EQ(dir, dir_.path() / "bbt_traces" / c.folder) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << c.name;
    EXPECT_EQ(db_->bbt_traces_dir(c.name), dir) << "a second call is no error";
  }
  // An empty name would hand out the folder every test shares.
  EXPECT_THROW(db_->bbt_traces_dir(""), std::invalid_argument);
}

}  // namespace
}  // namespace qv
