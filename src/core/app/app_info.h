// What the program is: its version text and its optional tools.
//
// Eleven of the program's own tools are optional. Each is built only when its
// CMake option QV_TOOL_<NAME> is on (all are off until the tool's module is
// part of the tree), and each has a run-time "available" flag that starts as
// built and can be switched off, so that every "tool absent" behaviour can be
// exercised without a rebuild. An absent tool switches itself off without a
// message. Reading the flags is safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace qv::app_info {

inline constexpr std::string_view APP_VERSION = "2.31.0";

enum class OptionalTool {
  notch_depth_view,
  neighbour_watch,
  drift_qc,
  gun_health,
  shift_handover,
  survey_board,
  shot_control,
  drop_test_window,
  neighbour_alarm,
  auto_run,
  main_layouts,
};

inline constexpr std::array<std::string_view, 11> OPTIONAL_TOOL_NAMES = {
    "notch_depth_view", "neighbour_watch", "drift_qc",     "gun_health",
    "shift_handover",   "survey_board",    "shot_control", "drop_test_window",
    "neighbour_alarm",  "auto_run",        "main_layouts"};

std::string_view tool_name(OptionalTool tool);
std::optional<OptionalTool> tool_named(std::string_view name);

// Whether the tool was built into this program.
bool tool_built(OptionalTool tool);
// Whether the program uses the tool: built, and not switched off.
bool tool_available(OptionalTool tool);
// Switches the tool on or off for this run; a tool that was not built stays
// off. Returns whether it is available now.
bool set_tool_available(OptionalTool tool, bool available);

}  // namespace qv::app_info
