// The main window's commands whose windows are part of the program today,
// registered with the tool-window registry: Manage Lines and SP Quality
// (modal review dialogs), the Notch Depth window (a tool window of an
// optional module) and the General Settings dialog, whose accepted result
// becomes the running configuration at once.
//
// The window gives what only it knows as callables; GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/app/themes.h"
#include "core/common/pyjson.h"
#include "core/config/channel_sets.h"
#include "qt/app/tool_windows.h"

namespace qv {

namespace notch_depth_view {
class NotchDepthStore;
}

inline constexpr const char* TOOL_LINE_MANAGER = "line_manager";
inline constexpr const char* TOOL_SPEC_CHECK = "spec_check_viewer";
inline constexpr const char* TOOL_NOTCH_DEPTH = "notch_depth";
inline constexpr const char* TOOL_SETTINGS = "general_settings";

// The running configuration and the steps that make a new one current.
// Every hook is optional; an absent one is a step that has nothing to do yet.
struct MainWindowHooks {
  std::function<bool()> monitoring;  // the worker runs
  std::function<Json()> source_config;
  std::function<ChannelSets()> channel_sets;
  std::function<Json()> active_set;
  std::function<void(const std::string&)> log;
  // Applying an accepted settings dialog, in this order after the window has
  // stored the three values and the channel-set configuration is set:
  std::function<void(const ChannelSets&, const Json&, const Json&)> store_config;
  std::function<void()> refresh_expected_nav_masks;
  std::function<void(const Json&)> worker_set_source_config;
  std::function<void(const std::optional<std::set<long long>>&)> push_active_guns;
  std::function<void()> apply_graphs_refresh_interval;
  std::function<void()> apply_neighbour_sound;
  std::function<std::shared_ptr<notch_depth_view::NotchDepthStore>()> notch_store;
  ThemeTokens tokens;
};

// The steps after OK of the settings dialog: store, set the channel sets
// program-wide, nav masks, worker, active guns, refresh interval, neighbour
// sound, save, and the log line "Settings updated and saved.".
void apply_accepted_settings(const ChannelSets& channel_sets, const Json& active_set,
                             const Json& source_config, const MainWindowHooks& hooks);

// `apply_designed_source_config`: a design from the source designer becomes
// the running source configuration (channel sets unchanged), is saved, and
// the log and an information box give its sources and guns.
void apply_designed_source_config(const Json& source_cfg, const MainWindowHooks& hooks,
                                  ProjectPrompts& prompts, QWidget* parent);

void register_main_tools(ToolWindowRegistry& registry, MainWindowHooks hooks);

}  // namespace qv
