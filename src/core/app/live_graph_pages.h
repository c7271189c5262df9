// What each page of the live graphs shows, worked out without the toolkit:
// the per-gun trend pages (depth, pressure, firing-time error) with their
// limits, band, warning and time-break sync marks; the volume, far-field
// peak-to-peak, firing-spread and P/B pages; and the colour of each gun
// line. Each function turns one source's snapshot into a page description
// (series, reference lines, bands, texts, ranges, legend) that the window
// draws as it stands, so every rule of a page is decided and tested here.
//
// Pure functions; any thread (the panel calls them on the GUI thread).
// Limits are judged strictly: a value equal to a limit is inside.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/live_series.h"

namespace qv::live_graphs {

// ---- the elements of a page -----------------------------------------------------

struct Range {
  double lo = 0.0;
  double hi = 1.0;
  friend bool operator==(const Range&, const Range&) = default;
};

// A horizontal line across the whole axes.
struct HLine {
  double y = 0.0;
  std::string colour;
  std::string style = "-";  // "-" solid, "--" dashed, "6,3": 6 points on, 3 off
  double width = 1.5;
  double alpha = 1.0;
  std::string label;  // empty: no legend entry
};

// A horizontal band across the whole axes.
struct HSpan {
  double y0 = 0.0;
  double y1 = 0.0;
  std::string colour;
  double alpha = 1.0;
  std::string label;
};

// A text placed in axes fractions ((0, 0) bottom left, (1, 1) top right).
// Not centred: anchored at its left end and baseline. Boxed: white, red edge,
// rounded, in `box_alpha`.
struct AxesText {
  double x = 0.5;
  double y = 0.5;
  std::string text;
  double size = 10.0;
  std::string colour = "gray";
  bool bold = false;
  bool centred = false;
  bool boxed = false;
  double box_alpha = 1.0;
};

// Points drawn without a connecting line.
struct Marks {
  std::vector<double> x;
  std::vector<double> y;
  std::string face;  // "none": hollow
  std::string edge;
  double size = 5.0;  // marker size in points (diameter)
  double edge_width = 1.0;
};

// A line through points, NaN leaving a gap.
struct Series {
  std::vector<double> x;
  std::vector<double> y;
  std::string colour;
  double width = 1.5;
  double alpha = 1.0;
  std::string marker;  // "o", "s", "^" or "" for none
  double marker_size = 3.0;
  std::string label;
};

struct LegendEntry {
  enum class Kind { line, patch } kind = Kind::line;
  std::string label;
  std::string colour;
  std::string style = "-";
  double alpha = 1.0;
  std::optional<long long> gun;  // a gun's entry, which shows and hides its line
  friend bool operator==(const LegendEntry&, const LegendEntry&) = default;
};

// The colour of the gun at position i among the sorted guns of a page: the
// plotting library's default cycle, repeating after ten.
std::string gun_colour(std::size_t position);

// The plottable points of one gun: its shot points index by index when they
// are exactly as many as the values, else the newest m of the fallback shot
// points with the newest m values (m the shorter length), else positions
// 0, 1, …; pairs without a value are dropped.
std::pair<std::vector<double>, std::vector<double>> clean_xy(
    std::span<const double> gun_sp_numbers, std::span<const std::optional<double>> values,
    std::span<const double> fallback_sp_numbers);

// The axis range that automatic scaling gives data spanning [lo, hi]: 5 % of
// the span added on each side; a single value is widened by 5 % of itself
// (±0.05 at zero). No data: 0 to 1.
Range auto_range(std::optional<double> lo, std::optional<double> hi);

// ---- per-gun trend pages --------------------------------------------------------

struct GunLine {
  long long gun = 0;
  std::vector<double> x;
  std::vector<double> y;
  std::string colour;
  bool visible = true;  // false: the user has hidden the gun
  std::string label;    // "Gun 7"
};

struct TrendPage {
  std::string y_label;
  std::string marker;               // of every gun line: "o", "s", "^"
  std::vector<GunLine> lines;       // ascending gun number, hidden guns included
  std::vector<HLine> hlines;        // nominal, lower, upper, then the two sync lines
  std::optional<HSpan> band;        // between the limits
  std::optional<Marks> rings;       // errors outside the time-break sync window
  std::optional<AxesText> warning;  // a reading of a gun on view beyond a limit
  std::optional<Range> xlim;        // nullopt: the x range stays as it is
  Range ylim;
  double lower_limit = 0.0;
  double upper_limit = 0.0;
  std::vector<LegendEntry> legend;  // gun lines, then the labelled decorations
};

// The Depth ("depth"), Pressure ("pressure") or firing-time error ("timing")
// page of one source. `source_sp_numbers` is the source's shot-point list
// (the fallback of clean_xy and the x range); `selected_guns` nullopt shows
// every gun; `tb_sync_limit` is the time-break half-window in ms (timing
// only; nullopt when the rule is off). std::invalid_argument for another
// metric.
TrendPage trend_page(std::string_view metric, const live_series::SourceView& src,
                     std::span<const double> source_sp_numbers,
                     const std::optional<std::set<long long>>& selected_guns,
                     std::optional<double> tb_sync_limit = std::nullopt);

// ---- volume, far field, firing spread ----------------------------------------

struct VolumePage {
  std::optional<Series> fired;  // blue circles
  std::optional<Series> ideal;  // green squares, drawn over the fired line
  Range xlim;
  Range ylim;
  std::vector<LegendEntry> legend;
};

// Fired and ideal volume per shot; a volume of 0 or less, NaN or infinite is
// no reading.
VolumePage volume_page(const live_series::VolumeView& volume);

// The session's peak-to-peak target: value in bar·m, tol in percent of value
// or in bar·m.
struct FarFieldTarget {
  double value = 0.0;
  double tol = 0.0;
  bool percent = false;
};

struct FarFieldPage {
  std::optional<AxesText> message;  // no data: the two-line notice alone
  std::optional<Series> series;
  std::optional<Marks> failed;  // shots with a failed target check, red
  std::optional<HLine> target;
  std::optional<HSpan> target_band;
  Range xlim;
  Range ylim;
};

FarFieldPage far_field_page(const live_series::FarFieldView& ff,
                            const std::optional<FarFieldTarget>& target);

// Shot point → first-to-last gun fire time in ms, for the shot points with at
// least two fire times.
std::vector<std::pair<double, double>> fire_spreads(std::span<const live_series::GunView> gun_data);

struct FireSpreadPage {
  std::optional<AxesText> message;
  std::optional<Series> series;
  std::optional<HLine> limit;  // labelled "Limit 1 ms"
  std::optional<Marks> over;   // spreads over the limit (plus the firing slack)
  Range xlim;
  Range ylim;
  std::vector<LegendEntry> legend;  // shown in the upper right corner
};

FireSpreadPage fire_spread_page(std::span<const live_series::GunView> gun_data,
                                std::optional<double> fire_spread_limit);

// ---- P/B ratio ------------------------------------------------------------------

struct PbPoint {
  double x = 0.0;
  double y = 0.0;
  std::string colour;  // "green", "orange", "red" or "gray"
  double edge_width = 0.5;
};

struct PbPage {
  std::optional<AxesText> message;  // "No Peak-to-Bubble data"
  std::vector<PbPoint> points;
  std::optional<Series> joining_line;
  std::optional<HSpan> band;
  std::vector<HLine> hlines;  // average, +10 %, -10 %
  std::optional<AxesText> alert;
  std::optional<AxesText> warning;
  Range xlim;
  Range ylim;
  std::string title_extra;  // " | Avg: 1.90 ±10%" or ""
  std::vector<LegendEntry> legend;
};

PbPage pb_page(const live_series::PeakToBubbleView& pb);

}  // namespace qv::live_graphs
