// The per-user app state file (`.quorvane_app_state.json` in the home folder):
// the last opened project database and the ten most recent ones.
//
// No operation here fails or reports: every failure while reading or writing
// the file is swallowed (an unreadable file reads as absent), and databases in
// the system's temporary folder are never recorded. The file's location and
// the temporary folder are fixed once per process and can be replaced for
// tests, so that no test ever writes to the real home folder. No lock is
// taken: the file is replaced whole (temporary file and rename), so a reader
// never sees half a file.
//
// The readers that check stored paths on disk (get_last_project,
// get_recent_projects) ask a bounded probe, so a project on a stalled network
// drive delays them by PATH_PROBE_TIMEOUT_S at most and counts as absent;
// get_stored_projects touches nothing but the app state file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What a bounded look at a stored path found.
enum class PathState { file, not_file, no_answer };
// Looks at every path at once and answers one state per path, in order,
// within its own bound; a path whose look did not end in time is no_answer.
using PathProbe = std::function<std::vector<PathState>(const std::vector<std::string>& paths)>;

// Longest wait for the drives that hold the stored projects.
inline constexpr double PATH_PROBE_TIMEOUT_S = 5.0;

// The default probe: one short-lived detached thread per path tests whether
// it is an existing regular file (links followed). A look that hangs is
// abandoned, never waited for beyond `timeout_s`; what it uses outlives it.
std::vector<PathState> probe_regular_files(const std::vector<std::string>& paths,
                                           double timeout_s = PATH_PROBE_TIMEOUT_S);

// The stored last project when it names an existing regular file; otherwise
// (no file, unreadable, malformed, a folder, no answer) nothing.
std::optional<std::string> get_last_project();
std::optional<std::string> get_last_project(const AppStateEnv& where, const PathProbe& probe);

// The stored recent list, in stored order, kept to the entries that name
// existing regular files (no de-duplication, no limit). A list that is not a
// list, and entries that are not texts, give nothing.
std::vector<std::string> get_recent_projects();
std::vector<std::string> get_recent_projects(const AppStateEnv& where, const PathProbe& probe);

// The last project and the recent list exactly as stored (non-empty texts
// only), without looking at any project file.
struct StoredProjects {
  std::optional<std::string> last;
  std::vector<std::string> recent;
};
StoredProjects get_stored_projects();
StoredProjects get_stored_projects(const AppStateEnv& where);

}  // namespace qv::app_state
