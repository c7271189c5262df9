#include "core/app/live_graph_pages.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "core/app/gun_heatmap.h"
#include "core/common/colormaps.h"
#include "core/common/pyfmt.h"
#include "core/processing/signal_metrics.h"
#include "core/qc/spec_check.h"

namespace qv::live_graphs {

namespace {

std::string f1(double v) { return pyfmt::format_fixed(v, 1); }
std::string f2(double v) { return pyfmt::format_fixed(v, 2); }

// The red warning box that a page writes in its top left corner.
AxesText warning_text(std::string text, double y, double size, double box_alpha) {
  AxesText t;
  t.x = 0.02;
  t.y = y;
  t.text = std::move(text);
  t.size = size;
  t.colour = "red";
  t.bold = true;
  t.boxed = true;
  t.box_alpha = box_alpha;
  return t;
}

AxesText centre_text(std::string text, double size, std::string colour) {
  AxesText t;
  t.text = std::move(text);
  t.size = size;
  t.colour = std::move(colour);
  t.centred = true;
  return t;
}

LegendEntry line_entry(const HLine& h) {
  return {LegendEntry::Kind::line, h.label, h.colour, h.style, h.alpha, std::nullopt};
}

LegendEntry patch_entry(const HSpan& s) {
  return {LegendEntry::Kind::patch, s.label, s.colour, "-", s.alpha, std::nullopt};
}

// Widens the range to take v; non-finite values are left out.
void take(std::optional<double>& lo, std::optional<double>& hi, double v) {
  if (!std::isfinite(v)) return;
  lo = lo ? std::min(*lo, v) : v;
  hi = hi ? std::max(*hi, v) : v;
}

bool usable_volume(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

std::string gun_colour(std::size_t position) {
  return std::string(colormaps::DEFAULT_CYCLE[position % colormaps::DEFAULT_CYCLE.size()]);
}

std::pair<std::vector<double>, std::vector<double>> clean_xy(
    std::span<const double> gun_sp_numbers, std::span<const std::optional<double>> values,
    std::span<const double> fallback_sp_numbers) {
  std::vector<double> x;
  std::vector<double> y;
  if (values.empty()) return {x, y};
  std::span<const double> ref;
  std::span<const std::optional<double>> vals = values;
  bool positions = false;
  if (!gun_sp_numbers.empty() && gun_sp_numbers.size() == values.size()) {
    ref = gun_sp_numbers;
  } else if (!fallback_sp_numbers.empty()) {
    // Newest with newest: both series lose their oldest entries first.
    const std::size_t m = std::min(fallback_sp_numbers.size(), values.size());
    ref = fallback_sp_numbers.subspan(fallback_sp_numbers.size() - m);
    vals = values.subspan(values.size() - m);
  } else {
    positions = true;
  }
  x.reserve(vals.size());
  y.reserve(vals.size());
  for (std::size_t i = 0; i < vals.size(); ++i) {
    if (!vals[i]) continue;
    x.push_back(positions ? static_cast<double>(i) : ref[i]);
    y.push_back(*vals[i]);
  }
  return {x, y};
}

Range auto_range(std::optional<double> lo, std::optional<double> hi) {
  if (!lo || !hi) return {0.0, 1.0};
  double a = *lo;
  double b = *hi;
  if (b - a <= 1e-12 * std::max(std::fabs(a), std::fabs(b)) || b == a) {
    if (a == 0.0 && b == 0.0) return {-0.05, 0.05};
    a -= 0.05 * std::fabs(a);
    b += 0.05 * std::fabs(b);
    return {a, b};
  }
  const double m = 0.05 * (b - a);
  return {a - m, b + m};
}

// ---- per-gun trend pages --------------------------------------------------------

TrendPage trend_page(std::string_view metric, const live_series::SourceView& src,
                     std::span<const double> source_sp_numbers,
                     const std::optional<std::set<long long>>& selected_guns,
                     std::optional<double> tb_sync_limit) {
  const bool depth = metric == "depth";
  const bool pressure = metric == "pressure";
  const bool timing = metric == "timing";
  if (!depth && !pressure && !timing)
    throw std::invalid_argument("no trend page for metric " + pyfmt::repr_str(metric));

  TrendPage page;
  page.marker = depth ? "o" : pressure ? "s" : "^";
  page.y_label = depth ? "Depth" : pressure ? "Pressure (PSI)" : "Firing Time Error (ms)";
  auto on_view = [&](long long gun) { return !selected_guns || selected_guns->count(gun) != 0; };

  // Active guns: at least one present reading. Only the guns on view feed
  // the pools behind the nominal, the range and the warning.
  struct Active {
    long long gun;
    std::vector<std::optional<double>> values;
    std::span<const double> sp_numbers;
  };
  std::vector<Active> active;
  std::vector<double> pool;
  std::vector<double> nominals;
  for (const auto& g : src.gun_data) {
    if (timing && g.firing_times.empty()) continue;
    auto values = gun_heatmap::metric_values(g, metric);
    if (std::none_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); }))
      continue;
    if (on_view(g.gun)) {
      for (const auto& v : values)
        if (v) pool.push_back(*v);
      if (depth)
        for (const auto& n : g.nominal_depths)
          if (n) nominals.push_back(*n);
    }
    active.push_back({g.gun, std::move(values), g.sp_numbers});
  }
  std::stable_sort(active.begin(), active.end(),
                   [](const Active& a, const Active& b) { return a.gun < b.gun; });

  for (const auto& a : active) {
    auto [x, y] = clean_xy(a.sp_numbers, a.values, source_sp_numbers);
    if (x.empty()) continue;
    GunLine line;
    line.gun = a.gun;
    line.x = std::move(x);
    line.y = std::move(y);
    line.colour = gun_colour(page.lines.size());
    line.visible = on_view(a.gun);
    line.label = "Gun " + std::to_string(a.gun);
    page.lines.push_back(std::move(line));
  }

  // Limits.
  double lower = 0.0;
  double upper = 0.0;
  std::optional<double> avg_nominal;
  const auto [data_min_it, data_max_it] = std::minmax_element(pool.begin(), pool.end());
  const bool have_data = !pool.empty();
  const double data_min = have_data ? *data_min_it : 0.0;
  const double data_max = have_data ? *data_max_it : 0.0;
  const double data_range = data_max > data_min ? data_max - data_min : 1.0;
  auto data_band = [&] {
    lower = data_min - 0.1 * data_range;
    upper = data_max + 0.1 * data_range;
  };
  if (depth) {
    const double shallow = src.limits.shallow_depth;
    const double deep = src.limits.deep_depth;
    const double nominal = nominals.empty() ? 0.0 : pyfmt::mean(nominals);
    if (nominal > 0) {
      avg_nominal = nominal;
      upper = deep > 0 ? nominal + deep : nominal * 1.1;
      lower = shallow > 0 ? nominal - shallow : nominal * 0.9;
    } else if (!have_data) {
      lower = 0.0;
      upper = 10.0;
    } else {
      data_band();  // drawn as limits: no reading can fall outside it
    }
  } else if (pressure) {
    lower = src.limits.low_pressure;
    upper = src.limits.high_pressure;
  } else {
    const double limit = src.limits.gun_error_limit;
    if (limit > 0) {
      lower = -limit;
      upper = limit;
    } else if (!have_data) {
      lower = -10.0;
      upper = 10.0;
    } else {
      data_band();
    }
  }
  page.lower_limit = lower;
  page.upper_limit = upper;

  // Decorations.
  const std::string lower_label = pressure ? "Low Limit: " + pyfmt::format_fixed(lower, 0) + " PSI"
                                           : "Lower Limit: " + f1(lower);
  const std::string upper_label = pressure ? "High Limit: " + pyfmt::format_fixed(upper, 0) + " PSI"
                                           : "Upper Limit: " + f1(upper);
  const std::string band_label = pressure ? "Normal Range" : "Tolerance Band";
  if (avg_nominal)
    page.hlines.push_back({*avg_nominal, "blue", "-", 1.5, 0.7, "Nominal: " + f1(*avg_nominal)});
  if (timing || lower > 0) page.hlines.push_back({lower, "orange", "--", 1.5, 0.7, lower_label});
  if (timing || (upper > 0 && upper != lower))
    page.hlines.push_back({upper, "red", "--", 1.5, 0.7, upper_label});
  if (timing || (lower > 0 && upper > 0 && upper > lower))
    page.band = HSpan{lower, upper, "green", 0.1, band_label};
  const std::size_t limit_lines = page.hlines.size();

  // Time-break sync window: purple lines and a ring on every point of a gun
  // on view beyond it, with spec_check's own slack.
  std::optional<double> tb_half = timing ? tb_sync_limit : std::nullopt;
  if (tb_half) {
    page.hlines.push_back(
        {*tb_half, "#9467bd", "6,3", 1.4, 1.0, "TB sync ±" + pyfmt::format_g(*tb_half, 6)});
    page.hlines.push_back({-*tb_half, "#9467bd", "6,3", 1.4, 1.0, ""});
    Marks rings;
    for (const auto& line : page.lines) {
      if (!line.visible) continue;
      for (std::size_t i = 0; i < line.x.size(); ++i) {
        if (std::fabs(line.y[i]) > *tb_half + spec_check::SYNC_EPS_MS) {
          rings.x.push_back(line.x[i]);
          rings.y.push_back(line.y[i]);
        }
      }
    }
    if (!rings.x.empty()) {
      rings.face = "none";
      rings.edge = "#d62728";
      rings.size = 8.0;
      rings.edge_width = 1.5;
      page.rings = std::move(rings);
    }
  }

  if (!source_sp_numbers.empty()) {
    const auto [mn, mx] = std::minmax_element(source_sp_numbers.begin(), source_sp_numbers.end());
    page.xlim = Range{*mn - 1.0, *mx + 1.0};
  }

  // Y range and warning.
  if (have_data) {
    const double margin = 0.15 * data_range;
    bool outside_lower;
    bool outside_upper;
    if (timing) {
      outside_lower = data_min < lower;
      outside_upper = data_max > upper;
      page.ylim = {std::min(data_min, lower) - margin, std::max(data_max, upper) + margin};
    } else {
      outside_lower = lower > 0 && data_min < lower;
      outside_upper = upper > 0 && data_max > upper;
      if (outside_lower || outside_upper) {
        page.ylim = {(lower > 0 ? std::min(data_min, lower) : data_min) - margin,
                     (upper > 0 ? std::max(data_max, upper) : data_max) + margin};
      } else if (depth) {
        page.ylim = {lower > 0 ? lower - margin : data_min - margin,
                     upper > 0 ? upper + margin : data_max + margin};
      } else if (lower > 0 && upper > 0) {
        page.ylim = {lower - margin, upper + margin};
      } else {
        page.ylim = {data_min - margin, data_max + margin};
      }
    }
    if (outside_lower || outside_upper) {
      page.warning = warning_text(depth      ? "[WARN] Values outside tolerance!"
                                  : pressure ? "[WARN] Pressure outside limits!"
                                             : "[WARN] Firing time error outside tolerance!",
                                  0.98, 9.0, 0.8);
    }
  } else if (depth) {
    page.ylim = {0.0, 10.0};
  } else if (pressure) {
    if (lower > 0 && upper > 0) {
      const double d = upper - lower;
      page.ylim = {lower - 0.15 * d, upper + 0.15 * d};
    } else {
      page.ylim = {0.0, 100.0};
    }
  } else {
    page.ylim = {lower - 1.0, upper + 1.0};
  }
  if (tb_half) {
    const double pad = 0.15 * *tb_half;
    page.ylim = {std::min(page.ylim.lo, -*tb_half - pad), std::max(page.ylim.hi, *tb_half + pad)};
  }

  // Legend: the gun lines, then the labelled decorations in drawing order.
  for (const auto& line : page.lines)
    page.legend.push_back(
        {LegendEntry::Kind::line, line.label, line.colour, "-", 1.0, std::optional(line.gun)});
  for (std::size_t i = 0; i < limit_lines; ++i) page.legend.push_back(line_entry(page.hlines[i]));
  if (page.band) page.legend.push_back(patch_entry(*page.band));
  for (std::size_t i = limit_lines; i < page.hlines.size(); ++i)
    if (!page.hlines[i].label.empty()) page.legend.push_back(line_entry(page.hlines[i]));
  return page;
}

// ---- volume ---------------------------------------------------------------------

VolumePage volume_page(const live_series::VolumeView& volume) {
  VolumePage page;
  const auto& sps = volume.sp_numbers;
  auto series_of = [&](std::span<const double> values, const char* colour, const char* marker,
                       const char* label) -> std::optional<Series> {
    if (sps.empty() || values.empty() || values.size() != sps.size()) return std::nullopt;
    Series s;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!usable_volume(values[i])) continue;
      s.x.push_back(sps[i]);
      s.y.push_back(values[i]);
    }
    if (s.x.empty()) return std::nullopt;
    s.colour = colour;
    s.width = 1.5;
    s.marker = marker;
    s.marker_size = 4.0;
    s.label = label;
    return s;
  };
  page.fired = series_of(volume.volume_fired, "blue", "o", "Volume Fired");
  page.ideal = series_of(volume.ideal_volume, "green", "s", "Ideal Volume");

  std::optional<double> xlo, xhi;
  for (double sp : sps) take(xlo, xhi, sp);
  page.xlim = xlo ? Range{*xlo - 1.0, *xhi + 1.0} : auto_range(std::nullopt, std::nullopt);

  std::optional<double> ylo, yhi;
  for (auto list : {volume.volume_fired, volume.ideal_volume})
    for (double v : list)
      if (usable_volume(v)) take(ylo, yhi, v);
  if (ylo) {
    const double span = *yhi - *ylo;
    page.ylim = span > 0 ? Range{*ylo - 0.1 * span, *yhi + 0.1 * span}
                         : Range{*ylo - 10.0, *yhi + 10.0};  // 10 cu.in., not 10 %
  } else {
    page.ylim = auto_range(std::nullopt, std::nullopt);
  }
  for (const auto* s : {&page.fired, &page.ideal})
    if (*s)
      page.legend.push_back({LegendEntry::Kind::line, (*s)->label, (*s)->colour, "-", 1.0, {}});
  return page;
}

// ---- far field ------------------------------------------------------------------

FarFieldPage far_field_page(const live_series::FarFieldView& ff,
                            const std::optional<FarFieldTarget>& target) {
  FarFieldPage page;
  if (ff.sp_numbers.empty()) {
    page.message =
        centre_text("No far-field data yet\n(Settings → Far Field; normal mode only)", 9.0, "#888");
    page.xlim = auto_range(std::nullopt, std::nullopt);
    page.ylim = page.xlim;
    return page;
  }
  std::optional<double> xlo, xhi, ylo, yhi;
  Series s;
  const std::size_t n = std::min(ff.sp_numbers.size(), ff.p2p.size());
  for (std::size_t i = 0; i < n; ++i) {
    s.x.push_back(ff.sp_numbers[i]);
    s.y.push_back(ff.p2p[i]);
    take(xlo, xhi, ff.sp_numbers[i]);
    take(ylo, yhi, ff.p2p[i]);
  }
  s.colour = "#1f77b4";
  s.width = 1.2;
  s.marker = "o";
  s.marker_size = 3.0;
  page.series = std::move(s);

  Marks failed;
  const std::size_t m = std::min(n, ff.n_failed.size());
  for (std::size_t i = 0; i < m; ++i) {
    if (ff.n_failed[i] == 0) continue;
    failed.x.push_back(ff.sp_numbers[i]);
    failed.y.push_back(ff.p2p[i]);
  }
  if (!failed.x.empty()) {
    failed.face = "#d62728";
    failed.edge = "#d62728";
    failed.size = 5.0;
    page.failed = std::move(failed);
  }

  if (target) {
    const double half = target->percent ? target->value * target->tol / 100.0 : target->tol;
    page.target = HLine{target->value, "#2ca02c", "-", 1.0, 1.0, ""};
    page.target_band = HSpan{target->value - half, target->value + half, "#2ca02c", 0.12, ""};
    take(ylo, yhi, target->value - half);
    take(ylo, yhi, target->value + half);
    take(ylo, yhi, target->value);
  }
  page.xlim = auto_range(xlo, xhi);
  page.ylim = auto_range(ylo, yhi);
  return page;
}

// ---- firing spread --------------------------------------------------------------

std::vector<std::pair<double, double>> fire_spreads(
    std::span<const live_series::GunView> gun_data) {
  struct Times {
    double first = 0.0;
    double last = 0.0;
    int n = 0;
  };
  std::map<double, Times> by_sp;
  for (const auto& g : gun_data) {
    const std::size_t n = std::min(g.sp_numbers.size(), g.firing_times.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& t = g.firing_times[i];
      if (!t) continue;
      Times& slot = by_sp[g.sp_numbers[i]];
      if (slot.n == 0) {
        slot.first = slot.last = *t;
      } else {
        slot.first = std::min(slot.first, *t);
        slot.last = std::max(slot.last, *t);
      }
      ++slot.n;
    }
  }
  std::vector<std::pair<double, double>> out;
  for (const auto& [sp, t] : by_sp)
    if (t.n >= 2) out.emplace_back(sp, t.last - t.first);  // one time is no spread, not 0
  return out;
}

FireSpreadPage fire_spread_page(std::span<const live_series::GunView> gun_data,
                                std::optional<double> fire_spread_limit) {
  FireSpreadPage page;
  const auto spreads = fire_spreads(gun_data);
  if (spreads.empty()) {
    page.message = centre_text("No gun fire times yet", 9.0, "#888");
    page.xlim = auto_range(std::nullopt, std::nullopt);
    page.ylim = page.xlim;
    return page;
  }
  Series s;
  double top = spreads.front().second;
  std::optional<double> xlo, xhi;
  for (const auto& [sp, spread] : spreads) {
    s.x.push_back(sp);
    s.y.push_back(spread);
    top = std::max(top, spread);
    take(xlo, xhi, sp);
  }
  s.colour = "#1f77b4";
  s.width = 1.0;
  s.marker = "o";
  s.marker_size = 3.0;
  page.series = std::move(s);

  if (fire_spread_limit) {
    const double limit = *fire_spread_limit;
    page.limit =
        HLine{limit, "#d62728", "--", 1.2, 1.0, "Limit " + pyfmt::format_g(limit, 6) + " ms"};
    Marks over;
    for (const auto& [sp, spread] : spreads) {
      if (spread > limit + spec_check::SYNC_EPS_MS) {
        over.x.push_back(sp);
        over.y.push_back(spread);
      }
    }
    if (!over.x.empty()) {
      over.face = "#d62728";
      over.edge = "#d62728";
      over.size = 5.0;
      page.over = std::move(over);
    }
    top = std::max(top, limit);
    page.legend.push_back(line_entry(*page.limit));
  }
  page.ylim = top > 0 ? Range{0.0, 1.2 * top} : Range{0.0, 1.0};
  page.xlim = auto_range(xlo, xhi);
  return page;
}

// ---- P/B ratio ------------------------------------------------------------------

PbPage pb_page(const live_series::PeakToBubbleView& pb) {
  PbPage page;
  const auto& sps = pb.sp_numbers;
  const auto& ratios = pb.ratios;
  if (sps.empty() || ratios.empty()) {
    page.message = centre_text("No Peak-to-Bubble data", 12.0, "gray");
    page.xlim = auto_range(std::nullopt, std::nullopt);
    page.ylim = page.xlim;
    return page;
  }
  const std::vector<std::optional<double>> as_optional(ratios.begin(), ratios.end());
  const auto dev = signal_metrics::compute_pb_deviation_alert(as_optional, 0.1);

  const bool judged = dev.avg && *dev.avg > 0;
  const double ub = dev.avg ? *dev.avg * 1.1 : 0.0;
  const double lb = dev.avg ? *dev.avg * 0.9 : 0.0;
  const std::size_t n = std::min(sps.size(), ratios.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double r = ratios[i];
    // A ratio on a bound is inside; NaN fails both tests and reads green.
    const char* colour = !judged ? "gray" : r > ub ? "red" : r < lb ? "orange" : "green";
    page.points.push_back({sps[i], r, colour, std::string_view(colour) == "green" ? 0.0 : 0.5});
  }
  Series line;
  line.x.assign(sps.begin(), sps.begin() + static_cast<std::ptrdiff_t>(n));
  line.y.assign(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(n));
  line.colour = "gray";
  line.width = 1.0;
  line.alpha = 0.5;
  page.joining_line = std::move(line);

  if (dev.avg && dev.count > 0) {
    page.band = HSpan{lb, ub, "green", 0.15, "±10% Zone (" + f2(lb) + " - " + f2(ub) + ")"};
    page.hlines.push_back({*dev.avg, "blue", "-", 1.5, 0.8, "Avg: " + f2(*dev.avg)});
    page.hlines.push_back({ub, "red", "--", 1.0, 0.6, "+10%: " + f2(ub)});
    page.hlines.push_back({lb, "orange", "--", 1.0, 0.6, "-10%: " + f2(lb)});
    page.legend.push_back(patch_entry(*page.band));
    for (const auto& h : page.hlines) page.legend.push_back(line_entry(h));
  }
  if (dev.is_alert && dev.current) {
    page.alert = warning_text("[ALERT] " + dev.alert_level.value_or("LOW") + " Deviation " +
                                  f1(dev.deviation.value_or(0.0) * 100.0) + "%",
                              0.98, 10.0, 0.9);
  }
  page.title_extra = dev.avg ? " | Avg: " + f2(*dev.avg) + " ±10%" : "";

  std::optional<double> xlo, xhi;
  for (double sp : sps) take(xlo, xhi, sp);
  page.xlim = xlo ? Range{*xlo - 1.0, *xhi + 1.0} : auto_range(std::nullopt, std::nullopt);

  std::vector<double> valid;
  for (double r : ratios)
    if (std::isfinite(r)) valid.push_back(r);
  if (valid.empty()) {
    page.ylim = Range{0.0, 10.0};
    return page;
  }
  const auto [mn, mx] = std::minmax_element(valid.begin(), valid.end());
  const double data_min = *mn;
  const double data_max = *mx;
  const double margin = 0.15 * (data_max > data_min ? data_max - data_min : 1.0);
  double y_min;
  double y_max;
  if (judged) {
    const bool outside = data_max > ub || data_min < lb;
    y_min = (outside ? std::min(data_min, lb) : lb) - margin;
    y_max = (outside ? std::max(data_max, ub) : ub) + margin;
  } else {
    y_min = data_min - margin;
    y_max = data_max + margin;
  }
  // Ratios are never negative: the floor comes from the data, not the band.
  if (y_min < 0 && data_min >= 0) y_min = std::max(0.0, data_min - margin);
  if (y_min == y_max) {
    y_min -= 1.0;
    y_max += 1.0;
  }
  page.ylim = Range{y_min, y_max};
  if (dev.is_alert)
    page.warning = warning_text("[WARN] Values outside ±10% tolerance!", 0.02, 9.0, 0.8);
  return page;
}

}  // namespace qv::live_graphs
