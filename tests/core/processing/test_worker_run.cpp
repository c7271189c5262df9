// One monitoring session of the worker, driven on the test's thread: its
// phases and lines, the end of a session that cannot start or whose step
// fails, the watcher's admissions, the batches and drains, and the status
// record. The folder watcher is a stand-in whose events the test hands in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "core/processing/worker_run.h"
#include "support/gate.h"
#include "support/processing_line.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using file_processor::ProcessingState;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::Line;
using testsupport::quick_deps;

// The watcher as the session sees it: the handler it was given, and its stop.
struct FakeWatcher : file_processor::StoppableObserver {
  void stop() override { ++stops; }
  void join() override {
    if (hold) hold->wait();
    ++joins;
  }
  std::atomic<int> stops{0}, joins{0};
  std::shared_ptr<testsupport::Gate> hold;
  std::shared_ptr<folder_watcher::FileSystemEventHandler> handler;
  std::string folder;
};

struct Harness {
  explicit Harness(Line& line) : line(line) {
    deps.start_observer = [this](const std::string& folder, auto handler, double) {
      watcher->handler = std::move(handler);
      watcher->folder = folder;
      return std::static_pointer_cast<file_processor::StoppableObserver>(watcher);
    };
    deps.idle_wait_s = 0.0;
    std::lock_guard lock(line.events->mutex);
    line.events->logs.clear();  // the fixture's own lines
  }
  // Runs a session that stops itself at the first pass's wait.
  void run_one_pass() {
    auto before = deps.before_step;
    deps.before_step = [this, before](int step) {
      if (before) before(step);
      if (step == 105) line.proc->request_stop();
    };
    WorkerRun(*line.proc, deps).run();
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(line.events->mutex);
    return line.events->logs;
  }

  Line& line;
  std::shared_ptr<FakeWatcher> watcher = std::make_shared<FakeWatcher>();
  WorkerRunDeps deps = WorkerRunDeps::defaults();
};

folder_watcher::FileSystemEvent created(const std::string& path) {
  folder_watcher::FileSystemEvent e;
  e.src_path = path;
  return e;
}

TEST(WorkerRun, AStopBeforeTheStartSaysOneLineAndStartsNothing) {
  Line line(quick_deps());
  Harness h(line);
  line.proc->request_stop();
  WorkerRun(*line.proc, h.deps).run();
  EXPECT_THAT(h.logs(), ElementsAre("🛑 Stopped before the scan started"));
  EXPECT_EQ(line.proc->processing_state(), ProcessingState::stopping);
  EXPECT_EQ(h.watcher->handler, nullptr);
  EXPECT_TRUE(line.events->ended.empty());
}

TEST(WorkerRun,
     AnEmptyFolderWithoutProjectFolderGoesThroughEveryPhaseAndRemovesItsTemporaryFolder) {
  Line line(quick_deps());
  Harness h(line);
  std::vector<ProcessingState> phases;
  h.deps.before_step = [&](int step) {
    if (step == 11 || step == 19 || step == 23) phases.push_back(line.proc->processing_state());
  };
  h.run_one_pass();

  const auto logs = h.logs();
  const std::string temp = line.proc->temp_dir().value_or("");
  EXPECT_THAT(fs::path(temp).filename().string(), StartsWith("quorvane_"));
  EXPECT_FALSE(fs::exists(temp)) << "the session's temporary folder is removed";
  EXPECT_THAT(phases, ElementsAre(ProcessingState::scanning, ProcessingState::processing_batch,
                                  ProcessingState::monitoring));
  EXPECT_EQ(line.proc->processing_state(), ProcessingState::stopping);
  EXPECT_GT(line.proc->last_sweep(), 0.0) << "the first pass sweeps the folder";
  const std::vector<std::string> expected = {
      "Temporary NPZ storage: " + temp,
      "Trace stacker initialized (window: 250.0ms)",
      "✅ Polling file watcher started",
      "📂 Watching: " + line.segd.string(),
      "📂 Found 0 existing SEG-D files",
      "✅ Initial scan complete: 0 files queued for processing",
      "🔴 STARTING INITIAL BATCH PROCESSING - New files will be queued but NOT processed until "
      "complete",
      "✅ Initial batch complete: 0 files processed",
      "✅ All caught up - now processing files as they arrive",
      "🛑 Stopping processor...",
      "✅ File watcher stopped",
  };
  // The reference comes first; the temporary folder's removal says its own
  // line before the closing one.
  auto it = std::find(logs.begin(), logs.end(), expected.front());
  ASSERT_NE(it, logs.end());
  EXPECT_EQ(std::vector<std::string>(it, it + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  EXPECT_TRUE(std::regex_match(
      logs.back(),
      std::regex(R"(🛑 File processor stopped \(file watcher \d+\.\d\d s, trace stacks )"
                 R"(\d+\.\d\d s\))")))
      << logs.back();
  EXPECT_EQ(h.watcher->stops, 1);
  EXPECT_TRUE(line.events->ended.empty());
}

TEST(WorkerRun, AProjectFolderKeepsTheShotsArchivesAndStacks) {
  Line line(quick_deps());
  line.proc->set_output_dir((line.dir / "project" / "npz").string());
  for (long long sp : {1001, 1002, 1003})
    line.shot("L001_" + std::to_string(sp) + ".segd", testsupport::shot_at(sp));
  Harness h(line);
  h.run_one_pass();

  const fs::path npz = line.dir / "project" / "npz";
  EXPECT_EQ(line.events->count_logs("NPZ files kept in project folder: " + npz.string()), 1);
  EXPECT_EQ(line.events->count_logs("✅ Final trace stacks saved"), 1);
  EXPECT_EQ(
      line.events->count_logs("✅ initial batch complete: 3/3 files processed, 0 failed, 0 stalled"),
      1);
  for (long long i = 0; i < 3; ++i) {
    const auto path = line.proc->npz_path_of(3, i);
    ASSERT_TRUE(path);
    EXPECT_TRUE(fs::is_regular_file(*path));
  }
  EXPECT_TRUE(fs::is_directory(npz / "trace_stacks"));
}

// However a session ends on its own, the watcher is stopped, the temporary
// folder removed, the end said once, and nothing looks alive.
TEST(WorkerRun, ASessionThatEndsOnItsOwnStopsWhatItStartedAndSaysSo) {
  struct Case {
    const char* what;
    int failing_step;  // 0: none
    bool observer_fails;
    bool no_reference;
    bool full_stop_sequence;  // the closing lines of a stop
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{
           {"the listing fails", 12, false, false, true, "listing gone"},
           {"the initial drain fails", 19, false, false, true, "listing gone"},
           {"a monitoring pass fails", 102, false, false, true, "listing gone"},
           {"the watcher cannot start", 0, true, false, false,
            "the file watcher could not be started"},
           {"the reference is missing", 0, false, true, false, "the reference could not be loaded"},
       }) {
    SCOPED_TRACE(c.what);
    Line line(quick_deps());
    line.shot("L001_1001.segd");
    if (c.no_reference) {
      ASSERT_TRUE(line.proc->configure(line.segd.string(), (line.dir / "none.npz").string()));
    }
    Harness h(line);
    if (c.observer_fails) {
      h.deps.start_observer = [](const std::string&, auto,
                                 double) -> std::shared_ptr<file_processor::StoppableObserver> {
        throw std::runtime_error("no such share");
      };
    }
    h.deps.before_step = [&](int step) {
      if (step == c.failing_step) throw std::runtime_error("listing gone");
    };
    h.run_one_pass();

    ASSERT_EQ(line.events->ended.size(), 1u);
    EXPECT_THAT(line.events->ended[0], HasSubstr(c.reason));
    const std::string temp = line.proc->temp_dir().value_or("");
    if (!c.no_reference) {
      EXPECT_FALSE(temp.empty() || fs::exists(temp)) << temp;
    }
    EXPECT_EQ(line.proc->prober(), nullptr) << "the read-ahead is stopped";
    if (c.no_reference) {
      EXPECT_EQ(h.watcher->handler, nullptr) << "no watcher without a reference";
      EXPECT_THAT(line.events->errors, ElementsAre("Reference .npz file not found"));
    } else if (!c.observer_fails) {
      EXPECT_EQ(h.watcher->stops, 1);
    }
    EXPECT_EQ(line.events->count_logs("🛑 File processor stopped"), c.full_stop_sequence ? 1 : 0);
    if (c.full_stop_sequence) {
      EXPECT_EQ(line.proc->processing_state(), ProcessingState::stopping);
      EXPECT_EQ(line.events->count_logs("❌ Uncaught exception: listing gone"), 1);
    } else if (c.observer_fails) {
      EXPECT_EQ(line.proc->processing_state(), ProcessingState::initializing);
      EXPECT_THAT(line.events->errors, ElementsAre("Cannot start file observer: no such share",
                                                   "Failed to start observer: no such share"));
      EXPECT_EQ(line.events->count_logs("📂 Found"), 0);
    }
  }
}

TEST(WorkerRun, AWatcherSlowToStopIsLeftToFinishInTheBackground) {
  Line line(quick_deps());
  Harness h(line);
  h.watcher->hold = testsupport::Gate::make();
  const auto t0 = std::chrono::steady_clock::now();
  h.run_one_pass();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(line.events->count_logs(
                "✅ File watcher signalled to stop (its folder scan was still running after 0.25 "
                "s; it finishes in the background)"),
            1);
  EXPECT_LT(took, 5.0);
  // The closing line counts the bounded wait.
  std::smatch m;
  const std::string closing = line.events->logs.back();
  ASSERT_TRUE(std::regex_search(closing, m, std::regex(R"(file watcher (\d+\.\d\d) s)")))
      << closing;
  EXPECT_GE(std::stod(m[1].str()), 0.25);
  h.watcher->hold->open();
}

TEST(WorkerRun, TheWatchersAdmissionsAreSaidOnceAndRefusedQuietly) {
  Line line(quick_deps());
  Harness h(line);
  WorkerRun run(*line.proc, h.deps);
  const std::string a = (line.segd / "L001_1001.segd").string();
  const std::string b = (line.segd / "L001_1002.segd").string();
  run._add_file_to_processing(a, false);
  run._add_file_to_processing(a, false);  // already queued
  run._add_file_to_processing(b, true);
  EXPECT_EQ(line.events->count_logs("📥 Added to pending queue: L001_1001.segd (queued: 1)"), 1);
  EXPECT_EQ(line.events->count_logs("📥 Added to processing batch: L001_1002.segd (queued: 2)"), 1);
  EXPECT_EQ(line.events->count_logs("📥"), 2);
  // Reported before any listing: held as seen, so the queue keeps it.
  EXPECT_TRUE(line.proc->_still_there(a));

  line.proc->request_stop();
  run._add_file_to_processing((line.segd / "L001_1003.segd").string(), false);
  EXPECT_EQ(line.events->count_logs("📥"), 2) << "nothing is admitted after a stop";
}

TEST(WorkerRun, BatchesCloseWithTheirCountsAndSignalOnlyWhenAFileWasPublished) {
  Line line(quick_deps());
  Harness h(line);
  WorkerRun run(*line.proc, h.deps);
  const std::string good = line.shot("L001_1001.segd");
  const std::string gone = (line.segd / "L001_1002.segd").string();

  run._process_batch({});
  EXPECT_TRUE(line.events->logs.empty()) << "an empty batch says nothing";

  run._process_batch({good, gone}, "new");
  EXPECT_EQ(line.events->count_logs("🔄 Processing new batch: 2 files"), 1);
  EXPECT_EQ(line.events->count_logs("🗑️ File no longer on disk, dropping: L001_1002.segd"), 1);
  EXPECT_EQ(
      line.events->count_logs("✅ new batch complete: 1/2 files processed, 0 failed, 0 stalled"), 1);
  EXPECT_EQ(line.events->statuses.size(), 1u);
  EXPECT_EQ(line.events->plot_updates, 1);

  // A batch whose files were not taken because of a stop still closes.
  line.proc->request_stop();
  run._process_batch({good, gone, gone}, "initial");
  EXPECT_EQ(
      line.events->count_logs("✅ initial batch complete: 0/3 files processed, 0 failed, 0 stalled"),
      1);
  EXPECT_EQ(line.events->statuses.size(), 1u);
  EXPECT_EQ(line.events->plot_updates, 1);
}

TEST(WorkerRun, TheInitialDrainLeavesALateArrivalToTheCatchUp) {
  Line line(quick_deps());
  Harness h(line);
  WorkerRun run(*line.proc, h.deps);
  for (long long sp : {1002, 1003}) {
    run._add_file_to_processing(
        line.shot("L001_" + std::to_string(sp) + ".segd", testsupport::shot_at(sp)));
  }
  // Sorts before the backlog, but arrives once its drain has begun.
  bool added = false;
  line.events->on_header = [&](const std::string&, const Json&) {
    if (added) return;
    added = true;
    run._add_file_to_processing(line.shot("L001_1001.segd", testsupport::shot_at(1001)), false);
  };
  run._drain_initial();
  EXPECT_THAT(line.events->decoded, ElementsAre(HasSubstr("L001_1002"), HasSubstr("L001_1003")));
  run._drain_catchup();
  EXPECT_EQ(line.events->decoded.size(), 3u);
  EXPECT_THAT(line.events->decoded.back(), HasSubstr("L001_1001"));
  EXPECT_EQ(
      line.events->count_logs("📊 Processing 1 pending files that arrived during initial batch"), 1);
  EXPECT_EQ(line.events->count_logs("✅ Caught up with all files - now monitoring for new files"),
            1);
  EXPECT_EQ(line.proc->processing_state(), ProcessingState::monitoring);
  EXPECT_TRUE(run.caught_up());

  // With nothing queued, the catch-up switches to monitoring without a word.
  const auto before = line.events->logs.size();
  run._drain_catchup();
  EXPECT_EQ(line.events->logs.size(), before);
}

TEST(WorkerRun, ABacklogOfFinishedFilesIsWaitedOnTogetherNotFileByFile) {
  FileProcessorDeps d = quick_deps();
  auto pauses = std::make_shared<std::atomic<int>>(0);
  d.idle_wait = [pauses](double) {
    ++*pauses;
    return false;
  };
  Line line(d);
  line.proc->set_readahead_enabled(false);
  Harness h(line);
  WorkerRun run(*line.proc, h.deps);
  constexpr int files = 25;  // three batches
  for (long long sp = 1001; sp < 1001 + files; ++sp)
    run._add_file_to_processing(
        line.shot("L001_" + std::to_string(sp) + ".segd", testsupport::shot_at(sp)), true);
  run._drain_initial();
  EXPECT_EQ(line.proc->processed_in_current_session(), files);
  EXPECT_EQ(*pauses, 3) << "one stability wait for the whole backlog instead of 3 per file";
  EXPECT_EQ(line.events->count_logs("✅ initial batch complete: 10/10 files processed, 0 failed, "
                                    "0 stalled"),
            2);
}

TEST(WorkerRun, TheStatusRecordHoldsItsKeysInOrderAndOnlyMasksWithFiles) {
  Line line(quick_deps());
  Harness h(line);
  WorkerRun run(*line.proc, h.deps);
  run._add_file_to_processing(line.shot("L001_1001.segd"));
  run._drain_initial();
  // A file in its back-off is deferred, one never tried is queued.
  const std::string waiting = line.shot("L001_1002.segd");
  line.proc->inventory()->mark_failed(waiting, fs_inventory::STALL);
  line.proc->ingest()->add(waiting);
  run._add_file_to_processing(line.shot("L001_1003.segd"));

  const Json status = run._get_current_status();
  std::vector<std::string> keys;
  for (const auto& [k, v] : status.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("processed", "queued", "deferred", "state", "caught_up",
                                "fs_degraded", "unreadable", "probes_hung", "masks"));
  EXPECT_EQ(status["processed"], 1);
  EXPECT_EQ(status["queued"], 1);
  EXPECT_EQ(status["deferred"], 1);
  EXPECT_EQ(status["state"], "idle");
  EXPECT_EQ(status["caught_up"], false);
  EXPECT_EQ(status["fs_degraded"], false);
  EXPECT_EQ(status["unreadable"], 1);
  EXPECT_TRUE(status["probes_hung"].is_number_integer());
  ASSERT_EQ(status["masks"].size(), 1u);
  const Json& mask = status["masks"]["3"];
  EXPECT_EQ(mask["files"], 1);
  EXPECT_EQ(mask["channels"], 4);
  EXPECT_TRUE(mask["range"].is_string());
  EXPECT_EQ(mask.size(), 3u);
}

TEST(WorkerRun, TheWatchersEventsReachTheQueueOnlyWhileTheSessionRuns) {
  Line line(quick_deps());
  Harness h(line);
  const std::string late = (line.segd / "L001_2001.segd").string();
  h.run_one_pass();
  ASSERT_NE(h.watcher->handler, nullptr);
  EXPECT_EQ(h.watcher->folder, line.segd.string());
  // A listing that completes after the stop delivers nothing.
  h.watcher->handler->on_created(created(late));
  EXPECT_EQ(line.events->count_logs("L001_2001"), 0);
}

}  // namespace
}  // namespace qv
