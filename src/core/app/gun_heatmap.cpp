#include "core/app/gun_heatmap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/common/pyfmt.h"

namespace qv::gun_heatmap {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool known_metric(std::string_view metric) {
  return std::find(METRICS.begin(), METRICS.end(), metric) != METRICS.end();
}

// A header limit as the limit map reads it: 0 where none.
std::optional<double> limit_field(double v) { return v; }

}  // namespace

std::string_view metric_label(std::string_view metric) {
  if (metric == "depth") return "Depth";
  if (metric == "pressure") return "Pressure";
  if (metric == "timing") return "Timing";
  return "";
}

std::string_view metric_unit(std::string_view metric) {
  if (metric == "depth") return "m";
  if (metric == "pressure") return "PSI";
  if (metric == "timing") return "ms";
  return "";
}

std::string_view metric_axis(std::string_view metric) {
  if (metric == "depth") return "Depth";
  if (metric == "pressure") return "Pressure (PSI)";
  if (metric == "timing") return "Firing Time Error (ms)";
  return "";
}

std::vector<std::optional<double>> metric_values(const live_series::GunView& gun,
                                                 std::string_view metric) {
  if (metric == "depth") return {gun.depths.begin(), gun.depths.end()};
  if (metric == "pressure") return {gun.pressures.begin(), gun.pressures.end()};
  if (metric != "timing")
    throw std::invalid_argument("unknown heat-map metric " + pyfmt::repr_str(metric));
  // Fire times and aim points are appended together for every shot, so they
  // pair from the start.
  std::vector<std::optional<double>> out;
  out.reserve(gun.firing_times.size());
  for (std::size_t i = 0; i < gun.firing_times.size(); ++i) {
    const auto& fire = gun.firing_times[i];
    const std::optional<double> aim =
        i < gun.gun_aim_point.size() ? gun.gun_aim_point[i] : std::nullopt;
    out.push_back(fire && aim ? std::optional<double>(*fire - *aim) : std::nullopt);
  }
  return out;
}

std::vector<std::pair<double, std::optional<double>>> align_series(
    std::span<const double> sps, std::span<const std::optional<double>> values) {
  const std::size_t m = std::min(sps.size(), values.size());
  std::vector<std::pair<double, std::optional<double>>> out;
  out.reserve(m);
  const std::size_t s0 = sps.size() - m;
  const std::size_t v0 = values.size() - m;
  for (std::size_t i = 0; i < m; ++i) out.emplace_back(sps[s0 + i], values[v0 + i]);
  return out;
}

std::vector<std::optional<double>> _tail(std::span<const std::optional<double>> seq,
                                         std::size_t m) {
  std::vector<std::optional<double>> out;
  out.reserve(m);
  if (seq.size() < m) out.resize(m - seq.size());
  const std::size_t from = seq.size() > m ? seq.size() - m : 0;
  out.insert(out.end(), seq.begin() + static_cast<std::ptrdiff_t>(from), seq.end());
  return out;
}

LiveLimitMap live_limit_map(std::span<const live_series::GunView> gun_data, std::string_view metric,
                            const SourceSeries::Limits& limits) {
  if (!known_metric(metric))
    throw std::invalid_argument("no limit map for metric " + pyfmt::repr_str(metric));

  std::vector<const live_series::GunView*> guns;
  guns.reserve(gun_data.size());
  for (const auto& g : gun_data) guns.push_back(&g);
  std::stable_sort(guns.begin(), guns.end(), [](auto* a, auto* b) { return a->gun < b->gun; });

  const bool depth = metric == "depth";
  const bool pressure = metric == "pressure";
  std::size_t total = 0;
  for (const auto* g : guns) total += g->sp_numbers.size();
  std::vector<limit_map::LimitRow> rows;
  rows.reserve(total);  // one allocation: 72 guns × 5,000 shots is 360,000 rows
  for (const auto* g : guns) {
    const auto vals = metric_values(*g, metric);
    const std::size_t m = std::min(g->sp_numbers.size(), vals.size());
    if (m == 0) continue;
    const auto noms = depth ? _tail(g->nominal_depths, m) : std::vector<std::optional<double>>();
    const std::size_t s0 = g->sp_numbers.size() - m;
    const std::size_t v0 = vals.size() - m;
    for (std::size_t i = 0; i < m; ++i) {
      limit_map::LimitRow row;
      row.shot_point = g->sp_numbers[s0 + i];
      row.gun_number = g->gun;
      std::optional<double> v = vals[v0 + i];
      if (depth) {
        row.depth = v;
        row.nominal_depth = noms[i];
        row.shallow_depth_tol = limit_field(limits.shallow_depth);
        row.deep_depth_tol = limit_field(limits.deep_depth);
      } else if (pressure) {
        row.pressure = v;
        row.low_pressure_limit = limit_field(limits.low_pressure);
        row.high_pressure_limit = limit_field(limits.high_pressure);
      } else {
        // Header times are tenths of a millisecond: 64.4 - 62.9 is
        // 1.500000000000007 in binary and must read as on a 1.5 ms limit.
        if (v) v = pyfmt::round_to(*v, 6);
        row.gun_error = v;
        row.gun_error_limit = limit_field(limits.gun_error_limit);
      }
      rows.push_back(std::move(row));
    }
  }

  LiveLimitMap out;
  static_cast<limit_map::LimitMap&>(out) = limit_map::gun_limit_map(rows, metric);
  out.metric = std::string(metric);
  out.values_real = Matrix::Constant(out.values.rows(), out.values.cols(), NaN);
  // One line only: the columns are the shot points ascending.
  for (const auto& r : rows) {
    const auto& reading = depth ? r.depth : pressure ? r.pressure : r.gun_error;
    if (!reading) continue;
    const auto gi =
        std::lower_bound(out.guns.begin(), out.guns.end(), r.gun_number) - out.guns.begin();
    const auto ci = std::lower_bound(out.shot_points.begin(), out.shot_points.end(), r.shot_point) -
                    out.shot_points.begin();
    out.values_real(gi, ci) = *reading;
  }
  out.n_readings = (out.values_real.array() == out.values_real.array()).count();
  return out;
}

namespace {

// The start of each of `limit` blocks over n indices.
std::vector<Eigen::Index> block_starts(Eigen::Index n, Eigen::Index limit) {
  std::vector<Eigen::Index> starts;
  starts.reserve(static_cast<std::size_t>(limit) + 1);
  const double s = static_cast<double>(n) / static_cast<double>(limit);
  for (Eigen::Index k = 0; k < limit; ++k)
    starts.push_back(static_cast<Eigen::Index>(static_cast<double>(k) * s));
  starts.push_back(n);
  return starts;
}

Eigen::Index axis_limit(double max) {
  if (!(max >= 1.0)) return 1;  // NaN and anything below 1
  if (max > 1e9) return static_cast<Eigen::Index>(1e9);
  return static_cast<Eigen::Index>(max);
}

double nan_max(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace

Matrix pool_worst(Matrix values, double max_rows, double max_cols) {
  const Eigen::Index row_limit = axis_limit(max_rows);
  if (values.rows() > row_limit) {
    const auto starts = block_starts(values.rows(), row_limit);
    Matrix pooled = Matrix::Constant(row_limit, values.cols(), NaN);
    for (Eigen::Index k = 0; k < row_limit; ++k)
      for (Eigen::Index r = starts[k]; r < starts[k + 1]; ++r)
        for (Eigen::Index c = 0; c < values.cols(); ++c)
          pooled(k, c) = nan_max(pooled(k, c), values(r, c));
    values = std::move(pooled);
  }
  const Eigen::Index col_limit = axis_limit(max_cols);
  if (values.cols() > col_limit) {
    const auto starts = block_starts(values.cols(), col_limit);
    Matrix pooled = Matrix::Constant(values.rows(), col_limit, NaN);
    for (Eigen::Index r = 0; r < values.rows(); ++r)
      for (Eigen::Index k = 0; k < col_limit; ++k) {
        double m = NaN;
        for (Eigen::Index c = starts[k]; c < starts[k + 1]; ++c) m = nan_max(m, values(r, c));
        pooled(r, k) = m;
      }
    values = std::move(pooled);
  }
  return values;
}

std::vector<int> tick_positions(int n, int max_ticks) {
  std::vector<int> out;
  if (n <= 0) return out;
  if (n <= max_ticks) {
    for (int i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  const int step = static_cast<int>(std::ceil(static_cast<double>(n) / max_ticks));
  for (int i = 0; i < n; i += step) out.push_back(i);
  return out;
}

std::string _fmt_sp(double sp) {
  if (std::isfinite(sp) && sp == std::trunc(sp)) {
    if (auto r = pyfmt::round_int(sp)) return std::to_string(*r);
  }
  return pyfmt::format_fixed(sp, 1);
}

std::string _fmt_value(double v, std::string_view metric) {
  return pyfmt::format_fixed(v, metric == "pressure" ? 0 : 2);
}

}  // namespace qv::gun_heatmap
