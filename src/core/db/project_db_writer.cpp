// The writer thread: its loop, commit policy, bounded retry, the per-kind
// handling of messages and the retry backlog.
#include <sqlite3.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "core/common/thread_name.h"
#include "core/common/timefmt.h"
#include "core/db/project_db_core.h"

namespace qv::detail {
namespace {

using project_db::error_message;
using project_db::error_type_name;

constexpr const char* SAVEPOINT_NAME = "qv_op";
constexpr double IDLE_COMMIT_AGE_S = 1.0;  // fixed, also without WAL

// SQLite's result codes that a later attempt may get past (locks, I/O, the
// generic error, which also covers a missing table).
bool is_transient(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const SQLite::Exception& ex) {
    const int code = ex.getErrorCode();
    if (code < 0) return false;  // SQLiteCpp's own misuse errors
    switch (code & 0xff) {
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
      case SQLITE_ERROR:
      case SQLITE_PERM:
      case SQLITE_ABORT:
      case SQLITE_READONLY:
      case SQLITE_INTERRUPT:
      case SQLITE_IOERR:
      case SQLITE_FULL:
      case SQLITE_CANTOPEN:
      case SQLITE_PROTOCOL:
      case SQLITE_EMPTY:
      case SQLITE_SCHEMA:
        return true;
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

template <class Holding>
std::size_t trim_oldest(Holding& holding, std::size_t cap) {
  std::size_t over = 0;
  while (holding.size() > cap) {
    holding.pop_front();
    ++over;
  }
  return over;
}

const std::string& pb_update_sql() {
  static const std::string sql =
      "UPDATE shot_data SET pb_ratio=? WHERE line_name=? AND shot_point=? AND source_number=? AND "
      "gun_number=0";
  return sql;
}

std::string row_line(const SqlRow& row) {
  if (row.empty()) return {};
  if (const auto* s = std::get_if<std::string>(&row[project_db::LINE_IDX])) return *s;
  return {};
}

}  // namespace

// ---- construction, queue, reporting ------------------------------------------------

DbCore::DbCore(std::string db_path_in, std::string project_dir_in, std::string journal_mode_in,
               ProjectDatabase::Options options_in)
    : db_path(std::move(db_path_in)),
      project_dir(std::move(project_dir_in)),
      journal_mode(std::move(journal_mode_in)),
      options(std::move(options_in)) {
  _apply_commit_policy();
}

DbCore::~DbCore() {
  statements.clear();
  con.reset();
}

void DbCore::put(WriterMessage message) {
  {
    std::lock_guard lock(queue_mutex);
    _queue.push_back(std::move(message));
  }
  queue_cv.notify_one();
}

std::optional<WriterMessage> DbCore::take(double wait_s) {
  std::unique_lock lock(queue_mutex);
  if (!queue_cv.wait_for(lock, std::chrono::duration<double>(wait_s),
                         [this] { return !_queue.empty(); })) {
    return std::nullopt;
  }
  WriterMessage m = std::move(_queue.front());
  _queue.pop_front();
  return m;
}

std::size_t DbCore::message_rows(const WriterMessage& m) {
  if (const auto* shot_rows = std::get_if<std::vector<ShotRowMap>>(&m.payload))
    return shot_rows->size();
  if (const auto* hist = std::get_if<HistWrite>(&m.payload)) return hist->rows.size();
  if (std::holds_alternative<PbUpdate>(m.payload) || std::holds_alternative<SqlRow>(m.payload) ||
      std::holds_alternative<SettingWrite>(m.payload)) {
    return 1;
  }
  return 0;
}

std::size_t DbCore::discard_queue() {
  std::deque<WriterMessage> left;
  {
    std::lock_guard lock(queue_mutex);
    left.swap(_queue);
  }
  std::size_t rows = 0;
  for (const auto& m : left) rows += message_rows(m);
  return rows;
}

void DbCore::refuse(WriterMessage& message) {
  const long long rows = refused_rows += static_cast<long long>(message_rows(message));
  const long long n = ++refused_messages;
  if (auto* exec = std::get_if<ExecRequest>(&message.payload)) {
    if (exec->holder) {
      exec->holder->error = std::make_exception_ptr(
          std::runtime_error("the project database is closed: " + exec->what + " not run"));
      exec->holder->done.set();
    }
  }
  long long say_at = 1;
  while (say_at < n) say_at *= 10;
  if (say_at == n) {
    _emit("[ProjectDB] write refused - the database is closed (" + std::to_string(n) +
          " write(s) and " + std::to_string(rows) + " row(s) refused so far)");
  }
}

bool DbCore::queue_empty() {
  std::lock_guard lock(queue_mutex);
  return _queue.empty();
}

void DbCore::print(const std::string& line) const { options.print(line); }

void DbCore::_emit(const std::string& msg) const {
  print(msg);
  std::function<void(const std::string&)> callback;
  {
    std::lock_guard lock(callback_mutex);
    callback = on_writer_error;
  }
  if (!callback) return;
  try {
    callback(msg);
  } catch (...) {
    // A receiver's failure is its own; the writer goes on.
  }
}

void DbCore::_writer_error(const std::string& what, const std::exception_ptr& exc, long long rows,
                           const std::optional<std::string>& cost) const {
  std::string c;
  if (cost) {
    c = *cost;
  } else {
    c = rows != 0 ? std::to_string(rows) + " row(s) buffered for retry"
                  : "operation will be retried";
  }
  _emit("[ProjectDB] writer error during " + what + ": " + error_type_name(exc) + ": " +
        error_message(exc) + " - " + c);
}

void DbCore::_bump_data_version() {
  long long version = 0;
  {
    std::lock_guard lock(_distinct_lock);
    version = ++_data_version;
  }
  std::function<void(long long)> callback;
  {
    std::lock_guard lock(callback_mutex);
    callback = on_data_committed;
  }
  if (!callback) return;
  try {
    callback(version);
  } catch (...) {
    // The version has advanced all the same.
  }
}

long long DbCore::data_version() const {
  std::lock_guard lock(_distinct_lock);
  return _data_version;
}

// ---- the loop ---------------------------------------------------------------------

void DbCore::open_writer_connection() {
  con = project_db::_connect(db_path, options.writer_timeout_s);
  con->exec("PRAGMA synchronous=NORMAL;");
  con->exec("PRAGMA cache_size=-64000;");
  con->exec("PRAGMA temp_store=MEMORY;");
  sqlite3* h = con->getHandle();
  sqlite3_commit_hook(
      h,
      [](void* self) -> int {
        static_cast<DbCore*>(self)->note_txn_end(TxnEnd::commit);
        return 0;
      },
      this);
  sqlite3_rollback_hook(
      h, [](void* self) { static_cast<DbCore*>(self)->note_txn_end(TxnEnd::rollback); }, this);
}

void DbCore::_writer_loop() {
  name_this_thread("ProjectDBWriter");
  writer_thread_id = std::this_thread::get_id();
  // A database held locked past the writer's long wait must not leave the
  // project without a writer: keep trying, while messages wait in the queue.
  for (std::size_t attempt = 0;; ++attempt) {
    try {
      if (options.writer_connecting) options.writer_connecting();
      open_writer_connection();
      if (attempt > 0)
        _emit("[ProjectDB] writer started after " + std::to_string(attempt + 1) + " attempts");
      break;
    } catch (...) {
      const auto e = std::current_exception();
      statements.clear();
      con.reset();
      if (attempt == 0) {
        _emit("[ProjectDB] writer could not start: " + error_type_name(e) + ": " +
              error_message(e) + " - retrying");
      }
      if (_stop_event) {
        // close() counts what is still queued as lost.
        finished.set();
        return;
      }
      const auto& sleeps = options.retry_sleeps;
      options.sleep(sleeps.empty() ? options.queue_wait_s
                                   : sleeps[std::min(attempt, sleeps.size() - 1)]);
    }
  }
  pending = 0;
  last_commit = now();

  std::optional<std::chrono::steady_clock::time_point> deadline;
  for (;;) {
    bool leave = false;
    try {
      std::optional<WriterMessage> message = take(options.queue_wait_s);
      if (!message) {
        idle_poll();
        leave = _stop_event && queue_empty();
      } else if (message->kind == "stop") {
        if (const auto* stop = std::get_if<StopRequest>(&message->payload))
          deadline = stop->deadline;
        leave = true;
      } else {
        handle(*message);
      }
    } catch (...) {
      const auto e = std::current_exception();
      print("[ProjectDB] writer loop error: " + error_type_name(e) + ": " + error_message(e));
    }
    if (leave) break;
  }
  finish_writer(deadline.value_or(std::chrono::steady_clock::now() +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(options.close_wait_s * 0.8))));
  finished.set();
}

void DbCore::finish_writer(std::chrono::steady_clock::time_point deadline) {
  // Whatever is still held gets one more try, but never past close()'s wait.
  final_pass = true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  sqlite3_busy_timeout(con->getHandle(), static_cast<int>(std::max<long long>(0, left.count())));
  try {
    if (!backlog_empty() || !_pending_deletes.empty()) pending += _drain_backlog();
  } catch (...) {
    // What is left is counted below.
  }
  bool committed = false;
  try {
    commit_now();
    committed = true;
  } catch (...) {
    const auto e = std::current_exception();
    std::cerr << "[ProjectDB] final commit failed: " << error_type_name(e) << ": "
              << error_message(e) << std::endl;
  }
  settle();
  if (committed) _bump_data_version();
  const std::size_t lost =
      backlog_row_count() + (committed ? 0 : static_cast<std::size_t>(std::max(0LL, pending)));
  if (lost > 0) {
    _emit("[ProjectDB] writer stopped with " + std::to_string(lost) + " row(s) not written - " +
          std::to_string(lost) + " row(s) lost");
  }
  statements.clear();
  con.reset();
}

void DbCore::idle_poll() {
  if (!backlog_empty() || !_pending_deletes.empty()) pending += _drain_backlog();
  if (pending > 0 && now() - last_commit > IDLE_COMMIT_AGE_S) {
    if (commit_op("idle commit", pending)) _bump_data_version();
    last_commit = now();
  }
}

void DbCore::handle(WriterMessage& m) {
  const std::string& kind = m.kind;
  if (kind == "flush") {
    handle_flush(std::get<std::shared_ptr<OneShotEvent>>(m.payload));
  } else if (kind == "delete_line") {
    handle_delete_line(std::get<LineDeleteRequest>(m.payload));
  } else if (kind == "setting") {
    handle_setting(std::get<SettingWrite>(m.payload));
  } else if (kind == "insert") {
    handle_insert(std::get<std::vector<ShotRowMap>>(m.payload));
  } else if (kind == "pb") {
    handle_pb(std::get<PbUpdate>(m.payload));
  } else if (kind == "ff") {
    handle_row(std::get<SqlRow>(m.payload), project_db::FF_SQL(), "far_field", _retry_ffs,
               journal.ffs);
  } else if (kind == "hq") {
    handle_row(std::get<SqlRow>(m.payload), project_db::HQ_SQL(), "hydrophone_qc", _retry_hqs,
               journal.hqs);
  } else if (kind == "hist") {
    handle_hist(std::get<HistWrite>(m.payload));
  } else if (kind == "exec") {
    handle_exec(std::get<ExecRequest>(m.payload));
  }
  // Any other kind is ignored.
}

void DbCore::handle_flush(const std::shared_ptr<OneShotEvent>& event) {
  if (!event) throw std::invalid_argument("flush request without an event");
  pending += _drain_backlog();
  if (commit_op("flush", pending)) _bump_data_version();
  last_commit = now();
  event->set();
}

void DbCore::handle_delete_line(const LineDeleteRequest& request) {
  if (pending > 0) commit_op("commit", pending);
  const auto files = request.npz_files ? *request.npz_files : _npz_paths_for_line(request.line);
  if (_delete_line_now(request.line, files)) _clear_line_history(request.line);
  last_commit = now();
}

void DbCore::handle_setting(const SettingWrite& write) {
  auto op = [&] {
    isolated([&] {
      exec_row(stmt(project_db::SETTINGS_UPSERT_SQL),
               {write.key, write.json_text, project_db::_utc_iso()});
      commit_now();
    });
  };
  const OpResult r = _retry_op("setting", op, 1);
  if (r.ok()) {
    _retry_settings.erase(write.key);  // an older held value must never overwrite this one
    _bump_data_version();
    last_commit = now();
  } else if (r.outcome == Outcome::locked) {
    // The attempt undid only its own statement; rows applied before it stay pending.
    hold_setting(write.key, write.json_text);
  }
}

void DbCore::handle_insert(std::vector<ShotRowMap>& rows) {
  std::vector<SqlRow> ordered;
  ordered.reserve(rows.size());
  for (auto& r : rows) ordered.push_back(std::move(r).ordered());
  pending += _apply_insert(std::move(ordered));
  _maybe_commit();
}

void DbCore::handle_pb(const PbUpdate& pb) {
  if (line_held_back(pb.line_name)) {
    hold_pb(pb);
  } else {
    const auto apply = [&] { isolated([&] { _apply_pb(pb); }); };
    const OpResult r = _retry_op("pb", apply, 1);
    if (r.ok()) {
      pending += 1;
      journal.pbs.push_back(pb);
    } else if (r.outcome == Outcome::locked) {
      hold_pb(pb);
    }
  }
  _maybe_commit();
}

void DbCore::handle_row(const SqlRow& row, const std::string& sql, const char* label,
                        std::deque<SqlRow>& holding, std::vector<SqlRow>& journal_rows) {
  if (line_held_back(row_line(row))) {
    hold_row(holding, row, label);
  } else {
    const auto apply = [&] { isolated([&] { exec_row(stmt(sql), row); }); };
    const OpResult r = _retry_op(label, apply, 1);
    if (r.ok()) {
      pending += 1;
      journal_rows.push_back(row);
    } else if (r.outcome == Outcome::locked) {
      hold_row(holding, row, label);
    }
  }
  _maybe_commit();
}

void DbCore::handle_hist(HistWrite& write) {
  const long long n = static_cast<long long>(write.rows.size());
  auto op = [&] {
    isolated([&] {
      const auto& sqls = project_db::HIST_SQL();
      auto it = sqls.find(write.key);
      if (it == sqls.end()) throw std::invalid_argument("unknown history key '" + write.key + "'");
      SQLite::Statement& st = stmt(it->second);
      for (const auto& row : write.rows) exec_row(st, row);
    });
  };
  const OpResult r = _retry_op("history " + write.key, op, n);
  if (r.ok()) {
    pending += n;
    journal.hist.push_back(write);
  } else if (r.outcome == Outcome::locked) {
    hold_hist(std::move(write));
  }
  _maybe_commit();
}

void DbCore::handle_exec(ExecRequest& request) {
  if (!request.holder) throw std::invalid_argument("exec request without a result holder");
  // Rows committed here are out of reach of what the operation does; a commit
  // that stays locked leaves them pending for the next commit.
  if (pending > 0) commit_op("commit", pending);
  Json outcome;
  auto run = [&] {
    isolated([&] {
      if (!request.fn) throw std::invalid_argument("exec request without an operation");
      outcome = request.fn(*con);
    });
  };
  OpResult r = _retry_op(request.what, run, 0);
  if (r.ok() && !sqlite3_get_autocommit(con->getHandle())) {
    // The operation left work uncommitted: commit it as part of the request.
    r = _retry_op(request.what, [this] { commit_now(); });
  }
  if (r.ok()) {
    request.holder->value = std::move(outcome);
    _bump_data_version();
  } else {
    // A lock reads as "database is locked"; any other failure as itself.
    request.holder->error = r.outcome == Outcome::locked ? project_db::locked_error() : r.error;
  }
  request.holder->done.set();
  last_commit = now();
}

// ---- commit policy, retry, transactions ---------------------------------------------------

void DbCore::_apply_commit_policy() {
  if (journal_mode == "wal") {
    _commit_rows = 200;
    _commit_interval_s = 1.0;
  } else {
    _commit_rows = 200 / 2;
    _commit_interval_s = 1.0 / 2;
  }
}

void DbCore::_maybe_commit() {
  if (pending <= 0) return;
  if (pending < static_cast<long long>(_commit_rows) && now() - last_commit < _commit_interval_s)
    return;
  if (commit_op("bounded commit", pending)) _bump_data_version();
  last_commit = now();
}

OpResult DbCore::single_attempt(const std::function<void()>& fn) {
  try {
    fn();
    settle();
    return {};
  } catch (...) {
    settle();
    const auto e = std::current_exception();
    return {is_transient(e) ? Outcome::locked : Outcome::failed, e};
  }
}

OpResult DbCore::_retry_op(const std::string& what, const std::function<void()>& fn,
                           long long rows) {
  OpResult r = single_attempt(fn);
  if (!final_pass) {
    for (std::size_t i = 0; r.outcome == Outcome::locked && i < options.retry_sleeps.size(); ++i) {
      options.sleep(options.retry_sleeps[i]);
      r = single_attempt(fn);
    }
  }
  if (r.outcome == Outcome::locked) {
    _writer_error(what, r.error, rows);
  } else if (r.outcome == Outcome::failed) {
    _writer_error(
        what, r.error, rows,
        rows != 0 ? std::to_string(rows) + " row(s) lost" : std::string("operation abandoned"));
  }
  return r;
}

void DbCore::isolated(const std::function<void()>& body) {
  sqlite3* h = con->getHandle();
  const bool began_here = sqlite3_get_autocommit(h) != 0;
  if (began_here) con->exec("BEGIN");
  con->exec(std::string("SAVEPOINT ") + SAVEPOINT_NAME);
  try {
    body();
  } catch (...) {
    for (auto& [sql, st] : statements) st->tryReset();
    if (!sqlite3_get_autocommit(h)) {
      if (began_here) {
        _safe_rollback(*con);  // nothing else was in this transaction
      } else {
        con->tryExec(std::string("ROLLBACK TO ") + SAVEPOINT_NAME);
        con->tryExec(std::string("RELEASE ") + SAVEPOINT_NAME);
      }
    }
    throw;
  }
  // A body that did not commit keeps its work in the open transaction.
  if (!sqlite3_get_autocommit(h)) con->exec(std::string("RELEASE ") + SAVEPOINT_NAME);
}

bool DbCore::commit_op(const std::string& what, long long rows) {
  const auto commit = [this] { commit_now(); };
  return _retry_op(what, commit, rows).ok();
}

void DbCore::commit_now() {
  if (!sqlite3_get_autocommit(con->getHandle())) con->exec("COMMIT");
}

void DbCore::_safe_rollback(SQLite::Database& c) {
  if (!sqlite3_get_autocommit(c.getHandle())) c.tryExec("ROLLBACK");
}

void DbCore::note_txn_end(TxnEnd end) {
  if (first_end == TxnEnd::none) first_end = end;
}

void DbCore::settle() {
  const TxnEnd end = first_end;
  first_end = TxnEnd::none;
  if (end == TxnEnd::commit) {
    journal.clear();
    pending = 0;
  } else if (end == TxnEnd::rollback) {
    // The rows of the open transaction are gone from it: hold them again.
    rebuffer_journal();
    pending = 0;
  }
}

SQLite::Statement& DbCore::stmt(const std::string& sql) {
  auto it = statements.find(sql);
  if (it == statements.end()) {
    it = statements.emplace(sql, std::make_unique<SQLite::Statement>(*con, sql)).first;
  }
  return *it->second;
}

int DbCore::exec_row(SQLite::Statement& st, const SqlRow& row) {
  st.tryReset();
  st.clearBindings();
  const int expected = st.getBindParameterCount();
  if (expected != static_cast<int>(row.size())) {
    throw std::invalid_argument("incorrect number of bindings: the statement uses " +
                                std::to_string(expected) + ", " + std::to_string(row.size()) +
                                " supplied");
  }
  // The row outlives this one step: bind without copying.
  project_db::bind_params(st, row, project_db::BindMode::no_copy);
  const int changes = st.exec();
  st.tryReset();
  return changes;
}

// ---- row operations -----------------------------------------------------------------

bool DbCore::line_held_back(const std::string& line) {
  if (_pending_deletes.find(line) == _pending_deletes.end()) return false;
  const auto files = _pending_deletes[line];
  _delete_line_now(line, files);
  return _pending_deletes.find(line) != _pending_deletes.end();
}

long long DbCore::_apply_insert(std::vector<SqlRow> rows) {
  std::set<std::string> lines;
  for (const auto& r : rows) lines.insert(row_line(r));
  bool held = false;
  for (const auto& line : lines) held = line_held_back(line) || held;
  if (held) {
    // A re-run line never mixes old and new rows: its new rows wait.
    _buffer_rows(std::move(rows));
    return 0;
  }
  const long long n = static_cast<long long>(rows.size());
  const OpResult r = _retry_op(
      "insert",
      [&] {
        isolated([&] {
          SQLite::Statement& st = stmt(project_db::INSERT_SQL());
          for (const auto& row : rows) exec_row(st, row);
        });
      },
      n);
  if (r.ok()) {
    for (auto& row : rows) journal.rows.push_back(std::move(row));
    return n;
  }
  if (r.outcome == Outcome::locked) _buffer_rows(std::move(rows));
  return 0;
}

void DbCore::_apply_pb(const PbUpdate& p) {
  const int changed =
      exec_row(stmt(pb_update_sql()), {p.ratio, p.line_name, p.shot_point, p.source_number});
  if (changed > 0) return;
  SqlRow row(project_db::SHOT_COLUMNS.size(), nullptr);
  auto put = [&row](std::string_view column, SqlValue v) {
    for (std::size_t i = 0; i < project_db::SHOT_COLUMNS.size(); ++i) {
      if (project_db::SHOT_COLUMNS[i] == column) row[i] = std::move(v);
    }
  };
  put("line_name", p.line_name);
  put("shot_point", p.shot_point);
  put("source_number", p.source_number);
  put("gun_number", 0LL);
  put("pb_ratio", p.ratio);
  put("inserted_utc", project_db::_utc_iso());
  exec_row(stmt(project_db::INSERT_SQL()), row);
}

// ---- backlog ----------------------------------------------------------------------

bool DbCore::backlog_empty() const {
  return _retry_rows.empty() && _retry_settings.empty() && _retry_pbs.empty() &&
         _retry_ffs.empty() && _retry_hqs.empty() && _retry_hist.empty();
}

std::size_t DbCore::backlog_row_count() const {
  return _retry_rows.size() + _retry_settings.size() + _retry_pbs.size() + _retry_ffs.size() +
         _retry_hqs.size() + retry_hist_rows;
}

void DbCore::_buffer_rows(std::vector<SqlRow> rows) {
  for (auto& r : rows) _retry_rows.push_back(std::move(r));
  const std::size_t over = trim_oldest(_retry_rows, options.retry_buffer_cap);
  if (over > 0) {
    _emit("[ProjectDB] retry backlog overflow: " + std::to_string(over) +
          " oldest row(s) LOST (cap " + std::to_string(options.retry_buffer_cap) + ")");
  }
}

void DbCore::hold_setting(const std::string& key, const std::string& text) {
  _retry_settings[key] = {++settings_age, text};
  std::size_t over = 0;
  while (_retry_settings.size() > options.retry_holding_cap) {
    auto oldest = std::min_element(
        _retry_settings.begin(), _retry_settings.end(),
        [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    _retry_settings.erase(oldest);
    ++over;
  }
  if (over > 0) {
    _emit("[ProjectDB] retry backlog overflow: " + std::to_string(over) +
          " oldest setting row(s) LOST (cap " + std::to_string(options.retry_holding_cap) + ")");
  }
}

void DbCore::hold_pb(PbUpdate pb) {
  _retry_pbs.push_back(std::move(pb));
  const std::size_t over = trim_oldest(_retry_pbs, options.retry_holding_cap);
  if (over > 0) {
    _emit("[ProjectDB] retry backlog overflow: " + std::to_string(over) +
          " oldest pb row(s) LOST (cap " + std::to_string(options.retry_holding_cap) + ")");
  }
}

void DbCore::hold_row(std::deque<SqlRow>& holding, SqlRow row, const char* label) {
  holding.push_back(std::move(row));
  const std::size_t over = trim_oldest(holding, options.retry_holding_cap);
  if (over > 0) {
    _emit("[ProjectDB] retry backlog overflow: " + std::to_string(over) + " oldest " + label +
          " row(s) LOST (cap " + std::to_string(options.retry_holding_cap) + ")");
  }
}

void DbCore::hold_hist(HistWrite write) {
  retry_hist_rows += write.rows.size();
  _retry_hist.push_back(std::move(write));
  std::size_t over = 0;
  while (retry_hist_rows > options.retry_holding_cap && !_retry_hist.empty()) {
    over += _retry_hist.front().rows.size();
    retry_hist_rows -= _retry_hist.front().rows.size();
    _retry_hist.pop_front();
  }
  if (over > 0) {
    _emit("[ProjectDB] retry backlog overflow: " + std::to_string(over) +
          " oldest history row(s) LOST (cap " + std::to_string(options.retry_holding_cap) + ")");
  }
}

void DbCore::rebuffer_journal() {
  if (journal.empty()) return;
  Journal j = std::move(journal);
  journal.clear();
  if (!j.rows.empty()) _buffer_rows(std::move(j.rows));
  for (auto& p : j.pbs) hold_pb(std::move(p));
  for (auto& r : j.ffs) hold_row(_retry_ffs, std::move(r), "far_field");
  for (auto& r : j.hqs) hold_row(_retry_hqs, std::move(r), "hydrophone_qc");
  for (auto& h : j.hist) hold_hist(std::move(h));
}

long long DbCore::_drain_backlog() {
  long long applied = 0;

  // 1. Pending line deletes come first; while one cannot complete, nothing else is tried.
  {
    std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> lines(
        _pending_deletes.begin(), _pending_deletes.end());
    for (const auto& [line, files] : lines) {
      if (!_delete_line_now(line, files)) return applied;
    }
  }

  // One attempt per holding. An entry that fails for good is dropped and
  // reported once; a transient failure leaves the holding for the next pass.
  struct Lost {
    long long count = 0;
    std::exception_ptr error;
    void note(std::exception_ptr e) {
      ++count;
      if (!error) error = std::move(e);
    }
  };
  auto try_entry = [](const std::function<void()>& fn, Lost& lost) {
    try {
      fn();
    } catch (...) {
      const auto e = std::current_exception();
      if (is_transient(e)) throw;
      lost.note(e);
      return false;
    }
    return true;
  };
  auto report_lost = [this](const std::string& what, const Lost& lost) {
    if (lost.count > 0)
      _writer_error(what, lost.error, lost.count, std::to_string(lost.count) + " row(s) lost");
  };

  // 2. Settings (committed here).
  if (!_retry_settings.empty()) {
    const auto snapshot = _retry_settings;
    Lost lost;
    const OpResult r = single_attempt([&] {
      isolated([&] {
        for (const auto& held : snapshot) {
          try_entry(
              [&] {
                exec_row(stmt(project_db::SETTINGS_UPSERT_SQL),
                         {held.first, held.second.second, project_db::_utc_iso()});
              },
              lost);
        }
        commit_now();
      });
    });
    if (r.outcome == Outcome::locked) return applied;
    if (r.outcome == Outcome::failed) lost = Lost{static_cast<long long>(snapshot.size()), r.error};
    for (const auto& [key, entry] : snapshot) _retry_settings.erase(key);
    report_lost("setting", lost);
  }

  // 3.–7. Rows, P/B updates, far-field, hydrophone-QC and history rows, left
  // in the open transaction for the writer to commit.
  auto drain_rows = [&](std::deque<SqlRow>& holding, const std::string& sql,
                        const std::string& what, std::vector<SqlRow>& journal_rows) -> bool {
    if (holding.empty()) return true;
    std::vector<SqlRow> snapshot(holding.begin(), holding.end());
    std::vector<bool> ok(snapshot.size(), false);
    Lost lost;
    const OpResult r = single_attempt([&] {
      isolated([&] {
        SQLite::Statement& st = stmt(sql);
        for (std::size_t i = 0; i < snapshot.size(); ++i)
          ok[i] = try_entry([&] { exec_row(st, snapshot[i]); }, lost);
      });
    });
    if (r.outcome == Outcome::locked) return false;
    if (r.outcome == Outcome::failed) {
      lost = Lost{static_cast<long long>(snapshot.size()), r.error};
      std::fill(ok.begin(), ok.end(), false);
    }
    holding.clear();
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
      if (ok[i]) {
        journal_rows.push_back(std::move(snapshot[i]));
        ++applied;
      }
    }
    report_lost(what, lost);
    return true;
  };

  if (!drain_rows(_retry_rows, project_db::INSERT_SQL(), "insert", journal.rows)) return applied;

  if (!_retry_pbs.empty()) {
    std::vector<PbUpdate> snapshot(_retry_pbs.begin(), _retry_pbs.end());
    std::vector<bool> ok(snapshot.size(), false);
    Lost lost;
    const OpResult r = single_attempt([&] {
      isolated([&] {
        for (std::size_t i = 0; i < snapshot.size(); ++i)
          ok[i] = try_entry([&] { _apply_pb(snapshot[i]); }, lost);
      });
    });
    if (r.outcome == Outcome::locked) return applied;
    if (r.outcome == Outcome::failed) {
      lost = Lost{static_cast<long long>(snapshot.size()), r.error};
      std::fill(ok.begin(), ok.end(), false);
    }
    _retry_pbs.clear();
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
      if (ok[i]) {
        journal.pbs.push_back(snapshot[i]);
        ++applied;
      }
    }
    report_lost("pb", lost);
  }

  if (!drain_rows(_retry_ffs, project_db::FF_SQL(), "far_field", journal.ffs)) return applied;
  if (!drain_rows(_retry_hqs, project_db::HQ_SQL(), "hydrophone_qc", journal.hqs)) return applied;

  if (!_retry_hist.empty()) {
    std::vector<HistWrite> snapshot(_retry_hist.begin(), _retry_hist.end());
    std::vector<bool> ok(snapshot.size(), false);
    Lost lost;
    const OpResult r = single_attempt([&] {
      isolated([&] {
        for (std::size_t i = 0; i < snapshot.size(); ++i) {
          // Each write is all or nothing, as when it was first tried.
          con->exec("SAVEPOINT qv_hist");
          try {
            const auto& sqls = project_db::HIST_SQL();
            auto it = sqls.find(snapshot[i].key);
            if (it == sqls.end())
              throw std::invalid_argument("unknown history key '" + snapshot[i].key + "'");
            SQLite::Statement& st = stmt(it->second);
            for (const auto& row : snapshot[i].rows) exec_row(st, row);
            con->exec("RELEASE qv_hist");
            ok[i] = true;
          } catch (...) {
            const auto e = std::current_exception();
            for (auto& [sql, st] : statements) st->tryReset();
            con->tryExec("ROLLBACK TO qv_hist");
            con->tryExec("RELEASE qv_hist");
            if (is_transient(e)) throw;
            lost.count += static_cast<long long>(snapshot[i].rows.size());
            if (!lost.error) lost.error = e;
          }
        }
      });
    });
    if (r.outcome == Outcome::locked) return applied;
    if (r.outcome == Outcome::failed) {
      lost = Lost{static_cast<long long>(retry_hist_rows), r.error};
      std::fill(ok.begin(), ok.end(), false);
    }
    _retry_hist.clear();
    retry_hist_rows = 0;
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
      if (ok[i]) {
        applied += static_cast<long long>(snapshot[i].rows.size());
        journal.hist.push_back(std::move(snapshot[i]));
      }
    }
    report_lost("history", lost);
  }
  return applied;
}

}  // namespace qv::detail
