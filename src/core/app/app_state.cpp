#include "core/app/app_state.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "core/common/atomic_file.h"
#include "core/common/pyjson.h"

namespace qv::app_state {
namespace {

std::mutex g_env_mutex;
std::optional<AppStateEnv> g_env;  // guarded by g_env_mutex

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return pw->pw_dir;
  return {};
}

// The parsed app state file; nothing when it is missing, unreadable or not JSON.
std::optional<Json> read_state(const std::filesystem::path& file) {
  try {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return pyjson::try_loads(text.str());
  } catch (...) {
    return std::nullopt;
  }
}

// The looks still running when their caller gave up keep this alive.
struct ProbeRound {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::vector<PathState> states;  // guarded by mutex
  std::size_t pending = 0;        // guarded by mutex
};

}  // namespace

AppStateEnv default_env() {
  AppStateEnv e;
  e.state_file = home_folder() / std::string(APP_STATE_FILE_NAME);
  std::error_code ec;
  e.temp_dir = std::filesystem::temp_directory_path(ec);
  if (ec) e.temp_dir = "/tmp";
  return e;
}

AppStateEnv env() {
  std::lock_guard lock(g_env_mutex);
  if (!g_env) g_env = default_env();
  return *g_env;
}

void set_env(AppStateEnv replacement) {
  std::lock_guard lock(g_env_mutex);
  g_env = std::move(replacement);
}

bool is_throwaway_project(const std::string& db_path, const std::filesystem::path& temp_dir) {
  try {
    const auto temp = std::filesystem::weakly_canonical(std::filesystem::absolute(temp_dir));
    const auto db = std::filesystem::weakly_canonical(std::filesystem::absolute(db_path));
    auto t = temp.begin();
    auto d = db.begin();
    for (; t != temp.end(); ++t, ++d) {
      if (t->empty()) continue;  // a trailing separator of the folder
      if (d == db.end() || *t != *d) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

void set_last_project(const std::string& db_path) { set_last_project(db_path, env()); }

void set_last_project(const std::string& db_path, const AppStateEnv& where) {
  try {
    if (is_throwaway_project(db_path, where.temp_dir)) return;
    Json state = read_state(where.state_file).value_or(Json::object());
    // A file that holds something other than an object, or a recent list that
    // is not a list, is left as it is rather than overwritten.
    if (!state.is_object()) return;
    state["last_project_db"] = db_path;
    Json recent = Json::array();
    if (auto it = state.find("recent_projects"); it != state.end()) {
      if (!it->is_array()) return;
      recent = *it;
    }
    for (auto it = recent.begin(); it != recent.end(); ++it) {
      if (it->is_string() && it->get_ref<const std::string&>() == db_path) {
        recent.erase(it);
        break;
      }
    }
    recent.insert(recent.begin(), Json(db_path));
    if (recent.size() > MAX_RECENT_PROJECTS)
      recent.erase(recent.begin() + MAX_RECENT_PROJECTS, recent.end());
    state["recent_projects"] = std::move(recent);
    atomic_file::write(where.state_file, pyjson::dumps_indent(state, 2));
  } catch (...) {
    // Remembering the project is a convenience; it never stops an opening.
  }
}

std::vector<PathState> probe_regular_files(const std::vector<std::string>& paths,
                                           double timeout_s) {
  auto round = std::make_shared<ProbeRound>();
  round->states.assign(paths.size(), PathState::no_answer);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    {
      std::lock_guard lock(round->mutex);
      ++round->pending;
    }
    try {
      std::thread([round, i, path = paths[i]] {
        std::error_code ec;
        const bool file = std::filesystem::is_regular_file(path, ec);
        std::lock_guard lock(round->mutex);
        round->states[i] = file ? PathState::file : PathState::not_file;
        if (--round->pending == 0) round->done_cv.notify_all();
      }).detach();
    } catch (...) {
      // No thread for this look: it stays unanswered.
      std::lock_guard lock(round->mutex);
      --round->pending;
    }
  }
  std::unique_lock lock(round->mutex);
  round->done_cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeout_s)),
                          [&] { return round->pending == 0; });
  return round->states;
}

std::optional<std::string> get_last_project() {
  return get_last_project(
      env(), [](const std::vector<std::string>& paths) { return probe_regular_files(paths); });
}

std::optional<std::string> get_last_project(const AppStateEnv& where, const PathProbe& probe) {
  try {
    const auto state = read_state(where.state_file);
    if (!state || !state->is_object()) return std::nullopt;
    const auto it = state->find("last_project_db");
    if (it == state->end() || !it->is_string()) return std::nullopt;
    std::string path = it->get<std::string>();
    if (path.empty()) return std::nullopt;
    const auto states = probe({path});
    if (states.size() == 1 && states[0] == PathState::file) return path;
  } catch (...) {
  }
  return std::nullopt;
}

std::vector<std::string> get_recent_projects() {
  return get_recent_projects(
      env(), [](const std::vector<std::string>& paths) { return probe_regular_files(paths); });
}

std::vector<std::string> get_recent_projects(const AppStateEnv& where, const PathProbe& probe) {
  try {
    const auto state = read_state(where.state_file);
    if (!state || !state->is_object()) return {};
    const auto it = state->find("recent_projects");
    if (it == state->end() || !it->is_array()) return {};
    std::vector<std::string> stored;
    for (const auto& entry : *it) {
      if (entry.is_string()) stored.push_back(entry.get<std::string>());
    }
    const auto states = probe(stored);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < stored.size() && i < states.size(); ++i) {
      if (states[i] == PathState::file) out.push_back(stored[i]);
    }
    return out;
  } catch (...) {
    return {};
  }
}

StoredProjects get_stored_projects() { return get_stored_projects(env()); }

StoredProjects get_stored_projects(const AppStateEnv& where) {
  StoredProjects out;
  try {
    const auto state = read_state(where.state_file);
    if (!state || !state->is_object()) return out;
    if (auto it = state->find("last_project_db");
        it != state->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      out.last = it->get<std::string>();
    }
    if (auto it = state->find("recent_projects"); it != state->end() && it->is_array()) {
      for (const auto& entry : *it) {
        if (entry.is_string() && !entry.get_ref<const std::string&>().empty())
          out.recent.push_back(entry.get<std::string>());
      }
    }
  } catch (...) {
    return {};
  }
  return out;
}

}  // namespace qv::app_state
