// The live Notch Depth view, toolkit-free half.
#include "core/qc/notch_depth_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/common/pyfmt.h"
#include "core/config/line_naming.h"
#include "core/qc/farfield.h"
#include "core/qc/farfield_detail.h"

namespace qv::notch_depth_view {

namespace {

NotchState state_from(const Json& cfg, bool monitoring, bool light_mode) {
  NotchState st;
  st.monitoring = monitoring;
  st.light_mode = light_mode;
  st.far_field_on = pyjson::truthy(cfg.value("enabled", Json(false)));
  st.depth_check_on = pyjson::truthy(cfg.value("depth_check", Json(true)));
  st.tolerance_m = farfield_depth::depth_tolerance_m(cfg);
  return st;
}

}  // namespace

NotchState notch_state(const std::function<Json()>& read_far_field, bool monitoring,
                       bool light_mode) {
  // Read every second: the merge's notes were said when monitoring started.
  const farfield::LogSink quiet = [](const std::string&) {};
  try {
    return state_from(farfield::merged_config(read_far_field(), quiet), monitoring, light_mode);
  } catch (const std::exception&) {
    return state_from(farfield::merged_config(nullptr, quiet), monitoring, light_mode);
  }
}

}  // namespace qv::notch_depth_view

// ---- texts, orders and series ----

namespace qv::notch_depth_view {

using farfield::detail::member;
using farfield::detail::to_float;
using farfield::detail::to_int;

namespace {

bool present(const Json* v) { return v != nullptr && !v->is_null(); }

// A mapping of a record, or an empty one when it is missing, null or empty;
// anything else is malformed.
const Json& mapping_or_empty(const Json* v, std::string_view what) {
  static const Json empty = Json::object();
  if (v == nullptr || v->is_null()) return empty;
  if (v->is_object()) return *v;
  if ((v->is_array() || v->is_string()) && v->empty()) return empty;
  throw std::invalid_argument(fmt::format("{} is not a mapping: {}", what, pyjson::dumps(*v)));
}

const std::string UNKNOWN_LINE = "UNKNOWN";

}  // namespace

std::string button_label(std::optional<long long> n_outside) {
  const long long n = n_outside.value_or(0);
  if (n > 0) return fmt::format("{} · {}", BUTTON_LABEL, n);
  return std::string(BUTTON_LABEL);
}

std::pair<int, long long> cluster_order(std::string_view key) {
  const auto comma = key.find(',');
  const std::string_view first = comma == std::string_view::npos ? key : key.substr(0, comma);
  if (auto n = pyfmt::parse_int(first)) return {0, *n};
  return {1, 0};
}

std::vector<std::string> sorted_clusters(std::vector<std::string> keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return cluster_order(a) < cluster_order(b);
  });
  return keys;
}

std::string gun_label(std::vector<long long> guns) {
  if (guns.empty()) return "–";
  std::sort(guns.begin(), guns.end());
  bool run = guns.size() > 2;
  for (std::size_t i = 1; run && i < guns.size(); ++i) run = guns[i] == guns[i - 1] + 1;
  if (run) return fmt::format("{}-{}", guns.front(), guns.back());
  return fmt::format("{}", fmt::join(guns, ", "));
}

Json compact_cluster_qc(const Json& cluster_qc) {
  const Json& record = mapping_or_empty(&cluster_qc, "a cluster record");
  Json clusters = Json::object();
  for (const auto& [key, reading_value] :
       mapping_or_empty(member(record, "clusters"), "clusters").items()) {
    const Json& reading = mapping_or_empty(&reading_value, "a cluster reading");
    Json hyd = Json::array();
    if (const Json* list = member(reading, "hyd"); present(list)) {
      if (!list->is_array()) {
        throw std::invalid_argument("hyd is not a list: " + pyjson::dumps(*list));
      }
      for (const Json& entry : *list) {
        if (!entry.is_object()) {
          throw std::invalid_argument("a hydrophone reading is not a mapping: " +
                                      pyjson::dumps(entry));
        }
        const Json* ch = member(entry, "ch");
        const Json* zn = member(entry, "zn");
        if (!present(ch) || !present(zn)) continue;
        hyd.push_back(Json{{"ch", to_int(*ch, "ch")}, {"zn", to_float(*zn, "zn")}});
      }
    }
    Json guns = Json::array();
    if (const Json* g = member(reading, "g"); present(g) && pyjson::truthy(*g)) {
      if (!g->is_array()) throw std::invalid_argument("g is not a list: " + pyjson::dumps(*g));
      guns = *g;
    }
    const Json* zs = member(reading, "zs");
    Json compact = Json::object();
    compact["zs"] = zs ? *zs : Json();
    compact["g"] = std::move(guns);
    compact["hyd"] = std::move(hyd);
    pyjson::append_new_key(clusters, key, std::move(compact));
  }
  Json out = Json::object();
  out["clusters"] = std::move(clusters);
  for (const char* k : {"source", "fired"}) {
    if (const Json* v = member(record, k); present(v)) out[k] = *v;
  }
  return out;
}

std::vector<double> rolling_median(const std::vector<double>& values, int n) {
  const std::size_t count = values.size();
  std::vector<double> out(count, std::numeric_limits<double>::quiet_NaN());
  const long long half = std::max(0, n / 2);
  std::vector<double> window;
  window.reserve(static_cast<std::size_t>(2 * half + 1));
  for (std::size_t i = 0; i < count; ++i) {
    window.clear();
    const long long lo = std::max<long long>(0, static_cast<long long>(i) - half);
    const long long hi =
        std::min<long long>(static_cast<long long>(count) - 1, static_cast<long long>(i) + half);
    for (long long j = lo; j <= hi; ++j) {
      const double v = values[static_cast<std::size_t>(j)];
      if (!std::isnan(v)) window.push_back(v);
    }
    if (window.empty()) continue;
    // The median in place: the middle value, or the mean of the two middle ones.
    const std::size_t k = window.size() / 2;
    std::nth_element(window.begin(), window.begin() + k, window.end());
    const double upper = window[k];
    out[i] = window.size() % 2
                 ? upper
                 : (*std::max_element(window.begin(), window.begin() + k) + upper) / 2.0;
  }
  return out;
}

std::optional<std::string> worst_cluster(const LineSummary& summary) {
  std::optional<std::string> best;
  std::tuple<bool, double, std::pair<int, long long>> best_rank;
  for (const auto& [key, f] : summary) {
    const auto rank = std::make_tuple(!f.diff_m.has_value(), f.diff_m ? -std::fabs(*f.diff_m) : 0.0,
                                      cluster_order(key));
    if (!best || rank < best_rank) {
      best = key;
      best_rank = rank;
    }
  }
  return best;
}

std::string hover_text(std::string_view key, const ClusterFigures& f) {
  std::vector<std::string> parts;
  parts.push_back("Guns " + gun_label(f.guns));
  parts.push_back(fmt::format("NFH {}", key));
  parts.push_back(f.z_sensor_med ? "sensor " + pyfmt::format_fixed(*f.z_sensor_med, 2) + " m"
                                 : std::string("sensor –"));
  if (f.verdict == "uncalibrated") {
    parts.emplace_back("notch not calibrated");
  } else if (!f.z_notch_med) {
    parts.emplace_back("notch not measured");
  } else {
    parts.push_back("notch " + pyfmt::format_fixed(*f.z_notch_med, 2) + " m");
    parts.push_back("Δ " + pyfmt::format_fixed_signed(f.diff_m.value_or(0.0), 2) + " m");
  }
  parts.push_back(fmt::format("{} of {} shots", f.n_measured, f.n_shots));
  if (f.n_differs != 0) parts.push_back(fmt::format("{} fired differently", f.n_differs));
  return fmt::format("{}", fmt::join(parts, "  |  "));
}

std::optional<BaselineToken> baseline_token(const std::optional<farfield_depth::DepthBaseline>& b) {
  if (!b) return std::nullopt;
  if (!b->line && !b->date && b->fired.empty() && b->heights.empty()) return std::nullopt;
  auto heights = b->heights.items();
  std::sort(heights.begin(), heights.end());
  auto fired = b->fired;
  std::sort(fired.begin(), fired.end());
  return BaselineToken{b->line, b->date, std::move(heights), std::move(fired)};
}

std::optional<std::string> empty_message(const NotchState& state, bool has_data) {
  if (has_data) return std::nullopt;
  if (state.light_mode) return "Not computed in Light Mode.";
  if (!state.far_field_on) return "Needs the far field: Settings → Far Field → enabled.";
  if (!state.depth_check_on) return "The depth check is off in this project's far-field settings.";
  return "Waiting for the first shot…";
}

// ---- the live store ----

bool NotchDepthStore::add(const std::optional<std::string>& line, long long source_key, double sp,
                          const Json& cluster_qc) {
  Json compact = compact_cluster_qc(cluster_qc);
  if (compact["clusters"].empty()) return false;
  if (std::isnan(sp)) throw std::invalid_argument("a shot point that is no number");
  const std::string name = line && !line->empty() ? *line : UNKNOWN_LINE;

  Bucket& b = rows_[Key{name, source_key}];
  Json row = Json::object();
  row["shot_point"] = sp;
  row["cluster_qc"] = std::move(compact);
  const std::uint64_t serial = next_serial_++;
  if (auto it = b.index.find(sp); it != b.index.end()) {
    b.rows[it->second] = std::move(row);  // a second reading replaces the first in its place
    b.serials[it->second] = serial;
  } else {
    b.index.emplace(sp, b.rows.size());
    b.rows.push_back(std::move(row));
    b.sps.push_back(sp);
    b.serials.push_back(serial);
  }
  ++b.stamp;
  if (std::find(lines_.begin(), lines_.end(), name) == lines_.end()) lines_.push_back(name);
  latest_sp_[name] = sp;
  if (!line_naming::is_off_line(name)) newest_ = name;
  return true;
}

void NotchDepthStore::clear() {
  rows_.clear();
  latest_sp_.clear();
  lines_.clear();
  newest_.reset();
}

void NotchDepthStore::set_baseline(std::optional<farfield_depth::DepthBaseline> baseline) {
  auto token = notch_depth_view::baseline_token(baseline);
  if (token == baseline_key_) return;
  baseline_ = std::move(baseline);
  baseline_key_ = std::move(token);
  for (auto& [key, b] : rows_) {
    b.summary.reset();
    b.stats.reset();
    b.conv.clear();
    b.conv_serial.clear();
  }
}

const NotchDepthStore::Bucket* NotchDepthStore::find(const std::optional<std::string>& line,
                                                     long long source_key) const {
  if (!line) return nullptr;
  auto it = rows_.find(Key{*line, source_key});
  return it == rows_.end() ? nullptr : &it->second;
}

NotchDepthStore::Bucket* NotchDepthStore::find(const std::optional<std::string>& line,
                                               long long source_key) {
  return const_cast<Bucket*>(std::as_const(*this).find(line, source_key));
}

std::vector<std::string> NotchDepthStore::lines() const {
  std::vector<std::string> out;
  for (const auto& l : lines_)
    if (!line_naming::is_off_line(l)) out.push_back(l);
  return out;
}

std::vector<long long> NotchDepthStore::sources(const std::optional<std::string>& line) const {
  std::vector<long long> out;
  if (!line) return out;
  for (const auto& [key, b] : rows_)
    if (key.first == *line) out.push_back(key.second);  // the map keeps them ascending
  return out;
}

std::optional<double> NotchDepthStore::latest_sp(const std::optional<std::string>& line) const {
  if (!line) return std::nullopt;
  auto it = latest_sp_.find(*line);
  return it == latest_sp_.end() ? std::nullopt : std::optional<double>(it->second);
}

int NotchDepthStore::n_shots(const std::optional<std::string>& line, long long source_key) const {
  const Bucket* b = find(line, source_key);
  return b ? static_cast<int>(b->rows.size()) : 0;
}

long long NotchDepthStore::stamp(const std::optional<std::string>& line,
                                 long long source_key) const {
  const Bucket* b = find(line, source_key);
  return b ? b->stamp : 0;
}

std::vector<Json> NotchDepthStore::rows(const std::optional<std::string>& line,
                                        long long source_key) const {
  const Bucket* b = find(line, source_key);
  return b ? b->rows : std::vector<Json>{};
}

const std::vector<farfield_depth::ConvertedRow>& NotchDepthStore::converted(Bucket& b) {
  b.conv.resize(b.rows.size());
  b.conv_serial.resize(b.rows.size());
  for (std::size_t i = 0; i < b.rows.size(); ++i) {
    if (b.conv_serial[i] == b.serials[i]) continue;  // made from this very row
    b.conv[i] = farfield_depth::convert_row(b.rows[i], *baseline_);
    b.conv_serial[i] = b.serials[i];
    ++conversions_;
  }
  return b.conv;
}

const LineSummary& NotchDepthStore::summary(const std::optional<std::string>& line,
                                            long long source_key, double tolerance_m) {
  static const LineSummary empty;
  Bucket* b = find(line, source_key);
  if (!b || b->rows.empty()) return empty;
  const std::pair<long long, double> stamp{b->stamp, tolerance_m};
  if (b->summary && b->summary->first == stamp) return b->summary->second;
  const auto* conv = baseline_ ? &converted(*b) : nullptr;
  LineSummary s = farfield_depth::line_depth_summary(b->rows, tolerance_m, baseline_, conv);
  ++summaries_computed_;
  b->summary.emplace(stamp, std::move(s));
  return b->summary->second;
}

const std::map<std::string, Quartiles>& NotchDepthStore::cluster_stats(
    const std::optional<std::string>& line, long long source_key) {
  static const std::map<std::string, Quartiles> empty;
  Bucket* b = find(line, source_key);
  if (!b || b->rows.empty() || !baseline_) return empty;
  if (b->stats && b->stats->first == b->stamp) return b->stats->second;
  std::map<std::string, std::vector<double>> depths;
  for (const auto& c : converted(*b)) {
    if (c.differs) continue;
    for (const auto& [key, depth] : c.depths)
      if (depth) depths[key].push_back(*depth);
  }
  std::map<std::string, Quartiles> stats;
  for (auto& [key, list] : depths) {
    stats.emplace(key, Quartiles{pyfmt::percentile(list, 25.0), pyfmt::percentile(list, 75.0)});
  }
  b->stats.emplace(b->stamp, std::move(stats));
  return b->stats->second;
}

NotchSeries NotchDepthStore::series(const std::optional<std::string>& line, long long source_key,
                                    const std::string& cluster_key) {
  NotchSeries out;
  Bucket* b = find(line, source_key);
  if (!b || b->rows.empty()) return out;
  const std::vector<farfield_depth::ConvertedRow>* conv = baseline_ ? &converted(*b) : nullptr;
  struct Point {
    double sp, zs, zg;
    bool differs;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Point> points;
  for (std::size_t i = 0; i < b->rows.size(); ++i) {
    const Json& clusters = b->rows[i]["cluster_qc"]["clusters"];
    const Json* d = member(clusters, cluster_key);
    if (!present(d)) continue;
    const Json* zs = member(*d, "zs");
    Point p{b->sps[i], present(zs) ? to_float(*zs, "zs") : nan, nan, false};
    if (conv) {
      const auto& c = (*conv)[i];
      p.differs = c.differs;
      for (const auto& [key, depth] : c.depths) {
        if (key == cluster_key) {
          if (depth) p.zg = *depth;
          break;
        }
      }
    }
    points.push_back(p);
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const Point& a, const Point& x) { return a.sp < x.sp; });
  for (const auto& p : points) {
    out.sp.push_back(p.sp);
    out.zs.push_back(p.zs);
    out.zg.push_back(p.zg);
    out.differs.push_back(p.differs);
  }
  return out;
}

int NotchDepthStore::n_outside(const std::optional<std::string>& line, double tolerance_m) {
  int n = 0;
  for (long long source : sources(line)) {
    for (const auto& [key, f] : summary(line, source, tolerance_m))
      if (f.verdict == "outside") ++n;
  }
  return n;
}

}  // namespace qv::notch_depth_view
