// The project database: one SQLite file per survey project and the one object,
// `ProjectDatabase`, through which the application reads and writes it.
//
// Threads and promises:
// - Every write is a message on one unbounded queue; putting a message never
//   blocks. One thread, "ProjectDBWriter", owns the only write connection,
//   handles the messages in arrival order, commits in batches (200 rows or 1 s
//   under WAL, halved without) and retries locked writes; what stays locked is
//   held in a capped in-memory backlog and written later. Every loss is
//   reported as one "[ProjectDB] " line on standard output and through
//   `on_writer_error`.
// - Only run_on_writer, flush, purge_line, delete_line, import_settings_from
//   and close wait for the writer, each for a bounded time; no lock of this
//   object is held while waiting.
// - Each reading thread gets a read connection of its own (query); read
//   connections are closed when the object is destroyed.
// - Settings reads are served from a cache; settings writes update the cache
//   and are queued.
// - Callbacks run on the writer thread (or the caller's thread for the line
//   purge/delete messages) and must only hand the news on; exceptions they
//   throw are swallowed. No exception escapes the writer thread.
// - The destructor closes the writer with close()'s bounded wait. A writer that
//   does not end in time is left to finish on its own; it keeps the state it
//   needs alive by itself.
//
// Later subsystems extend the class (shot rows, records, backups) in further
// .cpp files through enqueue() and _run_on_writer().
#pragma once

#include <SQLiteCpp/Database.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/common/pyjson.h"
#include "core/db/project_db_schema.h"

namespace qv {

// ---- values -----------------------------------------------------------------

struct Blob {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Blob&) const = default;
};

// One SQL value: NULL, INTEGER, REAL, TEXT or BLOB.
using SqlValue = std::variant<std::nullptr_t, long long, double, std::string, Blob>;
using SqlRow = std::vector<SqlValue>;

// A result row, addressable by position and by column name.
class QueryRow {
 public:
  QueryRow(std::shared_ptr<const std::vector<std::string>> columns, SqlRow values)
      : columns_(std::move(columns)), values_(std::move(values)) {}
  const SqlValue& operator[](std::size_t i) const { return values_.at(i); }
  // Throws std::out_of_range for a name the result does not have.
  const SqlValue& operator[](std::string_view column) const;
  std::size_t size() const { return values_.size(); }
  const std::vector<std::string>& columns() const { return *columns_; }
  const SqlRow& values() const { return values_; }

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  SqlRow values_;
};
using QueryResult = std::vector<QueryRow>;

// One `shot_data` row keyed by column name; unset columns are NULL.
class ShotRowMap {
 public:
  // Throws std::invalid_argument for a name that is not a shot_data column.
  ShotRowMap& set(std::string_view column, SqlValue value);
  const SqlValue& get(std::string_view column) const;
  // The values in SHOT_COLUMNS order.
  SqlRow ordered() const& { return SqlRow(values_.begin(), values_.end()); }
  SqlRow ordered() && {
    return SqlRow(std::make_move_iterator(values_.begin()), std::make_move_iterator(values_.end()));
  }

 private:
  std::array<SqlValue, project_db::SHOT_COLUMNS.size()> values_{};
};

// A one-shot event: set once, waited on by anyone.
class OneShotEvent {
 public:
  void set();
  bool is_set() const;
  // True when set within the wait.
  bool wait_for(double seconds) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

// The result of one operation run on the writer thread. The
// writer sets `value` or `error`, then `done`, exactly once.
struct WriterResult {
  std::optional<Json> value;
  std::exception_ptr error;
  OneShotEvent done;
};

// ---- writer messages ----------------------------------------------------------

// An operation run on the writer connection. It runs inside the writer's open
// transaction (never BEGIN), ends its work with "COMMIT", and must be safe to
// run again: the writer retries it after transient failures.
using WriterFn = std::function<Json(SQLite::Database&)>;

struct LineDeleteRequest {
  std::string line;
  // The line's NPZ files as they were when the delete was asked for; absent:
  // listed when the writer gets to it.
  std::optional<std::vector<std::filesystem::path>> npz_files;
};
struct SettingWrite {
  std::string key;
  std::string json_text;
};
struct PbUpdate {
  std::string line_name;
  double shot_point = 0.0;
  long long source_number = 0;
  double ratio = 0.0;
};
struct HistWrite {
  std::string key;  // a kind of HIST_SQL
  std::vector<SqlRow> rows;
};
struct ExecRequest {
  std::string what;
  WriterFn fn;
  std::shared_ptr<WriterResult> holder;
};
struct StopRequest {
  std::chrono::steady_clock::time_point deadline;  // the final drain and commit end by then
};

// A message (kind, payload). Kinds: "stop", "flush", "delete_line",
// "setting", "insert", "pb", "ff", "hq", "hist", "exec"; the payload's
// alternative must match the kind ("ff"/"hq" carry one SqlRow in FF_COLUMNS /
// HQ_COLUMNS order). A mismatch is a writer loop error; an unknown kind is
// ignored.
struct WriterMessage {
  std::string kind;
  std::variant<std::monostate, std::shared_ptr<OneShotEvent>, LineDeleteRequest, SettingWrite,
               std::vector<ShotRowMap>, PbUpdate, SqlRow, HistWrite, ExecRequest, StopRequest>
      payload;
};

namespace detail {
struct DbCore;
}

// ---- the database object ------------------------------------------------------------

// Collaborators and bounds, replaceable so that tests run fast and deterministic.
struct ProjectDatabaseOptions {
  double timeout_s = project_db::DB_TIMEOUT_S;                // set-up, readers, settings
  double writer_timeout_s = project_db::DB_WRITER_TIMEOUT_S;  // the writer's lock wait
  std::vector<double> retry_sleeps = {0.25, 0.5, 1.0, 2.0, 4.0};
  double queue_wait_s = 0.5;  // an idle poll after this long without a message
  double close_wait_s = 5.0;
  std::size_t retry_buffer_cap = 50000;           // held shot rows
  std::size_t retry_holding_cap = 50000;          // held rows of every other kind
  std::function<void(double)> sleep;              // default: sleeps the thread
  std::function<double()> clock;                  // seconds, monotonic; default steady clock
  std::function<void(const std::string&)> print;  // one console line; default stdout
  std::function<void(const std::string&)> remember_project;  // default app_state::set_last_project
  // Test hook: the journal mode asked for at opening ("WAL"; "DELETE" opens without WAL).
  std::string journal_mode_request = "WAL";
};

class ProjectDatabase {
 public:
  using Options = ProjectDatabaseOptions;

  // Opens (or creates, with its folders) the database file and starts the
  // writer. Throws the failure (SQLite::Exception, std::filesystem error)
  // unchanged; then no writer exists and the file is left as it was.
  explicit ProjectDatabase(const std::string& db_path, Options options = {});
  ~ProjectDatabase();
  ProjectDatabase(const ProjectDatabase&) = delete;
  ProjectDatabase& operator=(const ProjectDatabase&) = delete;

  const std::string& db_path() const { return db_path_; }
  const std::string& project_dir() const { return project_dir_; }
  const std::string& journal_mode() const { return journal_mode_; }
  const std::optional<std::string>& journal_warning() const { return journal_warning_; }

  // The commit bounds in force (200 rows / 1.0 s under WAL, halved without).
  std::size_t commit_rows() const;
  double commit_interval_s() const;

  // NPZ folders inside the project folder, created when missing.
  std::filesystem::path npz_root() const;
  std::filesystem::path npz_dir_for_segd_folder(const std::string& segd_folder) const;

  // ---- monitoring session ----
  void begin_session();
  void set_current_line(const std::optional<std::string>& line_name);
  std::string current_line() const;
  // Claims `line` for this session under _session_lock; true when it was not
  // claimed yet (the caller then clears the line's old rows).
  bool claim_session_line(const std::string& line);

  // ---- settings ----
  Json get_setting(const std::string& key, const Json& default_value = Json()) const;
  void set_setting(const std::string& key, const Json& value);
  Json all_settings() const;
  long long import_settings_from(const std::string& other_db_path);
  bool migrate_json_settings(const std::string& json_path);

  // ---- line status marks ----
  Json line_statuses() const;
  bool set_line_status(const std::optional<std::string>& line_name, bool ntbp,
                       const Json& reason = "");

  // ---- writer requests ----
  // Puts a message on the writer queue; never blocks.
  void enqueue(WriterMessage message);
  // Queues a "delete_line" message with the line's NPZ files fixed now.
  void queue_line_delete(const std::string& line);
  bool flush(double timeout_s = 5.0);
  void close();

  void set_on_writer_error(std::function<void(const std::string&)> callback);
  void set_on_data_committed(std::function<void(long long)> callback);

  // ---- reads ----
  QueryResult query(const std::string& sql, const SqlRow& params = {});
  long long data_version() const;

  // ---- line purge and delete ----
  bool purge_line(const std::optional<std::string>& line_name, double timeout_s = 60.0);
  bool delete_line(const std::optional<std::string>& line_name, double timeout_s = 60.0);
  // The line's per-shot NPZ files, matched exactly by their name's form.
  std::vector<std::filesystem::path> npz_paths_for_line(const std::string& line_name) const;

 private:
  friend struct ProjectDatabaseTestPeer;

  // Runs `fn` on the writer connection and returns its value; throws the
  // busy error "database is locked" when the writer did not finish it within
  // `timeout_s` (the request still runs later) or when it stayed locked, and
  // the operation's own error when it failed otherwise.
  Json _run_on_writer(const std::string& what, WriterFn fn,
                      double timeout_s = project_db::DB_TIMEOUT_S);

  // One line on standard output and on_writer_error.
  void _emit(const std::string& msg) const;

  // This thread's read connection, opened on first use.
  SQLite::Database& _read_con();

  std::string db_path_;
  std::string project_dir_;
  std::string journal_mode_;
  std::optional<std::string> journal_warning_;
  Options options_;

  std::shared_ptr<detail::DbCore> core_;
  std::thread _writer;
  std::mutex close_mutex_;

  mutable std::mutex _session_lock;
  std::set<std::string> _session_lines;
  mutable std::mutex current_line_mutex_;
  std::string _current_line;
  std::map<long long, std::string> _last_line_by_source;  // guarded by current_line_mutex_

  mutable std::mutex _settings_lock;
  // key -> decoded value, or nullopt: the table had no row for the key.
  mutable std::map<std::string, std::optional<Json>, std::less<>> _settings_cache;

  mutable std::mutex read_cons_mutex_;
  std::unordered_map<std::thread::id, std::unique_ptr<SQLite::Database>> read_cons_;
};

// ---- module-level helpers of the database layer ----------------------------------

namespace project_db {

inline constexpr double PURGE_TIMEOUT_S = 60.0;
inline constexpr long long DELETE_CHUNK_ROWS = 20000;
inline constexpr std::size_t LINE_REASON_MAX = 120;
inline constexpr std::string_view LINE_STATUS_KEY = "line_status";
inline constexpr std::string_view LINE_STATUS_NTBP = "NTBP";
inline constexpr std::array<std::string_view, 6> LINE_SCOPED_SETTINGS = {
    "line_status", "eol_report_comments_by_line", "line_folders", "db_backup_last", "preplot",
    "shot_signoff"};

// `_utc_iso`: "2026-10-17T01:00:00.123456", without the fraction at zero microseconds.
std::string _utc_iso();

// Lenient number reading of decoded header values: absent, empty, "N/A", "NaN",
// "nan", "None", booleans and unreadable text give `default_value`.
std::optional<double> _safe_float(const Json& val,
                                  std::optional<double> default_value = std::nullopt);
std::optional<long long> _safe_int(const Json& val,
                                   std::optional<long long> default_value = std::nullopt);
std::optional<double> _div10_or_none(std::optional<double> value);

// One line of at most LINE_REASON_MAX characters, white space runs made single.
std::string _clean_line_reason(const Json& reason);

// The line a decoded header record belongs to: "" for no line (absent or
// empty record, or one with "error"), "UNKNOWN" without a usable line name.
std::string line_name_from_headers(const Json* headers);
// Letters, digits, "-" and "_" stay; every other code point becomes "_".
std::string sanitize_line_for_filename(std::string_view name);

// Whether the file name is a per-shot NPZ file of the line whose file-name
// form is `prefix`: prefix, "_SP<shot point>" or "_IDX<index>", "_Source<id>"
// or "_Mask<hex>", ".npz". `shot_form` tells which shot tag it carries.
enum class NpzShotForm { None, ShotPoint, Index };
NpzShotForm npz_shot_form(std::string_view file_name, std::string_view prefix);

// The SQL value of a JSON scalar (bool as integer); arrays and objects as JSON text.
SqlValue sql_value_from_json(const Json& value);
Json json_from_sql_value(const SqlValue& value);

// The busy error the writer and the waiting requests report.
std::exception_ptr locked_error();
// Whether `e` is SQLite's busy/locked error.
bool is_locked_error(const std::exception_ptr& e);
// The type name shown in error lines ("SQLITE_BUSY", "std::invalid_argument", ...).
std::string error_type_name(const std::exception_ptr& e);
std::string error_message(const std::exception_ptr& e);

}  // namespace project_db

}  // namespace qv
