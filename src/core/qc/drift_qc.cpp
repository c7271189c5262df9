// Drift QC vocabulary, the drift_qc setting, the row readers and the
// participation rule. The series, the watcher and the event sentence are in
// drift_qc_watch.cpp.
#include "core/qc/drift_qc.h"

#include <cmath>
#include <unordered_map>

#include "core/common/pyfmt.h"
#include "core/common/timefmt.h"

namespace qv::drift_qc {

namespace {

struct MetricInfo {
  std::string_view metric;
  std::string_view label;
  std::string_view unit;
  double sigma_floor;
};
constexpr std::array<MetricInfo, 3> METRIC_INFO = {{
    {"timing", "fire time", "ms", 0.05},
    {"depth", "depth", "m", 0.05},
    {"pressure", "pressure", "psi", 10.0},
}};

const MetricInfo* info_of(std::string_view metric) {
  for (const auto& m : METRIC_INFO) {
    if (m.metric == metric) return &m;
  }
  return nullptr;
}

std::optional<long long> int_of(const Json* v) {
  if (!v) return std::nullopt;
  return pyjson::py_int(*v);
}

bool nonzero(const Json* v) {
  const auto x = _num(v);
  return x && *x != 0.0;
}

}  // namespace

// ---- grouping keys -----------------------------------------------------------------

void _append_key_part(std::string& key, const Json* v) {
  key.push_back('\x1f');
  if (!v) {
    key.push_back('N');
  } else if (v->is_boolean() || v->is_number()) {
    key.push_back('n');
    const double d = v->is_boolean() ? (v->get<bool>() ? 1.0 : 0.0) : v->get<double>();
    key += pyfmt::repr_float(d + 0.0);
  } else if (v->is_string()) {
    key.push_back('s');
    key += v->get_ref<const std::string&>();
  } else {
    key.push_back('o');
    key += v->dump();
  }
}

// ---- vocabulary ---------------------------------------------------------------------

std::optional<std::string_view> metric_label(std::string_view metric) {
  if (const auto* m = info_of(metric)) return m->label;
  return std::nullopt;
}
std::optional<std::string_view> metric_unit(std::string_view metric) {
  if (const auto* m = info_of(metric)) return m->unit;
  return std::nullopt;
}
std::optional<double> sigma_floor(std::string_view metric) {
  if (const auto* m = info_of(metric)) return m->sigma_floor;
  return std::nullopt;
}

// ---- the setting ------------------------------------------------------------------------

Json DriftQcConfig::to_json() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["lam"] = lam;
  j["L"] = L;
  j["k"] = k;
  j["h"] = h;
  j["baseline_shots"] = baseline_shots;
  j["min_fraction"] = min_fraction;
  j["recover_shots"] = recover_shots;
  return j;
}

DriftQcConfig merged_config(const Json& stored) {
  DriftQcConfig cfg;
  if (!stored.is_object()) return cfg;
  if (auto it = stored.find("enabled"); it != stored.end()) cfg.enabled = pyjson::truthy(*it);
  for (const auto& b : DRIFT_BOUNDS) {
    const auto it = stored.find(b.key);
    if (it == stored.end()) continue;
    const auto x = _num(*it);
    // Out of range is ignored, never clamped: the default stays.
    if (!x || *x < b.lo || *x > b.hi) continue;
    if (b.key == "lam") cfg.lam = *x;
    if (b.key == "L") cfg.L = *x;
    if (b.key == "k") cfg.k = *x;
    if (b.key == "h") cfg.h = *x;
    if (b.key == "min_fraction") cfg.min_fraction = *x;
    if (b.key == "baseline_shots") cfg.baseline_shots = static_cast<long long>(std::trunc(*x));
    if (b.key == "recover_shots") cfg.recover_shots = static_cast<long long>(std::trunc(*x));
  }
  return cfg;
}

// ---- field readers --------------------------------------------------------------------

std::optional<double> _num(const Json& v) {
  std::optional<double> x;
  if (v.is_boolean()) {
    x = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    x = pyfmt::parse_float(v.get_ref<const std::string&>());
  }
  if (x && !std::isfinite(*x)) return std::nullopt;
  return x;
}

std::optional<double> _num(const Json* v) {
  if (!v) return std::nullopt;
  return _num(*v);
}

const Json* _get(const Json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return nullptr;
  return &*it;
}

// ---- time -----------------------------------------------------------------------------------

std::string norm_time(std::string_view text) {
  std::string s = pyfmt::strip(text);
  for (char& c : s) {
    if (c == 'T') c = ' ';
  }
  if (s.size() > 19) s.resize(19);
  if (!timefmt::strptime(s, "%Y-%m-%d %H:%M:%S")) return {};
  return s.substr(0, 10) + "T" + s.substr(11);
}

std::string norm_time(const Json& value) {
  if (!pyjson::truthy(value)) return {};
  const std::string text = pyjson::py_str(value);
  return norm_time(std::string_view(text));
}

std::string acq_time(const Json& row) {
  const Json* t = _get(row, "shot_time");
  return t ? norm_time(*t) : std::string();
}

// ---- readings and limits ------------------------------------------------------------------

std::optional<double> reading(const Json& row, std::string_view metric) {
  if (metric == "timing") {
    // A gun that did not fire has no fire time.
    if (!nonzero(_get(row, "triggered"))) return std::nullopt;
    const auto ft = _num(_get(row, "firing_time"));
    const auto aim = _num(_get(row, "gun_aim_point"));
    if (!ft || !aim) return std::nullopt;
    return pyfmt::round_to(*ft - *aim, 6);
  }
  if (metric == "depth" || metric == "pressure") {
    // 0 is an inactive sensor, not a reading.
    const auto v = _num(_get(row, metric));
    if (v && *v > 0) return v;
  }
  return std::nullopt;
}

std::optional<double> tolerance(const Json& row, std::string_view metric) {
  if (metric == "timing") {
    const auto lim = _num(_get(row, "gun_error_limit"));
    if (lim && *lim > 0) return lim;
    return std::nullopt;
  }
  if (metric == "depth") {
    std::optional<double> best;
    for (const char* key : {"shallow_depth_tol", "deep_depth_tol"}) {
      const auto t = _num(_get(row, key));
      if (t && *t > 0 && (!best || *t < *best)) best = t;
    }
    if (best) return best;
    const auto nominal = _num(_get(row, "nominal_depth"));
    if (nominal && *nominal > 0) return 0.1 * *nominal;
    return std::nullopt;
  }
  if (metric == "pressure") {
    const auto lo = _num(_get(row, "low_pressure_limit"));
    const auto hi = _num(_get(row, "high_pressure_limit"));
    if (lo && hi && *lo != 0 && *hi != 0 && *hi > *lo) return (*hi - *lo) / 2.0;
  }
  return std::nullopt;
}

// ---- participation ---------------------------------------------------------------------------

void Participation::add_gun(long long source, long long gun, std::optional<long long> subarray,
                            bool active) {
  home_[gun] = source;
  sub_[gun] = subarray.value_or(0);
  // Listed twice, a gun stays active when either listing is.
  if (active) active_->insert(gun);
}

Participation::Participation(const HealthGunMap& gun_map) {
  if (gun_map.empty()) return;
  active_.emplace();
  for (const auto& [source, guns] : gun_map) {
    for (const auto& [gun, rec] : guns) {
      add_gun(source, gun,
              rec.subarray != 0 ? std::optional<long long>(rec.subarray) : std::nullopt,
              rec.active && rec.subarray_active);
    }
  }
}

Participation::Participation(const Json& gun_map) {
  if (!gun_map.is_object() || gun_map.empty()) return;
  active_.emplace();
  for (const auto& [source_text, guns] : gun_map.items()) {
    if (!guns.is_object()) continue;  // absent or empty guns: none
    const auto source = pyfmt::parse_int(source_text, 10);
    for (const auto& [gun_text, rec] : guns.items()) {
      const auto gun = pyfmt::parse_int(gun_text, 10);
      if (!source || !gun) continue;
      const Json empty = Json::object();
      const Json& r = rec.is_object() ? rec : empty;
      const auto flag = [&](const char* key) {
        const auto it = r.find(key);
        return it == r.end() || pyjson::truthy(*it);  // a missing flag counts as true
      };
      std::optional<long long> subarray;
      if (const auto it = r.find("subarray"); it != r.end()) subarray = pyjson::py_int(*it);
      if (subarray && *subarray == 0) subarray.reset();
      add_gun(*source, *gun, subarray, flag("active") && flag("subarray_active"));
    }
  }
}

long long Participation::_mask(const Json& row) {
  const Json* v = _get(row, "navmask");
  if (!v || !pyjson::truthy(*v)) return 0;
  std::string t = pyfmt::lower(pyfmt::strip(pyjson::py_str(*v)));
  std::string cleaned;
  cleaned.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t.compare(i, 2, "0x") == 0) {
      ++i;
      continue;
    }
    if (t[i] != ' ') cleaned.push_back(t[i]);
  }
  if (cleaned.empty()) return 0;
  return pyfmt::parse_int(cleaned, 16).value_or(0);
}

std::vector<Participation::Passed> Participation::filter(std::span<const Json> rows) {
  std::vector<Passed> out;
  if (rows.empty()) return out;

  // Shots keyed by (line_name, shot_point, source_number), in first-row order.
  std::vector<std::vector<const Json*>> groups;
  std::unordered_map<std::string, std::size_t> index;
  std::string key;
  for (const Json& row : rows) {
    key.clear();
    _append_key_part(key, _get(row, "line_name"));
    _append_key_part(key, _get(row, "shot_point"));
    _append_key_part(key, _get(row, "source_number"));
    const auto [it, fresh] = index.try_emplace(key, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(&row);
  }

  const auto gun_of = [](const Json& row) -> std::optional<long long> {
    const Json* g = _get(row, "gun_number");
    if (!g) return 0;
    return pyjson::py_int(*g);
  };
  const auto is_shot_row = [](const Json& row) {
    const Json* g = _get(row, "gun_number");
    return !g || (_num(g) && *_num(g) == 0.0);
  };

  out.reserve(rows.size());
  for (const auto& group : groups) {
    std::optional<long long> shot_source;
    for (const Json* row : group) {
      if (const Json* sid = _get(*row, "source_id")) {
        shot_source = pyjson::py_int(*sid);
        break;
      }
    }
    const long long mask = _mask(*group.front());

    std::vector<long long> fired;
    for (const Json* row : group) {
      if (is_shot_row(*row) || !nonzero(_get(*row, "triggered"))) continue;
      if (const auto g = gun_of(*row)) fired.push_back(*g);
    }

    if (home_.empty()) {
      const long long fallback =
          shot_source ? *shot_source : int_of(_get(*group.front(), "source_number")).value_or(0);
      for (long long g : fired) learned_.try_emplace(g, fallback);  // once made, never changed
    }
    const auto& homes = home_.empty() ? learned_ : home_;

    std::set<long long> fired_sources;
    for (long long g : fired) {
      if (const auto h = homes.find(g); h != homes.end()) fired_sources.insert(h->second);
    }
    if (shot_source) fired_sources.insert(*shot_source);

    for (const Json* row : group) {
      if (is_shot_row(*row)) {
        out.emplace_back(row, shot_source);
        continue;
      }
      const auto g = gun_of(*row);
      if (!g) continue;
      if (active_ && !active_->count(*g)) continue;
      const auto h = homes.find(*g);
      if (h == homes.end() || !fired_sources.count(h->second)) continue;
      if (mask != 0) {
        const auto s = sub_.find(*g);
        if (s != sub_.end() && s->second != 0) {
          // Sub-array N is bit N-1; an id outside 1..63 has no bit.
          const long long bit = s->second - 1;
          if (bit < 0 || bit > 62 || ((mask >> bit) & 1) == 0) continue;
        }
      }
      out.emplace_back(row, h->second);
    }
  }
  return out;
}

}  // namespace qv::drift_qc
