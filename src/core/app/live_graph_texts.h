// The words of the live graphs: each source's Summary page (figures, limits,
// P/B statistics, alarms and one status line per gun) and the one-line
// read-outs of the point under the pointer on the depth, pressure,
// firing-time error, volume and P/B pages, with the gun and shot-point
// lookups behind them. All of it reads one source's snapshot as the last
// refresh kept it; a source that is not in that snapshot is passed as
// nullptr and reads as not available.
//
// Pure functions; any thread (the panel calls them on the GUI thread).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/live_series.h"

namespace qv::live_graphs {

// ---- Summary page ---------------------------------------------------------------

// The whole plain text of a source's Summary page. `selection_in_force` is
// true while the panel filters the guns in service: the Triggered and error
// totals are then recounted over the window for the guns kept, instead of
// taken from the source's latest shot.
std::string summary_text(std::string_view display_name, bool full_range_mode,
                         bool selection_in_force, const live_series::SourceView& src);

// ---- line read-outs -------------------------------------------------------------

// Depth page: the first gun in the collector's order whose latest depth lies
// within 1.0 m of the pointer's y, else the gun nearest it with the average
// of the latest depths, else the pointer's own value. Every gun counts,
// shown or hidden. The SP written is the pointer's.
std::string depth_info(const live_series::SourceView* src, long long sp, double y);
// The same for pressure: within 10.0 psi, one decimal, " PSI".
std::string pressure_info(const live_series::SourceView* src, long long sp, double y);
// Firing-time error page: the plotted point of a gun on view nearest the
// pointer (SP first, then error), written with that point's SP as stored.
std::string timing_info(const live_series::SourceView* src, long long sp, double y,
                        const std::optional<std::set<long long>>& selected_guns);
// Volume page: fired, ideal and error of the shot nearest the SP.
std::string volume_value(const live_series::SourceView* src, long long sp);
// P/B page: the ratio of the shot nearest the SP with its verdict.
std::string pb_value(const live_series::SourceView* src, long long sp);
// "⚠️ POOR" below 2.0, "⚡ ACCEPTABLE" below 3.0, "✅ GOOD" from 3.0.
std::string pb_verdict(double ratio);

// ---- lookups on the kept snapshot ------------------------------------------------

// The (gun, SP) of the plotted point nearest (sp_hint, y_value) among the
// guns on view: smallest SP difference, then smallest value difference, then
// first in gun and position order. graph_type "timing" reads fire time minus
// aim point, "depth", "pressure" and "volume" their series; any other type
// has no candidate.
std::optional<std::pair<long long, double>> find_closest_gun_sp(
    const live_series::SourceView* src, std::string_view graph_type, double sp_hint, double y_value,
    const std::optional<std::set<long long>>& selected_guns);

// One gun's readings at the first position of `sp` in its shot points; every
// field absent when the source, gun, SP or reading is missing.
struct GunSpRecord {
  std::optional<double> depth;
  std::optional<double> nominal_depth;
  std::optional<double> pressure;
  std::optional<double> nominal_pressure;
  std::optional<double> firing_time;
  std::optional<double> aim_point;
  std::optional<double> timing_error;  // firing_time - aim_point
  std::optional<double> volume;
  std::optional<long long> subarray;
  std::optional<long long> file_number;
};
GunSpRecord gun_sp_record(const live_series::SourceView* src, long long gun, double sp);

// Every gun on view with an entry at `sp` (whatever its readings there), in
// ascending gun order, each with its record there.
std::vector<std::pair<long long, GunSpRecord>> all_guns_at_sp(
    const live_series::SourceView* src, double sp,
    const std::optional<std::set<long long>>& selected_guns);

}  // namespace qv::live_graphs
