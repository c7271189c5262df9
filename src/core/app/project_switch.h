// The main window's rules and texts around the open project: switching it,
// the WAL warning, the tool-window openers' boxes, the shot-management
// set-up offer and the values handed to shot management.
//
// Pure functions; the window calls them on the GUI thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/pyjson.h"

namespace qv::project_switch {

inline constexpr const char* MONITORING_ACTIVE_TITLE = "Monitoring active";
inline constexpr const char* MONITORING_ACTIVE_TEXT = "Stop monitoring before switching projects.";
inline constexpr const char* WAL_BOX_TITLE = "Project database";
inline constexpr int SETUP_OFFER_AFTER_START_MS = 1500;
inline constexpr int SETUP_OFFER_AFTER_SWITCH_MS = 800;
inline constexpr int SETUP_DIALOG_DELAY_MS = 300;

// "Switched to project database: <path>" and "Project directory: <dir>".
std::vector<std::string> switched_log_lines(const std::string& db_path,
                                            const std::string& project_dir);
// "WARNING: <text>"; none for an absent or empty warning.
std::optional<std::string> wal_warning_log(const std::optional<std::string>& journal_warning);

// ---- tool windows ----
inline constexpr const char* NO_PROJECT_TITLE = "No Project";
inline constexpr const char* NO_PROJECT_TEXT = "No project database is open. Use 📁 Project… first.";
std::string window_failed_text(const std::string& error);
// The handover's project name: the database file's name without its folder
// and its last extension ("a.b.db" -> "a.b"); empty when there is none.
std::string project_name(const std::string& db_path);

// ---- shot management ----
// The shot-point increment: the stored `sp_increment` unless it is missing,
// not a number or zero, else 1.0.
double sp_increment(const std::optional<Json>& stored);

inline constexpr const char* SETUP_TITLE = "Shot management";
inline constexpr const char* SETUP_TEXT = "Set up shot management for this project?";
extern const char* const SETUP_INFORMATIVE;
inline constexpr const char* SETUP_NOW = "Set up now…";
inline constexpr const char* SETUP_LATER = "Later";
inline constexpr const char* SETUP_NEVER = "Don't ask for this project";
inline constexpr const char* SETUP_NOW_STYLE =
    "QPushButton {{ background: {accent}; color: #ffffff; border: 1px solid {accent}; "
    "border-radius: 6px; padding: 4px 12px; font-weight: 600; }}";
// {"dismissed": true}
Json dismissed_record();

// Whether the offer asks: the tool is there and a project open; the set-up
// state was read (`is_set_up` and `stored_setup` present) and says neither
// set up nor dismissed; monitoring is off and no other window is modal.
struct SetupOfferState {
  bool tool_available = false;
  bool has_db = false;
  std::optional<bool> is_set_up;     // nullopt: reading it failed
  std::optional<Json> stored_setup;  // nullopt: reading it failed
  bool monitoring = false;
  bool modal_open = false;
};
bool should_offer_setup(const SetupOfferState& s);

}  // namespace qv::project_switch
