// The writer thread: commit bounds, data version, bounded retry, the backlog
// under a held lock, the requests that wait, and what a rollback or a close
// may never lose.
#include <set>

#include "db_test_util.h"

namespace qv {
namespace {

using dbtest::count_rows;
using dbtest::fast_options;
using dbtest::insert_message;
using dbtest::Lines;
using dbtest::ManualClock;
using dbtest::OtherConnection;
using dbtest::pb_message;
using dbtest::wait_until;

class WriterTest : public ::testing::Test {
 protected:
  std::unique_ptr<ProjectDatabase> open(ProjectDatabase::Options options) {
    return std::make_unique<ProjectDatabase>(path_, std::move(options));
  }
  ProjectDatabase::Options options() { return fast_options(lines_, clock_); }

  testsupport::TempDir dir_;
  std::string path_ = (dir_ / "project.db").string();
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

// Gives the writer time to handle what is queued. It cannot be asked without
// a commit (flush and exec both commit), so a "nothing committed yet" check
// can only pass early, never fail early.
void let_writer_idle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

TEST_F(WriterTest, RowBoundCommitsOnceWhenReached) {
  struct Case {
    const char* journal;
    int bound;
  };
  for (const Case c : std::vector<Case>{{"WAL", 200}, {"DELETE", 100}}) {
    testsupport::TempDir dir;
    const std::string path = (dir / "p.db").string();
    auto o = options();
    o.journal_mode_request = c.journal;
    std::vector<long long> versions;  // outlives the database, whose close commits once more
    std::mutex m;
    ProjectDatabase db(path, o);
    db.set_on_data_committed([&](long long v) {
      std::lock_guard lock(m);
      versions.push_back(v);
    });
    // The clock never moves: only the row bound can commit.
    for (int i = 0; i < c.bound - 1; ++i) db.enqueue(pb_message("L1", i));
    let_writer_idle();
    EXPECT_EQ(db.data_version(), 0) << c.journal;
    EXPECT_EQ(count_rows(path), 0) << c.journal;
    db.enqueue(pb_message("L1", c.bound - 1));
    ASSERT_TRUE(wait_until([&] { return db.data_version() == 1; })) << c.journal;
    let_writer_idle();
    EXPECT_EQ(db.data_version(), 1) << c.journal;
    EXPECT_EQ(count_rows(path), c.bound) << c.journal;
    std::lock_guard lock(m);
    EXPECT_EQ(versions, std::vector<long long>{1});
  }
}

TEST_F(WriterTest, TimeBoundCountsFromTheLastCommit) {
  struct Case {
    const char* journal;
    double interval;
  };
  for (const Case c : std::vector<Case>{{"WAL", 1.0}, {"DELETE", 0.5}}) {
    testsupport::TempDir dir;
    const std::string path = (dir / "p.db").string();
    auto o = options();
    o.journal_mode_request = c.journal;
    ProjectDatabase db(path, o);
    ASSERT_TRUE(db.flush());  // the last commit: now
    // Just under the bound: no commit; the first row after it is committed at once, by itself.
    clock_->advance(c.interval * 0.9);
    db.enqueue(pb_message("L1", 1));
    let_writer_idle();
    EXPECT_EQ(db.data_version(), 1) << c.journal;
    EXPECT_EQ(count_rows(path), 0) << c.journal;
    clock_->advance(c.interval * 0.2);
    db.enqueue(pb_message("L1", 2));
    ASSERT_TRUE(wait_until([&] { return db.data_version() == 2; })) << c.journal;
    EXPECT_EQ(count_rows(path), 2);
    // The next row is within the bound of that commit and waits.
    db.enqueue(pb_message("L1", 3));
    let_writer_idle();
    EXPECT_EQ(count_rows(path), 2) << c.journal;
  }
}

TEST_F(WriterTest, IdleCommitWaitsForOneSecondAlsoWithoutWal) {
  for (const char* journal : {"WAL", "DELETE"}) {
    testsupport::TempDir dir;
    const std::string path = (dir / "p.db").string();
    auto o = options();
    o.journal_mode_request = journal;
    ProjectDatabase db(path, o);
    ASSERT_TRUE(db.flush());  // the last commit: now
    db.enqueue(insert_message("L1", 1, 10, 1));
    let_writer_idle();
    clock_->advance(0.6);  // past the halved bound, not past the idle age
    let_writer_idle();
    EXPECT_EQ(count_rows(path), 0) << journal;
    clock_->advance(0.5);
    // The version rises once the commit has returned, just after the rows show.
    ASSERT_TRUE(wait_until([&] { return db.data_version() == 2; })) << journal;
    EXPECT_EQ(count_rows(path), 10) << journal;
  }
}

TEST_F(WriterTest, LargeBatchIsCommittedRightAway) {
  auto db = open(options());
  db->enqueue(insert_message("L1", 1, 25, 10));  // 250 rows
  ASSERT_TRUE(wait_until([&] { return db->data_version() == 1; }));
  EXPECT_EQ(count_rows(path_), 250);
}

TEST_F(WriterTest, SettingCommitsPendingRowsWithIt) {
  auto db = open(options());
  db->enqueue(insert_message("L1", 1, 37, 1));
  let_writer_idle();
  EXPECT_EQ(count_rows(path_), 0);
  db->set_setting("sp_increment", 2);
  ASSERT_TRUE(wait_until([&] { return db->data_version() == 1; }));
  let_writer_idle();
  EXPECT_EQ(db->data_version(), 1);
  EXPECT_EQ(count_rows(path_), 37);
  EXPECT_EQ(dbtest::stored_setting(path_, "sp_increment"), "2");
}

TEST_F(WriterTest, RowsFromManyThreadsArriveExactlyOnceAndVersionsRunInOrder) {
  auto o = fast_options(lines_);  // real clock
  std::vector<long long> versions;
  std::mutex m;
  auto db = open(o);
  db->set_on_data_committed([&](long long v) {
    std::lock_guard lock(m);
    versions.push_back(v);
  });
  constexpr int THREADS = 8;
  constexpr int SHOTS = 60;
  constexpr int GUNS = 13;
  std::vector<std::thread> producers;
  for (int t = 0; t < THREADS; ++t) {
    producers.emplace_back([&, t] {
      for (int s = 0; s < SHOTS; ++s)
        db->enqueue(insert_message("L" + std::to_string(t), s, 1, GUNS));
    });
  }
  for (auto& p : producers) p.join();
  ASSERT_TRUE(db->flush(10.0));
  EXPECT_EQ(count_rows(path_), THREADS * SHOTS * GUNS);
  std::lock_guard lock(m);
  ASSERT_FALSE(versions.empty());
  for (std::size_t i = 0; i < versions.size(); ++i)
    EXPECT_EQ(versions[i], static_cast<long long>(i + 1));
  EXPECT_EQ(db->data_version(), static_cast<long long>(versions.size()));
  // Batching: far fewer commits than messages.
  EXPECT_LT(versions.size(), static_cast<std::size_t>(THREADS * SHOTS / 4));
}

TEST_F(WriterTest, ThrowingCallbacksDisturbNothing) {
  auto db = open(options());
  db->set_on_data_committed([](long long) { throw std::runtime_error("viewer gone"); });
  db->set_on_writer_error([](const std::string&) { throw std::runtime_error("log gone"); });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->flush());
  EXPECT_EQ(db->data_version(), 3);
  db->enqueue(WriterMessage{"hist", HistWrite{"no_such_kind", {{1LL}}}});
  db->enqueue(insert_message("L1", 1, 1, 1));
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(count_rows(path_), 1);
  EXPECT_EQ(lines_->count_containing("writer error during history no_such_kind"), 1);
}

TEST_F(WriterTest, PermanentFailuresAreNotRetriedAndCostWhatTheyCarried) {
  auto o = options();
  std::atomic<int> sleeps{0};
  o.sleep = [&](double) { ++sleeps; };
  o.retry_sleeps = {0.25, 0.5, 1.0, 2.0, 4.0};
  std::vector<std::string> seen;
  std::mutex m;
  auto db = open(o);
  db->set_on_writer_error([&](const std::string& l) {
    std::lock_guard lock(m);
    seen.push_back(l);
  });
  // A P/B for a shot without a row, at a shot point SQLite stores as NULL.
  db->enqueue(pb_message("L1", std::nan("")));
  db->enqueue(WriterMessage{"hist", HistWrite{"bogus", {{1LL}, {2LL}}}});
  db->enqueue(WriterMessage{"hist", HistWrite{"handover_delete", {{1LL, 2LL}}}});
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(sleeps.load(), 0);
  const auto all = lines_->all();
  ASSERT_EQ(all.size(), 3u) << lines_->joined();
  EXPECT_EQ(
      all[0].rfind(
          "[ProjectDB] writer error during pb: SQLITE_CONSTRAINT: NOT NULL constraint failed", 0),
      0u);
  EXPECT_TRUE(all[0].ends_with(" - 1 row(s) lost")) << all[0];
  EXPECT_EQ(all[1],
            "[ProjectDB] writer error during history bogus: std::invalid_argument: unknown history "
            "key 'bogus' - 2 "
            "row(s) lost");
  EXPECT_NE(
      all[2].find(
          "writer error during history handover_delete: std::invalid_argument: incorrect number of "
          "bindings"),
      std::string::npos);
  std::lock_guard lock(m);
  EXPECT_EQ(seen, all);
}

TEST_F(WriterTest, TransientFailureIsRetriedWithGrowingSleeps) {
  auto o = options();
  std::vector<double> sleeps;
  auto elapsed = std::make_shared<double>(0.0);
  o.retry_sleeps = {0.25, 0.5, 1.0, 2.0, 4.0};
  o.sleep = [&sleeps, elapsed](double s) {
    sleeps.push_back(s);
    *elapsed += s;
  };
  auto db = open(o);
  // Fails as a busy database would until 1.2 s have passed.
  int attempts = 0;
  const Json value = dbtest::Peer::run_on_writer(*db, "flaky", [&](SQLite::Database&) -> Json {
    ++attempts;
    if (*elapsed < 1.2) throw SQLite::Exception("database is locked", SQLITE_BUSY);
    return 7;
  });
  EXPECT_EQ(value, Json(7));
  EXPECT_EQ(attempts, 4);
  EXPECT_EQ(sleeps, (std::vector<double>{0.25, 0.5, 1.0}));
  EXPECT_TRUE(lines_->all().empty()) << lines_->joined();
}

TEST_F(WriterTest, ExecReportsItsOwnErrorAndKeepsRowsCommittedBeforeIt) {
  auto db = open(options());
  db->enqueue(insert_message("L1", 1, 12, 1));
  try {
    dbtest::Peer::run_on_writer(*db, "bbt_k_save", [](SQLite::Database& con) -> Json {
      con.exec("INSERT INTO bbt_k (gun_number, k_value) VALUES (1, 2.0)");
      throw std::runtime_error("k table unreadable");
    });
    FAIL() << "the failure did not reach the caller";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "k table unreadable");
  }
  EXPECT_EQ(count_rows(path_), 12);
  EXPECT_EQ(count_rows(path_, "bbt_k"), 0);
  EXPECT_EQ(lines_->all(), std::vector<std::string>{
                               "[ProjectDB] writer error during bbt_k_save: std::runtime_error: "
                               "k table unreadable - operation abandoned"});
  // A SQLite failure other than a lock reaches the caller as itself too.
  try {
    dbtest::Peer::run_on_writer(*db, "bbt_k_manual", [](SQLite::Database& con) -> Json {
      con.exec("INSERT INTO bbt_k (gun_number, k_value) VALUES (1, NULL)");
      return nullptr;
    });
    FAIL();
  } catch (const SQLite::Exception& e) {
    EXPECT_EQ(e.getErrorCode() & 0xff, SQLITE_CONSTRAINT);
  }
}

TEST_F(WriterTest, ExecWaitRunsOutButTheRequestStillRuns) {
  auto db = open(options());
  std::atomic<bool> ran{false};
  // Keep the writer busy, then ask with a short wait.
  auto blocker = std::make_shared<OneShotEvent>();
  std::thread busy([&] {
    dbtest::Peer::run_on_writer(
        *db, "busy",
        [blocker](SQLite::Database&) -> Json {
          blocker->wait_for(5.0);
          return nullptr;
        },
        10.0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  try {
    dbtest::Peer::run_on_writer(
        *db, "late",
        [&](SQLite::Database& con) -> Json {
          con.exec("INSERT INTO handovers (id) VALUES (5)");
          con.exec("COMMIT");
          ran = true;
          return nullptr;
        },
        0.1);
    FAIL();
  } catch (const SQLite::Exception& e) {
    EXPECT_STREQ(e.what(), "database is locked");
    EXPECT_EQ(e.getErrorCode(), SQLITE_BUSY);
  }
  blocker->set();
  busy.join();
  ASSERT_TRUE(db->flush());
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(count_rows(path_, "handovers"), 1);
}

TEST_F(WriterTest, HeldLockSendsRowsToTheBacklogAndNothingIsLost) {
  auto db = open(options());
  OtherConnection other(path_);
  other.lock_writes();
  db->enqueue(insert_message("L1", 1, 4, 3));  // 12 rows
  db->enqueue(pb_message("L1", 2, 9.5));
  ASSERT_TRUE(wait_until([&] { return lines_->count_containing("writer error during pb") == 1; }));
  EXPECT_EQ(lines_->all().at(0),
            "[ProjectDB] writer error during insert: SQLITE_BUSY: database is locked - 12 row(s) "
            "buffered for retry");
  EXPECT_EQ(lines_->all().at(1),
            "[ProjectDB] writer error during pb: SQLITE_BUSY: database is locked - 1 row(s) "
            "buffered for retry");
  other.release();
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(count_rows(path_), 12);
  // The P/B update followed its rows: it updated the stored gun-0 row, no placeholder.
  SQLite::Database raw(path_, SQLite::OPEN_READONLY, dbtest::BUSY_MS);
  EXPECT_EQ(raw.execAndGet("SELECT pb_ratio FROM shot_data WHERE shot_point=2 AND gun_number=0")
                .getDouble(),
            9.5);
  EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM shot_data WHERE pb_ratio IS NOT NULL").getInt(),
            1);
}

// Without WAL, a connection holding an exclusive lock keeps the writer from
// even setting up its connection. It must keep trying, not leave the project
// without a writer: rows queued meanwhile reach the file once the lock goes.
TEST_F(WriterTest, WriterThatCannotConnectKeepsTryingAndLosesNothing) {
  auto o = options();
  o.journal_mode_request = "DELETE";
  o.retry_sleeps = {0.005};
  OtherConnection other(path_);
  std::atomic<int> attempts{0};
  o.writer_connecting = [&] {
    if (attempts++ == 0) other.db().exec("BEGIN EXCLUSIVE");
  };
  auto db = open(o);
  db->enqueue(insert_message("L1", 1, 2, 3));  // 6 rows
  ASSERT_TRUE(wait_until([&] { return attempts.load() >= 3; }));
  EXPECT_EQ(lines_->count_containing("[ProjectDB] writer could not start: "), 1);
  EXPECT_EQ(lines_->count_containing("- retrying"), 1);
  other.release();
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(count_rows(path_), 6);
  EXPECT_EQ(lines_->count_containing("[ProjectDB] writer started after "), 1);
}

TEST_F(WriterTest, BacklogOverflowDropsTheOldestAndCountsThem) {
  auto o = options();
  o.retry_buffer_cap = 100;
  auto db = open(o);
  OtherConnection other(path_);
  other.lock_writes();
  db->enqueue(insert_message("L1", 0, 60, 1));
  db->enqueue(insert_message("L1", 60, 60, 1));
  db->enqueue(insert_message("L1", 120, 30, 1));
  ASSERT_TRUE(wait_until([&] { return lines_->count_containing("row(s) LOST") == 2; }));
  EXPECT_EQ(lines_->count_containing(
                "[ProjectDB] retry backlog overflow: 20 oldest row(s) LOST (cap 100)"),
            1);
  EXPECT_EQ(lines_->count_containing(
                "[ProjectDB] retry backlog overflow: 30 oldest row(s) LOST (cap 100)"),
            1);
  other.release();
  ASSERT_TRUE(db->flush());
  // The 100 newest shots survive.
  SQLite::Database raw(path_, SQLite::OPEN_READONLY, dbtest::BUSY_MS);
  EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM shot_data").getInt(), 100);
  EXPECT_EQ(raw.execAndGet("SELECT min(shot_point) FROM shot_data").getDouble(), 50.0);
}

TEST_F(WriterTest, OtherHoldingsAreCappedToo) {
  auto o = options();
  o.retry_holding_cap = 3;
  auto db = open(o);
  OtherConnection other(path_);
  other.lock_writes();
  for (int i = 0; i < 5; ++i) db->enqueue(dbtest::ff_message("L1", i));
  ASSERT_TRUE(wait_until([&] { return lines_->count_containing("far_field row(s) LOST") == 2; }));
  EXPECT_EQ(lines_->count_containing(
                "[ProjectDB] retry backlog overflow: 1 oldest far_field row(s) LOST (cap 3)"),
            2);
  other.release();
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(count_rows(path_, "far_field"), 3);
}

TEST_F(WriterTest, HeldSettingKeepsOnlyItsLatestValueAndANewerWriteWins) {
  auto o = options();
  o.queue_wait_s = 30.0;  // no idle drain: only flushes write the backlog
  auto db = open(o);
  OtherConnection other(path_);
  other.lock_writes();
  db->set_setting("theme_note", "first");
  db->set_setting("theme_note", "second");
  ASSERT_TRUE(wait_until([&] { return lines_->count_containing("during setting") == 2; }));
  other.release();
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(dbtest::stored_setting(path_, "theme_note"), "\"second\"");

  other.lock_writes();
  db->set_setting("theme_note", "held");
  ASSERT_TRUE(wait_until([&] { return lines_->count_containing("during setting") == 3; }));
  other.release();
  db->set_setting("theme_note", "newest");  // succeeds and drops the held value
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(dbtest::stored_setting(path_, "theme_note"), "\"newest\"");
}

// A setting write or an "exec" that stays locked must not take the rows
// already applied in the open transaction with it.
TEST_F(WriterTest, LockedSettingOrExecNeverDiscardsPendingRows) {
  for (const bool use_exec : {false, true}) {
    testsupport::TempDir dir;
    const std::string path = (dir / "p.db").string();
    auto o = options();
    o.journal_mode_request = "DELETE";  // readers block commits here
    o.queue_wait_s = 30.0;
    ProjectDatabase db(path, o);
    db.enqueue(insert_message("L1", 1, 37, 1));
    let_writer_idle();
    OtherConnection reader(path);
    reader.hold_read();
    std::exception_ptr exec_error;
    if (use_exec) {
      try {
        dbtest::Peer::run_on_writer(
            db, "preplot remove",
            [](SQLite::Database& con) -> Json {
              con.exec("DELETE FROM preplot");
              con.exec("COMMIT");
              return nullptr;
            },
            5.0);
      } catch (...) {
        exec_error = std::current_exception();
      }
      EXPECT_TRUE(project_db::is_locked_error(exec_error));
    } else {
      db.set_setting("sp_increment", 2);
      ASSERT_TRUE(wait_until([&] { return lines_->count_containing("during setting") >= 1; }));
    }
    reader.release();
    ASSERT_TRUE(db.flush());
    EXPECT_EQ(count_rows(path), 37) << (use_exec ? "exec" : "setting") << "\n" << lines_->joined();
    if (!use_exec) {
      EXPECT_EQ(dbtest::stored_setting(path, "sp_increment"), "2");
    }
  }
}

TEST_F(WriterTest, BacklogEntryThatFailsForGoodIsDroppedOnce) {
  auto db = open(options());
  OtherConnection other(path_);
  other.lock_writes();
  // Held while locked: a batch with one row SQLite refuses, and a P/B that
  // would create a row with no shot point.
  auto batch = insert_message("L1", 1, 3, 1);
  std::get<std::vector<ShotRowMap>>(batch.payload)[1].set("line_name", nullptr);
  db->enqueue(std::move(batch));
  db->enqueue(pb_message("L2", std::nan("")));
  db->enqueue(pb_message("L1", 3, 4.0));
  db->set_setting("after", 1);
  ASSERT_TRUE(wait_until([&] { return lines_->count_containing("during setting") == 1; }));
  other.release();
  ASSERT_TRUE(db->flush());
  ASSERT_TRUE(db->flush());
  let_writer_idle();
  EXPECT_EQ(count_rows(path_), 2);
  EXPECT_EQ(dbtest::stored_setting(path_, "after"), "1");
  SQLite::Database raw(path_, SQLite::OPEN_READONLY, dbtest::BUSY_MS);
  EXPECT_EQ(raw.execAndGet("SELECT pb_ratio FROM shot_data WHERE shot_point=3").getDouble(), 4.0);
  EXPECT_EQ(lines_->count_containing("writer error during insert: SQLITE_CONSTRAINT"), 1)
      << lines_->joined();
  EXPECT_EQ(lines_->count_containing("writer error during pb: SQLITE_CONSTRAINT"), 1)
      << lines_->joined();
  EXPECT_EQ(lines_->count_containing("- 1 row(s) lost"), 2);
}

TEST_F(WriterTest, FlushWhileStillLockedReturnsAndKeepsTheRowHeld) {
  auto db = open(options());
  OtherConnection other(path_);
  other.lock_writes();
  db->enqueue(insert_message("L1", 1, 1, 1));
  EXPECT_TRUE(db->flush());
  EXPECT_EQ(count_rows(path_), 0);
  other.release();
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(count_rows(path_), 1);
}

TEST_F(WriterTest, EmptyFlushStillCommitsOnce) {
  auto db = open(options());
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(db->data_version(), 1);
}

TEST_F(WriterTest, MalformedAndUnknownMessagesDoNotStopTheWriter) {
  auto db = open(options());
  db->enqueue(WriterMessage{"setting", PbUpdate{}});  // a setting that is not a (key, text) pair
  db->enqueue(WriterMessage{"frobnicate", std::monostate{}});
  db->enqueue(insert_message("L1", 1, 2, 1));
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(count_rows(path_), 2);
  const auto all = lines_->all();
  ASSERT_EQ(all.size(), 1u) << lines_->joined();
  EXPECT_EQ(all[0].rfind("[ProjectDB] writer loop error: ", 0), 0u);
}

TEST_F(WriterTest, MessagesBehindStopAreNeverHandled) {
  auto db = open(options());
  db->enqueue(insert_message("L1", 1, 2, 1));
  db->enqueue(WriterMessage{
      "stop", StopRequest{std::chrono::steady_clock::now() + std::chrono::seconds(2)}});
  db->set_setting("late", 1);
  ASSERT_TRUE(dbtest::Peer::core(*db).finished.wait_for(5.0));
  EXPECT_EQ(count_rows(path_), 2);  // the final commit took what came before
  EXPECT_EQ(dbtest::stored_setting(path_, "late"), "<none>");
  EXPECT_FALSE(db->flush(0.2));
  EXPECT_THROW(dbtest::Peer::run_on_writer(
                   *db, "after stop", [](SQLite::Database&) -> Json { return 1; }, 0.2),
               SQLite::Exception);
  // Closing says what was left unwritten instead of dropping it silently.
  db->close();
  EXPECT_EQ(lines_->count_containing(
                "[ProjectDB] writer stopped with 1 row(s) not written - 1 row(s) lost"),
            1)
      << lines_->joined();
}

TEST_F(WriterTest, StopFlagAloneEndsTheWriterAtAnIdlePoll) {
  auto db = open(options());
  db->enqueue(insert_message("L1", 1, 3, 1));
  let_writer_idle();
  dbtest::Peer::core(*db)._stop_event = true;
  ASSERT_TRUE(dbtest::Peer::core(*db).finished.wait_for(5.0));
  EXPECT_EQ(count_rows(path_), 3);
}

TEST_F(WriterTest, CloseWritesWhatTheBacklogHoldsOrSaysWhatIsLost) {
  for (const bool lock_stays : {false, true}) {
    testsupport::TempDir dir;
    const std::string path = (dir / "p.db").string();
    auto lines = std::make_shared<Lines>();
    auto o = fast_options(lines, clock_);
    o.queue_wait_s = 30.0;  // the backlog is only written by close itself
    o.close_wait_s = 2.0;
    auto db = std::make_unique<ProjectDatabase>(path, o);
    OtherConnection other(path);
    other.lock_writes();
    db->enqueue(insert_message("L1", 1, 5, 1));
    ASSERT_TRUE(wait_until([&] { return lines->count_containing("buffered for retry") == 1; }));
    if (!lock_stays) other.release();
    const auto start = std::chrono::steady_clock::now();
    db->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    if (lock_stays) {
      EXPECT_EQ(lines->count_containing(
                    "[ProjectDB] writer stopped with 5 row(s) not written - 5 row(s) lost"),
                1)
          << lines->joined();
      other.release();
      EXPECT_EQ(count_rows(path), 0);
    } else {
      EXPECT_EQ(count_rows(path), 5);
      EXPECT_EQ(lines->count_containing("lost"), 0) << lines->joined();
    }
  }
}

TEST_F(WriterTest, ReadersSeeOnlyCommittedRowsOnTheirOwnConnection) {
  auto db = open(options());
  db->enqueue(insert_message("L1", 1, 3, 1));
  let_writer_idle();
  EXPECT_EQ(std::get<long long>(db->query("SELECT count(*) AS n FROM shot_data")[0]["n"]), 0);
  ASSERT_TRUE(db->flush());
  const QueryResult rows = db->query(
      "SELECT line_name, shot_point FROM shot_data WHERE shot_point >= ? ORDER BY shot_point",
      {2.0});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], rows[0]["line_name"]);
  EXPECT_EQ(std::get<double>(rows[1]["shot_point"]), 3.0);
  EXPECT_THROW(rows[0]["nope"], std::out_of_range);

  SQLite::Database* mine = &dbtest::Peer::read_con(*db);
  EXPECT_EQ(&dbtest::Peer::read_con(*db), mine);
  SQLite::Database* theirs = nullptr;
  std::thread([&] { theirs = &dbtest::Peer::read_con(*db); }).join();
  EXPECT_NE(theirs, mine);
  EXPECT_THROW(db->query("SELECT nothing FROM nowhere"), SQLite::Exception);
  EXPECT_EQ(&dbtest::Peer::read_con(*db), mine);  // the connection stays after a failed statement
}

}  // namespace
}  // namespace qv
