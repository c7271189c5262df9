// Line purge (a re-run replaces a line's data) and line delete (the user's
// permanent delete), the row delete in chunks they share, and the per-shot
// NPZ files of a line.
#include <algorithm>

#include "core/common/pyfmt.h"
#include "core/db/project_db_core.h"

namespace qv {
namespace {

const std::string& chunk_delete_sql() {
  static const std::string sql =
      "DELETE FROM shot_data WHERE rowid IN (SELECT rowid FROM shot_data WHERE line_name=? LIMIT "
      "?)";
  return sql;
}

void add_unique(std::vector<std::filesystem::path>& into,
                const std::vector<std::filesystem::path>& more) {
  for (const auto& p : more) {
    if (std::find(into.begin(), into.end(), p) == into.end()) into.push_back(p);
  }
}

bool is_busy(const SQLite::Exception& e) {
  return project_db::is_locked_error(std::make_exception_ptr(e));
}

}  // namespace

namespace detail {

bool DbCore::_delete_line_now(const std::string& line,
                              const std::vector<std::filesystem::path>& npz_files) {
  auto keep_pending = [&] { add_unique(_pending_deletes[line], npz_files); };

  // Chunks, each committed before the next, so the write lock is released
  // between them and queued writes are not starved by a long line.
  for (;;) {
    long long deleted = 0;
    const OpResult r = _retry_op("delete_line", [&] {
      isolated([&] {
        deleted = exec_row(stmt(chunk_delete_sql()), {line, project_db::DELETE_CHUNK_ROWS});
        commit_now();
      });
    });
    if (!r.ok()) {
      keep_pending();
      _emit("[ProjectDB] line '" + line +
            "': old rows not yet deleted - its new shots are held back until the delete succeeds");
      return false;
    }
    if (deleted < project_db::DELETE_CHUNK_ROWS) break;
  }

  const OpResult r = _retry_op("delete_line far_field", [&] {
    isolated([&] {
      exec_row(stmt("DELETE FROM far_field WHERE line_name=?"), {line});
      exec_row(stmt("DELETE FROM hydrophone_qc WHERE line_name=?"), {line});
      commit_now();
    });
  });
  if (!r.ok()) {
    keep_pending();
    return false;
  }

  std::vector<std::filesystem::path> files = npz_files;
  if (auto it = _pending_deletes.find(line); it != _pending_deletes.end()) {
    add_unique(files, it->second);
    _pending_deletes.erase(it);
  }
  _delete_line_npz(line, files);
  _bump_data_version();
  return true;
}

bool DbCore::_clear_line_history(const std::string& line) {
  _retry_op("clear line history", [&] {
    isolated([&] {
      for (const char* table :
           {"gun_line_stats", "line_summary", "drift_events", "shot_brief", "line_auto"}) {
        exec_row(stmt(std::string("DELETE FROM ") + table + " WHERE line_name=?"), {line});
      }
      commit_now();
    });
  });
  return true;  // a stale summary until the re-run writes it again, never lost shot data
}

bool DbCore::_mark_line_deleted(const std::string& line) {
  _retry_op("mark line deleted", [&] {
    isolated([&] {
      exec_row(stmt("UPDATE line_summary SET deleted_utc=? WHERE line_name=?"),
               {project_db::_utc_iso(), line});
      commit_now();
    });
  });
  return true;
}

void DbCore::_delete_line_npz(const std::string& line,
                              const std::vector<std::filesystem::path>& files) {
  std::size_t removed = 0;
  for (const auto& path : files) {
    std::error_code ec;
    const bool gone = std::filesystem::remove(path, ec);
    if (ec) {
      _emit("[ProjectDB] could not delete " + path.string() + ": " + ec.message());
    } else if (gone) {
      ++removed;
    }
    // A file that is no longer there was removed by someone else: nothing to say.
  }
  if (removed > 0) {
    _emit("[ProjectDB] line '" + line + "': removed " + std::to_string(removed) +
          " NPZ shot file(s)");
  }
}

std::vector<std::filesystem::path> DbCore::_npz_paths_for_line(const std::string& line) const {
  return _npz_paths_for_lines({line}).front();
}

std::vector<std::vector<std::filesystem::path>> DbCore::_npz_paths_for_lines(
    const std::vector<std::string>& lines) const {
  std::vector<std::vector<std::filesystem::path>> out(lines.size());
  std::vector<std::string> prefixes;
  prefixes.reserve(lines.size());
  for (const auto& line : lines) prefixes.push_back(project_db::sanitize_line_for_filename(line));
  const std::filesystem::path root = std::filesystem::path(project_dir) / "npz";
  std::error_code ec;
  if (lines.empty() || !std::filesystem::is_directory(root, ec)) return out;
  // Each folder is listed once for all the lines: a project holds many
  // lines and thousands of shot files per line.
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string folder = it->path().filename().string();
    if (folder.empty() || folder.front() == '.') continue;
    const std::filesystem::path shots = it->path() / "shots";
    std::error_code sec;
    if (!std::filesystem::is_directory(shots, sec)) continue;
    std::vector<std::vector<std::filesystem::path>> by_sp(lines.size());
    std::vector<std::vector<std::filesystem::path>> by_idx(lines.size());
    for (std::filesystem::directory_iterator f(shots, sec), fend; !sec && f != fend;
         f.increment(sec)) {
      const std::string name = f->path().filename().string();
      for (std::size_t i = 0; i < lines.size(); ++i) {
        switch (project_db::npz_shot_form(name, prefixes[i])) {
          case project_db::NpzShotForm::ShotPoint:
            by_sp[i].push_back(f->path());
            break;
          case project_db::NpzShotForm::Index:
            by_idx[i].push_back(f->path());
            break;
          case project_db::NpzShotForm::None:
            break;
        }
      }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      out[i].insert(out[i].end(), by_sp[i].begin(), by_sp[i].end());
      out[i].insert(out[i].end(), by_idx[i].begin(), by_idx[i].end());
    }
  }
  return out;
}

}  // namespace detail

std::vector<std::filesystem::path> ProjectDatabase::npz_paths_for_line(
    const std::string& line_name) const {
  return core_->_npz_paths_for_line(line_name);
}

std::vector<std::vector<std::filesystem::path>> ProjectDatabase::npz_paths_for_lines(
    const std::vector<std::string>& line_names) const {
  return core_->_npz_paths_for_lines(line_names);
}

void ProjectDatabase::queue_line_delete(const std::string& line) {
  enqueue(WriterMessage{"delete_line", LineDeleteRequest{line, core_->_npz_paths_for_line(line)}});
}

bool ProjectDatabase::purge_line(const std::optional<std::string>& line_name, double timeout_s) {
  const std::string line = line_name.value_or("");
  if (line.empty()) return true;
  if (!claim_session_line(line)) return true;  // claimed once per session, whatever the outcome
  // The files are fixed now: those the new run writes afterwards are not the old run's.
  auto files = core_->_npz_paths_for_line(line);
  detail::DbCore* core = core_.get();
  try {
    const Json result = _run_on_writer(
        "purge_line",
        [core, line, files](SQLite::Database&) -> Json {
          const bool clean = core->_delete_line_now(line, files);
          if (clean) core->_clear_line_history(line);
          return clean;
        },
        timeout_s);
    return result.is_boolean() && result.get<bool>();
  } catch (const SQLite::Exception& e) {
    if (!is_busy(e)) throw;
    _emit("[ProjectDB] line '" + line + "': could not be cleared within " +
          pyfmt::format_g(timeout_s) +
          "s - clearing continues in the background and this line's new shots are held until it "
          "finishes");
    return false;
  }
}

bool ProjectDatabase::delete_line(const std::optional<std::string>& line_name, double timeout_s) {
  const std::string line = line_name.value_or("");
  if (line.empty()) return true;
  set_line_status(line, false);
  auto files = core_->_npz_paths_for_line(line);
  detail::DbCore* core = core_.get();
  try {
    const Json result = _run_on_writer(
        "delete_line",
        [core, line, files](SQLite::Database&) -> Json {
          const bool gone = core->_delete_line_now(line, files);
          if (gone) core->_mark_line_deleted(line);
          return gone;
        },
        timeout_s);
    return result.is_boolean() && result.get<bool>();
  } catch (const SQLite::Exception& e) {
    if (!is_busy(e)) throw;
    _emit("[ProjectDB] line '" + line + "': delete did not finish within " +
          pyfmt::format_g(timeout_s) + "s - it continues in the background");
    return false;
  }
}

}  // namespace qv
