#include "core/app/header_data_collector.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "core/common/pyfmt.h"
#include "core/config/nav_mask.h"

namespace qv {

GunSeries::GunSeries(std::size_t maxlen)
    : depths(maxlen),
      pressures(maxlen),
      firing_times(maxlen),
      nominal_depths(maxlen),
      nominal_pressures(maxlen),
      gun_aim_point(maxlen),
      gun_errors(maxlen),
      triggered(maxlen),
      auto_fire(maxlen),
      volume(maxlen),
      string_number(maxlen),
      cluster_number(maxlen),
      sp_numbers(maxlen),
      file_number(maxlen) {}

SourceSeries::SourceSeries(std::size_t maxlen_in)
    : maxlen(maxlen_in), volume_data(maxlen_in), peak_to_bubble(maxlen_in), far_field(maxlen_in) {}

GunSeries& SourceSeries::gun(long long gun_number) {
  return gun_data.get_or_create(gun_number, [this] { return GunSeries(maxlen); });
}

std::size_t rebuilt_collector_capacity(long long stored_shots) {
  return static_cast<std::size_t>(
      std::max<long long>(200, std::max<long long>(stored_shots, 0) + 200));
}

HeaderDataCollector::HeaderDataCollector(std::size_t maxlen)
    : sp_numbers(maxlen == 0 ? 1 : maxlen), maxlen_(maxlen == 0 ? 1 : maxlen) {}

SourceSeries& HeaderDataCollector::source(long long mask_id) {
  return source_data.get_or_create(mask_id, [this] { return SourceSeries(maxlen_); });
}

// ---- value readers ----------------------------------------------------------------

double HeaderDataCollector::_safe_float(const Json& value, double default_value) {
  return pyjson::safe_float(value).value_or(default_value);
}

long long HeaderDataCollector::_safe_int(const Json& value, long long default_value) {
  return pyjson::safe_int(value).value_or(default_value);
}

std::optional<long long> HeaderDataCollector::_get_mask_id_from_navmask(const Json& navmask) {
  const auto hex = nav_mask::normalize_nav_mask_hex(navmask);
  if (!hex) return std::nullopt;
  return pyfmt::parse_int(*hex, 16);
}

bool HeaderDataCollector::_is_gun_triggered(const Json& gun) {
  const Json* v = gun.is_object() && gun.contains("Triggered") ? &gun["Triggered"] : nullptr;
  return v != nullptr && _safe_int(*v) == 1;
}

long long HeaderDataCollector::path_mask_id(const std::string& filepath) {
  const auto h = static_cast<unsigned long long>(std::hash<std::string>{}(filepath));
  return PATH_MASK_ID_BASE + static_cast<long long>(h % PATH_MASK_ID_SPAN) + 1;
}

std::string HeaderDataCollector::default_source_name(long long mask_id) {
  return fmt::format("Mask {:04X}", mask_id);
}

void HeaderDataCollector::name_mask(long long mask_id) {
  if (source_names.count(mask_id)) return;
  auto it = mask_to_source_display.find(mask_id);
  source_names.emplace(
      mask_id, it != mask_to_source_display.end() ? it->second : default_source_name(mask_id));
}

// ---- intake -----------------------------------------------------------------------

namespace {

const Json& field(const Json& record, const char* key) {
  static const Json none;
  if (!record.is_object()) return none;
  auto it = record.find(key);
  return it == record.end() ? none : *it;
}

// A reading above zero, else no value; `scale` divides decimetres and
// tenths of a millisecond into metres and milliseconds.
std::optional<double> positive(const Json& row, const char* key, double scale = 1.0) {
  const double v = HeaderDataCollector::_safe_float(field(row, key)) / scale;
  if (!(v > 0.0)) return std::nullopt;
  return v;
}

}  // namespace

void HeaderDataCollector::add_file(const std::string& filepath, const Json& headers) {
  std::lock_guard lock(mutex);
  const Json& external = field(headers, "external");
  const Json& info = field(external, "general_info");

  double sp = _safe_float(field(info, "shot_point_number"));
  if (sp == 0.0) sp = static_cast<double>(sp_numbers.size() + 1);
  sp_numbers.append(sp);

  const Json& raw_mask = field(info, "active_string_mask");
  current_navmask = raw_mask.is_null()     ? std::string()
                    : raw_mask.is_string() ? raw_mask.get<std::string>()
                                           : pyjson::py_str(raw_mask);

  long long mask_id = 0;
  if (auto id = _get_mask_id_from_navmask(raw_mask)) {
    mask_id = *id;
  } else if (const long long n = _safe_int(field(info, "current_source_number")); n != 0) {
    mask_id = n;
  } else {
    mask_id = path_mask_id(filepath);
  }
  name_mask(mask_id);
  active_sources.insert(mask_id);
  SourceSeries& src = source(mask_id);

  src.limits.high_pressure = _safe_float(field(info, "high_pressure_limit"));
  src.limits.low_pressure = _safe_float(field(info, "low_pressure_limit"));
  src.limits.shallow_depth = _safe_float(field(info, "shallow_depth_tolerance")) / 10.0;
  src.limits.deep_depth = _safe_float(field(info, "deep_depth_tolerance")) / 10.0;
  src.limits.gun_error_limit = _safe_float(field(info, "gun_error_limit")) / 10.0;

  const double fired = _safe_float(field(info, "volume_fired"));
  const double ideal = _safe_float(field(info, "ideal_volume"));
  if (fired > 0.0 || ideal > 0.0) {
    src.volume_data.sp_numbers.append(sp);
    src.volume_data.volume_fired.append(fired);
    src.volume_data.ideal_volume.append(ideal);
    src.volume_data.absolute_error.append(_safe_float(field(info, "absolute_error")));
  }

  const Json& g_fire = field(field(headers, "data_blocks"), "g_fire");
  if (!g_fire.is_array()) return;

  long long triggered = 0;
  long long errors = 0;
  for (const Json& row : g_fire) {
    if (!_is_gun_triggered(row)) continue;
    ++triggered;
    const long long gun_number = _safe_int(field(row, "GunNumber"));
    if (gun_number == 0) continue;
    const auto gun_error = positive(row, "GunError", 10.0);
    if (gun_error) ++errors;
    const long long ffid = _safe_int(field(row, "FFID"));
    GunSeries& g = src.gun(gun_number);
    g.depths.append(positive(row, "GunDepth", 10.0));
    g.pressures.append(positive(row, "GunPressure"));
    g.firing_times.append(positive(row, "MeasuredGunFireTime", 10.0));
    g.nominal_depths.append(positive(row, "NominalDepth", 10.0));
    g.nominal_pressures.append(positive(row, "NominalPressure"));
    g.gun_aim_point.append(positive(row, "GunAimPoint", 10.0));
    g.gun_errors.append(gun_error);
    g.triggered.append(_safe_int(field(row, "Triggered")));
    g.auto_fire.append(_safe_int(field(row, "AutoFireDetected")));
    g.volume.append(positive(row, "VolumeCuIn"));
    g.string_number.append(_safe_int(field(row, "StringNumber")));
    g.cluster_number.append(_safe_int(field(row, "ClusterNumber")));
    g.sp_numbers.append(sp);
    g.file_number.append(ffid > 0 ? std::optional<long long>(ffid) : std::nullopt);
  }
  src.stats.num_guns = static_cast<long long>(src.gun_data.size());
  src.stats.total_guns_fired = triggered;
  src.stats.total_triggered = triggered;
  src.stats.total_errors = errors;
}

void HeaderDataCollector::add_p_b_data(long long mask_id, double sp_number,
                                       std::optional<double> p_b_ratio,
                                       std::optional<double> now_s) {
  if (!p_b_ratio || !std::isfinite(*p_b_ratio)) return;
  const double t =
      now_s ? *now_s
            : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
  std::lock_guard lock(mutex);
  name_mask(mask_id);
  auto& pb = source(mask_id).peak_to_bubble;
  pb.sp_numbers.append(sp_number);
  pb.ratios.append(*p_b_ratio);
  pb.avg_ratios.append(*p_b_ratio);
  pb.timestamps.append(t);
}

void HeaderDataCollector::add_far_field_data(long long mask_id, double sp_number,
                                             const Json& payload) {
  const Json& metrics = field(payload, "metrics");
  const Json& p2p_value = field(metrics, "peak_to_peak");
  const auto p2p = pyjson::as_double(p2p_value);
  if (!p2p || !std::isfinite(*p2p)) return;
  long long n_failed = 0;
  if (payload.is_object() && payload.contains("n_failed")) {
    n_failed = _safe_int(payload["n_failed"]);
  } else if (const Json& checks = field(payload, "checks"); checks.is_array()) {
    for (const Json& check : checks) {
      const Json& passed = field(check, "passed");
      if (passed.is_boolean() && !passed.get<bool>()) ++n_failed;
    }
  }
  std::lock_guard lock(mutex);
  auto& ff = source(mask_id).far_field;
  ff.sp_numbers.append(sp_number);
  ff.p2p.append(*p2p);
  ff.n_failed.append(n_failed);
}

void HeaderDataCollector::set_mask_to_source_mapping(
    const std::map<long long, std::string>& mask_to_source) {
  std::lock_guard lock(mutex);
  mask_to_source_display = mask_to_source;
  for (const auto& [id, name] : mask_to_source) source_names[id] = name;
}

std::map<long long, std::string> HeaderDataCollector::source_names_copy() const {
  std::lock_guard lock(mutex);
  return source_names;
}

// ---- read-out -----------------------------------------------------------------------

const GunSnapshot* CollectorSourceSnapshot::gun(long long gun_number) const {
  for (const auto& [number, g] : gun_data)
    if (number == gun_number) return &g;
  return nullptr;
}

const CollectorSourceSnapshot* CollectorSnapshot::source(long long mask_id) const {
  for (const auto& [id, s] : by_source)
    if (id == mask_id) return &s;
  return nullptr;
}

namespace {

template <class T>
Json list_json(const std::vector<T>& values) {
  Json out = Json::array();
  for (const auto& v : values) out.push_back(v);
  return out;
}

template <class T>
Json list_json(const std::vector<std::optional<T>>& values) {
  Json out = Json::array();
  for (const auto& v : values) out.push_back(v ? Json(*v) : Json());
  return out;
}

Json gun_json(const GunSnapshot& g) {
  Json j = Json::object();
  j["depths"] = list_json(g.depths);
  j["pressures"] = list_json(g.pressures);
  j["firing_times"] = list_json(g.firing_times);
  j["nominal_depths"] = list_json(g.nominal_depths);
  j["nominal_pressures"] = list_json(g.nominal_pressures);
  j["gun_aim_point"] = list_json(g.gun_aim_point);
  j["gun_errors"] = list_json(g.gun_errors);
  j["triggered"] = list_json(g.triggered);
  j["auto_fire"] = list_json(g.auto_fire);
  j["volume"] = list_json(g.volume);
  j["string_number"] = list_json(g.string_number);
  j["cluster_number"] = list_json(g.cluster_number);
  j["sp_numbers"] = list_json(g.sp_numbers);
  j["file_number"] = list_json(g.file_number);
  return j;
}

Json source_json(const CollectorSourceSnapshot& s) {
  Json j = Json::object();
  Json guns = Json::object();
  for (const auto& [number, g] : s.gun_data) guns[std::to_string(number)] = gun_json(g);
  j["gun_data"] = std::move(guns);
  j["limits"] = {{"high_pressure", s.limits.high_pressure},
                 {"low_pressure", s.limits.low_pressure},
                 {"shallow_depth", s.limits.shallow_depth},
                 {"deep_depth", s.limits.deep_depth},
                 {"gun_error_limit", s.limits.gun_error_limit}};
  j["stats"] = {{"num_guns", s.stats.num_guns},
                {"total_guns_fired", s.stats.total_guns_fired},
                {"total_errors", s.stats.total_errors},
                {"total_triggered", s.stats.total_triggered}};
  j["sp_numbers"] = list_json(s.sp_numbers);
  j["volume_data"] = {{"sp_numbers", list_json(s.volume_data.sp_numbers)},
                      {"volume_fired", list_json(s.volume_data.volume_fired)},
                      {"ideal_volume", list_json(s.volume_data.ideal_volume)},
                      {"absolute_error", list_json(s.volume_data.absolute_error)}};
  j["peak_to_bubble"] = {{"sp_numbers", list_json(s.peak_to_bubble.sp_numbers)},
                         {"ratios", list_json(s.peak_to_bubble.ratios)},
                         {"avg_ratios", list_json(s.peak_to_bubble.avg_ratios)}};
  j["far_field"] = {{"sp_numbers", list_json(s.far_field.sp_numbers)},
                    {"p2p", list_json(s.far_field.p2p)},
                    {"n_failed", list_json(s.far_field.n_failed)}};
  return j;
}

}  // namespace

Json CollectorSnapshot::to_json() const {
  Json j = Json::object();
  j["sp_numbers"] = list_json(sp_numbers);
  Json sources = Json::object();
  for (const auto& [id, s] : by_source) sources[std::to_string(id)] = source_json(s);
  j["by_source"] = std::move(sources);
  if (!full) return j;
  j["active_sources"] = list_json(active_sources);
  Json names = Json::object();
  for (const auto& [id, name] : source_names) names[std::to_string(id)] = name;
  j["source_names"] = std::move(names);
  j["current_navmask"] = current_navmask ? Json(*current_navmask) : Json();
  return j;
}

CollectorSnapshot HeaderDataCollector::get_data(std::optional<std::size_t> n_in) const {
  std::lock_guard lock(mutex);
  const std::size_t held = sp_numbers.size();
  const std::size_t n = (!n_in || *n_in == 0) ? held : std::min(*n_in, held);
  CollectorSnapshot snap;
  if (n == 0) return snap;

  snap.full = true;
  snap.sp_numbers = sp_numbers.last_n(n);
  snap.by_source.reserve(source_data.size());
  for (const auto& [mask_id, src] : source_data) {
    CollectorSourceSnapshot out;
    const GunSeries* first_gun = src.gun_data.empty() ? nullptr : &src.gun_data.begin()->second;
    if (first_gun && !first_gun->sp_numbers.empty()) {
      out.sp_numbers = first_gun->sp_numbers.last_n(n);
    } else if (!src.volume_data.sp_numbers.empty()) {
      out.sp_numbers = src.volume_data.sp_numbers.last_n(n);
    } else {
      out.sp_numbers = snap.sp_numbers;
    }
    out.limits = src.limits;
    out.stats = src.stats;
    out.volume_data = {src.volume_data.sp_numbers.last_n(n), src.volume_data.volume_fired.last_n(n),
                       src.volume_data.ideal_volume.last_n(n),
                       src.volume_data.absolute_error.last_n(n)};
    out.peak_to_bubble = {src.peak_to_bubble.sp_numbers.last_n(n),
                          src.peak_to_bubble.ratios.last_n(n),
                          src.peak_to_bubble.avg_ratios.last_n(n)};
    out.far_field = {src.far_field.sp_numbers.last_n(n), src.far_field.p2p.last_n(n),
                     src.far_field.n_failed.last_n(n)};
    for (const auto& [gun_number, g] : src.gun_data) {
      GunSnapshot gs;
      gs.depths = g.depths.last_n(n);
      gs.pressures = g.pressures.last_n(n);
      gs.firing_times = g.firing_times.last_n(n);
      if (gs.depths.empty() && gs.pressures.empty() && gs.firing_times.empty()) continue;
      gs.nominal_depths = g.nominal_depths.last_n(n);
      gs.nominal_pressures = g.nominal_pressures.last_n(n);
      gs.gun_aim_point = g.gun_aim_point.last_n(n);
      gs.gun_errors = g.gun_errors.last_n(n);
      gs.triggered = g.triggered.last_n(n);
      gs.auto_fire = g.auto_fire.last_n(n);
      gs.volume = g.volume.last_n(n);
      gs.string_number = g.string_number.last_n(n);
      gs.cluster_number = g.cluster_number.last_n(n);
      gs.sp_numbers = g.sp_numbers.last_n(n);
      gs.file_number = g.file_number.last_n(n);
      out.gun_data.emplace_back(gun_number, std::move(gs));
    }
    out.stats.num_guns = static_cast<long long>(out.gun_data.size());
    snap.by_source.emplace_back(mask_id, std::move(out));
  }
  snap.active_sources.assign(active_sources.begin(), active_sources.end());
  snap.source_names = source_names;
  snap.current_navmask = current_navmask;
  return snap;
}

void HeaderDataCollector::clear() {
  std::lock_guard lock(mutex);
  sp_numbers.clear();
  source_data.clear();
  active_sources.clear();
  source_names.clear();
  current_navmask.reset();
  mask_to_source_display = {};
}

}  // namespace qv
