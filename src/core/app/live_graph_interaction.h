// What the mouse on a live graph means: the shot point under the pointer,
// where a hover or click goes (read-out, heat view, gun heat map, Shot
// Detail, tooltip), the texts of the hover line and the click tooltip, the
// per-source gun selection with its label and the rules of the Select Guns
// dialog, and the rows, colours, size and footer of the Shot Detail dialog.
//
// Pure functions on plain values; the panel calls them on the GUI thread with
// what its last refresh kept. Nothing here reads a collector or a database.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/header_data_collector.h"
#include "core/app/live_graph_texts.h"
#include "core/app/live_series.h"

namespace qv::live_graph_interaction {

inline constexpr std::string_view HOVER_IDLE_TEXT = "Hover over graph for SP and value information";
inline constexpr int RIGHT_BUTTON = 3;

// The graph types with a gun heat map and a heat view.
bool is_heatmap_metric(std::string_view graph_type);

// The pointer's shot point: x rounded to the nearest integer, a half to the
// even one (1234.5 -> 1234, 1235.5 -> 1236); nullopt for NaN or infinity.
std::optional<long long> sp_from_x(double x);

// The shot point of `sp_numbers` nearest `sp_hint`, the first of equally
// near ones; none for an empty list. A double click on the P/B graph finds
// its shot this way (its series carries no gun), and Shot Detail then lists
// the guns at that shot point.
std::optional<double> nearest_shot_point(std::span<const double> sp_numbers, double sp_hint);

// ---- routing of the canvas events ------------------------------------------------

// The fields of a canvas event that the handlers read.
struct PointerEvent {
  bool in_axes = false;
  std::optional<double> x;
  std::optional<double> y;
  int button = 1;
  bool dblclick = false;
};

enum class HoverRoute { idle_text, heat_hover, keep_text, readout };
// `has_snapshot`: the source has a snapshot in the panel's cache.
HoverRoute route_hover(const PointerEvent& ev, bool heat_on_view, bool has_snapshot);

// Whether a press first asks for the source's gun heat-map window: a right
// click on a depth, pressure or timing graph, with coordinates. When the
// window cannot be opened the press goes on through route_click.
bool click_opens_heatmap(const PointerEvent& ev, std::string_view graph_type);

enum class ClickRoute { ignore, heat_click, shot_detail, tooltip };
ClickRoute route_click(const PointerEvent& ev, bool heat_on_view);

// ---- texts -----------------------------------------------------------------------

// "🔹 <readout> | Source: <name>".
std::string hover_text(std::string_view readout, std::string_view display_name);
// The read-out of a graph type without a helper: "SP: <sp>".
std::string plain_readout(long long sp);
// The click detail of a graph type without a helper: "SP: <sp> | Value: <v .3f>".
std::string plain_click_detail(long long sp, double value);
// The single-click tooltip: "📊 <name>\n<detail>\n", then the graph type's
// hint and, where the source's limits give one, its limit line.
std::string click_tooltip(std::string_view display_name, std::string_view detail,
                          std::string_view graph_type, const SourceSeries::Limits& limits);

// ---- gun selection ---------------------------------------------------------------

// No value: every gun; a set: exactly those guns (an empty set shows none).
using GunSelection = std::optional<std::set<long long>>;

struct KnownGun {
  long long gun = 0;
  long long subarray = 0;  // 0: not reported
  bool operator==(const KnownGun&) const = default;
};

// A gun's sub-array: the last non-zero entry of its sub-array series, else 0.
long long latest_subarray(std::span<const long long> string_numbers);
// The known-gun list in ascending gun order.
std::vector<KnownGun> sorted_known_guns(std::vector<KnownGun> guns);

bool gun_on_view(const GunSelection& selection, long long gun);

// The label under a source's title.
std::string selection_label(const GunSelection& selection, std::size_t known_count);

// The selection after a legend click turned `gun` on or off: back to every
// gun when nothing is known or every known gun is on.
GunSelection set_gun_selected(const GunSelection& current, const std::vector<KnownGun>& known,
                              long long gun, bool selected);

// The gun number of a legend text "Gun <n> ..."; nullopt for any other entry.
std::optional<long long> legend_gun_number(std::string_view text);
inline constexpr double LEGEND_ALPHA_SHOWN = 1.0;
inline constexpr double LEGEND_ALPHA_HIDDEN = 0.25;

// The known guns of a source's snapshot: each gun of its series with its
// latest reported sub-array, ascending; none without a snapshot.
std::vector<KnownGun> known_guns(const live_series::SourceView* src);

// Select Guns: the distinct non-zero sub-arrays, ascending.
std::vector<long long> subarray_choices(const std::vector<KnownGun>& known);
// Select Guns "Select": exactly the guns of sub-array `subarray`.
std::set<long long> guns_of_subarray(const std::vector<KnownGun>& known, long long subarray);
// Select Guns "Apply": every listed gun checked stores every gun.
GunSelection applied_selection(const std::set<long long>& checked, std::size_t listed);
// "-" for sub-array 0, else its number.
std::string subarray_text(long long subarray);

// ---- Shot Detail -----------------------------------------------------------------

// One gun at one shot point, as the live series hold it.
struct GunReading {
  long long gun = 0;
  std::optional<long long> subarray;
  std::optional<double> depth;
  std::optional<double> pressure;
  std::optional<double> firing_time;
  std::optional<double> aim_point;
  std::optional<double> timing_error;
  std::optional<long long> file_number;
};

// The project's session averages: gun -> (mean depth m, readings), and the
// shot-point span of those readings.
struct DepthAverages {
  std::map<long long, std::pair<double, long long>> by_gun;
  std::optional<double> sp_min;
  std::optional<double> sp_max;
};

inline constexpr std::string_view SHOT_DETAIL_HEADERS[8] = {
    "Gun",      "Sub-array",     "Depth",     "Avg Depth",
    "Pressure", "Measured Time", "Aim Point", "Timing Error"};
inline constexpr std::string_view ERROR_OVER_LIMIT = "#ff5555";
inline constexpr std::string_view ERROR_WITHIN_LIMIT = "#55cc55";

// A gun's record at a shot point as the dialog lists it.
GunReading gun_reading(long long gun, const live_graphs::GunSpRecord& record);

// What a double click (or a heat-map cell) at `sp` with value `value` opens
// on a source: the shot point matched and every gun on view there. The
// reading nearest in shot point, then value, picks the shot; when no gun on
// view has an entry there, the gun found is listed alone. A P/B graph has no
// per-gun series: its shot is the P/B shot nearest `sp`, and the guns at that
// shot point are listed. None: no gun data near `sp`.
struct ShotDetailTarget {
  double matched_sp = 0.0;
  std::vector<GunReading> readings;
};
std::optional<ShotDetailTarget> shot_detail_target(const live_series::SourceView* src,
                                                   std::string_view graph_type, double sp,
                                                   double value, const GunSelection& selection);

std::string no_gun_data_text(long long sp);
std::string shot_detail_title(std::string_view source_name);
// 640 wide, 30 per row + 160 high.
std::pair<int, int> shot_detail_size(std::size_t rows);
// "N/A" or the value with `decimals` digits.
std::string fmt_cell(const std::optional<double>& v, int decimals);
// Red over the limit, green within; none without an error or a limit.
std::optional<std::string_view> timing_error_colour(const std::optional<double>& error,
                                                    double limit);
// "Timing tolerance: ±<limit .1f> ms"; none for a limit of 0.
std::optional<std::string> tolerance_text(double limit);

struct ShotDetailRow {
  std::vector<std::string> cells;  // eight, in header order
  std::optional<std::string_view> error_colour;
};
struct ShotDetail {
  std::string source_html;  // "<b>Source:</b> ..."
  std::string sp_html;      // "<b>SP Number:</b> ..."
  std::string file_html;    // "<b>File Number:</b> ..."
  std::vector<ShotDetailRow> rows;
  std::string footer;
  std::optional<std::string> tolerance;
  std::pair<int, int> size;
};
// The dialog's contents for `readings` at `matched_sp` (printed as the series
// hold it: a shot point held as a float keeps its ".0"); `averages` none when
// the project database could not answer.
ShotDetail shot_detail(std::string_view source_name, double matched_sp,
                       const std::vector<GunReading>& readings,
                       const std::optional<DepthAverages>& averages, double gun_error_limit);

}  // namespace qv::live_graph_interaction
