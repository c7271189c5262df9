#include "core/app/app_state.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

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
    Json state = Json::object();
    std::error_code ec;
    if (std::filesystem::exists(where.state_file, ec)) {
      std::ifstream in(where.state_file, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (in && !in.bad()) {
        if (auto parsed = pyjson::try_loads(text.str())) state = std::move(*parsed);
      }
    }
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

}  // namespace qv::app_state
