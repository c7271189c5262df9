// The main window's tool windows and review dialogs through the registry:
// one instance raised on a second press, "No Project", a constructor that
// throws, closing and re-opening, windows of a switched-away project closed,
// and the modal dialogs held only while they run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <stdexcept>

#include "core/db/project_db.h"
#include "qt/app/tool_windows.h"
#include "support/qt/fake_project_prompts.h"
#include "support/qt/wait_for.h"
#include "support/quiet_project.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

struct FakeTool : QWidget {
  explicit FakeTool(QWidget* parent) : QWidget(parent, Qt::Window) {}
  int refreshes = 0;
};

struct ToolWindowsTest : ::testing::Test {
  testsupport::TempDir dir{"qv-tools"};
  std::shared_ptr<ProjectDatabase> db = std::make_shared<ProjectDatabase>(
      (dir / "north.db").string(), testsupport::quiet_db_options());
  std::shared_ptr<ProjectDatabase> open_db = db;
  std::shared_ptr<testsupport::FakeProjectPrompts> prompts =
      std::make_shared<testsupport::FakeProjectPrompts>();
  QWidget main_window;
  ToolWindowRegistry reg{&main_window, [this] { return open_db; }, prompts};
  int builds = 0;
  bool fail = false;
  bool module = true;

  ToolWindowRegistry::ToolSpec spec(bool box, bool refresh) {
    ToolWindowRegistry::ToolSpec s;
    s.title = QStringLiteral("Survey");
    s.no_project_box = box;
    s.refresh_on_reopen = refresh;
    s.available = [this] { return module; };
    s.build = [this](ToolWindowRegistry::Db, QWidget* parent) -> QWidget* {
      if (fail) throw std::runtime_error("no gun map");  // the constructor fails
      ++builds;
      return new FakeTool(parent);
    };
    s.refresh = [](QWidget* w) { ++static_cast<FakeTool*>(w)->refreshes; };
    return s;
  }
  ~ToolWindowsTest() override {
    for (auto* w : main_window.findChildren<QWidget*>()) w->close();
    testsupport::settle(10);
  }
};

TEST_F(ToolWindowsTest, SecondPressRaisesTheSameWindowAndRefreshesWhereAsked) {
  reg.add_tool("survey", spec(true, true));
  reg.add_tool("handover", spec(false, false));
  QWidget* first = reg.open_tool("survey");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(first->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(first->parentWidget(), &main_window);
  EXPECT_EQ(reg.open_tool("survey"), first);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(static_cast<FakeTool*>(first)->refreshes, 1);
  QWidget* other = reg.open_tool("handover");
  EXPECT_EQ(reg.open_tool("handover"), other);
  EXPECT_EQ(static_cast<FakeTool*>(other)->refreshes, 0);  // only raised
  EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(ToolWindowsTest, WithoutAProjectSilentOrNoProjectBox) {
  reg.add_tool("survey", spec(true, false));
  reg.add_tool("gun_health", spec(false, false));
  open_db = nullptr;
  EXPECT_EQ(reg.open_tool("gun_health"), nullptr);
  EXPECT_TRUE(prompts->shown.empty());
  EXPECT_EQ(reg.open_tool("survey"), nullptr);
  ASSERT_EQ(prompts->shown.size(), 1u);
  EXPECT_EQ(prompts->shown[0].kind, "information");
  EXPECT_EQ(prompts->shown[0].title, "No Project");
  EXPECT_EQ(prompts->shown[0].text, "No project database is open. Use 📁 Project… first.");
  EXPECT_TRUE(prompts->shown[0].parented);
  EXPECT_EQ(builds, 0);
}

TEST_F(ToolWindowsTest, AbsentModuleOrUnregisteredCommandDoesNothing) {
  reg.add_tool("survey", spec(true, false));
  module = false;
  EXPECT_FALSE(reg.available("survey"));
  EXPECT_EQ(reg.open_tool("survey"), nullptr);
  EXPECT_FALSE(reg.available("designer"));
  EXPECT_EQ(reg.open_tool("designer"), nullptr);
  EXPECT_EQ(reg.open_dialog("designer"), -1);
  EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(ToolWindowsTest, ThrowingConstructorWarnsAndTheNextPressTriesAgain) {
  reg.add_tool("survey", spec(true, false));
  fail = true;
  EXPECT_EQ(reg.open_tool("survey"), nullptr);
  ASSERT_EQ(prompts->shown.size(), 1u);
  EXPECT_EQ(prompts->shown[0].kind, "warning");
  EXPECT_EQ(prompts->shown[0].title, "Survey");
  EXPECT_EQ(prompts->shown[0].text, "The window could not be opened: no gun map");
  EXPECT_EQ(reg.window("survey"), nullptr);
  fail = false;  // the cause is fixed
  EXPECT_NE(reg.open_tool("survey"), nullptr);
  EXPECT_EQ(builds, 1);
}

TEST_F(ToolWindowsTest, ClosedOrDestroyedWindowIsBuiltAnew) {
  reg.add_tool("survey", spec(true, false));
  QPointer<QWidget> first = reg.open_tool("survey");
  first->close();  // deleted on close
  ASSERT_TRUE(testsupport::wait_for([&] { return first.isNull(); }, 5000));
  EXPECT_EQ(reg.window("survey"), nullptr);
  QPointer<QWidget> second = reg.open_tool("survey");
  ASSERT_TRUE(second);
  delete second.data();  // gone before any event could clear the entry
  QWidget* third = reg.open_tool("survey");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(reg.window("survey"), third);
  EXPECT_EQ(builds, 3);
}

TEST_F(ToolWindowsTest, ASwitchClosesTheWindowsBuiltOnTheOldDatabase) {
  reg.add_tool("survey", spec(true, false));
  reg.add_tool("handover", spec(false, false));
  QPointer<QWidget> old_window = reg.open_tool("survey");
  auto next = std::make_shared<ProjectDatabase>((dir / "south.db").string(),
                                                testsupport::quiet_db_options());
  open_db = next;
  QPointer<QWidget> new_window = reg.open_tool("handover");
  reg.close_windows_of(db);
  ASSERT_TRUE(testsupport::wait_for([&] { return old_window.isNull(); }, 5000));
  EXPECT_TRUE(new_window);
  EXPECT_EQ(reg.window("handover"), new_window.data());
  EXPECT_NE(reg.open_tool("survey"), nullptr);  // built on the new database
  EXPECT_EQ(builds, 3);
}

// ---- modal review dialogs ----

TEST_F(ToolWindowsTest, DialogIsHeldOnlyWhileItRunsAndFailuresAreBoxed) {
  ToolWindowRegistry::DialogSpec d;
  int prechecks = 0;
  d.precheck = [&](const ToolWindowRegistry::Db& got, ProjectPrompts&, QWidget* parent) {
    EXPECT_EQ(got, db);
    EXPECT_EQ(parent, &main_window);
    return ++prechecks > 1;  // the first opening is refused by the check
  };
  bool throw_build = false;
  d.build = [&](ToolWindowRegistry::Db, QWidget* parent) -> QDialog* {
    if (throw_build) throw std::runtime_error("no such table: shots");
    return new QDialog(parent);
  };
  d.failure_title = QStringLiteral("SP Quality");
  d.failure_prefix = QStringLiteral("Could not open the SP quality view:\n");
  d.flush_s = 3.0;
  int accepted = 0;
  d.on_accepted = [&](QDialog&) { ++accepted; };
  reg.add_dialog("spec", std::move(d));

  QWidget* held = nullptr;
  reg.run_modal = [&](QDialog& dlg) {
    held = reg.window("spec");
    EXPECT_EQ(held, &dlg);
    return int(QDialog::Accepted);
  };
  EXPECT_EQ(reg.open_dialog("spec"), -1);
  EXPECT_EQ(reg.open_dialog("spec"), QDialog::Accepted);
  EXPECT_NE(held, nullptr);
  EXPECT_EQ(reg.window("spec"), nullptr);
  EXPECT_EQ(accepted, 1);

  reg.run_modal = [&](QDialog&) -> int { throw std::runtime_error("failed in the run"); };
  EXPECT_THROW(reg.open_dialog("spec"), std::runtime_error);
  EXPECT_EQ(reg.window("spec"), nullptr);  // cleared also when the run fails

  throw_build = true;
  EXPECT_EQ(reg.open_dialog("spec"), -1);
  ASSERT_FALSE(prompts->shown.empty());
  EXPECT_EQ(prompts->shown.back().kind, "critical");
  EXPECT_EQ(prompts->shown.back().title, "SP Quality");
  EXPECT_EQ(prompts->shown.back().text,
            "Could not open the SP quality view:\nno such table: shots");

  open_db = nullptr;
  EXPECT_EQ(reg.open_dialog("spec"), -1);
  EXPECT_EQ(prompts->shown.back().title, "No Project");
  EXPECT_EQ(accepted, 1);
}

}  // namespace
}  // namespace qv
