// One attempt at one SEG-D file, and the bookkeeping of its outcome.
//
// The order of the steps, and why:
//  1. decode; a file whose gun-controller header is cut short is still being
//     written and goes back for a retry before anything is said about it;
//  2. outside Light Mode, purge a re-run line (blocks this thread, never the
//     GUI) and hand the headers on (`header_decoded`);
//  3. source, nav mask, channels, the active channel set and the reference
//     check: every reason the configuration can refuse a shot comes before
//     anything is measured, so a refused shot has fed nothing;
//  4. traces, then P/B, far field and hydrophone QC, whose results are held;
//  5. the per-shot NPZ, the trace stacks, the similarity row;
//  6. only once the row is stored are the held results sent, so a retry after
//     a failed write never sends a shot's P/B or QC twice.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/common/pyfmt.h"
#include "core/config/channel_ranges.h"
#include "core/config/nav_mask.h"
#include "core/db/project_db.h"
#include "core/processing/file_processor.h"
#include "core/processing/shot_npz.h"
#include "core/processing/trace_stacker.h"

namespace qv {

using namespace file_processor;

namespace {

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const Json& general_info(const Json& headers) {
  static const Json empty = Json::object();
  const auto ext = headers.find("external");
  if (ext == headers.end() || !ext->is_object()) return empty;
  const auto gi = ext->find("general_info");
  if (gi == ext->end() || !gi->is_object()) return empty;
  return *gi;
}

// The decoder's shot-point number; 0 without an external header or the key.
double shot_point_number(const Json& headers) {
  const Json& gi = general_info(headers);
  const auto it = gi.find("shot_point_number");
  if (it == gi.end()) return 0.0;
  return pyjson::py_float(*it).value_or(0.0);
}

signal_metrics::ShotTraces as_shot_traces(const trace_readers::TraceMap& traces) {
  signal_metrics::ShotTraces out;
  out.reserve(traces.size());
  for (const auto& [ch, trace] : traces) out.emplace_back(ch, trace);
  return out;
}

}  // namespace

// What one attempt took at its start and found on its way.
struct FileProcessor::Attempt {
  std::string path;
  std::string name;
  std::shared_ptr<const SessionConfig> cfg;
  std::shared_ptr<const SourceSnapshot> src;
  std::shared_ptr<const ReferenceSet> ref;
  channel_sets::ChannelSetSnapshot sets;
  Json headers;
  long long source_id = 0;
  long long mask_id = 0;
  std::vector<long long> channels;
};

// Results of the QC steps, held until the shot is stored.
struct FileProcessor::ShotQc {
  double sp = 0.0;
  std::optional<double> pb_ratio;
  std::optional<Json> far_field;
  std::optional<Json> hydrophone_qc;
};

std::tuple<std::optional<long long>, std::optional<std::set<long long>>, std::optional<std::string>>
FileProcessor::_resolve_source_from_headers(const Json& headers, const std::string& filepath,
                                            const SourceSnapshot& source) {
  try {
    const SourceResolution r = source.decoder->resolve_source_from_headers(headers);
    if (!r.error && r.source_id) {
      return {r.source_id,
              std::set<long long>(r.hydrophone_numbers.begin(), r.hydrophone_numbers.end()),
              r.mask_kind};
    }
  } catch (const std::exception& e) {
    log("Error resolving source for " + base_name(filepath) + ": " + e.what());
  }
  return {std::nullopt, std::nullopt, std::nullopt};
}

void FileProcessor::_purge_line_if_new(const Json& headers) {
  if (!deps_.purge_line) return;
  const std::string line = project_db::line_name_from_headers(&headers);
  if (line.empty()) return;
  try {
    deps_.purge_line(line);
  } catch (const std::exception& e) {
    log("Could not clear previous data for line '" + line + "': " + e.what());
  }
}

void FileProcessor::_update_mask_mapping() {
  events_->mask_mapping_updated(std::vector<long long>(mask_ids_.begin(), mask_ids_.end()));
}

std::string FileProcessor::attempt_unreadable(const std::string& filepath, const std::string& why) {
  const int attempts = ++unreadable_attempts_[filepath];
  if (attempts < UNREADABLE_ATTEMPT_CAP) return std::string(INGEST_RETRY);
  std::lock_guard lock(reject_mutex_);
  reject_reason_[filepath] =
      "still unreadable after " + std::to_string(attempts) + " attempts (" + why + ")";
  return std::string(INGEST_REJECTED);
}

std::string FileProcessor::process_single_file(const std::string& filepath) {
  if (_stop_requested()) return std::string(INGEST_RETRY);
  if (is_processed(filepath)) return std::string(INGEST_RETRY);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(filepath, ec)) return std::string(INGEST_RETRY);

  Attempt a;
  a.path = filepath;
  a.name = base_name(filepath);
  a.cfg = session_config();
  a.src = source_snapshot();
  a.ref = reference();
  // One shot is read under one channel-set configuration.
  a.sets = channel_sets::get_channel_set_snapshot();
  return shot_attempt(a);
}

std::string FileProcessor::shot_attempt(Attempt& a) {
  const std::string& filepath = a.path;
  const SessionConfig& cfg = *a.cfg;
  auto reject = [&](std::string reason) {
    std::lock_guard lock(reject_mutex_);
    reject_reason_[filepath] = std::move(reason);
    return std::string(INGEST_REJECTED);
  };

  // ---- headers ----
  bool decoded = false;
  try {
    a.headers = deps_.decode(filepath);
    decoded = true;
    if (gun_controller_header_cut(a.headers)) {
      // Still being written: never a shot of a made-up line.
      return attempt_unreadable(filepath, "the gun controller's header is cut short");
    }
    if (!a.headers.contains("error") && !cfg.light_mode) {
      _purge_line_if_new(a.headers);
      if (_stop_requested()) return std::string(INGEST_RETRY);
      events_->header_decoded(filepath, a.headers);
    }
  } catch (const std::exception&) {
    // Whatever headers were obtained are kept.
  }
  if (!decoded || !a.headers.is_object() || a.headers.empty() || a.headers.contains("error")) {
    const std::string why =
        decoded && a.headers.contains("error")
            ? "no headers could be decoded: " + pyjson::py_str(a.headers["error"])
            : std::string("no headers could be decoded");
    return attempt_unreadable(filepath, why);
  }

  // ---- what the configuration says of this shot ----
  const auto [source_id, hydrophones, mask_kind] =
      _resolve_source_from_headers(a.headers, filepath, *a.src);
  if (!source_id) return reject("nav mask matches no configured source");
  a.source_id = *source_id;
  const auto mask_text =
      nav_mask::normalize_nav_mask_hex(general_info(a.headers).value("active_string_mask", Json()));
  if (!mask_text || mask_text->empty()) return reject("no nav mask in the header");
  a.mask_id = pyfmt::parse_int(*mask_text, 16).value_or(0);
  if (const auto* list = a.src->source_channel_lists.find(a.source_id)) a.channels = *list;
  if (a.channels.empty())
    return reject("no channel range defined for source " + std::to_string(a.source_id));
  if (!a.sets.active_configured) {
    return reject("the active channel set is not configured and there is no set " +
                  std::to_string(channel_sets::DEFAULT_ACTIVE_SET) + " to fall back on");
  }
  {
    // A mask's first shot needs channels in the reference; later shots of the
    // mask are measured on the channels its record was made with.
    bool known = false;
    {
      std::lock_guard lock(_mutex);
      known = mask_ids_.count(a.mask_id) != 0;
    }
    if (!known && std::none_of(a.channels.begin(), a.channels.end(),
                               [&](long long ch) { return a.ref->autocorr.count(ch) != 0; })) {
      return reject("source " + std::to_string(a.source_id) +
                    "'s channels are not in the reference");
    }
  }

  // ---- traces ----
  const FileGeometry geometry = file_geometry::file_geometry(filepath, a.sets, deps_.opener);
  const trace_readers::TraceMap window = trace_readers::read_active_set_traces_fast(
      filepath, a.sets, cfg.ac_window_start_ms, cfg.ac_window_end_ms, geometry, deps_.opener);
  if (window.empty()) return attempt_unreadable(filepath, "no trace data could be read");
  std::optional<trace_readers::TraceMap> full;
  if (!cfg.light_mode) {
    full = trace_readers::read_full_traces_for_file(
        filepath, a.sets, std::vector<std::int64_t>(a.channels.begin(), a.channels.end()), geometry,
        deps_.opener);
    if (full->empty()) {
      log("Warning: Could not read full traces from " + a.name);
      full.reset();
    }
  }
  const double dt_ms = a.sets.active.dt_ms;

  // ---- P/B, far field, hydrophone QC: computed now, sent once the shot is stored ----
  ShotQc qc;
  if (full && a.source_id != 0) {
    qc.sp = shot_point_number(a.headers);
    try {
      qc.pb_ratio = signal_metrics::compute_peak_to_bubble_for_shot_marine(
          as_shot_traces(*full), dt_ms, cfg.pb_primary_window_ms, cfg.pb_bubble_window_ms);
    } catch (const std::exception& e) {
      log(std::string("Error computing P/B ratio: ") + e.what());
    }
    qc.far_field =
        far_field_result(*full, a.source_id, qc.sp, a.headers, dt_ms, filepath, cfg, a.sets);
    qc.hydrophone_qc = hydrophone_qc_result(*full, a.source_id, dt_ms, filepath, cfg, a.sets);
  }

  // ---- the mask's record ----
  long long file_index = 0;
  std::vector<long long> row_channels;
  {
    std::lock_guard lock(_mutex);
    auto it = std::find_if(results_by_mask_.begin(), results_by_mask_.end(),
                           [&](const auto& e) { return e.first == a.mask_id; });
    if (it == results_by_mask_.end()) {
      std::vector<long long> valid;
      for (long long ch : a.channels) {
        if (a.ref->autocorr.count(ch) != 0) valid.push_back(ch);
      }
      std::sort(valid.begin(), valid.end());
      valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
      SimilarityRecord rec;
      rec.channels = valid;
      rec.channel_range = channel_ranges::format_channel_range(valid);
      rec.n_channels = static_cast<long long>(valid.size());
      rec.source_id = a.source_id;
      results_by_mask_.emplace_back(a.mask_id, std::move(rec));
      it = std::prev(results_by_mask_.end());
      mask_ids_.insert(a.mask_id);
      mask_file_map_[a.mask_id];
      _update_mask_mapping();
    }
    file_index = it->second.n_files;
    row_channels = it->second.channels;
  }

  // ---- line name and shot-point value ----
  std::string line_name = "UNKNOWN";
  std::optional<double> sp_value;
  if (a.headers.contains("external")) {
    const Json& gi = general_info(a.headers);
    const Json raw_line = gi.value("line_name", Json(""));
    const std::string stripped = pyfmt::strip(raw_line.is_null() ? "" : pyjson::py_str(raw_line));
    line_name = stripped.empty() ? "UNKNOWN" : stripped;
    if (const auto it = gi.find("shot_point_number"); it != gi.end() && !it->is_null())
      sp_value = pyfmt::parse_float(pyfmt::strip(pyjson::py_str(*it)));
  }

  // ---- per-shot NPZ ----
  std::optional<std::string> npz_path;
  const auto npz_folder = temp_dir();
  if (npz_folder && full) {
    const std::filesystem::path shots = std::filesystem::path(*npz_folder) / "shots";
    std::filesystem::create_directories(shots);
    int reshoot = 1;
    std::string name =
        shot_npz::file_name(line_name, sp_value, file_index, a.source_id, a.mask_id, reshoot);
    // A re-shot point of this session keeps its own archive: a name taken by
    // another SEG-D file gets the next free re-shoot number.
    for (auto c = npz_claims_.find(name); c != npz_claims_.end() && c->second != filepath;
         c = npz_claims_.find(name)) {
      name =
          shot_npz::file_name(line_name, sp_value, file_index, a.source_id, a.mask_id, ++reshoot);
    }
    shot_npz::ShotNpz shot;
    shot.line_name = line_name;
    shot.shot_point = sp_value;
    shot.source_id = a.source_id;
    shot.mask_id = a.mask_id;
    shot.full_traces = &*full;
    shot.dt_ms = dt_ms;
    shot.ac_window_ms = {cfg.ac_window_start_ms, cfg.ac_window_end_ms};
    shot.stack_window_ms = cfg.stack_window_ms;
    shot.segd_file = a.name;
    shot.headers = &a.headers;
    shot_npz::write(shots / name, shot);
    npz_claims_[name] = filepath;
    npz_path = (shots / name).string();
  }

  // ---- trace stacks ----
  if (auto stacker = trace_stacker(); stacker && full && a.source_id != 0) {
    const double sp_number = shot_point_number(a.headers);
    if (stacker->source_channel_lists().count(a.source_id) == 0)
      stacker->set_source_channels(a.source_id, a.channels);
    const std::set<long long> mine(a.channels.begin(), a.channels.end());
    const Json sp_json = sp_number == std::trunc(sp_number)
                             ? Json(static_cast<long long>(sp_number))
                             : Json(sp_number);
    for (const auto& [channel, trace] : *full) {
      if (mine.count(channel) != 0) stacker->add_trace(a.source_id, sp_json, channel, trace);
    }
  }

  // ---- similarity row ----
  auto row = std::make_shared<std::vector<float>>(row_channels.size(),
                                                  std::numeric_limits<float>::quiet_NaN());
  for (std::size_t i = 0; i < row_channels.size(); ++i) {
    const auto w = window.find(row_channels[i]);
    const auto r = a.ref->autocorr.find(row_channels[i]);
    if (w == window.end() || r == a.ref->autocorr.end()) continue;
    const auto ac = signal_metrics::compute_autocorrelation_fast(w->second);
    if (!ac) continue;
    if (const auto sim = signal_metrics::normalized_ac_crosscorrelation(
            std::span<const float>(r->second), std::span<const float>(*ac), dt_ms)) {
      (*row)[i] = static_cast<float>(*sim);
    }
  }

  // ---- store the row ----
  {
    std::lock_guard lock(_mutex);
    auto it = std::find_if(results_by_mask_.begin(), results_by_mask_.end(),
                           [&](const auto& e) { return e.first == a.mask_id; });
    SimilarityRecord& rec = it->second;
    if (npz_path) mask_file_map_[a.mask_id][file_index] = *npz_path;
    rec.rows.push_back(std::move(row));
    rec.files.push_back(a.name);
    rec.shot_points.push_back(sp_value);
    ++rec.n_files;
  }
  {
    std::lock_guard lock(processed_mutex_);
    processed_files_.insert(filepath);
  }
  unreadable_attempts_.erase(filepath);
  ++processed_in_session_;

  // ---- the held results go out once, now that the shot is stored ----
  const long long key = a.mask_id != 0 ? a.mask_id : a.source_id;
  if (qc.pb_ratio) {
    events_->p_b_data_ready(a.mask_id, qc.sp, *qc.pb_ratio);
    log(fmt::format("P/B (Far-Field) Mask {:04X}, SP {}: {}", a.mask_id,
                    pyjson::py_str(general_info(a.headers).value("shot_point_number", Json(0))),
                    pyfmt::format_fixed(*qc.pb_ratio, 2)));
  }
  if (qc.far_field) events_->far_field_ready(key, qc.sp, *qc.far_field);
  if (qc.hydrophone_qc) events_->hydrophone_qc_ready(key, qc.sp, *qc.hydrophone_qc);
  return std::string(INGEST_OK);
}

FileOutcome FileProcessor::_process_file(const std::string& filepath) {
  namespace sp = stability_prober;
  const std::string name = base_name(filepath);
  const std::string verdict = _stability_verdict(filepath);
  const auto inv = inventory();
  const auto queue = ingest();
  if (verdict == sp::ABSENT) {
    log("🗑️ File no longer on disk, dropping: " + name);
    return FileOutcome::absent;
  }
  if (verdict == sp::UNKNOWN && check_stopped_) {
    // Cut short by a stop: nothing is known of the file, so it is left as a
    // path the batch never reached, not recorded as unreadable.
    check_stopped_ = false;
    return FileOutcome::deferred;
  }
  if (verdict == sp::GROWING || verdict == sp::UNKNOWN) {
    const std::string why =
        verdict == sp::UNKNOWN ? last_probe_verdict_ : std::string(fs_inventory::STALL);
    inv->mark_failed(filepath, why);
    queue->add(filepath);
    if (verdict == sp::UNKNOWN && why == fs_inventory::CONFIG &&
        config_warned_.insert(filepath).second) {
      log("🔒 Permission denied reading " + name +
          " - this will not clear on its own; check share credentials and access rights");
    }
    return verdict == sp::UNKNOWN ? FileOutcome::stalled : FileOutcome::deferred;
  }

  log("📊 Processing: " + name);
  std::string result;
  try {
    result = process_single_file(filepath);
  } catch (const std::exception& e) {
    _record_ingest_failure(filepath);
    queue->add(filepath);
    // Said once per file: a file that keeps failing is not news every minute.
    if (error_warned_.insert(filepath).second)
      log("❌ Error processing " + name + ": " + e.what() + " (will retry)");
    return FileOutcome::retry;
  }
  if (result == INGEST_OK) {
    inv->mark_ingested(filepath);
    queue->mark_done(filepath);
    log("✅ Processed: " + name);
    return FileOutcome::processed;
  }
  if (result == INGEST_REJECTED) {
    _record_ingest_failure(filepath, fs_inventory::PERMANENT);
    queue->reject(filepath);
    std::string reason = "cannot be attributed to a source";
    {
      std::lock_guard lock(reject_mutex_);
      if (auto it = reject_reason_.find(filepath); it != reject_reason_.end()) {
        reason = it->second;
        reject_reason_.erase(it);
      }
    }
    if (rejected_warned_.insert(filepath).second) {
      log("⛔ Cannot process " + name + ": " + reason +
          " - not retrying. Check the source configuration if this is unexpected.");
    }
    return FileOutcome::rejected;
  }
  _record_ingest_failure(filepath);
  queue->add(filepath);
  if (retry_warned_.insert(filepath).second) log("⚠️ Failed to process, will retry: " + name);
  return FileOutcome::retry;
}

}  // namespace qv
