#include "core/db/settings_store.h"

#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "core/common/atomic_file.h"

namespace qv::settings_store {
namespace {

std::mutex g_mutex;
std::shared_ptr<ProjectDatabase> g_project_db;         // guarded by g_mutex
std::optional<std::filesystem::path> g_settings_file;  // guarded by g_mutex

void print_line(const std::string& line) { std::cout << line << std::endl; }

channel_sets::ProjectSettings load_from_db(ProjectDatabase& db) {
  db.migrate_json_settings(settings_file().string());
  channel_sets::ProjectSettings out = channel_sets::default_settings();
  const Json raw_sets = db.get_setting("channel_sets");
  if (pyjson::truthy(raw_sets)) {
    out.channel_sets = channel_sets::channel_sets_from_json(raw_sets);
  }
  out.active_set = db.get_setting("active_set", Json(channel_sets::DEFAULT_ACTIVE_SET));
  SourceConfig config = source_config::normalize_source_config(
      db.get_setting("source_config", source_config::to_json(out.source_config)));
  if (!config.sources.empty()) out.source_config = std::move(config);
  return out;
}

}  // namespace

void set_project_db(std::shared_ptr<ProjectDatabase> db) {
  std::lock_guard lock(g_mutex);
  g_project_db = std::move(db);
}

std::shared_ptr<ProjectDatabase> project_db() {
  std::lock_guard lock(g_mutex);
  return g_project_db;
}

void set_settings_file(std::filesystem::path path) {
  std::lock_guard lock(g_mutex);
  g_settings_file = std::move(path);
}

std::filesystem::path settings_file() {
  std::lock_guard lock(g_mutex);
  return g_settings_file ? *g_settings_file : std::filesystem::path(SETTINGS_FILE);
}

channel_sets::ProjectSettings load_settings() {
  if (auto db = project_db()) {
    try {
      return load_from_db(*db);
    } catch (const std::exception& e) {
      print_line(std::string("Error loading settings from project DB: ") + e.what());
      return channel_sets::default_settings();
    }
  }
  const auto path = settings_file();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return channel_sets::default_settings();
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return channel_sets::default_settings();
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return channel_sets::default_settings();
    return channel_sets::settings_from_legacy_text(text.str());
  } catch (...) {
    return channel_sets::default_settings();
  }
}

void save_settings(const ChannelSets& sets, const Json& active_set, const Json& source_config) {
  const Json stored =
      channel_sets::stored_form(sets, active_set, source_config);  // may throw to the caller
  if (auto db = project_db()) {
    try {
      db->set_setting("channel_sets", stored.at("channel_sets"));
      db->set_setting("active_set", stored.at("active_set"));
      db->set_setting("source_config", stored.at("source_config"));
      return;
    } catch (const std::exception& e) {
      print_line(std::string("Error saving settings to project DB: ") + e.what());
    }
  }
  try {
    atomic_file::write(settings_file(), pyjson::dumps_indent(stored, 2));
  } catch (const std::exception& e) {
    print_line(std::string("Error saving settings: ") + e.what());
  }
}

}  // namespace qv::settings_store
