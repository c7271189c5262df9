// Tolerance predicates, the spec-check setting and its firing limits, the
// firing-sync figures and the source-key rules. The shot-point rules are in
// spec_check_sp.cpp.
#include "core/qc/spec_check.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "core/common/pyfmt.h"

namespace qv::spec_check {
namespace {

// A numeric column value: NULL is no value, a number (or bool) is read, any
// other type cannot be compared.
std::optional<double> number(const Json& v, std::string_view key) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  throw std::invalid_argument("column '" + std::string(key) + "' holds " + v.dump() +
                              ", not a number");
}

double required_number(const Json& v, std::string_view key) {
  if (auto d = number(v, key)) return *d;
  throw std::invalid_argument("column '" + std::string(key) + "' holds no value");
}

// A limit, tolerance or nominal value is set when present and not zero.
bool is_set(const Json& v) { return pyjson::truthy(v); }

bool equals(const Json& v, double x) {
  if (v.is_number()) return v.get<double>() == x;
  if (v.is_boolean()) return (v.get<bool>() ? 1.0 : 0.0) == x;
  return false;
}

// ---- the setting -------------------------------------------------------------

// Said once per key and stored value for the life of the process, so that a
// bad stored value read for every live shot is logged once.
void log_once(const LogFn& log, const std::string& key, const Json& value,
              const std::string& message) {
  if (!log) return;
  static std::mutex mutex;
  static std::set<std::string> said;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!said.insert(key + "=" + value.dump()).second) return;
  }
  log(message);
}

std::string default_text(const SpecBound& b) {
  const Json d = DEFAULT_CONFIG.to_json()[std::string(b.key)];
  return pyjson::dumps(d);
}

// The stored value of a bounded numeric setting, or nullopt (and a note) when
// it is of the wrong type, not finite or out of its range.
std::optional<double> bounded(const SpecBound& b, const Json& v, const LogFn& log) {
  std::optional<double> x;
  if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    x = pyfmt::parse_float(v.get_ref<const std::string&>());
  }
  const std::string shown =
      "⚠️ Spec check setting \"" + std::string(b.key) + "\" = " + pyjson::dumps(v);
  if (!x || !std::isfinite(*x) || (b.integer && *x != std::trunc(*x))) {
    log_once(log, std::string(b.key), v,
             shown + (b.integer ? " is not a whole number" : " is not a number") + ": using " +
                 default_text(b));
    return std::nullopt;
  }
  if (*x < b.lo || *x > b.hi) {
    log_once(log, std::string(b.key), v,
             shown + " is outside " + pyfmt::format_g(b.lo) + "–" + pyfmt::format_g(b.hi) +
                 ": using " + default_text(b));
    return std::nullopt;
  }
  return x;
}

void apply_scalar(SpecCheckConfig& cfg, const std::string& key, const Json& v, const LogFn& log) {
  if (key == "enabled") {
    if (v.is_boolean() || v.is_number()) {
      cfg.enabled = pyjson::truthy(v);
    } else {
      log_once(log, key, v,
               "⚠️ Spec check setting \"enabled\" = " + pyjson::dumps(v) +
                   " is not a switch: using false");
    }
    return;
  }
  for (const auto& b : SPEC_BOUNDS) {
    if (b.key != key) continue;
    const auto x = bounded(b, v, log);
    if (!x) return;
    if (key == "min_bad_guns")
      cfg.min_bad_guns = static_cast<long long>(*x);
    else if (key == "consecutive_bad")
      cfg.consecutive_bad = static_cast<long long>(*x);
    else if (key == "window1_len")
      cfg.window1_len = static_cast<long long>(*x);
    else if (key == "window1_bad")
      cfg.window1_bad = static_cast<long long>(*x);
    else if (key == "window2_len")
      cfg.window2_len = static_cast<long long>(*x);
    else if (key == "window2_bad")
      cfg.window2_bad = static_cast<long long>(*x);
    else if (key == "max_bad_percent")
      cfg.max_bad_percent = *x;
    else if (key == "min_good_run")
      cfg.min_good_run = static_cast<long long>(*x);
    else if (key == "project_sample_ms")
      cfg.project_sample_ms = *x;
    else if (key == "fire_spread_ms")
      cfg.fire_spread_ms = *x;
    return;
  }
  // Keys the defaults do not have are dropped.
}

template <class Switches>
void apply_switches(Switches& target, const Json& stored) {
  for (const auto& [k, v] : stored.items()) {
    if (bool* slot = target.find(k)) *slot = pyjson::truthy(v);
  }
}

}  // namespace

// ---- reading a row ------------------------------------------------------------------

// A column the rule needs: a row without it is the caller's error.
const Json& _column(const Json& row, std::string_view key) {
  if (row.is_object()) {
    if (auto it = row.find(key); it != row.end()) return *it;
  }
  throw std::out_of_range("shot row has no column '" + std::string(key) + "'");
}

// float(value): numbers, and text that reads as a number (Python float()).
double _float_of(const Json& v, std::string_view key) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) {
    if (auto d = pyfmt::parse_float(v.get_ref<const std::string&>())) return *d;
  }
  throw std::invalid_argument("column '" + std::string(key) + "' holds " + v.dump() +
                              ", not a number");
}

// A key that must be a whole number (source keys, gun numbers).
long long _int_of(const Json& v, std::string_view key) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
      return static_cast<long long>(d);
  }
  throw std::invalid_argument("column '" + std::string(key) + "' holds " + v.dump() +
                              ", not a whole number");
}

// ---- per-gun tolerance predicates ----------------------------------------------

const Json* _field(const Json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return nullptr;
  return &*it;
}

bool timing_bad(std::optional<double> gun_error, std::optional<double> gun_error_limit) {
  if (!gun_error_limit || *gun_error_limit == 0.0 || !gun_error) return false;
  return std::fabs(*gun_error) > *gun_error_limit;
}

bool depth_bad(std::optional<double> depth, std::optional<double> nominal_depth,
               std::optional<double> shallow_depth_tol, std::optional<double> deep_depth_tol) {
  if (!nominal_depth || *nominal_depth == 0.0) return false;
  if (!depth || *depth <= 0)
    return false;  // 0 is a missing or inactive sensor, never a shallow gun
  const auto [shallow, deep] = depth_band(*nominal_depth, shallow_depth_tol, deep_depth_tol);
  return *depth < shallow || *depth > deep;
}

std::pair<double, double> depth_band(double nominal_depth, std::optional<double> shallow_depth_tol,
                                     std::optional<double> deep_depth_tol) {
  auto set = [](std::optional<double> v) { return v && *v != 0.0; };
  return {set(shallow_depth_tol) ? nominal_depth - *shallow_depth_tol : nominal_depth * 0.9,
          set(deep_depth_tol) ? nominal_depth + *deep_depth_tol : nominal_depth * 1.1};
}

bool pressure_bad(std::optional<double> pressure, std::optional<double> low_pressure_limit,
                  std::optional<double> high_pressure_limit) {
  if (!pressure || *pressure <= 0)
    return false;  // 0 is an inactive gun, never a low-pressure event
  const bool low_set = low_pressure_limit && *low_pressure_limit != 0.0;
  const bool high_set = high_pressure_limit && *high_pressure_limit != 0.0;
  if (low_set && *pressure < *low_pressure_limit) return true;
  if (high_set && *pressure > *high_pressure_limit) return true;
  return false;
}

namespace {

// A limit column as a plain value: nullopt when it is not set.
std::optional<double> limit_value(const Json& v, std::string_view key) {
  if (!is_set(v)) return std::nullopt;
  return required_number(v, key);
}

}  // namespace

bool timing_bad(const Json& row) {
  const Json& limit = _column(row, "gun_error_limit");
  const Json& error = _column(row, "gun_error");
  if (!is_set(limit)) return false;
  const auto e = number(error, "gun_error");
  if (!e) return false;
  return timing_bad(e, required_number(limit, "gun_error_limit"));
}

bool depth_bad(const Json& row) {
  const Json& nominal = _column(row, "nominal_depth");
  const Json& depth = _column(row, "depth");
  const Json& shallow_tol = _column(row, "shallow_depth_tol");
  const Json& deep_tol = _column(row, "deep_depth_tol");
  if (!is_set(nominal)) return false;
  const auto d = number(depth, "depth");
  if (!d || *d <= 0) return false;
  return depth_bad(d, required_number(nominal, "nominal_depth"),
                   limit_value(shallow_tol, "shallow_depth_tol"),
                   limit_value(deep_tol, "deep_depth_tol"));
}

bool pressure_bad(const Json& row) {
  const Json& low = _column(row, "low_pressure_limit");
  const Json& high = _column(row, "high_pressure_limit");
  const Json& pressure = _column(row, "pressure");
  const auto p = number(pressure, "pressure");
  if (!p || *p <= 0) return false;
  return pressure_bad(p, limit_value(low, "low_pressure_limit"),
                      limit_value(high, "high_pressure_limit"));
}

// ---- configuration ---------------------------------------------------------------

namespace {

// The switch of `key` in a Criteria or FiringChecks (const or not), or nullptr.
template <class C>
auto criterion_slot(C& c, std::string_view key) -> decltype(&c.tb_sync) {
  if constexpr (requires { c.source_dead; }) {
    if (key == "source_dead") return &c.source_dead;
    if (key == "timing") return &c.timing;
    if (key == "depth") return &c.depth;
    if (key == "pressure") return &c.pressure;
    if (key == "nav_mask") return &c.nav_mask;
    if (key == "missing") return &c.missing;
  }
  if (key == "tb_sync") return &c.tb_sync;
  if (key == "fire_spread") return &c.fire_spread;
  return nullptr;
}

template <class C>
std::optional<bool> criterion_value(const C& c, std::string_view key) {
  if (const bool* p = criterion_slot(c, key)) return *p;
  return std::nullopt;
}

}  // namespace

std::optional<bool> Criteria::get(std::string_view key) const {
  return criterion_value(*this, key);
}
bool* Criteria::find(std::string_view key) { return criterion_slot(*this, key); }
std::optional<bool> FiringChecks::get(std::string_view key) const {
  return criterion_value(*this, key);
}
bool* FiringChecks::find(std::string_view key) { return criterion_slot(*this, key); }

Json SpecCheckConfig::to_json() const {
  Json crit = Json::object();
  for (auto k : CRITERION_KEYS) crit[std::string(k)] = *criteria.get(k);
  Json shown = Json::object();
  for (auto k : FIRING_CRITERIA) shown[std::string(k)] = *firing_checks.get(k);
  Json j = Json::object();
  j["enabled"] = enabled;
  j["criteria"] = std::move(crit);
  j["firing_checks"] = std::move(shown);
  j["min_bad_guns"] = min_bad_guns;
  j["consecutive_bad"] = consecutive_bad;
  j["window1_len"] = window1_len;
  j["window1_bad"] = window1_bad;
  j["window2_len"] = window2_len;
  j["window2_bad"] = window2_bad;
  j["max_bad_percent"] = max_bad_percent;
  j["min_good_run"] = min_good_run;
  j["project_sample_ms"] = project_sample_ms;
  j["fire_spread_ms"] = fire_spread_ms;
  return j;
}

SpecCheckConfig merged_config(const Json& stored, const LogFn& log) {
  SpecCheckConfig cfg;
  if (!stored.is_object() || stored.empty()) return cfg;

  for (const auto& [key, value] : stored.items()) {
    if (key == "criteria") {
      if (value.is_object()) apply_switches(cfg.criteria, value);
    } else if (key == "firing_checks") {
      if (value.is_object()) apply_switches(cfg.firing_checks, value);
    } else {
      apply_scalar(cfg, key, value, log);
    }
  }

  const Json* stored_criteria = nullptr;
  if (auto it = stored.find("criteria"); it != stored.end() && it->is_object())
    stored_criteria = &*it;
  const auto shows = stored.find("firing_checks");
  const bool has_shown_map = shows != stored.end() && shows->is_object();

  for (auto k : FIRING_CRITERIA) {
    const Json* named = nullptr;
    if (stored_criteria) {
      if (auto it = stored_criteria->find(k); it != stored_criteria->end()) named = &*it;
    }
    bool& counted = *cfg.criteria.find(k);
    bool& shown = *cfg.firing_checks.find(k);
    // A firing rule counts only if the stored value names it.
    if (!named) counted = false;
    // Without shown switches, a stored value shows exactly what it counts.
    if (!has_shown_map) shown = named && pyjson::truthy(*named);
    // And it counts only while it is shown.
    counted = counted && shown;
  }
  return cfg;
}

SpecCheckConfig merged_config(const SpecCheckConfig& merged) {
  SpecCheckConfig cfg = merged;
  cfg.criteria.tb_sync = cfg.criteria.tb_sync && cfg.firing_checks.tb_sync;
  cfg.criteria.fire_spread = cfg.criteria.fire_spread && cfg.firing_checks.fire_spread;
  return cfg;
}

std::string reason_label(std::string_view key) {
  for (const auto& [k, label] : REASON_LABELS) {
    if (k == key) return std::string(label);
  }
  return std::string(key);
}

FiringLimits _firing_limits(const SpecCheckConfig& cfg, const FiringChecks& on) {
  FiringLimits out;
  if (on.tb_sync) out.tb_half_ms = cfg.project_sample_ms / 2.0;
  if (on.fire_spread) out.spread_ms = cfg.fire_spread_ms;
  return out;
}

FiringLimits sync_limits(const SpecCheckConfig& config) {
  const SpecCheckConfig m = merged_config(config);
  return _firing_limits(m, m.firing_checks);
}

FiringLimits sync_limits(const Json& config, const LogFn& log) {
  return sync_limits(merged_config(config, log));
}

FiringLimits sync_bad_limits(const SpecCheckConfig& config) {
  const SpecCheckConfig m = merged_config(config);
  if (!m.enabled) return {};
  // After the merge the criteria hold only rules that are also shown.
  return _firing_limits(m, FiringChecks{m.criteria.tb_sync, m.criteria.fire_spread});
}

FiringLimits sync_bad_limits(const Json& config, const LogFn& log) {
  return sync_bad_limits(merged_config(config, log));
}

// ---- firing sync figures ----------------------------------------------------------

std::size_t ShotKeyHash::operator()(const ShotKey& k) const {
  const double sp = k.shot_point + 0.0;  // -0.0 and 0.0 are one shot point
  std::size_t h = std::hash<std::string>{}(k.line_name);
  h ^= std::hash<long long>{}(k.source) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<double>{}(sp) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

std::vector<std::pair<ShotKey, SyncFigures>> shot_sync_figures(std::span<const Json> gun_rows,
                                                               const SourceOf& source_of) {
  struct Acc {
    std::vector<double> times;
    std::optional<double> offset;
    std::optional<long long> gun;
  };
  std::vector<std::pair<ShotKey, Acc>> shots;
  std::unordered_map<ShotKey, std::size_t, ShotKeyHash> index;

  for (const Json& row : gun_rows) {
    const Json* trig = _field(row, "triggered");
    if (!trig || !equals(*trig, 1.0)) continue;
    const Json* ft = _field(row, "firing_time");
    if (!ft) continue;
    const double fire = required_number(*ft, "firing_time");
    if (!(fire > 0)) continue;  // no usable fire time: the gun does not count at all

    ShotKey key{
        pyjson::py_str(_column(row, "line_name")),
        source_of ? source_of(row) : _int_of(_column(row, "source_number"), "source_number"),
        _float_of(_column(row, "shot_point"), "shot_point")};
    auto [it, fresh] = index.try_emplace(key, shots.size());
    if (fresh) shots.emplace_back(std::move(key), Acc{});
    Acc& acc = shots[it->second].second;
    acc.times.push_back(fire);

    if (const Json* aim = _field(row, "gun_aim_point")) {
      const double a = required_number(*aim, "gun_aim_point");
      if (a > 0) {
        const double off = fire - a;
        // On equal distances the gun met first keeps the place.
        if (!acc.offset || std::fabs(off) > std::fabs(*acc.offset)) {
          acc.offset = off;
          const Json& g = _column(row, "gun_number");
          acc.gun = g.is_null() ? std::nullopt : std::optional<long long>(_int_of(g, "gun_number"));
        }
      }
    }
  }

  std::vector<std::pair<ShotKey, SyncFigures>> out;
  out.reserve(shots.size());
  for (auto& [key, acc] : shots) {
    SyncFigures f;
    f.offset = acc.offset;
    f.offset_gun = acc.gun;
    if (acc.times.size() >= 2) {
      const auto [lo, hi] = std::minmax_element(acc.times.begin(), acc.times.end());
      f.spread = *hi - *lo;
    }
    f.n = static_cast<long long>(acc.times.size());
    out.emplace_back(std::move(key), f);
  }
  return out;
}

std::vector<std::string_view> sync_reasons(const SyncFigures& fig, std::optional<double> tb_half_ms,
                                           std::optional<double> spread_ms) {
  std::vector<std::string_view> out;
  if (tb_half_ms && fig.offset && std::fabs(*fig.offset) > *tb_half_ms + SYNC_EPS_MS)
    out.push_back(FIRING_CRITERIA[0]);
  if (spread_ms && fig.spread && *fig.spread > *spread_ms + SYNC_EPS_MS)
    out.push_back(FIRING_CRITERIA[1]);
  return out;
}

// ---- source keys, misfires and dead sources --------------------------------------------

std::map<long long, long long> gun_home_source_map(const GunMap& gun_map) {
  std::map<long long, long long> home;
  for (const auto& src : gun_map.sources()) {
    for (const auto& gun : src.guns)
      home[gun.number] = src.id;  // a gun under two sources ends with the later
  }
  return home;
}

std::map<long long, long long> derive_source_key_map(
    std::span<const Json> gun_rows, const GunMap& gun_map,
    const std::optional<std::set<long long>>& shot_sources) {
  const auto home = gun_home_source_map(gun_map);
  std::map<long long, long long> result;
  if (home.empty()) return result;

  // Per home source, in order of first count: (stored key, count) in order of first count.
  std::vector<std::pair<long long, std::vector<std::pair<long long, long long>>>> counts;
  for (const Json& row : gun_rows) {
    const auto h = home.find(_int_of(_column(row, "gun_number"), "gun_number"));
    if (h == home.end()) continue;
    // A non-triggered row carries whichever source was active, not the gun's own.
    if (!equals(_column(row, "triggered"), 1.0)) continue;
    const long long key = _int_of(_column(row, "source_number"), "source_number");
    auto src = std::find_if(counts.begin(), counts.end(),
                            [&](const auto& c) { return c.first == h->second; });
    if (src == counts.end()) src = counts.insert(counts.end(), {h->second, {}});
    auto k = std::find_if(src->second.begin(), src->second.end(),
                          [&](const auto& c) { return c.first == key; });
    if (k == src->second.end())
      src->second.emplace_back(key, 1);
    else
      ++k->second;
  }

  std::vector<std::pair<long long, long long>> evidence;  // (home source, its evidence key)
  for (const auto& [source, keys] : counts) {
    auto best = keys.begin();
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      if (it->second > best->second) best = it;
    }
    evidence.emplace_back(source, best->first);
  }

  for (const auto& entry : evidence) {
    const long long source = entry.first;
    const long long key = entry.second;
    const bool claimed = std::any_of(evidence.begin(), evidence.end(), [&](const auto& e) {
      return e.first != source && e.second == source;
    });
    const bool known = shot_sources && shot_sources->count(source) > 0;
    if (known && !claimed) continue;  // its id already is a valid key on this line
    result[source] = key;
  }
  return result;
}

namespace {

// One gun row as the misfire and dead-source rules read it. The owner comes
// from the configuration: a row's source_number names the shot's active
// source, not the gun's own.
struct GunRowFacts {
  std::string line;
  double shot_point;
  long long gun;
  long long owner;
};

GunRowFacts gun_row_facts(const Json& row, const std::map<long long, long long>& home) {
  GunRowFacts f;
  f.line = pyjson::py_str(_column(row, "line_name"));
  f.shot_point = _float_of(_column(row, "shot_point"), "shot_point") + 0.0;
  f.gun = _int_of(_column(row, "gun_number"), "gun_number");
  const auto h = home.find(f.gun);
  f.owner = h != home.end() ? h->second : _int_of(_column(row, "source_number"), "source_number");
  return f;
}

}  // namespace

std::set<MisfireKey> misfired_keys(std::span<const Json> gun_rows, const GunMap& gun_map) {
  const auto home = gun_home_source_map(gun_map);
  struct Group {
    bool fired = false;
    std::vector<long long> not_triggered;
  };
  std::map<std::tuple<std::string, double, long long>, Group> groups;
  for (const Json& row : gun_rows) {
    GunRowFacts f = gun_row_facts(row, home);
    const Json& trig = _column(row, "triggered");
    Group& g = groups[{std::move(f.line), f.shot_point, f.owner}];
    if (equals(trig, 1.0))
      g.fired = true;
    else if (equals(trig, 0.0))
      g.not_triggered.push_back(f.gun);
  }
  std::set<MisfireKey> out;
  for (const auto& [key, g] : groups) {
    if (!g.fired) continue;  // the source was not due on this shot: idle, not misfiring
    for (long long gun : g.not_triggered) out.insert({std::get<0>(key), std::get<1>(key), gun});
  }
  return out;
}

std::set<DeadSourceKey> dead_source_keys(std::span<const Json> gun_rows, const GunMap& gun_map) {
  const auto home = gun_home_source_map(gun_map);
  struct Group {
    bool fired = false;
    std::set<long long> owners;
  };
  std::map<std::pair<std::string, double>, Group> groups;
  for (const Json& row : gun_rows) {
    GunRowFacts f = gun_row_facts(row, home);
    Group& g = groups[{std::move(f.line), f.shot_point}];
    if (equals(_column(row, "triggered"), 1.0)) g.fired = true;
    g.owners.insert(f.owner);
  }
  std::set<DeadSourceKey> out;
  for (const auto& [key, g] : groups) {
    // On a cycling survey the sources not due are idle: dead only when nothing fired.
    if (g.fired) continue;
    for (long long owner : g.owners) out.insert({key.first, key.second, owner});
  }
  return out;
}

std::optional<long long> navmask_int(const Json& row) {
  const Json* v = _field(row, "navmask");
  if (!v) return std::nullopt;
  const std::string raw = pyjson::py_str(*v);
  if (raw.empty()) return std::nullopt;
  std::string t = pyfmt::lower(pyfmt::strip(raw));
  std::string cleaned;
  cleaned.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t.compare(i, 2, "0x") == 0) {
      ++i;
      continue;
    }
    if (t[i] == ' ') continue;
    cleaned.push_back(t[i]);
  }
  if (cleaned.empty()) return std::nullopt;
  return pyfmt::parse_int(cleaned, 16);
}

const Json* _source_id_of(const Json& row) {
  if (!row.is_object()) return nullptr;
  auto it = row.find("source_id");
  return it == row.end() ? nullptr : &*it;
}

bool keys_are_source_ids(std::span<const Json> shot_rows) {
  return std::any_of(shot_rows.begin(), shot_rows.end(), [](const Json& row) {
    const Json* id = _source_id_of(row);
    return id && !id->is_null() && !(id->is_string() && id->get_ref<const std::string&>().empty());
  });
}

}  // namespace qv::spec_check
