// Hydrophone QC: every live hydrophone of a source's active guns measured on
// every shot inside the project's one bubble-pick window (shared with the
// Bubble Test window), the stored per-shot record of those figures, and the
// per-hydrophone heat maps of a line for the End of Line report.
//
// Figures only: nothing here judges a shot, and nothing reaches the Spec Check,
// a problem row or a report's verdict.
//
// Plain functions over values handed in: no toolkit, no database, no file and
// no state, so any thread may call them. Nothing to measure gives an empty
// result, never an error; the settings readers never fail on a stored value.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/pyjson.h"
#include "core/qc/farfield.h"

namespace qv::hydrophone_qc {

using farfield::LogSink;
using farfield::Matrix;
using farfield::TraceMap;

// ---- constants ---------------------------------------------------------------------

// The per-hydrophone figures, in this order everywhere: the values stored per
// channel, the keys of scale_pct, the report's heat maps.
inline constexpr std::array<std::string_view, 3> METRICS{"peak_to_peak", "zero_to_peak",
                                                         "bubble_period_ms"};
inline constexpr std::array<std::string_view, 3> POLARITIES{"seg", "positive", "auto"};
// Deviation from a hydrophone's own line median, in per cent, at which the
// report's heat map reaches full colour (METRICS order).
inline constexpr std::array<double, 3> SCALE_DEFAULTS{20.0, 20.0, 5.0};
inline constexpr std::size_t MIN_SAMPLES = 8;  // fewest window samples worth measuring
inline constexpr double BUBBLE_PROMINENCE = 0.5;
inline constexpr double HEATMAP_CLIP = 1.5;  // half-width of the heat maps' colour scale, in scales

// Position of a metric name in METRICS; nullopt for another name.
std::optional<std::size_t> metric_index(std::string_view metric);

// ---- settings ----------------------------------------------------------------------

// The project setting "bbt_window": where the primary and the bubble are looked
// for, in ms from the record start (traces are read aim-shifted, aim point at
// 50 ms). After window_config: 0 <= start_ms < end_ms, min_sep_ms > 0 and
// polarity one of POLARITIES.
struct BbtPickWindow {
  double start_ms = 0.0;
  double end_ms = 200.0;
  double min_sep_ms = 20.0;
  std::string polarity = "seg";

  bool operator==(const BbtPickWindow&) const = default;
  // The stored form: {"start_ms", "end_ms", "min_sep_ms", "polarity"}.
  Json to_json() const;
};

inline const BbtPickWindow WINDOW_DEFAULTS{};

// The project setting "hydrophone_qc".
struct HydrophoneQcConfig {
  bool enabled = false;
  std::optional<long long> channel_set;              // none: the active channel set
  std::array<double, 3> scale_pct = SCALE_DEFAULTS;  // METRICS order, each > 0

  bool operator==(const HydrophoneQcConfig&) const = default;
  // The scale of a metric of METRICS; throws std::out_of_range for another name.
  double scale(std::string_view metric) const;
  // The stored form: {"enabled", "channel_set", "scale_pct": {metric: value}}.
  Json to_json() const;
};

inline const HydrophoneQcConfig DEFAULT_CONFIG{};

// A stored value as a finite number (text read as a decimal number, true as
// 1), or nullopt.
std::optional<double> _finite(const Json& v);

// The stored "bbt_window" (any value; null when absent), whitelisted and
// completed from WINDOW_DEFAULTS: always a valid window. An end not after the
// start sends both ends back to their defaults.
BbtPickWindow window_config(const Json& stored);

// How much of each record the trace stacks keep, in ms: to the end of the pick
// window, never past `record_ms` (the stacked channel set's record length)
// when that reads as a number above 0. Always > 0.
double stack_window_ms(const Json& window, const Json& record_ms = nullptr);

// The stored "hydrophone_qc" (any value; null when absent) completed from
// DEFAULT_CONFIG; keys it does not know are dropped.
HydrophoneQcConfig merged_config(const Json& stored);

// ---- one hydrophone ------------------------------------------------------------------

struct HydrophoneMetrics {
  double peak_to_peak = 0.0;  // recorded units, whatever the polarity
  double zero_to_peak = 0.0;
  std::optional<double> bubble_period_ms;  // none: no bubble inside the window
  double primary_ms = 0.0;                 // from the record start
};

// The trace turned so that the peaks of interest are positive maxima: "positive"
// unchanged, "auto" unchanged when the samples i0 <= i < i1 reach at least as
// far up as down (NaN ignored), every other text (so "seg") negated.
std::vector<double> polarity_work(std::span<const double> trace, std::string_view polarity,
                                  std::size_t i0, std::size_t i1);

// Sub-sample position of the extremum at index i of y: the vertex of the
// parabola through y[i-1], y[i], y[i+1]; i itself at either end of y or when
// the three samples lie on a line. Shared with the notional signature figures.
double _parabolic(std::span<const double> y, std::ptrdiff_t i);

// One hydrophone's figures inside `window`, on the raw aim-shifted trace
// (sample 0 at 0 ms). Nothing when there is nothing to measure: no trace,
// dt_ms not above 0, fewer than MIN_SAMPLES samples in the window clipped to
// the trace, or a constant window. NaN samples count as 0.
//
// The bubble is the crest of the FIRST excursion after the minimum separation
// that reaches BUBBLE_PROMINENCE of the largest one: in production every gun
// fires, and a small gun's hydrophone also hears its neighbours' later, larger
// bubbles.
std::optional<HydrophoneMetrics> trace_metrics(std::span<const double> trace, double dt_ms,
                                               const BbtPickWindow& window);

// ---- the shot record ------------------------------------------------------------------

// One hydrophone of a source: its NFH channel (> 0) and the gun numbers of the
// active guns that list it, ascending.
struct HydrophoneChannel {
  int channel = 0;
  std::vector<int> guns;
  bool operator==(const HydrophoneChannel&) const = default;
};
using HydrophoneList = std::vector<HydrophoneChannel>;

// The hydrophones of one source's entry of the normalised source
// configuration ({"subarrays": {id: {"active", "guns": {id: {"active",
// "nfh_channels"}}}}}), ascending by channel. Inactive sub-arrays and guns
// contribute nothing; channel entries that are not whole numbers above 0 are
// skipped. Throws std::invalid_argument for a gun id that is not a number or
// a channel list that is not a list.
HydrophoneList hydrophones_for_source(const Json& scfg);

// The stored record of one shot of one source (compact JSON in the database):
// {"w": [start_ms, end_ms, min_sep_ms, polarity], "dt": dt_ms,
//  "ch": {"7": [peak_to_peak, zero_to_peak, bubble_period_ms], ...},
//  "guns": {"7": [1, 2], ...}}
// Figures rounded to 6 decimals; null where nothing was measured (all three
// for a missing, dead or too short channel, whose guns are still listed).
// `window` is the stored or whitelisted "bbt_window", whitelisted again here.
Json shot_record(const TraceMap& traces, const HydrophoneList& hydrophones, double dt_ms,
                 const Json& window);
Json shot_record(const TraceMap& traces, const HydrophoneList& hydrophones, double dt_ms,
                 const BbtPickWindow& window);

// ---- line heat maps --------------------------------------------------------------------

// One source's heat maps over a line: rows are hydrophones, columns shots.
// Matrices and per-hydrophone lists are indexed in METRICS order.
struct HydrophoneLineMap {
  std::optional<long long> source_id;    // first non-null in shot-point order
  std::vector<int> hydrophones;          // every channel measured, ascending: the rows
  std::map<int, std::vector<int>> guns;  // by channel; the last shot's list wins
  std::vector<double> shot_points;       // ascending, one per stored row: the columns
  // The measured figure; NaN where nothing was measured.
  std::array<Matrix, 3> values;
  // (value - the hydrophone's line median) / median, a plain fraction, not
  // clipped; NaN where the value is NaN or the median is none or 0.
  std::array<Matrix, 3> deviation;
  std::array<std::vector<std::optional<double>>, 3> medians;  // per hydrophone
  std::array<std::vector<int>, 3> counts;                     // finite values per hydrophone
  // The distinct measurement windows ([start, end, min_sep, polarity] as
  // stored), ordered by their printed form: one when the setting never changed.
  std::vector<Json> windows;
};

// The hydrophone QC heat maps of a line from its stored rows ({"source_number",
// "source_id", "shot_point", "data": the decoded record}), in any order, of any
// number of sources; by source number, ascending. A figure that is not a
// finite number leaves its cell NaN. A row whose source number, shot point
// (not a finite number), channel or gun number cannot be read is left out,
// with one warning through `log` for the whole call, so that one bad row does
// not cost the line its heat maps.
std::map<long long, HydrophoneLineMap> line_heatmaps(const std::vector<Json>& rows,
                                                     const LogSink& log = {});

}  // namespace qv::hydrophone_qc
