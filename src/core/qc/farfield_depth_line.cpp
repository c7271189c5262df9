// Ghost-notch depth over stored rows: the depth baseline and conversion, the
// height calibration and the line depth summary.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/qc/farfield_depth.h"
#include "core/qc/farfield_detail.h"

namespace qv::farfield_depth {

using farfield::detail::member;
using farfield::detail::object_or_empty;
using farfield::detail::present;
using farfield::detail::to_float;
using farfield::detail::to_int;

namespace {

// The "cluster_qc" record of a row, and its "clusters".
const Json& record_of(const Json& row) { return object_or_empty(member(row, "cluster_qc")); }
const Json& clusters_of(const Json& qc) { return object_or_empty(member(qc, "clusters")); }

const Json& reading(const Json& d) {
  if (!d.is_object()) {
    throw std::invalid_argument("a cluster reading is not a record: " + pyjson::dumps(d));
  }
  return d;
}

// How a source id stands as a key: Python's str().
std::string key_text(const Json& v) {
  return v.is_string() ? v.get<std::string>() : pyjson::py_str(v);
}

std::optional<std::string> text_or_none(const Json* v) {
  if (!present(v)) return std::nullopt;
  return key_text(*v);
}

std::vector<long long> sorted_ints(const Json& list, std::string_view what) {
  if (!list.is_array()) {
    throw std::invalid_argument(fmt::format("{} is not a list: {}", what, pyjson::dumps(list)));
  }
  std::vector<long long> out;
  out.reserve(list.size());
  for (const Json& v : list) out.push_back(to_int(v, what));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// ---- depth baseline -------------------------------------------------------------------------

Heights::Heights(std::vector<std::pair<std::string, double>> items) : items_(std::move(items)) {
  for (const auto& [key, h] : items_) {
    // Only a channel's plain decimal text names it.
    if (const auto ch = pyfmt::parse_int(key); ch && std::to_string(*ch) == key) {
      by_channel_.emplace_back(*ch, h);
    }
  }
  std::stable_sort(by_channel_.begin(), by_channel_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<double> Heights::of_channel(long long channel) const {
  auto it = std::lower_bound(by_channel_.begin(), by_channel_.end(), channel,
                             [](const auto& e, long long ch) { return e.first < ch; });
  if (it == by_channel_.end() || it->first != channel) return std::nullopt;
  return it->second;
}

const std::vector<long long>* DepthBaseline::fired_of(const std::string& source) const {
  for (const auto& [key, guns] : fired) {
    if (key == source) return &guns;
  }
  return nullptr;
}

std::optional<DepthBaseline> baseline_from_config(const Json& cfg) {
  const Json* b = member(cfg, "depth_baseline");
  const Json* heights = member(cfg, "nfh_height_by_channel");
  if (b == nullptr || !pyjson::truthy(*b) || heights == nullptr || !pyjson::truthy(*heights)) {
    return std::nullopt;
  }
  if (!b->is_object()) {
    throw std::invalid_argument("depth_baseline is not a record: " + pyjson::dumps(*b));
  }
  if (!heights->is_object()) {
    throw std::invalid_argument("nfh_height_by_channel is not a map: " + pyjson::dumps(*heights));
  }
  DepthBaseline base;
  base.line = text_or_none(member(*b, "line"));
  base.date = text_or_none(member(*b, "date"));
  if (const Json* fired = member(*b, "fired"); fired != nullptr && pyjson::truthy(*fired)) {
    if (!fired->is_object()) {
      throw std::invalid_argument("depth_baseline fired is not a map: " + pyjson::dumps(*fired));
    }
    for (const auto& [source, guns] : fired->items()) {
      base.fired.emplace_back(source, sorted_ints(guns, "depth_baseline fired gun"));
    }
  }
  std::vector<std::pair<std::string, double>> items;
  for (const auto& [ch, h] : heights->items()) {
    items.emplace_back(ch, to_float(h, "nfh_height_by_channel"));
  }
  base.heights = Heights(std::move(items));
  return base;
}

std::vector<std::pair<long long, double>> _hydrophone_readings(const Json& d) {
  reading(d);
  std::vector<std::pair<long long, double>> out;
  if (const Json* hyd = member(d, "hyd"); present(hyd)) {
    if (!hyd->is_array()) {
      throw std::invalid_argument("a cluster reading's hyd is not a list: " + pyjson::dumps(*hyd));
    }
    for (const Json& e : *hyd) {
      const Json* ch = member(reading(e), "ch");
      const Json* zn = member(e, "zn");
      if (present(ch) && present(zn)) out.emplace_back(to_int(*ch, "ch"), to_float(*zn, "zn"));
    }
    return out;
  }
  const Json* ch = member(d, "ch");
  const Json* zn = member(d, "zn");
  if (present(ch) && present(zn)) out.emplace_back(to_int(*ch, "ch"), to_float(*zn, "zn"));
  return out;
}

std::optional<double> _reading_depth(const Json& d) {
  reading(d);
  if (const Json* zg = member(d, "zg"); present(zg)) return to_float(*zg, "zg");
  const Json* zn = member(d, "zn");
  if (!present(zn)) return std::nullopt;
  const Json* h = member(d, "h");
  return to_float(*zn, "zn") + (present(h) ? to_float(*h, "h") : 0.0);
}

std::optional<double> baseline_depth(const Json& d, const Heights& heights) {
  double total = 0.0;
  int n = 0;
  for (const auto& [ch, z_nfh] : _hydrophone_readings(d)) {
    if (const auto h = heights.of_channel(ch)) {
      total += z_nfh + *h;
      ++n;
    }
  }
  if (n == 0) return std::nullopt;
  return total / static_cast<double>(n);
}

bool firing_differs(const Json& qc, const Json& row, const std::optional<DepthBaseline>& baseline) {
  const Json* fired = qc.is_object() ? member(qc, "fired") : nullptr;
  const Json* source = qc.is_object() ? member(qc, "source") : nullptr;
  if (!present(source)) source = member(row, "source_id");
  if (!present(fired) || !present(source) || !baseline) return false;
  const std::vector<long long>* base = baseline->fired_of(key_text(*source));
  if (base == nullptr) return false;
  return sorted_ints(*fired, "fired gun") != *base;
}

std::vector<std::pair<std::string, std::vector<long long>>> baseline_fired(
    const std::vector<Json>& rows) {
  // Source -> each firing set with its count, in the order first met.
  std::vector<std::pair<std::string, std::vector<std::pair<std::vector<long long>, int>>>> counts;
  for (const Json& row : rows) {
    const Json& qc = record_of(row);
    const Json* fired = member(qc, "fired");
    // "source" decides when the record has the key at all, even as null.
    const Json* source = qc.contains("source") ? member(qc, "source") : member(row, "source_id");
    if (!present(fired) || !present(source)) continue;
    std::vector<long long> set = sorted_ints(*fired, "fired gun");
    const std::string key = key_text(*source);
    auto src =
        std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == key; });
    if (src == counts.end()) src = counts.insert(counts.end(), {key, {}});
    auto it = std::find_if(src->second.begin(), src->second.end(),
                           [&](const auto& e) { return e.first == set; });
    if (it != src->second.end()) {
      ++it->second;
    } else {
      src->second.emplace_back(std::move(set), 1);
    }
  }
  std::vector<std::pair<std::string, std::vector<long long>>> out;
  for (auto& [source, sets] : counts) {
    auto best = sets.begin();
    for (auto it = sets.begin(); it != sets.end(); ++it) {
      if (it->second > best->second) best = it;
    }
    out.emplace_back(source, std::move(best->first));
  }
  return out;
}

ConvertedRow convert_row(const Json& row, const DepthBaseline& baseline) {
  const Json& qc = record_of(row);
  ConvertedRow out;
  const Json& clusters = clusters_of(qc);
  out.depths.reserve(clusters.size());
  for (const auto& [key, entry] : clusters.items()) {
    out.depths.emplace_back(key, baseline_depth(entry, baseline.heights));
  }
  out.differs = firing_differs(qc, row, baseline);
  return out;
}

// ---- height calibration --------------------------------------------------------------------

std::vector<std::pair<std::string, double>> calibrate_heights(const std::vector<Json>& rows) {
  std::map<long long, std::vector<double>> by_channel;
  for (const Json& row : rows) {
    for (const auto& [key, d] : clusters_of(record_of(row)).items()) {
      (void)key;
      const Json* zs = member(reading(d), "zs");
      if (zs == nullptr || !pyjson::truthy(*zs)) continue;  // no sensor depth on that shot
      const double sensor = to_float(*zs, "zs");
      for (const auto& [ch, z_nfh] : _hydrophone_readings(d)) {
        by_channel[ch].push_back(sensor - z_nfh);
      }
    }
  }
  std::vector<std::pair<std::string, double>> out;
  for (auto& [ch, values] : by_channel) {
    if (values.size() < static_cast<std::size_t>(MIN_CALIBRATION_SHOTS)) continue;
    const double h = pyfmt::median(std::move(values));
    if (h > MIN_HEIGHT_M && h < MAX_HEIGHT_M) out.emplace_back(std::to_string(ch), h);
  }
  return out;
}

long long untagged_readings(const std::vector<Json>& rows) {
  long long n = 0;
  for (const Json& row : rows) {
    for (const auto& [key, d] : clusters_of(record_of(row)).items()) {
      (void)key;
      if (_reading_depth(d) && _hydrophone_readings(d).empty()) ++n;
    }
  }
  return n;
}

// ---- line depth summary ----------------------------------------------------------------------

namespace {

struct ClusterAcc {
  int n_shots = 0;
  std::optional<std::vector<long long>> guns;
  int n_differs = 0;
  std::vector<double> sensor_all;
  std::vector<double> judged;
  std::vector<double> judged_sensor;
};

// The converted depth of `key`, looked for first at the reading's own place
// (convert_row keeps the record's order).
const std::optional<double>* depth_of(const ConvertedRow& conv, const std::string& key,
                                      std::size_t place) {
  if (place < conv.depths.size() && conv.depths[place].first == key) {
    return &conv.depths[place].second;
  }
  for (const auto& [k, depth] : conv.depths) {
    if (k == key) return &depth;
  }
  return nullptr;
}

}  // namespace

std::map<std::string, ClusterDepthFigures> line_depth_summary(
    const std::vector<Json>& rows, double tolerance_m, const std::optional<DepthBaseline>& baseline,
    const std::vector<ConvertedRow>* converted) {
  if (baseline && converted != nullptr && converted->size() < rows.size()) {
    throw std::invalid_argument(
        fmt::format("{} conversions for {} rows", converted->size(), rows.size()));
  }
  std::map<std::string, ClusterAcc> accs;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    const Json& readings = clusters_of(record_of(rows[p]));
    if (readings.empty()) continue;
    ConvertedRow own;
    const ConvertedRow* conv = nullptr;
    if (baseline) {
      if (converted != nullptr) {
        conv = &(*converted)[p];
      } else {
        own = convert_row(rows[p], *baseline);
        conv = &own;
      }
    }
    std::size_t place = 0;
    for (const auto& [key, d] : readings.items()) {
      reading(d);
      ClusterAcc& acc = accs[key];
      ++acc.n_shots;
      if (const Json* g = acc.guns ? nullptr : member(d, "g"); g != nullptr && pyjson::truthy(*g)) {
        if (!g->is_array())
          throw std::invalid_argument("guns are not a list: " + pyjson::dumps(*g));
        std::vector<long long> guns;
        for (const Json& v : *g) guns.push_back(to_int(v, "gun"));
        acc.guns = std::move(guns);
      }
      const Json* zs = member(d, "zs");
      const double sensor = zs != nullptr && pyjson::truthy(*zs) ? to_float(*zs, "zs") : 0.0;
      if (sensor != 0.0) acc.sensor_all.push_back(sensor);
      if (conv == nullptr) {
        ++place;
        continue;
      }
      const std::optional<double>* depth = depth_of(*conv, key, place++);
      if (depth == nullptr || !depth->has_value()) continue;
      if (conv->differs) {
        ++acc.n_differs;
        continue;
      }
      acc.judged.push_back(**depth);
      acc.judged_sensor.push_back(sensor);
    }
  }

  std::map<std::string, ClusterDepthFigures> out;
  for (auto& [key, acc] : accs) {
    ClusterDepthFigures fig;
    fig.n_shots = acc.n_shots;
    fig.guns = acc.guns.value_or(std::vector<long long>{});
    fig.n_differs = acc.n_differs;
    if (!acc.sensor_all.empty()) fig.z_sensor_med = pyfmt::median(std::move(acc.sensor_all));
    if (!baseline) {
      fig.verdict = "uncalibrated";
    } else if (acc.judged.size() < static_cast<std::size_t>(MIN_SHOTS_FOR_VERDICT)) {
      fig.n_measured = static_cast<int>(acc.judged.size());
      fig.verdict = "insufficient";
    } else {
      const double notch = pyfmt::median(acc.judged);
      const double sensor = pyfmt::median(std::move(acc.judged_sensor));
      const double diff = notch - sensor;
      fig.n_measured = static_cast<int>(acc.judged.size());
      fig.z_sensor_med = sensor;
      fig.z_notch_med = notch;
      fig.diff_m = diff;
      fig.verdict = std::fabs(diff) > tolerance_m ? "outside" : "ok";
    }
    out.emplace(key, std::move(fig));
  }
  return out;
}

}  // namespace qv::farfield_depth
