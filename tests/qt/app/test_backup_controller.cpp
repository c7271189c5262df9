// The window's backups: the timers, the copy on its own thread with the
// outcome logged through the queued signal, db_backup_last recorded only in
// the project still open, one copy at a time, and a hung copy let go at a
// project switch.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <stdexcept>

#include "core/db/project_db.h"
#include "qt/app/backup_controller.h"
#include "support/gate.h"
#include "support/qt/wait_for.h"
#include "support/quiet_project.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

struct BackupControllerTest : ::testing::Test {
  testsupport::TempDir dir{"qv-bkc"};
  std::shared_ptr<ProjectDatabase> a = std::make_shared<ProjectDatabase>(
      (dir / "ProjectA.db").string(), testsupport::quiet_db_options());
  std::shared_ptr<ProjectDatabase> open = a;
  std::vector<std::string> log;
  bool in_tmp = false;
  bool monitoring = false;

  BackupController::Hooks hooks() {
    BackupController::Hooks h;
    h.db = [this] { return open; };
    h.monitoring = [this] { return monitoring; };
    h.log = [this](const std::string& s) { log.push_back(s); };
    h.in_temp_folder = [this](const std::filesystem::path&) { return in_tmp; };
    h.now_utc = [] { return std::string("2026-10-17T01:00:00"); };
    return h;
  }
};

TEST_F(BackupControllerTest, TimersAreTwoMinutesOnceThenEveryTenMinutes) {
  BackupController c(hooks());
  EXPECT_TRUE(c.first_timer()->isActive());
  EXPECT_TRUE(c.first_timer()->isSingleShot());
  EXPECT_EQ(c.first_timer()->interval(), 120000);
  EXPECT_TRUE(c.repeat_timer()->isActive());
  EXPECT_FALSE(c.repeat_timer()->isSingleShot());
  EXPECT_EQ(c.repeat_timer()->interval(), 600000);
}

TEST_F(BackupControllerTest, FirstTimedBackupIsCopiedLoggedAndRecorded) {
  BackupController c(hooks());
  c.first_timer()->start(0);  // what the timer does after 2 minutes
  ASSERT_TRUE(testsupport::wait_for([&] { return c.running() || !log.empty(); }));
  ASSERT_TRUE(testsupport::wait_for([&] { return !c.running(); }));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("💾 Project database backed up: ProjectA_backup_")) << log[0];
  const Json last = a->get_setting("db_backup_last");
  EXPECT_EQ(last["utc"], "2026-10-17T01:00:00");
  EXPECT_TRUE(std::filesystem::exists(last["path"].get<std::string>()));
  // Backed up a moment ago: the next tick finds nothing due.
  EXPECT_FALSE(c.maybe_backup("timer"));
}

TEST_F(BackupControllerTest, RefusalsOfTheWindowsSide) {
  BackupController c(hooks(), nullptr,
                     [](const ProjectDatabase&, const backup_schedule::BackupPlan&) {
                       db_backup::BackupResult r;
                       r.ok = true;
                       return r;
                     });
  in_tmp = true;
  EXPECT_FALSE(c.maybe_backup("timer"));
  EXPECT_FALSE(c.maybe_backup("line"));
  EXPECT_TRUE(c.maybe_backup("manual"));
  ASSERT_TRUE(testsupport::wait_for([&] { return !c.running(); }));
  open = nullptr;
  EXPECT_FALSE(c.maybe_backup("manual"));
}

TEST_F(BackupControllerTest, FailureIsLoggedAndTheNextBackupIsNotBlocked) {
  std::atomic<int> calls{0};
  BackupController c(hooks(), nullptr,
                     [&](const ProjectDatabase&, const backup_schedule::BackupPlan&) {
                       if (++calls == 1) throw std::runtime_error("disk I/O error");
                       return db_backup::BackupResult{};  // failed without a text
                     });
  ASSERT_TRUE(c.maybe_backup("manual"));
  ASSERT_TRUE(testsupport::wait_for([&] { return !c.running(); }));
  ASSERT_TRUE(c.maybe_backup("manual"));
  ASSERT_TRUE(testsupport::wait_for([&] { return !c.running(); }));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "💾 Project database backup failed: std::runtime_error: disk I/O error",
                     "💾 Project database backup failed: unknown"}));
  EXPECT_TRUE(a->get_setting("db_backup_last").is_null());
}

TEST_F(BackupControllerTest, AfterASwitchTheOldCopyIsRecordedNowhere) {
  auto gate = testsupport::Gate::make();
  BackupController c(hooks(), nullptr,
                     [gate](const ProjectDatabase&, const backup_schedule::BackupPlan&) {
                       gate->wait();
                       db_backup::BackupResult r;
                       r.ok = true;
                       r.path = "/bk/ProjectA_backup_20261017-010000.db";
                       return r;
                     });
  ASSERT_TRUE(c.maybe_backup("line"));
  ASSERT_TRUE(gate->wait_for_waiters(1));
  EXPECT_FALSE(c.maybe_backup("manual"));  // one copy at a time, manual too
  auto b = std::make_shared<ProjectDatabase>((dir / "ProjectB.db").string(),
                                             testsupport::quiet_db_options());
  open = b;  // the crew switched projects while the copy runs
  gate->open();
  ASSERT_TRUE(testsupport::wait_for([&] { return !c.running(); }));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("💾 Project database backed up: ProjectA_backup_"));
  EXPECT_TRUE(a->get_setting("db_backup_last").is_null());
  EXPECT_TRUE(b->get_setting("db_backup_last").is_null());
}

TEST_F(BackupControllerTest, AHungCopyIsLetGoAtASwitchAndKeepsItsDatabase) {
  auto gate = testsupport::Gate::make();
  std::weak_ptr<ProjectDatabase> watch = a;
  auto c = std::make_unique<BackupController>(
      hooks(), nullptr, [gate](const ProjectDatabase&, const backup_schedule::BackupPlan&) {
        gate->wait();  // a backup drive that stopped answering
        db_backup::BackupResult r;
        r.ok = true;
        return r;
      });
  ASSERT_TRUE(c->maybe_backup("manual"));
  ASSERT_TRUE(gate->wait_for_waiters(1));
  EXPECT_FALSE(c->release(50ms));  // bounded: the GUI thread goes on
  EXPECT_FALSE(c->running());
  // The next project can be backed up at once.
  open = std::make_shared<ProjectDatabase>((dir / "ProjectB.db").string(),
                                           testsupport::quiet_db_options());
  a.reset();
  EXPECT_FALSE(watch.expired());  // the copy still holds what it reads
  gate->open();
  ASSERT_TRUE(testsupport::wait_for([&] { return watch.expired(); }, 10000));
  testsupport::settle(30);
  EXPECT_TRUE(log.empty());  // the let-go copy's result is dropped
  c.reset();
}

}  // namespace
}  // namespace qv
