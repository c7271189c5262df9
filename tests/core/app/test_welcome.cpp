// The welcome screen's words: greeting, news, manuals, the motion rule, the
// order of the stored projects and every text a project's details give; and
// the greeting band's trace.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/app/welcome.h"
#include "core/common/timefmt.h"
#include "support/local_zone.h"
#include "support/temp_dir.h"

namespace qv::welcome {
namespace {

namespace fs = std::filesystem;

TEST(Greeting, FollowsTheHourOfTheDay) {
  const std::vector<std::pair<int, std::string>> cases = {
      {4, "Good evening"},    {5, "Good morning"},  {11, "Good morning"}, {12, "Good afternoon"},
      {17, "Good afternoon"}, {18, "Good evening"}, {23, "Good evening"}, {0, "Good evening"},
      {-1, "Good evening"},   {24, "Good evening"}};
  for (const auto& [hour, text] : cases) EXPECT_EQ(greeting_for(hour), text) << hour;
}

TEST(WhatsNew, APatchReleaseShowsItsMinorVersionsFirstThreeBullets) {
  const auto v231 = whats_new("2.31.0");
  ASSERT_TRUE(v231);
  EXPECT_EQ(v231->key, "2.31");
  ASSERT_EQ(v231->bullets.size(), 2u);
  EXPECT_EQ(v231->bullets[1],
            "NTBP sequences are counted apart in it: their shots, time and gun findings count, "
            "their shot points stay to shoot");

  const auto v229 = whats_new("2.29.4");
  ASSERT_TRUE(v229);
  EXPECT_EQ(v229->key, "2.29");
  ASSERT_EQ(v229->bullets.size(), 3u);
  EXPECT_EQ(v229->bullets[2].substr(0, 16), "Source Designer:");

  for (const char* v : {"2.26", "2.31.0.7"}) EXPECT_TRUE(whats_new(v)) << v;
  EXPECT_EQ(whats_new("2.26")->bullets.size(), 3u);
  for (const char* v : {"3.0.0", "2", "", "2.18", "2.3"}) EXPECT_FALSE(whats_new(v)) << v;
}

TEST(WhatsNew, TheTableHoldsThirteenVersionsNewestFirst) {
  const auto& table = whats_new_table();
  ASSERT_EQ(table.size(), 13u);
  EXPECT_EQ(table.front().key, "2.31");
  EXPECT_EQ(table.back().key, "2.19");
  EXPECT_EQ(table[10].bullets[2],
            "A \u2753 beside Default k in the Bubble Test explains how to choose k");
}

TEST(Manuals, BaseFoldersOfABuiltProgramAndOfASourceTree) {
  struct Case {
    std::optional<bool> frozen;
    std::string executable;
    std::string here;
    std::vector<std::string> dirs;
  };
  const std::vector<Case> cases = {
      {true,
       "/Applications/X.app/Contents/MacOS/x",
       "",
       {"/Applications/X.app/Contents/MacOS", "/Applications"}},
      {true, "/opt/x/bin/x", "", {"/opt/x/bin"}},
      {true, "/opt/y/Contents/MacOS/x", "", {"/opt/y/Contents/MacOS"}},
      {true, "/Applications/X.app/Contents/macos/x", "", {"/Applications/X.app/Contents/macos"}},
      {false, "", "/src/tree/app/component", {"/src/tree"}},
  };
  for (const auto& c : cases) EXPECT_EQ(manual_base_dirs(c.frozen, c.executable, c.here), c.dirs);

  // The running test program is a built program: its own folder comes first.
  const auto dirs = manual_base_dirs();
  ASSERT_FALSE(dirs.empty());
  EXPECT_TRUE(fs::exists(fs::path(dirs[0])));
  EXPECT_TRUE(fs::path(dirs[0]).is_absolute());
}

TEST(Manuals, EachIsTakenFromTheFirstFolderThatHasItAsAFile) {
  testsupport::TempDir dir;
  for (const char* base : {"a", "b"}) fs::create_directories(dir / base / "docs");
  std::ofstream(dir / "a" / "docs" / "Quorvane_User_Manual.pdf") << "%PDF";
  std::ofstream(dir / "b" / "docs" / "Quorvane_User_Manual.pdf") << "%PDF";
  std::ofstream(dir / "b" / "docs" / "Quorvane_FarField_Guide.pdf") << "%PDF";
  // A folder bearing a manual's name is no manual.
  fs::create_directories(dir / "a" / "docs" / "Quorvane_FarField_Guide.pdf");

  const auto found =
      find_manuals({(dir / "missing").string(), (dir / "a").string(), (dir / "b").string()});
  EXPECT_EQ(
      found,
      (std::map<std::string, std::string>{
          {"User Manual", (dir / "a" / "docs" / "Quorvane_User_Manual.pdf").string()},
          {"Far-Field Guide", (dir / "b" / "docs" / "Quorvane_FarField_Guide.pdf").string()}}));
  EXPECT_TRUE(find_manuals({}).empty());
  EXPECT_TRUE(find_manuals({(dir / "a").string()}).count("Far-Field Guide") == 0);
}

TEST(Motion, AllowedOnlyWithoutReduceMotionAndOutsideARemoteSession) {
  EXPECT_TRUE(motion_allowed(false, false));
  EXPECT_FALSE(motion_allowed(true, false));
  EXPECT_FALSE(motion_allowed(false, true));
  EXPECT_FALSE(motion_allowed(true, true));
  EXPECT_FALSE(remote_session());
}

TEST(ProjectOrder, LastFirstThenRecentWithoutEmptiesOrRepeats) {
  using V = std::vector<std::string>;
  struct Case {
    std::optional<std::string> last;
    V recent;
    V expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"a", "b", "a", ""}, {"a", "b"}},
      {"b", {"a", "b"}, {"b", "a"}},
      {"", {"x"}, {"x"}},
      {std::nullopt, {}, {}},
      {std::nullopt, {"/p/A.db", "/p/a.db", "/p//a.db"}, {"/p/A.db", "/p/a.db", "/p//a.db"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ordered_projects(c.last, c.recent), c.expected);
}

TEST(ProjectName, IsTheFileNamesStem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/surveys/North Sea/project.db", "project"},
      {"/surveys/block7.final.db", "block7.final"},
      {"/surveys/.db", ".db"},
      {"/surveys/..db", "..db"},
      {"/surveys/noext", "noext"},
      {"/surveys/folder/", ""},
      {"plain.sqlite", "plain"},
      {"C:\\x\\y.db", "C:\\x\\y"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(project_name(path), name) << path;
}

// Card texts are read in the machine's zone; the tests fix one.
class CardTextTest : public ::testing::Test {
 protected:
  static double local(int y, int mo, int d, int h, int mi) {
    return *timefmt::local_seconds_from_text(
               fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:00", y, mo, d, h, mi)) +
           0.25;
  }
  static ProjectInfo info(std::string_view state, std::optional<double> modified,
                          std::optional<std::string> line = std::nullopt,
                          std::optional<long long> shots = std::nullopt) {
    ProjectInfo i;
    i.path = "/p/x.db";
    i.state = std::string(state);
    i.modified = modified;
    i.last_line = std::move(line);
    i.n_shots = shots;
    return i;
  }
  testsupport::LocalZone zone_{"Europe/Oslo"};
};

TEST_F(CardTextTest, WhenTextComparesCalendarDatesOnly) {
  const LocalDateTime now{2026, 1, 1, 0, 1, 0};
  struct Case {
    double ts;
    std::string with_clock;
    std::string without;
  };
  const std::vector<Case> cases = {
      {local(2026, 1, 1, 0, 0), "today 00:00", "today"},
      {local(2025, 12, 31, 23, 59), "yesterday 23:59", "yesterday"},
      {local(2025, 12, 30, 9, 5), "30 Dec 2025", "30 Dec 2025"},
      {local(2026, 3, 28, 18, 30), "28 Mar", "28 Mar"},  // ahead of the clock
      {local(2027, 2, 3, 1, 0), "3 Feb 2027", "3 Feb 2027"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(when_text(c.ts, now), c.with_clock);
    EXPECT_EQ(when_text(c.ts, now, false), c.without);
  }
  EXPECT_EQ(when_text(std::nullopt, now), "");
  // Two days ago is a date, never "yesterday".
  EXPECT_EQ(when_text(local(2026, 6, 10, 23, 59), LocalDateTime{2026, 6, 12, 0, 0, 0}), "10 Jun");
  // Summer time: the hour is the local one of the file's own day.
  EXPECT_EQ(when_text(local(2026, 7, 1, 9, 5), LocalDateTime{2026, 7, 1, 12, 0, 0}), "today 09:05");
}

TEST_F(CardTextTest, ShotCountsReadAsTheCrewSaysThem) {
  const std::vector<std::pair<long long, std::string>> cases = {{1, "1 shot"},
                                                                {0, "0 shots"},
                                                                {999, "999 shots"},
                                                                {1000, "1,000 shots"},
                                                                {1234567, "1,234,567 shots"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(shots_text(n), text);
}

TEST_F(CardTextTest, CardLinesAndContinueDetailOfEveryState) {
  const LocalDateTime now{2026, 5, 4, 12, 0, 0};
  const double today_0905 = local(2026, 5, 4, 9, 5);
  const double sep_2025 = local(2025, 9, 28, 18, 30);
  struct Case {
    std::optional<ProjectInfo> info;
    std::string line1, line2, detail;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "", "", ""},
      {info(INFO_OK, today_0905, "L12", 1000), "L12", "1,000 shots \u00b7 today",
       "Last line L12 \u00b7 1,000 shots \u00b7 today 09:05"},
      {info(INFO_OK, std::nullopt, "L12", 1), "L12", "1 shot", "Last line L12 \u00b7 1 shot"},
      {info(INFO_EMPTY, sep_2025), "No lines yet", "28 Sep 2025",
       "No lines yet \u00b7 28 Sep 2025"},
      {info(INFO_ERROR, std::nullopt), "Details unavailable", "", "Details unavailable"},
      {info(INFO_ERROR, today_0905), "Details unavailable", "today",
       "Details unavailable \u00b7 today 09:05"},
      {info(INFO_MISSING, today_0905), "Not found", "", "Not found"},
  };
  for (const auto& c : cases) {
    const auto [one, two] = card_lines(c.info, now);
    EXPECT_EQ(one, c.line1);
    EXPECT_EQ(two, c.line2);
    EXPECT_EQ(continue_detail(c.info, now), c.detail);
  }
}

TEST(Trace, BandOf860By196) {
  const auto pts = trace_points(860, 196);
  ASSERT_EQ(pts.size(), 278u);
  EXPECT_DOUBLE_EQ(pts.front().x, 30.0);
  EXPECT_DOUBLE_EQ(pts.front().y, 164.0);
  EXPECT_NEAR(pts.back().x, 861.0, 1e-9);
  // The first swing goes up the screen, to its peak at x = 60.
  const auto top = std::min_element(pts.begin(), pts.end(),
                                    [](const auto& a, const auto& b) { return a.y < b.y; });
  EXPECT_NEAR(top->x, 60.0, 1e-9);
  EXPECT_NEAR(top->y, 142.56, 0.01);
  const auto low = std::max_element(pts.begin(), pts.end(),
                                    [](const auto& a, const auto& b) { return a.y < b.y; });
  EXPECT_NEAR(low->y, 180.99, 0.01);
}

TEST(Trace, NarrowBandsAndStepsThatGoNowhere) {
  const auto two = trace_points(30, 100);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_DOUBLE_EQ(two[1].x, 33.0);
  const auto one = trace_points(27, 100);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_DOUBLE_EQ(one[0].y, 68.0);
  EXPECT_TRUE(trace_points(26.9, 100).empty());
  EXPECT_TRUE(trace_points(860, 196, 0.0).empty());
  EXPECT_TRUE(trace_points(860, 196, -3.0).empty());
}

}  // namespace
}  // namespace qv::welcome
