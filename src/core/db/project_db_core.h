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
  bool ok() const { return outcome == Outcome::ok; }
};

// How the open transaction ended during one attempt (first event only).
enum class TxnEnd { none, commit, rollback };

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
  TxnEnd first_end = TxnEnd::none;

  std::deque<SqlRow> _retry_rows;
  std::map<std::string, std::pair<std::uint64_t, std::string>>
      _retry_settings;  // key -> (age, JSON text)
  std::uint64_t settings_age = 0;
  std::deque<PbUpdate> _retry_pbs;
  std::deque<SqlRow> _retry_ffs;
  std::deque<SqlRow> _retry_hqs;
  std::deque<HistWrite> _retry_hist;
  std::size_t retry_hist_rows = 0;
  // Lines whose old rows are not all deleted yet, with the NPZ files fixed
  // when their delete was asked for.
  std::map<std::string, std::vector<std::filesystem::path>> _pending_deletes;

  // The thread body.
  void _writer_loop();
  void open_writer_connection();
  void finish_writer(std::chrono::steady_clock::time_point deadline);
  void handle(WriterMessage& message);
  void idle_poll();

  // Runs fn with the retry sleeps; reports a failure; "ok", "locked", "failed".
  OpResult _retry_op(const std::string& what, const std::function<void()>& fn, long long rows = 0);
  // One attempt, no report.
  OpResult single_attempt(const std::function<void()>& fn);
  // Runs body inside a savepoint of the open transaction (beginning one when
  // none is open). A body that fails leaves no trace; rows applied before it
  // stay in the transaction.
  void isolated(const std::function<void()>& body);
  void commit_now();
  // The commit as one retried operation; true when it succeeded.
  bool commit_op(const std::string& what, long long rows);
  static void _safe_rollback(SQLite::Database& c);
  void _apply_commit_policy();
  void _maybe_commit();
  double now() const { return options.clock(); }

  // Called by the commit/rollback hooks; settle() applies what they saw.
  void note_txn_end(TxnEnd end);
  void settle();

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

  // Line deletes (writer thread).
  bool _delete_line_now(const std::string& line,
                        const std::vector<std::filesystem::path>& npz_files);
  bool _clear_line_history(const std::string& line);
  bool _mark_line_deleted(const std::string& line);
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
