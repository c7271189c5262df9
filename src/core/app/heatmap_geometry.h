// The geometry and texts of the live similarity heat map, one panel per nav
// mask (files across, channels down): which rows are shown, where a session
// file index lands on a column, the pointer's cell, the mean badge, the panel
// titles and ticks, and the neighbour-event outlines and steam rectangles.
// Pure functions: the canvas widget draws what these say.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"

namespace qv::heatmap {

inline constexpr double DEFAULT_VMIN = 0.9;
inline constexpr double DEFAULT_VMAX = 1.0;
inline constexpr double PROBLEM_THRESHOLD = 0.998;
inline constexpr double PROBLEM_PCT_WARNING = 5.0;
inline constexpr double PROBLEM_PCT_ALERT = 15.0;
inline constexpr const char* BADGE_GREEN = "#d4edda";
inline constexpr const char* BADGE_YELLOW = "#fff3cd";
inline constexpr const char* BADGE_RED = "#f8d7da";
inline constexpr const char* FIGURE_TITLE = "SIMILARITY PLOT – ACTIVE CHANNELS ONLY";
inline constexpr const char* EMPTY_TEXT = "No data loaded";

// The index of the first shown row of a record holding `n_rows`.
std::size_t first_shown_row(std::size_t n_rows, bool full_range, std::size_t n_points);
// The session file index of column 0: the mask's files before the shown ones.
long long first_file_index(long long n_files, std::size_t n_shown);

// A data coordinate as a cell index: the nearest integer, halves to even.
long long cell_index(double coord);

// The mean badge of a panel's valid values (at least one).
struct Badge {
  std::string text;
  std::string colour;
};
Badge badge_style(const std::vector<float>& valid);
// The same from the values' sum, count (at least one) and the count below the threshold.
Badge badge_style(double sum, std::size_t n, std::size_t below);

// "Source 1   •   1-48\n100/250 files • 48 ch".
std::string panel_title(const std::string& name, const std::string& channel_range,
                        std::size_t n_shown, long long n_files, std::size_t n_channels);
// Tick positions 0, step, 2*step ... below `count`, step = max(1, count / divisor).
std::vector<std::size_t> tick_positions(std::size_t count, std::size_t divisor);
// "File: <name>\nChannel: <ch>\nSimilarity: <v>".
std::string hover_text(const std::string& file, long long channel, double value);

// ---- neighbour-event outlines ----------------------------------------------------------------

struct Run {
  long long first = 0;
  long long last = 0;
  bool operator==(const Run&) const = default;
};
// Distinct rows, ascending, in runs of consecutive values.
std::vector<Run> row_runs(const std::vector<long long>& rows);
// The same from a record's "rows" (values truncated to integers); an empty
// list for a missing or empty entry.
std::vector<Run> row_runs(const Json& rows);

struct OutlineStyle {
  const char* edgecolor;
  double linewidth;
  bool dashed;
  double halo;  // the white stroke's width beneath the outline
};
// The style of "alarm", "note" or "ignored"; anything else draws as "alarm".
OutlineStyle outline_style(const Json& style);

// One area's cells on a panel: columns c0..c1 and its runs of rows.
struct AreaCells {
  std::size_t area = 0;  // index in the panel's list
  long long c0 = 0;
  long long c1 = 0;
  std::vector<Run> runs;
};
// The areas on view of a panel showing `n_shown` of `n_files` files. Throws
// std::invalid_argument for an area without a numeric "start" or "end".
std::vector<AreaCells> area_cells(const Json& areas, std::size_t n_shown, long long n_files);

// ---- steam ----------------------------------------------------------------------------------

struct RectF {
  double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
  bool operator==(const RectF&) const = default;
};
// A run's two cell corners in display pixels (origin bottom-left, y up),
// clipped to the axes box and turned into widget pixels (origin top-left);
// nullopt when nothing is left. `scale` <= 0 counts as 1.
std::optional<RectF> steam_rect(double xa, double ya, double xb, double yb, const RectF& box,
                                double scale, double widget_height);

}  // namespace qv::heatmap
