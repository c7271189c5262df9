// The live Notch Depth view, toolkit-free half: the state record its owner
// pushes on every tick, the constants that the view's store, texts and
// window share, the free functions that order, label, trim and smooth what
// the window shows, and NotchDepthStore, the session's readings per line and
// source. The view measures nothing: the worker reads every shot's
// cluster depths (farfield_depth), and every median, difference and verdict
// shown is line_depth_summary's, the same as the End of Line report's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/qc/farfield_depth.h"

namespace qv::notch_depth_view {

// What the owner knows and the window cannot; a fresh value on every tick.
// Default-constructed, it is what a window shows before the first push.
struct NotchState {
  bool monitoring = false;     // a monitoring session runs (Start to Stop)
  bool far_field_on = false;   // the far field is enabled in the far-field settings
  bool depth_check_on = true;  // the depth check is on in those settings
  bool light_mode = false;     // Light Mode: no far field, no notch depth
  double tolerance_m = farfield_depth::DEFAULT_TOLERANCE_M;

  bool operator==(const NotchState&) const = default;
};

// The owner's state from the project's "far_field" setting, completed from
// the far-field defaults; when `read_far_field` throws, or its value cannot be
// merged, the state is built from the defaults alone. The tolerance follows
// the report's rule (farfield_depth::depth_tolerance_m).
NotchState notch_state(const std::function<Json()>& read_far_field, bool monitoring,
                       bool light_mode);

inline constexpr std::string_view BUTTON_LABEL = "🎯 Notch Depth";
inline constexpr int ROLLING_SHOTS = 21;  // centred rolling median of the trend, in shots

// Colours of the cluster and trend charts.
inline constexpr std::string_view SENSOR_COLOR = "#334155";  // depth-sensor markers and line
inline constexpr std::string_view NOTCH_COLOR = "#0e7490";   // notch markers, whisker, selection
inline constexpr std::string_view MEDIAN_COLOR = "#134e4a";  // rolling median of the trend
inline constexpr double DOT_ALPHA = 0.35;                    // single-shot notch dots
inline constexpr std::string_view BAND_COLOR = "#fde68a";    // a cluster beyond tolerance
inline constexpr std::string_view TOL_COLOR = "#94a3b8";     // sensor-notch stems, ± band

inline constexpr std::string_view FOOTER =
    "Information only. Each ghost-notch depth is converted through the depth baseline, so a "
    "cluster that moves away from its sensor has drifted since the baseline was taken.";
inline constexpr std::string_view NOT_CALIBRATED =
    "Not calibrated - take a depth baseline from a line with trusted depth sensors (Settings → "
    "Far Field → Geometry → Take depth baseline…). Until then only the depth sensors are shown.";

// Theme colours used when the owner passes none: "ok" for the live marker,
// "muted" for the stopped marker and the footer.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> _FALLBACK_TOKENS{
    {{"ok", "#188a4b"}, {"muted", "#647589"}}};

// ---- texts, orders and series ----

// The toolbar button's text: the label, plus " · n" when n > 0.
std::string button_label(std::optional<long long> n_outside);

// Sort key of a cluster key: (0, first channel) when the text before the
// first comma reads as an integer, else (1, 0). Sorts using it are stable.
std::pair<int, long long> cluster_order(std::string_view key);
// `keys` sorted by cluster_order, stably.
std::vector<std::string> sorted_clusters(std::vector<std::string> keys);

// A cluster's guns as the End of Line report lists them: "1-4" for a run of
// more than two consecutive guns, else "11, 12"; "–" for none.
std::string gun_label(std::vector<long long> guns);

// One shot's ClusterDepthQc trimmed to what the summary and the trend read:
// {"clusters": key → {"zs", "g", "hyd": [{"ch", "zn"}]}} plus "source" and
// "fired" when present and not null. Notch frequencies, heights and the
// unconverted gun depth are dropped, so no unconverted depth can be shown.
// Throws std::invalid_argument for a record, reading or hydrophone that is
// not a mapping, a channel that is not an integer or a depth that is not a
// number.
Json compact_cluster_qc(const Json& cluster_qc);

// Centred rolling median, one output per input: NaN values are skipped, the
// window (2·floor(n/2) + 1 wide) shrinks at the ends, and a window holding
// no number gives NaN.
std::vector<double> rolling_median(const std::vector<double>& values, int n = ROLLING_SHOTS);

using ClusterFigures = farfield_depth::ClusterDepthFigures;
using LineSummary = std::map<std::string, ClusterFigures>;

// The cluster the trend opens on: the largest absolute difference, clusters
// without one last, ties in cluster order; nullopt for an empty summary.
std::optional<std::string> worst_cluster(const LineSummary& summary);

// One cluster's figures for the status line: "Guns 1-3  |  NFH 1,2  |
// sensor 7.50 m  |  notch 7.61 m  |  Δ +0.11 m  |  118 of 120 shots".
std::string hover_text(std::string_view key, const ClusterFigures& figures);

// What identifies a baseline for the caches: its line, date, heights and
// firing sets, in a fixed order; nullopt for no (or an empty) baseline.
using BaselineToken = std::tuple<std::optional<std::string>, std::optional<std::string>,
                                 std::vector<std::pair<std::string, double>>,
                                 std::vector<std::pair<std::string, std::vector<long long>>>>;
std::optional<BaselineToken> baseline_token(const std::optional<farfield_depth::DepthBaseline>& b);

// Why there is nothing to draw, in words; nullopt when there is something.
std::optional<std::string> empty_message(const NotchState& state, bool has_data);

// ---- the live store ----

// Quartiles of one cluster's judged, converted notch depths, in m.
struct Quartiles {
  double q25;
  double q75;
  bool operator==(const Quartiles&) const = default;
};

// One cluster along the line, by shot point: sensor depth ("zs", NaN where
// missing), converted notch depth ("zg", NaN where none or without a
// baseline) and whether the shot fired differently from the baseline.
struct NotchSeries {
  std::vector<double> sp, zs, zg;
  std::vector<bool> differs;
};

// The monitoring session's ghost-notch readings, one row per line, source
// and shot point, in the shape the End of Line report reads a line's
// far-field rows ({"shot_point", "cluster_qc"}): its figures are
// line_depth_summary's, never computed a second way. Summaries are cached
// per (line, source) until a reading arrives there, the tolerance changes
// or the baseline changes; each row is converted through the baseline once.
// The main window feeds it on every shot and clears it at Start. GUI thread
// only, no lock. Readers of a line, source or cluster it does not hold give
// empty results; a failure of the depth engine reaches the caller and
// caches nothing half done.
class NotchDepthStore {
 public:
  using Key = std::pair<std::string, long long>;  // (line, source key)

  // Keeps one shot's reading; false (and nothing changes) when it holds no
  // cluster. A missing line is filed as "UNKNOWN"; a later reading of the
  // same shot point replaces the earlier one in its place. Throws
  // std::invalid_argument for a malformed reading or a shot point that is
  // not a number, before anything is stored.
  bool add(const std::optional<std::string>& line, long long source_key, double sp,
           const Json& cluster_qc);
  // Forgets every reading; the baseline stays.
  void clear();
  // A changed baseline (by token) empties every cached figure.
  void set_baseline(std::optional<farfield_depth::DepthBaseline> baseline);
  const std::optional<farfield_depth::DepthBaseline>& baseline() const { return baseline_; }
  const std::optional<BaselineToken>& baseline_token() const { return baseline_key_; }

  // Lines in first-seen order, without off-line markers.
  std::vector<std::string> lines() const;
  // The line of the latest reading that is not off-line, or nullopt.
  const std::optional<std::string>& newest_line() const { return newest_; }
  std::vector<long long> sources(const std::optional<std::string>& line) const;
  // The shot point of the last reading stored on the line (not the largest).
  std::optional<double> latest_sp(const std::optional<std::string>& line) const;
  int n_shots(const std::optional<std::string>& line, long long source_key) const;
  // Readings taken for the line and source since the last clear, replacements included.
  long long stamp(const std::optional<std::string>& line, long long source_key) const;
  std::vector<Json> rows(const std::optional<std::string>& line, long long source_key) const;

  const LineSummary& summary(const std::optional<std::string>& line, long long source_key,
                             double tolerance_m);
  const std::map<std::string, Quartiles>& cluster_stats(const std::optional<std::string>& line,
                                                        long long source_key);
  NotchSeries series(const std::optional<std::string>& line, long long source_key,
                     const std::string& cluster_key);
  // Clusters whose verdict is "outside" on the line, over every source.
  int n_outside(const std::optional<std::string>& line, double tolerance_m);

  // Conversions run so far (each row once until replaced or re-baselined).
  long long conversions() const { return conversions_; }
  // Summaries computed so far (cache misses).
  long long summaries_computed() const { return summaries_computed_; }

 private:
  struct Bucket {
    std::vector<Json> rows;  // arrival order of each shot point
    std::vector<double> sps;
    std::vector<std::uint64_t> serials;  // which stored row a conversion came from
    std::map<double, std::size_t> index;
    long long stamp = 0;
    std::optional<std::pair<std::pair<long long, double>, LineSummary>> summary;
    std::optional<std::pair<long long, std::map<std::string, Quartiles>>> stats;
    // Each row's conversion, at the row's position, and the serial of the
    // row it was made from (none: not made, or made before a new baseline).
    std::vector<farfield_depth::ConvertedRow> conv;
    std::vector<std::optional<std::uint64_t>> conv_serial;
  };

  const Bucket* find(const std::optional<std::string>& line, long long source_key) const;
  Bucket* find(const std::optional<std::string>& line, long long source_key);
  const std::vector<farfield_depth::ConvertedRow>& converted(Bucket& b);

  std::map<Key, Bucket> rows_;
  std::vector<std::string> lines_;
  std::map<std::string, double> latest_sp_;
  std::optional<std::string> newest_;
  std::optional<farfield_depth::DepthBaseline> baseline_;
  std::optional<BaselineToken> baseline_key_;
  std::uint64_t next_serial_ = 0;
  long long conversions_ = 0;
  long long summaries_computed_ = 0;
};

}  // namespace qv::notch_depth_view
