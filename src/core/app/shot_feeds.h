// What the main window makes of each shot the worker hands it, toolkit-free:
// the failed-check count of a far-field result, the gun clusters and the
// peak-to-peak target the worker and the live graphs get at Start, the
// hydrophones measured per source, the nav masks expected from the source
// configuration, the firing-sync limits and the count of files that break
// them, the live spec check of one stored shot and the clause of the QC
// label that names the lines failing now. The texts are the log lines the
// crew reads. Pure functions and small value types; one thread at a time.
#pragma once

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
#include "core/qc/farfield.h"
#include "core/qc/hydrophone_qc.h"
#include "core/qc/spec_check.h"
#include "core/qc/spec_check_rules.h"

namespace qv::shot_feeds {

using LogFn = std::function<void(const std::string&)>;

// A row's gun number: a missing or null `gun_number` counts as 0 (the shot
// row); a value that is no whole number throws std::invalid_argument.
long long gun_number_of(const Json& row);

// ---- far field ----------------------------------------------------------------------------

// The checks of a far-field result: how many, and how many have `passed`
// exactly false. Missing or empty checks count 0 and 0.
struct CheckCounts {
  long long n_checks = 0;
  long long n_failed = 0;
  bool operator==(const CheckCounts&) const = default;
};
CheckCounts count_checks(const Json& payload);

inline constexpr std::string_view NO_GUN_POSITIONS =
    "⚠️ Far field: no gun positions configured (Settings → Far Field → Import gun "
    "positions) "
    "- "
    "not computed this session";

// Every gun listed under any sub-array of one source entry, active or not,
// at (0, 0, 0).
farfield::GunPositions placeholder_positions(const Json& source_entry);

// Configuration source id -> its non-empty list of clusters, from the merged
// far-field settings and the canonical configuration's "sources" map. Without
// gun positions only the summation method goes on (on placeholder
// positions); any other method logs NO_GUN_POSITIONS once and gets no cluster.
using ClusterMap = std::map<long long, std::vector<farfield::Cluster>>;
ClusterMap far_field_clusters(const Json& cfg, const Json& sources, const LogFn& log);

// The shared peak-to-peak target the live far-field graph draws as a band:
// the first "peak_to_peak" target in force, or none.
struct FarFieldTarget {
  double value = 0.0;
  double tol = 0.0;
  bool percent = true;
  bool operator==(const FarFieldTarget&) const = default;
};
std::optional<FarFieldTarget> far_field_target(const Json& cfg);

// ---- hydrophone QC and the trace stacks ---------------------------------------------------

// Configuration source id -> the (channel, guns) pairs of its active guns;
// sources without one are left out.
using HydrophoneMap = std::map<long long, hydrophone_qc::HydrophoneList>;
HydrophoneMap hydrophone_qc_sources(const Json& sources);

// "Hydrophone QC: {n} hydrophone(s) over {k} source(s), channel set {set},
// window {start}-{end} ms".
std::string hydrophone_qc_summary(const HydrophoneMap& map, std::optional<long long> channel_set,
                                  const hydrophone_qc::BbtPickWindow& window);
inline constexpr std::string_view HYDROPHONE_QC_OFF = "Hydrophone QC disabled for this session: ";

inline constexpr double DEFAULT_STACK_WINDOW_MS = 250.0;
// "Trace stacks: 0-{ms} ms of each record (the Bubble Test window is
// {start}-{end} ms)".
std::string stack_window_line(double ms, const hydrophone_qc::BbtPickWindow& window);
// "Trace stacks: Bubble Test window not read ({error}); keeping 250 ms".
std::string stack_window_fallback_line(std::string_view error);

// ---- expected nav masks -------------------------------------------------------------------

// The nav masks of the configured sources (compute_nav_masks' table, its text
// keys read as hexadecimal) and the source id of each. Throws
// std::invalid_argument for a key that is no hexadecimal number or an id that
// is no whole number.
struct ExpectedNavMasks {
  std::set<long long> masks;
  std::map<long long, long long> mask_to_source;
  bool operator==(const ExpectedNavMasks&) const = default;
};
ExpectedNavMasks expected_nav_masks(const Json& nav_masks);

// ---- firing sync --------------------------------------------------------------------------

// "Gun firing checks: time-break sync ±{half} ms ({kind}), firing spread
// {spread} ms ({kind})" with the parts of the rules shown; each kind is "bad
// shots" when the rule counts towards bad shots, else "information". None
// when no rule is shown.
std::optional<std::string> sync_log_line(const spec_check::FiringLimits& shown,
                                         const spec_check::FiringLimits& bad);

// The firing rules ("tb_sync", "fire_spread") that any shot among the gun rows
// (gun number above 0) of `rows` breaks under `limits`.
std::set<std::string> broken_sync_rules(std::span<const Json> rows,
                                        const spec_check::FiringLimits& limits);

// The session's count of files that broke each firing rule: a file counts
// once per rule, however often it is stored.
class SyncCounter {
 public:
  // Counts `filepath` under each rule of `broken` it was not counted under
  // yet; true when a count went up.
  bool count(const std::string& filepath, const std::set<std::string>& broken);
  void reset();
  long long sync_fail_count() const { return sync_fail_count_; }
  long long spread_fail_count() const { return spread_fail_count_; }

 private:
  long long sync_fail_count_ = 0;
  std::set<std::string> sync_fail_files_;
  long long spread_fail_count_ = 0;
  std::set<std::string> spread_fail_files_;
};

// ---- the live spec check ------------------------------------------------------------------

// One line failing now and its rules (none or absent: the bare line name). A
// line name that is not text shows as Python's str() of it.
struct SpecFailure {
  Json line;
  std::optional<std::vector<std::string>> rules;
};
// "Spec: FAIL 1001 [consecutive], 1002 [percent] +2 more": at most two lines
// named, in the order given; the empty text for no entry.
std::string format_spec_failures(const std::vector<SpecFailure>& entries);
// The tracker's failing lines with their rules, formatted.
std::string spec_clause(const spec_check::LiveSpecTracker& tracker);

// The shot's rows split for the classification: gun rows (gun number above
// 0) and shot rows (gun number 0, missing or null), each in row order.
struct ClassificationInput {
  std::vector<Json> gun_rows;
  std::vector<Json> shot_rows;
};
ClassificationInput classification_input(std::span<const Json> rows);

// One shot through the session's tracker: classified with the tracker's
// settings and the session's gun map (no missing-shot slots), each entry fed
// in turn. Returns the log lines of the rules that broke or recovered, one
// per event in order ("⚠️ Spec check FAILED: {line} {source} - {detail} (SP
// {sp})", "✅ Spec check recovered: {line} - {detail}"); empty when no event
// came. Nothing is caught: a row without a column the classification needs
// throws.
// `source_masks` is asked only when an event came.
std::vector<std::string> live_spec_check(
    spec_check::LiveSpecTracker& tracker, std::span<const Json> rows,
    const spec_check::GunMap& gun_map, const std::function<nav_mask::SourceMasks()>& source_masks);

}  // namespace qv::shot_feeds
