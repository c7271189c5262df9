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
// - Only run_on_writer, flush, purge_line, delete_line, import_settings_from,
//   the bubble-test writes, the preplot import and removal, and close wait
//   for the writer, each for a bounded time; no lock of this object is held
//   while waiting. backup_now works on connections of its own.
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
// Shot data, records and backups are the same class in further .cpp files
// (project_db_shots, _queries, _collector, _bbt, _history, _records,
// _backup): their writes go through enqueue() and _run_on_writer() like
// every other write, their reads through query().
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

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
#include "core/config/line_naming.h"
#include "core/db/db_backup.h"
#include "core/db/project_db_records.h"
#include "core/db/project_db_schema.h"
#include "core/db/project_db_shots.h"
#include "core/db/sql_value.h"

namespace qv {

// ---- values -----------------------------------------------------------------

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

class HeaderDataCollector;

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
  // Test hook: runs on the writer thread before each attempt to connect.
  std::function<void()> writer_connecting;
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
  // The NPZ folder of one watched SEG-D folder, named after its last path
  // component. A folder is claimed by the watched folder that first uses it
  // (its full path is kept in SEGD_FOLDER_MARKER), so two watched folders
  // whose last components are equal never share a side file or a "shots"
  // folder: the second gets "<name>_2", the third "<name>_3", and so on. The
  // watched drive itself is never touched.
  std::filesystem::path npz_dir_for_segd_folder(const std::string& segd_folder) const;
  static constexpr const char* SEGD_FOLDER_MARKER = ".segd_folder";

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
  // The same for several lines, each folder listed once; in the order given.
  std::vector<std::vector<std::filesystem::path>> npz_paths_for_lines(
      const std::vector<std::string>& line_names) const;

  // ---- shot rows (GUI thread; these only parse and queue) ----
  // The rows of one decoded shot, queued for the writer and returned (shot
  // level first, then one per gun record). Empty for a failed decode, an
  // empty record or a shot without a shot point (that last one is logged,
  // never stored under a made-up shot point). Malformed header sections
  // throw std::invalid_argument with nothing queued.
  std::vector<ShotRowMap> add_shot(
      const std::string& filepath, const Json& headers,
      const std::optional<std::set<long long>>& expected_nav_masks = std::nullopt,
      const std::optional<std::map<long long, long long>>& mask_to_source = std::nullopt);
  void add_pb(long long source_key, double shot_point, std::optional<double> pb_ratio,
              const std::optional<std::string>& line_name = std::nullopt);
  // The line a late record of this source belongs to: its last shot's line,
  // else the latest line, else "UNKNOWN".
  std::string far_field_line(long long source_key) const;
  // Metrics: an object of named figures (numbers, numeric text or null);
  // anything else throws std::invalid_argument with nothing queued.
  void add_far_field(long long source_key, double shot_point, const Json& metrics,
                     const FarFieldExtras& extras = {});
  void add_hydrophone_qc(long long source_key, double shot_point, const Json& record,
                         const std::optional<std::string>& line_name = std::nullopt,
                         std::optional<long long> source_id = std::nullopt);
  std::vector<FarFieldRecord> far_field_rows(const std::vector<std::string>& line_names);
  std::vector<HydrophoneQcRecord> hydrophone_qc_rows(const std::vector<std::string>& line_names);

  // ---- distinct values, line lists, large selections (any thread) ----
  std::vector<std::string> get_lines();
  std::vector<long long> get_sources(const std::optional<std::string>& line = std::nullopt);
  std::vector<long long> get_guns(const std::optional<std::string>& line = std::nullopt,
                                  std::optional<long long> source = std::nullopt);
  DeletePreview line_delete_preview(const std::vector<std::string>& line_names);
  std::vector<std::string> get_session_lines() const;
  // The line-order format of the project (setting bbt_seq_format); the
  // automatic mode orders its lines by it too.
  line_naming::SeqFormat _seq_format() const;
  // The rows of the filter in primary-key order, on a connection of its own.
  ShotRowCursor iter_query(const ShotFilter& filter = {}, std::size_t chunk = 5000) const;
  // The number of rows of the filter, on a connection of its own.
  long long count_rows(const ShotFilter& filter = {}) const;
  // Per line and shot-point bucket: line_name, bucket, sp_min, sp_max and
  // <metric>_min/_max/_avg of every metric that is a shot_data column.
  QueryResult series_buckets(const std::vector<std::string>& metrics, const ShotFilter& filter,
                             long long n_lines = 1, long long target_buckets = 2000);
  long long shot_count();
  long long shot_count_for_lines(const std::optional<std::vector<std::string>>& lines);
  GunDepthSummary avg_depth_by_gun(
      long long source_number,
      const std::optional<std::vector<std::string>>& line_names = std::nullopt);
  // Refills the live graphs' collector from the stored shots; returns the
  // number of shots loaded. Takes the collector's mutex while it writes.
  long long populate_collector(HeaderDataCollector& collector, const LineSelection& line_name = {},
                               std::optional<long long> last_n_shots = std::nullopt);

  // ---- bubble tests (writes wait for the writer, DB_TIMEOUT_S) ----
  long long write_bbt_rows(const std::vector<Json>& rows);
  long long save_bbt_k(const std::vector<BbtKEntry>& k_by_gun, const std::string& source_bbt);
  void set_bbt_k_manual(const Json& gun_number, const Json& k_value,
                        const std::string& gun_id = "");
  void delete_bbt_k(const Json& gun_number);
  bool has_bbt_k();
  std::map<long long, double> get_bbt_k();
  std::vector<Json> get_bbt_k_full();
  // Throws std::invalid_argument for an empty test name.
  std::filesystem::path bbt_traces_dir(const std::string& bbt_name) const;
  std::optional<Json> get_bbt_ideal_conditions() const;
  bool set_bbt_ideal_conditions(double depth_m, double pressure_psi);
  QueryResult get_bbt_latest_per_gun();
  QueryResult list_bbt_tests();
  QueryResult get_bbt_rows(const std::optional<std::string>& bbt_name = std::nullopt,
                           std::optional<long long> gun_number = std::nullopt);
  std::vector<Json> bbt_history();

  // ---- line history (writes only queue) ----
  void store_line_history(const std::vector<Json>& gun_records,
                          const std::vector<Json>& line_records = {});
  void store_shot_briefs(const std::vector<Json>& records);
  void exclude_lines(const std::vector<std::optional<std::string>>& line_names,
                     bool excluded = true);
  void store_drift_event(const Json& ev);
  void note_line_report(const std::vector<std::optional<std::string>>& line_names,
                        const std::string& path);
  std::vector<Json> gun_line_stats(std::optional<long long> gun = std::nullopt,
                                   bool include_excluded = false);
  std::vector<Json> line_summaries(bool include_excluded = false);
  std::vector<Json> drift_events(const std::optional<std::string>& state = std::nullopt,
                                 bool include_excluded = false);
  std::set<std::string> excluded_lines();
  std::vector<Json> shot_briefs(const std::vector<std::optional<std::string>>& line_names);
  QueryResult all_shot_briefs();
  std::map<std::string, long long> shot_brief_counts();
  std::vector<std::string> lines_without_briefs();
  std::vector<std::string> lines_without_history();
  QueryResult shot_rows_for_line(const std::string& line);

  // ---- handovers, shot marks, findings, preplot, drop tests ----
  // Ids rise strictly within the process and start above every id stored in
  // any database opened so far, also when the clock is set back.
  static long long new_handover_id();
  static long long new_mark_id();
  void save_handover(long long hid, const std::string& start_utc, const std::string& end_utc,
                     const std::string& author, const std::string& body_html,
                     const std::string& auto_sig = "",
                     const std::optional<std::string>& profile = std::nullopt);
  // Ids: an array of integers (numeric text accepted); nulls are skipped.
  void delete_handovers(const Json& ids);
  std::vector<Json> handovers();
  std::optional<Json> handover_for_shift(const std::string& start_utc, const std::string& end_utc,
                                         const std::optional<std::string>& profile = std::nullopt);
  std::optional<Json> handover(const Json& hid);

  Json save_shot_mark(const Json& rec);
  void remove_shot_marks(const Json& ids, const std::string& by = "");
  void restore_shot_marks(const Json& ids);
  void move_shot_marks(const std::string& old_code, const std::string& new_code);
  std::vector<ShotMark> shot_marks(const std::optional<std::string>& kind = std::nullopt,
                                   bool include_removed = true);
  void store_line_auto(const std::string& line_name, const Json& data, long long version = 1);
  std::map<std::string, LineAutoRecord> line_auto(
      const std::optional<std::vector<std::optional<std::string>>>& line_names = std::nullopt);

  QueryResult preplot_points();
  // Points: an array of [line, point, easting, northing]; waits up to 120 s
  // for the writer (call it off the GUI thread).
  long long replace_preplot(const Json& points, const Json& meta = Json());
  void clear_preplot();
  long long save_drop_test(const Json& rec);
  std::vector<Json> drop_tests();
  std::optional<Json> drop_test(const Json& test_id);
  void delete_drop_tests(const Json& ids);
  void note_drop_test_pdf(long long test_id, const std::string& path);

  // ---- backups (a thread of its own; never throws) ----
  db_backup::BackupResult backup_now(const db_backup::BackupRequest& request = {}) const;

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

  // Distinct-value memo, guarded by the core's _distinct_lock together with
  // the data version: key -> (data version, values).
  std::map<std::string, std::pair<long long, std::vector<SqlValue>>, std::less<>> _distinct_cache;
  std::vector<SqlValue> _cached_distinct(const std::string& key,
                                         const std::function<std::vector<SqlValue>()>& fn);
  std::vector<SqlValue> _distinct_loose(std::string_view col, std::string_view where = {});
  // Each result row as a record keyed by column name.
  std::vector<Json> _dict_rows(const std::string& sql, const SqlRow& params = {});
  // Every distinct line name of shot_data, ascending (memoised).
  std::vector<SqlValue> shot_data_lines();
  void _seed_record_ids(SQLite::Database& con);

  static std::mutex _handover_id_lock;
  static long long _last_handover_id;
  static std::mutex _mark_id_lock;
  static long long _last_mark_id;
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
// or "_Mask<hex>", optionally "_R<n>" (a re-shot point's later archive of one
// session), ".npz". `shot_form` tells which shot tag it carries.
enum class NpzShotForm { None, ShotPoint, Index };
NpzShotForm npz_shot_form(std::string_view file_name, std::string_view prefix);

// The SQL value of a JSON scalar (bool as integer); arrays and objects as JSON text.
SqlValue sql_value_from_json(const Json& value);
Json json_from_sql_value(const SqlValue& value);

// The value of a result column, and positional binding of a row of values.
SqlValue column_value(const SQLite::Column& c);
// How text and blob values are bound: copied into the statement, or referred
// to (only when `params` outlives every step of the statement).
enum class BindMode { copy, no_copy };
void bind_params(SQLite::Statement& st, const SqlRow& params, BindMode mode = BindMode::copy);
// Every result row of one statement on the given connection.
QueryResult run_query(SQLite::Database& con, const std::string& sql, const SqlRow& params = {});

// The clause of a typed filter: fixed fragments, every value a parameter.
SqlClause where_clause(const ShotFilter& filter);

// The busy error the writer and the waiting requests report.
std::exception_ptr locked_error();
// Whether `e` is SQLite's busy/locked error.
bool is_locked_error(const std::exception_ptr& e);
// The type name shown in error lines ("SQLITE_BUSY", "std::invalid_argument", ...).
std::string error_type_name(const std::exception_ptr& e);
std::string error_message(const std::exception_ptr& e);

}  // namespace project_db

}  // namespace qv
