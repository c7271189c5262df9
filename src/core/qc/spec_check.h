// The spec check's shared rules on shot rows: the per-gun tolerance tests on
// fire time, depth and pressure; the `spec_check` setting with its firing
// limits; the firing-sync figures of a shot; the translation between stored
// source keys (nav masks) and configured source ids, misfires and dead
// sources; a line's own shot-point interval, grid and firing cycle; missing
// shots; and the live shot-point tracking of a line.
//
// Every function is pure: rows, setting values and configuration records go
// in, plain values come out. No state, no lock, no file; any thread may call.
// Shot rows are `shot_data` rows as JSON objects keyed by column name (a
// database NULL is a JSON null). Where a rule needs a column the row lacks the
// call throws std::out_of_range; a value of the wrong type throws
// std::invalid_argument. The live caller treats either as "not judged".
//
// Shot points are taken from the line's own recorded shots, never from the
// project's `sp_increment`, which only switches missing-shot detection on.
// Outputs are bounded so that one corrupt shot point cannot make a list of
// millions of entries (MAX_GAP_SLOTS, MAX_GRID_SLOTS).
//
// Spread over spec_check.cpp (tolerances, configuration, firing, source keys)
// and spec_check_sp.cpp (shot-point interval, grid, missing shots, tracking).
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/config/nav_mask.h"

namespace qv::spec_check {

// ---- per-gun tolerance predicates ----------------------------------------------
// Each judges one gun row against the limits the controller wrote into that
// shot's header. A missing reading (no error; depth or pressure absent, 0 or
// below) is never bad; a limit of 0 or NULL is not set. Filtering on
// `triggered` is the caller's task.

// |gun_error| > gun_error_limit.
bool timing_bad(const Json& row);
// depth outside [nominal - shallow_depth_tol, nominal + deep_depth_tol]; each
// edge whose tolerance is not set falls back to 0.9 x / 1.1 x nominal.
bool depth_bad(const Json& row);
// pressure below low_pressure_limit or above high_pressure_limit (each side
// only when set).
bool pressure_bad(const Json& row);

// The same three tests on plain values (a reading or limit of nullopt is
// absent), for callers that hold readings rather than rows.
bool timing_bad(std::optional<double> gun_error, std::optional<double> gun_error_limit);
bool depth_bad(std::optional<double> depth, std::optional<double> nominal_depth,
               std::optional<double> shallow_depth_tol, std::optional<double> deep_depth_tol);
bool pressure_bad(std::optional<double> pressure, std::optional<double> low_pressure_limit,
                  std::optional<double> high_pressure_limit);
// The depth band (shallow edge, deep edge) that depth_bad judges with.
std::pair<double, double> depth_band(double nominal_depth, std::optional<double> shallow_depth_tol,
                                     std::optional<double> deep_depth_tol);

// One column read leniently: nullptr when the row has no such column or it
// holds NULL (or `row` is not an object).
const Json* _field(const Json& row, std::string_view key);
// A column a rule needs: std::out_of_range when the row lacks it.
const Json& _column(const Json& row, std::string_view key);
// float(value) of a column value: numbers, booleans and numeric text;
// std::invalid_argument for anything else.
double _float_of(const Json& v, std::string_view key);
// A column value that must be a whole number (source keys, gun numbers);
// std::invalid_argument for anything else.
long long _int_of(const Json& v, std::string_view key);

// ---- configuration of the spec check --------------------------------------------

// Which reasons make a shot point bad (the bad-shot reason keys).
struct Criteria {
  bool source_dead = true;
  bool timing = true;
  bool depth = true;
  bool pressure = true;
  bool nav_mask = true;
  bool missing = true;
  bool tb_sync = false;
  bool fire_spread = false;
  // By reason key; nullopt for a key that is not a criterion.
  std::optional<bool> get(std::string_view key) const;
  bool* find(std::string_view key);
  bool operator==(const Criteria&) const = default;
};
inline constexpr std::array<std::string_view, 8> CRITERION_KEYS = {
    "source_dead", "timing", "depth", "pressure", "nav_mask", "missing", "tb_sync", "fire_spread"};

// Which firing rules are measured and shown (as information).
struct FiringChecks {
  bool tb_sync = true;
  bool fire_spread = true;
  std::optional<bool> get(std::string_view key) const;
  bool* find(std::string_view key);
  bool operator==(const FiringChecks&) const = default;
};

// The firing rules, in this order; the keys `criteria` and `firing_checks` share.
inline constexpr std::array<std::string_view, 2> FIRING_CRITERIA = {"tb_sync", "fire_spread"};

// The `spec_check` project setting, merged over its defaults. Every value is
// of its type and within its bounds (SPEC_BOUNDS); readers need not check.
struct SpecCheckConfig {
  bool enabled = false;
  Criteria criteria;
  FiringChecks firing_checks;
  long long min_bad_guns = 1;
  long long consecutive_bad = 4;
  long long window1_len = 12;
  long long window1_bad = 6;
  long long window2_len = 20;
  long long window2_bad = 8;
  double max_bad_percent = 3.0;
  long long min_good_run = 80;
  double project_sample_ms =
      2.0;  // the recording's sample interval; half of it is the time-break window
  double fire_spread_ms = 1.0;
  // The record as the settings value it is stored as (keys in default order).
  Json to_json() const;
  bool operator==(const SpecCheckConfig&) const = default;
};
inline constexpr SpecCheckConfig DEFAULT_CONFIG{};

// The sensible range of each numeric setting. A stored value outside it, of
// the wrong type, or not finite falls back to the default at merge time.
struct SpecBound {
  std::string_view key;
  double lo;
  double hi;
  bool integer;
};
inline constexpr std::array<SpecBound, 10> SPEC_BOUNDS = {{
    {"min_bad_guns", 1, 1000, true},
    {"consecutive_bad", 1, 100000, true},
    {"window1_len", 1, 100000, true},
    {"window1_bad", 1, 100000, true},
    {"window2_len", 1, 100000, true},
    {"window2_bad", 1, 100000, true},
    {"max_bad_percent", 0, 100, false},
    {"min_good_run", 1, 1000000, true},
    {"project_sample_ms", 0.001, 1000, false},
    {"fire_spread_ms", 0, 1000, false},
}};

// Where merge notes go (the main window's log); called at most once per key
// and stored value for the life of the process.
using LogFn = std::function<void(const std::string&)>;

// The stored setting laid over DEFAULT_CONFIG. Never throws: a non-object
// means the defaults; unknown keys are dropped; switch maps keep only their
// known keys, each as its truth value; a value of the wrong type or out of
// its bounds falls back to the default and is logged (once) through `log`.
// A firing rule counts only when the stored criteria name it and it is shown;
// a stored value without a `firing_checks` map shows what it counts.
SpecCheckConfig merged_config(const Json& stored, const LogFn& log = {});
// A record already merged comes back equal.
SpecCheckConfig merged_config(const SpecCheckConfig& merged);

// Slack of the firing comparisons, ms: a figure on its limit stays within it.
inline constexpr double SYNC_EPS_MS = 1e-06;

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> REASON_LABELS = {{
    {"tb_sync", "time-break sync"},
    {"fire_spread", "firing spread"},
}};
// The printed form of a bad-shot reason; other keys print as themselves.
std::string reason_label(std::string_view key);

// The live spec tracker's trust and memory (ordered rule names live with the rules).
inline constexpr int LIVE_CYCLES_BEFORE_TRUST = 2;
inline constexpr int LIVE_SLOT_HISTORY = 600;

// (time-break half-window, spread limit) in ms; nullopt where the rule is not in force.
struct FiringLimits {
  std::optional<double> tb_half_ms;
  std::optional<double> spread_ms;
  bool operator==(const FiringLimits&) const = default;
};
FiringLimits _firing_limits(const SpecCheckConfig& cfg, const FiringChecks& on);
// Limits of the rules shown (independent of `enabled`).
FiringLimits sync_limits(const Json& config, const LogFn& log = {});
FiringLimits sync_limits(const SpecCheckConfig& config);
// Limits of the rules that count as bad shots: none unless `enabled`.
FiringLimits sync_bad_limits(const Json& config, const LogFn& log = {});
FiringLimits sync_bad_limits(const SpecCheckConfig& config);

// ---- firing sync figures ----------------------------------------------------------

// One shot of one source: (line, source key, shot point as a float).
struct ShotKey {
  std::string line_name;
  long long source = 0;
  double shot_point = 0.0;
  bool operator==(const ShotKey& o) const {
    return line_name == o.line_name && source == o.source && shot_point == o.shot_point;
  }
};

struct ShotKeyHash {
  std::size_t operator()(const ShotKey& k) const;
};

struct SyncFigures {
  std::optional<double> offset;  // signed fire time - aim point of the gun furthest from its aim
  std::optional<long long> offset_gun;  // that gun's number
  std::optional<double> spread;         // latest - earliest fire time (>= 2 fire times)
  long long n = 0;                      // fired guns with a fire time
};

// The source key of a row; by default its `source_number`.
using SourceOf = std::function<long long(const Json& row)>;

// Per shot key, in order of first occurrence: the figures of the guns that
// fired (`triggered` == 1) with a fire time > 0. Aim points of 0 or less give
// no offset. Throws on a counted row without `line_name`/`shot_point` (or
// `source_number` with the default source function).
std::vector<std::pair<ShotKey, SyncFigures>> shot_sync_figures(std::span<const Json> gun_rows,
                                                               const SourceOf& source_of = {});

// The firing rules a shot's figures break: "tb_sync" then "fire_spread"; a
// figure breaks its rule only beyond limit + SYNC_EPS_MS; a limit of nullopt is
// not checked.
std::vector<std::string_view> sync_reasons(const SyncFigures& fig, std::optional<double> tb_half_ms,
                                           std::optional<double> spread_ms);

// ---- source keys, misfires and dead sources -------------------------------------------
// Gun maps (either shape, or their JSON form) are read only for their gun
// numbers; see nav_mask::GunMap.
using nav_mask::GunMap;

// Gun number -> its home source id (a gun under two sources ends with the later).
std::map<long long, long long> gun_home_source_map(const GunMap& gun_map);

// Home source id -> the stored key its shots carry on this line, learnt from
// the triggered gun rows (the most frequent key, ties to the first counted).
// A source whose id is already one of `shot_sources` and that no other source's
// evidence claims is left out.
std::map<long long, long long> derive_source_key_map(
    std::span<const Json> gun_rows, const GunMap& gun_map = {},
    const std::optional<std::set<long long>>& shot_sources = {});

struct MisfireKey {
  std::string line_name;
  double shot_point = 0.0;
  long long gun_number = 0;
  auto operator<=>(const MisfireKey&) const = default;
};
struct DeadSourceKey {
  std::string line_name;
  double shot_point = 0.0;
  long long source = 0;  // home source id, or the row's stored key for a gun the map does not know
  auto operator<=>(const DeadSourceKey&) const = default;
};

// Guns that did not trigger on a shot on which their own home source fired.
std::set<MisfireKey> misfired_keys(std::span<const Json> gun_rows, const GunMap& gun_map = {});
// Every owner of a shot on which no gun of any source triggered.
std::set<DeadSourceKey> dead_source_keys(std::span<const Json> gun_rows,
                                         const GunMap& gun_map = {});

// The row's `navmask` text as an integer ("0x0003", " 0X000C ", "00 03"), or
// nullopt when absent, empty or unreadable. Never throws.
std::optional<long long> navmask_int(const Json& row);
// The row's `source_id` as stored (may be null or ""), nullptr without the column.
const Json* _source_id_of(const Json& row);
// Whether any of the line's shot rows carries a source id: then the spec
// check's keys are configured source ids, otherwise nav masks.
bool keys_are_source_ids(std::span<const Json> shot_rows);

// ---- shot-point interval, direction and grid -----------------------------------------

struct SpInterval {
  double interval = 0.0;  // the usual step's magnitude, rounded to 3 decimals
  int direction = 1;      // +1: SPs increase along the line
  bool operator==(const SpInterval&) const = default;
};

// +1 or -1 by the majority sign of the transitions (a tie, or none, is +1).
int detect_line_direction(std::span<const double> sp_sequence);
// The most frequent step magnitude (ties to the first seen) when it holds at
// least half of at least `min_transitions` (>= 1) transitions; else nullopt.
std::optional<SpInterval> line_sp_interval(std::span<const double> sp_sequence,
                                           int min_transitions = 2);
std::optional<SpInterval> detect_sp_increment(std::span<const double> sp_sequence);

// A grid longer than this (a corrupt shot point) is not built: sp_grid gives
// the empty list, as for a line without an interval.
inline constexpr std::size_t MAX_GRID_SLOTS = 100000;

// Every SP from the first of `sps` to the last, one interval apart in the
// given direction, rounded to 3 decimals; [first] when the last lies behind.
std::vector<double> sp_grid(std::span<const double> sps, double interval, int direction);

// The repeating order of the sources over a grid's slots (nullopt entries are
// gaps), phase-indexed from slot 0; nullopt when the recorded slots are not
// periodic or none is known.
std::optional<std::vector<long long>> expected_source_cycle(
    std::span<const std::optional<long long>> slot_sources);

// ---- missing shots ----------------------------------------------------------------------

// A gap of more missing SPs than this is reported as one record carrying its
// count, without asking the preplot about each SP.
inline constexpr long long MAX_GAP_SLOTS = 10000;

struct MissingShotGap {
  std::string line_name;
  bool unverified = false;
  // A regular record: one run of missing SPs.
  double from_sp = 0.0;
  double to_sp = 0.0;
  long long n_missing = 0;
  bool unplanned = false;  // the preplot does not plan these SPs: not missed shots
  // An unverified record: the line's gaps cannot be checked.
  long long n_unreadable = 0;
  std::vector<std::string> paths;
  // The record with its keys in the reported order.
  Json to_json() const;
};

// The preplot's answer for (line, SP): true planned, false not planned, nullopt cannot say.
using PlannedFn = std::function<std::optional<bool>(const std::string& line_name, double sp)>;

// The missing SPs of every line of `shot_rows` (rows with `line_name` and
// `shot_point`, in arrival order): gaps between consecutive SPs that are a
// whole number of the line's own interval. Nothing when `sp_increment` is not
// set. `unreadable` files (records with "sp", "line_name", "path") take their
// known SPs out of the gaps; one of unknown SP turns its line into one
// unverified record. Runs that `planned` answers false for are marked unplanned.
std::vector<MissingShotGap> detect_missing_shots(std::span<const Json> shot_rows,
                                                 std::optional<double> sp_increment,
                                                 std::span<const Json> unreadable = {},
                                                 const PlannedFn& planned = {});

// ---- live shot-point tracking ---------------------------------------------------------------

inline constexpr std::size_t SP_DIFF_HISTORY = 200;  // transitions a state keeps
inline constexpr std::size_t SP_SEEN_HISTORY = 500;  // SPs a state keeps as seen

// A gap wider than MAX_GAP_SLOTS found by the latest step: not listed SP by SP.
struct WideGap {
  double first_sp = 0.0;  // first and last missing SP in shooting order
  double last_sp = 0.0;
  long long count = 0;
  bool operator==(const WideGap&) const = default;
};

// One line's live state; the caller keeps one per line and passes it back.
struct SpTrackingState {
  double last_sp = 0.0;
  std::optional<int> direction;  // majority direction at the latest step
  std::vector<double> diffs;     // latest transitions, oldest first (<= SP_DIFF_HISTORY)
  std::vector<double> seen;      // latest SPs, oldest first (<= SP_SEEN_HISTORY)
  std::vector<double> absent;    // SPs the latest step found missing, rounded to 3 decimals
  std::optional<WideGap> wide_gap;
  bool operator==(const SpTrackingState&) const = default;
};

// Advances a line's state by one shot: (new state, number of SPs it shows to be
// missing). The interval is the line's own (from its stored transitions); an
// SP seen among the latest SP_SEEN_HISTORY is never missing; the first
// transition is silent. Counting needs `sp_increment` set (not nullopt, not 0).
std::pair<SpTrackingState, long long> sp_tracking_step(const std::optional<SpTrackingState>& state,
                                                       double sp,
                                                       std::optional<double> sp_increment);

}  // namespace qv::spec_check
