// Line purge and delete: which rows, history and NPZ files go, which stay,
// and how a delete that cannot finish holds the line's new data back.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "db_test_util.h"
#include "faulty_vfs.h"

namespace qv {
namespace {

using dbtest::count_rows;
using dbtest::fast_options;
using dbtest::Lines;
using dbtest::OtherConnection;
using dbtest::wait_until;

// Rows of every kind for `line` (shots x guns shot rows, one row of each
// other line table), in the connection's open transaction.
void seed_line_rows(SQLite::Database& raw, const std::string& line, int shots, int guns) {
  SQLite::Statement ins(raw,
                        "INSERT INTO shot_data (line_name, shot_point, source_number, "
                        "gun_number) VALUES (?, ?, 1, ?)");
  for (int s = 0; s < shots; ++s) {
    for (int g = 0; g < guns; ++g) {
      ins.bind(1, line);
      ins.bind(2, s);
      ins.bind(3, g);
      ins.exec();
      ins.reset();
    }
  }
  for (const char* sql :
       {"INSERT INTO far_field (line_name, shot_point, source_number) VALUES (?, 1, 1)",
        "INSERT INTO hydrophone_qc (line_name, shot_point, source_number) VALUES (?, 1, 1)",
        "INSERT INTO line_summary (line_name, n_shots) VALUES (?, 3)",
        "INSERT INTO gun_line_stats (line_name, source_id, gun_number) VALUES (?, 1, 1)",
        "INSERT INTO drift_events (id, line_name) VALUES (? || '-d', ?)",
        "INSERT INTO shot_brief (line_name, source_number, shot_point) VALUES (?, 1, 1)",
        "INSERT INTO line_auto (line_name) VALUES (?)",
        "INSERT INTO shot_marks (kind, line_name, ranges, code) VALUES ('mark', ?, '[]', 'X')"}) {
    SQLite::Statement st(raw, sql);
    for (int i = 1; i <= st.getBindParameterCount(); ++i) st.bind(i, line);
    st.exec();
  }
}

class LinesTest : public ::testing::Test {
 protected:
  LinesTest() : db_(std::make_unique<ProjectDatabase>(path_, fast_options(lines_))) {}

  // Rows of every kind for `line`, written straight into the file.
  void seed_line(const std::string& line, int shots, int guns) {
    SQLite::Database raw(path_, SQLite::OPEN_READWRITE, dbtest::BUSY_MS);
    raw.exec("BEGIN");
    seed_line_rows(raw, line, shots, guns);
    raw.exec("COMMIT");
  }

  long long rows_of(const std::string& table, const std::string& line) {
    SQLite::Database raw(path_, SQLite::OPEN_READONLY, dbtest::BUSY_MS);
    SQLite::Statement q(raw, "SELECT count(*) FROM " + table + " WHERE line_name=?");
    q.bind(1, line);
    q.executeStep();
    return q.getColumn(0).getInt64();
  }

  std::filesystem::path npz_file(const std::string& segd_folder, const std::string& name) {
    return dbtest::make_npz_file(dir_.path(), segd_folder, name);
  }

  testsupport::TempDir dir_;
  std::string path_ = (dir_ / "project.db").string();
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  std::unique_ptr<ProjectDatabase> db_;
};

TEST_F(LinesTest, PurgeRemovesTheLinesRowsHistoryAndFilesOnly) {
  seed_line("L1", 3, 4);
  seed_line("L1_A", 2, 4);
  db_->set_line_status("L1", true, "kept on a re-run");
  const auto own = npz_file("LineA", "L1_SP000001_Source1.npz");
  const auto own_idx = npz_file("LineB", "L1_IDX000002_Mask0003.npz");
  const auto other_line = npz_file("LineA", "L1_A_SP000001_Source1.npz");
  const auto lookalike = npz_file("LineA", "L1_SP5_SP000001_Source1.npz");
  const auto stack = npz_file("LineA", "Stack_Source1_all.npy");

  EXPECT_TRUE(db_->purge_line("L1"));
  for (const char* table : {"shot_data", "far_field", "hydrophone_qc", "line_summary",
                            "gun_line_stats", "drift_events", "shot_brief", "line_auto"}) {
    EXPECT_EQ(rows_of(table, "L1"), 0) << table;
    EXPECT_GT(rows_of(table, "L1_A"), 0) << table;
  }
  EXPECT_EQ(rows_of("shot_marks", "L1"), 1);
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_FALSE(std::filesystem::exists(own_idx));
  EXPECT_TRUE(std::filesystem::exists(other_line));
  EXPECT_TRUE(std::filesystem::exists(lookalike));
  EXPECT_TRUE(std::filesystem::exists(stack));
  EXPECT_EQ(lines_->count_containing("[ProjectDB] line 'L1': removed 2 NPZ shot file(s)"), 1);
  EXPECT_TRUE(db_->line_statuses().contains("L1"));
}

TEST_F(LinesTest, PurgeHappensOncePerSession) {
  seed_line("L1", 2, 2);
  EXPECT_TRUE(db_->purge_line("L1"));
  const long long version = db_->data_version();
  seed_line("L2", 1, 1);
  {
    SQLite::Database raw(path_, SQLite::OPEN_READWRITE, dbtest::BUSY_MS);
    raw.exec(
        "INSERT INTO shot_data (line_name, shot_point, source_number, gun_number) VALUES ('L1', "
        "50, 1, 0)");
  }
  // Claimed: no writer request, nothing removed.
  EXPECT_TRUE(db_->purge_line("L1"));
  EXPECT_TRUE(db_->purge_line(std::string()));
  EXPECT_TRUE(db_->purge_line(std::nullopt));
  EXPECT_EQ(db_->data_version(), version);
  EXPECT_EQ(rows_of("shot_data", "L1"), 1);
  EXPECT_FALSE(db_->claim_session_line("L1"));

  db_->begin_session();
  EXPECT_TRUE(db_->purge_line("L1"));
  EXPECT_EQ(rows_of("shot_data", "L1"), 0);
}

TEST_F(LinesTest, LongLinesAreDeletedCompletely) {
  for (const int rows : {0, 20000, 45000}) {
    const std::string line = "LONG" + std::to_string(rows);
    if (rows > 0) seed_line(line, rows / 5, 5);
    const long long before = db_->data_version();
    EXPECT_TRUE(db_->purge_line(line));
    EXPECT_EQ(rows_of("shot_data", line), 0) << rows;
    EXPECT_GT(db_->data_version(), before);
  }
}

TEST_F(LinesTest, DeleteKeepsHistoryStampsTheSummaryAndClearsTheMark) {
  seed_line("L1", 2, 3);
  db_->set_line_status("L1", true, "bad line");
  const auto file = npz_file("LineA", "L1_SP000001_Source1.npz");
  EXPECT_TRUE(db_->delete_line("L1"));
  for (const char* table : {"shot_data", "far_field", "hydrophone_qc"})
    EXPECT_EQ(rows_of(table, "L1"), 0) << table;
  for (const char* table : {"line_summary", "gun_line_stats", "drift_events", "shot_brief",
                            "line_auto", "shot_marks"}) {
    EXPECT_EQ(rows_of(table, "L1"), 1) << table;
  }
  SQLite::Database raw(path_, SQLite::OPEN_READONLY, dbtest::BUSY_MS);
  const std::string stamp =
      raw.execAndGet("SELECT deleted_utc FROM line_summary WHERE line_name='L1'").getString();
  EXPECT_TRUE(stamp.size() == 19 || stamp.size() == 26) << stamp;
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(db_->line_statuses().contains("L1"));
  // The session's claims are untouched: a re-run of the line still purges it.
  EXPECT_TRUE(db_->claim_session_line("L1"));

  // A line without a summary gets none.
  EXPECT_TRUE(db_->delete_line("NOSUMMARY"));
  EXPECT_EQ(rows_of("line_summary", "NOSUMMARY"), 0);
}

TEST_F(LinesTest, NpzFilesOfALineAreFoundInEveryFolderAndNowhereElse) {
  EXPECT_TRUE(db_->npz_paths_for_line("L1").empty());  // no npz folder yet
  EXPECT_FALSE(std::filesystem::exists(dir_ / "npz"));
  const auto a = npz_file("SegdA", "L1_SP000012_Source1.npz");
  const auto b = npz_file("SegdB", "L1_SP000013_Mask0003.npz");
  const auto c = npz_file("SegdB", "L1_IDX000001_Source2.npz");
  npz_file(".hidden", "L1_SP000014_Source1.npz");
  npz_file("SegdB", "L1_A_SP000012_Source1.npz");
  npz_file("SegdB", "Stack_Source1_all.npy");
  std::filesystem::create_directories(dir_ / "npz" / "SegdC");  // no shots folder
  std::ofstream(dir_ / "npz" / "SegdA" / "L1_SP000015_Source1.npz") << "not in shots";
  auto found = db_->npz_paths_for_line("L1");
  std::sort(found.begin(), found.end());
  std::vector<std::filesystem::path> expected{a, b, c};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  // Within one folder the shot-point files come before the index files.
  const auto in_b = db_->npz_paths_for_line("L1");
  const auto pos_b = std::find(in_b.begin(), in_b.end(), b);
  const auto pos_c = std::find(in_b.begin(), in_b.end(), c);
  EXPECT_LT(pos_b, pos_c);
  EXPECT_TRUE(db_->npz_paths_for_line("").empty());
}

TEST_F(LinesTest, FileThatCannotBeRemovedIsReportedAndTheOthersGo) {
  const auto ok1 = npz_file("SegdA", "L1_SP000001_Source1.npz");
  const auto ok2 = npz_file("SegdA", "L1_SP000002_Source1.npz");
  // A folder with content where a file is expected: the system refuses to remove it.
  const auto stuck = dir_ / "npz" / "SegdA" / "shots" / "L1_SP000003_Source1.npz";
  std::filesystem::create_directories(stuck);
  std::ofstream(stuck / "inside") << "x";
  EXPECT_TRUE(db_->delete_line("L1"));
  EXPECT_FALSE(std::filesystem::exists(ok1));
  EXPECT_FALSE(std::filesystem::exists(ok2));
  EXPECT_TRUE(std::filesystem::exists(stuck));
  EXPECT_EQ(lines_->count_containing("[ProjectDB] could not delete " + stuck.string() + ": "), 1)
      << lines_->joined();
  EXPECT_EQ(lines_->count_containing("[ProjectDB] line 'L1': removed 2 NPZ shot file(s)"), 1);

  lines_ = std::make_shared<Lines>();
  db_ = std::make_unique<ProjectDatabase>(path_, fast_options(lines_));
  std::filesystem::remove_all(stuck);
  EXPECT_TRUE(db_->delete_line("L1"));
  EXPECT_EQ(lines_->count_containing("NPZ"), 0);
}

// A purge whose wait runs out goes on in the background; the files it removes
// are the ones that existed when it was asked for.
TEST_F(LinesTest, TimedOutPurgeFinishesLaterAndSparesTheNewRunsFiles) {
  seed_line("L1", 2, 2);
  const auto old_file = npz_file("SegdA", "L1_SP000001_Source1.npz");
  OtherConnection other(path_);
  other.lock_writes();
  EXPECT_FALSE(db_->purge_line("L1", 0.01));
  EXPECT_EQ(lines_->count_containing("[ProjectDB] line 'L1': could not be cleared within 0.01s - "
                                     "clearing continues in the background "
                                     "and this line's new shots are held until it finishes"),
            1);
  ASSERT_TRUE(
      wait_until([&] { return lines_->count_containing("old rows not yet deleted") == 1; }));
  // The re-run writes its first file while the old rows are still waiting.
  const auto new_file = npz_file("SegdA", "L1_SP000002_Source1.npz");
  other.release();
  ASSERT_TRUE(wait_until([&] { return rows_of("shot_data", "L1") == 0; }));
  ASSERT_TRUE(db_->flush());
  EXPECT_FALSE(std::filesystem::exists(old_file));
  EXPECT_TRUE(std::filesystem::exists(new_file));
  EXPECT_GE(lines_->count_containing("[ProjectDB] line 'L1': old rows not yet deleted - its new "
                                     "shots are held back until the delete "
                                     "succeeds"),
            1);
}

// While a line's old rows wait to be deleted, all of its new rows wait too:
// a delete that completes later must never remove the new run's data.
TEST_F(LinesTest, NewRowsOfALinePendingDeletionAreHeldUntilTheDeleteCompletes) {
  for (const char* kind : {"insert", "pb", "ff", "hq"}) {
    testsupport::TempDir dir;
    const std::string path = (dir / "p.db").string();
    auto lines = std::make_shared<Lines>();
    auto o = fast_options(lines);
    o.queue_wait_s = 30.0;  // no idle drain: the delete is retried only by the row itself
    ProjectDatabase db(path, o);
    {
      SQLite::Database raw(path, SQLite::OPEN_READWRITE, dbtest::BUSY_MS);
      raw.exec(
          "INSERT INTO shot_data (line_name, shot_point, source_number, gun_number) VALUES ('L1', "
          "900, 1, 0)");
    }
    OtherConnection other(path);
    other.lock_writes();
    EXPECT_FALSE(db.purge_line("L1", 5.0))
        << kind;  // the delete stayed locked: the line is pending
    other.release();
    WriterMessage m;
    const std::string k = kind;
    if (k == "insert") m = dbtest::insert_message("L1", 1, 1, 1);
    if (k == "pb") m = dbtest::pb_message("L1", 1);
    if (k == "ff") m = dbtest::ff_message("L1", 1);
    if (k == "hq") m = dbtest::hq_message("L1", 1);
    db.enqueue(std::move(m));
    ASSERT_TRUE(db.flush()) << kind;
    SQLite::Database raw(path, SQLite::OPEN_READONLY, dbtest::BUSY_MS);
    EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM shot_data WHERE shot_point=900").getInt(), 0)
        << kind;
    const std::string table = (k == "ff")   ? "far_field"
                              : (k == "hq") ? "hydrophone_qc"
                                            : "shot_data";
    EXPECT_EQ(
        raw.execAndGet("SELECT count(*) FROM " + table + " WHERE line_name='L1' AND shot_point=1")
            .getInt(),
        1)
        << kind << "\n"
        << lines->joined();
  }
}

TEST_F(LinesTest, QueuedLineDeleteFixesItsFilesAndClearsHistory) {
  seed_line("L3", 2, 2);
  const auto old_file = npz_file("SegdA", "L3_SP000001_Source1.npz");
  db_->queue_line_delete("L3");
  const auto later = npz_file("SegdA", "L3_SP000002_Source1.npz");
  ASSERT_TRUE(db_->flush());
  EXPECT_EQ(rows_of("shot_data", "L3"), 0);
  EXPECT_EQ(rows_of("line_summary", "L3"), 0);
  EXPECT_FALSE(std::filesystem::exists(old_file));
  EXPECT_TRUE(std::filesystem::exists(later));
}

// A purge or a delete that the process does not live to finish (killed after
// any number of its commits) is finished when the project next opens: the
// line is gone whole, with its files, and the history cleared or the line
// stamped; a delete killed before it got anywhere leaves the line whole.
TEST(LineDeleteKillTest, ADeleteKilledPartWayIsFinishedAtTheNextOpening) {
  constexpr int SHOTS = 1000;
  constexpr int GUNS = 49;  // 49,000 rows: three chunks, the first two end inside a shot
  testsupport::TempDir dir;
  const auto template_db = dir / "template.db";
  {
    SQLite::Database raw(template_db.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                         dbtest::BUSY_MS);
    raw.exec(project_db::SCHEMA);
    raw.exec("BEGIN");
    raw.exec("INSERT INTO settings (key, value, updated_utc) VALUES ('history_version', '2', 'x')");
    raw.exec(
        "INSERT INTO settings (key, value, updated_utc) VALUES ('line_status', '{\"L1\": "
        "{\"status\": \"NTBP\", \"reason\": \"\", \"set_utc\": \"x\"}}', 'x')");
    seed_line_rows(raw, "L1", SHOTS, GUNS);
    seed_line_rows(raw, "L2", 10, GUNS);
    raw.exec("COMMIT");
  }

  struct Case {
    const char* op;
    int commits;  // commits made before the kill
    bool whole;   // killed before the delete was recorded: the line stays whole
  };
  std::vector<Case> cases;
  for (int k = 0; k <= 4; ++k) cases.push_back({"purge", k, k == 0});
  // The delete's first commit clears the line's status mark (stored in the template).
  for (int k = 0; k <= 4; ++k) cases.push_back({"delete", k, k <= 1});
  for (const Case& c : cases) {
    const std::string trace = std::string(c.op) + " killed after " + std::to_string(c.commits);
    SCOPED_TRACE(trace);
    testsupport::TempDir project;
    const std::string path = (project / "project.db").string();
    std::filesystem::copy_file(template_db, path);
    const auto npz = dbtest::make_npz_file(project.path(), "SegdA", "L1_SP000001_Source1.npz");
    auto lines = std::make_shared<Lines>();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        dbtest::FaultyVfs vfs;
        ProjectDatabase db(path, fast_options(lines));
        db.flush();
        vfs.kill_after_commits(c.commits);
        if (std::string(c.op) == "purge") {
          db.purge_line("L1");
        } else {
          db.delete_line("L1");
        }
      } catch (...) {
      }
      ::_exit(3);  // not killed: the case is wrong
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    {
      // The opening finishes the delete before it answers the flush: up to
      // 49,000 rows, seconds in a sanitiser build on a loaded machine.
      ProjectDatabase db(path, fast_options(lines));
      ASSERT_TRUE(db.flush(60.0));
    }
    auto count = [&](const std::string& sql) {
      SQLite::Database raw(path, SQLite::OPEN_READONLY, dbtest::BUSY_MS);
      return raw.execAndGet(sql).getInt64();
    };
    EXPECT_EQ(count("SELECT count(*) FROM shot_data WHERE line_name='L2'"), 10 * GUNS);
    EXPECT_EQ(count("SELECT count(*) FROM (SELECT 1 FROM shot_data GROUP BY line_name, "
                    "shot_point, source_number HAVING count(*) != " +
                    std::to_string(GUNS) + ")"),
              0)
        << "a shot left split";
    const long long left = c.whole ? 1 : 0;
    EXPECT_EQ(count("SELECT count(*) FROM shot_data WHERE line_name='L1'"), left * SHOTS * GUNS);
    EXPECT_EQ(count("SELECT count(*) FROM far_field WHERE line_name='L1'"), left);
    EXPECT_EQ(count("SELECT count(*) FROM hydrophone_qc WHERE line_name='L1'"), left);
    EXPECT_EQ(std::filesystem::exists(npz), c.whole);
    const bool purge = std::string(c.op) == "purge";
    EXPECT_EQ(count("SELECT count(*) FROM gun_line_stats WHERE line_name='L1'"),
              purge && !c.whole ? 0 : 1);
    if (!purge) {
      EXPECT_EQ(count("SELECT count(*) FROM line_summary WHERE line_name='L1' AND deleted_utc IS "
                      "NOT NULL"),
                c.whole ? 0 : 1);
    }
    EXPECT_EQ(count("SELECT count(*) FROM line_summary WHERE line_name='L2' AND deleted_utc IS "
                    "NULL"),
              1);
    EXPECT_EQ(lines->count_containing("[ProjectDB] line 'L1': finishing a delete that was "
                                      "interrupted when the project was last open"),
              c.whole ? 0 : 1)
        << lines->joined();
  }
}

}  // namespace
}  // namespace qv
