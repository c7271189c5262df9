#include "core/app/app_info.h"

#include <atomic>

namespace qv::app_info {
namespace {

constexpr std::array<bool, OPTIONAL_TOOL_NAMES.size()> BUILT = {
    QV_TOOL_NOTCH_DEPTH_VIEW != 0, QV_TOOL_NEIGHBOUR_WATCH != 0,  QV_TOOL_DRIFT_QC != 0,
    QV_TOOL_GUN_HEALTH != 0,       QV_TOOL_SHIFT_HANDOVER != 0,   QV_TOOL_SURVEY_BOARD != 0,
    QV_TOOL_SHOT_CONTROL != 0,     QV_TOOL_DROP_TEST_WINDOW != 0, QV_TOOL_NEIGHBOUR_ALARM != 0,
    QV_TOOL_AUTO_RUN != 0,         QV_TOOL_MAIN_LAYOUTS != 0};

// The run-time flags, each starting as built.
struct Flags {
  std::array<std::atomic<bool>, OPTIONAL_TOOL_NAMES.size()> available;
  Flags() {
    for (std::size_t i = 0; i < available.size(); ++i) available[i].store(BUILT[i]);
  }
};

std::array<std::atomic<bool>, OPTIONAL_TOOL_NAMES.size()>& flags() {
  static Flags f;
  return f.available;
}

std::size_t index(OptionalTool tool) { return static_cast<std::size_t>(tool); }

}  // namespace

std::string_view tool_name(OptionalTool tool) { return OPTIONAL_TOOL_NAMES[index(tool)]; }

std::optional<OptionalTool> tool_named(std::string_view name) {
  for (std::size_t i = 0; i < OPTIONAL_TOOL_NAMES.size(); ++i)
    if (OPTIONAL_TOOL_NAMES[i] == name) return static_cast<OptionalTool>(i);
  return std::nullopt;
}

bool tool_built(OptionalTool tool) { return BUILT[index(tool)]; }

bool tool_available(OptionalTool tool) { return flags()[index(tool)].load(); }

bool set_tool_available(OptionalTool tool, bool available) {
  const bool now = available && tool_built(tool);
  flags()[index(tool)].store(now);
  return now;
}

}  // namespace qv::app_info
