// The read-only project probe: what it reports for every kind of path and
// database, that it never leaves a trace on a project, and that its reads
// stay cheap on a big project.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/app/project_probe.h"
#include "core/db/project_db.h"
#include "support/temp_dir.h"

namespace qv::welcome {
namespace {

namespace fs = std::filesystem;

TEST(SqliteUri, PercentEncodesAbsoluteNormalPaths) {
  EXPECT_EQ(sqlite_uri("/Volumes/Survey Data/North #2/project.db", "immutable=1"),
            "file:/Volumes/Survey%20Data/North%20%232/project.db?immutable=1");
  EXPECT_EQ(sqlite_uri("//server/share/p.db", "mode=ro"), "file:////server/share/p.db?mode=ro");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"///a//b/./c/../p.db", "file:/a/b/p.db?q"},
      {"/a/100%?x.db", "file:/a/100%25%3Fx.db?q"},
      {"/Å/_.-~:p.db", "file:/%C3%85/_.-~:p.db?q"},
      {"/../p.db", "file:/p.db?q"},
      {"//", "file:////?q"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(sqlite_uri(path, "q"), uri) << path;
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(sqlite_uri("sub/p.db", "q"), "file:" + cwd + "/sub/p.db?q");
}

// Project databases made the way the program makes them, with shot rows
// written straight into the file afterwards.
class ProbeTest : public ::testing::Test {
 protected:
  struct Row {
    std::string line;
    double shot_point;
    int gun = 0;
  };

  // A closed project database at `name` with `rows` written in this order.
  std::string project(const std::string& name, const std::vector<Row>& rows = {}) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    { ProjectDatabase db(path.string()); }
    if (!rows.empty()) insert(path.string(), rows);
    return path.string();
  }

  static void insert(const std::string& path, const std::vector<Row>& rows) {
    sqlite3* con = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &con, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(con, 5000);
    sqlite3_exec(con, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(con,
                       "INSERT INTO shot_data (line_name, shot_point, source_number, gun_number) "
                       "VALUES (?, ?, 1, ?)",
                       -1, &st, nullptr);
    for (const Row& r : rows) {
      sqlite3_bind_text(st, 1, r.line.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 2, r.shot_point);
      sqlite3_bind_int(st, 3, r.gun);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_exec(con, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(con);
  }

  // Shots `first`..`last` of `line`, a shot-level row and `guns` gun rows each.
  static std::vector<Row> shots(const std::string& line, int first, int last, int guns = 2) {
    std::vector<Row> rows;
    for (int sp = first; sp <= last; ++sp)
      for (int g = 0; g <= guns; ++g) rows.push_back({line, static_cast<double>(sp), g});
    return rows;
  }

  testsupport::TempDir dir_;
};

TEST_F(ProbeTest, PathsThatAreNoFile) {
  std::ofstream(dir_ / "plain") << "x";
  fs::create_directories(dir_ / "folder.db");
  struct Case {
    std::string path;
    std::string_view state;
    std::string error;
  };
  const std::vector<Case> cases = {
      {(dir_ / "deleted.db").string(), INFO_MISSING, ""},
      {(dir_ / "plain" / "p.db").string(), INFO_MISSING, ""},
      {(dir_ / "folder.db").string(), INFO_ERROR, "not a file"},
  };
  for (const auto& c : cases) {
    const ProjectInfo info = read_project_info(c.path);
    EXPECT_EQ(info.path, c.path);
    EXPECT_EQ(info.state, c.state) << c.path;
    EXPECT_EQ(info.error, c.error) << c.path;
    EXPECT_FALSE(info.seen()) << c.path;
    EXPECT_FALSE(info.last_line);
  }
}

TEST_F(ProbeTest, AFileThatIsNoProjectIsSeenButUnreadable) {
  std::ofstream(dir_ / "zero.db");
  sqlite3* con = nullptr;
  sqlite3_open((dir_ / "other.db").c_str(), &con);
  sqlite3_exec(con, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
  sqlite3_close(con);
  std::ofstream(dir_ / "text.db") << "this is not a database, just some text that is long enough";
  for (const char* name : {"zero.db", "other.db", "text.db"}) {
    const ProjectInfo info = read_project_info((dir_ / name).string());
    EXPECT_EQ(info.state, INFO_ERROR) << name;
    EXPECT_TRUE(info.seen()) << name;
    EXPECT_FALSE(info.error.empty()) << name;
  }
  EXPECT_NE(read_project_info((dir_ / "zero.db").string()).error.find("shot_data"),
            std::string::npos);
}

TEST_F(ProbeTest, AnEmptyProjectAndTheModificationTime) {
  const std::string p = project("empty/p.db");
  const ProjectInfo info = read_project_info(p);
  EXPECT_EQ(info.state, INFO_EMPTY);
  ASSERT_TRUE(info.seen());
  const auto mtime = fs::last_write_time(p);
  const double expected =
      std::chrono::duration<double>(std::chrono::file_clock::to_sys(mtime).time_since_epoch())
          .count();
  EXPECT_NEAR(*info.modified, expected, 1e-6);
  EXPECT_FALSE(info.last_line);
  EXPECT_FALSE(info.n_shots);
}

TEST_F(ProbeTest, TheNewestLineSkipsOffLineMarkersUnlessTheyAreAllThereIs) {
  auto rows = shots("L1", 1001, 1004);
  for (auto r : shots("offline", 1, 2)) rows.push_back(r);
  for (auto r : shots("Off-Line", 5, 9)) rows.push_back(r);
  const std::string two_markers = project("a/p.db", rows);

  const ProjectInfo info = read_project_info(two_markers);
  EXPECT_EQ(info.state, INFO_OK);
  EXPECT_EQ(info.last_line, "L1");
  EXPECT_EQ(info.n_shots, 4);
  EXPECT_TRUE(info.seen());

  const std::string markers_only = project("b/p.db", [] {
    auto r = shots(" OFFLINE ", 1, 3);
    for (auto x : shots("Off-Line", 10, 11)) r.push_back(x);
    return r;
  }());
  const ProjectInfo only = read_project_info(markers_only);
  EXPECT_EQ(only.state, INFO_OK);
  EXPECT_EQ(only.last_line, "Off-Line");
  EXPECT_EQ(only.n_shots, 2);

  const std::string plain = project("c/p.db", shots("L2", 5, 5, 0));
  EXPECT_EQ(read_project_info(plain).n_shots, 1);
}

TEST_F(ProbeTest, ReadingLeavesNoSideFilesAndOddPathsReadNormally) {
  const std::string p = project("Survey Data/North #2 100% ?Å/project.db", shots("L7", 1, 3));
  ASSERT_FALSE(fs::exists(p + "-wal"));
  ASSERT_FALSE(fs::exists(p + "-shm"));
  const ProjectInfo info = read_project_info(p);
  EXPECT_EQ(info.state, INFO_OK);
  EXPECT_EQ(info.last_line, "L7");
  EXPECT_EQ(info.n_shots, 3);
  EXPECT_FALSE(fs::exists(p + "-wal"));
  EXPECT_FALSE(fs::exists(p + "-shm"));
}

TEST_F(ProbeTest, WithALiveWriterTheLatestRowsAreRead) {
  const std::string p = project("live/p.db", shots("L1", 1, 2));
  // A writer holding the file open with rows still in its log, as a running
  // instance does between checkpoints.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &writer), SQLITE_OK);
  sqlite3_busy_timeout(writer, 5000);
  sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
  ASSERT_EQ(sqlite3_exec(writer,
                         "INSERT INTO shot_data (line_name, shot_point, source_number, gun_number) "
                         "VALUES ('L2', 7, 1, 0), ('L2', 8, 1, 0), ('L2', 8, 1, 1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(fs::exists(p + "-wal"));
  const ProjectInfo info = read_project_info(p);
  sqlite3_close(writer);
  EXPECT_EQ(info.state, INFO_OK);
  EXPECT_EQ(info.last_line, "L2");
  EXPECT_EQ(info.n_shots, 2);
}

TEST_F(ProbeTest, TheShotCountGoesThroughTheLineIndex) {
  const std::string p = project("plan/p.db", shots("L1", 1, 3));
  const SqliteHandle con = connect_readonly(p);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(con.get(),
                               "EXPLAIN QUERY PLAN SELECT COUNT(DISTINCT shot_point) FROM "
                               "shot_data WHERE line_name = ?",
                               -1, &st, nullptr),
            SQLITE_OK);
  std::string plan;
  while (sqlite3_step(st) == SQLITE_ROW)
    plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3)) + std::string("\n");
  sqlite3_finalize(st);
  EXPECT_NE(plan.find("SEARCH shot_data USING COVERING INDEX idx_shot_line (line_name=?)"),
            std::string::npos)
      << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

TEST_F(ProbeTest, TheConnectionCannotWrite) {
  const std::string p = project("ro/p.db", shots("L1", 1, 1));
  const SqliteHandle con = connect_readonly(p);
  EXPECT_NE(sqlite3_exec(con.get(), "DELETE FROM shot_data", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_THROW(connect_readonly((dir_ / "none.db").string()), ProbeError);
  EXPECT_FALSE(fs::exists(dir_ / "none.db"));
}

TEST(ReadInto, AFailingReaderBecomesAnUnseenErrorAndAFailedDeliveryIsDropped) {
  std::vector<ProjectInfo> got;
  read_into([](const std::string&) -> ProjectInfo { throw std::runtime_error("drive gone"); },
            "/p/a.db", [&](const ProjectInfo& i) { got.push_back(i); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/p/a.db");
  EXPECT_EQ(got[0].state, INFO_ERROR);
  EXPECT_EQ(got[0].error, "drive gone");
  EXPECT_FALSE(got[0].seen());

  ProjectInfo ok{"/p/b.db", std::string(INFO_EMPTY), 5.0, std::nullopt, std::nullopt, ""};
  read_into([&](const std::string&) { return ok; }, "/p/b.db",
            [&](const ProjectInfo& i) { got.push_back(i); });
  EXPECT_EQ(got.back(), ok);

  EXPECT_NO_THROW(read_into([&](const std::string&) { return ok; }, "/p/b.db",
                            [](const ProjectInfo&) { throw std::runtime_error("window gone"); }));
}

}  // namespace
}  // namespace qv::welcome
