// One monitoring session of the worker.
#include "core/processing/worker_run.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>

#include "core/common/pyfmt.h"
#include "core/db/project_db.h"
#include "core/processing/fs_inventory.h"
#include "core/processing/stability_prober.h"
#include "core/processing/trace_stacker.h"

namespace qv {

namespace fs = std::filesystem;
using file_processor::ProcessingState;

namespace {

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

// The session's handler behind its gate: once the gate is closed (the stop
// sequence closes it before it stops the observer), no event reaches the
// worker, however late a listing completes.
class GatedHandler : public folder_watcher::FileSystemEventHandler {
 public:
  GatedHandler(std::shared_ptr<WorkerRunGate> gate,
               std::shared_ptr<folder_watcher::FileSystemEventHandler> inner)
      : gate_(std::move(gate)), inner_(std::move(inner)) {}
  void on_created(const folder_watcher::FileSystemEvent& e) override {
    pass([&] { inner_->on_created(e); });
  }
  void on_deleted(const folder_watcher::FileSystemEvent& e) override {
    pass([&] { inner_->on_deleted(e); });
  }
  void on_modified(const folder_watcher::FileSystemEvent& e) override {
    pass([&] { inner_->on_modified(e); });
  }
  void on_moved(const folder_watcher::FileSystemEvent& e) override {
    pass([&] { inner_->on_moved(e); });
  }

 private:
  template <class F>
  void pass(F f) {
    std::lock_guard lock(gate_->mutex);
    if (gate_->open) f();
  }
  std::shared_ptr<WorkerRunGate> gate_;
  std::shared_ptr<folder_watcher::FileSystemEventHandler> inner_;
};

// The polling observer behind the stop interface of the session's end.
class ObserverHandle : public file_processor::StoppableObserver {
 public:
  explicit ObserverHandle(std::shared_ptr<folder_watcher::PollingObserver> observer)
      : observer_(std::move(observer)) {}
  void stop() override { observer_->stop(); }
  void join() override { observer_->join(); }

 private:
  std::shared_ptr<folder_watcher::PollingObserver> observer_;
};

}  // namespace

WorkerRunDeps WorkerRunDeps::defaults() {
  WorkerRunDeps d;
  d.start_observer = [](const std::string& folder,
                        std::shared_ptr<folder_watcher::FileSystemEventHandler> handler,
                        double interval) -> std::shared_ptr<file_processor::StoppableObserver> {
    auto observer = std::make_shared<folder_watcher::PollingObserver>(interval);
    observer->schedule(std::move(handler), folder, false);
    observer->start();
    return std::make_shared<ObserverHandle>(std::move(observer));
  };
  d.make_temp_dir = [] {
    std::string pattern =
        (fs::temp_directory_path() / (std::string(worker_run::TEMP_PREFIX) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw fs::filesystem_error("cannot make a temporary NPZ folder", pattern,
                                 std::error_code(errno, std::generic_category()));
    return pattern;
  };
  return d;
}

WorkerRun::WorkerRun(FileProcessor& processor, WorkerRunDeps deps)
    : p_(processor), deps_(std::move(deps)) {
  if (!deps_.start_observer || !deps_.make_temp_dir) {
    const WorkerRunDeps d = WorkerRunDeps::defaults();
    if (!deps_.start_observer) deps_.start_observer = d.start_observer;
    if (!deps_.make_temp_dir) deps_.make_temp_dir = d.make_temp_dir;
  }
}

WorkerRun::~WorkerRun() {
  std::lock_guard lock(gate_->mutex);
  gate_->open = false;
}

void WorkerRun::step(int n) {
  if (deps_.before_step) deps_.before_step(n);
}

void WorkerRun::log(const std::string& text) { p_.events().log_message(text); }

// ---- the session --------------------------------------------------------------------------

void WorkerRun::run() {
  if (p_._stop_requested()) {
    log("🛑 Stopped before the scan started");
    return;
  }
  enum class End { stopped, no_reference, no_observer, error };
  End end = End::stopped;
  std::string error;
  try {
    step(2);
    p_.reset_session_state();
    step(3);
    p_.start_readahead();
    step(4);
    p_.set_processing_state(ProcessingState::initializing);
    step(5);
    if (!p_.load_reference_data()) {
      end = End::no_reference;
    } else {
      const auto cfg = p_.session_config();
      step(6);
      std::string temp;
      if (cfg->output_dir && !cfg->output_dir->empty()) {
        temp = *cfg->output_dir;
        fs::create_directories(temp);
        p_.set_temp_dir(temp);
        log("NPZ storage (project folder): " + temp);
      } else {
        temp = deps_.make_temp_dir();
        temp_is_ours_ = true;
        p_.set_temp_dir(temp);
        log("Temporary NPZ storage: " + temp);
      }
      step(7);
      auto stacker = std::make_shared<TraceStacker>(temp, cfg->stack_window_ms);
      stacker->set_log_callback([this](const std::string& t) { log(t); });
      p_.set_trace_stacker(stacker);
      log("Trace stacker initialized (window: " + pyfmt::repr_float(cfg->stack_window_ms) + "ms)");
      step(8);
      try {
        _start_observer();
      } catch (const std::exception& e) {
        p_.events().error_message(std::string("Failed to start observer: ") + e.what());
        end = End::no_observer;
      }
    }

    if (end == End::stopped) {
      step(9);
      p_.reset_session_state();
      step(10);
      p_.set_processing_state(ProcessingState::scanning);
      step(11);
      const auto cfg = p_.session_config();
      if (cfg->output_dir && !cfg->output_dir->empty()) {
        p_.set_inventory(fs_inventory::FileInventory::load(
            *cfg->output_dir, {p_.deps().wall_now, p_.deps().steady_now}));
      }
      step(12);
      const fs_inventory::ScanResult scan = p_._scan_folder();
      p_.inventory()->reconcile(scan);
      step(13);
      p_._reprobe_carried_failures();
      step(14);
      const std::vector<std::string> files = p_._sort_files(p_.inventory()->paths());
      step(15);
      if (scan.trustworthy()) {
        log("📂 Found " + std::to_string(files.size()) + " existing SEG-D files");
      } else {
        log("⚠️ Folder listing incomplete - queuing the " + std::to_string(files.size()) +
            " file(s) seen so far; the reconciliation sweep will find the rest");
      }
      step(16);
      for (const std::string& path : files) {
        if (p_._stop_requested()) break;
        _add_file_to_processing(path, true);
      }
      step(17);
      log("✅ Initial scan complete: " + std::to_string(p_.ingest()->size()) +
          " files queued for processing");
      step(18);
      p_.set_processing_state(ProcessingState::processing_batch);
      log("🔴 STARTING INITIAL BATCH PROCESSING - New files will be queued but NOT processed "
          "until complete");
      step(19);
      _drain_initial();
      step(20);
      log("✅ Initial batch complete: " + std::to_string(p_.processed_in_current_session()) +
          " files processed");
      step(21);
      _drain_catchup();
      step(22);
      p_.set_processing_state(ProcessingState::monitoring);
      caught_up_.store(true);
      log("✅ All caught up - now processing files as they arrive");
      step(23);
      p_._reset_activity_mark();
      p_._note_activity();

      const auto due = [this](const std::string& path) { return p_._is_due(path); };
      const auto there = [this](const std::string& path) { return p_._still_there(path); };
      while (!p_._stop_requested()) {
        step(101);
        const auto batch = p_.ingest()->next_batch(p_.session_config()->batch_size, due, there);
        step(102);
        if (!batch.empty()) _process_batch(batch, "new");
        step(103);
        if (p_.deps().steady_now() - p_.last_sweep() >= p_.sweep_interval()) p_._reconcile_sweep();
        step(104);
        p_._note_activity();
        step(105);
        p_._idle_wait(deps_.idle_wait_s);
      }
    }
  } catch (...) {
    end = End::error;
    error = project_db::error_message(std::current_exception());
  }

  switch (end) {
    case End::stopped:
      stop_sequence();
      break;
    case End::no_reference:
      quiet_end();
      say_ended("the reference could not be loaded");
      break;
    case End::no_observer:
      quiet_end();
      say_ended("the file watcher could not be started");
      break;
    case End::error:
      // What the uncaught-error handler would say; then the session is ended
      // properly instead of left looking alive with nothing running.
      log("❌ Uncaught exception: " + error);
      stop_sequence();
      say_ended(error);
      break;
  }
}

void WorkerRun::say_ended(const std::string& reason) {
  try {
    p_.events().session_ended(reason);
  } catch (...) {
    // The announcement must not end the thread with an error.
  }
}

void WorkerRun::stop_sequence() {
  // Each step on its own: one that fails never keeps the later ones from running.
  const auto guarded = [this](const std::function<void()>& f) {
    try {
      f();
    } catch (...) {
      try {
        log("❌ Uncaught exception: " + project_db::error_message(std::current_exception()));
      } catch (...) {
      }
    }
  };
  const auto now = [this] { return p_.deps().steady_now(); };

  guarded([&] { p_.set_processing_state(ProcessingState::stopping); });
  guarded([&] { p_.stop_readahead(); });
  guarded([&] { log("🛑 Stopping processor..."); });

  const double t0 = now();
  guarded([&] {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->open = false;
    }
    if (!observer_) return;
    auto observer = std::move(observer_);
    if (file_processor::stop_observer_bounded(std::move(observer), deps_.observer_stop_s)) {
      log("✅ File watcher stopped");
    } else {
      log("✅ File watcher signalled to stop (its folder scan was still running after " +
          pyfmt::format_g(deps_.observer_stop_s, 12) + " s; it finishes in the background)");
    }
  });
  const double watcher_s = now() - t0;

  const double t1 = now();
  guarded([&] {
    const auto stacker = p_.trace_stacker();
    if (!stacker) return;
    try {
      stacker->flush_all();
      log("✅ Final trace stacks saved");
    } catch (const std::exception& e) {
      log(std::string("Warning: Could not flush trace stacks: ") + e.what());
    }
  });
  guarded([&] {
    const auto temp = p_.temp_dir();
    std::error_code ec;
    if (!temp || !fs::is_directory(*temp, ec)) return;
    const auto output = p_.session_config()->output_dir;
    if (output && !output->empty() &&
        fs::absolute(*temp).lexically_normal() == fs::absolute(*output).lexically_normal()) {
      log("NPZ files kept in project folder: " + *temp);
    } else {
      npz_readback::_cleanup_temp_dir(
          *temp, [this](const std::string& t) { log(t); }, npz_readback::CLEANUP_ATTEMPTS,
          deps_.cleanup);
    }
  });
  const double stack_s = now() - t1;
  guarded([&] {
    log(fmt::format("🛑 File processor stopped (file watcher {} s, trace stacks {} s)",
                    pyfmt::format_fixed(watcher_s, 2), pyfmt::format_fixed(stack_s, 2)));
  });
}

void WorkerRun::quiet_end() {
  try {
    p_.stop_readahead();
    {
      std::lock_guard lock(gate_->mutex);
      gate_->open = false;
    }
    if (observer_)
      file_processor::stop_observer_bounded(std::move(observer_), deps_.observer_stop_s);
    const auto temp = p_.temp_dir();
    std::error_code ec;
    if (temp_is_ours_ && temp && fs::is_directory(*temp, ec))
      npz_readback::_cleanup_temp_dir(
          *temp, [this](const std::string& t) { log(t); }, npz_readback::CLEANUP_ATTEMPTS,
          deps_.cleanup);
  } catch (...) {
    try {
      log("❌ Uncaught exception: " + project_db::error_message(std::current_exception()));
    } catch (...) {
    }
  }
}

// ---- the folder watcher --------------------------------------------------------------------

void WorkerRun::_start_observer() {
  try {
    FileProcessor* p = &p_;
    folder_watcher::SegdFileCreatedHandler::Processor target;
    target.phase = [p] { return std::string(file_processor::to_text(p->processing_state())); };
    target.add = [this](const std::string& path, bool initial) {
      _add_file_to_processing(path, initial);
    };
    target.log = [p](const std::string& text) { p->events().log_message(text); };
    target.now = [p] { return p->deps().wall_now(); };
    auto handler = std::make_shared<GatedHandler>(
        gate_, std::make_shared<folder_watcher::SegdFileCreatedHandler>(std::move(target)));
    const std::string folder = p_.session_config()->folder_path.value_or("");
    observer_ = deps_.start_observer(folder, std::move(handler), deps_.poll_interval_s);
    log("✅ Polling file watcher started");
    log("📂 Watching: " + folder);
  } catch (const std::exception& e) {
    p_.events().error_message(std::string("Cannot start file observer: ") + e.what());
    throw;
  }
}

// ---- admissions, batches and drains -----------------------------------------------------------

void WorkerRun::_add_file_to_processing(const std::string& filepath, bool is_initial_batch) {
  if (p_._stop_requested()) return;
  if (p_.is_processed(filepath)) return;
  // A path the watcher reports before any listing has entered it is held as
  // seen, so that only a complete listing without it can drop it.
  const auto inventory = p_.inventory();
  if (!inventory->state_of(filepath)) {
    fs_inventory::ScanResult seen;
    seen.status = std::string(fs_inventory::PARTIAL);
    seen.files = {filepath};
    inventory->reconcile(seen);
  }
  const auto queue = p_.ingest();
  if (!queue->add(filepath)) return;
  log("📥 Added to " + std::string(is_initial_batch ? "processing batch" : "pending queue") + ": " +
      base_name(filepath) + " (queued: " + std::to_string(queue->size()) + ")");
}

void WorkerRun::_process_batch(const std::vector<std::string>& batch_files,
                               std::string_view batch_type) {
  if (batch_files.empty()) return;
  const std::string type(batch_type);
  log("🔄 Processing " + type + " batch: " + std::to_string(batch_files.size()) + " files");
  const auto queue = p_.ingest();
  if (const auto prober = p_.prober()) {
    std::vector<std::string> next =
        queue->queued([this](const std::string& path) { return p_._is_due(path); });
    if (next.size() > worker_run::PROBER_READAHEAD) next.resize(worker_run::PROBER_READAHEAD);
    prober->prime(next);
  }
  {
    // A backlog of finished files is waited on together, not one by one.
    std::vector<std::string> ahead =
        queue->queued([this](const std::string& path) { return p_._is_due(path); });
    const std::size_t room = worker_run::SETTLE_GROUP > batch_files.size()
                                 ? worker_run::SETTLE_GROUP - batch_files.size()
                                 : 0;
    if (ahead.size() > room) ahead.resize(room);
    // A lone path gains nothing: its inline check is the same wait.
    if (batch_files.size() + ahead.size() > 1) p_._settle_group(batch_files, ahead);
  }

  long long success = 0, failed = 0, stalled = 0;
  for (const std::string& path : batch_files) {
    if (p_._stop_requested()) break;
    FileOutcome outcome;
    try {
      outcome = p_._process_file(path);
    } catch (const std::exception& e) {
      ++failed;
      p_._record_ingest_failure(path);
      queue->add(path);
      log("❌ Error processing " + base_name(path) + ": " + e.what() + " (will retry)");
      continue;
    }
    switch (outcome) {
      case FileOutcome::processed:
        ++success;
        break;
      case FileOutcome::stalled:
        ++stalled;
        break;
      case FileOutcome::retry:
      case FileOutcome::rejected:
        ++failed;
        break;
      case FileOutcome::absent:
      case FileOutcome::deferred:
        break;
    }
  }

  if (success > 0) {
    p_.events().status_updated(_get_current_status());
    p_.events().plot_needs_update();
  }
  if (stalled > 0) {
    log("⚠️ Drive stalled - " + std::to_string(stalled) +
        " file(s) unreadable this batch, retrying with backoff");
  }
  log("✅ " + type + " batch complete: " + std::to_string(success) + "/" +
      std::to_string(batch_files.size()) + " files processed, " + std::to_string(failed) +
      " failed, " + std::to_string(stalled) + " stalled");
}

void WorkerRun::_drain_initial() {
  const auto queue = p_.ingest();
  const auto snapshot = queue->snapshot();
  const std::unordered_set<std::string> initial(snapshot.begin(), snapshot.end());
  const auto due = [this](const std::string& path) { return p_._is_due(path); };
  const auto there = [this](const std::string& path) { return p_._still_there(path); };
  while (!p_._stop_requested()) {
    const auto batch = queue->next_batch(p_.session_config()->batch_size, due, there, initial);
    if (batch.empty()) return;
    _process_batch(batch, "initial");
  }
}

void WorkerRun::_drain_catchup() {
  const auto queue = p_.ingest();
  if (p_._stop_requested() || queue->size() == 0) {
    caught_up_.store(true);
    p_.set_processing_state(ProcessingState::monitoring);
    return;
  }
  p_.set_processing_state(ProcessingState::catching_up);
  log("📊 Processing " + std::to_string(queue->size()) +
      " pending files that arrived during initial batch");
  const auto due = [this](const std::string& path) { return p_._is_due(path); };
  const auto there = [this](const std::string& path) { return p_._still_there(path); };
  while (!p_._stop_requested()) {
    const auto batch = queue->next_batch(p_.session_config()->batch_size, due, there);
    if (batch.empty()) break;
    _process_batch(batch, "catch-up");
  }
  caught_up_.store(true);
  p_.set_processing_state(ProcessingState::monitoring);
  log("✅ Caught up with all files - now monitoring for new files");
}

// ---- the status record ----------------------------------------------------------------------

Json WorkerRun::_get_current_status() const {
  const auto queue = p_.ingest();
  const auto due = [this](const std::string& path) { return p_._is_due(path); };
  Json status = Json::object();
  status["processed"] = static_cast<long long>(p_.processed_count());
  status["queued"] = static_cast<long long>(queue->queued(due).size());
  status["deferred"] = static_cast<long long>(queue->deferred(due).size());
  status["state"] = std::string(file_processor::to_text(p_.processing_state()));
  status["caught_up"] = caught_up_.load();
  status["fs_degraded"] = p_.fs_degraded();
  status["unreadable"] = static_cast<long long>(p_.inventory()->failed_entries().size());
  status["probes_hung"] = fs_inventory::leaked_probe_count();
  Json masks = Json::object();
  // One row per mask is enough: only the counts are read.
  for (const auto& [mask, rec] : p_.snapshot_results(1)) {
    if (rec.n_files <= 0) continue;
    masks[std::to_string(mask)] =
        Json{{"files", rec.n_files}, {"channels", rec.n_channels}, {"range", rec.channel_range}};
  }
  status["masks"] = std::move(masks);
  return status;
}

}  // namespace qv
