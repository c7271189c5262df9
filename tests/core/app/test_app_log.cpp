// The application log without a window: levels and categories from the text,
// the session file's name, lines and header, pruning, the bounded opener and
// writer on a drive that fails or stops answering, and the screen buffer.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/app/app_log.h"
#include "core/common/pyfmt.h"
#include "support/local_zone.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_log::infer_category;
using app_log::infer_level;

// 2026-05-01 14:03:07 UTC plus `micros`.
timefmt::TimePoint at(long long micros = 0) {
  return timefmt::from_seconds(1777644187.0) + std::chrono::microseconds(micros);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_text(p));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A session file the test controls: it records lines, can refuse them, and
// can hang like a stalled share until released.
struct FakeDrive {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> lines;
  bool fail = false;
  bool hang = false;
  int writes_started = 0;
  int closes = 0;
  std::string writer_thread;

  void release() {
    std::lock_guard lock(m);
    hang = false;
    cv.notify_all();
  }
  bool wait_writes_started(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return writes_started >= n; });
  }
  bool wait_closed() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return closes > 0; });
  }
};

class FakeFile : public app_log::LogFile {
 public:
  explicit FakeFile(std::shared_ptr<FakeDrive> d) : d_(std::move(d)) {}
  bool write_line(std::string_view line) override {
    std::unique_lock lock(d_->m);
    d_->writer_thread = thread_name();
    ++d_->writes_started;
    d_->cv.notify_all();
    d_->cv.wait(lock, [&] { return !d_->hang; });
    if (d_->fail) return false;
    d_->lines.emplace_back(line);
    return true;
  }
  std::string error() const override { return "Input/output error"; }
  void close() override {
    std::lock_guard lock(d_->m);
    ++d_->closes;
    d_->cv.notify_all();
  }

 private:
  std::shared_ptr<FakeDrive> d_;
};

app_log::SessionFileSteps fake_steps(std::shared_ptr<FakeDrive> d) {
  return [d](const fs::path&, const fs::path&, int) { return std::make_unique<FakeFile>(d); };
}

// ---- levels and categories ----

TEST(AppLogText, CategoryAndLevelComeFromTheMessageText) {
  struct Case {
    std::string msg, category, level;
  };
  const std::vector<Case> cases = {
      {"❌ Report failed", "ERROR", "ERROR"},             // row 1 before row 5
      {"✅ Report written", "REPORT", "INFO"},            // row 5 before row 6
      {"⚠️ Drive stalled on /mnt/x", "FS", "WARN"},  // row 3 before row 4
      {"🔁 Reconciliation sweep re-queued 3 file(s)", "FS", "INFO"},
      {"  ERROR: bad header", "ERROR", "ERROR"},
      {"decode said ERROR: bad header", "ERROR", "INFO"},  // only at the start is it a level
      {"Traceback (most recent call last)", "ERROR", "ERROR"},
      {"a warning about nothing", "APP", "WARN"},
      {"WaRnInG mixed case", "APP", "WARN"},
      {"the report is ready", "APP", "INFO"},  // lower case, no colon
      {"report: written", "REPORT", "INFO"},
      {"ends with ⚠", "APP", "INFO"},
      {"⚠x stuck to a letter", "APP", "INFO"},
      {"⚠ spaced", "QC", "WARN"},
      {"🗑 without the selector", "APP", "INFO"},
      {"🗑️ with the selector", "FS", "INFO"},
      {"🔒 locked", "FS", "INFO"},
      {"[ProjectDB] commit retried", "DB", "INFO"},
      {"DB P/B write error: disk", "DB", "INFO"},
      {"Spec FAIL on SP 1001", "QC", "INFO"},
      {"Nav mask mismatch", "QC", "INFO"},
      {"weasyprint fallback", "REPORT", "INFO"},
      {"QtWebEngine failed", "REPORT", "INFO"},
      {"📥 queued", "INGEST", "INFO"},
      {"📊 processing", "INGEST", "INFO"},
      {"🔔 watcher", "INGEST", "INFO"},
      {"📂 opened", "INGEST", "INFO"},
      {"🔍 scanning", "INGEST", "INFO"},
      {"⛔ refused", "APP", "INFO"},
      {"🛑 stop", "APP", "INFO"},
      {"🤖 auto", "APP", "INFO"},
      {"💾 backup", "APP", "INFO"},
      {"📉 drift", "APP", "INFO"},
      {"👁 neighbours", "APP", "INFO"},
      {"", "APP", "INFO"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(infer_category(c.msg), c.category) << c.msg;
    EXPECT_EQ(infer_level(c.msg), c.level) << c.msg;
  }
}

// ---- line formats ----

TEST(AppLogText, FileAndScreenLinesHaveTheirFixedColumns) {
  testsupport::LocalZone utc("UTC");
  EXPECT_EQ(app_log::file_line(at(45000), "INFO", "APP", "hello"),
            "2026-05-01 14:03:07.045 | INFO  | APP    | hello");
  EXPECT_EQ(app_log::file_line(at(0), "ERROR", "REPORT", "x"),
            "2026-05-01 14:03:07.000 | ERROR | REPORT | x");
  EXPECT_EQ(app_log::file_line(at(0), "WARN", "INGEST", "x"),
            "2026-05-01 14:03:07.000 | WARN  | INGEST | x");
  // A longer category is written whole; a non-ASCII one is padded by characters.
  EXPECT_EQ(app_log::file_line(at(0), "INFO", "CUSTOMCAT", "x"),
            "2026-05-01 14:03:07.000 | INFO  | CUSTOMCAT | x");
  EXPECT_EQ(app_log::file_line(at(0), "INFO", "ÅÄ", "x"),
            "2026-05-01 14:03:07.000 | INFO  | ÅÄ     | x");
  // 59.9996 s past the minute stays in that second.
  EXPECT_EQ(app_log::file_line(at(52'999'600), "INFO", "APP", "x").substr(0, 23),
            "2026-05-01 14:03:59.999");
  EXPECT_EQ(app_log::screen_line(at(999'999), "hi"), "[14:03:07] hi");
  EXPECT_EQ(app_log::session_file_name(at()), "quorvane_20260501-140307.log");
}

// ---- pruning ----

class PruneTest : public ::testing::Test {
 protected:
  fs::path make(const std::string& name, int age_s, const fs::path& folder = {}) {
    const fs::path dir = folder.empty() ? logs_ : folder;
    fs::create_directories(dir);
    const fs::path p = dir / name;
    std::ofstream(p) << name;
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    return p;
  }

  testsupport::TempDir tmp_;
  fs::path logs_ = tmp_.path() / "proj" / "logs";
};

TEST_F(PruneTest, KeepsTheNewestByModificationTimeAndTouchesNothingElse) {
  for (int i = 0; i < 31; ++i) make(fmt::format("quorvane_{}.log", 100 + i), 1000 - i);
  // The name's stamp says old, the file was written recently: it counts as new.
  make("quorvane_19990101-000000.log", 0);
  const std::vector<std::string> decoys = {"quorvane_a.txt", "Quorvane_b.log", "other_c.log",
                                           "quorvane_d.LOG"};
  for (const auto& d : decoys) make(d, 5000);
  make("quorvane_nested.log", 5000, logs_ / "sub");
  fs::create_directories(logs_ / "quorvane_folder.log");

  // 33 candidates, the fresh folder among them: the three oldest files go.
  EXPECT_EQ(app_log::prune_sessions(logs_, 30), 3);
  for (const char* gone : {"quorvane_100.log", "quorvane_101.log", "quorvane_102.log"})
    EXPECT_FALSE(fs::exists(logs_ / gone)) << gone;
  EXPECT_TRUE(fs::exists(logs_ / "quorvane_103.log"));
  // A folder that bears such a name is never removed, even when it is among the oldest.
  fs::last_write_time(logs_ / "quorvane_folder.log",
                      fs::file_time_type::clock::now() - std::chrono::hours(10));
  EXPECT_EQ(app_log::prune_sessions(logs_, 29), 0);
  EXPECT_TRUE(fs::exists(logs_ / "quorvane_19990101-000000.log"));
  for (const auto& d : decoys) EXPECT_TRUE(fs::exists(logs_ / d)) << d;
  EXPECT_TRUE(fs::exists(logs_ / "sub" / "quorvane_nested.log"));
  EXPECT_TRUE(fs::is_directory(logs_ / "quorvane_folder.log"));

  EXPECT_EQ(app_log::prune_sessions(logs_, 40), 0);  // fewer than keep
}

TEST_F(PruneTest, EdgeFoldersAndNames) {
  EXPECT_EQ(app_log::prune_sessions(tmp_.path() / "missing"), 0);

  // Pattern characters in the project folder are taken literally; the folder
  // beside it is not touched.
  const fs::path odd = tmp_.path() / "pro[j]*?" / "logs";
  const fs::path beside = tmp_.path() / "proj" / "logs";
  make("quorvane_.log", 10, odd);  // nothing between prefix and suffix still counts
  make("quorvane_x.log", 20, odd);
  make("quorvane_y.log", 30, beside);
  EXPECT_EQ(app_log::prune_sessions(odd, 1), 1);
  EXPECT_TRUE(fs::exists(odd / "quorvane_.log"));
  EXPECT_FALSE(fs::exists(odd / "quorvane_x.log"));
  EXPECT_TRUE(fs::exists(beside / "quorvane_y.log"));
}

TEST_F(PruneTest, TheOpenSessionFileIsNeverDeletedWhateverTheCount) {
  make("quorvane_a.log", 100);
  make("quorvane_b.log", 200);
  // The open file is the oldest by time (another machine's clock ran ahead).
  make("quorvane_open.log", 300);
  EXPECT_EQ(app_log::prune_sessions(logs_, 0, "quorvane_open.log"), 2);
  EXPECT_TRUE(fs::exists(logs_ / "quorvane_open.log"));

  make("quorvane_a.log", 100);
  make("quorvane_b.log", 200);
  // It takes one of the kept places: keep 2 leaves it and the newest other.
  EXPECT_EQ(app_log::prune_sessions(logs_, 2, "quorvane_open.log"), 1);
  EXPECT_TRUE(fs::exists(logs_ / "quorvane_open.log"));
  EXPECT_TRUE(fs::exists(logs_ / "quorvane_a.log"));
  EXPECT_FALSE(fs::exists(logs_ / "quorvane_b.log"));

  // Without a spared file, keep 0 deletes every session file.
  EXPECT_EQ(app_log::prune_sessions(logs_, 0), 2);
}

// ---- the bounded opener ----

TEST(AppLogOpen, AFolderThatCannotBeMadeGivesNothingAtOnce) {
  testsupport::TempDir tmp;
  std::ofstream(tmp / "logs") << "a file where the folder should be";
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(app_log::open_session_file(tmp / "logs", tmp / "logs" / "quorvane_x.log", 30), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
}

TEST(AppLogOpen, AHungDriveGivesNothingAfterTheTimeOutAndItsLateFileGoesToNobody) {
  auto drive = std::make_shared<FakeDrive>();
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::string opener_thread;
  auto steps = [&, drive](const fs::path&, const fs::path&, int) {
    std::unique_lock lock(m);
    opener_thread = thread_name();
    cv.wait(lock, [&] { return go; });
    return std::unique_ptr<app_log::LogFile>(std::make_unique<FakeFile>(drive));
  };
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(app_log::open_session_file("/x", "/x/quorvane_1.log", 30, 0.2, steps), nullptr);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, 5s);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(opener_thread, "AppLogOpen");
    go = true;
    cv.notify_all();
  }
  // The drive answers late: the worker closes the file it got.
  EXPECT_TRUE(drive->wait_closed());
}

// ---- sessions ----

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : utc_("UTC") {}

  AppLogOptions options(std::shared_ptr<FakeDrive> drive = nullptr) {
    AppLogOptions o;
    o.clock = [this] { return clock_; };
    if (drive) o.open_steps = fake_steps(drive);
    return o;
  }
  fs::path session_path() const {
    return tmp_.path() / "logs" / app_log::session_file_name(clock_);
  }

  testsupport::LocalZone utc_;
  testsupport::TempDir tmp_;
  timefmt::TimePoint clock_ = at(45000);
};

TEST_F(SessionTest, ASessionFileHasItsHeaderRuleAndOneLinePerMessage) {
  AppLog log(options());
  log.log("before the session");  // no file yet
  const auto path = log.start_session(tmp_.path().string(), {"Quorvane 0.1.0", "", "folder: /x"});
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, session_path().string());
  EXPECT_EQ(log.log_path(), path);
  log.log("✅ Report written");
  log.log("two\nlines", "CUSTOM");
  log.log("plain", "");  // an empty category is inferred
  log.end_session();
  EXPECT_EQ(log.log_path(), std::nullopt);
  log.log("after the session");

  EXPECT_EQ(read_lines(*path), (std::vector<std::string>{
                                   "Quorvane 0.1.0",
                                   "",
                                   "folder: /x",
                                   std::string(72, '-'),
                                   "2026-05-01 14:03:07.045 | INFO  | REPORT | ✅ Report written",
                                   "2026-05-01 14:03:07.045 | INFO  | CUSTOM | two",
                                   "lines",
                                   "2026-05-01 14:03:07.045 | INFO  | APP    | plain",
                               }));
  log.end_session();  // twice does no harm
}

TEST_F(SessionTest, TwoStartsInOneSecondContinueOneFileAndAnEmptyFolderClosesTheSession) {
  AppLog log(options());
  ASSERT_TRUE(log.start_session(tmp_.path().string(), {"first"}));
  log.log("one");
  ASSERT_TRUE(log.start_session(tmp_.path().string(), {"second"}));  // closes the first
  log.log("two");
  EXPECT_EQ(log.start_session("", {"third"}), std::nullopt);
  EXPECT_EQ(log.log_path(), std::nullopt);
  log.log("three");
  const auto lines = read_lines(session_path());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_NE(lines[2].find("| one"), std::string::npos);
  EXPECT_EQ(lines[3], "second");
  EXPECT_NE(lines[5].find("| two"), std::string::npos);
}

TEST_F(SessionTest, AStartLeavesAtMostThirtyFilesAndNeverItsOwn) {
  fs::create_directories(tmp_.path() / "logs");
  for (int i = 0; i < 35; ++i) {
    const fs::path p = tmp_.path() / "logs" / fmt::format("quorvane_old{}.log", i);
    std::ofstream(p) << i;
    // Older files and some dated in the future, as a share with a fast clock makes them.
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::hours(i < 5 ? 1 : -i));
  }
  std::ofstream(tmp_.path() / "logs" / "notes.txt") << "decoy";
  AppLog log(options());
  ASSERT_TRUE(log.start_session(tmp_.path().string()));
  log.end_session();
  int n = 0;
  for (const auto& e : fs::directory_iterator(tmp_.path() / "logs"))
    n += app_log::is_session_log_name(e.path().filename().string());
  EXPECT_EQ(n, 30);
  EXPECT_TRUE(fs::exists(session_path()));
  EXPECT_TRUE(fs::exists(tmp_.path() / "logs" / "notes.txt"));
}

TEST_F(SessionTest, TheWriterIsItsOwnNamedThread) {
  auto drive = std::make_shared<FakeDrive>();
  AppLog log(options(drive));
  ASSERT_TRUE(log.start_session(tmp_.path().string()));
  log.log("x");
  log.end_session();
  EXPECT_EQ(drive->writer_thread, "AppLogWriter");
  EXPECT_EQ(drive->lines.size(), 2u);
  EXPECT_EQ(drive->closes, 1);
}

TEST_F(SessionTest, LinesAFullDiskRefusesAreCountedAndSaidOnceOnScreen) {
  // The session's file is the kernel's full device: every write fails with ENOSPC.
  fs::create_directories(tmp_.path() / "logs");
  fs::create_symlink("/dev/full", session_path());
  AppLog log(options());
  log.attach_screen({});
  ASSERT_TRUE(log.start_session(tmp_.path().string(), {"header"}));
  log.log("a");
  log.log("b");
  log.take_screen_block();
  log.end_session();
  const auto said = log.take_screen_block();
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, "⚠️ Session log: 4 line(s) missing from " + session_path().string() +
                       " (4 could not be written: No space left on device) - they were shown on "
                       "screen only");
  // Said once: the next session, on a sound disk, says nothing.
  fs::remove(session_path());
  clock_ = at(3'000'000);
  ASSERT_TRUE(log.start_session(tmp_.path().string()));
  log.end_session();
  EXPECT_EQ(log.take_screen_block(), std::nullopt);
}

TEST_F(SessionTest, BehindAStalledDriveTheQueueKeepsTheNewestLinesAndCountsTheRest) {
  auto drive = std::make_shared<FakeDrive>();
  drive->hang = true;
  AppLogOptions o = options(drive);
  o.file_queue_cap = 5;
  AppLog log(o);
  log.attach_screen({});
  ASSERT_TRUE(log.start_session(tmp_.path().string(), {"header"}));
  ASSERT_TRUE(drive->wait_writes_started(1));  // the writer holds "header", stuck
  for (int i = 0; i < 20; ++i) log.log(fmt::format("line {}", i));
  log.take_screen_block();
  drive->release();
  log.end_session();
  ASSERT_EQ(drive->lines.size(), 6u);
  EXPECT_EQ(drive->lines[0], "header");
  EXPECT_NE(drive->lines[1].find("| line 15"), std::string::npos);  // the rule and 0..14 dropped
  EXPECT_NE(drive->lines[5].find("| line 19"), std::string::npos);
  const auto said = log.take_screen_block();
  ASSERT_TRUE(said);
  EXPECT_NE(said->find("16 line(s) missing"), std::string::npos) << *said;
  EXPECT_NE(said->find("16 dropped while the log drive did not keep up"), std::string::npos);
}

TEST_F(SessionTest, AWriterStuckAtStopIsAbandonedAndNeverTouchesTheNextSession) {
  auto stuck = std::make_shared<FakeDrive>();
  stuck->hang = true;
  auto sound = std::make_shared<FakeDrive>();
  auto which = std::make_shared<std::shared_ptr<FakeDrive>>(stuck);
  AppLogOptions o = options();
  o.end_join_s = 0.1;
  o.open_steps = [which](const fs::path&, const fs::path&, int) {
    return std::make_unique<FakeFile>(*which);
  };
  AppLog log(o);
  log.attach_screen({});
  ASSERT_TRUE(log.start_session(tmp_.path().string(), {"first"}));
  ASSERT_TRUE(stuck->wait_writes_started(1));
  log.log("old 1");
  const auto t0 = std::chrono::steady_clock::now();
  log.end_session();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  const auto said = log.take_screen_block();
  ASSERT_TRUE(said);
  EXPECT_NE(said->find("still waiting when the log drive stopped answering"), std::string::npos)
      << *said;

  *which = sound;
  clock_ = at(5'000'000);
  ASSERT_TRUE(log.start_session(tmp_.path().string(), {"second"}));
  log.log("new 1");
  stuck->release();  // the share wakes: the old writer drains only its own queue
  ASSERT_TRUE(stuck->wait_closed());
  log.end_session();
  ASSERT_EQ(stuck->lines.size(), 3u);
  EXPECT_EQ(stuck->lines[0], "first");
  EXPECT_NE(stuck->lines[2].find("old 1"), std::string::npos);
  ASSERT_EQ(sound->lines.size(), 3u);
  EXPECT_EQ(sound->lines[0], "second");
  EXPECT_NE(sound->lines[2].find("new 1"), std::string::npos);
}

TEST_F(SessionTest, AHungDriveAtStartRunsTheSessionWithoutAFileAndSaysSo) {
  // The drive answers only when the test lets it, after the log has given up.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    bool left = false;
  };
  auto gate = std::make_shared<Gate>();
  AppLogOptions o = options();
  EXPECT_EQ(o.open_timeout_s, 5.0);  // the program waits 5 s; this test 0.2 s
  o.open_timeout_s = 0.2;
  o.open_steps = [gate](const fs::path&, const fs::path&, int) {
    std::unique_lock lock(gate->m);
    gate->cv.wait(lock, [&] { return gate->go; });
    gate->left = true;
    gate->cv.notify_all();
    return std::unique_ptr<app_log::LogFile>();
  };
  {
    AppLog log(o);
    log.attach_screen({});
    EXPECT_EQ(open_session_log(log, tmp_.path().string(), {}), std::nullopt);
    EXPECT_EQ(log.log_path(), std::nullopt);
    EXPECT_EQ(log.take_screen_block(),
              "[14:03:07] 📝 Session log unavailable (log folder not writable) - the on-screen log "
              "still works");
  }
  std::unique_lock lock(gate->m);
  gate->go = true;
  gate->cv.notify_all();
  EXPECT_TRUE(gate->cv.wait_for(lock, 10s, [&] { return gate->left; }));
}

TEST_F(SessionTest, StartingSaysWhereTheFileIsOrWhyThereIsNone) {
  AppLog log(options());
  log.attach_screen({});
  const auto path = open_session_log(log, tmp_.path().string(), {"h"});
  ASSERT_TRUE(path);
  EXPECT_EQ(log.take_screen_block(), "[14:03:07] 📝 Session log: " + *path);
  log.end_session();
  // The message is also the session file's first line after the header.
  EXPECT_NE(read_lines(*path).at(2).find("| APP    | 📝 Session log: "), std::string::npos);

  // Starting itself fails (here the clock, read first for the file's name).
  AppLogOptions broken = options();
  int calls = 0;
  broken.clock = [&calls]() -> timefmt::TimePoint {
    if (calls++ == 0) throw std::runtime_error("clock failed");
    return at();
  };
  AppLog bad(broken);
  bad.attach_screen({});
  EXPECT_EQ(open_session_log(bad, tmp_.path().string(), {}), std::nullopt);
  EXPECT_EQ(bad.take_screen_block(), "[14:03:07] Session log unavailable: clock failed");
}

// ---- the screen buffer ----

TEST_F(SessionTest, ScreenLinesAreBufferedOnlyWithAViewAndBoundedToTheBlockCap) {
  AppLogOptions o = options();
  o.block_cap = 3;
  AppLog log(o);
  log.log("headless");  // no view: nothing buffered
  EXPECT_EQ(log.take_screen_block(), std::nullopt);

  std::atomic<int> wakes = 0;
  log.attach_screen({[&] { ++wakes; }, {}});
  for (int i = 0; i < 5; ++i) log.log(fmt::format("m{}", i));
  EXPECT_EQ(wakes, 5);
  EXPECT_EQ(log.take_screen_block(), "[14:03:07] m2\n[14:03:07] m3\n[14:03:07] m4");
  EXPECT_EQ(log.take_screen_block(), std::nullopt);

  log.detach_screen();
  log.log("after");
  EXPECT_EQ(wakes, 5);
  EXPECT_EQ(log.take_screen_block(), std::nullopt);
}

TEST(AppLogEntry, MessagesBeforeTheLogExistsReachItsScreenButNoFile) {
  install_app_log(nullptr);
  append_log("early one");
  append_log("early two");
  auto log = std::make_shared<AppLog>();
  log->attach_screen({});
  install_app_log(log);
  append_log("late");
  const auto block = log->take_screen_block();
  install_app_log(nullptr);
  ASSERT_TRUE(block);
  const auto lines = pyfmt::splitlines(*block);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with("] early one"));
  EXPECT_TRUE(lines[1].ends_with("] early two"));
  EXPECT_TRUE(lines[2].ends_with("] late"));
}

TEST_F(SessionTest, FourThreadsLoggingAtOnceLoseNoLineOnScreenOrInTheFile) {
  AppLog log(options());
  log.attach_screen({[] {}, {}});
  ASSERT_TRUE(log.start_session(tmp_.path().string()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 250; ++i) log.log(fmt::format("t{} m{}", t, i));
    });
  }
  for (auto& th : threads) th.join();
  log.end_session();
  EXPECT_EQ(pyfmt::splitlines(log.take_screen_block().value_or("")).size(), 1000u);
  EXPECT_EQ(read_lines(session_path()).size(), 1001u);  // the rule and 1000 lines
}

}  // namespace
}  // namespace qv
