// Notional QC: whether the notional sources that the far-field engine solved
// for one shot of one source can be trusted ("PASS", "WARNING" or "FAIL",
// always with machine-readable reasons), each cluster's notional figures and
// firing, the stored per-shot record, and the line-level readers of stored
// records: bubble peers, statuses, the per-source summary and the heat maps.
//
// A shot is judged only on what it shows by itself: a cluster with no live
// hydrophone, the solve guard (COND_LIMIT) and, when ticked, the validation
// hydrophones. A stored verdict is never taken as final: readers judge the
// stored figures again under the settings in force. Information only: nothing
// here reaches the Spec Check, a problem row or a report's verdict.
//
// Plain functions over values handed in: no toolkit, no database, no file and
// no state, so any thread may call them. The far-field engine never calls
// into this module. Malformed stored values (a shot point or a figure that is
// not a number) throw std::invalid_argument.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/qc/farfield.h"

namespace qv::notional_qc {

using farfield::Cluster;
using farfield::LogSink;
using farfield::Matrix;

// ---- constants ---------------------------------------------------------------------

inline constexpr double PRE_S = 0.02;  // the measured span begins this long before source time
// The bubble window, from the primary's sample: 30 ms to 300 ms (end excluded).
inline constexpr std::pair<double, double> BUBBLE_SEARCH_S{0.03, 0.3};
inline constexpr double BUBBLE_PROMINENCE = 0.5;

inline constexpr std::string_view PASS = "PASS";
inline constexpr std::string_view WARNING = "WARNING";
inline constexpr std::string_view FAIL = "FAIL";
inline constexpr double COND_LIMIT = 100.0;  // the solve guard; not a setting

// The report's two heat maps, in drawing order: the map's name, the settings
// key that switches it on and the one holding its scale in per cent.
struct HeatmapKind {
  std::string_view name;
  std::string_view switch_key;
  std::string_view tolerance_key;
};
inline constexpr std::array<HeatmapKind, 2> HEATMAPS{
    {{"energy", "check_balance", "energy_tol_pct"}, {"bubble", "check_bubble", "bubble_tol_pct"}}};
inline constexpr double HEATMAP_CLIP = 1.5;  // half-width of the colour scale, in tolerances

// ---- notional signature figures ------------------------------------------------------

// One notional signature measured from PRE_S before source time to its end.
// Times in s from source time, levels in bar·m, energy in bar²·m²·s. The three
// bubble figures are null together.
struct NotionalFigures {
  double positive_peak = 0.0;
  double negative_peak = 0.0;
  double peak_to_peak = 0.0;
  double rms = 0.0;
  double energy = 0.0;
  double first_peak_time = 0.0;
  std::optional<double> first_zero_crossing;
  std::optional<double> second_peak_time;
  std::optional<double> bubble_period;
  std::optional<double> bubble_ratio;  // bubble over primary magnitude, in (0, 1]

  // The ten keys in order ("positive_peak" ... "bubble_ratio"), null for none.
  Json to_json() const;
};

// The figures of one cluster's notional signature `q` (bar·m, first sample at
// the record's first sample) at interval `dt` s, source time `t0` s into the
// record. Nothing when the measured span is empty or all zero. NaN samples are
// kept, as the arithmetic takes them. Throws std::invalid_argument for dt <= 0.
std::optional<NotionalFigures> notional_metrics(std::span<const double> q, double dt,
                                                double t0 = farfield::SOURCE_T0_S);

// ---- gun firing ------------------------------------------------------------------------

// Python's float() of a header value, lenient: null for null, blank text or a
// value that does not convert; no test of finiteness.
std::optional<double> _num(const Json& value);

struct ClusterFiring {
  std::optional<bool> fired;  // null: the shot carries no gun controller block
  std::optional<double> v;    // cu.in. of the guns that fired, when every volume is given
  bool operator==(const ClusterFiring&) const = default;
};
using FiringMap = std::vector<std::pair<std::string, ClusterFiring>>;  // by cluster key

// Each cluster's firing from the shot's G_FIRE rows (the decoded "g_fire"
// list, or null when the headers have none), by cluster key in cluster order;
// a later cluster of the same key replaces the earlier one in its place.
FiringMap firing(const Json& g_fire, const std::vector<Cluster>& clusters);

// ---- shot checks -------------------------------------------------------------------------

struct NotionalQcReason {
  std::string check;  // "no_live_hydrophone", "rank_deficient", "condition", "validation_corr"
  std::string level;  // "FAIL" or "WARNING"
  std::optional<double> value;
  std::optional<double> limit;
  std::optional<std::string> cluster;  // null: about the whole solve

  bool operator==(const NotionalQcReason&) const = default;
  // {"check", "level", "value", "limit", "cluster"} in that order.
  Json to_json() const;
};

NotionalQcReason _reason(std::string check, std::string level,
                         std::optional<double> value = std::nullopt,
                         std::optional<double> limit = std::nullopt,
                         std::optional<std::string> cluster = std::nullopt);

// "FAIL" when any reason fails, else "WARNING" when any warns, else "PASS".
std::string_view _status(const std::vector<NotionalQcReason>& reasons);

struct ShotVerdict {
  std::string_view status;
  std::vector<NotionalQcReason> reasons;
};

// One shot judged from the solve's stability figures, the validation record,
// the dead clusters (a list of cluster keys, entries may be null) and the
// notional QC settings block. Every argument may be null. Comparisons are
// strict: a figure equal to its limit passes. Throws when validation is judged,
// a cluster has a correlation and `qcfg` lacks a numeric limit.
ShotVerdict shot_checks(const Json& stability, const Json& validation, const Json& dead,
                        const Json& qcfg);

// ---- the shot record and its readers ----------------------------------------------------

// The stored record of one shot of one source: {"status", "reasons",
// "stability", "validation", "clusters": {key: figures + "g", "fired", "v"[,
// "z"]}, "source_time_method", "limits"}. `res` is compute_shot's result,
// `clusters` the source's clusters in the order compute_shot used, `g_fire`
// the shot's G_FIRE rows or null, `dt` the NFH interval in s and `cfg` the
// merged far-field settings. Errors are not caught.
Json shot_record(const Json& res, const std::vector<Cluster>& clusters, const Json& g_fire,
                 double dt, const Json& cfg);

// The stored record of a far-field row ({"notional_qc": {...}}), or an empty
// object when there is none.
const Json& _nq(const Json& row);

// The stored record judged again under `qcfg`. Only "no_live_hydrophone"
// reasons are read back as stored: no figure stands behind them.
std::vector<NotionalQcReason> shot_reasons(const Json& row, const Json& qcfg);

// Whether the stored shot is FAIL: as stored when `qcfg` is null, else as
// judged again under it. A row without a record never fails.
bool is_failed(const Json& row, const Json& qcfg = nullptr);

// ---- line readers -----------------------------------------------------------------------

// A row's identity: (shot point, source number). Throws when either is
// missing or does not read as a number.
std::pair<double, long long> _rid(const Json& row);

// The median of the entries that are not null (numeric text read as its
// number), or null when none is left. Throws for any other entry.
std::optional<double> _median(const std::vector<Json>& values);

// A cluster entry's fired volume "v" rounded to whole cu.in. (half to even),
// or null when it has none.
std::optional<long long> _peer_key(const Json& cluster);

// Fired volume -> median bubble period (s) over every cluster-shot of the line
// that fired it, all sources together, volumes in first-seen order. Shots that
// fail (under `qcfg`, or as stored when it is null) and clusters that did not
// fire are left out.
using PeerMap = std::vector<std::pair<long long, double>>;
PeerMap bubble_peers(const std::vector<Json>& rows, const Json& qcfg = nullptr);

struct NotionalQcShotStatus {
  double shot_point = 0.0;
  long long source_number = 0;
  std::string_view status;
  std::vector<NotionalQcReason> reasons;
};

// Every row that carries notional QC judged again under `qcfg`, in row order.
std::vector<NotionalQcShotStatus> line_statuses(const std::vector<Json>& rows, const Json& qcfg);

using Tally = std::vector<std::pair<std::string, int>>;  // name -> count, first-seen order

struct NotionalQcClusterSummary {
  Json guns = Json::array();        // "g" of the first row that lists the cluster
  int n = 0;                        // counted shots: not FAIL, fired, with an energy
  std::optional<long long> volume;  // the most frequent fired volume of those shots
  int not_fired = 0;
  std::optional<double> bubble_ratio_median;
  std::optional<double> val_corr_median;
  std::optional<double> val_corr_min;
  std::optional<double> val_nrms_median;
  std::optional<double> val_nrms_max;
  Tally flags;  // check -> reasons naming this cluster, every row
};

struct NotionalQcSourceSummary {
  int n_shots = 0;
  Tally counts;   // exactly "PASS", "WARNING", "FAIL"
  Tally reasons;  // check -> reasons over the source's rows
  std::optional<double> val_corr_median;
  std::optional<double> val_corr_min;
  std::optional<double> val_nrms_median;
  std::optional<double> val_nrms_max;
  int n_validation = 0;
  std::vector<std::pair<std::string, NotionalQcClusterSummary>> clusters;  // first-seen order
  std::optional<long long> source_id;
};

// One line's (or one report's lines') stored notional QC condensed per
// source, by source number ascending; rows without a record are left out.
// Statuses are matched to rows by line name, shot point and source number, so
// a report over two lines never gives one line's status to the other's row.
std::map<long long, NotionalQcSourceSummary> line_summary(const std::vector<Json>& rows,
                                                          const Json& qcfg);

// ---- heat maps ----------------------------------------------------------------------------

// One source's notional heat maps: rows its clusters, columns its shots.
struct NotionalHeatmap {
  std::vector<std::string> clusters;  // sorted by the caller's order (text order without one)
  std::vector<double> shot_points;    // in the rows' order
  Matrix energy;  // energy / the cluster's own line median - 1; NaN: nothing to show
  Matrix bubble;  // (period - reference) / reference; NaN: nothing to show
  std::map<long long, double> peers;  // fired volume -> same-volume median period (s)
  std::optional<long long> source_id;
};

// (source number, cluster key) -> median of that cluster's `field` over the
// line's shots that did not fail and on which it fired.
std::map<std::pair<long long, std::string>, double> _own_medians(const std::vector<Json>& rows,
                                                                 const Json& qcfg,
                                                                 std::string_view field);

// Orders cluster keys for the rows of the maps (a strict weak order).
using ClusterOrder = std::function<bool(const std::string&, const std::string&)>;

// The energy and bubble heat maps of every source, by source number
// ascending. Cells are NaN where the cluster did not fire, its figure or
// reference is missing or 0, or the shot failed while "exclude_failed" is on;
// the medians always leave failed shots out. A row whose source number or
// shot point cannot be read is left out, with one warning through `log` for
// the whole call. A figure present but not numeric throws.
std::map<long long, NotionalHeatmap> heatmaps(const std::vector<Json>& rows, const Json& qcfg,
                                              const ClusterOrder& order = {},
                                              const LogSink& log = {});

}  // namespace qv::notional_qc
