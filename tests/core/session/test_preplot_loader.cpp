// The live check's preplot: read from the project in the background, used
// once it is there, a newer load winning over an older slow one, and a read
// that fails leaving no lookup.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/db/project_db.h"
#include "core/session/line_folders.h"
#include "core/session/preplot_loader.h"
#include "support/line_db.h"
#include "support/temp_dir.h"

namespace qv::monitoring {
namespace {

using Lookup = survey_stats::PreplotLookup;

template <class Pred>
bool wait_for(Pred pred, double seconds = 5.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct Project {
  testsupport::TempDir dir{"qv-preplot"};
  std::shared_ptr<ProjectDatabase> db =
      std::make_shared<ProjectDatabase>((dir / "project.db").string(), reporttest::quiet_options());
};

TEST(PreplotLoader, ReadsTheStoredPreplotInTheBackground) {
  Project p;
  p.db->replace_preplot(pyjson::loads(R"([["1001", 1000, 0, 0], ["1001", 1001, 0, 25],
                                           ["1001", 1003, 0, 75]])"),
                        Json{{"points", 3}});
  PreplotLoader loader;
  loader.load(p.db);
  ASSERT_TRUE(wait_for([&] { return loader.current() != nullptr; }));
  auto lookup = loader.current();
  lookup->note("1001P1001", 1000);
  lookup->note("1001P1001", 1001);
  EXPECT_EQ(lookup->planned("1001P1001", 1002), false);
  EXPECT_EQ(lookup->planned("1001P1001", 1003), true);

  // A project without a preplot, and no project at all: no lookup.
  Project empty;
  loader.load(empty.db, false);
  EXPECT_EQ(loader.current(), nullptr);
  loader.load(p.db, false);
  ASSERT_NE(loader.current(), nullptr);
  loader.load(nullptr);
  EXPECT_EQ(loader.current(), nullptr);
}

TEST(PreplotLoader, ANewerLoadWinsAndAFailingReadLeavesNone) {
  Project p;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> calls{0};
  PreplotLoader loader([&, gate](ProjectDatabase&) -> std::optional<Lookup> {
    const int n = ++calls;
    if (n == 1) gate.wait();  // the first load is slow
    if (n == 3) throw std::runtime_error("disk error");
    return Lookup();
  });
  loader.load(p.db);  // slow, older
  ASSERT_TRUE(wait_for([&] { return calls == 1; }));
  loader.load(p.db, false);  // newer, done at once
  auto newer = loader.current();
  ASSERT_NE(newer, nullptr);
  release.set_value();
  // The slow load's thread holds the database until it has ended.
  ASSERT_TRUE(wait_for([&] { return p.db.use_count() == 1; }));
  // The older result never replaces the newer one.
  EXPECT_EQ(loader.current(), newer);

  loader.load(p.db, false);  // throws inside: silently no lookup
  EXPECT_EQ(loader.current(), nullptr);
}

TEST(LineFolders, EachRealLinePointsAtTheSessionsFolder) {
  struct Case {
    const char* name;
    Json stored;
    std::vector<std::string> lines;
    std::string folder;
    std::optional<Json> expected;
  };
  const std::vector<Case> cases = {
      {"new lines",
       Json(),
       {"1001P1", "1002P1"},
       "1001P0001",
       Json{{"1001P1", "1001P0001"}, {"1002P1", "1001P0001"}}},
      {"kept entries",
       Json{{"0999P1", "old"}},
       {"1001P1"},
       "f",
       Json{{"0999P1", "old"}, {"1001P1", "f"}}},
      {"unchanged: nothing to write", Json{{"1001P1", "f"}}, {"1001P1"}, "f", std::nullopt},
      {"moved to another folder",
       Json{{"1001P1", "f"}},
       {"1001P1"},
       "f_2",
       Json{{"1001P1", "f_2"}}},
      {"off-line shots left out", Json(), {"Off-Line", "1001P1"}, "f", Json{{"1001P1", "f"}}},
      {"no lines", Json(), {}, "f", std::nullopt},
      {"no folder", Json(), {"1001P1"}, "", std::nullopt},
      {"a broken stored value starts afresh", Json("junk"), {"1001P1"}, "f", Json{{"1001P1", "f"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line_folders_update(c.stored, c.lines, c.folder), c.expected);
  }
  EXPECT_EQ(session_folder_name("/p/npz/1001P0001_2"), "1001P0001_2");
  EXPECT_EQ(session_folder_name("/p/npz/1001P0001/"), "1001P0001");
}

}  // namespace
}  // namespace qv::monitoring
