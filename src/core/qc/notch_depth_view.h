// The live Notch Depth view, toolkit-free half: the state record its owner
// pushes on every tick and the constants that the view's store, texts and
// window share. The view measures nothing: the worker reads every shot's
// cluster depths (farfield_depth), and every median, difference and verdict
// shown is line_depth_summary's, the same as the End of Line report's.
#pragma once

#include <array>
#include <functional>
#include <string_view>
#include <utility>

#include "core/common/pyjson.h"
#include "core/qc/farfield_depth.h"

namespace qv::notch_depth_view {

// What the owner knows and the window cannot; a fresh value on every tick.
// Default-constructed, it is what a window shows before the first push.
struct NotchState {
  bool monitoring = false;     // a monitoring session runs (Start to Stop)
  bool far_field_on = false;   // the far field is enabled in the far-field settings
  bool depth_check_on = true;  // the depth check is on in those settings
  bool light_mode = false;     // Light Mode: no far field, no notch depth
  double tolerance_m = farfield_depth::DEFAULT_TOLERANCE_M;

  bool operator==(const NotchState&) const = default;
};

// The owner's state from the project's "far_field" setting, completed from
// the far-field defaults; when `read_far_field` throws, or its value cannot be
// merged, the state is built from the defaults alone. The tolerance follows
// the report's rule (farfield_depth::depth_tolerance_m).
NotchState notch_state(const std::function<Json()>& read_far_field, bool monitoring,
                       bool light_mode);

inline constexpr std::string_view BUTTON_LABEL = "🎯 Notch Depth";
inline constexpr int ROLLING_SHOTS = 21;  // centred rolling median of the trend, in shots

// Colours of the cluster and trend charts.
inline constexpr std::string_view SENSOR_COLOR = "#334155";  // depth-sensor markers and line
inline constexpr std::string_view NOTCH_COLOR = "#0e7490";   // notch markers, whisker, selection
inline constexpr std::string_view MEDIAN_COLOR = "#134e4a";  // rolling median of the trend
inline constexpr double DOT_ALPHA = 0.35;                    // single-shot notch dots
inline constexpr std::string_view BAND_COLOR = "#fde68a";    // a cluster beyond tolerance
inline constexpr std::string_view TOL_COLOR = "#94a3b8";     // sensor-notch stems, ± band

inline constexpr std::string_view FOOTER =
    "Information only. Each ghost-notch depth is converted through the depth baseline, so a "
    "cluster that moves away from its sensor has drifted since the baseline was taken.";
inline constexpr std::string_view NOT_CALIBRATED =
    "Not calibrated - take a depth baseline from a line with trusted depth sensors (Settings → "
    "Far Field → Geometry → Take depth baseline…). Until then only the depth sensors are shown.";

// Theme colours used when the owner passes none: "ok" for the live marker,
// "muted" for the stopped marker and the footer.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> _FALLBACK_TOKENS{
    {{"ok", "#188a4b"}, {"muted", "#647589"}}};

}  // namespace qv::notch_depth_view
