// Switching the project: refused while monitoring, nothing on cancel, and
// otherwise the old project's state saved and its database closed before the
// new one is current, wired, titled, logged, warned about and offered the
// shot-management set-up 800 ms later.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QWidget>

#include "core/db/project_db.h"
#include "core/db/settings_store.h"
#include "qt/app/project_switcher.h"
#include "support/qt/fake_project_prompts.h"
#include "support/qt/wait_for.h"
#include "support/quiet_project.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

struct SwitcherTest : ::testing::Test {
  testsupport::TempDir dir{"qv-switch"};
  std::shared_ptr<ProjectDatabase> old_db = open("Old.db", "WAL");
  std::shared_ptr<ProjectDatabase> current = old_db;
  std::shared_ptr<ProjectDatabase> chosen;
  bool monitoring = false;
  std::vector<std::string> steps;
  std::vector<std::string> log;
  QString asked_with;
  QElapsedTimer since_switch;
  qint64 offered_after_ms = -1;
  std::shared_ptr<testsupport::FakeProjectPrompts> prompts =
      std::make_shared<testsupport::FakeProjectPrompts>();
  QWidget window;
  ProjectSwitcher* sw = nullptr;

  std::shared_ptr<ProjectDatabase> open(const std::string& name, const std::string& mode) {
    auto o = testsupport::quiet_db_options();
    o.journal_mode_request = mode;
    return std::make_shared<ProjectDatabase>((dir / name).string(), o);
  }

  void SetUp() override {
    ProjectSwitcher::Hooks h;
    h.monitoring = [this] { return monitoring; };
    h.current = [this] { return current; };
    h.choose = [this](QWidget*, const QString& path) {
      asked_with = path;
      return chosen;
    };
    h.save_ui_state = [this] {
      steps.push_back("save_ui_state");
      current->set_setting("ui_state", Json::object({{"segd_folder", "/old"}}));
    };
    h.release_backup = [this] { steps.push_back("release_backup"); };
    h.close_windows = [this](const std::shared_ptr<ProjectDatabase>& db) {
      steps.push_back(db == old_db ? "close_windows:old" : "close_windows:?");
    };
    h.set_current = [this](const std::shared_ptr<ProjectDatabase>& db) {
      steps.push_back("set_current");
      current = db;
    };
    h.load_configuration = [this] { steps.push_back("load_configuration"); };
    h.restore_ui_state = [this] { steps.push_back("restore_ui_state"); };
    h.log = [this](const std::string& s) { log.push_back(s); };
    h.offer_shot_setup = [this] { offered_after_ms = since_switch.elapsed(); };
    h.graphs_set_db = [this](const std::shared_ptr<ProjectDatabase>&) {
      steps.push_back("graphs_set_db");
    };
    sw = new ProjectSwitcher(&window, h, prompts);
    window.setWindowTitle("before");
  }
  void TearDown() override { settings_store::set_project_db(nullptr); }
};

TEST_F(SwitcherTest, RefusedWhileMonitoringAndNothingOnCancel) {
  monitoring = true;
  chosen = open("New.db", "WAL");
  sw->switch_project();
  ASSERT_EQ(prompts->shown.size(), 1u);
  EXPECT_EQ(prompts->shown[0].title, "Monitoring active");
  EXPECT_EQ(prompts->shown[0].text, "Stop monitoring before switching projects.");
  monitoring = false;
  chosen = nullptr;
  sw->switch_project();
  EXPECT_EQ(asked_with.toStdString(), old_db->db_path());
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(window.windowTitle(), "before");
  EXPECT_EQ(current, old_db);
}

TEST_F(SwitcherTest, SwitchSavesTheOldProjectFirstAndSettlesOnTheNewOne) {
  chosen = open("ProjectA.db", "DELETE");  // a project that did not get WAL
  std::vector<qint64> versions;
  QObject::connect(sw, &ProjectSwitcher::db_data_committed,
                   [&](qint64 v) { versions.push_back(v); });
  std::vector<QString> messages;
  QObject::connect(sw, &ProjectSwitcher::db_writer_error,
                   [&](const QString& m) { messages.push_back(m); });
  sw->wire();
  steps.clear();
  since_switch.start();
  sw->switch_project();
  EXPECT_EQ(steps, (std::vector<std::string>{"save_ui_state", "release_backup", "close_windows:old",
                                             "set_current", "graphs_set_db", "load_configuration",
                                             "restore_ui_state"}));
  EXPECT_EQ(current, chosen);
  EXPECT_EQ(settings_store::project_db(), chosen);
  EXPECT_EQ(window.windowTitle().toStdString(), "Quorvane v2.31.0  —  Project: ProjectA.db");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "Switched to project database: " + chosen->db_path());
  EXPECT_EQ(log[1], "Project directory: " + chosen->project_dir());
  EXPECT_TRUE(log[2].starts_with("WARNING: Project database is in 'delete' journal mode"));
  ASSERT_EQ(prompts->shown.size(), 1u);
  EXPECT_EQ(prompts->shown[0].title, "Project database");

  // The old project's UI state was written before its writer stopped.
  auto reopened = open("Old.db", "WAL");
  EXPECT_EQ(reopened->get_setting("ui_state")["segd_folder"], "/old");
  // A late write into the closed database is refused, and the log says so.
  old_db->set_setting("late", 1);
  ASSERT_TRUE(testsupport::wait_for([&] { return !messages.empty(); }, 5000));
  EXPECT_EQ(messages.back().toStdString(),
            "[ProjectDB] write refused - the database is closed (1 write(s) and 1 row(s) refused "
            "so far)");

  // The new database's commits reach the window as queued notices.
  chosen->set_setting("probe", 1);
  ASSERT_TRUE(chosen->flush(5.0));
  ASSERT_TRUE(testsupport::wait_for([&] { return !versions.empty(); }, 5000));

  // The set-up offer comes 800 ms after the switch, not at once.
  ASSERT_TRUE(testsupport::wait_for([&] { return offered_after_ms >= 0; }, 5000));
  EXPECT_GE(offered_after_ms, 800);
}

TEST_F(SwitcherTest, WalDatabaseGivesNoWarningAndWiringWithoutDatabaseWorks) {
  sw->warn_if_not_wal();
  EXPECT_TRUE(prompts->shown.empty());
  EXPECT_TRUE(log.empty());
  current = nullptr;
  sw->wire();
  sw->warn_if_not_wal();
  EXPECT_EQ(steps, (std::vector<std::string>{"graphs_set_db"}));
}

}  // namespace
}  // namespace qv
