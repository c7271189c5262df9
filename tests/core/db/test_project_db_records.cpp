// Handover pages, shot marks and line findings, the preplot and drop tests,
// and the process-wide record ids.
#include <chrono>

#include "shot_db_fixture.h"

namespace qv {
namespace {

using dbtest::is_null;
using dbtest::real;

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class RecordsTest : public dbtest::ShotDbTest {};

// ---- ids ----

TEST_F(RecordsTest, IdsRiseStrictlyAndStartAboveEveryStoredId) {
  const long long a = ProjectDatabase::new_handover_id();
  const long long b = ProjectDatabase::new_handover_id();
  EXPECT_EQ(b, a + 1) << "two ids within one millisecond";
  const long long m1 = ProjectDatabase::new_mark_id();
  EXPECT_GT(ProjectDatabase::new_mark_id(), m1);

  // Records written by a clock far ahead (a clock later set back): a newly
  // opened project never hands out their ids again.
  const long long ahead = now_ms() + 86'400'000LL * 365;
  testsupport::TempDir other;
  const std::string path = (other / "ahead.db").string();
  { ProjectDatabase seed(path, dbtest::fast_options(lines_)); }
  {
    SQLite::Database raw(path, SQLite::OPEN_READWRITE, dbtest::BUSY_MS);
    raw.exec("INSERT INTO handovers (id, created_utc) VALUES (" + std::to_string(ahead) + ", 'x')");
    raw.exec("INSERT INTO drop_tests (id) VALUES (" + std::to_string(ahead + 5) + ")");
    raw.exec("INSERT INTO shot_marks (id, kind, line_name, ranges, code) VALUES (" +
             std::to_string(ahead * 1000 + 999) + ", 'mark', 'L', '[]', 'X')");
  }
  ProjectDatabase reopened(path, dbtest::fast_options(lines_));
  EXPECT_GT(ProjectDatabase::new_handover_id(), ahead + 5);
  EXPECT_GT(ProjectDatabase::new_mark_id(), ahead * 1000 + 999);
  const long long drop = reopened.save_drop_test(Json::object({{"name", "after"}}));
  EXPECT_GT(drop, ahead + 5);
}

// ---- handovers ----

TEST_F(RecordsTest, SavingAPageAgainKeepsItsFirstCreationTime) {
  const long long id = ProjectDatabase::new_handover_id();
  db_->save_handover(id, "2024-03-05T06:00:00", "2024-03-05T18:00:00", "Ann", "<p>one</p>");
  settle();
  const std::string created = db_->handover(id)->at("created_utc");
  db_->save_handover(id, "2024-03-05T06:00:00", "2024-03-05T18:00:01", "Bob", "<p>two</p>", "sig",
                     "Day");
  settle();
  const auto page = db_->handover(Json(std::to_string(id)));
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["created_utc"], created);
  EXPECT_NE((*page)["updated_utc"], created);
  EXPECT_EQ((*page)["author"], "Bob");
  EXPECT_EQ((*page)["body_html"], "<p>two</p>");
  EXPECT_EQ((*page)["shift_end_utc"], "2024-03-05T18:00:01");
  EXPECT_EQ((*page)["auto_sig"], "sig");
  EXPECT_EQ((*page)["profile"], "Day");

  const long long plain = ProjectDatabase::new_handover_id();
  db_->save_handover(plain, "s", "e", "Cy", "x");
  settle();
  const auto p = db_->handover(plain);
  EXPECT_EQ((*p)["auto_sig"], "");
  EXPECT_TRUE((*p)["profile"].is_null());
  for (const Json& bad : {Json(), Json("abc"), Json("12.5"), Json(424242)})
    EXPECT_FALSE(db_->handover(bad)) << bad;
}

TEST_F(RecordsTest, ShiftLookupPrefersTheProfilesOwnPageAndNeverAnothers) {
  const std::string s = "2024-03-05T06:00:00", e = "2024-03-05T18:00:00";
  auto save = [&](long long id, const std::optional<std::string>& profile) {
    db_->save_handover(id, s, e, "a", "b", "", profile);
    settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // distinct save times
  };
  save(1, std::string("A"));
  save(2, std::nullopt);
  save(3, std::string("A"));
  save(4, std::string("C"));
  auto found = [&](const std::optional<std::string>& profile) -> long long {
    const auto r = db_->handover_for_shift(s, e, profile);
    return r ? (*r)["id"].get<long long>() : 0;
  };
  EXPECT_EQ(found(std::string("A")), 3) << "own page, latest saved";
  EXPECT_EQ(found(std::string("B")), 2) << "a page saved without a profile";
  EXPECT_EQ(found(std::string("")), 2) << "an empty profile is a profile too";
  EXPECT_EQ(found(std::nullopt), 4) << "no profile: the latest page of the shift";
  EXPECT_FALSE(db_->handover_for_shift(s, "2024-03-05T18:00:00.000000"));
  const auto summary = db_->handover_for_shift(s, e);
  EXPECT_FALSE(summary->contains("body_html"));
  EXPECT_FALSE(summary->contains("auto_sig"));
}

TEST_F(RecordsTest, HandoverListAndDelete) {
  EXPECT_TRUE(db_->handovers().empty());
  db_->save_handover(1, "s", "2024-01-02", "a", "b");
  db_->save_handover(2, "s", "2024-01-03", "a", "b");
  settle();
  db_->save_handover(3, "s", "2024-01-02", "a", "b");  // same shift end, saved later
  settle();
  std::vector<long long> ids;
  for (const auto& h : db_->handovers()) ids.push_back(h["id"].get<long long>());
  EXPECT_EQ(ids, (std::vector<long long>{2, 3, 1}));

  db_->delete_handovers(Json());
  db_->delete_handovers(Json::array({nullptr}));
  EXPECT_THROW(db_->delete_handovers(Json::array({1, "x"})), std::invalid_argument);
  db_->delete_handovers(Json::array({nullptr, "3", 99}));
  settle();
  EXPECT_EQ(db_->handovers().size(), 2u);
  EXPECT_FALSE(db_->handover(3));
}

// ---- shot marks and findings ----

TEST_F(RecordsTest, MarksAreStoredWithTheirDefaultsAndReadBackDecoded) {
  const Json saved =
      db_->save_shot_mark(Json::object({{"kind", "mark"},
                                        {"line_name", "1001P1"},
                                        {"ranges", Json::array({Json::array({1001, "1050"})})},
                                        {"code", "R"},
                                        {"override", true},
                                        {"author", "Ann"},
                                        {"ui_only", 7}}));
  EXPECT_TRUE(saved["id"].is_number_integer());
  EXPECT_TRUE(saved["created_utc"].is_string());
  EXPECT_EQ(saved["ui_only"], 7) << "other keys come back, unstored";
  EXPECT_EQ(saved["ranges"][0][1], "1050") << "the caller's own form is returned";
  const Json plain =
      db_->save_shot_mark(Json::object({{"kind", "waiver"}, {"line_name", "1001"}, {"code", "W"}}));
  settle();

  const auto stored =
      raw_query("SELECT ranges, extra, override FROM shot_marks ORDER BY created_utc, id");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(std::get<std::string>(stored[0][0]), "[[1001.0, 1050.0]]");
  EXPECT_EQ(std::get<std::string>(stored[1][0]), "[]");
  EXPECT_EQ(std::get<std::string>(stored[1][1]), "{}");
  EXPECT_EQ(std::get<long long>(stored[1][2]), 0);

  const auto marks = db_->shot_marks();
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].ranges, (std::vector<std::pair<double, double>>{{1001.0, 1050.0}}));
  EXPECT_TRUE(marks[0].override_code);
  EXPECT_EQ(marks[0].author, "Ann");
  EXPECT_TRUE(marks[1].ranges.empty());
  EXPECT_EQ(marks[1].extra, Json::object());
  EXPECT_FALSE(marks[1].override_code);
  EXPECT_EQ(marks[1].id, plain["id"].get<long long>());

  EXPECT_THROW(db_->save_shot_mark(Json::object({{"kind", "mark"}, {"ranges", Json::array({1})}})),
               std::invalid_argument);
  EXPECT_THROW(
      db_->save_shot_mark(Json::object({{"ranges", Json::array({Json::array({"a", 2})})}})),
      std::invalid_argument);
}

TEST_F(RecordsTest, RemovingRestoringAndRecodingKeepEveryRow) {
  const auto a =
      db_->save_shot_mark(Json::object({{"kind", "mark"}, {"line_name", "L"}, {"code", "OLD"}}));
  const auto b =
      db_->save_shot_mark(Json::object({{"kind", "waiver"},
                                        {"line_name", "S"},
                                        {"code", "OLD"},
                                        {"extra", Json::object({{"approved_by", "Ö. Client"}})}}));
  db_->remove_shot_marks(Json::array({a["id"], nullptr}), "QC");
  db_->remove_shot_marks(Json::array({nullptr}));
  db_->move_shot_marks("OLD", "NEW");
  settle();
  auto marks = db_->shot_marks();
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].removed_by, "QC");
  EXPECT_TRUE(marks[0].removed_utc);
  EXPECT_EQ(marks[0].code, "NEW") << "removed marks are recoded too";
  EXPECT_EQ(marks[1].code, "NEW");
  EXPECT_EQ(marks[1].extra["approved_by"], "Ö. Client");
  EXPECT_EQ(
      std::get<std::string>(raw_query("SELECT extra FROM shot_marks WHERE kind='waiver'")[0][0]),
      R"({"approved_by": "\u00d6. Client"})");
  EXPECT_EQ(db_->shot_marks(std::nullopt, false).size(), 1u);
  EXPECT_EQ(db_->shot_marks(std::string("waiver"), false).size(), 1u);
  EXPECT_EQ(db_->shot_marks(std::string("")).size(), 2u);

  db_->remove_shot_marks(Json::array({b["id"]}));
  db_->restore_shot_marks(Json::array({a["id"]}));
  settle();
  marks = db_->shot_marks(std::nullopt, false);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].id, a["id"].get<long long>());
  EXPECT_FALSE(marks[0].removed_by);
  const auto removed_b = db_->shot_marks(std::string("waiver"));
  EXPECT_EQ(removed_b[0].removed_by, "") << "a removal without a name stores empty text";

  raw_exec("UPDATE shot_marks SET removed_utc='' WHERE kind='waiver'");
  EXPECT_FALSE(db_->shot_marks(std::string("waiver"), false).at(0).removed_utc)
      << "empty text counts as live";
}

TEST_F(RecordsTest, BadlyStoredMarksReadEmptyButNonPairRangesFailTheRead) {
  raw_exec(
      "INSERT INTO shot_marks (id, kind, line_name, ranges, code, extra, created_utc) VALUES "
      "(1, 'mark', 'L', 'not json', 'X', '[broken', 'a')");
  auto marks = db_->shot_marks();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_TRUE(marks[0].ranges.empty());
  EXPECT_EQ(marks[0].extra, Json::object());
  raw_exec(
      "INSERT INTO shot_marks (id, kind, line_name, ranges, code, created_utc) VALUES "
      "(2, 'mark', 'L', '[[1, 2, 3]]', 'X', 'b')");
  EXPECT_THROW(db_->shot_marks(), std::runtime_error);
}

TEST_F(RecordsTest, LineFindingsReplaceEachOtherAndSurviveOnlyAUsersDelete) {
  store(shot("A", 1));  // first shots of their lines: stored before the findings
  store(shot("B", 1));
  db_->store_line_auto("A", Json::object({{"n", 1}}), 3);
  db_->store_line_auto("A", Json::object({{"n", 2}}));
  db_->store_line_auto("B", Json::array({"x"}), 1);
  db_->save_shot_mark(Json::object({{"kind", "mark"}, {"line_name", "A"}, {"code", "X"}}));
  settle();
  raw_exec("INSERT INTO line_auto (line_name, data) VALUES ('BAD', '{no'), ('NULL', NULL)");
  auto all = db_->line_auto();
  EXPECT_EQ(all.size(), 3u) << "unreadable findings are left out";
  EXPECT_EQ(all.at("A").data, Json::object({{"n", 2}}));
  EXPECT_EQ(all.at("A").version, 1);
  EXPECT_EQ(all.at("NULL").data, Json::object());
  EXPECT_TRUE(
      db_->line_auto(std::vector<std::optional<std::string>>{std::nullopt, std::string()}).empty());
  EXPECT_EQ(db_->line_auto(std::vector<std::optional<std::string>>{std::string("B")}).size(), 1u);

  ASSERT_TRUE(db_->delete_line("A"));  // the user's delete keeps findings and marks
  EXPECT_EQ(db_->line_auto().count("A"), 1u);
  db_->begin_session();
  ASSERT_TRUE(db_->purge_line("A"));  // a re-run clears its findings, never its marks
  EXPECT_EQ(db_->line_auto().count("A"), 0u);
  EXPECT_EQ(db_->shot_marks().size(), 1u);
}

// ---- preplot ----

TEST_F(RecordsTest, PreplotIsReplacedWholeAndItsSummaryCountsThePointsGiven) {
  EXPECT_EQ(db_->replace_preplot(
                Json::array({Json::array({1329, "1001.5", 500000.0, "6000000"}),
                             Json::array({"1329", 1002, 1, 2}), Json::array({"1329", 1002, 3, 4})}),
                Json::object({{"file", "p.sps"}, {"points", 99}})),
            3);
  auto rows = db_->preplot_points();
  ASSERT_EQ(rows.size(), 2u) << "the later of two equal points is kept";
  std::map<double, std::pair<std::string, double>> by_point;
  for (const auto& r : rows)
    by_point[real(r["point"])] = {std::get<std::string>(r["line"]), real(r["easting"])};
  EXPECT_EQ(by_point.at(1001.5), (std::pair<std::string, double>{"1329", 500000.0}));
  EXPECT_EQ(by_point.at(1002).second, 3.0);
  EXPECT_EQ(db_->get_setting("preplot"), Json::object({{"file", "p.sps"}, {"points", 3}}));

  EXPECT_THROW(db_->replace_preplot(Json::array({Json::array({"L", 1, 2})})),
               std::invalid_argument);
  EXPECT_THROW(db_->replace_preplot(Json::array({Json::array({"L", 1, nullptr, 2})})),
               std::invalid_argument);
  EXPECT_EQ(db_->preplot_points().size(), 2u) << "a bad point changes nothing";

  EXPECT_EQ(db_->replace_preplot(Json::array()), 0);
  EXPECT_TRUE(db_->preplot_points().empty());
  EXPECT_EQ(db_->get_setting("preplot"), Json::object({{"points", 0}}));
  db_->replace_preplot(Json::array({Json::array({"1", 1, 1, 1})}));
  db_->clear_preplot();
  EXPECT_TRUE(db_->preplot_points().empty());
  EXPECT_EQ(db_->get_setting("preplot", "absent"), Json::object());
}

TEST_F(RecordsTest, PreplotImportThatCannotGetTheDatabaseKeepsTheOldPreplot) {
  db_->replace_preplot(Json::array({Json::array({"1", 1, 1, 1})}), Json::object({{"file", "a"}}));
  dbtest::OtherConnection other(path_);
  other.lock_writes();
  EXPECT_THROW(db_->replace_preplot(Json::array({Json::array({"2", 1, 1, 1})}),
                                    Json::object({{"file", "b"}})),
               SQLite::Exception);
  other.release();
  EXPECT_EQ(db_->get_setting("preplot")["file"], "a");
  const auto rows = db_->preplot_points();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows[0]["line"]), "1");
}

// ---- drop tests ----

TEST_F(RecordsTest, DropTestsTakeIdsStampsAndOrder) {
  const Json rec = Json::object(
      {{"name", "T1"}, {"started", "2024-01-02"}, {"result", "{\"v\":1}"}, {"junk", 1}});
  const long long before = ProjectDatabase::new_handover_id();
  const long long t1 = db_->save_drop_test(rec);
  EXPECT_GT(t1, before);
  EXPECT_FALSE(rec.contains("id")) << "the caller's record is not changed";
  const long long t2 =
      db_->save_drop_test(Json::object({{"id", 0}, {"name", "T2"}, {"started", "2024-01-02"}}));
  const long long t3 =
      db_->save_drop_test(Json::object({{"id", ""}, {"name", "T3"}, {"created_utc", nullptr}}));
  const long long t4 =
      db_->save_drop_test(Json::object({{"id", 5}, {"name", "T4"}, {"started", "2024-02-01"}}));
  EXPECT_EQ(t4, 5);
  EXPECT_GT(t2, t1);
  EXPECT_GT(t3, t2);
  settle();
  std::vector<long long> order;
  for (const auto& t : db_->drop_tests()) {
    EXPECT_FALSE(t.contains("result"));
    order.push_back(t["id"].get<long long>());
  }
  EXPECT_EQ(order, (std::vector<long long>{5, t2, t1, t3}));
  EXPECT_TRUE((*db_->drop_test(t3))["created_utc"].is_null());
  EXPECT_EQ((*db_->drop_test(Json(std::to_string(t1))))["result"], "{\"v\":1}");
  EXPECT_FALSE(db_->drop_test(Json("x")));
  EXPECT_FALSE(db_->drop_test(Json()));
  EXPECT_FALSE(db_->drop_test(123));

  db_->note_drop_test_pdf(t1, "/d/t1.pdf");
  db_->note_drop_test_pdf(999, "/d/none.pdf");
  db_->delete_drop_tests(Json::array({nullptr}));
  db_->delete_drop_tests(Json::array({t2, nullptr}));
  settle();
  EXPECT_EQ((*db_->drop_test(t1))["pdf_file"], "/d/t1.pdf");
  EXPECT_EQ(db_->drop_tests().size(), 3u);
  // Saving again under a known id replaces the whole row: the PDF note goes.
  db_->save_drop_test(Json::object({{"id", t1}, {"name", "T1b"}}));
  settle();
  EXPECT_TRUE((*db_->drop_test(t1))["pdf_file"].is_null());
  EXPECT_THROW(db_->save_drop_test(Json::object({{"id", "seven"}})), std::invalid_argument);
}

}  // namespace
}  // namespace qv
