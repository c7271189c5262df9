// Drift QC: each gun's fire-time error, depth and pressure followed along a
// line, relative to the other guns of its source on the same shot and against
// the gun's own start of the line. A drift that is statistically clear (EWMA
// or CUSUM) and material against the gun's own limit raises an information-only
// alarm before the gun breaks that limit. A drift event never makes a shot bad.
//
// This header holds the whole module:
// - the metric vocabulary, the `drift_qc` setting (`DriftQcConfig`,
//   `merged_config`) and the readers of a `shot_data` row (`reading`,
//   `tolerance`, `acq_time`, `norm_time`);
// - `Participation`, the one rule of which gun rows of a shot count, shared
//   with the line summaries and the history backfill;
// - `Series`, `DriftWatcher` and `DriftEvent` (drift_qc_watch.cpp);
// - `describe`, the sentence of a drift event.
//
// Rows are `shot_data` rows as JSON objects keyed by column name, either as the
// shot feed hands them over or as read back from the database. Every field is
// read through `_get` and every number through `_num`: a missing field, a text
// that is no number and a non-finite number read as absent, never as an error.
//
// The free functions are pure and may be called from any thread. A
// `Participation`, `Series` or `DriftWatcher` keeps state and takes no lock:
// each is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/config/id_map.h"
#include "core/config/source_maps.h"

namespace qv::drift_qc {

// ---- vocabulary ---------------------------------------------------------------------

// Every walk over the metrics takes this order.
inline constexpr std::array<std::string_view, 3> METRICS = {"timing", "depth", "pressure"};

// The crew's word for a metric, its unit, and the least noise a baseline may
// have (the readings' resolution: fire times come in 0.1 ms steps, so a steady
// gun's deviation can be exactly zero). nullopt / "" for an unknown metric.
std::optional<std::string_view> metric_label(std::string_view metric);
std::optional<std::string_view> metric_unit(std::string_view metric);
std::optional<double> sigma_floor(std::string_view metric);

// The transitions of a drift event.
inline constexpr std::string_view OPEN = "open";
inline constexpr std::string_view CLOSE = "close";

// ---- the drift_qc setting --------------------------------------------------------------

// The project setting `drift_qc`, always merged: every key present and in range.
struct DriftQcConfig {
  bool enabled = true;
  double lam = 0.2;               // EWMA weight of the newest reading
  double L = 3.0;                 // EWMA limit width, in its own standard deviations
  double k = 0.5;                 // CUSUM slack, in baseline sigmas
  double h = 5.0;                 // CUSUM decision threshold, in baseline sigmas
  long long baseline_shots = 30;  // a gun's first readings on a line that make its baseline
  double min_fraction = 0.3;      // least EWMA shift, as a fraction of the limit band
  long long recover_shots = 20;   // calm readings after which an open event closes
  // The record as stored, keys in their defined order.
  Json to_json() const;
  bool operator==(const DriftQcConfig&) const = default;
};
inline constexpr DriftQcConfig DEFAULTS{};

// The accepted range of each numeric key (both bounds inclusive).
struct DriftBound {
  std::string_view key;
  double lo;
  double hi;
  bool integer;
};
inline constexpr std::array<DriftBound, 7> DRIFT_BOUNDS = {{
    {"lam", 0.01, 1.0, false},
    {"L", 1.0, 10.0, false},
    {"k", 0.0, 3.0, false},
    {"h", 1.0, 30.0, false},
    {"min_fraction", 0.05, 1.0, false},
    {"baseline_shots", 5, 500, true},
    {"recover_shots", 1, 500, true},
}};

// The stored value laid over DEFAULTS. A value that is not an object gives
// the defaults; `enabled` takes the truth of its value; a number (or numeric
// text) inside its range is taken (integers cut toward zero), anything else
// leaves the default; unknown keys are dropped. Never throws.
DriftQcConfig merged_config(const Json& stored);

// ---- field readers ----------------------------------------------------------------------

// A number as a real: numbers, booleans (1/0) and text that spells a number
// (blanks around it allowed). Anything else, and any non-finite value: nullopt.
std::optional<double> _num(const Json& v);
std::optional<double> _num(const Json* v);
// The row's value of `key`, or nullptr when the row is no object, has no such
// field, or holds null there.
const Json* _get(const Json& row, std::string_view key);

// Appends one part of a grouping key to `key`, with Python's equality of
// values: 1001 and 1001.0 are one shot point, null is its own value.
void _append_key_part(std::string& key, const Json* v);

// ---- time -----------------------------------------------------------------------------------

// A header date and time as "2026-10-15T03:41:07", or "" when the value holds
// none. A "T" or blank separator, a fraction of a second and a zone suffix are
// accepted and dropped; no zone is attached or converted.
std::string norm_time(const Json& value);
std::string norm_time(std::string_view text);
// When the shot was acquired: norm_time of the row's `shot_time` (not
// `inserted_utc`, which is when the program processed it).
std::string acq_time(const Json& row);

// ---- readings and limits ------------------------------------------------------------------

// One gun's reading of `metric` on its shot: "timing" = firing_time -
// gun_aim_point (ms, rounded to 6 decimals) for a triggered gun; "depth" and
// "pressure" the field itself when above 0. nullopt when absent.
std::optional<double> reading(const Json& row, std::string_view metric);
// The size of the gun's own limit band for `metric`, from its header; a shift
// is measured against it. nullopt when the row gives none.
std::optional<double> tolerance(const Json& row, std::string_view metric);

// ---- participation ---------------------------------------------------------------------------

// Source id -> gun id -> gun record, as the source configuration gives it.
using HealthGunMap = IdMap<IdMap<source_maps::GunRecord>>;

// Which gun rows of a shot count, and under which home source. A gun row
// counts when the gun and its sub-array are active, its home source fired the
// shot (the shot's own source, or any source one of whose guns triggered) and
// its sub-array's bit is on in the shot's nav mask. Without a configuration a
// gun's home is learnt from the first shot it fired on. Shot rows (gun 0)
// always pass, with the shot's own source. Learning changes state: one thread
// at a time.
class Participation {
 public:
  // Pair of a passing row (the caller's own object) and its home source.
  using Passed = std::pair<const Json*, std::optional<long long>>;

  Participation() = default;
  explicit Participation(const HealthGunMap& gun_map);
  // The JSON form: source ids and gun ids as keys (integers or their text);
  // entries whose ids do not read as integers are skipped.
  explicit Participation(const Json& gun_map);

  // The rows that count, shot by shot in the order of each shot's first row,
  // rows in their order within a shot.
  std::vector<Passed> filter(std::span<const Json> rows);

  // The shot's nav mask from a row's `navmask` text; 0 when none reads.
  static long long _mask(const Json& row);

  const std::map<long long, long long>& home() const { return home_; }
  const std::map<long long, long long>& sub() const { return sub_; }
  const std::optional<std::set<long long>>& active() const { return active_; }
  const std::map<long long, long long>& learned() const { return learned_; }

 private:
  void add_gun(long long source, long long gun, std::optional<long long> subarray, bool active);

  std::map<long long, long long> home_;  // gun -> home source id
  std::map<long long, long long> sub_;   // gun -> sub-array id (0: unknown)
  std::optional<std::set<long long>> active_;
  std::map<long long, long long> learned_;  // gun -> source of its first fired shot
};

// ---- drift series ------------------------------------------------------------------------------

struct DriftEvent;

// The readings of one metric of one gun on one line (or, for pressure, one
// source's supply). The baseline is the median of the first `baseline_shots`
// readings and its noise their median absolute deviation (never below the
// metric's floor); then an EWMA and two one-sided CUSUMs run on every reading.
// An event opens on the first reading on which the charts signal and the EWMA
// shift is material (at least `min_fraction` of the gun's limit band, never
// below the EWMA's own limit); it closes after `recover_shots` consecutive
// readings inside half of that threshold.
class Series {
 public:
  Series(const DriftQcConfig& cfg, std::string_view metric);

  // Feeds one reading with the gun's band for it (absent: 3 sigma is the
  // material shift). Returns the transition it causes (OPEN, CLOSE or none)
  // and the shift z - mu after it (0.0 while the baseline is gathered).
  std::pair<std::optional<std::string_view>, double> add(double x, std::optional<double> tol);
  // The shift an event needs; only once the baseline is set.
  double _threshold(std::optional<double> tol) const;
  // The EWMA's steady-state control limit.
  double ewma_limit() const;

  const DriftQcConfig& cfg() const { return cfg_; }
  const std::string& metric() const { return metric_; }
  std::optional<double> mu() const { return mu_; }
  std::optional<double> sigma() const { return sigma_; }
  double z() const { return z_; }
  double cp() const { return cp_; }
  double cn() const { return cn_; }
  long long calm() const { return calm_; }

  // The open event of this series, attached by its owner on OPEN and detached
  // on CLOSE.
  std::shared_ptr<DriftEvent> event;

 private:
  DriftQcConfig cfg_;
  std::string metric_;
  std::vector<double> base_;
  std::optional<double> mu_;
  std::optional<double> sigma_;
  double z_ = 0.0;
  double cp_ = 0.0;
  double cn_ = 0.0;
  long long calm_ = 0;
};

// ---- drift events and the watcher ---------------------------------------------------------------

// One drift alarm; its fields are the columns of table drift_events (less
// updated_utc, which the store stamps).
struct DriftEvent {
  std::string id;  // line|source|gun|metric|start SP, fixed at opening
  std::string line_name;
  long long source_id = 0;   // the gun's home source
  long long gun_number = 0;  // 0: the source's supply series
  std::string metric;
  int direction = 1;           // sign of the shift at opening
  std::string state = "open";  // "open" or "closed"
  std::optional<double> start_sp;
  std::string start_utc;
  std::optional<double> end_sp;
  std::string end_utc;
  double baseline = 0.0;    // the series' mu, rounded to 6 decimals
  double peak_shift = 0.0;  // the largest EWMA shift while open, signed, 6 decimals
  std::optional<double> tolerance;
  std::optional<double> shift_pct;  // |peak_shift| / tolerance x 100, 1 decimal
  long long n_shots = 0;
  std::string note;
  std::optional<std::string> start_shot_time;
  std::optional<std::string> end_shot_time;
  // The record by column name, as ProjectDatabase::store_drift_event takes it.
  Json to_json() const;
};

// Notes written on an event that the watcher ends itself, so that a gun does
// not carry an old alarm for good.
inline constexpr std::string_view NOTE_LINE_ENDED = "closed: its line ended";
inline constexpr std::string_view NOTE_SESSION_ENDED = "closed: monitoring stopped";

// Follows every gun of every source over the lines of one monitoring session.
// Fed each stored shot's rows, it works out each gun's readings relative to the
// median of its source's counting guns on that shot, feeds one Series per
// line, source, gun and metric (and one supply series per source for
// pressure), and turns their transitions into DriftEvent records. Records are
// live: later shots change them in place, and every holder sees the change.
// An open event ends when its gun starts on another line (a real line, not the
// off-line marker) or at close_open_events(), called at Stop. One thread.
class DriftWatcher {
 public:
  using Change = std::pair<std::string_view, std::shared_ptr<DriftEvent>>;

  explicit DriftWatcher(const Json& cfg = Json(), const Json& gun_map = Json());
  DriftWatcher(const Json& cfg, const HealthGunMap& gun_map);

  // The changes caused by one shot's rows, in the order they arose. A non-empty
  // `now_utc` replaces every row's inserted_utc as the event time.
  std::vector<Change> add_rows(std::span<const Json> rows, std::string_view now_utc = "");
  // One reading of the series (line, src, gun, metric).
  std::vector<Change> _feed(const std::string& line, long long src, long long gun,
                            std::string_view metric, double x, std::optional<double> tol,
                            std::optional<double> sp, const std::string& when,
                            const std::string& shot_time = "");
  // Ends every event still open (at Stop): each becomes "closed" with
  // NOTE_SESSION_ENDED, its end fields those of its last shot.
  std::vector<Change> close_open_events();

  // Live records: still open / all of the session, in opening order.
  std::vector<std::shared_ptr<DriftEvent>> open_events() const;
  std::vector<std::shared_ptr<DriftEvent>> events() const;

  const DriftQcConfig& cfg() const { return cfg_; }
  // The series of a key, or nullptr before its first reading.
  const Series* series(const std::string& line, long long src, long long gun,
                       std::string_view metric) const;

 private:
  struct Key {
    std::string line;
    long long src;
    long long gun;
    std::string metric;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  Change end_event(Series& s, std::string_view note);

  DriftQcConfig cfg_;
  Participation who_;
  std::unordered_map<Key, std::unique_ptr<Series>, KeyHash> series_;
  // (src, gun, metric) -> the real line its series was last fed on.
  std::unordered_map<Key, std::string, KeyHash> line_of_;
  std::vector<std::shared_ptr<DriftEvent>> events_;
};

// ---- the event sentence -------------------------------------------------------------------------

// The one sentence the crew reads for a drift event, e.g. "Gun 7 (source 2):
// fire time drifting later than its source by 0.34 ms, 34 % of its limit,
// from SP 1234". Reads a live record or a row of drift_events; every field
// may be absent.
std::string describe(const Json& event);
std::string describe(const DriftEvent& event);
// A shot point as the sentence writes it: 1234.0 -> "1234", 1234.5 ->
// "1234.5", six significant digits otherwise; "?" when it is no number.
std::string _sp(const Json& value);

}  // namespace qv::drift_qc
