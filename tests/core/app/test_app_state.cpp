#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/app/app_state.h"
#include "core/common/pyjson.h"
#include "core/db/project_db.h"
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

// ---- reading ----

class AppStateReadTest : public AppStateTest {
 protected:
  // A project database file that exists.
  std::string existing(const std::string& name) const {
    const std::string p = project(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p) << "db";
    return p;
  }
  PathProbe disk = [](const std::vector<std::string>& paths) { return probe_regular_files(paths); };
};

TEST_F(AppStateReadTest, WithoutAFileNothingIsStored) {
  EXPECT_EQ(get_stored_projects(where_).last, std::nullopt);
  EXPECT_TRUE(get_stored_projects(where_).recent.empty());
  EXPECT_EQ(get_last_project(where_, disk), std::nullopt);
  EXPECT_TRUE(get_recent_projects(where_, disk).empty());
}

TEST_F(AppStateReadTest, ADeletedProjectIsStoredButNotOffered) {
  const std::string kept = existing("kept");
  const std::string gone = existing("gone");
  set_last_project(kept, where_);
  set_last_project(gone, where_);
  std::filesystem::remove(gone);

  const StoredProjects stored = get_stored_projects(where_);
  EXPECT_EQ(stored.last, gone);
  EXPECT_EQ(stored.recent, (std::vector<std::string>{gone, kept}));
  EXPECT_EQ(get_recent_projects(where_, disk), (std::vector<std::string>{kept}));
  EXPECT_EQ(get_last_project(where_, disk), std::nullopt);

  set_last_project(kept, where_);
  EXPECT_EQ(get_last_project(where_, disk), kept);
}

TEST_F(AppStateReadTest, AFolderIsNoLastProject) {
  const std::string folder = (root_ / "projects").string();
  write_file(R"({"last_project_db": ")" + folder + R"(", "recent_projects": [")" + folder +
             R"("]})");
  EXPECT_EQ(get_last_project(where_, disk), std::nullopt);
  EXPECT_TRUE(get_recent_projects(where_, disk).empty());
  EXPECT_EQ(get_stored_projects(where_).last, folder);
}

TEST_F(AppStateReadTest, StoredValuesOfTheWrongKindAreDropped) {
  const std::string a = existing("a");
  struct Case {
    std::string content;
    std::optional<std::string> last;
    std::vector<std::string> recent;
  };
  const std::vector<Case> cases = {
      {R"({"last_project_db": "", "recent_projects": ["", 3, null, ")" + a + R"("]})",
       std::nullopt,
       {a}},
      {R"({"last_project_db": 7, "recent_projects": "x"})", std::nullopt, {}},
      {R"([")" + a + R"("])", std::nullopt, {}},
      {"{not json", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    write_file(c.content);
    const StoredProjects stored = get_stored_projects(where_);
    EXPECT_EQ(stored.last, c.last) << c.content;
    EXPECT_EQ(stored.recent, c.recent) << c.content;
    EXPECT_EQ(get_recent_projects(where_, disk), c.recent) << c.content;
    EXPECT_EQ(get_last_project(where_, disk), std::nullopt) << c.content;
  }
}

TEST_F(AppStateReadTest, AStoredProjectWhoseDriveDoesNotAnswerCountsAsAbsent) {
  const std::string a = existing("a");
  const std::string b = existing("b");
  set_last_project(b, where_);
  set_last_project(a, where_);
  std::vector<std::vector<std::string>> asked;
  PathProbe hung_b = [&](const std::vector<std::string>& paths) {
    asked.push_back(paths);
    std::vector<PathState> out;
    for (const auto& p : paths) out.push_back(p == b ? PathState::no_answer : PathState::file);
    return out;
  };
  EXPECT_EQ(get_recent_projects(where_, hung_b), (std::vector<std::string>{a}));
  set_last_project(b, where_);
  EXPECT_EQ(get_last_project(where_, hung_b), std::nullopt);
  // Every path of a list is asked in one round, so one bound covers them all.
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{a, b}, {b}}));
}

TEST_F(AppStateReadTest, TheDiskProbeTellsFilesFromFoldersAndMissingPaths) {
  const std::string file = existing("f");
  const std::string folder = (root_ / "projects").string();
  const std::string missing = (root_ / "nothing.db").string();
  std::filesystem::create_symlink(file, root_ / "link.db");
  EXPECT_EQ(probe_regular_files({file, folder, missing, (root_ / "link.db").string()}),
            (std::vector<PathState>{PathState::file, PathState::not_file, PathState::not_file,
                                    PathState::file}));
  EXPECT_TRUE(probe_regular_files({}).empty());
}

// The program's own road: HOME and TMPDIR as the process has them, and the
// project database recording itself as it opens.
TEST(AppStateOfTheProgram, TheFirstProjectOpenedOutsideTheTemporaryFolderIsRecordedAtHome) {
  testsupport::TempDir dir;
  for (const char* sub : {"home", "tmp", "projects"})
    std::filesystem::create_directories(dir / sub);
  const AppStateEnv before = env();
  const char* home = std::getenv("HOME");
  const std::optional<std::string> old_home =
      home ? std::optional<std::string>(home) : std::nullopt;
  const char* tmp = std::getenv("TMPDIR");
  const std::optional<std::string> old_tmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  set_env(default_env());
  const std::filesystem::path file = dir / "home" / ".quorvane_app_state.json";
  EXPECT_EQ(env().state_file, file);

  { ProjectDatabase scratch((dir / "tmp" / "scratch.db").string()); }
  EXPECT_FALSE(std::filesystem::exists(file));
  const std::string p = (dir / "projects" / "Survey.db").string();
  { ProjectDatabase db(p); }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\n  \"last_project_db\": \"" + p +
                            "\",\n  \"recent_projects\": [\n    \"" + p + "\"\n  ]\n}");

  set_env(before);
  for (const auto& [name, value] : {std::pair{"HOME", old_home}, std::pair{"TMPDIR", old_tmp}}) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

}  // namespace
}  // namespace qv::app_state
