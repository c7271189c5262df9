// Backups: the policy record, where copies go and what they are called,
// which copies belong to a project, when one is due, and the copy itself
// with its refusals, verification and pruning.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>

#include "shot_db_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using db_backup::BackupPolicy;

std::chrono::local_seconds at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return std::chrono::local_days{std::chrono::year{y} / m / d} + std::chrono::hours{hh} +
         std::chrono::minutes{mm} + std::chrono::seconds{ss};
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BackupPolicyTest, StoredValuesBecomeACompleteRecordInBounds) {
  struct Case {
    const char* name;
    Json stored;
    BackupPolicy expected;
  };
  auto with = [](auto fn) {
    BackupPolicy p;
    fn(p);
    return p;
  };
  const std::vector<Case> cases = {
      {"absent", Json(), {}},
      {"a list", Json::array({1, 2}), {}},
      {"a number", 7, {}},
      {"other keys dropped", Json::object({{"colour", "red"}}), {}},
      {"keep 0", Json::object({{"keep", 0}}), with([](BackupPolicy& p) { p.keep = 1; })},
      {"keep 80", Json::object({{"keep", 80}}), with([](BackupPolicy& p) { p.keep = 50; })},
      {"keep 7.9", Json::object({{"keep", 7.9}}), with([](BackupPolicy& p) { p.keep = 7; })},
      {"keep text", Json::object({{"keep", " 7 "}}), with([](BackupPolicy& p) { p.keep = 7; })},
      {"keep word", Json::object({{"keep", "seven"}}), {}},
      {"keep fraction text", Json::object({{"keep", "7.5"}}), {}},
      {"keep null", Json::object({{"keep", nullptr}}), {}},
      {"keep true", Json::object({{"keep", true}}), with([](BackupPolicy& p) { p.keep = 1; })},
      {"hours 0", Json::object({{"every_hours", 0}}),
       with([](BackupPolicy& p) { p.every_hours = 1; })},
      {"hours 500", Json::object({{"every_hours", 500}}),
       with([](BackupPolicy& p) { p.every_hours = 168; })},
      {"hours null", Json::object({{"every_hours", nullptr}}), {}},
      {"enabled text false is on", Json::object({{"enabled", "false"}}), {}},
      {"enabled 0 is off", Json::object({{"enabled", 0}}),
       with([](BackupPolicy& p) { p.enabled = false; })},
      {"after_line empty list is off", Json::object({{"after_line", Json::array()}}),
       with([](BackupPolicy& p) { p.after_line = false; })},
      {"folder trimmed", Json::object({{"folder", "  /mnt/backup \t"}}),
       with([](BackupPolicy& p) { p.folder = "/mnt/backup"; })},
      {"folder false", Json::object({{"folder", false}}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(db_backup::backup_config(c.stored), c.expected) << c.name;
  EXPECT_EQ(db_backup::BACKUP_DEFAULTS.to_json().dump(),
            R"({"enabled":true,"folder":"","keep":5,"every_hours":12,"after_line":true})");
}

TEST(BackupPolicyTest, FolderNameAndListing) {
  testsupport::TempDir dir;
  const std::string db = (dir / "project.db").string();
  EXPECT_EQ(db_backup::backup_folder(db), dir.path() / "backups");
  EXPECT_EQ(db_backup::backup_folder(db, BackupPolicy{}), dir.path() / "backups");
  BackupPolicy abs;
  abs.folder = "/mnt/ship/backup";
  EXPECT_EQ(db_backup::backup_folder(db, abs), fs::path("/mnt/ship/backup"));
  BackupPolicy rel;
  rel.folder = "copies/db";
  EXPECT_EQ(db_backup::backup_folder(db, rel), dir.path() / "copies/db")
      << "a relative folder belongs to the project, not to the working folder";

  const auto when = at(2026, 10, 17, 3, 5, 9);
  EXPECT_EQ(db_backup::backup_name(db, when), "project_backup_20261017-030509.db");
  EXPECT_EQ(db_backup::backup_name("/x/survey.sqlite", when), "survey_backup_20261017-030509.db");
  EXPECT_EQ(db_backup::backup_name("/x/a.b.db", when), "a.b_backup_20261017-030509.db");
  EXPECT_EQ(db_backup::backup_name("/x/.hidden", when), ".hidden_backup_20261017-030509.db");

  const fs::path f = dir / "f";
  for (const char* n : {"p+[1]_backup_20240101-000000.db", "p+[1]_backup_20230101-000000.db",
                        "p+[1]_backup_20240101-000000.db.partial",
                        "P+[1]_backup_20240101-000000.db", "px[1]_backup_20240101-000000.db",
                        "p+[1]_backup_2024011-000000.db", "p+[1]_backup_20240101-000000.sqlite",
                        "xp+[1]_backup_20240101-000000.db", "q_backup_20240101-000000.db"})
    touch(f / n);
  const auto listed = db_backup::list_backups(f, "/any/p+[1].db");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], f / "p+[1]_backup_20230101-000000.db");
  EXPECT_EQ(listed[1], f / "p+[1]_backup_20240101-000000.db");
  EXPECT_TRUE(db_backup::list_backups(dir / "missing", db).empty());
}

TEST(BackupPolicyTest, WhenACopyIsDue) {
  BackupPolicy on;
  BackupPolicy off;
  off.enabled = false;
  BackupPolicy no_line;
  no_line.after_line = false;
  const std::string now = "2024-03-05T12:00:00.123456";
  struct Case {
    const char* name;
    std::optional<std::string> last;
    BackupPolicy cfg;
    const char* reason;
    bool due;
  };
  const std::vector<Case> cases = {
      {"manual always", "2024-03-05T11:59:59", off, "manual", true},
      {"disabled line", std::nullopt, off, "line", false},
      {"disabled timer", std::nullopt, off, "timer", false},
      {"no last: timer", std::nullopt, on, "timer", true},
      {"no last: line", std::nullopt, on, "line", true},
      {"no last: line off", std::nullopt, no_line, "line", false},
      {"59 minutes", "2024-03-05T11:01:00", on, "line", false},
      {"60 minutes", "2024-03-05T11:00:00.999", on, "line", true},
      {"11h59", "2024-03-05T00:01:00", on, "timer", false},
      {"12 hours", "2024-03-05T00:00:00+05:00", on, "timer", true},
      {"clock set back", "2024-03-06T12:00:00", on, "timer", false},
      {"clock set back: line", "2024-03-06T12:00:00", on, "line", false},
      {"unreadable last: timer", "yesterday", on, "timer", true},
      {"unreadable last: line", "yesterday", on, "line", true},
      {"unknown reason", std::nullopt, on, "weekly", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db_backup::backup_due(c.last, now, c.cfg, c.reason), c.due) << c.name;
}

class BackupTest : public dbtest::ShotDbTest {
 protected:
  db_backup::BackupRequest request(const fs::path& folder, std::chrono::local_seconds when,
                                   long long keep = 5) {
    db_backup::BackupRequest r;
    r.folder = folder.string();
    r.now = when;
    r.keep = keep;
    return r;
  }
  std::uint64_t db_size() {
    std::uint64_t n = fs::file_size(path_);
    std::error_code ec;
    const auto wal = fs::file_size(path_ + "-wal", ec);
    return n + (ec ? 0 : wal);
  }
};

TEST_F(BackupTest, ACopyIsVerifiedAndPublishedUnderItsName) {
  for (int i = 0; i < 20; ++i) store(shot("L1", 1000 + i, 4));
  settle();
  auto r = db_->backup_now(request(dir_ / "bk", at(2026, 10, 17, 13, 5, 9)));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.path, (dir_ / "bk" / "project_backup_20261017-130509.db").string());
  EXPECT_EQ(r.bytes, fs::file_size(r.path));
  EXPECT_EQ(names_in(dir_ / "bk"), std::vector<std::string>{"project_backup_20261017-130509.db"})
      << "no partial file and no write-ahead log beside the copy";
  SQLite::Database copy(r.path, SQLite::OPEN_READONLY, dbtest::BUSY_MS);
  SQLite::Statement q(copy, "SELECT COUNT(*) FROM shot_data");
  q.executeStep();
  EXPECT_EQ(q.getColumn(0).getInt64(), 100);

  // The default folder: "backups" beside the database.
  r = db_->backup_now({});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(fs::path(r.path).parent_path(), dir_.path() / "backups");
}

TEST_F(BackupTest, NotEnoughFreeSpaceWritesNothing) {
  store(shot("L", 1));
  settle();
  const std::uint64_t size = db_size();
  const double needed = static_cast<double>(size) * 1.2 + 52428800.0;
  auto with_free = [&](std::uint64_t free) {
    auto req = request(dir_ / "space", at(2026, 1, 1, 0, 0, 0));
    req.disk_usage = [free](const fs::path&) { return std::optional<std::uint64_t>(free); };
    return db_->backup_now(req);
  };
  const auto exact = static_cast<std::uint64_t>(std::ceil(needed));
  EXPECT_TRUE(with_free(exact).ok);
  fs::remove_all(dir_ / "space");
  const auto refused = with_free(exact - 1);
  EXPECT_FALSE(refused.ok);
  const auto mb = [](std::uint64_t b) {
    return std::to_string(static_cast<long long>(std::nearbyint(static_cast<double>(b) / 1e6)));
  };
  EXPECT_EQ(refused.error, "not enough free space in " + (dir_ / "space").string() + " (" +
                               mb(exact - 1) + " MB free, the database is " + mb(size) + " MB)");
  EXPECT_TRUE(names_in(dir_ / "space").empty()) << "the folder stays, empty";
}

TEST_F(BackupTest, ACopyWithoutTheProjectsTablesIsRefusedAndRemoved) {
  settle();
  raw_exec("DROP TABLE shot_data");
  const auto r = db_->backup_now(request(dir_ / "bk", at(2026, 1, 1, 0, 0, 0)));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "DatabaseError: the copy does not hold the project's tables");
  EXPECT_EQ(names_in(dir_ / "bk"), std::vector<std::string>{});
}

TEST_F(BackupTest, PruningKeepsTheNewestCopiesOfThisProjectOnly) {
  // Another project whose database file has the same name shares the folder.
  testsupport::TempDir other_dir;
  ProjectDatabase other((other_dir / "project.db").string(), dbtest::fast_options(lines_));
  const fs::path shared = dir_ / "shared";
  touch(shared / "notes.txt");
  touch(shared / "project_backup_20000101-000000.db");  // not a database: origin unknown, kept
  for (int s : {1, 2}) ASSERT_TRUE(other.backup_now(request(shared, at(2026, 1, 1, 0, 0, s))).ok);

  std::vector<std::string> pruned;
  for (int s : {10, 11, 12, 13}) {
    const auto r = db_->backup_now(request(shared, at(2026, 1, 1, 0, 0, s), 2));
    ASSERT_TRUE(r.ok) << r.error;
    pruned.insert(pruned.end(), r.pruned.begin(), r.pruned.end());
  }
  EXPECT_EQ(pruned,
            (std::vector<std::string>{(shared / "project_backup_20260101-000010.db").string(),
                                      (shared / "project_backup_20260101-000011.db").string()}));
  EXPECT_EQ(names_in(shared),
            (std::vector<std::string>{
                "notes.txt", "project_backup_20000101-000000.db",
                "project_backup_20260101-000001.db", "project_backup_20260101-000002.db",
                "project_backup_20260101-000012.db", "project_backup_20260101-000013.db"}));

  // keep 0 acts as 1; a copy made in the same second replaces the one before.
  auto r = db_->backup_now(request(shared, at(2026, 1, 1, 0, 0, 13), 0));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.pruned,
            std::vector<std::string>{(shared / "project_backup_20260101-000012.db").string()});
  EXPECT_TRUE(fs::exists(shared / "project_backup_20260101-000001.db"));
}

TEST_F(BackupTest, ABusyDatabaseMakesTheCopyGiveUpAtItsDeadline) {
  // Without WAL a writer's exclusive lock keeps every reader out.
  testsupport::TempDir d;
  auto options = dbtest::fast_options(lines_);
  options.journal_mode_request = "DELETE";
  const std::string path = (d / "nowal.db").string();
  ProjectDatabase db(path, options);
  ASSERT_TRUE(db.flush(5.0));  // the writer has its connection before the lock is taken
  dbtest::OtherConnection other(path);
  other.db().exec("BEGIN EXCLUSIVE");
  auto req = request(d / "bk", at(2026, 1, 1, 0, 0, 0));
  req.busy_deadline_s = 0.3;
  std::atomic<int> pauses{0};
  req.sleep = [&](double s) {
    ++pauses;
    std::this_thread::sleep_for(std::chrono::duration<double>(s / 10));
  };
  const auto r = db.backup_now(req);
  other.release();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("OperationalError: database is locked", 0), 0u) << r.error;
  EXPECT_TRUE(names_in(d / "bk").empty()) << "the partial copy is removed";
  EXPECT_TRUE(db.backup_now(request(d / "bk", at(2026, 1, 1, 0, 0, 1))).ok)
      << "and the next one works";
}

TEST_F(BackupTest, ShotsKeepArrivingWhileACopyIsMadeAndNoneIsLost) {
  for (int i = 1; i <= 200; ++i) store(shot("BASE", i, 8));
  settle();
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread feeder([&] {
    // add_shot belongs to one thread; this one stands in for the GUI thread.
    while (!done || sent < 50) {
      auto s = shot("LIVE", 5000 + sent, 8);
      db_->add_shot("/x.segd", testsupport::shot_headers(s));
      ++sent;
      std::this_thread::sleep_for(1ms);
    }
  });
  const auto r = db_->backup_now(request(dir_ / "bk", at(2026, 1, 1, 0, 0, 0)));
  done = true;
  feeder.join();
  ASSERT_TRUE(r.ok) << r.error;
  settle();
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM shot_data WHERE line_name='LIVE'"), 9LL * sent);
  SQLite::Database copy(r.path, SQLite::OPEN_READONLY, dbtest::BUSY_MS);
  SQLite::Statement q(copy, "SELECT COUNT(*) FROM shot_data WHERE line_name='BASE'");
  q.executeStep();
  EXPECT_EQ(q.getColumn(0).getInt64(), 200 * 9);
}

// A project opened through a link, or whose folder has moved since, still
// prunes the copies it made; another project's copies in the folder stay.
TEST_F(BackupTest, PruningKnowsThisProjectsCopiesByTheFileNotByThePathText) {
  db_.reset();
  const fs::path bk = dir_ / "bk";
  testsupport::TempDir other_dir;
  {
    ProjectDatabase other((other_dir / "project.db").string(), dbtest::fast_options(lines_));
    ASSERT_TRUE(other.backup_now(request(bk, at(2026, 1, 1, 0, 0, 0))).ok);
  }
  const fs::path real = dir_ / "real";
  fs::create_directories(real);
  fs::create_symlink(real, dir_ / "link");
  auto copy = [&](const fs::path& db_file, int second, long long keep) {
    ProjectDatabase db(db_file.string(), dbtest::fast_options(lines_));
    const auto r = db.backup_now(request(bk, at(2026, 1, 1, 0, 0, second), keep));
    EXPECT_TRUE(r.ok) << r.error;
    return r.pruned.size();
  };
  EXPECT_EQ(copy(dir_ / "link" / "project.db", 1, 5), 0u);
  EXPECT_EQ(copy(dir_ / "link" / "project.db", 2, 5), 0u);
  EXPECT_EQ(copy(real / "project.db", 3, 2), 1u);  // the copy made through the link
  fs::rename(real, dir_ / "moved");
  EXPECT_EQ(copy(dir_ / "moved" / "project.db", 4, 1), 2u);  // made where the folder was
  EXPECT_EQ(names_in(bk), (std::vector<std::string>{"project_backup_20260101-000000.db",
                                                    "project_backup_20260101-000004.db"}));
}

// Copies killed part way leave their partial files behind; the next copy
// removes those of this database, but never a partial file that a copy still
// running (here: another process holding the folder's lock) is writing.
TEST_F(BackupTest, StalePartialFilesGoAtTheNextCopyUnlessACopyIsRunning) {
  settle();
  const fs::path bk = dir_ / "bk";
  const std::vector<std::string> stale = {"project_backup_20260101-000001.db.partial",
                                          "project_backup_20260101-000001.db.partial-journal",
                                          "project_backup_20260101-000002.db.partial-wal"};
  const std::vector<std::string> others = {"other_backup_20260101-000001.db.partial",
                                           "project_backup_2026.db.partial", "notes.partial"};
  fs::create_directories(bk);
  for (const auto& n : stale) std::ofstream(bk / n, std::ios::binary) << std::string(1 << 20, 'x');
  for (const auto& n : others) touch(bk / n);
  {
    const int fd = ::open(bk.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);  // a copy into this folder is running
    ASSERT_TRUE(db_->backup_now(request(bk, at(2026, 1, 1, 0, 0, 10))).ok);
    for (const auto& n : stale) EXPECT_TRUE(fs::exists(bk / n)) << n;
    ::close(fd);
  }
  ASSERT_TRUE(db_->backup_now(request(bk, at(2026, 1, 1, 0, 0, 11))).ok);
  std::vector<std::string> left = others;
  left.push_back("project_backup_20260101-000010.db");
  left.push_back("project_backup_20260101-000011.db");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names_in(bk), left);
}

// Two copies running at once in one process never take each other's partial
// file for a stale one.
TEST_F(BackupTest, CopiesRunningTogetherLeaveEachOtherAlone) {
  for (int i = 0; i < 300; ++i) store(shot("L1", i, 8));
  settle();
  const fs::path bk = dir_ / "bk";
  std::atomic<int> failed{0};
  auto run = [&](int first) {
    for (int k = 0; k < 10; ++k) {
      const auto r = db_->backup_now(request(bk, at(2026, 1, 1, 0, first + k / 60, k % 60), 50));
      if (!r.ok) ++failed;
    }
  };
  std::thread a(run, 0);
  std::thread b(run, 10);
  a.join();
  b.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(db_backup::list_backups(bk, path_).size(), 20u);
  EXPECT_TRUE(db_backup::list_partials(bk, path_).empty());
}

// A backup process killed while it copies: its partial file stays behind
// until the project's next copy.
TEST(BackupKillTest, APartialFileLeftByAKilledCopyIsRemovedByTheNext) {
  testsupport::TempDir dir;
  const std::string path = (dir / "project.db").string();
  const fs::path bk = dir / "bk";
  auto lines = std::make_shared<dbtest::Lines>();
  auto options = dbtest::fast_options(lines);
  options.journal_mode_request = "DELETE";  // a held lock keeps the copy waiting
  db_backup::BackupRequest req;
  req.folder = bk.string();
  req.now = at(2026, 1, 1, 0, 0, 1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      ProjectDatabase db(path, options);
      db.flush();
      dbtest::OtherConnection other(path);
      other.db().exec("BEGIN EXCLUSIVE");
      db.backup_now(req);  // waits for the lock until it is killed
    } catch (...) {
    }
    ::_exit(3);
  }
  // Killed as soon as its partial file is there.
  const bool started =
      dbtest::wait_until([&] { return !db_backup::list_partials(bk, path).empty(); });
  ::kill(child, SIGKILL);
  ASSERT_TRUE(started);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const auto left = db_backup::list_partials(bk, path);
  ASSERT_FALSE(left.empty());

  ProjectDatabase db(path, options);
  req.now = at(2026, 1, 1, 0, 0, 2);
  const auto r = db.backup_now(req);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(db_backup::list_partials(bk, path).empty());
  EXPECT_EQ(names_in(bk), std::vector<std::string>{"project_backup_20260101-000002.db"});
}

}  // namespace
}  // namespace qv
