// The toolkit-free half of the pipeline's worker thread (`FileProcessorThread`
// wraps it in a QThread and turns its events into signals): the session's
// configuration, the similarity results store, the reference, the per-file
// work on one SEG-D file (decode, source, traces, P/B, far field, hydrophone
// QC, stacks, per-shot NPZ, similarity row), the folder listing, sweeps,
// failure records and stability verdicts of the ingest, and the quiet clock.
//
// Threads. The worker thread runs process_single_file and the ingest steps;
// the GUI thread configures, asks for copies and may run a reconciliation
// sweep. Everything the GUI may set while a run goes on (the source
// configuration, and every session setting in case a previous run has not
// ended yet) is an immutable snapshot swapped whole; a file attempt takes the
// snapshots once and keeps them. The results store is guarded by `_mutex`;
// the inventory, the queue and the prober guard themselves. The worker says
// everything through `FileProcessorEvents`, never by touching a window.
//
// Failures never escape as a crash: an attempt answers "ok", "retry" or
// "rejected"; an error that leaves process_single_file is a retry for its
// caller. Time in a session (retry due times, sweep periods, stability
// time-outs, the quiet clock) runs on a steady clock, so a step of the ship's
// clock never delays a retry.
#pragma once

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/config/channel_sets.h"
#include "core/config/shot_source.h"
#include "core/config/source_config.h"
#include "core/decoding/header_readers.h"
#include "core/decoding/segd_io.h"
#include "core/decoding/trace_readers.h"
#include "core/processing/fs_inventory.h"
#include "core/processing/ingest_queue.h"
#include "core/processing/signal_metrics.h"
#include "core/processing/stability_prober.h"
#include "core/qc/farfield.h"
#include "core/qc/hydrophone_qc.h"

namespace qv {

class HeaderDataCollector;
class OneShotEvent;
class TraceStacker;

namespace file_processor {

// Results of one attempt at one file.
inline constexpr std::string_view INGEST_OK = "ok";
inline constexpr std::string_view INGEST_RETRY = "retry";
inline constexpr std::string_view INGEST_REJECTED = "rejected";

inline constexpr double OBSERVER_STOP_S = 0.25;
// Said when a session is asked for while the previous run has not ended.
inline constexpr std::string_view START_REFUSED =
    "⛔ Cannot start monitoring: the previous monitoring run is still stopping - try again once "
    "it has finished";
inline constexpr double REPROBE_BUDGET_S = 15.0;
inline constexpr double SWEEP_INTERVAL_S = 30.0;
inline constexpr double SWEEP_INTERVAL_MAX_S = 120.0;
inline constexpr long long HUNG_PROBE_THRESHOLD = 8;
// Attempts at one file that ended unreadable (no decodable headers, a cut
// gun-controller header, no trace data) before it counts as failed for the
// session: about six minutes of back-off, far longer than any file a recorder
// is still writing once its size has stood still.
inline constexpr int UNREADABLE_ATTEMPT_CAP = 10;

// Where the session is; the text forms are "idle", "initializing", ...
enum class ProcessingState {
  idle,
  initializing,
  scanning,
  processing_batch,
  catching_up,
  monitoring,
  stopping
};
std::string_view to_text(ProcessingState state);

// The measured depth of each gun of a shot (decimetres -> metres, guns
// without a reading left out); empty on any reading error.
farfield::GunDepths far_field_gun_depths(const Json& headers);
// The guns of `clusters` that fired on this shot, ascending, each once.
std::vector<int> far_field_fired_guns(const Json& headers,
                                      const std::vector<farfield::Cluster>& clusters);

// Whether the gun controller's header that the general header announces is
// cut short in the file (the file ends inside it): such a file is still being
// written, never a shot. A file announcing no external header never is.
bool gun_controller_header_cut(const Json& headers);

// The polling folder watcher as the end of a session sees it.
class StoppableObserver {
 public:
  virtual ~StoppableObserver() = default;
  // Detaches the event handlers, then asks the polling thread to end.
  virtual void stop() = 0;
  // Waits for the polling thread to end.
  virtual void join() = 0;
};

// Stops `observer` on a thread of its own ("observer-stop") and waits for it
// at most `timeout` seconds; true when it stopped in time (or there was none).
// A watcher that takes longer is left to finish in the background; the stop
// thread holds it until then and never keeps the program from ending.
bool stop_observer_bounded(std::shared_ptr<StoppableObserver> observer,
                           double timeout = OBSERVER_STOP_S);

}  // namespace file_processor

// One nav mask's similarity results of the session.
struct SimilarityRecord {
  // One row per shot; a published row never changes, so copies share it.
  std::vector<std::shared_ptr<const std::vector<float>>> rows;
  std::vector<std::string> files;
  std::vector<std::optional<double>> shot_points;
  std::vector<long long> channels;
  std::string channel_range;
  long long n_files = 0;
  long long n_channels = 0;
  long long source_id = 0;
};

// The rows of one mask published after a caller's count.
struct NewSimilarityRows {
  long long start = 0;
  std::vector<std::shared_ptr<const std::vector<float>>> rows;
  std::vector<std::optional<double>> shot_points;
  std::vector<std::string> files;
  std::vector<long long> channels;
  std::optional<long long> source_id;
  long long n_files = 0;
};

// Nav mask -> record, in the order the masks first appeared.
using SimilarityResults = std::vector<std::pair<long long, SimilarityRecord>>;

// Each mask's rows after the count in `seen` (all of them without a count,
// or with one beyond the rows held).
std::vector<std::pair<long long, NewSimilarityRows>> similarity_rows_since(
    const SimilarityResults& results, const std::map<long long, std::optional<long long>>& seen);

// What the worker says; FileProcessorThread turns each call into its signal.
// Calls come from the worker thread (and from the GUI thread for the setters'
// log lines); each argument is the receiver's own copy.
class FileProcessorEvents {
 public:
  virtual ~FileProcessorEvents() = default;
  virtual void log_message(const std::string& text) = 0;
  virtual void status_updated(const Json& status) = 0;
  virtual void plot_needs_update() = 0;
  virtual void error_message(const std::string& text) = 0;
  virtual void mask_mapping_updated(const std::vector<long long>& masks) = 0;
  virtual void header_decoded(const std::string& path, const Json& headers) = 0;
  virtual void p_b_data_ready(long long mask, double shot_point, double ratio) = 0;
  virtual void far_field_ready(long long mask, double shot_point, const Json& result) = 0;
  virtual void hydrophone_qc_ready(long long mask, double shot_point, const Json& record) = 0;
  // A run of the worker ended without having been asked to: the session's
  // reference or watcher could not start, or a step failed (`reason` says
  // which). The stop sequence has run; nothing of the session is running.
  virtual void session_ended(const std::string& reason) { (void)reason; }
};

// The collaborators the worker calls; the defaults are the real ones. Tests
// and benchmarks hand in their own drives, clocks and databases.
struct FileProcessorDeps {
  std::function<Json(const std::string& path)> decode;
  segd_io::FileOpener opener;  // trace readers and file geometry
  std::function<fs_inventory::SizeProbe(const std::string& path)> probe;
  std::function<fs_inventory::ScanResult(const std::string& folder)> scan;
  // The bounded header read of a failed file: (line name, shot point) or none.
  std::function<std::optional<header_readers::LineAndShotPoint>(const std::string& path)> read_sp;
  // Clears a re-run line's old rows (blocking); empty when there is no database.
  std::function<void(const std::string& line)> purge_line;
  std::function<double()> steady_now;  // seconds, monotonic
  std::function<double()> wall_now;    // seconds since the epoch
  // The worker's pause; empty: the stop-aware wait on the session's stop event.
  std::function<bool(double seconds)> idle_wait;
  // The far-field engine and the QC records (see the qc area).
  std::function<Json(const farfield::TraceMap&, const std::vector<farfield::Cluster>&,
                     const farfield::GunDepths&, double dt_s, const Json& cfg, long long source,
                     const farfield::LogSink& log)>
      compute_shot;
  std::function<Json(const Json& res, const std::vector<farfield::Cluster>&, const Json& g_fire,
                     double dt_s, const Json& cfg)>
      notional_qc_record;
  std::function<Json(const farfield::TraceMap&, const std::vector<farfield::Cluster>&,
                     const farfield::GunDepths&, double dt_s, const Json& cfg)>
      cluster_depths;
  std::function<hydrophone_qc::BbtPickWindow(const Json& stored)> hydrophone_window;
  std::function<Json(const farfield::TraceMap&, const hydrophone_qc::HydrophoneList&, double dt_ms,
                     const hydrophone_qc::BbtPickWindow& window)>
      hydrophone_qc_record;

  // The real collaborators: the SEG-D decoder, the file system through the
  // bounded probes, the program's current project database.
  static FileProcessorDeps defaults();
};

// Everything a session is configured with. Immutable once published.
struct SessionConfig {
  std::optional<std::string> folder_path;
  std::optional<std::string> reference_npz;
  bool sort_ascending = true;
  bool light_mode = false;
  double ac_window_start_ms = trace_readers::DEFAULT_AC_WINDOW_START_MS;
  double ac_window_end_ms = trace_readers::DEFAULT_AC_WINDOW_END_MS;
  signal_metrics::WindowMs pb_primary_window_ms{0.0, 70.0};
  signal_metrics::WindowMs pb_bubble_window_ms{80.0, 500.0};
  double stack_window_ms = 250.0;
  std::optional<std::string> output_dir;
  std::optional<Json> ff_config;  // none: no far field
  std::map<long long, std::vector<farfield::Cluster>> ff_clusters;
  std::optional<Json> hq_config;
  Json hq_window;
  std::map<long long, hydrophone_qc::HydrophoneList> hq_sources;
  bool readahead_enabled = true;
  double stability_check_interval = 0.5;
  double file_stability_check = 5.0;
  long long batch_size = 10;
};

// The source configuration with what is derived from it, swapped whole.
struct SourceSnapshot {
  SourceConfig source_config;
  IdMap<std::vector<long long>> source_channel_lists;
  std::shared_ptr<const SegdGunDecoder> decoder;
};

// The session's reference: traces and their autocorrelations for one window.
struct ReferenceSet {
  std::map<long long, std::vector<float>> traces;
  std::map<long long, std::vector<float>> autocorr;
};

// What the per-file handling of one path ended in.
enum class FileOutcome { processed, absent, deferred, stalled, retry, rejected };

class FileProcessor {
 public:
  explicit FileProcessor(std::shared_ptr<FileProcessorEvents> events,
                         FileProcessorDeps deps = FileProcessorDeps::defaults());
  ~FileProcessor();
  FileProcessor(const FileProcessor&) = delete;
  FileProcessor& operator=(const FileProcessor&) = delete;

  // ---- configuration (GUI thread) ----
  // Prepares a new session; refused (false, with a log line) while a run of
  // the worker is still going on. Clears the stop flag, empties the results
  // and the processed files, and makes a new ingest queue.
  bool configure(const std::string& folder, const std::string& ref_npz, bool ascending = true,
                 bool light_mode = false);
  void set_pb_windows(signal_metrics::WindowMs primary_window_ms,
                      signal_metrics::WindowMs bubble_window_ms);
  // Any stored form; the whole snapshot is replaced, or nothing when the
  // configuration cannot be read (the error reaches the caller).
  void set_source_config(const Json& source_config);
  void set_far_field_config(std::optional<Json> cfg,
                            std::map<long long, std::vector<farfield::Cluster>> clusters_by_source);
  void set_hydrophone_qc_config(std::optional<Json> cfg, Json window,
                                std::map<long long, hydrophone_qc::HydrophoneList> hydrophones);
  void set_autocorr_window(double start_ms, double end_ms);
  void set_output_dir(std::optional<std::string> dir);
  void set_stack_window_ms(double ms);
  void set_readahead_enabled(bool enabled);
  void set_stability_timing(double check_interval, double timeout);

  std::shared_ptr<const SessionConfig> session_config() const;
  std::shared_ptr<const SourceSnapshot> source_snapshot() const;
  std::shared_ptr<const ReferenceSet> reference() const;

  // ---- run lifecycle ----
  // Marks a run of the worker as going on for as long as the scope lives.
  class RunScope {
   public:
    explicit RunScope(FileProcessor& p);
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

   private:
    FileProcessor& p_;
  };
  bool run_active() const { return run_active_.load(); }

  // ---- stop ----
  void request_stop();
  bool _stop_requested() const;
  void _set_stop_requested(bool value);
  void _clear_stop() { _set_stop_requested(false); }
  bool _idle_wait(double seconds);
  void start_readahead();
  void stop_readahead();
  std::shared_ptr<StabilityProber> prober() const;

  file_processor::ProcessingState processing_state() const { return processing_state_.load(); }
  void set_processing_state(file_processor::ProcessingState s) { processing_state_.store(s); }

  // ---- results store (copies for the GUI) ----
  SimilarityResults snapshot_results(std::optional<long long> limit = std::nullopt) const;
  std::vector<std::pair<long long, NewSimilarityRows>> rows_since(
      const std::map<long long, std::optional<long long>>& seen = {}) const;
  void set_collector(std::shared_ptr<HeaderDataCollector> collector);
  std::shared_ptr<HeaderDataCollector> collector() const;
  // The NPZ file of one row, or none.
  std::optional<std::string> npz_path_of(long long mask, long long file_index) const;
  // One mask's file names and count, copied under the mutex.
  std::optional<std::pair<std::vector<std::string>, long long>> mask_files(long long mask) const;

  // ---- reference ----
  bool load_reference_data();
  void _recompute_reference_autocorr();

  // ---- one file ----
  std::string process_single_file(const std::string& filepath);
  // The per-path part of a batch: the stability verdict, the attempt, and the
  // bookkeeping of its outcome (inventory, queue, the once-per-path messages).
  FileOutcome _process_file(const std::string& filepath);
  std::tuple<std::optional<long long>, std::optional<std::set<long long>>,
             std::optional<std::string>>
  _resolve_source_from_headers(const Json& headers, const std::string& filepath,
                               const SourceSnapshot& source);
  void _purge_line_if_new(const Json& headers);
  void _update_mask_mapping();

  // ---- far field and hydrophone QC of one shot ----
  void _compute_far_field(const trace_readers::TraceMap& full_traces, long long source_id,
                          long long mask_id, double sp, const Json& headers, double dt_ms,
                          const std::optional<std::string>& filepath = std::nullopt);
  void _compute_hydrophone_qc(const trace_readers::TraceMap& full_traces, long long source_id,
                              long long mask_id, double sp, double dt_ms,
                              const std::optional<std::string>& filepath = std::nullopt);

  // ---- ingest: listings, sweeps, failures, stability ----
  std::vector<std::string> _sort_files(const std::vector<std::string>& files) const;
  std::vector<std::string> _get_sorted_segd_files();
  fs_inventory::ScanResult _scan_folder();
  // `now`: steady seconds (default: now).
  int _reconcile_sweep(std::optional<double> now = std::nullopt);
  void _save_inventory();
  std::tuple<int, int, int> _reprobe_carried_failures();
  void reset_session_state();
  void _record_ingest_failure(const std::string& filepath,
                              std::optional<std::string_view> verdict = std::nullopt);
  void _apply_fs_degraded(bool degraded);
  std::string _stability_verdict(const std::string& filepath);
  std::string _check_file_stability(const std::string& filepath, double check_interval = 0.5,
                                    double timeout = 5.0);
  // Works out the stability of a batch's paths and those queued after it at
  // once: each still needs its equal successive sizes a pause apart, but the
  // pauses are shared, so a backlog of finished files waits three pauses in
  // all, not three per file. Runs only when a path of `batch` has no verdict
  // yet. Only settled sizes are kept; each is confirmed by one more probe at
  // the path's turn. Gives how many paths settled.
  int _settle_group(const std::vector<std::string>& batch,
                    const std::vector<std::string>& ahead = {});
  // Session objects the run loop replaces.
  std::shared_ptr<fs_inventory::FileInventory> inventory() const;
  void set_inventory(std::shared_ptr<fs_inventory::FileInventory> inventory);
  std::shared_ptr<IngestQueue> ingest() const;
  bool _is_due(const std::string& path) const;
  bool _still_there(const std::string& path) const;
  bool is_processed(const std::string& path) const;
  std::size_t processed_count() const;
  bool fs_degraded() const { return fs_degraded_.load(); }
  double sweep_interval() const { return sweep_interval_.load(); }
  double last_sweep() const { return last_sweep_.load(); }
  const std::string& last_probe_verdict() const { return last_probe_verdict_; }
  std::optional<std::string> reject_reason(const std::string& path) const;

  // The NPZ folder of the running session and its trace stacks (set by the run loop).
  void set_temp_dir(std::optional<std::string> dir);
  std::optional<std::string> temp_dir() const;
  void set_trace_stacker(std::shared_ptr<TraceStacker> stacker);
  std::shared_ptr<TraceStacker> trace_stacker() const;

  // ---- quiet clock ----
  void _note_activity(std::optional<double> now = std::nullopt);
  void _reset_activity_mark() { activity_mark_.reset(); }
  std::optional<double> idle_seconds(std::optional<double> now = std::nullopt) const;
  long long known_file_count() const;
  long long processed_in_current_session() const { return processed_in_session_.load(); }

  FileProcessorEvents& events() { return *events_; }
  const FileProcessorDeps& deps() const { return deps_; }

 private:
  struct Attempt;
  struct ShotQc;

  void log(const std::string& text);
  double steady_now() const { return deps_.steady_now(); }
  void update_config(const std::function<void(SessionConfig&)>& change);
  std::string attempt_unreadable(const std::string& filepath, const std::string& why);
  std::string shot_attempt(Attempt& a);
  bool say_once_for_source(std::set<long long>& said, long long source_id,
                           const std::string& message);
  void _hq_say_once(const std::pair<std::string, long long>& tag, const std::string& message);
  std::optional<Json> far_field_result(const trace_readers::TraceMap& full_traces,
                                       long long source_id, double sp, const Json& headers,
                                       double dt_ms, const std::optional<std::string>& filepath,
                                       const SessionConfig& cfg,
                                       const channel_sets::ChannelSetSnapshot& sets);
  std::optional<Json> hydrophone_qc_result(const trace_readers::TraceMap& full_traces,
                                           long long source_id, double dt_ms,
                                           const std::optional<std::string>& filepath,
                                           const SessionConfig& cfg,
                                           const channel_sets::ChannelSetSnapshot& sets);

  std::shared_ptr<FileProcessorEvents> events_;
  FileProcessorDeps deps_;

  mutable std::mutex config_mutex_;  // guards the three snapshots below
  std::shared_ptr<const SessionConfig> config_;
  std::shared_ptr<const SourceSnapshot> source_;
  std::shared_ptr<const ReferenceSet> reference_;

  // The session's stop request; clearing it puts a new, unset event in place
  // (waiters of the old one have been woken by its set).
  std::shared_ptr<OneShotEvent> stop_event() const;
  mutable std::mutex stop_mutex_;
  std::shared_ptr<OneShotEvent> stop_event_;
  std::atomic<bool> run_active_{false};
  std::atomic<file_processor::ProcessingState> processing_state_{
      file_processor::ProcessingState::idle};

  // The results store.
  mutable std::mutex _mutex;
  SimilarityResults results_by_mask_;
  std::set<long long> mask_ids_;
  std::map<long long, std::map<long long, std::string>> mask_file_map_;
  std::shared_ptr<HeaderDataCollector> collector_;

  // Ingest objects and drive state.
  mutable std::mutex session_mutex_;  // guards the shared objects below
  std::shared_ptr<fs_inventory::FileInventory> inventory_;
  std::shared_ptr<IngestQueue> ingest_;
  std::shared_ptr<StabilityProber> prober_;
  std::optional<std::string> temp_dir_;
  std::shared_ptr<TraceStacker> trace_stacker_;
  mutable std::mutex processed_mutex_;  // serialises the worker and a GUI sweep
  std::unordered_set<std::string> processed_files_;
  std::atomic<bool> fs_degraded_{false};
  std::atomic<double> sweep_interval_{file_processor::SWEEP_INTERVAL_S};
  std::atomic<double> last_sweep_{0.0};
  std::atomic<bool> sidecar_warned_{false};

  // Worker-thread state.
  std::string last_probe_verdict_{fs_inventory::STALL};
  // The last inline check ended for a stop, not for anything the drive said.
  bool check_stopped_ = false;
  // Settled sizes of `_settle_group`, by path: (size, steady time). Worker thread only.
  std::unordered_map<std::string, std::pair<std::int64_t, double>> settled_;
  std::set<std::string> config_warned_, rejected_warned_, retry_warned_, error_warned_;
  mutable std::mutex reject_mutex_;
  std::map<std::string, std::string> reject_reason_;
  std::map<std::string, int> unreadable_attempts_;
  std::map<std::string, std::string> npz_claims_;  // NPZ file name -> SEG-D file of this session

  // Said-once sets of the far field and hydrophone QC; the setters empty them.
  std::mutex warned_mutex_;
  std::set<long long> ff_no_cluster_warned_, ff_failed_sources_, ff_nq_warned_, ff_nq_failed_,
      ff_depth_warned_, ff_fallback_warned_, ff_depth_ignored_warned_;
  std::set<std::pair<std::string, long long>> hq_warned_;

  // Progress and the quiet clock.
  std::atomic<long long> processed_in_session_{0};
  std::atomic<long long> total_files_to_process_{0};
  std::optional<std::pair<long long, long long>> activity_mark_;
  std::atomic<double> last_activity_{std::numeric_limits<double>::quiet_NaN()};  // NaN: never
};

}  // namespace qv
