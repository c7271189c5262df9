// The polling folder watcher: listings and their differences, the SEG-D
// handler's filters, wording and cool-down, and the observer's thread on a
// real folder, with its stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "core/processing/folder_watcher.h"
#include "support/temp_dir.h"

namespace qv::folder_watcher {
namespace {

namespace fs = std::filesystem;
using Kind = FileSystemEvent::Kind;

Entry file(std::uint64_t inode, std::int64_t mtime = 1, std::uint64_t size = 10) {
  return Entry{false, 1, inode, mtime, size};
}

std::vector<FileSystemEvent> sorted(std::vector<FileSystemEvent> v) {
  std::sort(v.begin(), v.end(), [](const FileSystemEvent& a, const FileSystemEvent& b) {
    return std::tie(a.kind, a.src_path, a.dest_path) < std::tie(b.kind, b.src_path, b.dest_path);
  });
  return v;
}

TEST(FolderListingDiff, TellsCreatedDeletedModifiedAndMoved) {
  struct Case {
    const char* what;
    Snapshot before, after;
    std::vector<FileSystemEvent> events;
  };
  const Case cases[] = {
      {"nothing changed", {{"/d/a", file(1)}}, {{"/d/a", file(1)}}, {}},
      {"new file", {}, {{"/d/a", file(1)}}, {{Kind::created, false, "/d/a", ""}}},
      {"file gone", {{"/d/a", file(1)}}, {}, {{Kind::deleted, false, "/d/a", ""}}},
      {"file grew",
       {{"/d/a", file(1, 1, 10)}},
       {{"/d/a", file(1, 1, 20)}},
       {{Kind::modified, false, "/d/a", ""}}},
      {"file touched",
       {{"/d/a", file(1, 1)}},
       {{"/d/a", file(1, 2)}},
       {{Kind::modified, false, "/d/a", ""}}},
      {"renamed",
       {{"/d/a.tmp", file(7)}},
       {{"/d/a.segd", file(7)}},
       {{Kind::moved, false, "/d/a.tmp", "/d/a.segd"}}},
      {"renamed after its last write",
       {{"/d/a.tmp", file(7, 1)}},
       {{"/d/a.segd", file(7, 2)}},
       {{Kind::modified, false, "/d/a.segd", ""}, {Kind::moved, false, "/d/a.tmp", "/d/a.segd"}}},
      {"replaced under the same name",
       {{"/d/a", file(1)}},
       {{"/d/a", file(2)}},
       {{Kind::created, false, "/d/a", ""}, {Kind::deleted, false, "/d/a", ""}}},
      {"new sub-folder",
       {},
       {{"/d/sub", Entry{true, 1, 3, 1, 0}}},
       {{Kind::created, true, "/d/sub", ""}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sorted(diff(c.before, c.after)), sorted(c.events)) << c.what;
}

TEST(FolderListing, ListsTheFolderLevelOnly) {
  testsupport::TempDir dir("qv-watch");
  std::ofstream(dir / "a.segd") << "12345";
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "b.segd") << "x";
  const Snapshot snap = take_snapshot(dir.path().string());
  ASSERT_EQ(snap.size(), 2u);
  const Entry& a = snap.at((dir / "a.segd").string());
  EXPECT_FALSE(a.is_directory);
  EXPECT_EQ(a.size, 5u);
  EXPECT_TRUE(snap.at((dir / "sub").string()).is_directory);
  EXPECT_THROW(take_snapshot((dir / "missing").string()), fs::filesystem_error);
}

// ---- the SEG-D handler --------------------------------------------------------------------

struct Recorder {
  std::string phase = "monitoring";
  double clock = 100.0;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, bool>> added;
  SegdFileCreatedHandler handler{
      {[this] { return phase; },
       [this](const std::string& p, bool initial) { added.emplace_back(p, initial); },
       [this](const std::string& t) { log.push_back(t); }, [this] { return clock; }}};
};

FileSystemEvent created(const std::string& p, bool dir = false) {
  return {Kind::created, dir, p, ""};
}
FileSystemEvent modified(const std::string& p) { return {Kind::modified, false, p, ""}; }
FileSystemEvent moved(const std::string& from, const std::string& to) {
  return {Kind::moved, false, from, to};
}

TEST(SegdEventHandler, CoolDownOfCreatedAndModifiedEvents) {
  struct Case {
    double second_after;
    std::size_t admitted;
  };
  for (const Case& c : {Case{1.99, 1}, Case{2.0, 2}, Case{5.0, 2}}) {
    Recorder r;
    r.handler.on_created(created("/d/1.segd"));
    r.clock += c.second_after;
    r.handler.on_modified(modified("/d/1.segd"));
    EXPECT_EQ(r.added.size(), c.admitted) << c.second_after;
    EXPECT_EQ(r.log.front(), "🔔 New SEG-D file detected: 1.segd");
    if (c.admitted == 2) {
      EXPECT_EQ(r.log.back(), "🔔 Modified SEG-D file detected: 1.segd");
    }
  }
  // A burst is let through again 2 s after the first event that passed, not
  // after the last one ignored.
  Recorder r;
  for (double t : {0.0, 1.0, 1.5, 2.0, 3.0, 4.0}) {
    r.clock = 100.0 + t;
    r.handler.on_modified(modified("/d/1.segd"));
  }
  EXPECT_EQ(r.added.size(), 3u);  // at 0, 2 and 4
  // Other paths have their own clocks.
  r.handler.on_created(created("/d/2.segd"));
  EXPECT_EQ(r.added.size(), 4u);
}

TEST(SegdEventHandler, MovesTakeTheNewNameWithoutCoolDown) {
  Recorder r;
  r.handler.on_created(created("/d/7.SEGD"));
  r.handler.on_moved(moved("/d/7.tmp", "/d/7.SEGD"));
  r.handler.on_moved(moved("/d/8.segd", "/d/8.bak"));
  r.handler.on_moved(moved("/d/9.tmp", ""));
  ASSERT_EQ(r.added.size(), 2u);
  EXPECT_EQ(r.added[1].first, "/d/7.SEGD");
  EXPECT_EQ(r.log.back(), "🔔 Moved SEG-D file detected: 7.SEGD");
}

TEST(SegdEventHandler, FoldersAndOtherFilesAreIgnoredSilently) {
  Recorder r;
  r.handler.on_created(created("/d/sub.segd", true));
  r.handler.on_created(created("/d/notes.txt"));
  r.handler.on_modified(modified("/d/shot.segd.part"));
  r.handler.on_moved({Kind::moved, true, "/d/a", "/d/b.segd"});
  EXPECT_TRUE(r.added.empty());
  EXPECT_TRUE(r.log.empty());
}

TEST(SegdEventHandler, WordingFollowsThePhase) {
  struct Case {
    const char* phase;
    bool initial_wording;
  };
  for (const Case& c :
       {Case{"scanning", true}, Case{"processing_batch", true}, Case{"catching_up", true},
        Case{"initializing", false}, Case{"monitoring", false}, Case{"stopping", false}}) {
    Recorder r;
    r.phase = c.phase;
    r.handler.on_created(created("/d/5.segd"));
    r.handler.on_moved(moved("/d/6.tmp", "/d/6.segd"));
    ASSERT_EQ(r.added.size(), 2u);
    if (c.initial_wording) {
      EXPECT_EQ(r.log, (std::vector<std::string>{
                           "🔔 New SEG-D file detected during initial processing: 5.segd (queued "
                           "for later)",
                           "🔔 Moved SEG-D file detected during initial processing: 6.segd "
                           "(queued for later)"}))
          << c.phase;
      EXPECT_FALSE(r.added[0].second) << c.phase;  // "pending queue"
    } else {
      EXPECT_EQ(r.log[0], "🔔 New SEG-D file detected: 5.segd") << c.phase;
      EXPECT_TRUE(r.added[0].second) << c.phase;  // "processing batch"
    }
  }
}

// ---- the observer on a real folder --------------------------------------------------------

class Collector : public FileSystemEventHandler {
 public:
  void on_created(const FileSystemEvent& e) override { add(e); }
  void on_deleted(const FileSystemEvent& e) override { add(e); }
  void on_modified(const FileSystemEvent& e) override { add(e); }
  void on_moved(const FileSystemEvent& e) override { add(e); }

  bool wait_for(const std::function<bool(const std::vector<FileSystemEvent>&)>& done) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return done(events_); });
  }
  // Wakes the waiters to look again (for conditions outside the events).
  void poke() {
    std::lock_guard lock(m_);
    cv_.notify_all();
  }
  std::vector<FileSystemEvent> events() {
    std::lock_guard lock(m_);
    return events_;
  }

 private:
  void add(const FileSystemEvent& e) {
    std::lock_guard lock(m_);
    events_.push_back(e);
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<FileSystemEvent> events_;
};

bool has(const std::vector<FileSystemEvent>& v, Kind kind, const std::string& src,
         const std::string& dest = "") {
  return std::any_of(v.begin(), v.end(), [&](const FileSystemEvent& e) {
    return e.kind == kind && e.src_path == src && e.dest_path == dest;
  });
}

TEST(PollingObserver, ReportsChangesAfterItsBaselineOnly) {
  testsupport::TempDir dir("qv-watch");
  const std::string folder = dir.path().string();
  std::ofstream(dir / "old.segd") << "x";
  fs::create_directories(dir / "sub");

  // Listings are counted so the test knows when the baseline has been taken.
  auto listings = std::make_shared<std::atomic<int>>(0);
  auto events = std::make_shared<Collector>();
  PollingObserver obs(0.02, [listings, events](const std::string& f) {
    Snapshot s = take_snapshot(f);
    ++*listings;
    events->poke();
    return s;
  });
  obs.schedule(events, folder);
  obs.start();
  ASSERT_TRUE(events->wait_for([&](const auto&) { return listings->load() >= 1; }));

  std::ofstream(dir / "new.segd") << "abc";
  std::ofstream(dir / "sub" / "inner.segd") << "abc";
  ASSERT_TRUE(events->wait_for(
      [&](const auto& v) { return has(v, Kind::created, (dir / "new.segd").string()); }));
  fs::rename(dir / "new.segd", dir / "renamed.segd");
  ASSERT_TRUE(events->wait_for([&](const auto& v) {
    return has(v, Kind::moved, (dir / "new.segd").string(), (dir / "renamed.segd").string());
  }));
  obs.stop();
  obs.join();
  for (const FileSystemEvent& e : events->events()) {
    EXPECT_NE(e.src_path, (dir / "old.segd").string());
    EXPECT_EQ(e.src_path.find("inner"), std::string::npos);
  }
}

TEST(PollingObserver, StopDoesNotWaitForThePollInterval) {
  testsupport::TempDir dir("qv-watch");
  PollingObserver obs;  // 2.5 s between listings
  obs.schedule(std::make_shared<Collector>(), dir.path().string());
  obs.start();
  const auto stopped = std::async(std::launch::async, [&] {
    obs.stop();
    obs.join();
  });
  // Well under one interval: the stop wakes the wait.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(2000)), std::future_status::ready);
}

// A listing still running on a stalled share when the session stops must not
// deliver its events into whatever runs next.
TEST(PollingObserver, ListingThatEndsAfterTheStopDeliversNothing) {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  bool release = false;
  PollingObserver obs(0.01, [&](const std::string&) {
    std::unique_lock lock(m);
    ++calls;
    cv.notify_all();
    if (calls == 2) cv.wait(lock, [&] { return release; });  // the second listing hangs
    return calls == 1 ? Snapshot{} : Snapshot{{"/d/late.segd", file(1)}};
  });
  auto events = std::make_shared<Collector>();
  obs.schedule(events, "/d");
  obs.start();
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls == 2; }));
  }
  obs.stop();  // returns at once although the listing hangs
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  obs.join();
  EXPECT_TRUE(events->events().empty());
}

TEST(PollingObserver, FolderThatCannotBeListedGivesNoEventsUntilItCan) {
  std::atomic<int> calls{0};
  PollingObserver obs(0.01, [&](const std::string&) -> Snapshot {
    const int n = ++calls;
    if (n <= 2) throw fs::filesystem_error("stalled", std::make_error_code(std::errc::timed_out));
    if (n == 3) return {{"/d/a.segd", file(1)}};  // the first listing that works: baseline
    return {{"/d/a.segd", file(1)}, {"/d/b.segd", file(2)}};
  });
  auto events = std::make_shared<Collector>();
  obs.schedule(events, "/d");
  obs.start();
  ASSERT_TRUE(events->wait_for([](const auto& v) { return !v.empty(); }));
  obs.stop();
  obs.join();
  EXPECT_EQ(events->events().front(), (FileSystemEvent{Kind::created, false, "/d/b.segd", ""}));
  EXPECT_FALSE(has(events->events(), Kind::created, "/d/a.segd"));
}

}  // namespace
}  // namespace qv::folder_watcher
