// Gun health: every gun's history across the lines of a survey, and its
// passport (a score with its reasons) judged from that history.
//
// A line is reduced once, shot by shot, to one row per gun (`gun_line_stats`),
// one per line (`line_summary`) and one per shot (`shot_brief`) by a
// `LineAccumulator`; live lines and lines rebuilt from stored shot rows go
// through the same accumulator, so the two cannot disagree. Passports read
// only those summary rows, never the per-gun shot table.
//
// Rows are JSON records keyed by column name (shot rows as `add_shot` returns
// them or as read back from `shot_data`; summary rows as the builders make
// them or as the database reads them back). Every field is read through
// `_get` and every number through `_num`: a missing field, a text that is no
// number and a non-finite number read as absent, never as an error.
//
// Everything here is pure except `LineAccumulator`, which keeps state behind a
// mutex of its own (the GUI thread feeds the live one while the shot
// management reads it on its reader thread). The history backfill, which
// needs the database and a thread, is in gun_health_history.h.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/db/project_db_schema.h"
#include "core/qc/drift_qc.h"

namespace qv {
class ShotRowMap;
class QueryRow;
}  // namespace qv

namespace qv::gun_health {

// ---- vocabulary -------------------------------------------------------------------------

// Passport states and the scores that separate them: 80 and above is good,
// 60 up to below 80 is watch, below 60 attention.
inline constexpr std::string_view GOOD = "good";
inline constexpr std::string_view WATCH = "watch";
inline constexpr std::string_view ATTENTION = "attention";
inline constexpr int WATCH_BELOW = 80;
inline constexpr int ATTENTION_BELOW = 60;

// A gun's row of a line counts toward the line's typical jitter, and is
// compared with it, only when the gun fired at least this many shots there.
inline constexpr long long MIN_FIRED_FOR_TYPICAL = 10;

// The three summary layouts, in column order: the database declares them once
// and the builders here fill exactly these columns.
inline constexpr const auto& GUN_COLUMNS = project_db::GLS_COLUMNS;
inline constexpr const auto& LINE_COLUMNS = project_db::LS_COLUMNS;
inline constexpr const auto& SHOT_COLUMNS = project_db::SB_COLUMNS;

// The latest lines of a gun that the trend graphs show when the project
// stores no usable choice.
inline constexpr int GRAPH_LINES = 20;

// The words and colours of the Gun Health window.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> STATE_WORD = {
    {{GOOD, "Good"}, {WATCH, "Watch"}, {ATTENTION, "Attention"}}};
inline constexpr std::array<std::string_view, 2> LAYOUTS = {"fleet", "canvas"};
inline constexpr std::string_view VIOLET = "#8b74e8";
// Colour tokens for whatever the caller's theme does not give.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> FALLBACK = {{
    {"bg", "#eef1f5"},
    {"surface", "#ffffff"},
    {"surface2", "#f6f8fa"},
    {"border", "#d3dae3"},
    {"text", "#1e2a38"},
    {"muted", "#647589"},
    {"accent", "#2563eb"},
    {"ok", "#188a4b"},
    {"err", "#c62828"},
    {"warn", "#a05a00"},
    {"info", "#2563eb"},
}};
// The word shown for a state ("" for an unknown state) and the colour token
// of a state: good "ok", watch "watch", attention "err", anything else "muted".
std::string_view state_word(std::string_view state);
std::string_view state_token(std::string_view state);

// Whether a text begins with a calendar day YYYY-MM-DD.
bool _iso_day(std::string_view text);

// ---- running statistics and row access ------------------------------------------------------

using drift_qc::_get;
using drift_qc::_num;

// One metric of one gun on one line, one reading at a time (Welford): six
// numbers however many readings, never the readings themselves.
struct _Run {
  long long n = 0;
  double mean = 0.0;
  double m2 = 0.0;
  std::optional<double> lo;
  std::optional<double> hi;
  double maxabs = 0.0;

  // `x` must be finite.
  void add(double x);
  // The sample standard deviation (divisor n - 1); 0.0 with one reading,
  // nullopt with none.
  std::optional<double> std() const;
};

// Whether the name marks shots recorded while no line was active.
bool is_off_line(const Json* name);

// A limit rule's answer for a row. A rule that fails because the row lacks a
// field, a position is out of range or a value has the wrong type gives false
// (the reading is not counted as out of limits); any other failure passes on.
using LimitRule = std::function<bool(const Json&)>;
bool _safe_bad(const LimitRule& pred, const Json& row);

// Python's round(v, nd): half to even on the exact binary value. nullopt stays.
std::optional<double> _r(std::optional<double> v, int nd = 4);

// Python int() of a source id or gun number: absent, false, zero and "" give
// 0; a real is cut toward zero; a text holding a whole number (blanks
// allowed) is parsed. Anything else throws std::invalid_argument.
long long _int(const Json* v);

// Shot rows as records keyed by column name: what `add_shot` returns, or a
// query's rows (`shot_rows_for_line`).
std::vector<Json> rows_from(const std::vector<ShotRowMap>& rows);
std::vector<Json> rows_from(const std::vector<QueryRow>& rows);

// ---- the line accumulator -------------------------------------------------------------------

using drift_qc::HealthGunMap;
using LineName = std::optional<std::string>;

// Gathers lines shot by shot: per gun, its counts, running figures of
// fire-time error, depth and pressure and readings outside limits; per line,
// its time and shot-point span, shots and sources; per shot, its time and the
// flag letters of its guns ("t" or "n", then "a", "d", "p"). The records of
// the three summary tables are built from this state on request.
//
// Rows pass the participation rule of drift QC first (inactive guns, guns of
// a source that did not fire the shot, guns of a sub-array switched off in the
// nav mask leave no trace); off-line and unnamed lines are skipped whole.
// The rows of one shot must come in one call.
//
// A stored shot row is counted once: a row whose line, shot point, source
// number and gun are already counted (a file retried or processed again
// feeds its shot again) adds nothing, so the figures follow the rows of
// `shot_data` whatever the number of feeds. Gun rows without a shot point
// cannot be told apart and are always counted.
//
// Thread-safe: every call holds the accumulator's mutex for its whole length.
class LineAccumulator {
 public:
  using Log = std::function<void(const std::string&)>;

  LineAccumulator() = default;
  explicit LineAccumulator(const HealthGunMap& gun_map);
  // The JSON form of the gun map (null or {} for no configuration).
  explicit LineAccumulator(const Json& gun_map);

  // Where the first failure of add_rows is reported, once per accumulator:
  // a failed feed means the line's summaries miss that shot and whatever
  // the caller stops feeding after it.
  void set_error_log(Log log);

  // Adds the rows' information. Throws when the participation rule fails
  // (nothing changed) or when a source or gun number is not a whole number
  // (the rows before it stay counted); the accumulator stays usable.
  void add_rows(std::span<const Json> rows);

  // Line names held, in the order first seen.
  std::vector<std::string> lines() const;

  // `shot_brief` records: of `line` (every line when nullopt), only the
  // shots changed since the last clearing when `dirty_only`, and, when
  // `clear`, the change marks of `line` (or of every line) dropped after.
  std::vector<Json> shot_records(const LineName& line = std::nullopt, bool dirty_only = false,
                                 bool clear = false);
  // `gun_line_stats` records, one per gun of the line (or of every line).
  std::vector<Json> gun_records(const LineName& line = std::nullopt,
                                const std::string& now_utc = "") const;
  // `line_summary` records; `drift_counts` gives each line's drift events.
  std::vector<Json> line_records(
      const LineName& line = std::nullopt, const std::string& now_utc = "",
      const std::map<std::string, long long>* drift_counts = nullptr) const;

 private:
  struct LineEntry {
    std::set<std::pair<long long, std::optional<double>>> shots;
    std::string first_utc;
    std::string last_utc;
    std::optional<std::string> first_shot_time;
    std::optional<std::string> last_shot_time;
    std::optional<double> sp_first;
    std::optional<double> sp_last;
    std::set<long long> sources;
  };
  struct GunEntry {
    std::string line;
    long long source = 0;
    long long gun = 0;
    long long n = 0, fired = 0, not_fired = 0, autofires = 0;
    _Run t, d, p;
    long long tb = 0, db = 0, pb = 0;
    std::optional<double> vol;
    std::optional<double> sp_first;
    std::optional<double> sp_last;
    std::string first;
    std::string last;
  };
  struct ShotKey {
    std::string line;
    long long source = 0;
    double shot_point = 0.0;
    bool operator==(const ShotKey&) const = default;
  };
  struct ShotKeyHash {
    std::size_t operator()(const ShotKey& k) const;
  };
  struct ShotEntry {
    ShotKey key;
    std::string t;
    std::string ins;
    long long n = 0, nf = 0, tb = 0, db = 0, pb = 0, a = 0;
    std::map<long long, std::string> g;
    std::vector<long long> counted;  // gun numbers counted on this shot (0: the shot row)
  };
  struct GunKey {
    std::string line;
    long long source;
    long long gun;
    bool operator==(const GunKey&) const = default;
  };
  struct GunKeyHash {
    std::size_t operator()(const GunKey& k) const;
  };

  void add_one(const Json& row, std::optional<long long> home);
  static Json shot_record(const ShotEntry& e);
  static Json gun_record(const GunEntry& e, const std::string& now_utc);

  mutable std::mutex mutex_;
  drift_qc::Participation who_;
  std::vector<std::pair<std::string, LineEntry>> lines_;
  std::unordered_map<std::string, std::size_t> line_index_;
  std::vector<GunEntry> guns_;
  std::unordered_map<GunKey, std::size_t, GunKeyHash> gun_index_;
  std::vector<ShotEntry> shots_;
  std::unordered_map<ShotKey, std::size_t, ShotKeyHash> shot_index_;
  std::set<std::size_t> dirty_;  // indexes into shots_
  Log error_log_;
  bool error_logged_ = false;
};

// ---- typical jitter and line order --------------------------------------------------------

// Line name (nullopt: rows without one) -> the median timing jitter of the
// line's guns that fired at least MIN_FIRED_FOR_TYPICAL shots there, in ms.
using TypicalMap = std::map<LineName, double>;
// Line name -> the line's end time (`line_time`).
using LineTimes = std::map<LineName, std::string>;

// A row's `line_name`: nullopt when absent; text as it is; any other value as
// Python's str() of it.
LineName line_of(const Json& row);

TypicalMap typical_jitter(std::span<const Json> stats);
// A line row's end: the acquisition time of its last shot (normalised),
// else its last processing time, else "".
std::string line_time(const Json& l);
// (end time of the row's line, else the row's own last_utc, else ""; line
// name): sorting a gun's rows by it puts them oldest first.
std::pair<std::string, std::string> _order_key(const Json& s, const LineTimes& line_times);

// ---- passports -----------------------------------------------------------------------------

// A penalty and its sentence.
struct Reason {
  int points = 0;  // negative
  std::string text;
  bool operator==(const Reason&) const = default;
};

// One line of the judging window: (line name, the gun's jitter, the line's
// typical jitter).
struct SeriesPoint {
  LineName line;
  std::optional<double> jitter;
  std::optional<double> typical;
  bool operator==(const SeriesPoint&) const = default;
};

// A gun over the lines of a report.
struct OnLine {
  long long n_shots = 0, n_fired = 0, not_fired = 0, autofires = 0;
  long long timing_bad = 0, depth_bad = 0, pressure_bad = 0;
  long long n_lines = 0;
  std::optional<double> timing_std, timing_mean, typical;
  std::optional<double> depth_mean, depth_min, depth_max;
  std::optional<double> pressure_mean, pressure_min, pressure_max;
  Json to_json() const;
};

// One line of a report passport's trend chart.
struct HistoryEntry {
  LineName line;
  std::optional<double> timing_std, typical;
  std::optional<double> depth_mean, depth_min, depth_max;
  std::optional<double> pressure_mean, pressure_min, pressure_max;
  long long n_fired = 0, not_fired = 0;
  bool report = false;
  bool judged = false;
  Json to_json() const;
};

// What a report passport adds: the gun over the report's lines, its latest
// lines, and the drift alarms and Bubble Tests the score saw.
struct ReportPart {
  std::optional<OnLine> on_line;
  std::vector<HistoryEntry> history;
  std::vector<Json> drift;
  std::vector<Json> bbt;
  long long judged_lines = 0;
};

// A gun's passport. `assess` fills the first nine fields; the fleet and
// report assessments add the gun, its source and volume, and a report its
// own part.
struct Passport {
  int score = 100;
  std::string state{GOOD};
  std::vector<Reason> reasons;
  std::string why;
  std::vector<SeriesPoint> series;
  long long n_lines = 0;
  Json last = Json::object();
  std::optional<Json> last_bbt;
  long long open_drift = 0;

  long long gun = 0;
  std::optional<long long> source;
  std::optional<double> volume;

  std::optional<ReportPart> report;

  // The record in its field order (the assessment's nine fields, then gun,
  // source and volume, then a report's eight).
  Json to_json() const;
};

// The judging window: the last `last_n` lines; nullopt or 0 judges every line.
using LastN = std::optional<long long>;
inline constexpr long long DEFAULT_LAST_N = 5;

// One gun's passport from its gun line rows, the typical jitter of every
// line, its drift events and Bubble Test rows. Never fails on missing data.
Passport assess(std::span<const Json> gun_stats, const TypicalMap& typical,
                std::span<const Json> drift = {}, std::span<const Json> bbt = {},
                const LineTimes* line_times = nullptr, LastN last_n = DEFAULT_LAST_N);

// Every gun's passport, worst first (score, then gun number). Throws
// std::invalid_argument for a gun number that is not a whole number.
std::vector<Passport> assess_all(std::span<const Json> stats, std::span<const Json> lines = {},
                                 std::span<const Json> drift = {}, std::span<const Json> bbt = {},
                                 LastN last_n = DEFAULT_LAST_N);

// Mean of `key` weighted by `weight` over the rows that have both a value and
// a positive weight; nullopt when none has.
std::optional<double> _wmean(std::span<const Json> rows, std::string_view key,
                             std::string_view weight = "n_fired");

// The passports of `guns` as they stood when the last of `report_lines`
// ended: nothing recorded after that line is used. Worst first.
std::vector<Passport> report_passports(std::span<const Json> stats, std::span<const Json> lines,
                                       std::span<const Json> drift, std::span<const Json> bbt,
                                       const std::vector<LineName>& report_lines,
                                       const std::vector<Json>& guns, LastN last_n = DEFAULT_LAST_N,
                                       LastN trend_n = std::nullopt);

// ---- live row merging ---------------------------------------------------------------------

// Stored rows with the live rows laid over them: each stored row replaced by
// the live row of the same key in its place, then the live rows with new
// keys. Key values compare numbers by value (3 == 3.0), text exactly, and
// text never equals a number. Rows with equal keys collapse; the last wins.
std::vector<Json> _merge(std::span<const Json> stored, std::span<const Json> live,
                         std::span<const std::string_view> key);
// The rows whose line is not one of `names` (nullopt in `names` drops the
// rows without a line name).
std::vector<Json> without_lines(std::span<const Json> rows, const std::set<LineName>& names);
std::vector<Json> without_lines(std::span<const Json> rows, const std::set<std::string>& names);

// The keys of the three merged kinds of row.
inline constexpr std::array<std::string_view, 3> GUN_ROW_KEY = {"line_name", "source_id",
                                                                "gun_number"};
inline constexpr std::array<std::string_view, 1> LINE_ROW_KEY = {"line_name"};
inline constexpr std::array<std::string_view, 1> DRIFT_ROW_KEY = {"id"};

}  // namespace qv::gun_health
