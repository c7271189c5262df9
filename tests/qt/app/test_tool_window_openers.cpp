// The commands registered today: Manage Lines and SP Quality with their own
// checks and boxes, the Notch Depth window as an optional tool, and OK of
// the settings dialog making the new configuration current.
#include <gtest/gtest.h>

#include <QDialog>

#include "core/config/channel_sets.h"
#include "core/db/settings_store.h"
#include "qt/app/general_settings_dialog.h"
#include "qt/app/tool_window_openers.h"
#include "qt/config/line_manager_dialog.h"
#include "qt/qc/spec_check_viewer.h"
#include "support/line_db.h"
#include "support/qt/fake_project_prompts.h"
#include "support/quiet_project.h"

namespace qv {
namespace {

struct OpenersTest : ::testing::Test {
  reporttest::LineDb lines;
  std::shared_ptr<ProjectDatabase> db;
  std::shared_ptr<testsupport::FakeProjectPrompts> prompts =
      std::make_shared<testsupport::FakeProjectPrompts>();
  QWidget main_window;
  ToolWindowRegistry reg{&main_window, [this] { return db; }, prompts};
  bool monitoring = false;
  std::vector<std::string> steps;
  std::vector<std::string> ran;  // the class of each dialog run (it is gone afterwards)

  void SetUp() override {
    db = std::make_shared<ProjectDatabase>(lines.path(), testsupport::quiet_db_options());
    MainWindowHooks h;
    h.monitoring = [this] { return monitoring; };
    h.source_config = [] { return source_config::default_source_config_json(); };
    h.channel_sets = [] { return channel_sets::default_channel_sets(); };
    h.active_set = [] { return Json(1); };
    h.log = [this](const std::string& s) { steps.push_back("log:" + s); };
    h.store_config = [this](const ChannelSets&, const Json&, const Json&) {
      steps.push_back("store");
    };
    h.refresh_expected_nav_masks = [this] { steps.push_back("nav_masks"); };
    h.worker_set_source_config = [this](const Json&) { steps.push_back("worker"); };
    h.push_active_guns = [this](const std::optional<std::set<long long>>& g) {
      steps.push_back("active_guns:" + std::to_string(g ? g->size() : 0));
    };
    h.apply_graphs_refresh_interval = [this] { steps.push_back("interval"); };
    h.apply_neighbour_sound = [this] { steps.push_back("sound"); };
    register_main_tools(reg, h);
    reg.run_modal = [this](QDialog& d) {
      ran.push_back(d.metaObject()->className());
      return int(QDialog::Rejected);
    };
  }
  void TearDown() override { settings_store::set_project_db(nullptr); }
};

TEST_F(OpenersTest, ManageLinesRefusesWhileMonitoringAndWithoutData) {
  EXPECT_TRUE(reg.available(TOOL_LINE_MANAGER));
  monitoring = true;
  EXPECT_EQ(reg.open_dialog(TOOL_LINE_MANAGER), -1);
  monitoring = false;
  EXPECT_EQ(reg.open_dialog(TOOL_LINE_MANAGER), -1);  // no shot data yet
  std::shared_ptr<ProjectDatabase> none;
  std::swap(db, none);
  EXPECT_EQ(reg.open_dialog(TOOL_LINE_MANAGER), -1);
  std::swap(db, none);
  ASSERT_EQ(prompts->shown.size(), 3u);
  EXPECT_EQ(prompts->shown[0].title, "Monitoring Active");
  EXPECT_EQ(prompts->shown[0].text,
            "Stop monitoring first - lines cannot be deleted while shots are being acquired.");
  EXPECT_EQ(prompts->shown[1].title, "No Data");
  EXPECT_EQ(prompts->shown[1].text, "The project database holds no shot data yet.");
  EXPECT_EQ(prompts->shown[2].title, "No Project");
  EXPECT_EQ(prompts->shown[2].text, "Open or create a project first.");
  EXPECT_TRUE(ran.empty());

  lines.insert({reporttest::shot_row("L001", 1001, 1)});
  db = std::make_shared<ProjectDatabase>(lines.path(), testsupport::quiet_db_options());
  EXPECT_EQ(reg.open_dialog(TOOL_LINE_MANAGER), QDialog::Rejected);
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], "qv::LineManagerDialog");
  EXPECT_EQ(reg.window(TOOL_LINE_MANAGER), nullptr);  // not held after its run
}

TEST_F(OpenersTest, SpQualityOpensOnTheProjectOrSaysNoProject) {
  EXPECT_EQ(reg.open_dialog(TOOL_SPEC_CHECK), QDialog::Rejected);
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], "qv::spec_check::SpecCheckViewerDialog");
  db = nullptr;
  EXPECT_EQ(reg.open_dialog(TOOL_SPEC_CHECK), -1);
  ASSERT_EQ(prompts->shown.size(), 1u);
  EXPECT_EQ(prompts->shown[0].title, "No Project");
  EXPECT_EQ(prompts->shown[0].text, "No project database is open. Use 📁 Project… first.");
}

TEST_F(OpenersTest, NotchDepthIsAbsentWithoutItsStore) {
  EXPECT_FALSE(reg.available(TOOL_NOTCH_DEPTH));
  EXPECT_EQ(reg.open_tool(TOOL_NOTCH_DEPTH), nullptr);
  EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(OpenersTest, OkOfTheSettingsMakesTheConfigurationCurrentAndSavesIt) {
  settings_store::set_project_db(db);
  reg.run_modal = [this](QDialog& d) {
    ran.push_back(d.metaObject()->className());
    EXPECT_NE(dynamic_cast<GeneralSettingsDialog*>(&d), nullptr);
    return int(QDialog::Accepted);
  };
  EXPECT_EQ(reg.open_dialog(TOOL_SETTINGS), QDialog::Accepted);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"store", "nav_masks", "worker", "active_guns:12", "interval",
                                      "sound", "log:Settings updated and saved."}));
  ASSERT_TRUE(db->flush(5.0));
  EXPECT_FALSE(db->get_setting("source_config").is_null());
  EXPECT_FALSE(db->get_setting("channel_sets").is_null());

  // Cancel changes nothing and logs nothing.
  steps.clear();
  reg.run_modal = [](QDialog&) { return int(QDialog::Rejected); };
  EXPECT_EQ(reg.open_dialog(TOOL_SETTINGS), QDialog::Rejected);
  EXPECT_TRUE(steps.empty());

  // Without a project the dialog opens all the same.
  db = nullptr;
  EXPECT_EQ(reg.open_dialog(TOOL_SETTINGS), QDialog::Rejected);
  EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(OpenersTest, AppliedDesignBecomesCurrentAndIsCounted) {
  settings_store::set_project_db(db);
  Json design = Json::object();
  long long gun = 1;
  for (int s = 1; s <= 2; ++s)
    for (int a = 1; a <= 3; ++a)
      for (int g = 0; g < 4; ++g)
        design["sources"][std::to_string(s)]["subarrays"][std::to_string(a)]["guns"]
              [std::to_string(gun++)] = {{"active", g != 0}};  // inactive guns count too
  MainWindowHooks h;
  std::vector<std::string> got;
  h.store_config = [&](const ChannelSets&, const Json&, const Json&) { got.push_back("store"); };
  h.worker_set_source_config = [&](const Json&) { got.push_back("worker"); };
  h.push_active_guns = [&](const std::optional<std::set<long long>>& g) {
    got.push_back("active_guns:" + std::to_string(g ? g->size() : 0));
  };
  h.log = [&](const std::string& s) { got.push_back(s); };
  apply_designed_source_config(design, h, *prompts, &main_window);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "store", "worker", "active_guns:18",
                     "Applied source configuration from Array Designer: 2 source(s), 24 gun(s)."}));
  ASSERT_EQ(prompts->shown.size(), 1u);
  EXPECT_EQ(prompts->shown[0].title, "Source Configuration Applied");
  EXPECT_TRUE(prompts->shown[0].text.starts_with(
      "Source configuration updated: 2 source(s), 24 gun(s).\n"));
  ASSERT_TRUE(db->flush(5.0));
  EXPECT_EQ(db->get_setting("source_config")["sources"].size(), 2u);
}

}  // namespace
}  // namespace qv
