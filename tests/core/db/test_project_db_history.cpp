// Line history: summaries keep their marks, exclusion is a mark that every
// reader honours, and the builder's two questions find the right lines.
#include "shot_db_fixture.h"

namespace qv {
namespace {

using dbtest::is_null;

class HistoryTest : public dbtest::ShotDbTest {
 protected:
  static Json summary(const std::string& line, const std::string& first_utc, long long n_shots) {
    return Json::object({{"line_name", line},
                         {"first_utc", first_utc},
                         {"n_shots", n_shots},
                         {"sources", "[1]"},
                         {"updated_utc", "2024-01-01T00:00:00"}});
  }
  static Json gun(const std::string& line, long long gun_number, double depth_mean) {
    return Json::object({{"line_name", line},
                         {"source_id", 1},
                         {"gun_number", gun_number},
                         {"depth_mean", depth_mean},
                         {"extra_key", "ignored"}});
  }
  static Json brief(const std::string& line, double sp) {
    return Json::object({{"line_name", line},
                         {"source_number", 3},
                         {"shot_point", sp},
                         {"shot_time", "t"},
                         {"not_fired", 1},
                         {"n_guns", 24},
                         {"guns", R"({"4":"n"})"}});
  }
  std::vector<std::string> names(const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["line_name"].get<std::string>());
    return out;
  }
};

TEST_F(HistoryTest, SummaryMarksSurviveANewSummaryAndMissingStatisticsBecomeNull) {
  db_->store_line_history({}, {summary("L1", "2024-01-02", 10)});
  db_->note_line_report({std::string("L1"), std::nullopt, std::string()}, "/r/EndOfLine_L1.pdf");
  settle();
  raw_exec("UPDATE line_summary SET deleted_utc='2024-02-01' WHERE line_name='L1'");
  Json second = summary("L1", "2024-01-03", 12);
  second.erase("sources");
  second["report_file"] = "never stored";
  db_->store_line_history({}, {second});
  settle();
  const auto rows = db_->line_summaries(true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["n_shots"], 12);
  EXPECT_TRUE(rows[0]["sources"].is_null());
  EXPECT_EQ(rows[0]["report_file"], "/r/EndOfLine_L1.pdf");
  EXPECT_FALSE(rows[0]["report_utc"].is_null());
  EXPECT_EQ(rows[0]["deleted_utc"], "2024-02-01");

  db_->note_line_report({std::string("L1")}, "/r/second.pdf");
  db_->note_line_report({std::string("NOSUMMARY")}, "/r/x.pdf");
  settle();
  EXPECT_EQ(db_->line_summaries(true)[0]["report_file"], "/r/second.pdf");
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM line_summary"), 1) << "a report creates no summary";
}

TEST_F(HistoryTest, WritesQueueOnlyWhatTheyHave) {
  db_->store_line_history({}, {});
  db_->store_shot_briefs({});
  db_->exclude_lines({std::string(), std::nullopt});
  db_->note_line_report({}, "/x.pdf");
  settle();
  for (const char* table : {"line_summary", "gun_line_stats", "shot_brief"})
    EXPECT_EQ(raw_count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  db_->store_line_history({gun("G", 1, 6.0), gun("G", 1, 6.5)});
  settle();
  const auto rows = db_->gun_line_stats();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["depth_mean"], 6.5) << "the later record of a key wins whole";
  EXPECT_TRUE(db_->line_summaries().empty());
}

TEST_F(HistoryTest, ExclusionIsAMarkEveryReaderHonours) {
  db_->store_line_history({gun("A", 1, 6), gun("B", 1, 7), gun("B", 0, 7)},
                          {summary("A", "2024-01-02", 1), summary("B", "2024-01-01", 1)});
  db_->store_shot_briefs({brief("A", 1), brief("B", 1), brief("B", 2)});
  db_->store_drift_event(
      Json::object({{"id", "d1"}, {"line_name", "A"}, {"state", "open"}, {"start_utc", "2"}}));
  db_->store_drift_event(
      Json::object({{"id", "d2"}, {"line_name", "B"}, {"state", "closed"}, {"start_utc", "1"}}));
  db_->exclude_lines({std::string("B"), std::string(""), std::nullopt, std::string("NEW")});
  settle();

  EXPECT_EQ(db_->excluded_lines(), (std::set<std::string>{"B", "NEW"}));
  EXPECT_EQ(names(db_->gun_line_stats()), std::vector<std::string>{"A"});
  EXPECT_EQ(names(db_->gun_line_stats(std::nullopt, true)).size(), 3u);
  EXPECT_EQ(db_->gun_line_stats(0, true).size(), 1u) << "gun 0 is a gun number like any other";
  EXPECT_EQ(names(db_->line_summaries()), std::vector<std::string>{"A"});
  EXPECT_EQ(names(db_->line_summaries(true)), (std::vector<std::string>{"NEW", "B", "A"}))
      << "ascending first_utc, a row without one first";
  EXPECT_EQ(names(db_->drift_events()), std::vector<std::string>{"A"});
  EXPECT_EQ(names(db_->drift_events("", true)), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(names(db_->drift_events("closed", true)), std::vector<std::string>{"B"});
  EXPECT_EQ(db_->all_shot_briefs().size(), 1u);
  EXPECT_EQ(db_->shot_brief_counts(), (std::map<std::string, long long>{{"A", 1}}));
  EXPECT_EQ(db_->shot_briefs({std::string("B"), std::string("B")}).size(), 2u)
      << "asked-for lines are read whatever their marks, each once";

  db_->exclude_lines({std::string("B")}, false);
  settle();
  raw_exec("UPDATE line_summary SET excluded_utc='' WHERE line_name='NEW'");
  EXPECT_TRUE(db_->excluded_lines().empty()) << "empty text is not a mark";
  EXPECT_EQ(db_->gun_line_stats().size(), 3u);
  EXPECT_EQ(db_->shot_brief_counts(), (std::map<std::string, long long>{{"A", 1}, {"B", 2}}));
}

TEST_F(HistoryTest, DriftEventIsStampedOnACopyAndReplacedByItsId) {
  const Json ev =
      Json::object({{"id", "e1"}, {"line_name", "L"}, {"state", "open"}, {"gun_number", 4}});
  db_->store_drift_event(ev);
  EXPECT_FALSE(ev.contains("updated_utc"));
  Json closed = ev;
  closed["state"] = "closed";
  db_->store_drift_event(closed);
  settle();
  const auto rows = db_->drift_events(std::nullopt, true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["state"], "closed");
  EXPECT_FALSE(rows[0]["updated_utc"].is_null());
}

TEST_F(HistoryTest, AllShotBriefsKeepTheirColumnOrder) {
  db_->store_shot_briefs({brief("A", 5)});
  settle();
  const auto rows = db_->all_shot_briefs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].columns(),
            (std::vector<std::string>{"line_name", "source_number", "shot_point", "shot_time",
                                      "not_fired", "timing_bad", "depth_bad", "pressure_bad",
                                      "autofires", "n_guns"}));
  EXPECT_EQ(std::get<long long>(rows[0][9]), 24);
}

TEST_F(HistoryTest, TheBuildersQuestionsFindLinesWithoutHistoryOrBriefs) {
  for (const char* line : {"DONE", "NOBRIEF", "NOTHING", "EXCL", "DELETED", " Off-Line "})
    store(shot(line, 1));
  db_->store_line_history({}, {summary("DONE", "1", 1), summary("NOBRIEF", "1", 1),
                               summary("EXCL", "1", 1), summary("DELETED", "1", 1)});
  db_->store_shot_briefs({brief("DONE", 1)});
  db_->exclude_lines({std::string("EXCL")});
  settle();
  raw_exec("UPDATE line_summary SET deleted_utc='x' WHERE line_name='DELETED'");
  std::vector<std::string> without_history = db_->lines_without_history();
  std::sort(without_history.begin(), without_history.end());
  EXPECT_EQ(without_history, std::vector<std::string>{"NOTHING"});
  std::vector<std::string> without_briefs = db_->lines_without_briefs();
  std::sort(without_briefs.begin(), without_briefs.end());
  EXPECT_EQ(without_briefs, (std::vector<std::string>{"DELETED", "NOBRIEF"}));

  // Excluding a line without a summary gives it a row of its own: it has history now.
  db_->exclude_lines({std::string("NOTHING")});
  settle();
  EXPECT_TRUE(db_->lines_without_history().empty());
  const auto rows =
      raw_query("SELECT n_shots, excluded_utc FROM line_summary WHERE line_name='NOTHING'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(is_null(rows[0][0]));
  EXPECT_FALSE(is_null(rows[0][1]));
}

TEST_F(HistoryTest, ARecordWithoutItsKeyIsReportedAndLaterWritesGoOn) {
  Json bad = gun("X", 1, 6.0);
  bad.erase("gun_number");
  db_->store_line_history({gun("X", 2, 6.0), bad});
  db_->store_line_history({gun("Y", 1, 6.0)});
  settle();
  EXPECT_GE(lines_->count_containing("writer error during history gun_line_stats"), 1)
      << lines_->joined();
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM gun_line_stats WHERE line_name='Y'"), 1)
      << "later writes still go through";
}

TEST_F(HistoryTest, ShotRowsForLineReadEveryColumnOfThatLine) {
  store(shot("R", 1, 3));
  store(shot("S", 1, 3));
  settle();
  const auto rows = db_->shot_rows_for_line("R");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].size(), project_db::SHOT_COLUMNS.size());
  for (const auto& r : rows) EXPECT_EQ(std::get<std::string>(r["line_name"]), "R");
}

}  // namespace
}  // namespace qv
