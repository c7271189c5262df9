// One monitoring session of the worker, start to end: the run loop with its
// phases (prepare the reference, the NPZ folder, the trace stacks and the
// folder watcher; list the folder once and queue every SEG-D file; drain that
// backlog; drain what came meanwhile; then one batch of new files, an
// occasional sweep and a short wait, over and over), the batches themselves,
// the admissions of the folder watcher, and the status record published
// after every batch that published files.
//
// A `WorkerRun` lives for one run of the worker thread and works on the
// thread's FileProcessor, whose per-file work, ingest objects and events it
// uses. Everything here runs on the worker thread except the admissions of
// the watcher, which run on the watcher's thread; a stop request from the GUI
// thread is seen between two files.
//
// However the session ends, what it started is stopped and what it created
// is removed: an error in any step still runs the stop sequence (watcher,
// read-ahead, final stacks, temporary folder), and a session that ends
// without having been asked to is announced with `session_ended`.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/pyjson.h"
#include "core/processing/file_processor.h"
#include "core/processing/folder_watcher.h"
#include "core/processing/npz_readback.h"

namespace qv {

// The session's watcher admissions pass through it; closed before the
// watcher is stopped, so a listing that completes late admits nothing.
struct WorkerRunGate {
  std::mutex mutex;
  bool open = true;
};

namespace worker_run {

// The first characters of a session's temporary NPZ folder.
inline constexpr std::string_view TEMP_PREFIX = "quorvane_";
// The monitoring loop's wait between passes.
inline constexpr double IDLE_WAIT_S = 1.0;
// The read-ahead: how many of the next due paths each batch hands the prober.
inline constexpr std::size_t PROBER_READAHEAD = 8;
// Paths whose stability a batch works out together: its own and those queued
// after it, about what the full path handles within a verdict's freshness.
inline constexpr std::size_t SETTLE_GROUP = 256;

}  // namespace worker_run

// The collaborators of a session, replaceable so that tests run fast and can
// make a step fail.
struct WorkerRunDeps {
  // Makes the session's folder watcher of `folder`, polling every
  // `interval` seconds, with `handler`, and starts it; throws when it cannot.
  std::function<std::shared_ptr<file_processor::StoppableObserver>(
      const std::string& folder, std::shared_ptr<folder_watcher::FileSystemEventHandler> handler,
      double interval)>
      start_observer;
  // A new, uniquely named folder beginning "quorvane_" in the system's
  // temporary area; throws when it cannot be made.
  std::function<std::string()> make_temp_dir;
  double poll_interval_s = folder_watcher::POLL_INTERVAL_S;
  double idle_wait_s = worker_run::IDLE_WAIT_S;
  double observer_stop_s = file_processor::OBSERVER_STOP_S;
  npz_readback::CleanupDeps cleanup = npz_readback::CleanupDeps::defaults();
  // Test hook: runs before each numbered step of the start of the session
  // (1 to 23) and of the monitoring loop (101 to 105); an error it throws is
  // an error of that step.
  std::function<void(int step)> before_step;

  // The polling observer and the system's temporary folder.
  static WorkerRunDeps defaults();
};

// What the session's events add to those of the per-file work.
class WorkerRun {
 public:
  explicit WorkerRun(FileProcessor& processor, WorkerRunDeps deps = WorkerRunDeps::defaults());
  ~WorkerRun();
  WorkerRun(const WorkerRun&) = delete;
  WorkerRun& operator=(const WorkerRun&) = delete;

  // The session. Never throws.
  void run();

  // ---- steps, public for tests ----
  // Admits one path to the queue (the watcher's thread or the worker's).
  void _add_file_to_processing(const std::string& filepath, bool is_initial_batch = true);
  // One batch already taken from the queue; `batch_type` "initial", "catch-up" or "new".
  void _process_batch(const std::vector<std::string>& batch_files,
                      std::string_view batch_type = "initial");
  void _drain_initial();
  void _drain_catchup();
  // The status record, built afresh.
  Json _get_current_status() const;
  void _start_observer();
  bool caught_up() const { return caught_up_.load(); }

 private:
  void step(int n);
  void log(const std::string& text);
  void stop_sequence();
  // The end of a session that could not start: stops what was started
  // without the stop sequence's messages; the phase stays as it is.
  void quiet_end();
  void say_ended(const std::string& reason);

  FileProcessor& p_;
  WorkerRunDeps deps_;
  std::shared_ptr<WorkerRunGate> gate_ = std::make_shared<WorkerRunGate>();
  std::shared_ptr<file_processor::StoppableObserver> observer_;
  std::atomic<bool> caught_up_{false};
  bool temp_is_ours_ = false;
};

}  // namespace qv
