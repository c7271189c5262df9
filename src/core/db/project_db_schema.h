// The project database file's layout: the schema script (15 tables, 7
// indexes), the named column lists and the statement texts built from them,
// the column migrations, the history-layout check and `_connect`, through
// which every connection of the database layer is opened.
//
// Statement texts are built once, on first use, and never per row. Nothing
// here holds state; the functions that take a connection use it on the
// calling thread only and leave transactions to their caller.
#pragma once

#include <SQLiteCpp/Database.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::project_db {

// Lock waits: every connection but the writer's gives up after 5 s.
inline constexpr double DB_TIMEOUT_S = 5.0;
inline constexpr double DB_WRITER_TIMEOUT_S = 30.0;

inline constexpr int HISTORY_VERSION = 2;
inline constexpr std::string_view HISTORY_VERSION_KEY = "history_version";

template <std::size_t N>
using Columns = std::array<std::string_view, N>;

// Statement fragments built from a column list: "a, b, c" and "?, ?, ?".
template <std::size_t N>
std::string join_columns(const Columns<N>& cols) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += cols[i];
  }
  return out;
}
std::string placeholders(std::size_t n);

inline constexpr Columns<32> SHOT_COLUMNS = {"line_name",
                                             "shot_point",
                                             "source_number",
                                             "source_id",
                                             "gun_number",
                                             "sub_string",
                                             "cluster_number",
                                             "firing_time",
                                             "depth",
                                             "pressure",
                                             "nominal_depth",
                                             "nominal_pressure",
                                             "gun_aim_point",
                                             "gun_error",
                                             "triggered",
                                             "auto_fire",
                                             "volume",
                                             "navmask",
                                             "nav_mask_ok",
                                             "volume_fired",
                                             "ideal_volume",
                                             "absolute_error",
                                             "pb_ratio",
                                             "high_pressure_limit",
                                             "low_pressure_limit",
                                             "shallow_depth_tol",
                                             "deep_depth_tol",
                                             "gun_error_limit",
                                             "file_number",
                                             "filepath",
                                             "shot_time",
                                             "inserted_utc"};

// Position of `line_name` in a shot row's values.
inline constexpr std::size_t LINE_IDX = 0;

inline constexpr Columns<11> FF_METRIC_COLUMNS = {
    "peak_to_peak",   "zero_to_peak", "rms_2s",           "peak_freq_hz",
    "bw_3db_hz",      "bw_6db_hz",    "band_max_db",      "band_mean_db",
    "band_ripple_db", "notch_hz",     "notch_expected_hz"};

inline constexpr Columns<23> FF_COLUMNS = {
    "line_name",         "shot_point",   "source_number", "source_id",      "method",
    "peak_to_peak",      "zero_to_peak", "rms_2s",        "peak_freq_hz",   "bw_3db_hz",
    "bw_6db_hz",         "band_max_db",  "band_mean_db",  "band_ripple_db", "notch_hz",
    "notch_expected_hz", "n_checks",     "n_failed",      "inserted_utc",   "sig_dt",
    "signature",         "cluster_qc",   "notional_qc"};

inline constexpr Columns<6> HQ_COLUMNS = {"line_name", "shot_point", "source_number",
                                          "source_id", "data",       "inserted_utc"};

inline constexpr Columns<27> GLS_COLUMNS = {
    "line_name",  "source_id",   "gun_number",    "n_shots",       "n_fired",      "not_fired",
    "autofires",  "timing_mean", "timing_std",    "timing_maxabs", "depth_mean",   "depth_std",
    "depth_min",  "depth_max",   "pressure_mean", "pressure_std",  "pressure_min", "pressure_max",
    "timing_bad", "depth_bad",   "pressure_bad",  "volume",        "sp_first",     "sp_last",
    "first_utc",  "last_utc",    "updated_utc"};

inline constexpr Columns<21> LS_COLUMNS = {
    "line_name",   "first_utc",   "last_utc",     "first_shot_time", "last_shot_time", "sp_first",
    "sp_last",     "n_shots",     "sources",      "n_guns",          "not_fired",      "autofires",
    "timing_bad",  "depth_bad",   "pressure_bad", "drift_events",    "report_file",    "report_utc",
    "deleted_utc", "updated_utc", "excluded_utc"};

// The line_summary columns the history upsert never overwrites.
inline constexpr Columns<4> LS_KEEP = {"report_file", "report_utc", "deleted_utc", "excluded_utc"};

inline constexpr Columns<12> SB_COLUMNS = {
    "line_name", "source_number", "shot_point", "shot_time",    "inserted_utc", "n_guns",
    "not_fired", "timing_bad",    "depth_bad",  "pressure_bad", "autofires",    "guns"};

inline constexpr Columns<20> DRIFT_COLUMNS = {
    "id",        "line_name", "source_id",   "gun_number",      "metric",
    "direction", "state",     "start_sp",    "start_utc",       "end_sp",
    "end_utc",   "baseline",  "peak_shift",  "tolerance",       "shift_pct",
    "n_shots",   "note",      "updated_utc", "start_shot_time", "end_shot_time"};

inline constexpr Columns<9> HANDOVER_COLUMNS = {
    "id",        "created_utc", "shift_start_utc", "shift_end_utc", "author",
    "body_html", "updated_utc", "auto_sig",        "profile"};

inline constexpr Columns<11> DROP_TEST_COLUMNS = {"id",        "name",   "created_utc", "folder",
                                                  "started",   "ended",  "verdict",     "n_strings",
                                                  "n_records", "result", "pdf_file"};

inline constexpr Columns<13> SHOT_MARK_COLUMNS = {
    "id",      "kind",   "line_name",   "ranges",      "sps_text",   "code", "override",
    "comment", "author", "created_utc", "removed_utc", "removed_by", "extra"};

inline constexpr Columns<25> BBT_COLUMNS = {"bbt_name",
                                            "gun_number",
                                            "bbt_date",
                                            "gun_id",
                                            "sub_string",
                                            "cluster_number",
                                            "volume",
                                            "hydrophone_channel",
                                            "filepath",
                                            "file_number",
                                            "measured_bubble_time",
                                            "measured_depth",
                                            "pressure_psi",
                                            "pressure_bar",
                                            "k_measured",
                                            "k_used",
                                            "calc_bubble_time",
                                            "delta_ms",
                                            "delta_percent",
                                            "status",
                                            "n_shots",
                                            "window_start_ms",
                                            "window_end_ms",
                                            "comment",
                                            "processed_utc"};

// Declared type of each far_field column (the migration adds missing ones).
const std::map<std::string, std::string, std::less<>>& FF_TYPES();

// `HIST_COLUMNS`: history table -> its column list.
const std::map<std::string, std::vector<std::string_view>, std::less<>>& HIST_COLUMNS();

// The creation script: every table and index, "IF NOT EXISTS".
extern const char* const SCHEMA;

// Statement texts, built once.
const std::string& INSERT_SQL();
const std::string& FF_SQL();
const std::string& HQ_SQL();
extern const char* const NOT_EXCLUDED;
// History kind -> statement (16 kinds). Unknown kinds are not in the map.
const std::map<std::string, std::string, std::less<>>& HIST_SQL();

// The settings row write shared by the writer, the drain and the opening.
inline constexpr const char* SETTINGS_UPSERT_SQL =
    "INSERT OR REPLACE INTO settings (key, value, updated_utc) VALUES (?,?,?)";

// `_connect`: opens `db_path` for reading and writing (creating the file when
// absent) and sets "PRAGMA busy_timeout=" the wait in whole milliseconds.
// Failures reach the caller as SQLite::Exception.
std::unique_ptr<SQLite::Database> _connect(const std::string& db_path,
                                           double timeout_s = DB_TIMEOUT_S);

// The same, read-only: never creates a file (another project's database).
std::unique_ptr<SQLite::Database> connect_read_only(const std::string& db_path,
                                                    double timeout_s = DB_TIMEOUT_S);

// Column migrations of an older file, in their fixed order. A statement that
// SQLite rejects is skipped; any other failure is thrown.
void run_column_migrations(SQLite::Database& con);

// The history-layout check: when the stored version is missing or not 2, the
// four history tables are emptied and 2 is stored. Abandoned silently on a
// SQLite error or an unreadable stored value.
void check_history_version(SQLite::Database& con);

}  // namespace qv::project_db
