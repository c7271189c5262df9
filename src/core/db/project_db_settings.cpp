// The settings table behind a cache, the copy of another project's settings,
// the take-over of the legacy settings file, and the line status marks.
#include <SQLiteCpp/Statement.h>

#include <fstream>
#include <sstream>

#include "core/db/project_db_core.h"

namespace qv {
namespace {

bool is_line_scoped(std::string_view key) {
  for (std::string_view k : project_db::LINE_SCOPED_SETTINGS) {
    if (k == key) return true;
  }
  return false;
}

Json decode_or_raw(const std::string& text) {
  if (auto v = pyjson::try_loads(text)) return *v;
  return Json(text);
}

}  // namespace

Json ProjectDatabase::get_setting(const std::string& key, const Json& default_value) const {
  {
    std::lock_guard lock(_settings_lock);
    if (auto it = _settings_cache.find(key); it != _settings_cache.end()) {
      return it->second ? *it->second : default_value;
    }
  }
  // A miss: a short-lived connection of its own; an open failure goes to the caller.
  auto con = project_db::_connect(db_path_, options_.timeout_s);
  std::optional<Json> read;  // nullopt: no row
  try {
    SQLite::Statement q(*con, "SELECT value FROM settings WHERE key=?");
    q.bind(1, key);
    if (q.executeStep()) read = pyjson::loads(q.getColumn(0).getString());
  } catch (...) {
    return default_value;  // nothing cached: the next call reads again
  }
  {
    std::lock_guard lock(_settings_lock);
    // A value placed meanwhile by set_setting or an import is newer and stays.
    _settings_cache.try_emplace(key, read);
  }
  return read ? *read : default_value;
}

void ProjectDatabase::set_setting(const std::string& key, const Json& value) {
  std::string text =
      pyjson::dumps(value);  // an unencodable value fails here, before anything changes
  Json decoded = pyjson::loads(text);
  std::lock_guard lock(_settings_lock);
  _settings_cache[key] = std::move(decoded);
  // Queued under the lock so that the cache and the queue keep one order.
  enqueue(WriterMessage{"setting", SettingWrite{key, std::move(text)}});
}

Json ProjectDatabase::all_settings() const {
  Json out = Json::object();
  {
    auto con = project_db::_connect(db_path_, options_.timeout_s);
    SQLite::Statement q(*con, "SELECT key, value FROM settings");
    while (q.executeStep())
      out[q.getColumn(0).getString()] = decode_or_raw(q.getColumn(1).getString());
  }
  std::lock_guard lock(_settings_lock);
  for (const auto& [key, value] : _settings_cache) {
    if (value) out[key] = *value;
  }
  return out;
}

long long ProjectDatabase::import_settings_from(const std::string& other_db_path) {
  // Read-only: a mistyped path never becomes a new empty database file.
  std::vector<std::pair<std::string, std::string>> kept;
  {
    auto other = project_db::connect_read_only(std::filesystem::absolute(other_db_path).string(),
                                               options_.timeout_s);
    SQLite::Statement q(*other, "SELECT key, value FROM settings");
    while (q.executeStep()) {
      std::string key = q.getColumn(0).getString();
      if (!is_line_scoped(key)) kept.emplace_back(std::move(key), q.getColumn(1).getString());
    }
  }
  detail::DbCore* core = core_.get();
  const Json count = _run_on_writer("import_settings", [core, kept](SQLite::Database&) -> Json {
    SQLite::Statement& st = core->stmt(project_db::SETTINGS_UPSERT_SQL);
    for (const auto& [key, text] : kept) core->exec_row(st, {key, text, project_db::_utc_iso()});
    core->commit_now();
    return static_cast<long long>(kept.size());
  });
  std::lock_guard lock(_settings_lock);
  for (const auto& [key, text] : kept) _settings_cache[key] = decode_or_raw(text);
  return count.is_number_integer() ? count.get<long long>() : static_cast<long long>(kept.size());
}

bool ProjectDatabase::migrate_json_settings(const std::string& json_path) {
  if (!get_setting("channel_sets").is_null())
    return false;  // the project has channel sets of its own
  std::error_code ec;
  if (!std::filesystem::is_regular_file(json_path, ec)) return false;
  try {
    std::ifstream in(json_path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    const Json doc = pyjson::loads(text.str());
    if (doc.is_object()) {
      for (const char* key : {"channel_sets", "active_set", "source_config"}) {
        if (auto it = doc.find(key); it != doc.end()) set_setting(key, *it);
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

// ---- line status marks ----

Json ProjectDatabase::line_statuses() const {
  const Json stored = get_setting(std::string(project_db::LINE_STATUS_KEY), Json::object());
  Json out = Json::object();
  if (!stored.is_object()) return out;
  for (const auto& [line, entry] : stored.items()) {
    if (!entry.is_object()) continue;
    auto status = entry.find("status");
    if (status == entry.end() || !status->is_string() || *status != project_db::LINE_STATUS_NTBP)
      continue;
    Json reason = "";
    if (auto r = entry.find("reason"); r != entry.end() && !r->is_null()) reason = *r;
    std::string set_utc;
    if (auto t = entry.find("set_utc"); t != entry.end() && pyjson::truthy(*t)) {
      set_utc = t->is_string() ? t->get<std::string>() : (t->is_boolean() ? "True" : t->dump());
    }
    Json mark = Json::object();
    mark["status"] = project_db::LINE_STATUS_NTBP;
    mark["reason"] = project_db::_clean_line_reason(reason);
    mark["set_utc"] = set_utc;
    out[line] = std::move(mark);
  }
  return out;
}

bool ProjectDatabase::set_line_status(const std::optional<std::string>& line_name, bool ntbp,
                                      const Json& reason) {
  const std::string line = line_name.value_or("");
  if (line.empty()) return false;
  std::lock_guard lock(line_status_mutex_);
  Json marks = line_statuses();
  const auto current = marks.find(line);
  if (ntbp) {
    const std::string cleaned = project_db::_clean_line_reason(reason);
    if (current != marks.end() && current->value("reason", std::string()) == cleaned) return false;
    Json mark = Json::object();
    mark["status"] = project_db::LINE_STATUS_NTBP;
    mark["reason"] = cleaned;
    mark["set_utc"] = project_db::_utc_iso();
    marks[line] = std::move(mark);
  } else {
    if (current == marks.end()) return false;
    marks.erase(line);
  }
  set_setting(std::string(project_db::LINE_STATUS_KEY), marks);
  return true;
}

}  // namespace qv
