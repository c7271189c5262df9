#include "core/db/project_db_schema.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <cmath>
#include <vector>

#include "core/common/pyjson.h"
#include "core/common/timefmt.h"

namespace qv::project_db {

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

namespace {

template <std::size_t N>
std::string insert_or_replace(std::string_view table, const Columns<N>& cols) {
  return "INSERT OR REPLACE INTO " + std::string(table) + " (" + join_columns(cols) + ") VALUES (" +
         placeholders(N) + ")";
}

std::string line_summary_upsert() {
  std::string assignments;
  for (std::string_view col : LS_COLUMNS) {
    if (col == "line_name") continue;
    bool keep = false;
    for (std::string_view k : LS_KEEP) keep = keep || k == col;
    if (keep) continue;
    if (!assignments.empty()) assignments += ", ";
    assignments += std::string(col) + "=excluded." + std::string(col);
  }
  return "INSERT INTO line_summary (" + join_columns(LS_COLUMNS) + ") VALUES (" +
         placeholders(LS_COLUMNS.size()) + ") ON CONFLICT(line_name) DO UPDATE SET " + assignments;
}

template <std::size_t N>
std::vector<std::string_view> as_vector(const Columns<N>& cols) {
  return {cols.begin(), cols.end()};
}

}  // namespace

const char* const SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_utc TEXT
);
CREATE TABLE IF NOT EXISTS shot_data (
    line_name TEXT NOT NULL,
    shot_point REAL NOT NULL,
    source_number INTEGER NOT NULL DEFAULT 0,
    source_id INTEGER,
    gun_number INTEGER NOT NULL DEFAULT 0,
    sub_string INTEGER,
    cluster_number INTEGER,
    firing_time REAL,
    depth REAL,
    pressure REAL,
    nominal_depth REAL,
    nominal_pressure REAL,
    gun_aim_point REAL,
    gun_error REAL,
    triggered INTEGER,
    auto_fire INTEGER,
    volume REAL,
    navmask TEXT,
    nav_mask_ok INTEGER,
    volume_fired REAL,
    ideal_volume REAL,
    absolute_error REAL,
    pb_ratio REAL,
    high_pressure_limit REAL,
    low_pressure_limit REAL,
    shallow_depth_tol REAL,
    deep_depth_tol REAL,
    gun_error_limit REAL,
    file_number INTEGER,
    filepath TEXT,
    shot_time TEXT,
    inserted_utc TEXT,
    PRIMARY KEY (line_name, shot_point, source_number, gun_number)
);
CREATE INDEX IF NOT EXISTS idx_shot_gun ON shot_data (gun_number, line_name, shot_point);
CREATE INDEX IF NOT EXISTS idx_shot_line ON shot_data (line_name, shot_point);
CREATE INDEX IF NOT EXISTS idx_shot_source ON shot_data (source_number, line_name, shot_point);
-- A stored shot is one file's: writing a file's shot-level row (gun 0, which
-- add_shot queues before its gun rows) first removes the gun rows an earlier
-- file gave that shot (a re-shoot, a retry of a file read while cut), in the
-- same transaction as the rows that follow. The P/B row a ratio may create
-- carries no file and leaves the guns alone.
CREATE TRIGGER IF NOT EXISTS shot_data_one_file AFTER INSERT ON shot_data
WHEN NEW.gun_number = 0 AND NEW.filepath IS NOT NULL
BEGIN
    DELETE FROM shot_data
    WHERE line_name = NEW.line_name AND shot_point = NEW.shot_point
      AND source_number = NEW.source_number AND gun_number <> 0;
END;
CREATE TABLE IF NOT EXISTS far_field (
    line_name TEXT NOT NULL,
    shot_point REAL NOT NULL,
    source_number INTEGER NOT NULL,
    source_id INTEGER,
    method TEXT,
    peak_to_peak REAL,
    zero_to_peak REAL,
    rms_2s REAL,
    peak_freq_hz REAL,
    bw_3db_hz REAL,
    bw_6db_hz REAL,
    band_max_db REAL,
    band_mean_db REAL,
    band_ripple_db REAL,
    notch_hz REAL,
    notch_expected_hz REAL,
    n_checks INTEGER,
    n_failed INTEGER,
    inserted_utc TEXT,
    sig_dt REAL,
    signature BLOB,
    cluster_qc TEXT,
    notional_qc TEXT,
    PRIMARY KEY (line_name, shot_point, source_number)
);
CREATE TABLE IF NOT EXISTS hydrophone_qc (
    line_name TEXT NOT NULL,
    shot_point REAL NOT NULL,
    source_number INTEGER NOT NULL,
    source_id INTEGER,
    data TEXT,
    inserted_utc TEXT,
    PRIMARY KEY (line_name, shot_point, source_number)
);
CREATE TABLE IF NOT EXISTS bbt (
    bbt_name TEXT NOT NULL,
    gun_number INTEGER NOT NULL,
    bbt_date TEXT,
    gun_id TEXT,
    sub_string INTEGER,
    cluster_number INTEGER,
    volume REAL,
    hydrophone_channel INTEGER,
    filepath TEXT,
    file_number INTEGER,
    measured_bubble_time REAL,
    measured_depth REAL,
    pressure_psi REAL,
    pressure_bar REAL,
    k_measured REAL,
    k_used REAL,
    calc_bubble_time REAL,
    delta_ms REAL,
    delta_percent REAL,
    status TEXT,
    n_shots INTEGER,
    window_start_ms REAL,
    window_end_ms REAL,
    comment TEXT,
    processed_utc TEXT,
    PRIMARY KEY (bbt_name, gun_number)
);
CREATE INDEX IF NOT EXISTS idx_bbt_gun ON bbt (gun_number, bbt_date);
CREATE TABLE IF NOT EXISTS line_summary (
    line_name TEXT PRIMARY KEY,
    first_utc TEXT,
    last_utc TEXT,
    first_shot_time TEXT,
    last_shot_time TEXT,
    sp_first REAL,
    sp_last REAL,
    n_shots INTEGER,
    sources TEXT,
    n_guns INTEGER,
    not_fired INTEGER,
    autofires INTEGER,
    timing_bad INTEGER,
    depth_bad INTEGER,
    pressure_bad INTEGER,
    drift_events INTEGER,
    report_file TEXT,
    report_utc TEXT,
    deleted_utc TEXT,
    updated_utc TEXT,
    excluded_utc TEXT
);
CREATE TABLE IF NOT EXISTS gun_line_stats (
    line_name TEXT NOT NULL,
    source_id INTEGER NOT NULL,
    gun_number INTEGER NOT NULL,
    n_shots INTEGER,
    n_fired INTEGER,
    not_fired INTEGER,
    autofires INTEGER,
    timing_mean REAL,
    timing_std REAL,
    timing_maxabs REAL,
    depth_mean REAL,
    depth_std REAL,
    depth_min REAL,
    depth_max REAL,
    pressure_mean REAL,
    pressure_std REAL,
    pressure_min REAL,
    pressure_max REAL,
    timing_bad INTEGER,
    depth_bad INTEGER,
    pressure_bad INTEGER,
    volume REAL,
    sp_first REAL,
    sp_last REAL,
    first_utc TEXT,
    last_utc TEXT,
    updated_utc TEXT,
    PRIMARY KEY (line_name, source_id, gun_number)
);
CREATE INDEX IF NOT EXISTS idx_gls_gun ON gun_line_stats (gun_number);
CREATE TABLE IF NOT EXISTS drift_events (
    id TEXT PRIMARY KEY,
    line_name TEXT,
    source_id INTEGER,
    gun_number INTEGER,
    metric TEXT,
    direction INTEGER,
    state TEXT,
    start_sp REAL,
    start_utc TEXT,
    end_sp REAL,
    end_utc TEXT,
    baseline REAL,
    peak_shift REAL,
    tolerance REAL,
    shift_pct REAL,
    n_shots INTEGER,
    note TEXT,
    updated_utc TEXT,
    start_shot_time TEXT,
    end_shot_time TEXT
);
CREATE INDEX IF NOT EXISTS idx_drift_line ON drift_events (line_name);
CREATE TABLE IF NOT EXISTS shot_brief (
    line_name TEXT NOT NULL,
    source_number INTEGER NOT NULL,
    shot_point REAL NOT NULL,
    shot_time TEXT,
    inserted_utc TEXT,
    n_guns INTEGER,
    not_fired INTEGER,
    timing_bad INTEGER,
    depth_bad INTEGER,
    pressure_bad INTEGER,
    autofires INTEGER,
    guns TEXT,
    PRIMARY KEY (line_name, source_number, shot_point)
);
CREATE TABLE IF NOT EXISTS handovers (
    id INTEGER PRIMARY KEY,
    created_utc TEXT,
    shift_start_utc TEXT,
    shift_end_utc TEXT,
    author TEXT,
    body_html TEXT,
    updated_utc TEXT,
    auto_sig TEXT,
    profile TEXT
);
CREATE TABLE IF NOT EXISTS preplot (
    line TEXT NOT NULL,
    point REAL NOT NULL,
    easting REAL,
    northing REAL,
    PRIMARY KEY (line, point)
);
CREATE TABLE IF NOT EXISTS drop_tests (
    id INTEGER PRIMARY KEY,
    name TEXT,
    created_utc TEXT,
    folder TEXT,
    started TEXT,
    ended TEXT,
    verdict TEXT,
    n_strings INTEGER,
    n_records INTEGER,
    result TEXT,
    pdf_file TEXT
);
CREATE TABLE IF NOT EXISTS shot_marks (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL,
    line_name TEXT NOT NULL,
    ranges TEXT NOT NULL,
    sps_text TEXT,
    code TEXT NOT NULL,
    override INTEGER DEFAULT 0,
    comment TEXT,
    author TEXT,
    created_utc TEXT,
    removed_utc TEXT,
    removed_by TEXT,
    extra TEXT
);
CREATE INDEX IF NOT EXISTS idx_shot_marks_line ON shot_marks (kind, line_name);
CREATE TABLE IF NOT EXISTS line_auto (
    line_name TEXT PRIMARY KEY,
    computed_utc TEXT,
    version INTEGER,
    data TEXT
);
CREATE TABLE IF NOT EXISTS bbt_k (
    gun_number INTEGER PRIMARY KEY,
    gun_id TEXT,
    k_value REAL NOT NULL,
    source_bbt TEXT,
    computed_utc TEXT
);
)SQL";

const char* const NOT_EXCLUDED =
    "line_name NOT IN (SELECT line_name FROM line_summary WHERE excluded_utc IS NOT NULL AND "
    "excluded_utc != '')";

const std::map<std::string, std::string, std::less<>>& FF_TYPES() {
  static const auto* types = [] {
    auto* m = new std::map<std::string, std::string, std::less<>>{
        {"line_name", "TEXT"},    {"shot_point", "REAL"},   {"source_number", "INTEGER"},
        {"source_id", "INTEGER"}, {"method", "TEXT"},       {"n_checks", "INTEGER"},
        {"n_failed", "INTEGER"},  {"inserted_utc", "TEXT"}, {"sig_dt", "REAL"},
        {"signature", "BLOB"},    {"cluster_qc", "TEXT"},   {"notional_qc", "TEXT"}};
    for (std::string_view c : FF_METRIC_COLUMNS) (*m)[std::string(c)] = "REAL";
    return m;
  }();
  return *types;
}

const std::map<std::string, std::vector<std::string_view>, std::less<>>& HIST_COLUMNS() {
  static const auto* m = new std::map<std::string, std::vector<std::string_view>, std::less<>>{
      {"gun_line_stats", as_vector(GLS_COLUMNS)},
      {"line_summary", as_vector(LS_COLUMNS)},
      {"drift_events", as_vector(DRIFT_COLUMNS)},
      {"handovers", as_vector(HANDOVER_COLUMNS)},
      {"shot_brief", as_vector(SB_COLUMNS)}};
  return *m;
}

const std::string& INSERT_SQL() {
  static const std::string sql = insert_or_replace("shot_data", SHOT_COLUMNS);
  return sql;
}

const std::string& FF_SQL() {
  static const std::string sql = insert_or_replace("far_field", FF_COLUMNS);
  return sql;
}

const std::string& HQ_SQL() {
  static const std::string sql = insert_or_replace("hydrophone_qc", HQ_COLUMNS);
  return sql;
}

const std::map<std::string, std::string, std::less<>>& HIST_SQL() {
  static const auto* m = new std::map<std::string, std::string, std::less<>>{
      {"gun_line_stats", insert_or_replace("gun_line_stats", GLS_COLUMNS)},
      {"line_summary", line_summary_upsert()},
      {"drift_events", insert_or_replace("drift_events", DRIFT_COLUMNS)},
      {"handovers", insert_or_replace("handovers", HANDOVER_COLUMNS)},
      {"line_report", "UPDATE line_summary SET report_file=?, report_utc=? WHERE line_name=?"},
      {"handover_delete", "DELETE FROM handovers WHERE id=?"},
      {"line_exclude",
       "INSERT INTO line_summary (line_name, excluded_utc) VALUES (?, ?) ON CONFLICT(line_name) DO "
       "UPDATE SET "
       "excluded_utc=excluded.excluded_utc"},
      {"shot_brief", insert_or_replace("shot_brief", SB_COLUMNS)},
      {"drop_test", insert_or_replace("drop_tests", DROP_TEST_COLUMNS)},
      {"drop_test_delete", "DELETE FROM drop_tests WHERE id=?"},
      {"drop_test_pdf", "UPDATE drop_tests SET pdf_file=? WHERE id=?"},
      {"shot_mark", insert_or_replace("shot_marks", SHOT_MARK_COLUMNS)},
      {"shot_mark_remove", "UPDATE shot_marks SET removed_utc=?, removed_by=? WHERE id=?"},
      {"shot_mark_restore", "UPDATE shot_marks SET removed_utc=NULL, removed_by=NULL WHERE id=?"},
      {"shot_mark_recode", "UPDATE shot_marks SET code=? WHERE code=?"},
      {"line_auto",
       "INSERT OR REPLACE INTO line_auto (line_name, computed_utc, version, data) VALUES (?, ?, ?, "
       "?)"}};
  return *m;
}

namespace {

std::unique_ptr<SQLite::Database> open_with(const std::string& db_path, int flags,
                                            double timeout_s) {
  // Whole milliseconds, truncated toward zero (2.5 s -> 2500, 0.0015 s -> 1).
  const long long ms = static_cast<long long>(std::trunc(timeout_s * 1000.0));
  auto con = std::make_unique<SQLite::Database>(db_path, flags, static_cast<int>(ms > 0 ? ms : 0));
  con->exec("PRAGMA busy_timeout=" + std::to_string(ms) + ";");
  return con;
}

}  // namespace

std::unique_ptr<SQLite::Database> _connect(const std::string& db_path, double timeout_s) {
  return open_with(db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, timeout_s);
}

std::unique_ptr<SQLite::Database> connect_read_only(const std::string& db_path, double timeout_s) {
  return open_with(db_path, SQLite::OPEN_READONLY, timeout_s);
}

void run_column_migrations(SQLite::Database& con) {
  std::vector<std::string> existing;
  {
    SQLite::Statement info(con, "PRAGMA table_info(far_field)");
    while (info.executeStep()) existing.emplace_back(info.getColumn(1).getString());
  }
  for (std::string_view col : FF_COLUMNS) {
    bool present = false;
    for (const auto& e : existing) present = present || e == col;
    if (present) continue;
    const std::string& type = FF_TYPES().at(std::string(col));
    try {
      con.exec("ALTER TABLE far_field ADD COLUMN " + std::string(col) + " " + type);
    } catch (const SQLite::Exception&) {
      // Skipped: the next column is still tried.
    }
  }
  static const char* const fixed[] = {
      "ALTER TABLE bbt ADD COLUMN n_shots INTEGER",
      "ALTER TABLE shot_data ADD COLUMN nav_mask_ok INTEGER",
      "ALTER TABLE shot_data ADD COLUMN source_id INTEGER",
      "ALTER TABLE handovers ADD COLUMN auto_sig TEXT",
      "ALTER TABLE drift_events ADD COLUMN start_shot_time TEXT",
      "ALTER TABLE drift_events ADD COLUMN end_shot_time TEXT",
      "ALTER TABLE handovers ADD COLUMN profile TEXT",
      "ALTER TABLE line_summary ADD COLUMN excluded_utc TEXT",
  };
  for (const char* sql : fixed) {
    try {
      con.exec(sql);
    } catch (const SQLite::Exception&) {
      // In practice the column is there already.
    }
  }
}

void check_history_version(SQLite::Database& con) {
  try {
    bool current = false;
    {
      SQLite::Statement q(con, "SELECT value FROM settings WHERE key=?");
      q.bind(1, std::string(HISTORY_VERSION_KEY));
      if (q.executeStep()) {
        const Json stored = pyjson::loads(q.getColumn(0).getString());
        current = stored.is_number() && !stored.is_boolean() && stored == Json(HISTORY_VERSION);
      }
    }
    if (current) return;
    for (const char* table : {"gun_line_stats", "line_summary", "drift_events", "shot_brief"}) {
      con.exec(std::string("DELETE FROM ") + table);
    }
    SQLite::Statement w(con, SETTINGS_UPSERT_SQL);
    w.bind(1, std::string(HISTORY_VERSION_KEY));
    w.bind(2, pyjson::dumps(Json(HISTORY_VERSION)));
    w.bind(3, timefmt::utc_iso_now());
    w.exec();
  } catch (const SQLite::Exception&) {
    // Abandoned: the next opening checks again.
  } catch (const std::runtime_error&) {
    // A stored version that is not JSON: nothing is emptied or written.
  }
}

}  // namespace qv::project_db
