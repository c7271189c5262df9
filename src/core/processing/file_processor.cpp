// The worker's configuration, stop, results store, quiet clock and the small
// module helpers. The per-file work is in file_processor_shot.cpp, the QC
// steps in file_processor_qc.cpp, the reference in file_processor_reference.cpp
// and the ingest steps in file_processor_ingest.cpp.
#include "core/processing/file_processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/common/pyfmt.h"
#include "core/common/thread_name.h"
#include "core/config/source_maps.h"
#include "core/config/source_nav_masks.h"
#include "core/db/project_db.h"
#include "core/db/settings_store.h"
#include "core/decoding/segd_decoder.h"
#include "core/processing/trace_stacker.h"
#include "core/qc/farfield_depth.h"
#include "core/qc/notional_qc.h"

namespace qv {

using namespace file_processor;

namespace file_processor {

std::string_view to_text(ProcessingState state) {
  switch (state) {
    case ProcessingState::idle:
      return "idle";
    case ProcessingState::initializing:
      return "initializing";
    case ProcessingState::scanning:
      return "scanning";
    case ProcessingState::processing_batch:
      return "processing_batch";
    case ProcessingState::catching_up:
      return "catching_up";
    case ProcessingState::monitoring:
      return "monitoring";
    case ProcessingState::stopping:
      return "stopping";
  }
  return "idle";
}

namespace {

// The "g_fire" rows of decoded headers; an empty list when there are none.
const Json& g_fire_rows(const Json& headers) {
  static const Json none = Json::array();
  if (!headers.is_object()) return none;
  const auto blocks = headers.find("data_blocks");
  if (blocks == headers.end() || !blocks->is_object()) return none;
  const auto rows = blocks->find("g_fire");
  if (rows == blocks->end() || !rows->is_array()) return none;
  return *rows;
}

// A header field that may be empty text: none for a missing, null or empty value.
const Json* present(const Json& row, const char* key) {
  if (!row.is_object()) throw std::invalid_argument("gun row is not a record");
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return nullptr;
  if (it->is_string() && it->get_ref<const std::string&>().empty()) return nullptr;
  return &*it;
}

long long int_of(const Json& v) {
  if (const auto n = pyjson::py_int(v)) return *n;
  if (const auto d = pyjson::py_float(v); d && std::isfinite(*d)) return static_cast<long long>(*d);
  throw std::invalid_argument("not an integer: " + pyjson::py_str(v));
}

double float_of(const Json& v) {
  if (const auto d = pyjson::py_float(v)) return *d;
  throw std::invalid_argument("not a number: " + pyjson::py_str(v));
}

}  // namespace

farfield::GunDepths far_field_gun_depths(const Json& headers) {
  farfield::GunDepths depths;
  try {
    for (const Json& row : g_fire_rows(headers)) {
      const Json* gun = present(row, "GunNumber");
      const Json* depth = present(row, "GunDepth");
      if (gun == nullptr || depth == nullptr) continue;
      const double dm = float_of(*depth);
      if (dm == 0.0) continue;  // no reading: the engine falls back to the nominal depth
      depths[static_cast<int>(int_of(*gun))] = dm / 10.0;
    }
  } catch (const std::exception&) {
    return {};
  }
  return depths;
}

std::vector<int> far_field_fired_guns(const Json& headers,
                                      const std::vector<farfield::Cluster>& clusters) {
  std::set<int> of_clusters;
  for (const auto& c : clusters) of_clusters.insert(c.guns().begin(), c.guns().end());
  std::set<int> fired;
  try {
    for (const Json& row : g_fire_rows(headers)) {
      const Json* gun = present(row, "GunNumber");
      if (gun == nullptr) continue;
      const int n = static_cast<int>(int_of(*gun));
      const Json* trig = present(row, "Triggered");
      if (of_clusters.count(n) != 0 && (trig ? int_of(*trig) : 0) == 1) fired.insert(n);
    }
  } catch (const std::exception&) {
    return {};
  }
  return {fired.begin(), fired.end()};
}

bool gun_controller_header_cut(const Json& headers) {
  if (!headers.is_object() || headers.contains("error")) return false;
  const Json general = headers.value("general", Json::object());
  const long long blocks = pyjson::get_int(general, "External Header Length", 0);
  if (blocks <= 0) return false;  // no gun-controller header announced: nothing to be cut
  const long long start = pyjson::get_int(headers, "external_start", -1);
  const long long size =
      pyjson::get_int(headers.value("file_info", Json::object()), "filesize", -1);
  if (start < 0 || size < 0) return false;
  return size < start + 32 * blocks;
}

bool stop_observer_bounded(std::shared_ptr<StoppableObserver> observer, double timeout) {
  if (!observer) return true;
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  // Detached: a watcher busy in a long folder snapshot never holds up the end
  // of the program; the thread keeps the watcher alive until it has stopped.
  std::thread([observer = std::move(observer), done] {
    name_this_thread("observer-stop");
    try {
      observer->stop();
      observer->join();
    } catch (...) {
      // Ignored: the watcher is going away either way.
    }
    std::lock_guard lock(done->m);
    done->done = true;
    done->cv.notify_all();
  }).detach();
  std::unique_lock lock(done->m);
  return done->cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeout)),
                           [&] { return done->done; });
}

}  // namespace file_processor

// ---- collaborators -------------------------------------------------------------------

namespace {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<const SourceSnapshot> make_source_snapshot(const Json& source_config) {
  auto snap = std::make_shared<SourceSnapshot>();
  snap->source_config = source_config::normalize_source_config(source_config);
  snap->source_channel_lists = source_maps::get_source_channel_lists(snap->source_config);
  snap->decoder =
      std::make_shared<const SegdGunDecoder>(source_config::to_json(snap->source_config));
  return snap;
}

}  // namespace

FileProcessorDeps FileProcessorDeps::defaults() {
  FileProcessorDeps d;
  d.decode = segd_decoder::decode_file;
  d.opener = segd_io::system_opener();
  d.probe = [](const std::string& path) { return fs_inventory::probe_size(path, 5.0); };
  d.scan = [](const std::string& folder) { return fs_inventory::scan_segd_folder(folder, 10.0); };
  d.read_sp = [](const std::string& path) {
    return fs_inventory::read_sp_only<header_readers::LineAndShotPoint>(
        path, header_readers::parse_sp_from_headers, 5.0);
  };
  d.purge_line = [](const std::string& line) {
    // The program's current project, taken afresh: a project switch replaces it.
    if (auto db = settings_store::project_db()) db->purge_line(line, project_db::PURGE_TIMEOUT_S);
  };
  d.steady_now = steady_seconds;
  d.wall_now = wall_seconds;
  d.notional_qc_record = notional_qc::shot_record;
  d.cluster_depths = farfield_depth::cluster_depths_from_traces;
  d.hydrophone_window = hydrophone_qc::window_config;
  d.hydrophone_qc_record = [](const farfield::TraceMap& traces,
                              const hydrophone_qc::HydrophoneList& hydrophones, double dt_ms,
                              const hydrophone_qc::BbtPickWindow& window) {
    return hydrophone_qc::shot_record(traces, hydrophones, dt_ms, window);
  };
  d.compute_shot = [](const farfield::TraceMap& traces,
                      const std::vector<farfield::Cluster>& clusters,
                      const farfield::GunDepths& depths, double dt, const Json& cfg,
                      long long source, const farfield::LogSink& log) {
    return farfield::compute_shot(traces, clusters, depths, dt, cfg, source, log);
  };
  return d;
}

// ---- construction and configuration ----------------------------------------------------

FileProcessor::FileProcessor(std::shared_ptr<FileProcessorEvents> events, FileProcessorDeps deps)
    : events_(std::move(events)),
      deps_(std::move(deps)),
      stop_event_(std::make_shared<OneShotEvent>()) {
  if (!deps_.steady_now) deps_.steady_now = steady_seconds;
  if (!deps_.wall_now) deps_.wall_now = wall_seconds;
  config_ = std::make_shared<const SessionConfig>();
  source_ = make_source_snapshot(source_config::default_source_config_json());
  reference_ = std::make_shared<const ReferenceSet>();
  inventory_ = std::make_shared<fs_inventory::FileInventory>(
      fs_inventory::InventoryClock{deps_.wall_now, deps_.steady_now});
  ingest_ = std::make_shared<IngestQueue>(IngestQueue::natural_key_of_base_name(), true);
}

FileProcessor::~FileProcessor() { stop_readahead(); }

void FileProcessor::log(const std::string& text) { events_->log_message(text); }

void FileProcessor::update_config(const std::function<void(SessionConfig&)>& change) {
  std::lock_guard lock(config_mutex_);
  auto next = std::make_shared<SessionConfig>(*config_);
  change(*next);
  config_ = std::move(next);
}

std::shared_ptr<const SessionConfig> FileProcessor::session_config() const {
  std::lock_guard lock(config_mutex_);
  return config_;
}

std::shared_ptr<const SourceSnapshot> FileProcessor::source_snapshot() const {
  std::lock_guard lock(config_mutex_);
  return source_;
}

std::shared_ptr<const ReferenceSet> FileProcessor::reference() const {
  std::lock_guard lock(config_mutex_);
  return reference_;
}

bool FileProcessor::configure(const std::string& folder, const std::string& ref_npz, bool ascending,
                              bool light_mode) {
  if (run_active()) {
    log(std::string(START_REFUSED));
    return false;
  }
  _clear_stop();
  update_config([&](SessionConfig& c) {
    c.folder_path = folder;
    c.reference_npz = ref_npz;
    c.sort_ascending = ascending;
    c.light_mode = light_mode;
  });
  {
    std::lock_guard lock(_mutex);
    results_by_mask_.clear();
    mask_ids_.clear();
    mask_file_map_.clear();
  }
  {
    std::lock_guard lock(processed_mutex_);
    processed_files_.clear();
  }
  {
    std::lock_guard lock(session_mutex_);
    ingest_ = std::make_shared<IngestQueue>(IngestQueue::natural_key_of_base_name(), ascending);
  }
  npz_claims_.clear();
  processing_state_.store(ProcessingState::idle);
  total_files_to_process_.store(0);
  processed_in_session_.store(0);
  activity_mark_.reset();
  last_activity_.store(std::numeric_limits<double>::quiet_NaN());
  return true;
}

void FileProcessor::set_pb_windows(signal_metrics::WindowMs primary,
                                   signal_metrics::WindowMs bubble) {
  if (!(primary.first < primary.second) || !(bubble.first < bubble.second)) return;
  update_config([&](SessionConfig& c) {
    c.pb_primary_window_ms = primary;
    c.pb_bubble_window_ms = bubble;
  });
  log("P/B windows set: primary=" + pyfmt::repr_float(primary.first) + "-" +
      pyfmt::repr_float(primary.second) + "ms, bubble=" + pyfmt::repr_float(bubble.first) + "-" +
      pyfmt::repr_float(bubble.second) + "ms");
}

void FileProcessor::set_source_config(const Json& source_config) {
  auto snap = make_source_snapshot(source_config);  // throws with nothing replaced
  const Json masks = source_nav_masks::compute_nav_masks(snap->source_config);
  {
    std::lock_guard lock(config_mutex_);
    source_ = snap;
  }
  if (masks.empty()) {
    log("⚠ Source Configuration has " + std::to_string(snap->source_config.sources.size()) +
        " source(s) but computed 0 active nav masks - every source needs at least one ACTIVE "
        "sub-array (General Settings -> Source Configuration).");
  }
}

void FileProcessor::set_far_field_config(
    std::optional<Json> cfg, std::map<long long, std::vector<farfield::Cluster>> clusters) {
  update_config([&](SessionConfig& c) {
    c.ff_config = std::move(cfg);
    c.ff_clusters = std::move(clusters);
  });
  std::lock_guard lock(warned_mutex_);
  for (auto* s : {&ff_no_cluster_warned_, &ff_failed_sources_, &ff_nq_warned_, &ff_nq_failed_,
                  &ff_depth_warned_, &ff_fallback_warned_, &ff_depth_ignored_warned_})
    s->clear();
}

void FileProcessor::set_hydrophone_qc_config(
    std::optional<Json> cfg, Json window,
    std::map<long long, hydrophone_qc::HydrophoneList> hydrophones) {
  update_config([&](SessionConfig& c) {
    c.hq_config = std::move(cfg);
    c.hq_window = std::move(window);
    c.hq_sources = std::move(hydrophones);
  });
  std::lock_guard lock(warned_mutex_);
  hq_warned_.clear();
}

void FileProcessor::set_output_dir(std::optional<std::string> dir) {
  update_config([&](SessionConfig& c) { c.output_dir = std::move(dir); });
}

void FileProcessor::set_stack_window_ms(double ms) {
  update_config([&](SessionConfig& c) { c.stack_window_ms = ms; });
}

void FileProcessor::set_readahead_enabled(bool enabled) {
  update_config([&](SessionConfig& c) { c.readahead_enabled = enabled; });
}

void FileProcessor::set_stability_timing(double check_interval, double timeout) {
  update_config([&](SessionConfig& c) {
    c.stability_check_interval = check_interval;
    c.file_stability_check = timeout;
  });
}

// ---- run lifecycle and stop ---------------------------------------------------------------

FileProcessor::RunScope::RunScope(FileProcessor& p) : p_(p) { p_.run_active_.store(true); }
FileProcessor::RunScope::~RunScope() { p_.run_active_.store(false); }

std::shared_ptr<OneShotEvent> FileProcessor::stop_event() const {
  std::lock_guard lock(stop_mutex_);
  return stop_event_;
}

bool FileProcessor::_stop_requested() const { return stop_event()->is_set(); }

void FileProcessor::_set_stop_requested(bool value) {
  if (value) {
    stop_event()->set();
  } else {
    std::lock_guard lock(stop_mutex_);
    if (stop_event_->is_set()) stop_event_ = std::make_shared<OneShotEvent>();
  }
}

bool FileProcessor::_idle_wait(double seconds) {
  if (deps_.idle_wait) return deps_.idle_wait(seconds);
  return stop_event()->wait_for(std::isfinite(seconds) ? seconds : 0.0);
}

void FileProcessor::request_stop() {
  stop_event()->set();
  processing_state_.store(ProcessingState::stopping);
  stop_readahead();
  ingest()->clear();
}

void FileProcessor::start_readahead() {
  stop_readahead();
  const auto cfg = session_config();
  if (!cfg->readahead_enabled) return;
  StabilityProber::Options opt;
  opt.check_interval = cfg->stability_check_interval;
  opt.stable_threshold = 3;
  opt.timeout = cfg->file_stability_check;
  auto prober = std::make_shared<StabilityProber>(
      [probe = deps_.probe](const std::string& path) { return probe(path); },
      StabilityProber::Sleep{}, StabilityProber::Clock{}, opt);
  prober->start();
  if (fs_degraded_.load()) prober->pause();
  std::lock_guard lock(session_mutex_);
  prober_ = std::move(prober);
}

void FileProcessor::stop_readahead() {
  std::shared_ptr<StabilityProber> prober;
  {
    std::lock_guard lock(session_mutex_);
    prober = std::move(prober_);
    prober_.reset();
  }
  if (prober) prober->stop();
}

std::shared_ptr<StabilityProber> FileProcessor::prober() const {
  std::lock_guard lock(session_mutex_);
  return prober_;
}

// ---- session objects ----------------------------------------------------------------------

std::shared_ptr<fs_inventory::FileInventory> FileProcessor::inventory() const {
  std::lock_guard lock(session_mutex_);
  return inventory_;
}

void FileProcessor::set_inventory(std::shared_ptr<fs_inventory::FileInventory> inventory) {
  std::lock_guard lock(session_mutex_);
  inventory_ = std::move(inventory);
}

std::shared_ptr<IngestQueue> FileProcessor::ingest() const {
  std::lock_guard lock(session_mutex_);
  return ingest_;
}

void FileProcessor::set_temp_dir(std::optional<std::string> dir) {
  std::lock_guard lock(session_mutex_);
  temp_dir_ = std::move(dir);
}

std::optional<std::string> FileProcessor::temp_dir() const {
  std::lock_guard lock(session_mutex_);
  return temp_dir_;
}

void FileProcessor::set_trace_stacker(std::shared_ptr<TraceStacker> stacker) {
  std::lock_guard lock(session_mutex_);
  trace_stacker_ = std::move(stacker);
}

std::shared_ptr<TraceStacker> FileProcessor::trace_stacker() const {
  std::lock_guard lock(session_mutex_);
  return trace_stacker_;
}

bool FileProcessor::_is_due(const std::string& path) const { return inventory()->due(path); }

bool FileProcessor::_still_there(const std::string& path) const {
  return inventory()->state_of(path).has_value();
}

bool FileProcessor::is_processed(const std::string& path) const {
  std::lock_guard lock(processed_mutex_);
  return processed_files_.count(path) != 0;
}

std::size_t FileProcessor::processed_count() const {
  std::lock_guard lock(processed_mutex_);
  return processed_files_.size();
}

std::optional<std::string> FileProcessor::reject_reason(const std::string& path) const {
  std::lock_guard lock(reject_mutex_);
  if (auto it = reject_reason_.find(path); it != reject_reason_.end()) return it->second;
  return std::nullopt;
}

// ---- results store ------------------------------------------------------------------------

SimilarityResults FileProcessor::snapshot_results(std::optional<long long> limit) const {
  std::lock_guard lock(_mutex);
  SimilarityResults out;
  out.reserve(results_by_mask_.size());
  for (const auto& [mask, rec] : results_by_mask_) {
    SimilarityRecord copy;
    const std::size_t n = rec.rows.size();
    const std::size_t from = (limit && *limit > 0 && static_cast<std::size_t>(*limit) < n)
                                 ? n - static_cast<std::size_t>(*limit)
                                 : 0;
    copy.rows.assign(rec.rows.begin() + static_cast<std::ptrdiff_t>(from), rec.rows.end());
    copy.files.assign(
        rec.files.begin() + static_cast<std::ptrdiff_t>(std::min(from, rec.files.size())),
        rec.files.end());
    copy.shot_points.assign(rec.shot_points.begin() +
                                static_cast<std::ptrdiff_t>(std::min(from, rec.shot_points.size())),
                            rec.shot_points.end());
    copy.channels = rec.channels;
    copy.channel_range = rec.channel_range;
    copy.n_files = rec.n_files;
    copy.n_channels = rec.n_channels;
    copy.source_id = rec.source_id;
    out.emplace_back(mask, std::move(copy));
  }
  return out;
}

std::vector<std::pair<long long, NewSimilarityRows>> FileProcessor::rows_since(
    const std::map<long long, std::optional<long long>>& seen) const {
  std::lock_guard lock(_mutex);
  return similarity_rows_since(results_by_mask_, seen);
}

std::vector<std::pair<long long, NewSimilarityRows>> similarity_rows_since(
    const SimilarityResults& results, const std::map<long long, std::optional<long long>>& seen) {
  std::vector<std::pair<long long, NewSimilarityRows>> out;
  out.reserve(results.size());
  for (const auto& [mask, rec] : results) {
    const auto n = static_cast<long long>(rec.rows.size());
    long long start = 0;
    if (auto it = seen.find(mask); it != seen.end() && it->second) start = *it->second;
    // A count beyond what the store holds belongs to an earlier session.
    if (start < 0 || start > n) start = 0;
    NewSimilarityRows r;
    r.start = start;
    const auto from = static_cast<std::ptrdiff_t>(start);
    r.rows.assign(rec.rows.begin() + from, rec.rows.end());
    // The shot points (and names) may be fewer than the rows.
    auto tail = [from](const auto& v) {
      return v.begin() + std::min(from, static_cast<std::ptrdiff_t>(v.size()));
    };
    r.shot_points.assign(tail(rec.shot_points), rec.shot_points.end());
    r.files.assign(tail(rec.files), rec.files.end());
    r.channels = rec.channels;
    r.source_id = rec.source_id;
    r.n_files = n;
    out.emplace_back(mask, std::move(r));
  }
  return out;
}

void FileProcessor::set_collector(std::shared_ptr<HeaderDataCollector> collector) {
  std::lock_guard lock(_mutex);
  collector_ = std::move(collector);
}

std::shared_ptr<HeaderDataCollector> FileProcessor::collector() const {
  std::lock_guard lock(_mutex);
  return collector_;
}

std::optional<std::string> FileProcessor::npz_path_of(long long mask, long long file_index) const {
  std::lock_guard lock(_mutex);
  const auto m = mask_file_map_.find(mask);
  if (m == mask_file_map_.end()) return std::nullopt;
  const auto it = m->second.find(file_index);
  if (it == m->second.end()) return std::nullopt;
  return it->second;
}

std::optional<std::pair<std::vector<std::string>, long long>> FileProcessor::mask_files(
    long long mask) const {
  std::lock_guard lock(_mutex);
  for (const auto& [m, rec] : results_by_mask_) {
    if (m == mask) return std::make_pair(rec.files, rec.n_files);
  }
  return std::nullopt;
}

// ---- quiet clock ----------------------------------------------------------------------------

void FileProcessor::_note_activity(std::optional<double> now) {
  const double t = now ? *now : steady_now();
  const std::pair<long long, long long> mark{static_cast<long long>(inventory()->size()),
                                             processed_in_session_.load()};
  // While the drive does not answer, nothing can say that no new file came.
  if (!activity_mark_ || *activity_mark_ != mark || fs_degraded_.load()) {
    activity_mark_ = mark;
    last_activity_.store(t);
  }
}

std::optional<double> FileProcessor::idle_seconds(std::optional<double> now) const {
  if (processing_state_.load() != ProcessingState::monitoring || fs_degraded_.load())
    return std::nullopt;
  const double last = last_activity_.load();
  if (std::isnan(last)) return std::nullopt;
  const double t = now ? *now : steady_now();
  return std::max(0.0, t - last);
}

long long FileProcessor::known_file_count() const {
  return std::max(static_cast<long long>(inventory()->size()),
                  static_cast<long long>(processed_count()));
}

}  // namespace qv
