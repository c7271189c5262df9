// Ghost-notch depth: each gun cluster's depth read from the first ghost notch
// of its near-field hydrophones, the per-shot record of those readings, the
// depth baseline that converts them into gun depths, the calibration of the
// hydrophone heights on a trusted line, and the line summary that the End of
// Line report and the live Notch Depth view both show.
//
// A notch depth carries a bias from the array itself (every hydrophone hears
// every cluster and its ghost), so it is only ever shown converted through a
// depth baseline taken on a line whose depth sensors the crew trusts. The
// conversion runs when figures are computed, not when a shot is stored, so a
// new baseline judges older lines too. Information only: the verdicts drive a
// highlight and never reach a finding, a report's verdict or the Spec Check.
//
// Plain functions over values handed in: no toolkit, no database, no file and
// no state, so any thread may call them. Missing parts of a stored record give
// empty results; a value that cannot be converted (a channel or gun that is
// not a whole number, a depth that is not a number) throws
// std::invalid_argument. The far-field engine never calls into this module.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/qc/farfield.h"

namespace qv::farfield_depth {

using farfield::Cluster;
using farfield::GunDepths;
using farfield::TraceMap;

// ---- constants ---------------------------------------------------------------------

inline constexpr double WINDOW_S = 0.512;        // trace read, from its first sample
inline constexpr std::size_t PAD = 8;            // FFT points per sample read (zero padding)
inline constexpr double SEARCH_FRAC = 0.3;       // narrow band: expected notch x (1 +- 0.3)
inline constexpr double WIDE_SEARCH_FRAC = 0.5;  // wide band: expected notch x (1 +- 0.5)
inline constexpr double EDGE_FRAC = 0.1;         // share of a band's bins at each end with no dip
inline constexpr std::size_t MIN_SAMPLES = 64;   // fewest samples worth a spectrum
inline constexpr std::size_t MIN_BAND_BINS = 8;

inline constexpr double DEFAULT_TOLERANCE_M = 0.25;  // notch against sensor, m
inline constexpr int MIN_SHOTS_FOR_VERDICT = 1;
inline constexpr int MIN_CALIBRATION_SHOTS = 20;
// A calibrated height must lie strictly between these (m above the guns).
inline constexpr double MIN_HEIGHT_M = 0.0;
inline constexpr double MAX_HEIGHT_M = 5.0;

// The tolerance of the far-field settings ("depth_tolerance_m"), or
// DEFAULT_TOLERANCE_M when it is absent, null or 0: the one rule by which the
// report and the live view take it. Throws when it is not a number.
double depth_tolerance_m(const Json& cfg);

// ---- one hydrophone ------------------------------------------------------------------

// A reading has the three numbers and no reason; a refusal only the reason
// "short" (too few or non-finite samples, a constant trace, an expected depth
// not below the surface, or a search band of fewer than 8 bins).
struct NotchReading {
  std::optional<double> f_notch;  // Hz
  std::optional<double> z_nfh;    // hydrophone depth c / (2 f_notch), m
  std::optional<double> z_gun;    // z_nfh + h, m
  std::optional<std::string> reason;

  bool ok() const { return !reason.has_value(); }
};

// The first ghost notch of one hydrophone trace: the first WINDOW_S of it,
// searched for in a band around where the sensors' gun depth `z_expected`
// puts the notch (hydrophone `h` m above its cluster, sound speed `c`),
// preferring a dip clear of the band's edges. `dt` in s; throws
// std::invalid_argument when it is not above 0.
NotchReading notch_depth(std::span<const double> trace, double dt, double z_expected, double h,
                         double c = farfield::SOUND_SPEED_MS);

// The bins f_expected x (1 - frac) <= f <= f_expected x (1 + frac) of an
// ascending grid: their frequencies and levels.
std::pair<std::vector<double>, std::vector<double>> _window(std::span<const double> freqs,
                                                            std::span<const double> db,
                                                            double f_expected, double frac);

// The lowest local minimum of `ds` clear of its outer EDGE_FRAC at each end
// (the first of equally low ones), or nothing.
std::optional<std::size_t> _inner_dip(std::span<const double> ds);

// ---- one shot ----------------------------------------------------------------------------

// Every live hydrophone of every cluster read for its notch: cluster key ->
// {"zg": mean of zn + h or null, "zs": sensor depth, "g": guns, "hyd": [{"ch",
// "f", "zn", "h"}], "why": null or "short"}, in cluster order. `cfg` is the
// merged far-field settings: "sound_speed" (1500 m/s when missing or 0),
// "nfh_height_by_channel" (calibrated heights, which convert a notch but never
// move its search) and the parity heights.
Json cluster_depths_from_traces(const TraceMap& traces, const std::vector<Cluster>& clusters,
                                const GunDepths& gun_depths, double dt, const Json& cfg);

// The stored record of one shot of one source: {"clusters", "source": source
// id, "fired": the source's guns that triggered, ascending, "as_acquired":
// the far-field settings the shot was read with}.
Json cluster_depth_qc(Json clusters, long long source_id, std::vector<int> fired, const Json& cfg);

// ---- depth baseline -------------------------------------------------------------------------

// Calibrated hydrophone heights: channel as decimal text -> m above its
// cluster, in stored order. A channel is looked up under its plain decimal
// text only ("07" is not channel 7).
class Heights {
 public:
  Heights() = default;
  explicit Heights(std::vector<std::pair<std::string, double>> items);

  const std::vector<std::pair<std::string, double>>& items() const { return items_; }
  bool empty() const { return items_.empty(); }
  std::optional<double> of_channel(long long channel) const;

  bool operator==(const Heights& o) const { return items_ == o.items_; }

 private:
  std::vector<std::pair<std::string, double>> items_;
  std::vector<std::pair<long long, double>> by_channel_;  // canonical keys, sorted
};

// The baseline in force: where it was taken, which guns each source fired
// there (source id as text -> ascending gun numbers) and the heights.
struct DepthBaseline {
  std::optional<std::string> line;
  std::optional<std::string> date;
  std::vector<std::pair<std::string, std::vector<long long>>> fired;
  Heights heights;

  bool operator==(const DepthBaseline&) const = default;
  // The firing set of a source, when the baseline has one.
  const std::vector<long long>* fired_of(const std::string& source) const;
};

// The baseline in force in the merged far-field settings, or nothing when
// "depth_baseline" is missing, null or empty or "nfh_height_by_channel" holds
// no height.
std::optional<DepthBaseline> baseline_from_config(const Json& cfg);

// (channel, z_nfh) of each hydrophone a stored cluster entry names: its "hyd"
// entries with both "ch" and "zn", else its own "ch" and "zn"; none for an
// entry that does not say which hydrophone it read.
std::vector<std::pair<long long, double>> _hydrophone_readings(const Json& d);

// The gun depth an entry gives by itself: "zg", else "zn" + "h"; none without.
std::optional<double> _reading_depth(const Json& d);

// Mean over the entry's hydrophones of z_nfh + that channel's height;
// hydrophones without a height are not used; none when none is left.
std::optional<double> baseline_depth(const Json& d, const Heights& heights);

// Whether the shot's source fired a different set of guns from the baseline's
// (compared as sorted lists). False whenever the shot, its source or the
// baseline does not say.
bool firing_differs(const Json& qc, const Json& row, const std::optional<DepthBaseline>& baseline);

// Each source's most common firing set over the rows (the first met on a
// tie): source id as text -> ascending gun numbers, sources in first-seen order.
std::vector<std::pair<std::string, std::vector<long long>>> baseline_fired(
    const std::vector<Json>& rows);

// One far-field row converted through a baseline: every cluster key of its
// record, in stored order, with its gun depth (or none), and whether the shot
// fired differently from the baseline.
struct ConvertedRow {
  std::vector<std::pair<std::string, std::optional<double>>> depths;
  bool differs = false;
  bool operator==(const ConvertedRow&) const = default;
};
ConvertedRow convert_row(const Json& row, const DepthBaseline& baseline);

// ---- height calibration --------------------------------------------------------------------

// Each hydrophone's height on a trusted line: the median over the line of
// sensor depth minus notch depth, by channel, ascending by channel number.
// Channels with fewer than MIN_CALIBRATION_SHOTS readings or a height outside
// (0, 5) m are left out, never given a default.
std::vector<std::pair<std::string, double>> calibrate_heights(const std::vector<Json>& rows);

// Entries that carry a depth but name no hydrophone: they explain an empty
// calibration.
long long untagged_readings(const std::vector<Json>& rows);

// ---- line depth summary ----------------------------------------------------------------------

// One cluster over a line. Depths in m, positive down; medians over the line.
struct ClusterDepthFigures {
  int n_shots = 0;              // rows whose readings include the cluster
  std::vector<long long> guns;  // from the first row naming them
  int n_differs = 0;            // converted but fired differently from the baseline
  std::optional<double> z_sensor_med;
  int n_measured = 0;  // judged shots
  std::optional<double> z_notch_med;
  std::optional<double> diff_m;  // notch minus sensor: positive, the notch reads deeper
  std::string verdict;           // "uncalibrated", "insufficient", "outside" or "ok"

  bool operator==(const ClusterDepthFigures&) const = default;
};

// The figures of every cluster of a line's far-field rows ({"cluster_qc"}),
// by cluster key in text order. Without a baseline every cluster is
// "uncalibrated". `converted`, when given with a baseline, holds convert_row
// of each row at the same position and spares the conversion (same figures);
// it must be at least as long as `rows`. Throws for a malformed reading.
std::map<std::string, ClusterDepthFigures> line_depth_summary(
    const std::vector<Json>& rows, double tolerance_m = DEFAULT_TOLERANCE_M,
    const std::optional<DepthBaseline>& baseline = std::nullopt,
    const std::vector<ConvertedRow>* converted = nullptr);

}  // namespace qv::farfield_depth
