// The toolkit-free half of the gun × shot-point heat maps of the live
// graphs: the metric vocabulary, one gun's readings of a metric, the live
// limit map of the readings on view (judged by the End of Line report's limit
// map, so a live and a stored reading read alike), worst-of-block pooling of
// a matrix denser than the screen, tick thinning and the texts of a shot
// point and a reading.
//
// Pure functions without state; any thread (the live views call them on the
// GUI thread during redraws).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/header_data_collector.h"
#include "core/app/limit_map.h"
#include "core/app/live_series.h"

namespace qv::gun_heatmap {

using limit_map::Matrix;

// The metrics, in the order of the window's selector.
inline constexpr std::array<std::string_view, 3> METRICS = {"depth", "pressure", "timing"};

// "Depth", "Pressure", "Timing".
std::string_view metric_label(std::string_view metric);
// "m", "PSI", "ms"; "" for another metric.
std::string_view metric_unit(std::string_view metric);
// "Depth", "Pressure (PSI)", "Firing Time Error (ms)".
std::string_view metric_axis(std::string_view metric);

// Most shot-point and gun labels along the axes of the gun heat-map window.
inline constexpr int MAX_X_TICKS = 12;
inline constexpr int MAX_Y_TICKS = 40;

// One gun's readings of a metric, index-aligned with its sp_numbers: a copy
// of depths or pressures, or for timing the fire time minus the aim point at
// each index of firing_times (absent where either is; aim points beyond the
// fire times are ignored). Nothing is rounded. std::invalid_argument for a
// metric outside METRICS.
std::vector<std::optional<double>> metric_values(const live_series::GunView& gun,
                                                 std::string_view metric);

// Pairs shot points with readings on their newest ends (the series drop
// their oldest entries first): equal lengths pair from the start, otherwise
// the last m of each, m the shorter length.
std::vector<std::pair<double, std::optional<double>>> align_series(
    std::span<const double> sps, std::span<const std::optional<double>> values);

// The last m entries of `seq` (m ≥ 1), padded at the front with absent
// entries when it holds fewer.
std::vector<std::optional<double>> _tail(std::span<const std::optional<double>> seq, std::size_t m);

// The limit map with the readings themselves beside the closeness.
struct LiveLimitMap : limit_map::LimitMap {
  Matrix values_real;  // the reading at (gun, shot point); NaN where none
  long long n_readings = 0;
  std::string metric;
};

// The limit map of the guns given (ascending gun order, each gun's series
// aligned on its newest end), judged against the source's latest header
// limits (0: none). Timing readings are rounded to 6 decimals so that a gun
// exactly on its limit is not judged outside. With n 0, n_readings above 0
// means no limit in the header, 0 no data yet. std::invalid_argument
// "no limit map for metric '…'" for a metric outside METRICS.
LiveLimitMap live_limit_map(std::span<const live_series::GunView> gun_data, std::string_view metric,
                            const SourceSeries::Limits& limits);

// `values` with at most max_rows rows and max_cols columns (each truncated to
// a whole number, at least 1): a longer axis is cut into exactly that many
// blocks, each keeping its largest value (NaN only where the whole block is
// NaN). A matrix that fits comes back unchanged.
Matrix pool_worst(Matrix values, double max_rows, double max_cols);

// The indices to label: all while n ≤ max_ticks, else every
// ⌈n / max_ticks⌉-th from 0; none for n ≤ 0.
std::vector<int> tick_positions(int n, int max_ticks);

// A shot point as text: no decimals when whole, else one.
std::string _fmt_sp(double sp);
// A reading as text: no decimals for pressure, two for other metrics.
std::string _fmt_value(double v, std::string_view metric);

}  // namespace qv::gun_heatmap
