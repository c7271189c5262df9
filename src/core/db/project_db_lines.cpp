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

// Line deletes not finished yet, kept in the file itself: the line, what the
// delete is for, how far it got and the NPZ files it is to remove.
constexpr const char* PENDING_TABLE = "line_delete_pending";
constexpr const char* STAGE_ROWS = "rows";    // rows of the line may be left
constexpr const char* STAGE_AFTER = "after";  // only the history or the stamp is left

const char* kind_text(detail::LineDeleteKind kind) {
  return kind == detail::LineDeleteKind::user ? "delete" : "purge";
}

std::string files_to_json(const std::vector<std::filesystem::path>& files) {
  Json list = Json::array();
  for (const auto& f : files) list.push_back(f.string());
  return list.dump();
}

std::vector<std::filesystem::path> files_from_json(const std::string& text) {
  std::vector<std::filesystem::path> out;
  const auto list = pyjson::try_loads(text);
  if (!list || !list->is_array()) return out;
  for (const auto& f : *list)
    if (f.is_string()) out.emplace_back(f.get<std::string>());
  return out;
}

}  // namespace

namespace detail {

void DbCore::ensure_pending_table() {
  // Run every time (it writes nothing once the table exists): a creation
  // rolled back with its transaction must not be taken for done.
  con->exec(std::string("CREATE TABLE IF NOT EXISTS ") + PENDING_TABLE +
            " (line_name TEXT PRIMARY KEY, kind TEXT NOT NULL, stage TEXT NOT NULL, "
            "npz_files TEXT NOT NULL, requested_utc TEXT)");
}

bool DbCore::_delete_line_now(const std::string& line,
                              const std::vector<std::filesystem::path>& npz_files,
                              LineDeleteKind kind) {
  auto keep_pending = [&] {
    auto& entry = _pending_deletes[line];
    add_unique(entry.files, npz_files);
    entry.kind = kind;
  };
  auto report_held = [&] {
    keep_pending();
    _emit("[ProjectDB] line '" + line +
          "': old rows not yet deleted - its new shots are held back until the delete succeeds");
  };

  // Recorded first: a delete the process does not live to finish is finished
  // at the next opening, and never leaves part of the line (or of a shot).
  std::vector<std::filesystem::path> files = npz_files;
  if (auto it = _pending_deletes.find(line); it != _pending_deletes.end())
    add_unique(files, it->second.files);
  OpResult r = _retry_op("delete_line", [&] {
    isolated([&] {
      ensure_pending_table();
      std::vector<std::filesystem::path> all = files;
      {
        SQLite::Statement& q =
            stmt(std::string("SELECT npz_files FROM ") + PENDING_TABLE + " WHERE line_name=?");
        q.tryReset();
        q.bind(1, line);
        if (q.executeStep()) add_unique(all, files_from_json(q.getColumn(0).getString()));
        q.tryReset();
      }
      exec_row(stmt(std::string("INSERT OR REPLACE INTO ") + PENDING_TABLE +
                    " (line_name, kind, stage, npz_files, requested_utc) VALUES (?, ?, ?, ?, ?)"),
               {line, std::string(kind_text(kind)), std::string(STAGE_ROWS), files_to_json(all),
                project_db::_utc_iso()});
      commit_now();
      files = std::move(all);
    });
  });
  if (!r.ok()) {
    report_held();
    return false;
  }

  // Chunks, each committed before the next, so the write lock is released
  // between them and queued writes are not starved by a long line.
  for (;;) {
    long long deleted = 0;
    r = _retry_op("delete_line", [&] {
      isolated([&] {
        deleted = exec_row(stmt(chunk_delete_sql()), {line, project_db::DELETE_CHUNK_ROWS});
        commit_now();
      });
    });
    if (!r.ok()) {
      report_held();
      return false;
    }
    if (deleted < project_db::DELETE_CHUNK_ROWS) break;
  }

  r = _retry_op("delete_line far_field", [&] {
    isolated([&] {
      exec_row(stmt("DELETE FROM far_field WHERE line_name=?"), {line});
      exec_row(stmt("DELETE FROM hydrophone_qc WHERE line_name=?"), {line});
      // The rows are gone: what is left to do is the history or the stamp.
      exec_row(stmt(std::string("UPDATE ") + PENDING_TABLE + " SET stage='" + STAGE_AFTER +
                    "' WHERE line_name=?"),
               {line});
      commit_now();
    });
  });
  if (!r.ok()) {
    keep_pending();
    return false;
  }

  _pending_deletes.erase(line);
  _delete_line_npz(line, files);
  _bump_data_version();
  return true;
}

bool DbCore::_clear_line_history(const std::string& line) {
  const OpResult r = _retry_op("clear line history", [&] {
    isolated([&] {
      for (const char* table :
           {"gun_line_stats", "line_summary", "drift_events", "shot_brief", "line_auto"}) {
        exec_row(stmt(std::string("DELETE FROM ") + table + " WHERE line_name=?"), {line});
      }
      ensure_pending_table();
      exec_row(stmt(std::string("DELETE FROM ") + PENDING_TABLE + " WHERE line_name=?"), {line});
      commit_now();
    });
  });
  // A stale summary until the re-run writes it again, never lost shot data;
  // but the record must go, or a later opening would clear the re-run's history.
  if (!r.ok()) drop_line_record(line);
  return true;
}

bool DbCore::_mark_line_deleted(const std::string& line) {
  // A failure leaves the record: the next opening stamps the line then.
  _retry_op("mark line deleted", [&] {
    isolated([&] {
      exec_row(stmt("UPDATE line_summary SET deleted_utc=? WHERE line_name=?"),
               {project_db::_utc_iso(), line});
      ensure_pending_table();
      exec_row(stmt(std::string("DELETE FROM ") + PENDING_TABLE + " WHERE line_name=?"), {line});
      commit_now();
    });
  });
  return true;
}

void DbCore::drop_line_record(const std::string& line) {
  _retry_op("delete_line", [&] {
    isolated([&] {
      ensure_pending_table();
      exec_row(stmt(std::string("DELETE FROM ") + PENDING_TABLE + " WHERE line_name=?"), {line});
      commit_now();
    });
  });
}

bool DbCore::retry_line_delete(const std::string& line) {
  const auto it = _pending_deletes.find(line);
  if (it == _pending_deletes.end()) return true;
  const PendingLineDelete entry = it->second;
  if (!_delete_line_now(line, entry.files, entry.kind)) return false;
  // A purge finished here leaves the history to the re-run that now writes it.
  if (entry.kind == LineDeleteKind::user) {
    _mark_line_deleted(line);
  } else {
    drop_line_record(line);
  }
  return true;
}

void DbCore::resume_line_deletes() {
  struct Recorded {
    std::string line;
    LineDeleteKind kind;
    bool rows_left;
    std::vector<std::filesystem::path> files;
  };
  std::vector<Recorded> recorded;
  {
    SQLite::Statement exists(*con,
                             "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
    exists.bind(1, PENDING_TABLE);
    if (!exists.executeStep() || exists.getColumn(0).getInt() == 0) return;
    SQLite::Statement q(*con, std::string("SELECT line_name, kind, stage, npz_files FROM ") +
                                  PENDING_TABLE + " ORDER BY line_name");
    while (q.executeStep()) {
      recorded.push_back(
          {q.getColumn(0).getString(),
           q.getColumn(1).getString() == kind_text(LineDeleteKind::user) ? LineDeleteKind::user
                                                                         : LineDeleteKind::purge,
           q.getColumn(2).getString() != STAGE_AFTER, files_from_json(q.getColumn(3).getString())});
    }
  }
  for (const auto& d : recorded) {
    _emit("[ProjectDB] line '" + d.line +
          "': finishing a delete that was interrupted when the project was last open");
    if (d.rows_left && !_delete_line_now(d.line, d.files, d.kind)) continue;  // pending now
    if (d.kind == LineDeleteKind::user) {
      _mark_line_deleted(d.line);
      continue;
    }
    // A purge: its history goes too, unless a re-run of the line has stored
    // shots since (then the history is the re-run's).
    long long shots = 0;
    {
      SQLite::Statement q(*con, "SELECT count(*) FROM shot_data WHERE line_name=?");
      q.bind(1, d.line);
      if (q.executeStep()) shots = q.getColumn(0).getInt64();
    }
    if (shots == 0) {
      _clear_line_history(d.line);
    } else {
      drop_line_record(d.line);
    }
  }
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
          const bool gone = core->_delete_line_now(line, files, detail::LineDeleteKind::user);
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
