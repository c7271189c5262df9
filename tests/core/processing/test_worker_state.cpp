// The worker's session: configuration and its refusals, the stop, the results
// the GUI copies, the reference and the quiet clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/common/pyfmt.h"
#include "support/gate.h"
#include "support/processing_line.h"
#include "support/python.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using file_processor::INGEST_OK;
using file_processor::ProcessingState;
using ::testing::HasSubstr;
using testsupport::Line;
using testsupport::shot_at;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(WorkerConfig, PbWindowsAreTakenOnlyWhenEachStartsBeforeItEnds) {
  Line line;
  struct Case {
    signal_metrics::WindowMs primary, bubble;
    bool taken;
  };
  for (const auto& c : std::vector<Case>{{{0.0, 70.0}, {80.0, 500.0}, true},
                                         {{70.0, 70.0}, {80.0, 500.0}, false},
                                         {{0.0, 70.0}, {600.0, 500.0}, false},
                                         {{0.0, 300.0}, {80.0, 500.0}, true}}) {
    const auto before = line.events->logs.size();
    line.proc->set_pb_windows(c.primary, c.bubble);
    EXPECT_EQ(line.events->logs.size(), before + (c.taken ? 1 : 0));
    if (c.taken) {
      EXPECT_EQ(line.proc->session_config()->pb_primary_window_ms, c.primary);
    }
  }
  EXPECT_EQ(line.events->count_logs("P/B windows set: primary=0.0-70.0ms, bubble=80.0-500.0ms"), 1);
  EXPECT_EQ(line.proc->session_config()->pb_primary_window_ms,
            (signal_metrics::WindowMs{0.0, 300.0}));
}

TEST(WorkerConfig, ASourceConfigurationIsReplacedWholeOrNotAtAll) {
  Line line;
  line.proc->set_source_config(Json::parse(R"({"sources": {
      "1": {"subarrays": {"1": {"active": false, "guns": {}}}},
      "2": {"subarrays": {"2": {"active": false, "guns": {}}}},
      "3": {"subarrays": {}}}})"));
  EXPECT_EQ(line.events->count_logs("⚠ Source Configuration has 3 source(s) but computed 0 active "
                                    "nav masks - every source needs at least one ACTIVE sub-array "
                                    "(General Settings -> Source Configuration)."),
            1);
  const auto kept = line.proc->source_snapshot();
  EXPECT_EQ(kept->source_config.sources.size(), 3u);
  EXPECT_TRUE(kept->decoder);
  // A shot under it matches no source.
  const std::string path = line.shot("a.segd");
  EXPECT_EQ(line.proc->process_single_file(path), file_processor::INGEST_REJECTED);
  EXPECT_THROW(line.proc->set_source_config(Json("not a configuration")), std::invalid_argument);
  EXPECT_EQ(line.proc->source_snapshot(), kept)
      << "a configuration that cannot be read changes nothing";
}

TEST(WorkerConfig, ConfigureStartsAFreshSessionButNotUnderARunningWorker) {
  Line line;
  const std::string path = line.shot("a.segd");
  ASSERT_EQ(line.proc->process_single_file(path), INGEST_OK);
  line.proc->ingest()->mark_done(path);
  line.proc->request_stop();
  {
    // The previous run has not ended yet: a new session is refused.
    FileProcessor::RunScope still_running(*line.proc);
    EXPECT_FALSE(line.proc->configure(line.segd.string(), line.reference.string()));
    EXPECT_EQ(line.events->count_logs("⛔ Cannot start monitoring: the previous monitoring run is "
                                      "still stopping"),
              1);
    EXPECT_EQ(line.proc->snapshot_results().size(), 1u) << "nothing was reset under it";
    EXPECT_TRUE(line.proc->_stop_requested());
  }
  ASSERT_TRUE(line.proc->configure(line.segd.string(), line.reference.string()));
  EXPECT_FALSE(line.proc->_stop_requested());
  EXPECT_TRUE(line.proc->snapshot_results().empty());
  EXPECT_EQ(line.proc->processed_count(), 0u);
  EXPECT_EQ(line.proc->processing_state(), ProcessingState::idle);
  EXPECT_TRUE(line.proc->ingest()->add(path)) << "the new queue's done set is empty";
}

TEST(WorkerStop, APauseEndsAtOnceWhenAStopComes) {
  Line line;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(line.proc->_idle_wait(0.05));
  EXPECT_GE(seconds_since(t0), 0.04);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    line.proc->request_stop();
  });
  t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(line.proc->_idle_wait(30.0));
  EXPECT_LT(seconds_since(t0), 10.0) << "the stop ended the pause";
  stopper.join();
  EXPECT_TRUE(line.proc->_idle_wait(30.0)) << "already stopped: at once";
}

TEST(WorkerStop, RequestStopDropsTheReadAheadAndEmptiesTheQueueOnce) {
  Line line;
  line.proc->start_readahead();
  ASSERT_TRUE(line.proc->prober());
  line.proc->ingest()->add("/d/1.segd");
  line.proc->ingest()->mark_done("/d/2.segd");
  for (int i = 0; i < 2; ++i) {
    line.proc->request_stop();
    EXPECT_TRUE(line.proc->_stop_requested());
    EXPECT_EQ(line.proc->processing_state(), ProcessingState::stopping);
    EXPECT_EQ(line.proc->prober(), nullptr);
    EXPECT_EQ(line.proc->ingest()->size(), 0u);
    EXPECT_FALSE(line.proc->ingest()->add("/d/2.segd")) << "the done set stays";
  }
}

struct SlowWatcher : file_processor::StoppableObserver {
  std::shared_ptr<testsupport::Gate> gate = testsupport::Gate::make();
  std::atomic<bool> stopped{false};
  void stop() override { gate->wait(); }
  void join() override { stopped = true; }
};

TEST(WorkerStop, TheWatcherIsWaitedForOnlyBriefly) {
  EXPECT_TRUE(file_processor::stop_observer_bounded(nullptr));
  auto fast = std::make_shared<SlowWatcher>();
  fast->gate->open();
  EXPECT_TRUE(file_processor::stop_observer_bounded(fast));
  EXPECT_TRUE(fast->stopped);

  auto slow = std::make_shared<SlowWatcher>();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(file_processor::stop_observer_bounded(slow, 0.05));
  EXPECT_LT(seconds_since(t0), 5.0);
  EXPECT_FALSE(slow->stopped);
  slow->gate->open();
  EXPECT_TRUE(testsupport::wait_until([&] { return slow->stopped.load(); }))
      << "the watcher finishes stopping in the background";
}

// A line with `n` shots of mask 3 processed.
void process_shots(Line& line, int n, int first_sp = 1001) {
  for (int i = 0; i < n; ++i) {
    const int sp = first_sp + i;
    ASSERT_EQ(
        line.proc->process_single_file(line.shot("s" + std::to_string(sp) + ".segd", shot_at(sp))),
        INGEST_OK);
  }
}

TEST(ResultsStore, CopiesAreCutByTheirLimitAndShareOnlyRows) {
  Line line;
  EXPECT_TRUE(line.proc->snapshot_results().empty());
  EXPECT_TRUE(line.proc->rows_since().empty());
  process_shots(line, 5);
  struct Case {
    std::optional<long long> limit;
    std::size_t rows;
  };
  for (const auto& c : std::vector<Case>{{3, 3}, {6, 5}, {0, 5}, {-2, 5}, {std::nullopt, 5}}) {
    auto copy = line.proc->snapshot_results(c.limit);
    ASSERT_EQ(copy.size(), 1u);
    const SimilarityRecord& rec = copy[0].second;
    EXPECT_EQ(rec.rows.size(), c.rows);
    EXPECT_EQ(rec.files.size(), c.rows);
    EXPECT_EQ(rec.shot_points.size(), c.rows);
    EXPECT_EQ(rec.n_files, 5) << "the true total stays";
    EXPECT_EQ(rec.files.back(), "s1005.segd");
    EXPECT_EQ(rec.shot_points.back(), 1005.0);
  }
  auto copy = line.proc->snapshot_results();
  copy[0].second.files.push_back("mine.segd");
  EXPECT_EQ(line.proc->snapshot_results()[0].second.files.size(), 5u);
  EXPECT_EQ(copy[0].second.rows[0], line.proc->snapshot_results()[0].second.rows[0])
      << "published rows are shared, not copied";
}

TEST(ResultsStore, RowsSinceHandsOutExactlyWhatCameAfterTheCallersCount) {
  Line line;
  process_shots(line, 4);
  ASSERT_EQ(line.proc->process_single_file(line.shot("p.segd", shot_at(2001, "0001"))), INGEST_OK);
  struct Case {
    const char* what;
    std::map<long long, std::optional<long long>> seen;
    long long start3;
  };
  const std::vector<Case> cases = {
      {"no counts", {}, 0},
      {"all seen", {{3, 4}}, 4},
      {"count from an earlier session", {{3, 80}}, 0},
      {"negative", {{3, -1}}, 0},
      {"count of none", {{3, std::nullopt}}, 0},
      {"a mask the store does not hold", {{99, 2}}, 0},
  };
  for (const auto& c : cases) {
    const auto got = line.proc->rows_since(c.seen);
    ASSERT_EQ(got.size(), 2u) << c.what << ": every mask of the store";
    EXPECT_EQ(got[0].first, 3);
    EXPECT_EQ(got[0].second.start, c.start3) << c.what;
    EXPECT_EQ(got[0].second.rows.size(), static_cast<std::size_t>(4 - c.start3)) << c.what;
    EXPECT_EQ(got[0].second.n_files, 4);
    EXPECT_EQ(got[1].first, 1);
    EXPECT_EQ(got[1].second.rows.size(), 1u) << c.what << ": a mask absent from the counts";
  }
  process_shots(line, 2, 1005);
  const auto next = line.proc->rows_since({{3, 4}, {1, 1}});
  EXPECT_EQ(next[0].second.start, 4);
  EXPECT_EQ(next[0].second.files, (std::vector<std::string>{"s1005.segd", "s1006.segd"}));
  EXPECT_EQ(next[0].second.shot_points, (std::vector<std::optional<double>>{1005.0, 1006.0}));
  EXPECT_EQ(next[0].second.channels, (std::vector<long long>{1, 2, 3, 4}));
  EXPECT_TRUE(next[1].second.rows.empty());
  ASSERT_TRUE(line.proc->configure(line.segd.string(), line.reference.string()));
  EXPECT_TRUE(line.proc->rows_since().empty());
}

TEST(Reference, OnlyPlainRefArraysWithAChannelNumberAreLoaded) {
  Line line;
  const auto& t = testsupport::synthetic_traces();
  auto load = [&](const npy::NamedArrays& arrays) {
    npy::write_npz(line.reference, arrays);
    line.events->errors.clear();
    return line.proc->load_reference_data();
  };
  EXPECT_FALSE(load({{"acorr_1", npy::Array::from_float(t[0])}}));
  EXPECT_EQ(line.events->errors,
            (std::vector<std::string>{"No valid reference traces found in NPZ"}));

  EXPECT_TRUE(load({{"ref_3", npy::Array::from_float(t[2])},
                    {"ref_word", npy::Array::from_float(t[0])},
                    {"ref_7_old", npy::Array::from_float(t[0])},
                    {"ref_7", npy::Array::from_float(t[1])}}));
  EXPECT_TRUE(line.events->errors.empty());
  const auto ref = line.proc->reference();
  EXPECT_EQ(ref->traces.size(), 2u);
  EXPECT_EQ(ref->traces.at(7), t[1]) << "a later array of the same channel replaces it";
  EXPECT_EQ(line.events->count_logs("Reference loaded – 2 traces"), 1);
  const auto log_at = [&](const std::string& part) {
    for (std::size_t i = 0; i < line.events->logs.size(); ++i)
      if (line.events->logs[i].find(part) != std::string::npos) return static_cast<long long>(i);
    return -1LL;
  };
  EXPECT_LT(log_at("Autocorr recomputed for window 0.0–120.0 ms"), log_at("Reference loaded – 2"));
  // 0-120 ms at 0.5 ms: samples 0 to 239.
  EXPECT_EQ(ref->autocorr.at(3), *signal_metrics::compute_autocorrelation_fast(
                                     std::span<const float>(t[2]).subspan(0, 240)));

  // Missing or unreadable archives keep the earlier reference.
  fs::remove(line.reference);
  EXPECT_FALSE(line.proc->load_reference_data());
  EXPECT_EQ(line.events->errors.back(), "Reference .npz file not found");
  std::ofstream(line.reference) << "not an archive";
  EXPECT_FALSE(line.proc->load_reference_data());
  EXPECT_THAT(line.events->errors.back(), HasSubstr("Failed to load reference: "));
  EXPECT_EQ(line.proc->reference()->traces.size(), 2u);

  if (testsupport::python_path().empty()) GTEST_SKIP() << "no python3 with NumPy here";
  const auto py =
      testsupport::run_python("import numpy as np\nnp.savez('" + line.reference.string() +
                                  "', ref_1=np.array([object(), 1], dtype=object))\n",
                              line.dir.path());
  ASSERT_EQ(py.status, 0) << py.output;
  EXPECT_FALSE(line.proc->load_reference_data())
      << "an array of serialised objects is never loaded";
  EXPECT_EQ(line.events->errors.back(), "No valid reference traces found in NPZ");
}

TEST(Reference, TheWindowTruncatesToWholeSamplesAndRecomputesWhenLoaded) {
  channel_sets::set_channel_set_config(ChannelSets{{1, {4, 600.0, 1.0}}}, Json(1));
  auto events = std::make_shared<testsupport::RecordedEvents>();
  FileProcessor proc(events);
  proc.set_autocorr_window(100.0, 100.0);
  EXPECT_EQ(proc.session_config()->ac_window_end_ms, 120.0);
  proc.set_autocorr_window(0.0, 150.0);
  EXPECT_EQ(proc.session_config()->ac_window_end_ms, 150.0);
  EXPECT_TRUE(events->logs.empty()) << "no reference yet: nothing recomputed";

  testsupport::TempDir dir;
  const auto& t = testsupport::synthetic_traces();
  npy::write_npz(dir / "ref.npz",
                 {{"ref_1", npy::Array::from_float(t[0])},
                  {"ref_2", npy::Array::from_float(std::vector<float>(25, 1.0f))}});
  ASSERT_TRUE(proc.configure(dir.path().string(), (dir / "ref.npz").string()));
  ASSERT_TRUE(proc.load_reference_data());
  proc.set_autocorr_window(10.3, 40.7);
  EXPECT_EQ(events->logs.back(), "Autocorr recomputed for window 10.3–40.7 ms");
  // At 1.0 ms: samples 10 to 39; a trace shorter than that gives a shorter
  // segment, and one under 20 samples no autocorrelation (it still counts).
  EXPECT_EQ(proc.reference()->autocorr.at(1), *signal_metrics::compute_autocorrelation_fast(
                                                  std::span<const float>(t[0]).subspan(10, 30)));
  EXPECT_EQ(proc.reference()->autocorr.count(2), 0u);
  EXPECT_EQ(proc.reference()->traces.size(), 2u);

  channel_sets::set_channel_set_config(ChannelSets{{1, {4, 600.0, 0.0}}}, Json(1));
  EXPECT_FALSE(proc.load_reference_data());
  EXPECT_EQ(events->errors.back(), "Failed to load reference: float division by zero");
  channel_sets::reset_channel_set_config_for_tests();
}

TEST(QuietClock, CountsFromTheLastNewFileOrProcessedShot) {
  Line line;
  EXPECT_EQ(line.proc->idle_seconds(10.0), std::nullopt) << "not caught up yet";
  line.proc->set_processing_state(ProcessingState::monitoring);
  EXPECT_EQ(line.proc->idle_seconds(10.0), std::nullopt) << "nothing noted yet";
  line.proc->_note_activity(100.0);
  EXPECT_EQ(line.proc->idle_seconds(100.0), 0.0);
  EXPECT_EQ(line.proc->idle_seconds(103.5), 3.5);
  // A file that keeps failing moves neither figure.
  line.proc->inventory()->reconcile({"ok", {"/d/a.segd"}, {}});
  line.proc->_note_activity(110.0);
  line.proc->inventory()->mark_failed("/d/a.segd", "stall");
  line.proc->_note_activity(120.0);
  EXPECT_EQ(line.proc->idle_seconds(125.0), 15.0);
  // A new file on disk restarts the clock, so does a processed shot.
  line.proc->inventory()->reconcile({"ok", {"/d/a.segd", "/d/b.segd"}, {}});
  line.proc->_note_activity(130.0);
  EXPECT_EQ(line.proc->idle_seconds(131.0), 1.0);
  process_shots(line, 1);
  line.proc->_note_activity(140.0);
  EXPECT_EQ(line.proc->idle_seconds(140.0), 0.0);
  // While the drive does not answer, no quiet time can be said; afterwards
  // it counts from the last degraded note.
  line.proc->_apply_fs_degraded(true);
  line.proc->_note_activity(150.0);
  EXPECT_EQ(line.proc->idle_seconds(155.0), std::nullopt);
  line.proc->_apply_fs_degraded(false);
  EXPECT_EQ(line.proc->idle_seconds(155.0), 5.0);
  for (auto s : {ProcessingState::idle, ProcessingState::scanning, ProcessingState::stopping}) {
    line.proc->set_processing_state(s);
    EXPECT_EQ(line.proc->idle_seconds(155.0), std::nullopt) << file_processor::to_text(s);
  }
}

TEST(QuietClock, KnownFilesAreTheLargerOfInventoryAndProcessed) {
  Line line;
  process_shots(line, 3);
  EXPECT_EQ(line.proc->known_file_count(), 3) << "empty inventory, three processed";
  std::vector<std::string> listed;
  for (int i = 0; i < 5; ++i) listed.push_back("/d/" + std::to_string(i) + ".segd");
  line.proc->inventory()->reconcile({"ok", listed, {}});
  EXPECT_EQ(line.proc->known_file_count(), 5);
}

}  // namespace
}  // namespace qv
