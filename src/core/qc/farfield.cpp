// Far-field engine: records, defaults, the settings merge, clusters,
// hydrophone choice, targets, the line summary and the channel-set
// recommendation. The numerical steps live in farfield_solve.cpp,
// farfield_signal.cpp and farfield_shot.cpp.
#include "core/qc/farfield.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <set>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/qc/farfield_detail.h"

namespace qv::farfield {

using detail::member;
using detail::to_float;
using detail::to_int;

namespace {

template <std::size_t N>
bool is_one_of(const Json& value, const std::array<std::string_view, N>& names) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  return std::find(names.begin(), names.end(), s) != names.end();
}

template <std::size_t N>
bool contains_name(const std::array<std::string_view, N>& names, std::string_view s) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

bool present_not_null(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v != nullptr && !v->is_null();
}

std::string tuple_repr(const std::vector<int>& v) {
  if (v.size() == 1) return fmt::format("({},)", v[0]);
  return fmt::format("({})", fmt::join(v, ", "));
}

void hash_mix(std::size_t& seed, std::size_t h) {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

// ---- detail helpers shared by the engine's files -----------------------------------------

namespace detail {

double to_float(const Json& value, std::string_view what) {
  if (auto v = pyjson::py_float(value)) return *v;
  throw std::invalid_argument(
      fmt::format("{}: could not convert to float: {}", what, pyjson::dumps(value)));
}

long long to_int(const Json& value, std::string_view what) {
  if (auto v = pyjson::py_int(value)) return *v;
  throw std::invalid_argument(
      fmt::format("{}: invalid literal for int(): {}", what, pyjson::dumps(value)));
}

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const Json& object_or_empty(const Json* v) {
  static const Json empty = Json::object();
  return v != nullptr && v->is_object() ? *v : empty;
}

const Json& value_or_null(const Json& obj, std::string_view key) {
  static const Json null_value;
  const Json* v = member(obj, key);
  return v != nullptr ? *v : null_value;
}

double required_number(const Json& cfg, const char* key) {
  const Json* v = member(cfg, key);
  if (v == nullptr) throw std::invalid_argument(fmt::format("the far-field setting lacks {}", key));
  return to_float(*v, key);
}

void emit(const LogSink& log, const std::string& message) {
  if (log) {
    log(message);
  } else {
    std::cerr << message << '\n';
  }
}

std::vector<int> _by_parity(const std::vector<int>& channels, std::string_view mode) {
  std::vector<int> out;
  for (int c : channels) {
    const bool odd = (c % 2) != 0;
    if (mode == "both" || (mode == "odd" && odd) || (mode != "odd" && !odd)) out.push_back(c);
  }
  return out;
}

double deviation(double value, const Target& tg) {
  if (tg.percent() && tg.value() != 0.0) return (value - tg.value()) / tg.value() * 100.0;
  return value - tg.value();
}

bool _within(double value, const Target& tg) { return std::fabs(deviation(value, tg)) <= tg.tol(); }

int _failing_now(const std::vector<Json>& rows, const TargetMap& tmap) {
  return static_cast<int>(failing_shots(rows, tmap).size());
}

std::optional<double> _summary(const std::vector<std::optional<double>>& vals, Reduction how) {
  std::vector<double> v;
  for (const auto& x : vals) {
    if (x) v.push_back(*x);
  }
  if (v.empty()) return std::nullopt;
  switch (how) {
    case Reduction::min:
      return *std::min_element(v.begin(), v.end());
    case Reduction::max:
      return *std::max_element(v.begin(), v.end());
    case Reduction::median:
      return pyfmt::median(std::move(v));
  }
  return std::nullopt;
}

}  // namespace detail

// ---- records ----------------------------------------------------------------------------

Cluster::Cluster(int cid, double x, double y, double z, std::vector<int> channels,
                 std::vector<int> guns, double gun_spread_m)
    : cid_(cid),
      x_(x),
      y_(y),
      z_(z),
      channels_(std::move(channels)),
      guns_(std::move(guns)),
      gun_spread_m_(gun_spread_m) {}

std::string Cluster::repr() const {
  return fmt::format("Cluster(cid={}, x={}, y={}, z={}, channels={}, guns={}, gun_spread_m={})",
                     cid_, pyfmt::repr_float(x_), pyfmt::repr_float(y_), pyfmt::repr_float(z_),
                     tuple_repr(channels_), tuple_repr(guns_), pyfmt::repr_float(gun_spread_m_));
}

Target::Target(std::string name, double value, double tol, bool percent)
    : name_(std::move(name)), value_(value), tol_(tol), percent_(percent) {}

std::string Target::repr() const {
  return fmt::format("Target(name={}, value={}, tol={}, percent={})", pyfmt::repr_str(name_),
                     pyfmt::repr_float(value_), pyfmt::repr_float(tol_),
                     percent_ ? "True" : "False");
}

// ---- defaults -----------------------------------------------------------------------------

Json make_notional_qc_defaults() {
  Json d = Json::object();
  d["enabled"] = false;
  d["check_validation"] = true;
  d["val_corr_warn"] = 0.95;
  d["val_corr_fail"] = 0.8;
  d["check_balance"] = true;
  d["energy_tol_pct"] = 30.0;
  d["check_bubble"] = true;
  d["bubble_tol_pct"] = 10.0;
  d["exclude_failed"] = true;
  return d;
}

Json make_default_config() {
  Json d = Json::object();
  d["enabled"] = false;
  d["method"] = "notional";
  d["channel_set"] = nullptr;
  d["window_ms"] = WINDOW_S * 1000.0;
  d["nfh_scale"] = 1.0;
  d["nfh_height_odd_m"] = NFH_HEIGHT_M;
  d["nfh_height_even_m"] = NFH_HEIGHT_M;
  d["nfh_select"] = "odd";
  d["nfh_select_by_cluster"] = Json::object();
  d["sound_speed"] = SOUND_SPEED_MS;
  d["reflection"] = SURFACE_REFLECTION;
  d["direct_arrivals"] = "aligned";
  // Built here rather than copied from NOTIONAL_QC_DEFAULTS: the two inline
  // constants may be initialised in either order across translation units.
  d["notional_qc"] = make_notional_qc_defaults();
  d["depth_check"] = true;
  d["depth_tolerance_m"] = 0.25;
  d["nfh_height_by_channel"] = Json::object();
  d["depth_baseline"] = nullptr;
  d["polarity"] = "seg";
  d["positions"] = Json::object();
  d["targets"] = Json::array();
  d["targets_by_source"] = Json::object();
  d["hidden_metrics"] = Json::array();
  return d;
}

// ---- settings merge -------------------------------------------------------------------------

namespace {

Json merge_positions(const Json& stored) {
  Json out = Json::object();
  for (const auto& [key, value] : stored.items()) {
    const long long gun = to_int(Json(key), "positions: gun number");
    if (!value.is_array()) {
      throw std::invalid_argument(fmt::format("positions: gun {} has no list of coordinates: {}",
                                              key, pyjson::dumps(value)));
    }
    Json coords = Json::array();
    for (const auto& c : value) coords.push_back(to_float(c, "positions: coordinate"));
    out[std::to_string(gun)] = std::move(coords);
  }
  return out;
}

Json object_items_of(const Json& list) {
  Json out = Json::array();
  for (const auto& item : list) {
    if (item.is_object()) out.push_back(item);
  }
  return out;
}

void merge_notional_qc(Json& result_qc, const Json& stored_qc) {
  for (const auto& [key, value] : stored_qc.items()) {
    const Json* def = member(NOTIONAL_QC_DEFAULTS, key);
    if (def == nullptr || value.is_null()) continue;
    if (def->is_boolean()) {
      result_qc[key] = pyjson::truthy(value);
    } else {
      result_qc[key] = to_float(value, "notional_qc: " + key);
    }
  }
  // Older blocks held a weak and a strong energy ratio instead of the tolerance.
  const bool has_tol = stored_qc.contains("energy_tol_pct");
  if (!has_tol &&
      (present_not_null(stored_qc, "weak_ratio") || present_not_null(stored_qc, "strong_ratio"))) {
    const double w = present_not_null(stored_qc, "weak_ratio")
                         ? to_float(stored_qc["weak_ratio"], "notional_qc: weak_ratio")
                         : 0.7;
    const double s = present_not_null(stored_qc, "strong_ratio")
                         ? to_float(stored_qc["strong_ratio"], "notional_qc: strong_ratio")
                         : 1.3;
    result_qc["energy_tol_pct"] = pyfmt::round_to(100.0 * std::max(1.0 - w, s - 1.0), 6);
  }
}

// A stored value that no shot could be solved with goes back to the default.
void guard_number(Json& result, const std::string& key, bool (*ok)(double), const char* why,
                  const LogSink& log) {
  const Json& value = result[key];
  const auto v = pyjson::py_float(value);
  if (v && std::isfinite(*v) && ok(*v)) return;
  const Json& def = DEFAULT_CONFIG[key];
  detail::emit(log, fmt::format("⚠️ Far field: setting {} = {} refused ({}); using {}", key,
                                pyjson::dumps(value), why, pyjson::dumps(def)));
  result[key] = def;
}

void guard_solvable_values(Json& result, const LogSink& log) {
  guard_number(
      result, "window_ms", [](double v) { return v > 0.0 && v <= MAX_WINDOW_MS; },
      "must be above 0 and at most 20000 ms", log);
  guard_number(
      result, "nfh_scale", [](double v) { return v != 0.0; }, "must not be 0", log);
  guard_number(
      result, "sound_speed", [](double v) { return v > 0.0; }, "must be above 0", log);
  guard_number(
      result, "reflection", [](double) { return true; }, "must be a finite number", log);
  guard_number(
      result, "nfh_height_odd_m", [](double v) { return v > 0.0; }, "must be above 0", log);
  guard_number(
      result, "nfh_height_even_m", [](double v) { return v > 0.0; }, "must be above 0", log);
}

void carry_cluster_heights(Json& result, const Json& by_cluster) {
  Json& heights = result["nfh_height_by_channel"];
  for (const auto& [key, value] : by_cluster.items()) {
    std::vector<int> channels;
    for (const auto& piece : pyfmt::split(key, ",")) {
      if (pyfmt::strip(piece).empty()) continue;
      channels.push_back(static_cast<int>(to_int(Json(piece), "nfh_height_by_cluster: channel")));
    }
    if (channels.empty()) continue;
    const Cluster tmp(0, 0.0, 0.0, 0.0, channels);
    std::vector<int> picked = detail::_by_parity(channels, cluster_mode(tmp, result));
    if (picked.empty()) picked = channels;
    const std::string ch = std::to_string(picked.front());
    if (!heights.contains(ch)) heights[ch] = to_float(value, "nfh_height_by_cluster: height");
  }
}

}  // namespace

Json merged_config(const Json& stored, const LogSink& log) {
  Json result = DEFAULT_CONFIG;  // a deep copy: every container is the result's own
  if (pyjson::truthy(stored) && !stored.is_object()) {
    throw std::invalid_argument("the far-field setting is not a mapping: " + pyjson::dumps(stored));
  }
  const Json src = pyjson::truthy(stored) ? stored : Json::object();

  for (const auto& [key, value] : src.items()) {
    if (key == "positions" && value.is_object()) {
      result[key] = merge_positions(value);
    } else if (key == "targets" && value.is_array()) {
      result[key] = object_items_of(value);
    } else if (key == "targets_by_source" && value.is_object()) {
      Json out = Json::object();
      for (const auto& [sid, list] : value.items()) {
        if (list.is_array()) out[sid] = object_items_of(list);
      }
      result[key] = std::move(out);
    } else if (key == "nfh_select_by_cluster" && value.is_object()) {
      Json out = Json::object();
      for (const auto& [ck, mode] : value.items()) {
        if (is_one_of(mode, NFH_SELECT_MODES)) out[ck] = mode;
      }
      result[key] = std::move(out);
    } else if (key == "nfh_height_by_channel" && value.is_object()) {
      Json out = Json::object();
      for (const auto& [ch, h] : value.items()) {
        const long long c = to_int(Json(ch), "nfh_height_by_channel: channel");
        out[std::to_string(c)] = to_float(h, "nfh_height_by_channel: height");
      }
      result[key] = std::move(out);
    } else if (key == "hidden_metrics" && value.is_array()) {
      Json out = Json::array();
      for (std::string_view name : METRIC_NAMES) {
        for (const auto& item : value) {
          if (item.is_string() && item.get_ref<const std::string&>() == name) {
            out.push_back(std::string(name));
            break;
          }
        }
      }
      result[key] = std::move(out);
    } else if (key == "notional_qc" && value.is_object()) {
      merge_notional_qc(result[key], value);
    } else if (DEFAULT_CONFIG.contains(key)) {
      result[key] = value;
    }
  }

  // A single hydrophone height from before the two of a pair were told apart.
  if (present_not_null(src, "nfh_height_m")) {
    for (const char* k : {"nfh_height_odd_m", "nfh_height_even_m"}) {
      if (!src.contains(k)) result[k] = to_float(src["nfh_height_m"], "nfh_height_m");
    }
  }
  if (!is_one_of(result["nfh_select"], NFH_SELECT_MODES)) {
    result["nfh_select"] = DEFAULT_CONFIG["nfh_select"];
  }
  if (!is_one_of(result["direct_arrivals"], DIRECT_MODES)) {
    result["direct_arrivals"] = DEFAULT_CONFIG["direct_arrivals"];
  }
  guard_solvable_values(result, log);

  if (const Json* by_cluster = member(src, "nfh_height_by_cluster");
      by_cluster != nullptr && by_cluster->is_object()) {
    carry_cluster_heights(result, *by_cluster);
  }
  if (!result["nfh_height_by_channel"].empty() && !pyjson::truthy(result["depth_baseline"])) {
    result["depth_baseline"] =
        Json{{"line", nullptr}, {"date", nullptr}, {"fired", Json::object()}};
  }
  return result;
}

// ---- clusters from the source configuration ----------------------------------------------

namespace {

bool is_active(const Json& record) {
  const Json* a = member(record, "active");
  return a == nullptr || pyjson::truthy(*a);
}

// Keys of a mapping sorted by integer value, stably.
std::vector<std::pair<long long, const Json*>> by_number(const Json& mapping, const char* what) {
  std::vector<std::pair<long long, const Json*>> out;
  if (!mapping.is_object()) return out;
  for (const auto& [key, value] : mapping.items()) {
    out.emplace_back(to_int(Json(key), what), &value);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

int to_channel(const Json& value) {
  const long long c = to_int(value, "nfh_channels");
  if (c < std::numeric_limits<int>::min() || c > std::numeric_limits<int>::max()) {
    throw std::invalid_argument(fmt::format("nfh_channels: channel {} out of range", c));
  }
  return static_cast<int>(c);
}

}  // namespace

std::vector<ChannelGroup> nfh_channel_groups(const Json& source_cfg,
                                             const std::function<bool(int)>& keep) {
  std::vector<ChannelGroup> groups;
  const Json* subarrays = member(source_cfg, "subarrays");
  if (subarrays == nullptr) return groups;
  for (const auto& [sid, sub] : by_number(*subarrays, "sub-array id")) {
    (void)sid;
    if (!is_active(*sub)) continue;
    const Json* guns = member(*sub, "guns");
    if (guns == nullptr) continue;
    for (const auto& [gid, gun] : by_number(*guns, "gun id")) {
      if (!is_active(*gun)) continue;
      std::vector<int> channels;
      if (const Json* list = member(*gun, "nfh_channels");
          list != nullptr && pyjson::truthy(*list)) {
        if (!list->is_array()) {
          throw std::invalid_argument("nfh_channels: not a list: " + pyjson::dumps(*list));
        }
        for (const auto& c : *list) channels.push_back(to_channel(c));
      }
      if (channels.empty()) continue;
      const int gun_number = static_cast<int>(gid);
      if (keep && !keep(gun_number)) continue;
      auto it = std::find_if(groups.begin(), groups.end(),
                             [&](const ChannelGroup& g) { return g.channels == channels; });
      if (it == groups.end()) {
        groups.push_back(ChannelGroup{channels, {}});
        it = groups.end() - 1;
      }
      it->guns.push_back(gun_number);
    }
  }
  return groups;
}

std::vector<Cluster> clusters_from_config(const Json& source_cfg, const GunPositions& positions) {
  const auto groups =
      nfh_channel_groups(source_cfg, [&](int gun) { return positions.count(gun) > 0; });
  std::vector<Cluster> clusters;
  clusters.reserve(groups.size());
  int cid = 0;
  for (const auto& g : groups) {
    std::vector<std::array<double, 3>> xyz;
    for (int gun : g.guns) {
      const auto& p = positions.at(gun);
      if (p.size() < 3) {
        throw std::invalid_argument(
            fmt::format("gun {} has {} coordinates; x, y and z are needed", gun, p.size()));
      }
      xyz.push_back({p[0], p[1], p[2]});
    }
    const double k = static_cast<double>(xyz.size());
    double x = 0.0, y = 0.0, z = 0.0;
    for (const auto& p : xyz) {
      x += p[0];
      y += p[1];
      z += p[2];
    }
    x /= k;
    y /= k;
    z /= k;
    double spread = 0.0;
    for (const auto& p : xyz) spread += std::hypot(p[0] - x, p[1] - y);
    spread /= k;
    clusters.emplace_back(++cid, x, y, z, g.channels, g.guns, spread);
  }
  return clusters;
}

std::vector<Cluster> clusters_from_config(const Json& source_cfg, const Json& positions) {
  GunPositions map;
  if (positions.is_object()) {
    for (const auto& [key, value] : positions.items()) {
      const long long gun = to_int(Json(key), "positions: gun number");
      if (!value.is_array()) {
        throw std::invalid_argument(
            fmt::format("positions: gun {} has no list of coordinates", key));
      }
      std::vector<double> coords;
      for (const auto& c : value) coords.push_back(to_float(c, "positions: coordinate"));
      map[static_cast<int>(gun)] = std::move(coords);
    }
  }
  return clusters_from_config(source_cfg, map);
}

std::vector<double> cluster_depths(const std::vector<Cluster>& clusters,
                                   const GunDepths& gun_depths,
                                   const std::vector<double>& min_depth) {
  const std::size_t n = clusters.size();
  if (!min_depth.empty() && min_depth.size() != 1 && min_depth.size() != n) {
    throw std::invalid_argument(
        fmt::format("min_depth holds {} values for {} clusters", min_depth.size(), n));
  }
  std::vector<double> depths(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double floor =
        min_depth.empty() ? 0.0 : (min_depth.size() == 1 ? min_depth[0] : min_depth[i]);
    const double limit = std::isnan(floor) ? 0.0 : std::max(0.0, floor);
    double sum = 0.0;
    int count = 0;
    for (int gun : clusters[i].guns()) {
      auto it = gun_depths.find(gun);
      if (it == gun_depths.end()) continue;
      const double d = it->second;
      // 0 or less is a missing sensor; at or above the floor would put the
      // hydrophone at or above the sea surface.
      if (d != 0.0 && d > limit) {
        sum += d;
        ++count;
      }
    }
    depths[i] = count > 0 ? sum / count : clusters[i].z();
  }
  return depths;
}

GunPositions parse_positions_csv(std::string_view text) {
  GunPositions out;
  const auto lines = pyfmt::splitlines(text);
  for (std::size_t li = 0; li < lines.size(); ++li) {
    const std::string& raw = lines[li];
    const std::string body = pyfmt::strip(raw.substr(0, raw.find('#')));
    if (body.empty()) continue;
    std::string unified = body;
    std::replace_if(
        unified.begin(), unified.end(),
        [](char ch) { return ch == ';' || ch == '\t' || ch == ' '; }, ',');
    std::vector<std::string> fields;
    for (auto& f : pyfmt::split(unified, ",")) {
      if (!f.empty()) fields.push_back(std::move(f));
    }
    if (fields.empty() || !pyfmt::parse_float(fields[0])) continue;  // a header row
    const int line_no = static_cast<int>(li + 1);
    const std::string shown = pyfmt::repr_str(pyfmt::strip(raw));
    if (fields.size() < 4) {
      throw std::invalid_argument(
          fmt::format("line {}: expected gun,x,y,z - got {}", line_no, shown));
    }
    const auto g = pyfmt::parse_float(fields[0]);
    const auto x = pyfmt::parse_float(fields[1]);
    const auto y = pyfmt::parse_float(fields[2]);
    const auto z = pyfmt::parse_float(fields[3]);
    const double gt = g ? std::trunc(*g) : std::nan("");
    if (!x || !y || !z || !std::isfinite(gt) || gt < std::numeric_limits<int>::min() ||
        gt > std::numeric_limits<int>::max()) {
      throw std::invalid_argument(fmt::format("line {}: not numbers: {}", line_no, shown));
    }
    out[static_cast<int>(gt)] = {*x, *y, *z};
  }
  return out;
}

// ---- hydrophone choice and cluster traces ---------------------------------------------

std::string cluster_key(const std::vector<int>& channels) {
  return fmt::format("{}", fmt::join(channels, ","));
}

std::string cluster_mode(const Cluster& cluster, const Json& cfg) {
  const Json* table = member(cfg, "nfh_select_by_cluster");
  if (table != nullptr && pyjson::truthy(*table) && table->is_object()) {
    if (const Json* entry = member(*table, cluster_key(cluster.channels()));
        entry != nullptr && is_one_of(*entry, NFH_SELECT_MODES)) {
      return entry->get<std::string>();
    }
  }
  const Json* wide = member(cfg, "nfh_select");
  if (wide != nullptr && is_one_of(*wide, NFH_SELECT_MODES)) return wide->get<std::string>();
  return DEFAULT_CONFIG["nfh_select"].get<std::string>();
}

double channel_height(int channel, const Json& cfg) {
  const char* key = (channel % 2 != 0) ? "nfh_height_odd_m" : "nfh_height_even_m";
  const Json* v = member(cfg, key);
  if (v == nullptr) return NFH_HEIGHT_M;
  return to_float(*v, key);
}

HydrophoneSelection select_hydrophones(const std::vector<Cluster>& clusters, const Json& cfg,
                                       const std::optional<std::vector<int>>& live) {
  std::optional<std::set<int>> live_set;
  if (live) live_set.emplace(live->begin(), live->end());
  auto is_live = [&](int c) { return !live_set || live_set->count(c) > 0; };

  HydrophoneSelection sel;
  for (const auto& cl : clusters) {
    if (cl.channels().empty()) {
      throw std::invalid_argument(fmt::format("cluster {} lists no NFH channel", cl.cid()));
    }
    std::vector<int> pick = detail::_by_parity(cl.channels(), cluster_mode(cl, cfg));
    const bool chose_some = !pick.empty();
    if (!chose_some) pick = cl.channels();
    std::vector<int> usable;
    for (int c : pick) {
      if (is_live(c)) usable.push_back(c);
    }
    if (usable.empty()) {  // only with a live list: without one every pick is usable
      std::vector<int> alt;
      for (int c : cl.channels()) {
        if (live_set->count(c) > 0) alt.push_back(c);
      }
      if (!alt.empty()) {
        usable = std::move(alt);
        if (chose_some) sel.fell_back.push_back(cl.cid());
      } else {
        usable = pick;  // nothing carries a signal: keep the choice, read as zeros
      }
    }
    double h = 0.0;
    for (int c : usable) h += channel_height(c, cfg);
    sel.heights.push_back(h / static_cast<double>(usable.size()));
    sel.chans.push_back(std::move(usable));
  }
  return sel;
}

namespace {

bool trace_is_live(int channel, const std::vector<double>& x) {
  if (x.empty()) {
    throw std::invalid_argument(fmt::format("channel {} has an empty trace", channel));
  }
  double lo = x[0], hi = x[0];
  for (double v : x) {
    if (std::isnan(v)) return false;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return hi - lo > 0.0;
}

}  // namespace

std::vector<int> live_channels(const TraceMap& traces) {
  std::vector<int> out;
  for (const auto& [ch, x] : traces) {
    if (trace_is_live(ch, x)) out.push_back(ch);
  }
  return out;
}

Matrix cluster_traces(const TraceMap& traces, const std::vector<Cluster>& clusters, double scale,
                      const std::optional<std::vector<std::vector<int>>>& channels) {
  if (channels && channels->size() < clusters.size()) {
    throw std::invalid_argument(fmt::format("cluster_traces: {} channel lists for {} clusters",
                                            channels->size(), clusters.size()));
  }
  std::size_t n = 0;
  for (const auto& [ch, x] : traces) n = std::max(n, x.size());
  Matrix out =
      Matrix::Zero(static_cast<Eigen::Index>(clusters.size()), static_cast<Eigen::Index>(n));
  std::vector<double> avg;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const auto& use = channels ? (*channels)[i] : clusters[i].channels();
    std::vector<const std::vector<double>*> taken;
    for (int c : use) {
      auto it = traces.find(c);
      if (it != traces.end() && trace_is_live(c, it->second)) taken.push_back(&it->second);
    }
    if (taken.empty()) continue;
    std::size_t m = taken.front()->size();
    for (const auto* t : taken) m = std::min(m, t->size());
    avg.assign(m, 0.0);
    for (const auto* t : taken) {
      for (std::size_t k = 0; k < m; ++k) avg[k] += (*t)[k];
    }
    for (double& v : avg) v /= static_cast<double>(taken.size());
    // The median takes the DC offset out without being pulled by the pulse.
    const double med = pyfmt::median(avg);
    for (std::size_t k = 0; k < m; ++k) {
      out(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(k)) = (avg[k] - med) * scale;
    }
  }
  return out;
}

// ---- targets -------------------------------------------------------------------------------

std::vector<std::string> reported_metrics(const Json& cfg) {
  std::set<std::string> hidden;
  if (const Json* h = member(cfg, "hidden_metrics");
      h != nullptr && pyjson::truthy(*h) && h->is_array()) {
    for (const auto& item : *h) {
      if (item.is_string()) hidden.insert(item.get<std::string>());
    }
  }
  std::vector<std::string> out;
  for (std::string_view name : METRIC_NAMES) {
    if (!hidden.count(std::string(name))) out.emplace_back(name);
  }
  return out;
}

std::vector<Target> targets_from_config(const Json& cfg, std::optional<long long> source) {
  const Json* per_source = member(cfg, "targets_by_source");
  if (per_source != nullptr && !(pyjson::truthy(*per_source) && per_source->is_object())) {
    per_source = nullptr;
  }
  static const Json no_entries = Json::array();
  const Json* entries = member(cfg, "targets");
  if (entries == nullptr || !entries->is_array()) entries = &no_entries;
  if (source && per_source != nullptr) {
    if (const Json* own = member(*per_source, std::to_string(*source)); own != nullptr) {
      // A source with a list of its own is judged by that list alone.
      entries = own->is_array() ? own : &no_entries;
    }
  }
  const auto allowed = reported_metrics(cfg);
  std::vector<Target> out;
  for (const auto& e : *entries) {
    const Json* name = member(e, "name");
    if (name == nullptr || !name->is_string()) continue;
    const std::string& n = name->get_ref<const std::string&>();
    if (std::find(allowed.begin(), allowed.end(), n) == allowed.end()) continue;
    if (!present_not_null(e, "value")) continue;
    const double value = to_float(e["value"], "target " + n + ": value");
    const double tol = e.contains("tol") ? to_float(e["tol"], "target " + n + ": tol") : 0.0;
    const bool percent = e.contains("percent") ? pyjson::truthy(e["percent"]) : true;
    out.emplace_back(n, value, tol, percent);
  }
  return out;
}

std::vector<Target> targets_for_method(const std::vector<Target>& targets,
                                       std::string_view method) {
  if (method != "summation") return targets;
  std::vector<Target> out;
  for (const auto& t : targets) {
    if (!contains_name(LEVEL_METRICS, t.name())) out.push_back(t);
  }
  return out;
}

Json CheckRow::to_json() const {
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"name", name},         {"target", target},          {"tol", tol},
              {"percent", percent},   {"measured", opt(measured)}, {"deviation", opt(deviation)},
              {"passed", opt(passed)}};
}

std::vector<CheckRow> check_against(const Json& metrics, const std::vector<Target>& targets) {
  std::vector<CheckRow> rows;
  rows.reserve(targets.size());
  for (const auto& t : targets) {
    CheckRow row{t.name(),     t.value(),    t.tol(),     t.percent(),
                 std::nullopt, std::nullopt, std::nullopt};
    if (const Json* m = member(metrics, t.name()); m != nullptr && !m->is_null()) {
      const double measured = to_float(*m, t.name());
      row.measured = measured;
      row.deviation = detail::deviation(measured, t);
      row.passed = std::fabs(*row.deviation) <= t.tol();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TargetMap make_target_map(const std::vector<Target>& targets) {
  TargetMap map;
  for (const auto& t : targets) {
    auto it =
        std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == t.name(); });
    if (it == map.end()) {
      map.emplace_back(t.name(), t);
    } else {
      it->second = t;
    }
  }
  return map;
}

Json TargetFailure::to_json() const {
  return Json{{"name", name}, {"value", value},     {"target", target},
              {"tol", tol},   {"percent", percent}, {"dev", dev}};
}

Json FailingShot::to_json() const {
  Json f = Json::array();
  for (const auto& x : failures) f.push_back(x.to_json());
  return Json{{"shot_point", shot_point},
              {"source_number", source_number},
              {"source_id", source_id},
              {"method", method},
              {"failures", std::move(f)}};
}

namespace {

std::vector<FailingShot> failing_shots_of(const std::vector<const Json*>& rows,
                                          const TargetMap& tmap) {
  std::vector<FailingShot> out;
  if (tmap.empty()) return out;
  auto copy = [](const Json& row, const char* key) {
    const Json* v = member(row, key);
    return v != nullptr ? *v : Json(nullptr);
  };
  for (const Json* row_ptr : rows) {
    const Json& row = *row_ptr;
    std::vector<TargetFailure> failures;
    for (const auto& [name, tg] : tmap) {
      const Json* v = member(row, name);
      if (v == nullptr || v->is_null()) continue;  // unmeasured is never a failure
      const double m = to_float(*v, name);
      if (detail::_within(m, tg)) continue;
      failures.push_back(
          TargetFailure{name, m, tg.value(), tg.tol(), tg.percent(), detail::deviation(m, tg)});
    }
    if (failures.empty()) continue;
    std::stable_sort(failures.begin(), failures.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    FailingShot shot{copy(row, "shot_point"), copy(row, "source_number"), copy(row, "source_id"),
                     copy(row, "method"), std::move(failures)};
    if (!shot.shot_point.is_null() && !pyjson::as_double(shot.shot_point)) {
      throw std::invalid_argument("shot_point is not a number: " + pyjson::dumps(shot.shot_point));
    }
    out.push_back(std::move(shot));
  }
  std::stable_sort(out.begin(), out.end(), [](const FailingShot& a, const FailingShot& b) {
    if (a.shot_point.is_null() || b.shot_point.is_null()) {
      return !a.shot_point.is_null() && b.shot_point.is_null();
    }
    return *pyjson::as_double(a.shot_point) < *pyjson::as_double(b.shot_point);
  });
  return out;
}

std::vector<const Json*> pointers_to(const std::vector<Json>& rows) {
  std::vector<const Json*> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(&r);
  return out;
}

}  // namespace

std::vector<FailingShot> failing_shots(const std::vector<Json>& rows, const TargetMap& tmap) {
  return failing_shots_of(pointers_to(rows), tmap);
}

// ---- line summary ----------------------------------------------------------------------------

FarFieldLineSummary line_summary(const std::vector<Json>& rows, const LineTargets& targets,
                                 bool with_signature) {
  std::map<long long, std::vector<const Json*>> by_source;
  for (const auto& row : rows) {
    const Json* sn = member(row, "source_number");
    if (sn == nullptr) throw std::invalid_argument("far-field row without source_number");
    by_source[to_int(*sn, "source_number")].push_back(&row);
  }

  FarFieldLineSummary summary;
  for (const auto& [source, src_rows] : by_source) {
    const std::vector<Target>* list = nullptr;
    static const std::vector<Target> none;
    if (const auto* shared = std::get_if<std::vector<Target>>(&targets)) {
      list = shared;
    } else {
      const auto& per = std::get<std::map<long long, std::vector<Target>>>(targets);
      auto it = per.find(source);
      list = it != per.end() ? &it->second : &none;
    }
    const TargetMap tmap = make_target_map(*list);

    FarFieldSourceSummary s;
    for (std::string_view name : METRIC_NAMES) {
      std::vector<double> values;
      for (const Json* r : src_rows) {
        if (const Json* v = member(*r, name); v != nullptr && !v->is_null()) {
          values.push_back(to_float(*v, name));
        }
      }
      if (values.empty()) continue;
      FarFieldMetricSummary m;
      m.median = pyfmt::median(values);
      m.p5 = pyfmt::percentile(values, 5.0);
      m.p95 = pyfmt::percentile(values, 95.0);
      m.n_measured = static_cast<int>(values.size());
      auto tg =
          std::find_if(tmap.begin(), tmap.end(), [&](const auto& e) { return e.first == name; });
      if (tg != tmap.end()) {
        int within = 0;
        for (double v : values) within += detail::_within(v, tg->second) ? 1 : 0;
        m.n_within = within;
        m.n_outside = m.n_measured - within;
        m.target = tg->second;
        m.within_pct = 100.0 * within / m.n_measured;
      }
      s.metrics.emplace_back(std::string(name), std::move(m));
    }

    std::vector<std::vector<double>> sigs;
    if (with_signature) {
      for (const Json* r : src_rows) {
        const Json* sig = member(*r, "signature");
        if (sig == nullptr || sig->is_null()) continue;
        std::vector<double> x;
        x.reserve(sig->size());
        for (const auto& v : *sig) x.push_back(to_float(v, "signature"));
        sigs.push_back(std::move(x));
      }
    }
    for (const Json* r : src_rows) {
      if (const Json* dt = member(*r, "sig_dt"); dt != nullptr && pyjson::truthy(*dt)) {
        s.sig_dt = to_float(*dt, "sig_dt");
        break;
      }
    }
    if (!sigs.empty() && s.sig_dt) {
      // The majority length; of equally common lengths the first met in row order.
      std::vector<std::pair<std::size_t, int>> counts;
      for (const auto& x : sigs) {
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& c) { return c.first == x.size(); });
        if (it == counts.end()) {
          counts.emplace_back(x.size(), 1);
        } else {
          ++it->second;
        }
      }
      std::size_t len = counts.front().first;
      int best = counts.front().second;
      for (const auto& [l, c] : counts) {
        if (c > best) {
          best = c;
          len = l;
        }
      }
      std::vector<const std::vector<double>*> kept;
      for (const auto& x : sigs) {
        if (x.size() == len) kept.push_back(&x);
      }
      std::vector<double> med(len);
      std::vector<double> column(kept.size());
      for (std::size_t k = 0; k < len; ++k) {
        for (std::size_t j = 0; j < kept.size(); ++j) column[j] = (*kept[j])[k];
        med[k] = pyfmt::median(column);
      }
      s.spectrum = amplitude_spectrum(med, *s.sig_dt);
      s.median_signature = std::move(med);
    }

    s.n_shots = static_cast<int>(src_rows.size());
    for (const Json* r : src_rows) {
      if (const Json* nf = member(*r, "n_failed"); nf != nullptr && pyjson::truthy(*nf)) {
        ++s.n_failed_shots;
      }
    }
    // The same derivation as the report's table of failing shots.
    s.n_failed_now = static_cast<int>(failing_shots_of(src_rows, tmap).size());
    summary.emplace(source, std::move(s));
  }
  return summary;
}

// ---- channel-set recommendation ------------------------------------------------------------

std::optional<long long> recommended_channel_set(const Json& sets, double window_ms,
                                                 double cluster_spacing_m) {
  // Without a spacing there is no basis for a recommendation.
  if (!(cluster_spacing_m > 0.0) || !sets.is_object()) return std::nullopt;
  bool kept = false;
  std::string kept_name;
  double kept_nyq = 0.0;
  for (const auto& [key, rec] : sets.items()) {
    if (!pyjson::truthy(rec) || !rec.is_object()) continue;
    const Json* channels = member(rec, "channels");
    const Json* dt_ms = member(rec, "dt_ms");
    if (channels == nullptr || !pyjson::truthy(*channels) || dt_ms == nullptr ||
        !pyjson::truthy(*dt_ms)) {
      continue;
    }
    const Json* record_ms = member(rec, "record_ms");
    if (record_ms == nullptr) {
      throw std::invalid_argument("channel set " + key + " has no record_ms");
    }
    if (to_float(*record_ms, "record_ms") + 1e-09 < window_ms) continue;
    const double nyq = 0.5 / (to_float(*dt_ms, "dt_ms") / 1000.0);
    if (!kept || nyq < kept_nyq) {
      kept = true;
      kept_name = key;
      kept_nyq = nyq;
    }
  }
  if (!kept) return std::nullopt;
  return to_int(Json(kept_name), "channel set number");
}

}  // namespace qv::farfield

std::size_t std::hash<qv::farfield::Cluster>::operator()(
    const qv::farfield::Cluster& c) const noexcept {
  std::size_t seed = std::hash<int>{}(c.cid());
  qv::farfield::hash_mix(seed, std::hash<double>{}(c.x()));
  qv::farfield::hash_mix(seed, std::hash<double>{}(c.y()));
  qv::farfield::hash_mix(seed, std::hash<double>{}(c.z()));
  for (int ch : c.channels()) qv::farfield::hash_mix(seed, std::hash<int>{}(ch));
  qv::farfield::hash_mix(seed, 0x5bd1e995);  // separates channels from guns
  for (int g : c.guns()) qv::farfield::hash_mix(seed, std::hash<int>{}(g));
  qv::farfield::hash_mix(seed, std::hash<double>{}(c.gun_spread_m()));
  return seed;
}

std::size_t std::hash<qv::farfield::Target>::operator()(
    const qv::farfield::Target& t) const noexcept {
  std::size_t seed = std::hash<std::string>{}(t.name());
  qv::farfield::hash_mix(seed, std::hash<double>{}(t.value()));
  qv::farfield::hash_mix(seed, std::hash<double>{}(t.tol()));
  qv::farfield::hash_mix(seed, std::hash<bool>{}(t.percent()));
  return seed;
}
