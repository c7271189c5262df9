// The per-shot far field (with notional QC and the ghost-notch depths) and the
// per-shot hydrophone QC. Neither ever stops a shot: each kind of failure is
// said once per source and session, and every later shot is tried again.
#include <cmath>

#include "core/common/pyfmt.h"
#include "core/processing/file_processor.h"
#include "core/qc/farfield_depth.h"
#include "core/qc/notional_qc.h"

namespace qv {

using namespace file_processor;

namespace {

farfield::TraceMap as_double_traces(const trace_readers::TraceMap& traces) {
  farfield::TraceMap out;
  for (const auto& [ch, trace] : traces)
    out.emplace(static_cast<int>(ch), std::vector<double>(trace.begin(), trace.end()));
  return out;
}

std::string joined(const Json& list) {
  std::string out;
  if (!list.is_array()) return out;
  for (const auto& v : list) {
    if (!out.empty()) out += ", ";
    out += pyjson::py_str(v);
  }
  return out;
}

bool non_empty_list(const Json& res, const char* key) {
  const auto it = res.find(key);
  return it != res.end() && pyjson::truthy(*it);
}

Json stored_or_null(const Json& cfg, const char* key) {
  const auto it = cfg.find(key);
  return it == cfg.end() ? Json() : *it;
}

// The "why" of a notional QC FAIL: each FAIL reason's check, with its cluster.
std::string fail_reasons(const Json& nq) {
  std::string why;
  const auto reasons = nq.find("reasons");
  if (reasons == nq.end() || !reasons->is_array()) return why;
  for (const Json& r : *reasons) {
    if (!r.is_object() || r.value("level", Json()) != Json(notional_qc::FAIL)) continue;
    std::string text = pyjson::py_str(r.value("check", Json("")));
    if (const auto c = r.find("cluster"); c != r.end() && pyjson::truthy(*c))
      text += " (cluster " + pyjson::py_str(*c) + ")";
    if (!why.empty()) why += ", ";
    why += text;
  }
  return why;
}

}  // namespace

bool FileProcessor::say_once_for_source(std::set<long long>& said, long long source_id,
                                        const std::string& message) {
  {
    std::lock_guard lock(warned_mutex_);
    if (!said.insert(source_id).second) return false;
  }
  log(message);
  return true;
}

void FileProcessor::_hq_say_once(const std::pair<std::string, long long>& tag,
                                 const std::string& message) {
  {
    std::lock_guard lock(warned_mutex_);
    if (!hq_warned_.insert(tag).second) return;
  }
  log(message);
}

std::optional<Json> FileProcessor::far_field_result(const trace_readers::TraceMap& full_traces,
                                                    long long source_id, double sp,
                                                    const Json& headers, double dt_ms,
                                                    const std::optional<std::string>& filepath,
                                                    const SessionConfig& cfg,
                                                    const channel_sets::ChannelSetSnapshot& sets) {
  if (!cfg.ff_config || !pyjson::truthy(cfg.ff_config->value("enabled", Json(false))))
    return std::nullopt;
  const Json& ffc = *cfg.ff_config;
  const std::string sid = std::to_string(source_id);
  const auto cl = cfg.ff_clusters.find(source_id);
  if (cl == cfg.ff_clusters.end() || cl->second.empty()) {
    say_once_for_source(ff_no_cluster_warned_, source_id,
                        "⚠️ Far field: source " + sid +
                            " fired but has no clusters - its sub-arrays are switched off in the "
                            "Source Configuration, or its guns carry no NFH channels (said once)");
    return std::nullopt;
  }
  const std::vector<farfield::Cluster>& clusters = cl->second;

  farfield::TraceMap traces = as_double_traces(full_traces);
  double dt_s = dt_ms / 1000.0;
  const Json sc = stored_or_null(ffc, "channel_set");
  if (!sc.is_null() && filepath) {
    const auto n = pyjson::py_int(sc);
    const ChannelSet* chosen = n ? sets.sets.find(*n) : nullptr;
    if (chosen != nullptr && chosen->channels != 0 && chosen->dt_ms != 0.0) {
      // The far field's window of that set only: no sample is added.
      const auto max_samples =
          pyfmt::round_int(pyjson::get_double(ffc, "window_ms", 0.0) / chosen->dt_ms).value_or(0);
      const auto read = trace_readers::read_traces_for_set(*filepath, sets.sets, *n, std::nullopt,
                                                           max_samples, std::nullopt, deps_.opener);
      dt_s = chosen->dt_ms / 1000.0;
      if (read.empty()) {
        say_once_for_source(ff_failed_sources_, source_id,
                            "⚠️ Far field: channel set " + pyjson::py_str(sc) +
                                " could not be read for source " + sid +
                                " - the far field is not computed (said once)");
        return std::nullopt;
      }
      traces = as_double_traces(read);
    }
  }

  const farfield::GunDepths depths = far_field_gun_depths(headers);
  Json res;
  try {
    res = deps_.compute_shot(traces, clusters, depths, dt_s, ffc, source_id,
                             [this](const std::string& line) { log(line); });
  } catch (const std::exception& e) {
    say_once_for_source(ff_failed_sources_, source_id,
                        "⚠️ Far field not computed for source " + sid + ": " + e.what() +
                            " (said once; check Settings → Far Field)");
    return std::nullopt;
  }

  Json nq;
  const Json notional_cfg = ffc.value("notional_qc", Json::object());
  if (non_empty_list(res, "notionals") && deps_.notional_qc_record && notional_cfg.is_object() &&
      pyjson::truthy(notional_cfg.value("enabled", Json(false)))) {
    try {
      const Json& g_fire = headers.contains("data_blocks") && headers["data_blocks"].is_object() &&
                                   headers["data_blocks"].contains("g_fire")
                               ? headers["data_blocks"]["g_fire"]
                               : Json();
      nq = deps_.notional_qc_record(res, clusters, g_fire, dt_s, ffc);
    } catch (const std::exception& e) {
      say_once_for_source(ff_nq_warned_, source_id,
                          "⚠️ Far field: notional QC failed for source " + sid + ": " +
                              e.what() + " (said once)");
      nq = Json();
    }
  }
  if (nq.is_object() && nq.value("status", Json()) == Json(notional_qc::FAIL)) {
    say_once_for_source(ff_nq_failed_, source_id,
                        "⚠️ Far field, source " + sid + ", SP " + pyfmt::format_g(sp) +
                            ": notional QC FAIL - " + fail_reasons(nq) +
                            ". Failed shots are left out of the line's far-field statistics "
                            "(said once per source)");
  }

  Json cluster_qc;
  if ((!ffc.contains("depth_check") || pyjson::truthy(ffc["depth_check"])) &&
      deps_.cluster_depths) {
    try {
      cluster_qc = farfield_depth::cluster_depth_qc(
          deps_.cluster_depths(traces, clusters, depths, dt_s, ffc), source_id,
          far_field_fired_guns(headers, clusters), ffc);
    } catch (const std::exception& e) {
      say_once_for_source(ff_depth_warned_, source_id,
                          "⚠️ Far field: depth check failed for source " + sid + ": " +
                              e.what() + " (said once)");
    }
  }

  if (non_empty_list(res, "nfh_fallback")) {
    say_once_for_source(ff_fallback_warned_, source_id,
                        "⚠️ Far field, source " + sid +
                            ": the selected hydrophone is dead on "
                            "cluster(s) " +
                            joined(res["nfh_fallback"]) +
                            " - using the other one of the pair (said once; see Settings → Far "
                            "Field)");
  }
  if (non_empty_list(res, "depths_ignored")) {
    say_once_for_source(ff_depth_ignored_warned_, source_id,
                        "⚠️ Far field, source " + sid + ", SP " + pyfmt::format_g(sp) +
                            ": the depth reading of gun(s) " + joined(res["depths_ignored"]) +
                            " is at or above its hydrophone - left out, the cluster's other "
                            "reading or nominal depth used (said once per source)");
  }

  Json payload = Json::object();
  payload["source_id"] = source_id;
  for (const char* key : {"method", "metrics", "checks", "far_field", "dt_out"})
    payload[key] = res.value(key, Json());
  payload["cluster_qc"] = std::move(cluster_qc);
  payload["notional_qc"] = std::move(nq);
  return payload;
}

void FileProcessor::_compute_far_field(const trace_readers::TraceMap& full_traces,
                                       long long source_id, long long mask_id, double sp,
                                       const Json& headers, double dt_ms,
                                       const std::optional<std::string>& filepath) {
  const auto cfg = session_config();
  if (auto payload = far_field_result(full_traces, source_id, sp, headers, dt_ms, filepath, *cfg,
                                      channel_sets::get_channel_set_snapshot())) {
    events_->far_field_ready(mask_id != 0 ? mask_id : source_id, sp, *payload);
  }
}

std::optional<Json> FileProcessor::hydrophone_qc_result(
    const trace_readers::TraceMap& full_traces, long long source_id, double dt_ms,
    const std::optional<std::string>& filepath, const SessionConfig& cfg,
    const channel_sets::ChannelSetSnapshot& sets) {
  if (!cfg.hq_config || !pyjson::truthy(cfg.hq_config->value("enabled", Json(false))))
    return std::nullopt;
  const auto hyd = cfg.hq_sources.find(source_id);
  if (hyd == cfg.hq_sources.end() || hyd->second.empty()) return std::nullopt;
  if (!deps_.hydrophone_window || !deps_.hydrophone_qc_record) return std::nullopt;
  const std::string sid = std::to_string(source_id);
  const hydrophone_qc::BbtPickWindow window = deps_.hydrophone_window(cfg.hq_window);
  const double end_ms = window.end_ms;

  farfield::TraceMap traces = as_double_traces(full_traces);
  double dt = dt_ms;
  std::optional<double> record_ms;
  const Json sc = stored_or_null(*cfg.hq_config, "channel_set");
  const auto sc_number = pyjson::py_int(sc);
  if (!sc.is_null() && sc_number != sets.active_number) {
    const ChannelSet* chosen = sc_number ? sets.sets.find(*sc_number) : nullptr;
    if (chosen == nullptr || chosen->channels == 0 || chosen->dt_ms == 0.0 || !filepath) {
      _hq_say_once({"set", source_id}, "⚠️ Hydrophone QC: channel set " + pyjson::py_str(sc) +
                                           " is not configured - not computed for source " + sid +
                                           " (said once; see Settings → Hydrophone QC)");
      return std::nullopt;
    }
    dt = chosen->dt_ms;
    record_ms = chosen->record_ms;
    // From the record start to the end of the pick window, both ends included.
    const auto max_samples = static_cast<std::int64_t>(std::ceil(end_ms / dt)) + 1;
    std::vector<std::int64_t> channels;
    for (const auto& h : hyd->second) channels.push_back(h.channel);
    const auto other = trace_readers::read_traces_for_set(
        *filepath, sets.sets, *sc_number, channels, max_samples, std::nullopt, deps_.opener);
    if (other.empty()) {
      _hq_say_once({"read", source_id}, "⚠️ Hydrophone QC: channel set " + pyjson::py_str(sc) +
                                            " could not be read for source " + sid +
                                            " - not computed (said once)");
      return std::nullopt;
    }
    traces = as_double_traces(other);
  } else if (sets.active.record_ms != 0.0) {
    record_ms = sets.active.record_ms;
  }
  if (record_ms && end_ms > *record_ms) {
    _hq_say_once({"record", source_id},
                 "⚠️ Hydrophone QC, source " + sid + ": the bubble-pick window ends at " +
                     pyfmt::format_g(end_ms) + " ms, past the channel set's " +
                     pyfmt::format_g(*record_ms) +
                     " ms record - measured to the end of the record (said once)");
  }
  Json record;
  try {
    record = deps_.hydrophone_qc_record(traces, hyd->second, dt, window);
  } catch (const std::exception& e) {
    _hq_say_once({"fail", source_id}, "⚠️ Hydrophone QC not computed for source " + sid + ": " +
                                          e.what() + " (said once)");
    return std::nullopt;
  }
  Json payload = Json::object();
  payload["source_id"] = source_id;
  payload["record"] = std::move(record);
  return payload;
}

void FileProcessor::_compute_hydrophone_qc(const trace_readers::TraceMap& full_traces,
                                           long long source_id, long long mask_id, double sp,
                                           double dt_ms,
                                           const std::optional<std::string>& filepath) {
  const auto cfg = session_config();
  if (auto payload = hydrophone_qc_result(full_traces, source_id, dt_ms, filepath, *cfg,
                                          channel_sets::get_channel_set_snapshot())) {
    events_->hydrophone_qc_ready(mask_id != 0 ? mask_id : source_id, sp, *payload);
  }
}

}  // namespace qv
