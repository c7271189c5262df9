#include "core/app/shot_feeds.h"

#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/qc/spec_check_classify.h"

namespace qv::shot_feeds {

long long gun_number_of(const Json& row) {
  if (!row.is_object()) return 0;
  const auto it = row.find("gun_number");
  if (it == row.end() || it->is_null()) return 0;
  if (const auto n = pyjson::as_int(*it)) return *n;
  throw std::invalid_argument("gun_number is not a whole number: " + pyjson::py_repr(*it));
}

// ---- far field ----

CheckCounts count_checks(const Json& payload) {
  CheckCounts counts;
  const auto it = payload.is_object() ? payload.find("checks") : payload.end();
  if (it == payload.end() || !it->is_array()) return counts;
  for (const Json& check : *it) {
    ++counts.n_checks;
    if (check.is_object()) {
      const auto passed = check.find("passed");
      if (passed != check.end() && passed->is_boolean() && !passed->get<bool>()) ++counts.n_failed;
    }
  }
  return counts;
}

farfield::GunPositions placeholder_positions(const Json& source_entry) {
  farfield::GunPositions positions;
  const auto subs = source_entry.is_object() ? source_entry.find("subarrays") : source_entry.end();
  if (subs == source_entry.end() || !subs->is_object()) return positions;
  for (const auto& [sub_id, sub] : subs->items()) {
    if (!sub.is_object()) continue;
    const auto guns = sub.find("guns");
    if (guns == sub.end() || !guns->is_object()) continue;
    for (const auto& [gun_id, gun] : guns->items()) {
      if (const auto n = pyfmt::parse_int(gun_id)) {
        positions[static_cast<int>(*n)] = {0.0, 0.0, 0.0};
      }
    }
  }
  return positions;
}

ClusterMap far_field_clusters(const Json& cfg, const Json& sources, const LogFn& log) {
  ClusterMap result;
  Json positions = cfg.is_object() ? cfg.value("positions", Json::object()) : Json::object();
  if (!positions.is_object()) positions = Json::object();
  const std::string method = cfg.is_object() ? cfg.value("method", std::string()) : "";
  if (positions.empty() && method != "summation") {
    if (log) log(std::string(NO_GUN_POSITIONS));
    return result;
  }
  if (!sources.is_object()) return result;
  for (const auto& [sid, entry] : sources.items()) {
    std::vector<farfield::Cluster> clusters =
        positions.empty() ? farfield::clusters_from_config(entry, placeholder_positions(entry))
                          : farfield::clusters_from_config(entry, positions);
    if (clusters.empty()) continue;
    const auto id = pyfmt::parse_int(sid);
    if (!id) throw std::invalid_argument("source id is not a whole number: " + sid);
    result[*id] = std::move(clusters);
  }
  return result;
}

std::optional<FarFieldTarget> far_field_target(const Json& cfg) {
  for (const farfield::Target& t : farfield::targets_from_config(cfg)) {
    if (t.name() == "peak_to_peak") return FarFieldTarget{t.value(), t.tol(), t.percent()};
  }
  return std::nullopt;
}

// ---- hydrophone QC ----

HydrophoneMap hydrophone_qc_sources(const Json& sources) {
  HydrophoneMap map;
  if (!sources.is_object()) return map;
  for (const auto& [sid, entry] : sources.items()) {
    hydrophone_qc::HydrophoneList list = hydrophone_qc::hydrophones_for_source(entry);
    if (list.empty()) continue;
    const auto id = pyfmt::parse_int(sid);
    if (!id) throw std::invalid_argument("source id is not a whole number: " + sid);
    map[*id] = std::move(list);
  }
  return map;
}

std::string hydrophone_qc_summary(const HydrophoneMap& map, std::optional<long long> channel_set,
                                  const hydrophone_qc::BbtPickWindow& window) {
  std::size_t n = 0;
  for (const auto& [id, list] : map) n += list.size();
  return "Hydrophone QC: " + std::to_string(n) + " hydrophone(s) over " +
         std::to_string(map.size()) + " source(s), channel set " +
         (channel_set ? std::to_string(*channel_set) : std::string("active")) + ", window " +
         pyfmt::format_g(window.start_ms) + "-" + pyfmt::format_g(window.end_ms) + " ms";
}

std::string stack_window_line(double ms, const hydrophone_qc::BbtPickWindow& window) {
  return "Trace stacks: 0-" + pyfmt::format_g(ms) +
         " ms of each record (the Bubble Test window is " + pyfmt::format_g(window.start_ms) + "-" +
         pyfmt::format_g(window.end_ms) + " ms)";
}

std::string stack_window_fallback_line(std::string_view error) {
  return "Trace stacks: Bubble Test window not read (" + std::string(error) + "); keeping 250 ms";
}

// ---- expected nav masks ----

ExpectedNavMasks expected_nav_masks(const Json& nav_masks) {
  ExpectedNavMasks out;
  if (!nav_masks.is_object()) return out;
  for (const auto& [text, sid] : nav_masks.items()) {
    const auto mask = pyfmt::parse_int(text, 16);
    const auto id = pyjson::py_int(sid);
    if (!mask) throw std::invalid_argument("nav mask is not hexadecimal: " + text);
    if (!id)
      throw std::invalid_argument("source id is not a whole number: " + pyjson::py_repr(sid));
    out.masks.insert(*mask);
    out.mask_to_source[*mask] = *id;
  }
  return out;
}

// ---- firing sync ----

std::optional<std::string> sync_log_line(const spec_check::FiringLimits& shown,
                                         const spec_check::FiringLimits& bad) {
  std::vector<std::string> parts;
  const auto kind = [](const std::optional<double>& b) {
    return b ? std::string("bad shots") : std::string("information");
  };
  if (shown.tb_half_ms) {
    parts.push_back("time-break sync ±" + pyfmt::format_g(*shown.tb_half_ms) + " ms (" +
                    kind(bad.tb_half_ms) + ")");
  }
  if (shown.spread_ms) {
    parts.push_back("firing spread " + pyfmt::format_g(*shown.spread_ms) + " ms (" +
                    kind(bad.spread_ms) + ")");
  }
  if (parts.empty()) return std::nullopt;
  std::string line = "Gun firing checks: " + parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) line += ", " + parts[i];
  return line;
}

std::set<std::string> broken_sync_rules(std::span<const Json> rows,
                                        const spec_check::FiringLimits& limits) {
  std::vector<Json> gun_rows;
  for (const Json& row : rows) {
    if (gun_number_of(row) > 0) gun_rows.push_back(row);
  }
  std::set<std::string> broken;
  for (const auto& [key, fig] : spec_check::shot_sync_figures(gun_rows)) {
    for (std::string_view rule : spec_check::sync_reasons(fig, limits.tb_half_ms, limits.spread_ms))
      broken.emplace(rule);
  }
  return broken;
}

bool SyncCounter::count(const std::string& filepath, const std::set<std::string>& broken) {
  bool counted = false;
  if (broken.count("tb_sync") && sync_fail_files_.insert(filepath).second) {
    ++sync_fail_count_;
    counted = true;
  }
  if (broken.count("fire_spread") && spread_fail_files_.insert(filepath).second) {
    ++spread_fail_count_;
    counted = true;
  }
  return counted;
}

void SyncCounter::reset() { *this = SyncCounter(); }

// ---- the live spec check ----

std::string format_spec_failures(const std::vector<SpecFailure>& entries) {
  if (entries.empty()) return "";
  const auto one = [](const SpecFailure& e) {
    std::string text = e.line.is_string() ? e.line.get<std::string>() : pyjson::py_str(e.line);
    if (e.rules && !e.rules->empty()) {
      text += " [";
      for (std::size_t i = 0; i < e.rules->size(); ++i) {
        if (i > 0) text += ", ";
        text += (*e.rules)[i];
      }
      text += "]";
    }
    return text;
  };
  std::string clause = "Spec: FAIL " + one(entries[0]);
  if (entries.size() >= 2) clause += ", " + one(entries[1]);
  if (entries.size() >= 3) clause += " +" + std::to_string(entries.size() - 2) + " more";
  return clause;
}

std::string spec_clause(const spec_check::LiveSpecTracker& tracker) {
  std::vector<SpecFailure> entries;
  for (const std::string& line : tracker.failing_lines())
    entries.push_back({Json(line), tracker.failing_rules(line)});
  return format_spec_failures(entries);
}

ClassificationInput classification_input(std::span<const Json> rows) {
  ClassificationInput input;
  for (const Json& row : rows) {
    (gun_number_of(row) > 0 ? input.gun_rows : input.shot_rows).push_back(row);
  }
  return input;
}

std::vector<std::string> live_spec_check(
    spec_check::LiveSpecTracker& tracker, std::span<const Json> rows,
    const spec_check::GunMap& gun_map, const std::function<nav_mask::SourceMasks()>& source_masks) {
  const ClassificationInput input = classification_input(rows);
  const spec_check::Classified classified = spec_check::classify_bad_shots(
      spec_check::LineRows{input.gun_rows, input.shot_rows}, tracker.cfg(), gun_map);
  std::vector<spec_check::LiveSpecEvent> fired;
  for (const auto& [key, entries] : classified) {
    for (const spec_check::BadShotEntry& entry : entries) {
      for (spec_check::LiveSpecEvent& event : tracker.add(key.first, key.second, entry.bad)) {
        event.sp = entry.sp;
        fired.push_back(std::move(event));
      }
    }
  }
  std::vector<std::string> lines;
  if (fired.empty()) return lines;
  const bool prefer_id = spec_check::keys_are_source_ids(input.shot_rows);
  const nav_mask::SourceMasks masks = source_masks ? source_masks() : nav_mask::SourceMasks{};
  for (const spec_check::LiveSpecEvent& event : fired) {
    if (event.state == "recovered") {
      lines.push_back("✅ Spec check recovered: " + event.line + " - " + event.rule.detail);
    } else {
      lines.push_back("⚠️ Spec check FAILED: " + event.line + " " +
                      nav_mask::source_label(event.source, masks, prefer_id) + " - " +
                      event.rule.detail + " (SP " + pyfmt::format_g(event.sp.value_or(0.0)) + ")");
    }
  }
  return lines;
}

}  // namespace qv::shot_feeds
