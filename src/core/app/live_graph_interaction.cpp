#include "core/app/live_graph_interaction.h"

#include <algorithm>
#include <cmath>

#include "core/common/pyfmt.h"

namespace qv::live_graph_interaction {

bool is_heatmap_metric(std::string_view graph_type) {
  return graph_type == "depth" || graph_type == "pressure" || graph_type == "timing";
}

std::optional<long long> sp_from_x(double x) { return pyfmt::round_int(x); }

std::optional<double> nearest_shot_point(std::span<const double> sp_numbers, double sp_hint) {
  std::optional<double> best;
  double best_d = 0.0;
  for (double sp : sp_numbers) {
    if (std::isnan(sp)) continue;
    const double d = std::fabs(sp - sp_hint);
    if (!best || d < best_d) {
      best = sp;
      best_d = d;
    }
  }
  return best;
}

HoverRoute route_hover(const PointerEvent& ev, bool heat_on_view, bool has_snapshot) {
  if (!ev.in_axes) return HoverRoute::idle_text;
  if (heat_on_view) return HoverRoute::heat_hover;
  if (!ev.x || !ev.y || !has_snapshot) return HoverRoute::keep_text;
  return HoverRoute::readout;
}

bool click_opens_heatmap(const PointerEvent& ev, std::string_view graph_type) {
  return ev.in_axes && ev.x && ev.y && ev.button == RIGHT_BUTTON && is_heatmap_metric(graph_type);
}

ClickRoute route_click(const PointerEvent& ev, bool heat_on_view) {
  if (!ev.in_axes || !ev.x || !ev.y) return ClickRoute::ignore;
  if (heat_on_view) return ClickRoute::heat_click;
  return ev.dblclick ? ClickRoute::shot_detail : ClickRoute::tooltip;
}

std::string hover_text(std::string_view readout, std::string_view display_name) {
  std::string out = "🔹 ";
  out += readout;
  out += " | Source: ";
  out += display_name;
  return out;
}

std::string plain_readout(long long sp) { return "SP: " + std::to_string(sp); }

std::string plain_click_detail(long long sp, double value) {
  return plain_readout(sp) + " | Value: " + pyfmt::format_fixed(value, 3);
}

std::string click_tooltip(std::string_view display_name, std::string_view detail,
                          std::string_view graph_type, const SourceSeries::Limits& limits) {
  std::string out = "📊 ";
  out += display_name;
  out += "\n";
  out += detail;
  out += "\n";
  if (graph_type == "depth") {
    out +=
        "\n💡 Depth measurement - check against nominal depth. Double-click for full shot detail.";
    if (limits.shallow_depth > 0 || limits.deep_depth > 0)
      out += "\n📐 Tolerance: ±" +
             pyfmt::format_fixed(std::max(limits.shallow_depth, limits.deep_depth), 1);
  } else if (graph_type == "pressure") {
    out += "\n💡 Pressure reading - check against limits. Double-click for full shot detail.";
    if (limits.low_pressure > 0 || limits.high_pressure > 0)
      out += "\n📐 Limits: " + pyfmt::format_fixed(limits.low_pressure, 0) + " - " +
             pyfmt::format_fixed(limits.high_pressure, 0) + " PSI";
  } else if (graph_type == "timing") {
    out += "\n💡 Deviation from aim point (0 = on target). Double-click for full shot detail.";
    if (limits.gun_error_limit > 0)
      out += "\n📐 Error Limit: ±" + pyfmt::format_fixed(limits.gun_error_limit, 1) + " ms";
  } else if (graph_type == "p_b") {
    out += "\n💡 Peak-to-Bubble ratio - values below 2.0 indicate poor data";
  }
  return out;
}

// ---- gun selection ---------------------------------------------------------------

long long latest_subarray(std::span<const long long> string_numbers) {
  for (auto it = string_numbers.rbegin(); it != string_numbers.rend(); ++it)
    if (*it != 0) return *it;
  return 0;
}

std::vector<KnownGun> known_guns(const live_series::SourceView* src) {
  std::vector<KnownGun> out;
  if (!src) return out;
  for (const auto& g : src->gun_data) out.push_back({g.gun, latest_subarray(g.string_number)});
  return sorted_known_guns(std::move(out));
}

std::vector<KnownGun> sorted_known_guns(std::vector<KnownGun> guns) {
  std::stable_sort(guns.begin(), guns.end(),
                   [](const KnownGun& a, const KnownGun& b) { return a.gun < b.gun; });
  return guns;
}

bool gun_on_view(const GunSelection& selection, long long gun) {
  return !selection || selection->count(gun) != 0;
}

std::string selection_label(const GunSelection& selection, std::size_t known_count) {
  if (!selection) return "Showing: All Guns  (click a legend entry to toggle a gun)";
  return "Showing: " + std::to_string(selection->size()) + " of " + std::to_string(known_count) +
         " guns  (click a legend entry to toggle)";
}

GunSelection set_gun_selected(const GunSelection& current, const std::vector<KnownGun>& known,
                              long long gun, bool selected) {
  std::set<long long> all;
  for (const auto& k : known) all.insert(k.gun);
  std::set<long long> next = current ? *current : all;
  if (selected)
    next.insert(gun);
  else
    next.erase(gun);
  if (all.empty() || next == all) return std::nullopt;
  return next;
}

std::optional<long long> legend_gun_number(std::string_view text) {
  if (!text.starts_with("Gun ")) return std::nullopt;
  const auto words = pyfmt::split(text);
  if (words.size() < 2) return std::nullopt;
  return pyfmt::parse_int(words[1]);
}

std::vector<long long> subarray_choices(const std::vector<KnownGun>& known) {
  std::set<long long> subs;
  for (const auto& k : known)
    if (k.subarray != 0) subs.insert(k.subarray);
  return {subs.begin(), subs.end()};
}

std::set<long long> guns_of_subarray(const std::vector<KnownGun>& known, long long subarray) {
  std::set<long long> out;
  for (const auto& k : known)
    if (k.subarray != 0 && k.subarray == subarray) out.insert(k.gun);
  return out;
}

GunSelection applied_selection(const std::set<long long>& checked, std::size_t listed) {
  if (checked.size() == listed) return std::nullopt;
  return checked;
}

std::string subarray_text(long long subarray) {
  return subarray == 0 ? std::string("-") : std::to_string(subarray);
}

// ---- Shot Detail -----------------------------------------------------------------

std::string no_gun_data_text(long long sp) {
  return "No gun data found near SP " + std::to_string(sp) + ".";
}

std::string shot_detail_title(std::string_view source_name) {
  return "Shot Detail - " + std::string(source_name);
}

std::pair<int, int> shot_detail_size(std::size_t rows) {
  return {640, static_cast<int>(30 * rows + 160)};
}

std::string fmt_cell(const std::optional<double>& v, int decimals) {
  return v ? pyfmt::format_fixed(*v, decimals) : std::string("N/A");
}

std::optional<std::string_view> timing_error_colour(const std::optional<double>& error,
                                                    double limit) {
  if (!error || !(limit > 0)) return std::nullopt;
  return std::fabs(*error) > limit ? ERROR_OVER_LIMIT : ERROR_WITHIN_LIMIT;
}

std::optional<std::string> tolerance_text(double limit) {
  if (!(limit > 0)) return std::nullopt;
  return "Timing tolerance: ±" + pyfmt::format_fixed(limit, 1) + " ms";
}

ShotDetail shot_detail(std::string_view source_name, double matched_sp,
                       const std::vector<GunReading>& readings,
                       const std::optional<DepthAverages>& averages, double gun_error_limit) {
  ShotDetail d;
  d.source_html = "<b>Source:</b> " + std::string(source_name);
  d.sp_html = "<b>SP Number:</b> " + pyfmt::repr_float(matched_sp);
  std::optional<long long> file_number;
  for (const auto& r : readings) {
    if (r.file_number) {
      file_number = r.file_number;
      break;
    }
  }
  d.file_html =
      "<b>File Number:</b> " + (file_number ? std::to_string(*file_number) : std::string("N/A"));

  double shown_sum = 0.0;
  long long shown_readings = 0;
  long long shown_guns = 0;
  for (const auto& r : readings) {
    ShotDetailRow row;
    std::optional<double> average;
    long long count = 0;
    if (averages) {
      if (auto it = averages->by_gun.find(r.gun); it != averages->by_gun.end()) {
        average = it->second.first;
        count = it->second.second;
      }
    }
    row.cells = {"Gun " + std::to_string(r.gun), subarray_text(r.subarray.value_or(0)),
                 fmt_cell(r.depth, 2),           fmt_cell(average, 2),
                 fmt_cell(r.pressure, 0),        fmt_cell(r.firing_time, 2),
                 fmt_cell(r.aim_point, 2),       fmt_cell(r.timing_error, 2)};
    if (average && count != 0) {
      shown_sum += *average * static_cast<double>(count);
      shown_readings += count;
      ++shown_guns;
    }
    row.error_colour = timing_error_colour(r.timing_error, gun_error_limit);
    d.rows.push_back(std::move(row));
  }

  if (!averages) {
    d.footer = "Average gun depth: N/A (project database unavailable)";
  } else if (shown_readings == 0) {
    d.footer = "Average gun depth: N/A (no depth readings stored yet)";
  } else {
    std::string span;
    if (averages->sp_min && averages->sp_max)
      span = "SP " + pyfmt::format_fixed(*averages->sp_min, 0) + "-" +
             pyfmt::format_fixed(*averages->sp_max, 0) + ", ";
    d.footer = "Average gun depth (" + std::to_string(shown_guns) + " guns shown, " + span +
               std::to_string(shown_readings) + " readings): " +
               pyfmt::format_fixed(shown_sum / static_cast<double>(shown_readings), 2) + " m";
  }
  d.tolerance = tolerance_text(gun_error_limit);
  d.size = shot_detail_size(readings.size());
  return d;
}

GunReading gun_reading(long long gun, const live_graphs::GunSpRecord& record) {
  return GunReading{gun,
                    record.subarray,
                    record.depth,
                    record.pressure,
                    record.firing_time,
                    record.aim_point,
                    record.timing_error,
                    record.file_number};
}

std::optional<ShotDetailTarget> shot_detail_target(const live_series::SourceView* src,
                                                   std::string_view graph_type, double sp,
                                                   double value, const GunSelection& selection) {
  if (!src) return std::nullopt;
  ShotDetailTarget target;
  std::optional<long long> anchor;
  if (graph_type == "p_b") {
    const auto shot = nearest_shot_point(src->peak_to_bubble.sp_numbers, sp);
    if (!shot) return std::nullopt;
    target.matched_sp = *shot;
  } else {
    const auto found = live_graphs::find_closest_gun_sp(src, graph_type, sp, value, selection);
    if (!found) return std::nullopt;
    anchor = found->first;
    target.matched_sp = found->second;
  }
  for (const auto& [gun, record] : live_graphs::all_guns_at_sp(src, target.matched_sp, selection))
    target.readings.push_back(gun_reading(gun, record));
  if (target.readings.empty()) {
    if (!anchor) return std::nullopt;
    target.readings.push_back(
        gun_reading(*anchor, live_graphs::gun_sp_record(src, *anchor, target.matched_sp)));
  }
  return target;
}

}  // namespace qv::live_graph_interaction
