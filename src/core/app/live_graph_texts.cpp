#include "core/app/live_graph_texts.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/common/pyfmt.h"
#include "core/processing/signal_metrics.h"

namespace qv::live_graphs {

namespace {

using live_series::GunView;
using live_series::Readings;
using live_series::SourceView;

std::string f0(double v) { return pyfmt::format_fixed(v, 0); }
std::string f1(double v) { return pyfmt::format_fixed(v, 1); }
std::string f2(double v) { return pyfmt::format_fixed(v, 2); }
std::string s1(double v) { return pyfmt::format_fixed_signed(v, 1); }

double mean_or_zero(const std::vector<double>& v) { return v.empty() ? 0.0 : pyfmt::mean(v); }

template <class T>
std::optional<T> at(std::span<const std::optional<T>> list, std::size_t i) {
  return i < list.size() ? list[i] : std::nullopt;
}

long long present(Readings list) {
  return std::count_if(list.begin(), list.end(), [](const auto& v) { return v.has_value(); });
}

std::optional<double> newest(Readings list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (*it) return *it;
  return std::nullopt;
}

// The gun's newest timing error: fire time and aim point walked together from
// their ends, the first position with both.
std::optional<double> newest_timing_error(const GunView& g) {
  const std::size_t n = std::min(g.firing_times.size(), g.gun_aim_point.size());
  for (std::size_t k = 0; k < n; ++k) {
    const auto& fire = g.firing_times[g.firing_times.size() - 1 - k];
    const auto& aim = g.gun_aim_point[g.gun_aim_point.size() - 1 - k];
    if (fire && aim) return *fire - *aim;
  }
  return std::nullopt;
}

std::string sp_head(long long sp) { return "SP: " + std::to_string(sp); }

}  // namespace

// ---- Summary page ---------------------------------------------------------------

std::string summary_text(std::string_view display_name, bool full_range_mode,
                         bool selection_in_force, const SourceView& src) {
  const auto& lim = src.limits;
  const long long num_guns = static_cast<long long>(src.gun_data.size());
  long long total_triggered = src.stats.total_triggered;
  long long total_errors = src.stats.total_errors;
  if (selection_in_force) {
    // The latest shot's counts include guns outside the selection: count over
    // the window for the guns kept instead.
    total_triggered = 0;
    total_errors = 0;
    for (const auto& g : src.gun_data) {
      total_triggered +=
          std::count_if(g.triggered.begin(), g.triggered.end(), [](long long t) { return t != 0; });
      total_errors += present(g.gun_errors);
    }
  }

  std::vector<double> depths, nominals, pressures, volumes, timing_errors;
  std::vector<long long> gun_list;
  for (const auto& g : src.gun_data) {
    for (const auto& v : g.depths)
      if (v) depths.push_back(*v);
    for (const auto& v : g.nominal_depths)
      if (v) nominals.push_back(*v);
    for (const auto& v : g.pressures)
      if (v) pressures.push_back(*v);
    for (const auto& v : g.volume)
      if (v) volumes.push_back(*v);
    bool has_timing = false;
    const std::size_t n = std::min(g.firing_times.size(), g.gun_aim_point.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (g.firing_times[i] && g.gun_aim_point[i]) {
        timing_errors.push_back(*g.firing_times[i] - *g.gun_aim_point[i]);
        has_timing = true;
      }
    }
    if (present(g.depths) > 0 || present(g.pressures) > 0 || has_timing) gun_list.push_back(g.gun);
  }
  std::sort(gun_list.begin(), gun_list.end());

  const double avg_depth = mean_or_zero(depths);
  const double avg_nominal = mean_or_zero(nominals);
  const double avg_pressure = mean_or_zero(pressures);
  const double avg_volume = mean_or_zero(volumes);
  // Pooled gun after gun: the newest reading of the last gun that has one.
  const double latest_depth = depths.empty() ? 0.0 : depths.back();
  const double latest_pressure = pressures.empty() ? 0.0 : pressures.back();

  std::string t;
  auto line = [&t](const std::string& s) { t += s + "\n"; };

  line("═══ " + std::string(display_name) + " SUMMARY" + (full_range_mode ? " [ALL]" : "") +
       " ═══");
  line("");
  line("[GUNS] Active: " + std::to_string(num_guns) +
       " (Triggered: " + std::to_string(total_triggered) + ")");
  std::string list;
  for (std::size_t i = 0; i < gun_list.size(); ++i)
    list += (i ? ", " : "") + std::to_string(gun_list[i]);
  line("[LIST] " + (gun_list.empty() ? std::string("None") : list));
  line("[DEPTH] Avg: " + f1(avg_depth) + " (latest: " + f1(latest_depth) + ")");
  if (avg_nominal > 0) {
    line("[NOM] Avg: " + f1(avg_nominal));
    if (lim.shallow_depth > 0 || lim.deep_depth > 0) {
      const double lower =
          lim.shallow_depth > 0 ? avg_nominal - lim.shallow_depth : avg_nominal * 0.9;
      const double upper = lim.deep_depth > 0 ? avg_nominal + lim.deep_depth : avg_nominal * 1.1;
      line("[LIMITS] " + f1(lower) + " - " + f1(upper));
    }
  }
  line("[PRESS] Avg: " + f1(avg_pressure) + " PSI (latest: " + f1(latest_pressure) + ")");
  if (lim.low_pressure > 0 || lim.high_pressure > 0)
    line("[LIMITS] " + f0(lim.low_pressure) + " - " + f0(lim.high_pressure) + " PSI");
  if (!timing_errors.empty())
    line("[TIME ERROR] Avg: " + s1(pyfmt::mean(timing_errors)) +
         " ms (latest: " + s1(timing_errors.back()) + ")");
  else
    line("[TIME ERROR] No data");
  if (lim.gun_error_limit > 0) line("[LIMITS] ±" + f1(lim.gun_error_limit) + " ms");
  line("[VOL] Avg: " + f1(avg_volume) + " cu.in.");
  line("[ERRORS] Total: " + std::to_string(total_errors));
  line("");

  const auto& fired = src.volume_data.volume_fired;
  const auto& ideal = src.volume_data.ideal_volume;
  if (!fired.empty() && !ideal.empty()) {
    const std::vector<double> f(fired.begin(), fired.end());
    const std::vector<double> i(ideal.begin(), ideal.end());
    line("[VOL STATS]");
    line("  Fired: " + f1(pyfmt::mean(f)) + " (latest: " + f1(f.back()) + ")");
    line("  Ideal: " + f1(pyfmt::mean(i)) + " (latest: " + f1(i.back()) + ")");
    line("");
  }

  line("━ LIMITS ━");
  if (lim.low_pressure > 0) line("Low Pressure: " + f0(lim.low_pressure) + " PSI");
  if (lim.high_pressure > 0) line("High Pressure: " + f0(lim.high_pressure) + " PSI");
  if (lim.shallow_depth > 0) line("Shallow Depth: " + f1(lim.shallow_depth));
  if (lim.deep_depth > 0) line("Deep Depth: " + f1(lim.deep_depth));
  if (lim.gun_error_limit > 0) line("Gun Error: " + f1(lim.gun_error_limit) + " ms");
  line("");

  const auto& ratios = src.peak_to_bubble.ratios;
  std::optional<signal_metrics::PbDeviation> pb;
  if (!ratios.empty()) {
    const std::vector<std::optional<double>> r(ratios.begin(), ratios.end());
    pb = signal_metrics::compute_pb_deviation_alert(r, 0.1);
  }
  if (pb && pb->avg) {
    const std::string dev = s1(pb->deviation.value_or(0.0) * 100.0);
    line("[P/B STATS]");
    line("  Avg: " + f2(*pb->avg));
    line("  Std: " + f2(pb->std.value_or(0.0)));
    line("  Latest: " + f2(pb->current.value_or(0.0)));
    line("  Dev: " + dev + "%");
    line("  Count: " + std::to_string(pb->count) + " shots");
    if (pb->is_alert)
      line("  [ALERT] " + pb->alert_level.value_or("LOW") + " deviation (" + dev + "%)");
    else
      line("  [OK] Within ±10%");
    line("");
  }

  std::vector<std::string> alarms;
  if (lim.high_pressure > 0 && latest_pressure > lim.high_pressure)
    alarms.push_back("[HIGH PRESS] " + f0(latest_pressure) + " > " + f0(lim.high_pressure) +
                     " PSI");
  // Without a pressure reading in the window there is no pressure to call
  // low: an empty window is not a gun at 0 PSI.
  if (lim.low_pressure > 0 && !pressures.empty() && latest_pressure < lim.low_pressure)
    alarms.push_back("[LOW PRESS] " + f0(latest_pressure) + " < " + f0(lim.low_pressure) + " PSI");
  if (pb && pb->is_alert)
    alarms.push_back("[P/B ALERT] " + s1(pb->deviation.value_or(0.0) * 100.0) + "%");
  if (alarms.empty()) {
    line("[OK] All systems nominal");
  } else {
    line("[ALARMS]");
    for (const auto& a : alarms) line("  " + a);
  }

  line("");
  line("━ GUN STATUS ━");
  for (long long gun : gun_list) {
    const GunView* g = src.find_gun(gun);
    if (!g) continue;
    const long long errors = present(g->gun_errors);
    const char* status = errors > 0                                     ? "[ERR]"
                         : !g->triggered.empty() && g->triggered.back() ? "[OK]"
                                                                        : "[OFF]";
    std::string s = "  Gun " + std::to_string(gun) + ": " + status;
    if (auto d = newest(g->depths)) s += " D:" + f1(*d);
    if (auto p = newest(g->pressures)) s += " P:" + f0(*p);
    if (auto e = newest_timing_error(*g)) s += " ΔT:" + s1(*e);
    if (errors > 0) s += " Errors:" + std::to_string(errors);
    line(s);
  }
  return t;
}

// ---- line read-outs -------------------------------------------------------------

namespace {

struct LatestSearch {
  Readings GunView::*series;
  double threshold;
  int digits;
  const char* name;  // " Depth: " / " Pressure: "
  const char* unit;  // "" / " PSI"
  const char* not_available;
};

std::string latest_reading_info(const SourceView* src, long long sp, double y,
                                const LatestSearch& k) {
  if (!src) return sp_head(sp) + k.not_available;
  auto fmt = [&](double v) { return pyfmt::format_fixed(v, k.digits); };
  std::vector<std::pair<long long, double>> latest;
  for (const auto& g : src->gun_data) {
    const Readings series = g.*(k.series);
    if (series.empty() || !series.back()) continue;
    const double v = *series.back();
    // The first gun in the collector's order within the threshold wins,
    // even when a later one lies nearer.
    if (std::fabs(v - y) < k.threshold)
      return sp_head(sp) + " | Gun " + std::to_string(g.gun) + k.name + fmt(v) + k.unit;
    latest.emplace_back(g.gun, v);
  }
  if (latest.empty()) {
    const std::string quantity = std::string(k.name).substr(1);  // "Depth: "
    return sp_head(sp) + " | " + quantity + fmt(y) + k.unit;
  }
  std::size_t best = 0;
  double sum = 0.0;
  for (std::size_t i = 0; i < latest.size(); ++i) {
    sum += latest[i].second;
    if (std::fabs(latest[i].second - y) < std::fabs(latest[best].second - y)) best = i;
  }
  const double avg = sum / static_cast<double>(latest.size());
  return sp_head(sp) + " | Gun " + std::to_string(latest[best].first) + k.name +
         fmt(latest[best].second) + k.unit + " | Avg: " + fmt(avg) + k.unit;
}

// The index of the shot point nearest `sp`, the oldest on a tie.
std::size_t nearest_index(std::span<const double> sps, double sp) {
  std::size_t k = 0;
  for (std::size_t i = 1; i < sps.size(); ++i)
    if (std::fabs(sps[i] - sp) < std::fabs(sps[k] - sp)) k = i;
  return k;
}

}  // namespace

std::string depth_info(const SourceView* src, long long sp, double y) {
  return latest_reading_info(src, sp, y,
                             {&GunView::depths, 1.0, 2, " Depth: ", "", " | Depth: N/A"});
}

std::string pressure_info(const SourceView* src, long long sp, double y) {
  return latest_reading_info(
      src, sp, y, {&GunView::pressures, 10.0, 1, " Pressure: ", " PSI", " | Pressure: N/A"});
}

std::string timing_info(const SourceView* src, long long sp, double y,
                        const std::optional<std::set<long long>>& selected_guns) {
  if (!src) return sp_head(sp) + " | Timing Error: N/A";
  const auto found = find_closest_gun_sp(src, "timing", static_cast<double>(sp), y, selected_guns);
  if (!found) return sp_head(sp) + " | Timing Error: " + f2(y) + " ms";
  const auto [gun, matched] = *found;
  // The matched point's SP as the series stores it (a float: "100.0").
  const std::string head = "SP: " + pyfmt::repr_float(matched) + " | Gun " + std::to_string(gun);
  const auto rec = gun_sp_record(src, gun, matched);
  if (!rec.timing_error) return head + " Timing Error: N/A";
  return head + " Timing Error: " + pyfmt::format_fixed_signed(*rec.timing_error, 2) + " ms";
}

std::string volume_value(const SourceView* src, long long sp) {
  if (!src) return sp_head(sp) + " | Volume: N/A";
  const auto& v = src->volume_data;
  if (!v.sp_numbers.empty()) {
    const std::size_t k = nearest_index(v.sp_numbers, static_cast<double>(sp));
    if (k < v.volume_fired.size()) {
      const double ideal = k < v.ideal_volume.size() ? v.ideal_volume[k] : 0.0;
      const double error = k < v.absolute_error.size() ? v.absolute_error[k] : 0.0;
      return sp_head(sp) + " | Volume Fired: " + f1(v.volume_fired[k]) +
             " cu.in. | Ideal: " + f1(ideal) + " cu.in. | Error: " + f1(error);
    }
  }
  if (!v.volume_fired.empty()) {
    const double ideal = v.ideal_volume.empty() ? 0.0 : v.ideal_volume.back();
    return sp_head(sp) + " | Volume Fired: " + f1(v.volume_fired.back()) +
           " cu.in. | Ideal: " + f1(ideal) + " cu.in.";
  }
  return sp_head(sp) + " | Volume: N/A";
}

std::string pb_verdict(double ratio) {
  if (ratio < 2.0) return "⚠️ POOR";
  if (ratio < 3.0) return "⚡ ACCEPTABLE";
  return "✅ GOOD";
}

std::string pb_value(const SourceView* src, long long sp) {
  if (!src) return sp_head(sp) + " | P/B: N/A";
  const auto& pb = src->peak_to_bubble;
  std::optional<double> ratio;
  if (!pb.sp_numbers.empty() && !pb.ratios.empty()) {
    const std::size_t k = nearest_index(pb.sp_numbers, static_cast<double>(sp));
    if (k < pb.ratios.size()) ratio = pb.ratios[k];
  }
  if (!ratio && !pb.ratios.empty()) ratio = pb.ratios.back();
  if (!ratio) return sp_head(sp) + " | P/B: N/A";
  return sp_head(sp) + " | P/B Ratio: " + f2(*ratio) + " (" + pb_verdict(*ratio) + ")";
}

// ---- lookups --------------------------------------------------------------------

std::optional<std::pair<long long, double>> find_closest_gun_sp(
    const SourceView* src, std::string_view graph_type, double sp_hint, double y_value,
    const std::optional<std::set<long long>>& selected_guns) {
  if (!src) return std::nullopt;
  std::optional<std::pair<long long, double>> best;
  double best_dsp = 0.0;
  double best_dv = 0.0;
  for (const auto& g : src->gun_data) {
    if (selected_guns && !selected_guns->count(g.gun)) continue;
    for (std::size_t i = 0; i < g.sp_numbers.size(); ++i) {
      std::optional<double> v;
      if (graph_type == "timing") {
        const auto fire = at(g.firing_times, i);
        const auto aim = at(g.gun_aim_point, i);
        if (fire && aim) v = *fire - *aim;
      } else if (graph_type == "depth") {
        v = at(g.depths, i);
      } else if (graph_type == "pressure") {
        v = at(g.pressures, i);
      } else if (graph_type == "volume") {
        v = at(g.volume, i);
      } else {
        return std::nullopt;
      }
      if (!v) continue;
      const double dsp = std::fabs(g.sp_numbers[i] - sp_hint);
      const double dv = std::fabs(*v - y_value);
      if (!best || dsp < best_dsp || (dsp == best_dsp && dv < best_dv)) {
        best = std::pair{g.gun, g.sp_numbers[i]};
        best_dsp = dsp;
        best_dv = dv;
      }
    }
  }
  return best;
}

GunSpRecord gun_sp_record(const SourceView* src, long long gun, double sp) {
  GunSpRecord r;
  const GunView* g = src ? src->find_gun(gun) : nullptr;
  if (!g) return r;
  const auto it = std::find(g->sp_numbers.begin(), g->sp_numbers.end(), sp);
  if (it == g->sp_numbers.end()) return r;
  const auto i = static_cast<std::size_t>(it - g->sp_numbers.begin());
  r.depth = at(g->depths, i);
  r.nominal_depth = at(g->nominal_depths, i);
  r.pressure = at(g->pressures, i);
  r.nominal_pressure = at(g->nominal_pressures, i);
  r.firing_time = at(g->firing_times, i);
  r.aim_point = at(g->gun_aim_point, i);
  if (r.firing_time && r.aim_point) r.timing_error = *r.firing_time - *r.aim_point;
  r.volume = at(g->volume, i);
  if (i < g->string_number.size()) r.subarray = g->string_number[i];
  r.file_number = at(g->file_number, i);
  return r;
}

std::vector<std::pair<long long, GunSpRecord>> all_guns_at_sp(
    const SourceView* src, double sp, const std::optional<std::set<long long>>& selected_guns) {
  std::vector<std::pair<long long, GunSpRecord>> out;
  if (!src) return out;
  for (const auto& g : src->gun_data) {
    if (selected_guns && !selected_guns->count(g.gun)) continue;
    if (std::find(g.sp_numbers.begin(), g.sp_numbers.end(), sp) == g.sp_numbers.end()) continue;
    out.emplace_back(g.gun, gun_sp_record(src, g.gun, sp));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace qv::live_graphs
