#include "core/app/live_heat_view.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/common/pyfmt.h"

namespace qv::live_graphs {

namespace {

HeatTicks ticks_of(int n, int max_ticks, auto label_of) {
  HeatTicks t;
  for (int i : gun_heatmap::tick_positions(n, max_ticks)) {
    t.at.push_back(i);
    t.labels.push_back(label_of(i));
  }
  return t;
}

}  // namespace

HeatDrawing heat_drawing(const gun_heatmap::LiveLimitMap& map, double w, double h) {
  HeatDrawing d;
  const auto g = static_cast<double>(map.guns.size());
  const auto s = static_cast<double>(map.shot_points.size());
  if (map.guns.empty() || map.shot_points.empty() || map.n == 0) {
    d.message = std::string(map.n_readings > 0 ? HEAT_NO_LIMITS : HEAT_WAITING);
    return d;
  }
  // Four pixels less than the axes: an image drawn one cell per pixel
  // otherwise drops cells, and a lone reading outside its limits with them.
  d.shown = gun_heatmap::pool_worst(map.values, h - 4.0, w - 4.0);
  d.x0 = -0.5;
  d.x1 = s - 0.5;
  d.y_top = -0.5;
  d.y_bottom = g - 0.5;
  const double pad_x = 2.0 * s / std::max(1.0, w);
  const double pad_y = 2.0 * g / std::max(1.0, h);
  d.xlim = {-0.5 - pad_x, s - 0.5 + pad_x};
  d.ylim = {g - 0.5 + pad_y, -0.5 - pad_y};
  d.xticks = ticks_of(static_cast<int>(map.shot_points.size()), HEAT_MAX_X_TICKS, [&](int i) {
    return gun_heatmap::_fmt_sp(map.shot_points[static_cast<std::size_t>(i)]);
  });
  d.yticks = ticks_of(static_cast<int>(map.guns.size()), HEAT_MAX_Y_TICKS,
                      [&](int i) { return std::to_string(map.guns[static_cast<std::size_t>(i)]); });
  return d;
}

std::optional<HeatCell> heat_cell(const gun_heatmap::LiveLimitMap& map, double x, double y,
                                  double w, double h) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  const auto n_rows = static_cast<long long>(map.guns.size());
  const auto n_cols = static_cast<long long>(map.shot_points.size());
  // Halves go to the even neighbour.
  const double col_d = std::nearbyint(x);
  const double row_d = std::nearbyint(y);
  if (row_d < 0 || row_d >= static_cast<double>(n_rows) || col_d < 0 ||
      col_d >= static_cast<double>(n_cols))
    return std::nullopt;
  auto row = static_cast<long long>(row_d);
  auto col = static_cast<long long>(col_d);

  const long long reach_c =
      static_cast<double>(n_cols) > w
          ? static_cast<long long>(std::ceil(2.0 * static_cast<double>(n_cols) / std::max(1.0, w)))
          : 0;
  const long long reach_r =
      static_cast<double>(n_rows) > h
          ? static_cast<long long>(std::ceil(2.0 * static_cast<double>(n_rows) / std::max(1.0, h)))
          : 0;
  if (reach_c > 0 || reach_r > 0) {
    const long long r0 = std::max(0LL, row - reach_r);
    const long long r1 = std::min(n_rows - 1, row + reach_r);
    const long long c0 = std::max(0LL, col - reach_c);
    const long long c1 = std::min(n_cols - 1, col + reach_c);
    std::optional<std::pair<long long, long long>> worst;
    double worst_v = 0.0;
    for (long long r = r0; r <= r1; ++r)
      for (long long c = c0; c <= c1; ++c) {
        const double v = map.values(r, c);
        if (std::isnan(v)) continue;
        if (!worst || v > worst_v) {  // strictly greater: the first in row order stays
          worst = std::pair{r, c};
          worst_v = v;
        }
      }
    if (worst) std::tie(row, col) = *worst;
  }
  return HeatCell{map.guns[static_cast<std::size_t>(row)],
                  map.shot_points[static_cast<std::size_t>(col)], map.values_real(row, col),
                  map.values(row, col)};
}

std::string heat_cell_text(std::string_view metric, long long gun, double sp, double value,
                           double closeness) {
  std::string text = "Gun " + std::to_string(gun) + " | SP " + gun_heatmap::_fmt_sp(sp);
  if (std::isnan(value)) return text + " | no reading";
  std::string shown = gun_heatmap::_fmt_value(value, metric);
  if (metric == "timing" && value > 0) shown = "+" + shown;
  text += " | " + shown + " " + std::string(gun_heatmap::metric_unit(metric));
  if (std::isnan(closeness)) return text + " | no limit to judge against";
  if (closeness < 1.0)
    return text + " | inside limits (" + pyfmt::format_fixed(closeness * 100.0, 0) +
           " % of the limit)";
  return text + " | OUTSIDE limits";
}

}  // namespace qv::live_graphs
