// Where the program finds its side files: the legacy settings file and the
// gun map live in the user's config or data folders, never in the folder the
// program was started from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <filesystem>
#include <fstream>

#include "core/config/gun_map.h"
#include "core/db/settings_store.h"
#include "qt/app/program.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class SideFileTest : public ::testing::Test {
 protected:
  SideFileTest() {
    org_ = QCoreApplication::organizationName();
    app_ = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName("Velmora");
    QCoreApplication::setApplicationName("Quorvane");
    config_ = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).toStdString();
    data_ = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
    cwd_ = fs::current_path();
    fs::current_path(start_.path());
  }
  ~SideFileTest() override {
    fs::current_path(cwd_);
    std::error_code ec;
    fs::remove_all(config_, ec);
    fs::remove_all(data_, ec);
    settings_store::set_settings_file(settings_store::SETTINGS_FILE);
    gun_map::set_script_dir({});
    QCoreApplication::setOrganizationName(org_);
    QCoreApplication::setApplicationName(app_);
  }
  static void put(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{}";
  }

  QString org_, app_;
  fs::path config_, data_, cwd_;
  testsupport::TempDir start_;  // the folder the program was started from
};

TEST_F(SideFileTest, TheUsersConfigFolderComesFirstThenTheDataFolders) {
  ASSERT_TRUE(config_.string().starts_with(qgetenv("XDG_CONFIG_HOME").toStdString()));
  put(start_ / "monitor_settings.json");  // a stray file is never taken
  EXPECT_EQ(side_file("monitor_settings.json"), config_ / "monitor_settings.json");
  put(data_ / "monitor_settings.json");
  EXPECT_EQ(side_file("monitor_settings.json"), data_ / "monitor_settings.json");
  put(config_ / "monitor_settings.json");
  EXPECT_EQ(side_file("monitor_settings.json"), config_ / "monitor_settings.json");
}

TEST_F(SideFileTest, TheSettingsStoreAndTheGunMapAreToldWhereTheirFilesAre) {
  put(start_ / "gun_map.txt");
  put(data_ / "gun_map.txt");
  locate_side_files();
  EXPECT_EQ(settings_store::settings_file(), config_ / "monitor_settings.json");
  EXPECT_EQ(gun_map::script_dir(), data_);
}

}  // namespace
}  // namespace qv
