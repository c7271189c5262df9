// The per-user app state file (`.quorvane_app_state.json` in the home folder):
// the last opened project database and the ten most recent ones.
//
// set_last_project never fails and never reports: every failure while reading
// or writing the file is swallowed, and databases in the system's temporary
// folder are never recorded. The file's location and the temporary folder are
// fixed once per process and can be replaced for tests, so that no test ever
// writes to the real home folder. No lock is taken: the file is replaced whole
// (temporary file and rename), so a reader never sees half a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::app_state {

inline constexpr std::string_view APP_STATE_FILE_NAME = ".quorvane_app_state.json";
inline constexpr std::size_t MAX_RECENT_PROJECTS = 10;

struct AppStateEnv {
  std::filesystem::path state_file;  // the app state file
  std::filesystem::path temp_dir;    // the system's temporary folder
};

// HOME (else the user database's home) joined with the file name, and the
// temporary folder the platform reports; computed on first use.
AppStateEnv default_env();
// The environment in force (the default unless set_env replaced it).
AppStateEnv env();
void set_env(AppStateEnv replacement);

// `_is_throwaway_project`: true when `db_path`, symbolic links resolved, is the
// temporary folder or lies below it (whole path components compared). Any
// failure counts as "not temporary".
bool is_throwaway_project(const std::string& db_path, const std::filesystem::path& temp_dir);

// Records `db_path` as the last project and at the head of the recent list
// (removed from its old place, list cut to ten). Silent on every failure.
void set_last_project(const std::string& db_path);
void set_last_project(const std::string& db_path, const AppStateEnv& where);

}  // namespace qv::app_state
