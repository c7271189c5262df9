// Opening a project database: layout, migrations, the history-layout check,
// the journal mode, bad files and the NPZ folders.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "db_test_util.h"

namespace qv {
namespace {

using dbtest::fast_options;
using dbtest::Lines;

std::vector<std::string> names_of(const std::string& path, const std::string& type) {
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  SQLite::Statement q(
      db,
      "SELECT name FROM sqlite_master WHERE type=? AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
  q.bind(1, type);
  std::vector<std::string> out;
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

std::vector<std::pair<std::string, std::string>> columns_of(const std::string& path,
                                                            const std::string& table) {
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  SQLite::Statement q(db, "PRAGMA table_info(" + table + ")");
  std::vector<std::pair<std::string, std::string>> out;
  while (q.executeStep()) out.emplace_back(q.getColumn(1).getString(), q.getColumn(2).getString());
  return out;
}

std::string schema_dump(const std::string& path) {
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  SQLite::Statement q(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  std::string out;
  while (q.executeStep())
    out += q.getColumn(0).getString() + q.getColumn(1).getString() + q.getColumn(2).getString();
  return out;
}

std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class OpenTest : public ::testing::Test {
 protected:
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  testsupport::TempDir dir_;
};

TEST_F(OpenTest, NewFileInMissingFoldersGetsTheWholeLayoutInWalMode) {
  const auto path = (dir_ / "a" / "b" / "project.db").string();
  std::string remembered;
  auto options = fast_options(lines_);
  options.remember_project = [&](const std::string& p) { remembered = p; };
  {
    ProjectDatabase db(path, options);
    EXPECT_EQ(db.journal_mode(), "wal");
    EXPECT_FALSE(db.journal_warning());
    EXPECT_EQ(db.commit_rows(), 200u);
    EXPECT_EQ(db.commit_interval_s(), 1.0);
    EXPECT_EQ(db.db_path(), path);
    EXPECT_EQ(db.project_dir(), (dir_ / "a" / "b").string());
  }
  EXPECT_EQ(remembered, path);
  EXPECT_EQ(names_of(path, "table"),
            (std::vector<std::string>{"settings", "shot_data", "far_field", "hydrophone_qc", "bbt",
                                      "line_summary", "gun_line_stats", "drift_events",
                                      "shot_brief", "handovers", "preplot", "drop_tests",
                                      "shot_marks", "line_auto", "bbt_k"}));
  EXPECT_EQ(
      names_of(path, "index"),
      (std::vector<std::string>{"idx_shot_gun", "idx_shot_line", "idx_shot_source", "idx_bbt_gun",
                                "idx_gls_gun", "idx_drift_line", "idx_shot_marks_line"}));
  EXPECT_EQ(dbtest::count_rows(path, "settings"), 1);
  EXPECT_EQ(dbtest::stored_setting(path, "history_version"), "2");
  EXPECT_EQ(columns_of(path, "shot_data").size(), 32u);
  EXPECT_EQ(columns_of(path, "far_field").size(), 23u);
  SQLite::Database check(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(check.execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_TRUE(lines_->all().empty());
}

TEST_F(OpenTest, ReopeningChangesNothing) {
  const auto path = (dir_ / "p.db").string();
  { ProjectDatabase db(path, fast_options(lines_)); }
  const std::string before = schema_dump(path);
  std::string stamp;
  {
    SQLite::Database raw(path, SQLite::OPEN_READWRITE);
    raw.exec("INSERT INTO line_summary (line_name, n_shots) VALUES ('L1', 5)");
    raw.exec("INSERT INTO shot_brief (line_name, source_number, shot_point) VALUES ('L1', 1, 10)");
    stamp =
        raw.execAndGet("SELECT updated_utc FROM settings WHERE key='history_version'").getString();
  }
  { ProjectDatabase db(path, fast_options(lines_)); }
  EXPECT_EQ(schema_dump(path), before);
  EXPECT_EQ(dbtest::count_rows(path, "line_summary"), 1);
  EXPECT_EQ(dbtest::count_rows(path, "shot_brief"), 1);
  SQLite::Database raw(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(
      raw.execAndGet("SELECT updated_utc FROM settings WHERE key='history_version'").getString(),
      stamp);
}

TEST_F(OpenTest, SchemaScriptRunTwiceLeavesTheFileUnchanged) {
  const auto path = (dir_ / "s.db").string();
  {
    SQLite::Database raw(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    raw.exec(project_db::SCHEMA);
  }
  const std::string once = schema_dump(path);
  {
    SQLite::Database raw(path, SQLite::OPEN_READWRITE);
    raw.exec(project_db::SCHEMA);
  }
  EXPECT_EQ(schema_dump(path), once);
}

TEST_F(OpenTest, HistoryVersionDecidesWhetherHistoryIsEmptied) {
  struct Case {
    const char* stored;  // nullptr: no row
    bool emptied;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"1", true, "2"},      {nullptr, true, "2"}, {"\"2\"", true, "2"},
      {"2.0", false, "2.0"}, {"2", false, "2"},    {"not json", false, "not json"},
      {"true", true, "2"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const auto path = (dir / "h.db").string();
    {
      SQLite::Database raw(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      raw.exec(project_db::SCHEMA);
      if (c.stored) {
        SQLite::Statement w(
            raw,
            "INSERT INTO settings (key, value, updated_utc) VALUES ('history_version', ?, 'old')");
        w.bind(1, c.stored);
        w.exec();
      }
      raw.exec("INSERT INTO line_summary (line_name) VALUES ('L1')");
      raw.exec("INSERT INTO gun_line_stats (line_name, source_id, gun_number) VALUES ('L1', 1, 1)");
      raw.exec("INSERT INTO drift_events (id, line_name) VALUES ('e1', 'L1')");
      raw.exec("INSERT INTO shot_brief (line_name, source_number, shot_point) VALUES ('L1', 1, 1)");
      raw.exec("INSERT INTO line_auto (line_name) VALUES ('L1')");
      raw.exec(
          "INSERT INTO shot_marks (kind, line_name, ranges, code) VALUES ('mark', 'L1', '[]', "
          "'X')");
      raw.exec("INSERT INTO handovers (id) VALUES (1)");
    }
    { ProjectDatabase db(path, fast_options(lines_)); }
    const long long expected = c.emptied ? 0 : 1;
    for (const char* table : {"line_summary", "gun_line_stats", "drift_events", "shot_brief"}) {
      EXPECT_EQ(dbtest::count_rows(path, table), expected)
          << (c.stored ? c.stored : "<none>") << " " << table;
    }
    for (const char* table : {"line_auto", "shot_marks", "handovers"}) {
      EXPECT_EQ(dbtest::count_rows(path, table), 1) << table;
    }
    EXPECT_EQ(dbtest::stored_setting(path, "history_version"), c.after);
    SQLite::Database raw(path, SQLite::OPEN_READONLY);
    const std::string stamp =
        raw.execAndGet("SELECT updated_utc FROM settings WHERE key='history_version'").getString();
    EXPECT_EQ(stamp != "old", c.emptied) << stamp;
  }
}

TEST_F(OpenTest, OlderFarFieldTableGainsExactlyItsMissingColumns) {
  const auto path = (dir_ / "old.db").string();
  {
    SQLite::Database raw(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    raw.exec(
        "CREATE TABLE far_field (line_name TEXT NOT NULL, shot_point REAL NOT NULL, source_number "
        "INTEGER NOT NULL, "
        "source_id INTEGER, method TEXT, peak_to_peak REAL, zero_to_peak REAL, rms_2s REAL, "
        "peak_freq_hz REAL, "
        "bw_3db_hz REAL, bw_6db_hz REAL, band_max_db REAL, band_mean_db REAL, band_ripple_db REAL, "
        "notch_hz REAL, "
        "notch_expected_hz REAL, n_checks INTEGER, n_failed INTEGER, inserted_utc TEXT, "
        "PRIMARY KEY (line_name, shot_point, source_number))");
    raw.exec(
        "INSERT INTO far_field (line_name, shot_point, source_number, peak_to_peak) VALUES ('L', "
        "1, 1, 42.5)");
    // shot_data as it was before nav_mask_ok and source_id existed.
    std::string create = "CREATE TABLE shot_data (";
    for (std::string_view col : project_db::SHOT_COLUMNS) {
      if (col == "nav_mask_ok" || col == "source_id") continue;
      create += std::string(col) + (col == "line_name" ? " TEXT NOT NULL, " : " , ");
    }
    create += "PRIMARY KEY (line_name, shot_point, source_number, gun_number))";
    raw.exec(create);
  }
  const auto original = columns_of(path, "far_field");
  {
    ProjectDatabase db(path, fast_options(lines_));
    db.enqueue(dbtest::insert_message("L", 1, 1, 2));
    ASSERT_TRUE(db.flush());
  }
  auto cols = columns_of(path, "far_field");
  ASSERT_EQ(cols.size(), 23u);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), cols.begin()));
  EXPECT_EQ(std::vector(cols.end() - 4, cols.end()),
            (std::vector<std::pair<std::string, std::string>>{{"sig_dt", "REAL"},
                                                              {"signature", "BLOB"},
                                                              {"cluster_qc", "TEXT"},
                                                              {"notional_qc", "TEXT"}}));
  SQLite::Database raw(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(raw.execAndGet("SELECT peak_to_peak FROM far_field").getDouble(), 42.5);
  EXPECT_TRUE(raw.execAndGet("SELECT signature FROM far_field").isNull());

  // shot_data: the two later columns appended in order, and the named insert works.
  cols = columns_of(path, "shot_data");
  ASSERT_GE(cols.size(), 2u);
  EXPECT_EQ(cols[cols.size() - 2].first, "nav_mask_ok");
  EXPECT_EQ(cols.back().first, "source_id");
  EXPECT_EQ(dbtest::count_rows(path), 2);
  EXPECT_TRUE(lines_->all().empty()) << lines_->joined();
}

TEST_F(OpenTest, WithoutWalTheWarningIsPrintedAndTheBoundsHalve) {
  auto options = fast_options(lines_);
  options.journal_mode_request = "DELETE";
  ProjectDatabase db((dir_ / "nowal.db").string(), options);
  const std::string warning =
      "Project database is in 'delete' journal mode, not WAL. Readers will block the writer and "
      "shots may be lost. "
      "This usually means the project folder is on a network drive - move the project to a local "
      "disk.";
  EXPECT_EQ(db.journal_mode(), "delete");
  ASSERT_TRUE(db.journal_warning());
  EXPECT_EQ(*db.journal_warning(), warning);
  EXPECT_EQ(lines_->all(), std::vector<std::string>{"[ProjectDB] " + warning});
  EXPECT_EQ(db.commit_rows(), 100u);
  EXPECT_EQ(db.commit_interval_s(), 0.5);
}

TEST_F(OpenTest, FileThatIsNotADatabaseIsRefusedAndLeftUntouched) {
  const auto path = dir_ / "notes.db";
  const std::string content =
      "These are the crew's notes, not a database.\n" + std::string(4096, 'x');
  std::ofstream(path, std::ios::binary) << content;
  bool remembered = false;
  auto options = fast_options(lines_);
  options.remember_project = [&](const std::string&) { remembered = true; };
  try {
    ProjectDatabase db(path.string(), options);
    FAIL() << "opened a file that is not a database";
  } catch (const SQLite::Exception& e) {
    EXPECT_EQ(e.getErrorCode() & 0xff, SQLITE_NOTADB);
    EXPECT_STREQ(e.what(), "file is not a database");
  }
  EXPECT_FALSE(remembered);
  EXPECT_EQ(read_bytes(path), content);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
}

TEST_F(OpenTest, RelativePathIsMadeAbsoluteAndNormalised) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::create_directories(dir_ / "run" / "sub");
  std::filesystem::current_path(dir_ / "run");
  std::string db_path;
  std::string project_dir;
  try {
    ProjectDatabase db("sub/.//../x.db", fast_options(lines_));
    db_path = db.db_path();
    project_dir = db.project_dir();
  } catch (...) {
    std::filesystem::current_path(cwd);
    throw;
  }
  std::filesystem::current_path(cwd);
  EXPECT_EQ(db_path, (dir_ / "run" / "x.db").string());
  EXPECT_EQ(project_dir, (dir_ / "run").string());
}

TEST_F(OpenTest, ConnectionBusyTimeoutIsTheWaitInWholeMilliseconds) {
  struct Case {
    double seconds;
    int ms;
  };
  for (const Case c : std::vector<Case>{{2.5, 2500}, {0.0015, 1}, {5.0, 5000}, {30.0, 30000}}) {
    auto con = project_db::_connect((dir_ / "t.db").string(), c.seconds);
    EXPECT_EQ(con->execAndGet("PRAGMA busy_timeout").getInt(), c.ms) << c.seconds;
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "t.db"));
  EXPECT_THROW(project_db::connect_read_only((dir_ / "absent.db").string()), SQLite::Exception);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent.db"));
}

TEST_F(OpenTest, NpzFoldersAreNamedAfterTheSegdFolder) {
  ProjectDatabase db((dir_ / "proj" / "p.db").string(), fast_options(lines_));
  const auto root = dir_ / "proj" / "npz";
  EXPECT_EQ(db.npz_root(), root);
  EXPECT_TRUE(std::filesystem::is_directory(root));
  struct Case {
    std::string segd;
    std::string base;
  };
  for (const auto& c : std::vector<Case>{{"/Volumes/SEGD/Line_07/", "Line_07"},
                                         {"/Volumes/SEGD//Line_08", "Line_08"},
                                         {"/Volumes/SEGD/Line_09/./x/..", "Line_09"},
                                         {"relative/Line 10", "Line 10"},
                                         {"/", "data"}}) {
    EXPECT_EQ(db.npz_dir_for_segd_folder(c.segd), root / c.base) << c.segd;
    EXPECT_TRUE(std::filesystem::is_directory(root / c.base));
  }
}

TEST_F(OpenTest, WatchedFoldersWithTheSameNameNeverShareAnNpzFolder) {
  ProjectDatabase db((dir_ / "proj" / "p.db").string(), fast_options(lines_));
  const auto root = dir_ / "proj" / "npz";
  // Two recorders' folders, both called "data", and one watched again later.
  const auto first = db.npz_dir_for_segd_folder("/Volumes/NAS1/data");
  const auto second = db.npz_dir_for_segd_folder("/Volumes/NAS2/data/");
  const auto third = db.npz_dir_for_segd_folder("/mnt/usb/data");
  EXPECT_EQ(first, root / "data");
  EXPECT_EQ(second, root / "data_2");
  EXPECT_EQ(third, root / "data_3");
  EXPECT_EQ(db.npz_dir_for_segd_folder("/Volumes/NAS2/data"), second)
      << "a folder watched again finds its own side file and archives";
  EXPECT_EQ(db.npz_dir_for_segd_folder("/Volumes/NAS1/./x/../data"), first);
  // The claim outlives the object: a later session of the project sees it.
  ProjectDatabase again((dir_ / "proj" / "p.db").string(), fast_options(lines_));
  EXPECT_EQ(again.npz_dir_for_segd_folder("/Volumes/NAS2/data"), second);

  // A folder made before folders were claimed is taken over by the first watcher.
  std::filesystem::create_directories(root / "Line_42" / "shots");
  EXPECT_EQ(db.npz_dir_for_segd_folder("/d/Line_42"), root / "Line_42");
  EXPECT_EQ(db.npz_dir_for_segd_folder("/e/Line_42"), root / "Line_42_2");
}

// The statements of the history tables keep what they promise to keep.
TEST_F(OpenTest, LineSummaryUpsertKeepsMarksAndExcludeCreatesABareRow) {
  const auto path = (dir_ / "u.db").string();
  ProjectDatabase db(path, fast_options(lines_));
  {
    SQLite::Database raw(path, SQLite::OPEN_READWRITE);
    raw.exec(
        "INSERT INTO line_summary (line_name, n_shots, report_file, report_utc, deleted_utc, "
        "excluded_utc) "
        "VALUES ('L1', 5, 'r.pdf', 't1', 't2', 't3')");
  }
  SqlRow row(project_db::LS_COLUMNS.size(), nullptr);
  row[0] = std::string("L1");
  row[7] = 99LL;  // n_shots
  for (std::size_t i = 16; i < 19; ++i) row[i] = std::string("new");
  row[20] = std::string("new");
  db.enqueue(WriterMessage{"hist", HistWrite{"line_summary", {row}}});
  db.enqueue(
      WriterMessage{"hist", HistWrite{"line_exclude", {{std::string("L2"), std::string("t9")}}}});
  ASSERT_TRUE(db.flush());
  SQLite::Database raw(path, SQLite::OPEN_READONLY);
  SQLite::Statement q(
      raw,
      "SELECT n_shots, report_file, report_utc, deleted_utc, excluded_utc FROM line_summary WHERE "
      "line_name='L1'");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getInt(), 99);
  EXPECT_EQ(q.getColumn(1).getString(), "r.pdf");
  EXPECT_EQ(q.getColumn(2).getString(), "t1");
  EXPECT_EQ(q.getColumn(3).getString(), "t2");
  EXPECT_EQ(q.getColumn(4).getString(), "t3");
  SQLite::Statement bare(
      raw, "SELECT excluded_utc, n_shots, first_utc FROM line_summary WHERE line_name='L2'");
  ASSERT_TRUE(bare.executeStep());
  EXPECT_EQ(bare.getColumn(0).getString(), "t9");
  EXPECT_TRUE(bare.getColumn(1).isNull());
  EXPECT_TRUE(bare.getColumn(2).isNull());
}

TEST_F(OpenTest, StatementTextsNameEveryColumn) {
  EXPECT_EQ(project_db::HQ_SQL(),
            "INSERT OR REPLACE INTO hydrophone_qc (line_name, shot_point, source_number, "
            "source_id, data, "
            "inserted_utc) VALUES (?, ?, ?, ?, ?, ?)");
  EXPECT_EQ(project_db::HIST_SQL().size(), 16u);
  const std::string& upsert = project_db::HIST_SQL().at("line_summary");
  const auto set_part = upsert.substr(upsert.find("DO UPDATE SET ") + 14);
  EXPECT_EQ(std::count(set_part.begin(), set_part.end(), '='), 16);
  for (const char* kept : {"report_file", "report_utc", "deleted_utc", "excluded_utc"}) {
    EXPECT_EQ(set_part.find(kept), std::string::npos) << kept;
  }
  EXPECT_EQ(set_part.substr(0, 26), "first_utc=excluded.first_u");
  EXPECT_NE(set_part.find("drift_events=excluded.drift_events, updated_utc=excluded.updated_utc"),
            std::string::npos);
}

}  // namespace
}  // namespace qv
