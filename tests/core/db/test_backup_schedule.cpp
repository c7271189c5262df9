// When the window backs the project up, what it logs and records, and the
// copying thread: one at a time, failures reported, bounded waits, nothing
// delivered after its owner let go.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "core/db/backup_schedule.h"
#include "support/gate.h"
#include "support/quiet_project.h"
#include "support/temp_dir.h"

namespace qv::backup_schedule {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

BackupContext base_ctx() {
  BackupContext c;
  c.has_db = true;
  c.db_path = "/data/ProjectA/ProjectA.db";
  c.now_utc = "2026-10-17T12:00:00";
  c.journal_mode = "wal";
  return c;
}

TEST(BackupDecision, RefusalsAndDueRulesPerReason) {
  struct Case {
    const char* name;
    std::function<void(BackupContext&)> edit;
    std::string reason;
    bool starts;
  };
  const std::vector<Case> cases = {
      {"never backed up, timer", [](BackupContext&) {}, "timer", true},
      {"no database", [](BackupContext& c) { c.has_db = false; }, "manual", false},
      {"one running", [](BackupContext& c) { c.running = true; }, "manual", false},
      {"no file path", [](BackupContext& c) { c.db_path.clear(); }, "manual", false},
      {"disabled timer", [](BackupContext& c) { c.policy.enabled = false; }, "timer", false},
      {"disabled line", [](BackupContext& c) { c.policy.enabled = false; }, "line", false},
      {"disabled manual", [](BackupContext& c) { c.policy.enabled = false; }, "manual", true},
      {"after_line off", [](BackupContext& c) { c.policy.after_line = false; }, "line", false},
      {"line 30 min after last", [](BackupContext& c) { c.last_utc = "2026-10-17T11:30:00"; },
       "line", false},
      {"line 60 min after last", [](BackupContext& c) { c.last_utc = "2026-10-17T11:00:00"; },
       "line", true},
      {"timer 11 h after last", [](BackupContext& c) { c.last_utc = "2026-10-17T01:00:00"; },
       "timer", false},
      {"timer 12 h after last", [](BackupContext& c) { c.last_utc = "2026-10-17T00:00:00"; },
       "timer", true},
      {"temp folder timer", [](BackupContext& c) { c.in_temp_folder = true; }, "timer", false},
      {"temp folder line", [](BackupContext& c) { c.in_temp_folder = true; }, "line", false},
      {"temp folder manual", [](BackupContext& c) { c.in_temp_folder = true; }, "manual", true},
      {"monitoring, not WAL, timer",
       [](BackupContext& c) {
         c.monitoring = true;
         c.journal_mode = "delete";
       },
       "timer", false},
      {"monitoring, not WAL, line",
       [](BackupContext& c) {
         c.monitoring = true;
         c.journal_mode = "delete";
       },
       "line", true},
      {"stopped, not WAL, timer", [](BackupContext& c) { c.journal_mode = ""; }, "timer", true},
      {"monitoring, WAL, timer", [](BackupContext& c) { c.monitoring = true; }, "timer", true},
      {"unknown reason", [](BackupContext&) {}, "sometimes", false},
  };
  for (const auto& c : cases) {
    BackupContext ctx = base_ctx();
    c.edit(ctx);
    BackupAsk ask;
    ask.reason = c.reason;
    EXPECT_EQ(decide_backup(ctx, ask).has_value(), c.starts) << c.name;
  }
}

TEST(BackupDecision, FolderAndKeepFallBackToTheSettings) {
  BackupContext ctx = base_ctx();
  ctx.policy.keep = 9;
  auto plan = decide_backup(ctx, {"manual", std::nullopt, 0});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->keep, 9);
  EXPECT_EQ(plan->folder, fs::path("/data/ProjectA/backups"));
  plan = decide_backup(ctx, {"manual", std::string(""), 3});
  EXPECT_EQ(plan->keep, 3);
  EXPECT_EQ(plan->folder, fs::path("/data/ProjectA/backups"));
  plan = decide_backup(ctx, {"manual", std::string("/mnt/usb/bk"), std::nullopt});
  EXPECT_EQ(plan->folder, fs::path("/mnt/usb/bk"));
  EXPECT_EQ(plan->reason, "manual");
}

TEST(BackupDecision, TemporaryFolderAlsoThroughALink) {
  testsupport::TempDir tmp("qv-bk-tmp");
  testsupport::TempDir elsewhere("qv-bk-else");
  const fs::path fake_tmp = tmp / "t";
  fs::create_directories(fake_tmp / "proj");
  std::ofstream(fake_tmp / "proj" / "p.db") << "x";
  fs::create_directories(elsewhere / "proj");
  std::ofstream(elsewhere / "proj" / "q.db") << "x";
  fs::create_directory_symlink(fake_tmp / "proj", elsewhere / "link");
  fs::create_directories(tmp / "t-sibling");

  EXPECT_TRUE(in_temp_folder(fake_tmp / "proj" / "p.db", fake_tmp));
  EXPECT_TRUE(in_temp_folder(elsewhere / "link" / "p.db", fake_tmp));  // the link's target counts
  EXPECT_FALSE(in_temp_folder(elsewhere / "proj" / "q.db", fake_tmp));
  EXPECT_FALSE(in_temp_folder(tmp / "t-sibling" / "x.db", fake_tmp));  // a prefix is no parent
  // A link to the temporary folder itself resolves the same way.
  fs::create_directory_symlink(fake_tmp, elsewhere / "tmp-link");
  EXPECT_TRUE(in_temp_folder(fake_tmp / "proj" / "p.db", elsewhere / "tmp-link"));
}

TEST(BackupTexts, LogLinesOfSuccessAndFailure) {
  BackupOutcome ok;
  ok.result.ok = true;
  ok.result.path = "/data/ProjectA/backups/ProjectA_backup_20261017-010000.db";
  ok.result.bytes = 12345678;
  ok.result.seconds = 0.84;
  ok.result.pruned = {"a", "b"};
  EXPECT_EQ(outcome_log_line(ok),
            "💾 Project database backed up: ProjectA_backup_20261017-010000.db (12.3 MB, 0.8 s); "
            "2 older backup(s) removed");
  ok.result.pruned.clear();
  EXPECT_EQ(outcome_log_line(ok),
            "💾 Project database backed up: ProjectA_backup_20261017-010000.db (12.3 MB, 0.8 s)");
  BackupOutcome bad;
  EXPECT_EQ(outcome_log_line(bad), "💾 Project database backup failed: unknown");
  bad.result.error = "not enough free space";
  EXPECT_EQ(outcome_log_line(bad), "💾 Project database backup failed: not enough free space");
}

TEST(BackupTexts, LastBackupIsRecordedOnlyForTheProjectStillOpen) {
  BackupOutcome ok;
  ok.result.ok = true;
  ok.result.path = "/p/backups/x.db";
  ok.result.bytes = 42;
  ok.db = "/p/A.db";
  const auto rec = last_backup_record(ok, std::string("/p/A.db"), "2026-10-17T01:00:00");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->dump(), R"({"utc":"2026-10-17T01:00:00","path":"/p/backups/x.db","bytes":42})");
  EXPECT_EQ(last_backup_utc(*rec), "2026-10-17T01:00:00");
  EXPECT_FALSE(last_backup_record(ok, std::string("/p/B.db"), "x"));  // switched away
  EXPECT_FALSE(last_backup_record(ok, std::nullopt, "x"));
  ok.result.ok = false;
  EXPECT_FALSE(last_backup_record(ok, std::string("/p/A.db"), "x"));
  EXPECT_FALSE(last_backup_utc(Json()));
  EXPECT_FALSE(last_backup_utc(Json::object({{"utc", 5}})));
}

// ---- the thread ----

struct RunnerFixture : ::testing::Test {
  testsupport::TempDir dir{"qv-bk-run"};
  std::shared_ptr<ProjectDatabase> db = std::make_shared<ProjectDatabase>(
      (dir / "ProjectA.db").string(), testsupport::quiet_db_options());
  std::mutex m;
  std::condition_variable cv;
  std::vector<BackupOutcome> got;

  BackupRunner::Done sink() {
    return [this](BackupOutcome o) {
      std::lock_guard lock(m);
      got.push_back(std::move(o));
      cv.notify_all();
    };
  }
  bool wait_results(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 20s, [&] { return got.size() >= n; });
  }
  BackupPlan plan(const char* reason = "manual") { return {reason, dir / "backups", 2}; }
};

TEST_F(RunnerFixture, RealCopyReportsItsFileAndTheDatabase) {
  db->set_setting("probe", 1);
  ASSERT_TRUE(db->flush(5.0));
  BackupRunner runner;
  ASSERT_TRUE(runner.start(db, plan("line"), sink()));
  ASSERT_TRUE(wait_results(1));
  ASSERT_TRUE(runner.wait(10s));
  const auto& o = got[0];
  EXPECT_TRUE(o.result.ok) << o.result.error;
  EXPECT_EQ(o.reason, "line");
  EXPECT_EQ(o.db, db->db_path());
  EXPECT_TRUE(fs::exists(o.result.path));
  EXPECT_TRUE(outcome_log_line(o).starts_with("💾 Project database backed up: ProjectA_backup_"));
}

TEST_F(RunnerFixture, ThrownErrorBecomesTypeAndMessage) {
  BackupRunner runner([](const ProjectDatabase&, const BackupPlan&) -> db_backup::BackupResult {
    throw std::runtime_error("disk I/O error");
  });
  ASSERT_TRUE(runner.start(db, plan(), sink()));
  ASSERT_TRUE(wait_results(1));
  EXPECT_FALSE(got[0].result.ok);
  EXPECT_EQ(got[0].result.error, "std::runtime_error: disk I/O error");
  EXPECT_EQ(outcome_log_line(got[0]),
            "💾 Project database backup failed: std::runtime_error: disk I/O error");
}

TEST_F(RunnerFixture, OneCopyAtATimeAndAHungCopyIsLetGoAfterTheBound) {
  auto gate = testsupport::Gate::make();
  std::atomic<int> copies{0};
  std::weak_ptr<ProjectDatabase> watch = db;
  auto runner =
      std::make_unique<BackupRunner>([gate, &copies](const ProjectDatabase&, const BackupPlan&) {
        ++copies;
        gate->wait();  // a drive that stops answering
        db_backup::BackupResult r;
        r.ok = true;
        return r;
      });
  ASSERT_TRUE(runner->start(db, plan(), sink()));
  ASSERT_TRUE(gate->wait_for_waiters(1));
  EXPECT_TRUE(runner->busy());
  EXPECT_FALSE(runner->start(db, plan(), sink()));  // a second request while one runs
  EXPECT_FALSE(runner->wait(50ms));

  // The owner goes (a project switch or close): the wait is bounded, and the
  // copy keeps the database alive until it ends.
  runner->close_bound = 50ms;
  runner.reset();
  db.reset();
  EXPECT_FALSE(watch.expired());
  gate->open();
  for (int i = 0; i < 2000 && !watch.expired(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(watch.expired());  // released by the thread once the copy ended
  std::lock_guard lock(m);
  EXPECT_TRUE(got.empty());  // nothing delivered to an owner that let go
  EXPECT_EQ(copies.load(), 1);
}

TEST_F(RunnerFixture, AFinishedRunnerStartsAgain) {
  std::atomic<int> n{0};
  BackupRunner runner([&n](const ProjectDatabase&, const BackupPlan&) {
    db_backup::BackupResult r;
    r.ok = (++n % 2) == 1;
    return r;
  });
  ASSERT_TRUE(runner.start(db, plan(), sink()));
  ASSERT_TRUE(wait_results(1));
  ASSERT_TRUE(runner.wait(10s));
  ASSERT_TRUE(runner.start(db, plan(), sink()));
  ASSERT_TRUE(wait_results(2));
  EXPECT_TRUE(got[0].result.ok);
  EXPECT_FALSE(got[1].result.ok);
  EXPECT_FALSE(runner.start(nullptr, plan(), sink()));
}

}  // namespace
}  // namespace qv::backup_schedule
