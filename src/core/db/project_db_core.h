// The writer side of ProjectDatabase, shared between the object and its writer
// thread: the request queue, the writer loop with its commit policy and bounded
// retry, the retry backlog, the data version and the line delete steps.
//
// The writer thread holds this state through a shared pointer, so a writer
// that outlives a timed-out close() never touches freed memory. Everything
// under "writer thread only" is read and changed on the writer thread alone;
// the queue, the callbacks and the data version have their own locks.
// Internal to the database layer: other code goes through ProjectDatabase.
#pragma once

#include <SQLiteCpp/Statement.h>

#include <atomic>
#include <deque>

#include "core/db/project_db.h"

namespace qv::detail {

enum class Outcome { ok, locked, failed };

struct OpResult {
  Outcome outcome = Outcome::ok;
  std::exception_ptr error;  // the last error when not ok
  int attempts = 0;
  bool ok() const { return outcome == Outcome::ok; }
};

// Which failures a later attempt may get past: every transient one of a queued
// write (its payload is held and written later), or only locks, a full disk
// and I/O errors for a request whose caller waits for the answer.
enum class Retry { write, request };

// A full disk is reported at once and then at most this often while it lasts.
inline constexpr double DISK_FULL_REPORT_S = 60.0;

// Payloads applied to the open transaction since the last commit, kept so that
// a rollback never loses them: they go back to the backlog.
struct Journal {
  std::vector<SqlRow> rows;
  std::vector<PbUpdate> pbs;
  std::vector<SqlRow> ffs;
  std::vector<SqlRow> hqs;
  std::vector<HistWrite> hist;
  bool empty() const {
    return rows.empty() && pbs.empty() && ffs.empty() && hqs.empty() && hist.empty();
  }
  void clear() {
    rows.clear();
    pbs.clear();
    ffs.clear();
    hqs.clear();
    hist.clear();
  }
};

// What a line delete is for: the purge before a line is recorded again, or
// the user's permanent delete.
enum class LineDeleteKind { purge, user };

// A line whose old rows are not all deleted yet, with the NPZ files fixed
// when its delete was asked for.
struct PendingLineDelete {
  std::vector<std::filesystem::path> files;
  LineDeleteKind kind = LineDeleteKind::purge;
};

struct DbCore {
  DbCore(std::string db_path, std::string project_dir, std::string journal_mode,
         ProjectDatabase::Options options);
  ~DbCore();

  // ---- fixed at opening ----
  const std::string db_path;
  const std::string project_dir;
  const std::string journal_mode;
  const ProjectDatabase::Options options;
  std::size_t _commit_rows = 200;
  double _commit_interval_s = 1.0;

  // ---- queue (any thread) ----
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<WriterMessage> _queue;
  std::atomic<bool> _stop_event{false};
  // Set by close(): from then on every message but the stop is refused.
  std::atomic<bool> closed{false};
  std::atomic<long long> refused_rows{0};
  std::atomic<long long> refused_messages{0};
  OneShotEvent finished;  // set when the writer thread has ended
  std::atomic<std::thread::id> writer_thread_id{};

  void put(WriterMessage message);
  std::optional<WriterMessage> take(double wait_s);
  bool queue_empty();
  // Empties the queue of a writer that has ended; returns the rows it held.
  std::size_t discard_queue();
  // Counts a message put after close() and says so (the first refusal, then
  // each tenfold); a waiter on it is released at once, unanswered.
  void refuse(WriterMessage& message);
  // The rows a message would write (shot rows, history rows, one per single
  // row, update or setting; none for the others).
  static std::size_t message_rows(const WriterMessage& message);

  // ---- callbacks and reporting (any thread) ----
  mutable std::mutex callback_mutex;
  std::function<void(const std::string&)> on_writer_error;
  std::function<void(long long)> on_data_committed;

  void print(const std::string& line) const;
  void _emit(const std::string& msg) const;
  // "[ProjectDB] writer error during <what>: <type>: <message> - <cost>".
  void _writer_error(const std::string& what, const std::exception_ptr& exc, long long rows = 0,
                     const std::optional<std::string>& cost = std::nullopt) const;

  // ---- data version (any thread) ----
  mutable std::mutex _distinct_lock;
  long long _data_version = 0;
  void _bump_data_version();
  long long data_version() const;

  // ---- writer thread only ----
  std::unique_ptr<SQLite::Database> con;
  std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements;
  long long pending = 0;
  double last_commit = 0.0;
  bool final_pass = false;  // closing: one attempt per operation, no sleeps
  Journal journal;
  // Rows of a transaction that did not commit went back to the backlog and
  // nothing has committed since: an empty commit now announces nothing.
  bool txn_lost = false;
  // A full disk: seen since the last report, and when that report was made.
  bool disk_full_seen = false;
  std::optional<double> disk_full_reported_at;

  std::deque<SqlRow> _retry_rows;
  std::map<std::string, std::pair<std::uint64_t, std::string>>
      _retry_settings;  // key -> (age, JSON text)
  std::uint64_t settings_age = 0;
  std::deque<PbUpdate> _retry_pbs;
  std::deque<SqlRow> _retry_ffs;
  std::deque<SqlRow> _retry_hqs;
  std::deque<HistWrite> _retry_hist;
  std::size_t retry_hist_rows = 0;
  // Lines whose old rows are not all deleted yet.
  std::map<std::string, PendingLineDelete> _pending_deletes;

  // The thread body.
  void _writer_loop();
  void open_writer_connection();
  void finish_writer(std::chrono::steady_clock::time_point deadline);
  void handle(WriterMessage& message);
  void idle_poll();

  // Runs fn with the retry sleeps; reports a failure; "ok", "locked", "failed".
  OpResult _retry_op(const std::string& what, const std::function<void()>& fn, long long rows = 0,
                     Retry retry = Retry::write);
  // One attempt, no report.
  OpResult single_attempt(const std::function<void()>& fn, Retry retry = Retry::write);
  // Runs body inside a savepoint of the open transaction (beginning one when
  // none is open). A body that fails leaves no trace; rows applied before it
  // stay in the transaction.
  void isolated(const std::function<void()>& body);
  void commit_now();
  // Commits the open transaction, retrying while it stays open and locked.
  // True when everything applied since the last commit is in the file: a
  // COMMIT succeeded, or nothing was open and nothing had been lost since.
  // A transaction that ended without committing has its rows held again.
  bool commit_op(const std::string& what, long long rows);
  static void _safe_rollback(SQLite::Database& c);
  void _apply_commit_policy();
  void _maybe_commit();
  double now() const { return options.clock(); }

  // After every attempt: what the open transaction became. Still open: its
  // rows stay pending. Ended after an attempt that succeeded: committed.
  // Ended after a failure (SQLite rolls a transaction back by itself on a
  // full disk or an I/O error): its rows go back to the backlog.
  void settle(bool attempt_ok);
  bool txn_open() const;
  // The rate-limited "[ProjectDB] disk full" line, once a pass is over.
  void report_disk_full();

  SQLite::Statement& stmt(const std::string& sql);
  // Binds the row to the cached statement and runs it; returns the changes.
  int exec_row(SQLite::Statement& st, const SqlRow& row);

  long long _apply_insert(std::vector<SqlRow> rows);
  void _apply_pb(const PbUpdate& payload);
  long long _drain_backlog();

  // Holdings with their caps; overflow drops the oldest and is reported once.
  void _buffer_rows(std::vector<SqlRow> rows);
  void hold_setting(const std::string& key, const std::string& text);
  void hold_pb(PbUpdate pb);
  void hold_row(std::deque<SqlRow>& holding, SqlRow row, const char* label);
  void hold_hist(HistWrite write);
  void rebuffer_journal();
  bool backlog_empty() const;
  std::size_t backlog_row_count() const;

  // Line deletes (writer thread). A delete is recorded in the file before its
  // first chunk and the record goes with its last step, so a delete that the
  // process did not live to finish is finished when the project next opens.
  bool _delete_line_now(const std::string& line,
                        const std::vector<std::filesystem::path>& npz_files,
                        LineDeleteKind kind = LineDeleteKind::purge);
  // Each also removes the line's record.
  bool _clear_line_history(const std::string& line);
  bool _mark_line_deleted(const std::string& line);
  // A pending line's delete tried again by the insert path or the backlog
  // drain: the rows alone, then the deleted stamp of a user's delete.
  bool retry_line_delete(const std::string& line);
  // At start: finishes the deletes recorded in the file.
  void resume_line_deletes();
  void ensure_pending_table();
  void drop_line_record(const std::string& line);
  void _delete_line_npz(const std::string& line, const std::vector<std::filesystem::path>& files);
  // Any thread: the line's per-shot NPZ files under project_dir/npz.
  std::vector<std::filesystem::path> _npz_paths_for_line(const std::string& line) const;
  // The same for several lines, each folder listed once; in the order given.
  std::vector<std::vector<std::filesystem::path>> _npz_paths_for_lines(
      const std::vector<std::string>& lines) const;
  // Whether the line's rows must be held back; tries its pending delete first.
  bool line_held_back(const std::string& line);

 private:
  void handle_flush(const std::shared_ptr<OneShotEvent>& event);
  void handle_delete_line(const LineDeleteRequest& request);
  void handle_setting(const SettingWrite& write);
  void handle_insert(std::vector<ShotRowMap>& rows);
  void handle_pb(const PbUpdate& pb);
  void handle_row(const SqlRow& row, const std::string& sql, const char* label,
                  std::deque<SqlRow>& holding, std::vector<SqlRow>& journal_rows);
  void handle_hist(HistWrite& write);
  void handle_exec(ExecRequest& request);
};

}  // namespace qv::detail
