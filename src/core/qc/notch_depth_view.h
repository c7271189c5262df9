// The live ghost-notch depth view, toolkit-free half: the state the main
// window pushes to the Notch Depth window, the view's constants and texts,
// and the free functions that order, label, trim and smooth what the window
// shows.
//
// Nothing here measures a depth or decides a verdict: the medians and
// verdicts are the End of Line report's own (farfield_depth's
// line_depth_summary), and these functions only turn them into the orders,
// labels and smoothed series on screen. Pure functions; the GUI thread
// calls them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"

namespace qv::notch_depth_view {

// ---- constants ----

inline constexpr std::string_view BUTTON_LABEL = "🎯 Notch Depth";
// Shots in the trend's rolling median.
inline constexpr int ROLLING_SHOTS = 21;
inline constexpr double NOTCH_DEFAULT_TOLERANCE_M = 0.25;

inline constexpr std::string_view FOOTER =
    "Information only. Each ghost-notch depth is converted through the depth baseline, so a "
    "cluster that moves away from its sensor has drifted since the baseline was taken.";
inline constexpr std::string_view NOT_CALIBRATED =
    "Not calibrated - take a depth baseline from a line with trusted depth sensors (Settings → "
    "Far Field → Geometry → Take depth baseline…). Until then only the depth sensors are shown.";

// Colours of the window's figure.
inline constexpr std::string_view SENSOR_COLOR = "#334155";
inline constexpr std::string_view NOTCH_COLOR = "#0e7490";
inline constexpr std::string_view MEDIAN_COLOR = "#134e4a";
inline constexpr double DOT_ALPHA = 0.35;
inline constexpr std::string_view BAND_COLOR = "#fde68a";
inline constexpr std::string_view TOL_COLOR = "#94a3b8";
// Theme colours the window falls back to when its owner passes none.
inline constexpr std::string_view FALLBACK_OK = "#188a4b";
inline constexpr std::string_view FALLBACK_MUTED = "#647589";

// ---- the state the owner pushes on every tick ----

struct NotchState {
  bool monitoring = false;     // a monitoring run is in progress
  bool far_field_on = false;   // the far field is enabled in the project's settings
  bool depth_check_on = true;  // the depth check is on in those settings
  bool light_mode = false;     // Light Mode: no far field is computed
  double tolerance_m = NOTCH_DEFAULT_TOLERANCE_M;
  bool operator==(const NotchState&) const = default;
};

// The state the main window pushes: from the project's "far_field" setting
// (read by `read_far_field`, merged over the far-field defaults; a read or
// merge that fails counts as the defaults), whether monitoring runs and
// whether Light Mode is on. The tolerance is the setting's
// "depth_tolerance_m", or the default when it is absent or zero, as the End
// of Line report takes it.
NotchState make_notch_state(const std::function<Json()>& read_far_field, bool monitoring,
                            bool light_mode);

// ---- texts, orders and series ----

// The toolbar button's text: the label, plus " · n" when n > 0.
std::string button_label(std::optional<long long> n_outside);

// Sort key of a cluster key: (0, first channel) when the text before the
// first comma reads as an integer, else (1, 0). Sorts using it are stable.
std::pair<int, long long> cluster_order(std::string_view key);
// `keys` sorted by cluster_order, stably.
std::vector<std::string> sorted_clusters(std::vector<std::string> keys);

// A cluster's guns as the End of Line report lists them: "1-4" for a run of
// more than two consecutive guns, else "11, 12"; "–" for none.
std::string gun_label(std::vector<long long> guns);

// Centred rolling median, one output per input: NaN values are skipped, the
// window (2·floor(n/2) + 1 wide) shrinks at the ends, and a window holding
// no number gives NaN.
std::vector<double> rolling_median(const std::vector<double>& values, int n = ROLLING_SHOTS);

// Why there is nothing to draw, in words; nullopt when there is something.
std::optional<std::string> empty_message(const NotchState& state, bool has_data);

}  // namespace qv::notch_depth_view
