// Constants that several windows of the main program share and that belong to
// no one module. The other shared constants of the main program live with
// the code that owns them: the default channel sets and active set
// (config/channel_sets), the default source configuration
// (config/source_config), the default autocorrelation window
// (decoding/trace_readers), the header lengths (decoding/segd_decoder), the
// legacy settings file and the current project database (db/settings_store),
// the program folder of the gun map (config/gun_map).
#pragma once

#include <string_view>
#include <utility>

namespace qv::program_constants {

// The similarity colour scale of a new heat map: minimum and maximum.
inline constexpr std::pair<double, double> DEFAULT_COLOR_LIMITS = {0.9, 1.0};
// A heat-map cell whose similarity is below this counts as a problem.
inline constexpr double PROBLEM_THRESHOLD = 0.998;
// The heat-map badge is green while the share of problem cells (in %) is
// below PROBLEM_PCT_WARNING, yellow while below PROBLEM_PCT_ALERT, red beyond.
inline constexpr double PROBLEM_PCT_WARNING = 5.0;
inline constexpr double PROBLEM_PCT_ALERT = 15.0;
// The field separator of the header viewer's CSV export: five spaces.
inline constexpr std::string_view CSV_SEP = "     ";

}  // namespace qv::program_constants
