// The log panel's "📂 Logs" and "💾 Save Log" buttons, pressed as the crew
// presses them: the folder of session logs goes to the desktop's file
// browser, or a box says why there is none; the on-screen log is saved as a
// UTF-8 text file through the chosen path, or a box says why it was not.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTextEdit>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "window_fixture.h"

namespace qv {
namespace {

using testsupport::WindowFixture;
using testsupport::WindowOptions;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WindowLogButtonsTest, LogsOpensTheProjectsLogFolderOrSaysWhyThereIsNone) {
  struct Case {
    const char* what;
    bool with_db;
    bool logs_folder;
    const char* box;  // nullptr: no box, the folder is opened
  };
  const Case cases[] = {
      {"no project", false, false, "Open a project first."},
      {"never monitored", true, false,
       "No session logs yet - they are written from the moment monitoring starts."},
      {"logs written", true, true, nullptr},
  };
  for (const Case& c : cases) {
    WindowFixture f(WindowOptions{.with_db = c.with_db});
    QuorvaneWindow& w = f.make();
    const std::filesystem::path logs = f.dir / "logs";
    if (c.logs_folder) std::filesystem::create_directories(logs);
    f.prompts->shown.clear();
    w.btn_log_folder->click();
    if (c.box) {
      ASSERT_EQ(f.prompts->shown.size(), 1u) << c.what;
      EXPECT_EQ(f.prompts->shown[0].kind, "information") << c.what;
      EXPECT_EQ(f.prompts->shown[0].title, "Session logs") << c.what;
      EXPECT_EQ(f.prompts->shown[0].text, c.box) << c.what;
      EXPECT_TRUE(f.opened_folders.empty()) << c.what;
    } else {
      EXPECT_TRUE(f.prompts->shown.empty()) << c.what;
      ASSERT_EQ(f.opened_folders.size(), 1u) << c.what;
      EXPECT_TRUE(std::filesystem::equivalent(f.opened_folders[0].toStdString(), logs)) << c.what;
    }
    EXPECT_EQ(f.logged("not part of this program yet"), 0) << c.what;
    w.close();
  }
}

TEST(WindowLogButtonsTest, SaveLogWritesTheOnScreenLogOverAnyOldFileAndSaysWhere) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w.append_log("⚠️ Gun 12 auto-fire – Ström 1002P1");
  w.append_log("Second line");
  const std::filesystem::path target = f.dir / "saved" / "quorvane-log.txt";
  std::filesystem::create_directories(target.parent_path());
  { std::ofstream(target) << "STALE content of an earlier, longer log\n"; }
  f.prompts->shown.clear();
  f.prompts->chosen.push_back(QString::fromStdString(target.string()));

  w.btn_log_save->click();

  ASSERT_EQ(f.prompts->shown.size(), 1u);
  EXPECT_EQ(f.prompts->shown[0].kind, "save");
  EXPECT_EQ(f.prompts->shown[0].title, "Save log");
  EXPECT_EQ(f.prompts->shown[0].text, "Text (*.txt)");
  EXPECT_EQ(f.prompts->shown[0].suggested, "quorvane-log.txt");
  const std::string saved = read_file(target);
  EXPECT_NE(saved.find("⚠️ Gun 12 auto-fire – Ström 1002P1\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Second line"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("STALE"), std::string::npos) << saved;
  // Exactly what the screen showed before the "saved" line was added.
  EXPECT_EQ(f.logged("Log saved: " + target.string()), 1);
  EXPECT_EQ(saved.find("Log saved"), std::string::npos);
  // Nothing but the file itself is left in its folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
  w.close();
}

TEST(WindowLogButtonsTest, ACancelledOrFailedSaveLogsNothingAndAFailureSaysWhy) {
  for (const bool cancel : {true, false}) {
    WindowFixture f;
    QuorvaneWindow& w = f.make();
    w.append_log("Line to keep");
    const std::filesystem::path target = f.dir / "no such folder" / "log.txt";
    if (!cancel) f.prompts->chosen.push_back(QString::fromStdString(target.string()));
    f.prompts->shown.clear();
    const std::size_t lines_before = f.log().size();

    w.btn_log_save->click();

    EXPECT_EQ(f.log().size(), lines_before) << cancel;
    EXPECT_EQ(f.logged("Log saved"), 0) << cancel;
    EXPECT_FALSE(std::filesystem::exists(target.parent_path())) << cancel;
    ASSERT_EQ(f.prompts->shown.size(), cancel ? 1u : 2u) << cancel;
    if (!cancel) {
      EXPECT_EQ(f.prompts->shown[1].kind, "warning");
      EXPECT_EQ(f.prompts->shown[1].title, "Save log");
      const std::string& text = f.prompts->shown[1].text;
      EXPECT_EQ(text.rfind("Could not save: ", 0), 0u) << text;
      // The crew is told which path and why.
      EXPECT_NE(text.find(target.parent_path().string()), std::string::npos) << text;
      EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    }
    w.close();
  }
}

}  // namespace
}  // namespace qv
