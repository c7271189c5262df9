#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/app/app_state.h"
#include "core/common/pyjson.h"
#include "support/temp_dir.h"

namespace qv::app_state {
namespace {

class AppStateTest : public ::testing::Test {
 protected:
  AppStateTest() {
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "tmp");
    std::filesystem::create_directories(root_ / "projects");
    where_ = AppStateEnv{root_ / "home" / std::string(APP_STATE_FILE_NAME), root_ / "tmp"};
  }

  std::string project(const std::string& name) const {
    return (root_ / "projects" / name / "p.db").string();
  }

  std::string read_file() const {
    std::ifstream in(where_.state_file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write_file(const std::string& text) const {
    std::ofstream(where_.state_file, std::ios::binary) << text;
  }

  testsupport::TempDir dir_;
  std::filesystem::path root_ = dir_.path();
  AppStateEnv where_;
};

TEST_F(AppStateTest, FirstProjectCreatesTheSixLineFile) {
  const std::string p = project("a");
  set_last_project(p, where_);
  EXPECT_EQ(read_file(), "{\n  \"last_project_db\": \"" + p +
                             "\",\n  \"recent_projects\": [\n    \"" + p + "\"\n  ]\n}");
}

TEST_F(AppStateTest, RecentListKeepsTheTenNewestWithoutDuplicates) {
  for (int i = 1; i <= 11; ++i) set_last_project(project("p" + std::to_string(i)), where_);
  Json state = pyjson::loads(read_file());
  ASSERT_EQ(state["recent_projects"].size(), 10u);
  EXPECT_EQ(state["recent_projects"][0], project("p11"));
  EXPECT_EQ(state["recent_projects"][9], project("p2"));

  // A project already third moves to the front; the length stays.
  const std::string third = state["recent_projects"][2];
  set_last_project(third, where_);
  state = pyjson::loads(read_file());
  EXPECT_EQ(state["last_project_db"], third);
  EXPECT_EQ(state["recent_projects"].size(), 10u);
  EXPECT_EQ(state["recent_projects"][0], third);
  EXPECT_EQ(state["recent_projects"][1], project("p11"));
  EXPECT_EQ(state["recent_projects"][3], project("p8"));
}

TEST_F(AppStateTest, OtherKeysStayAndNonAsciiPathsAreEscaped) {
  write_file(R"({"theme": "dark", "recent_projects": ["x"], "last_project_db": "x"})");
  const std::string p = project("Åland");
  set_last_project(p, where_);
  const std::string text = read_file();
  EXPECT_EQ(text.find("Å"), std::string::npos);
  EXPECT_NE(text.find("\\u00c5land"), std::string::npos);
  const Json state = pyjson::loads(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : state.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"theme", "recent_projects", "last_project_db"}));
  EXPECT_EQ(state["theme"], "dark");
  EXPECT_EQ(state["recent_projects"], Json::array({p, "x"}));
}

TEST_F(AppStateTest, UnreadableFileIsReplacedButOtherShapesAreLeftAlone) {
  struct Case {
    std::string content;
    bool rewritten;
  };
  const std::vector<Case> cases = {
      {"{not json", true},
      {"[1, 2]", false},
      {R"({"recent_projects": "abc"})", false},
      {R"({"recent_projects": null})", false},
  };
  const std::string p = project("b");
  for (const auto& c : cases) {
    write_file(c.content);
    set_last_project(p, where_);
    if (c.rewritten) {
      EXPECT_EQ(pyjson::loads(read_file()),
                (Json{{"last_project_db", p}, {"recent_projects", Json::array({p})}}));
    } else {
      EXPECT_EQ(read_file(), c.content);
    }
  }
}

TEST_F(AppStateTest, DatabasesInTheTemporaryFolderAreNeverRecorded) {
  std::filesystem::create_directories(root_ / "tmp" / "sub");
  std::filesystem::create_directory_symlink(root_ / "tmp" / "sub", root_ / "projects" / "link");
  std::filesystem::create_directories(root_ / "tmpfoo");
  set_last_project((root_ / "tmp" / "sub" / "x.db").string(), where_);
  set_last_project((root_ / "projects" / "link" / "y.db").string(), where_);
  set_last_project((root_ / "tmp" / "never" / "made" / "z.db").string(), where_);
  EXPECT_FALSE(std::filesystem::exists(where_.state_file));

  // A sibling folder whose name begins like the temporary folder's is a real place.
  const std::string sibling = (root_ / "tmpfoo" / "w.db").string();
  set_last_project(sibling, where_);
  EXPECT_EQ(pyjson::loads(read_file())["last_project_db"], sibling);
}

TEST_F(AppStateTest, UnwritableFileIsSwallowed) {
  AppStateEnv nowhere = where_;
  nowhere.state_file = root_ / "home" / "missing-folder" / "state.json";
  EXPECT_NO_THROW(set_last_project(project("c"), nowhere));
  EXPECT_FALSE(std::filesystem::exists(nowhere.state_file));
}

}  // namespace
}  // namespace qv::app_state
