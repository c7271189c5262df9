// The far-field engine: turns the near-field hydrophone (NFH) traces of one
// shot of one source into the source's vertical far-field signature at 1 m in
// bar·m, through one notional signature per gun cluster, measures it the way an
// array-modelling report does, validates the solve against the hydrophones it
// did not read, checks the figures against the project's targets, and
// summarises a line's stored shots.
//
// Plain numerical functions: no toolkit, no file, no database, no thread and no
// state between calls, except the FFT plan cache (plans created under one
// mutex, executed on per-thread buffers), so any thread may call anything here
// at any time. The constants, DEFAULT_CONFIG and NOTIONAL_QC_DEFAULTS are built
// once at load and only read afterwards.
//
// Errors: the engine's own refusals throw std::invalid_argument carrying the
// message the crew sees; nothing returns a partial result.
#pragma once

#include <Eigen/Core>
#include <array>
#include <complex>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/pyjson.h"

namespace qv::farfield {

// ---- constants -------------------------------------------------------------------

using Band = std::pair<double, double>;  // (low, high)

inline constexpr double SOUND_SPEED_MS = 1500.0;    // m/s
inline constexpr double SURFACE_REFLECTION = -1.0;  // pressure-release sea surface
inline constexpr double NFH_HEIGHT_M = 1.0;         // hydrophone above its cluster
inline constexpr double WINDOW_S = 0.512;           // near-field record used per shot
inline constexpr double OUT_DT_S = 0.002;           // interval of the stored signature
inline constexpr double GUNDALF_WINDOW_S = 2.0;     // window of a model report
inline constexpr Band SPECTRAL_BAND_HZ{10.0, 70.0};
inline constexpr Band PEAK_SEARCH_HZ{10.0, 200.0};
inline constexpr double SMOOTH_OCTAVE_FRACTION = 1.0 / 6.0;
inline constexpr double FLAT_PEAK_DB = 1.0;
inline constexpr double FLAT_PEAK_SPAN_HZ = 30.0;
inline constexpr Band SOLVE_TAPER_HZ{600.0, 900.0};
inline constexpr double SVD_RCOND = 1e-06;
inline constexpr double SOURCE_T0_S = 0.05;
inline constexpr std::string_view SOURCE_TIME_METHOD =
    "aim point (G_FIRE GunAimPoint), traces aligned to 50 ms";
inline constexpr Band VALIDATION_WINDOW_S{-0.01, 0.25};

// The gun controller's anti-alias filter for 0.1 ms -> 2 ms (255 taps; DC gain
// about 0.9753, kept in the decimated signature).
extern const std::array<double, 255> GUNLINK_AA_2MS;

inline constexpr std::array<std::string_view, 3> NFH_SELECT_MODES{"odd", "even", "both"};
inline constexpr std::array<std::string_view, 3> POLARITY_MODES{"seg", "positive", "as_recorded"};
inline constexpr std::array<std::string_view, 2> DIRECT_MODES{"aligned", "by_depth"};
inline constexpr std::array<std::string_view, 10> METRIC_NAMES{
    "peak_to_peak", "zero_to_peak", "rms_2s",       "peak_freq_hz",   "bw_3db_hz",
    "bw_6db_hz",    "band_max_db",  "band_mean_db", "band_ripple_db", "notch_hz"};
inline constexpr std::array<std::string_view, 7> LEVEL_METRICS{
    "peak_to_peak", "zero_to_peak", "rms", "rms_2s", "band_max_db", "band_mean_db", "peak_db"};
inline constexpr std::array<std::string_view, 3> NOTIONAL_QC_CHECKS{"validation", "balance",
                                                                    "bubble"};

// Limits that keep a stored setting from dividing by zero or allocating
// without bound: the merge refuses a longer window, compute_shot a larger one.
inline constexpr double MAX_WINDOW_MS = 20000.0;
inline constexpr long long MAX_WINDOW_SAMPLES = 1LL << 18;

// Defaults of the notional QC block (9 keys) and of the setting "far_field"
// (22 keys), in their display order. Read-only templates.
Json make_notional_qc_defaults();
Json make_default_config();
inline const Json NOTIONAL_QC_DEFAULTS = make_notional_qc_defaults();
inline const Json DEFAULT_CONFIG = make_default_config();

// Where "one log line" goes; an empty sink writes to stderr.
using LogSink = std::function<void(const std::string&)>;

// ---- records ---------------------------------------------------------------------

// One notional source: a gun cluster's centre and the NFH channels recording it.
// Immutable: fields are read through accessors only.
class Cluster {
 public:
  Cluster(int cid, double x, double y, double z, std::vector<int> channels,
          std::vector<int> guns = {}, double gun_spread_m = 0.0);

  int cid() const { return cid_; }
  double x() const { return x_; }
  double y() const { return y_; }
  double z() const { return z_; }
  const std::vector<int>& channels() const { return channels_; }
  const std::vector<int>& guns() const { return guns_; }
  double gun_spread_m() const { return gun_spread_m_; }

  bool operator==(const Cluster&) const = default;
  // "Cluster(cid=1, x=0.0, y=0.0, z=6.0, channels=(1, 2), guns=(1, 2), gun_spread_m=0.5)"
  std::string repr() const;

 private:
  int cid_;
  double x_, y_, z_;
  std::vector<int> channels_;
  std::vector<int> guns_;
  double gun_spread_m_;
};

// A theoretical value to check a metric against. Immutable.
class Target {
 public:
  Target(std::string name, double value, double tol, bool percent = true);

  const std::string& name() const { return name_; }
  double value() const { return value_; }
  double tol() const { return tol_; }
  bool percent() const { return percent_; }

  bool operator==(const Target&) const = default;
  // "Target(name='peak_to_peak', value=50.0, tol=10.0, percent=True)"
  std::string repr() const;

 private:
  std::string name_;
  double value_, tol_;
  bool percent_;
};

// Row-major so that one cluster's trace is one contiguous row.
using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
// NFH channel -> that channel's samples for one shot, sample 0 at time zero.
using TraceMap = std::map<int, std::vector<double>>;
// Gun number -> stored coordinates (x, y, z in m, z positive down).
using GunPositions = std::map<int, std::vector<double>>;
// Gun number -> depth the gun's sensor reported for this shot (NaN: no reading).
using GunDepths = std::map<int, double>;

// ---- settings merge ----------------------------------------------------------------

// The stored "far_field" value (a mapping or null) laid over DEFAULT_CONFIG:
// exactly its 22 keys in its order, retired keys carried over, gun numbers and
// channel keys normalised. Values that would make a shot unsolvable (sound
// speed <= 0, a window <= 0 or above MAX_WINDOW_MS, a zero NFH scale, a
// hydrophone height <= 0, anything non-finite) fall back to the default with
// one log line each. Throws std::invalid_argument when a value cannot be
// converted (a gun number "1.0", a coordinate "abc", a list as `stored`).
Json merged_config(const Json& stored, const LogSink& log = {});

// ---- clusters from the source configuration ------------------------------------------

struct ChannelGroup {
  std::vector<int> channels;  // in the order the guns list them
  std::vector<int> guns;      // in visiting order
  bool operator==(const ChannelGroup&) const = default;
};

// One source's active guns grouped by the NFH channels they list, in cluster
// order. `source_cfg` is one source's record ({"subarrays": {...}}); `keep`
// (optional) leaves out the guns it gives false for.
std::vector<ChannelGroup> nfh_channel_groups(const Json& source_cfg,
                                             const std::function<bool(int)>& keep = {});

// The source's clusters placed with the gun positions; guns without a position
// are dropped before grouping. Throws for a position of fewer than three numbers.
std::vector<Cluster> clusters_from_config(const Json& source_cfg, const GunPositions& positions);
// The same with the `positions` mapping of a merged setting ({"3": [x, y, z]}).
std::vector<Cluster> clusters_from_config(const Json& source_cfg, const Json& positions);

// One depth per cluster for one shot: the mean of its guns' readings that are
// above zero and deeper than the floor, else the cluster's nominal z.
// `min_depth`: empty (no floor), one value for all, or one per cluster.
std::vector<double> cluster_depths(const std::vector<Cluster>& clusters,
                                   const GunDepths& gun_depths,
                                   const std::vector<double>& min_depth = {});

// Gun positions from text (gun, x, y, z per line). Throws std::invalid_argument
// "line %d: expected gun,x,y,z - got %r" or "line %d: not numbers: %r".
GunPositions parse_positions_csv(std::string_view text);

// ---- hydrophone choice and cluster traces -----------------------------------------------

// A cluster's stable name: its channels joined by ",", in listed order ("1,2").
std::string cluster_key(const std::vector<int>& channels);

// The hydrophone choice of a cluster ("odd", "even" or "both") under `cfg`.
std::string cluster_mode(const Cluster& cluster, const Json& cfg);

// Height of a channel's hydrophone above its cluster, by parity. Throws when
// the stored height does not read as a number.
double channel_height(int channel, const Json& cfg);

struct HydrophoneSelection {
  std::vector<std::vector<int>> chans;  // channels to read, one list per cluster
  std::vector<double> heights;          // metres, one per cluster
  std::vector<int> fell_back;           // cids that fell back to the other hydrophone
};

// Per cluster, the channels to read and their height, falling back to the
// cluster's other live hydrophone when the chosen one is dead. `live` absent
// trusts the choice.
HydrophoneSelection select_hydrophones(const std::vector<Cluster>& clusters, const Json& cfg,
                                       const std::optional<std::vector<int>>& live = std::nullopt);

// Channels whose trace has a peak-to-peak above zero, in channel order.
// Throws for an empty trace.
std::vector<int> live_channels(const TraceMap& traces);

// One row per cluster (in bar): the mean of its live channels, median removed,
// times `scale`; zeros where no channel is live. Width: the longest trace.
Matrix cluster_traces(const TraceMap& traces, const std::vector<Cluster>& clusters,
                      double scale = 1.0,
                      const std::optional<std::vector<std::vector<int>>>& channels = std::nullopt);

// ---- notional-source solve ---------------------------------------------------------------

// One solve's frequency grid is K bins of an n x n complex system each.
struct MatrixStack {
  Eigen::Index bins = 0, rows = 0, cols = 0;
  std::vector<std::complex<double>> data;  // bin-major, each matrix column-major

  Eigen::Map<Eigen::MatrixXcd> operator[](Eigen::Index k) {
    return {data.data() + k * rows * cols, rows, cols};
  }
  Eigen::Map<const Eigen::MatrixXcd> operator[](Eigen::Index k) const {
    return {data.data() + k * rows * cols, rows, cols};
  }
};

// Weight in [0, 1] of each frequency for the band `taper` (none: all 1),
// capped at the Nyquist frequency of `dt`.
std::vector<double> solve_taper(const std::vector<double>& f, const std::optional<Band>& taper,
                                double dt);

// A(f)_ij = e^(-i2πf r_ij/c) / r_ij + R e^(-i2πf g_ij/c) / g_ij for every f.
MatrixStack propagation_matrix(const std::vector<double>& f, const Matrix& r, const Matrix& g,
                               double c, double R);

struct StabilityRecord {
  std::optional<double> cond_median;  // over the full-weight bins
  std::optional<double> cond_max;
  double cond_max_solved = 0.0;
  int rank_min = 0;
  int n_unknowns = 0;
  int n_truncated = 0;
  Json to_json() const;  // the six keys in order, null for an absent figure
};

struct NotionalSolution {
  Matrix notionals;  // n clusters x N samples, bar·m
  StabilityRecord stability;
};

// The notional signature of every cluster, solved bin by bin with a truncated
// SVD. `nfh_height`: one value for all clusters or one per cluster. Throws
// std::invalid_argument with the geometry message, "the cluster geometry cannot
// be solved: ..." for a non-finite system, or for a band that leaves no bin.
NotionalSolution notional_solve(const Matrix& nfh, const std::vector<Cluster>& clusters,
                                const std::vector<double>& depths, double dt,
                                double c = SOUND_SPEED_MS, double R = SURFACE_REFLECTION,
                                const std::vector<double>& nfh_height = {NFH_HEIGHT_M},
                                const std::optional<Band>& taper = std::nullopt);
Matrix notional_signatures(const Matrix& nfh, const std::vector<Cluster>& clusters,
                           const std::vector<double>& depths, double dt, double c = SOUND_SPEED_MS,
                           double R = SURFACE_REFLECTION,
                           const std::vector<double>& nfh_height = {NFH_HEIGHT_M},
                           const std::optional<Band>& taper = std::nullopt);

// ---- far-field summation, polarity and decimation ------------------------------------------

// The vertical far field at 1 m from the notionals: each cluster's direct
// arrival plus its ghost 2z/c later scaled by R. `direct`: "aligned" or
// "by_depth"; anything else throws.
std::vector<double> far_field(const Matrix& q, const std::vector<double>& depths, double dt,
                              double c = SOUND_SPEED_MS, double R = SURFACE_REFLECTION,
                              std::string_view direct = "aligned");

struct PolarityResult {
  std::vector<double> signature;
  bool flipped = false;
};
// The signature in the convention `mode` ("seg": primary negative, "positive",
// "as_recorded": untouched; other texts act as "seg").
PolarityResult apply_polarity(const std::vector<double>& sig, std::string_view mode = "seg");

// Zero-phase Blackman-windowed sinc for dt_in -> dt_out: odd length, unit DC
// gain, cut-off at 75 % of the new Nyquist frequency.
std::vector<double> design_aa_taps(double dt_in, double dt_out);

// gunlink: the fixed table, refused unless 0.1 -> 2 ms; automatic: the table
// where it fits, a designed filter otherwise.
enum class TapsMode { gunlink, automatic };

struct Decimated {
  std::vector<double> signature;
  double dt = 0.0;  // the interval actually produced: dt_in x m
};
Decimated decimate(const std::vector<double>& x, double dt_in, double dt_out = OUT_DT_S,
                   TapsMode taps = TapsMode::gunlink);
Decimated decimate(const std::vector<double>& x, double dt_in, double dt_out,
                   const std::vector<double>& taps);

// ---- spectrum and metrics -----------------------------------------------------------------

struct Spectrum {
  std::vector<double> freqs_hz;
  std::vector<double> levels_db;  // dB re 1 µPa/Hz at 1 m
};

// Parseval-compliant single-sided amplitude spectrum on a grid of at least 2 s.
Spectrum amplitude_spectrum(const std::vector<double>& sig, double dt);

// Fraction-of-octave moving average taken in amplitude, on any ascending grid.
std::vector<double> smoothed_db(const std::vector<double>& f, const std::vector<double>& db,
                                double fraction = SMOOTH_OCTAVE_FRACTION);

struct SignatureMetrics {
  double peak_to_peak = 0.0;
  double zero_to_peak = 0.0;
  double rms = 0.0;
  double rms_2s = 0.0;
  double peak_flat_span_hz = 0.0;
  std::optional<double> peak_freq_hz;  // null when the peak is flat
  double peak_db = 0.0;
  std::optional<double> bw_3db_hz;
  std::optional<double> bw_6db_hz;
  double band_max_db = 0.0;
  double band_mean_db = 0.0;
  double band_ripple_db = 0.0;
  std::optional<double> notch_expected_hz;  // absent key when not set
  std::optional<double> notch_hz;

  // Keys in order; the two notch keys are left out when absent.
  Json to_json() const;
  // The value under a metric name; nullopt when null, absent or unknown.
  std::optional<double> get(std::string_view name) const;
};

// Throws for an empty signature or a spectrum with no bin in 10..70 Hz.
SignatureMetrics signature_metrics(const std::vector<double>& sig, double dt, double window_s,
                                   const std::vector<double>& depths, double c = SOUND_SPEED_MS,
                                   double R = SURFACE_REFLECTION);

// ---- targets ------------------------------------------------------------------------------

// METRIC_NAMES less the setting's hidden_metrics.
std::vector<std::string> reported_metrics(const Json& cfg);
// The targets in force for `source` (its own list wholly replaces the shared one).
std::vector<Target> targets_from_config(const Json& cfg,
                                        std::optional<long long> source = std::nullopt);
// Level targets dropped for "summation"; a copy otherwise.
std::vector<Target> targets_for_method(const std::vector<Target>& targets, std::string_view method);

struct CheckRow {
  std::string name;
  double target = 0.0;
  double tol = 0.0;
  bool percent = true;
  std::optional<double> measured;
  std::optional<double> deviation;
  std::optional<bool> passed;
  Json to_json() const;
};
// One row per target. `metrics`: metric name -> number or null.
std::vector<CheckRow> check_against(const Json& metrics, const std::vector<Target>& targets);

// Metric name -> target, in first-seen order; a later target of one name wins.
using TargetMap = std::vector<std::pair<std::string, Target>>;
TargetMap make_target_map(const std::vector<Target>& targets);

struct TargetFailure {
  std::string name;
  double value = 0.0;
  double target = 0.0;
  double tol = 0.0;
  bool percent = true;
  double dev = 0.0;
  Json to_json() const;
};
struct FailingShot {
  Json shot_point, source_number, source_id, method;  // copied from the row, null if absent
  std::vector<TargetFailure> failures;                // by metric name
  Json to_json() const;
};
// Every stored row that misses at least one target of `tmap`, by shot point.
std::vector<FailingShot> failing_shots(const std::vector<Json>& rows, const TargetMap& tmap);

// ---- hydrophone validation ---------------------------------------------------------------------

// Each cluster's hydrophone trace predicted from the notionals, at `heights`
// (one for all or one per cluster); bins above `f_max` (when set and > 0) are not modelled.
Matrix reconstruct_nfh(const Matrix& q, const std::vector<Cluster>& clusters,
                       const std::vector<double>& depths, double dt,
                       const std::vector<double>& heights, double c = SOUND_SPEED_MS,
                       double R = SURFACE_REFLECTION,
                       const std::optional<double>& f_max = std::nullopt);

// Each row weighted in frequency by solve_taper (none: unchanged).
Matrix band_limit(const Matrix& x, double dt, const std::optional<Band>& taper);
std::vector<double> band_limit(const std::vector<double>& x, double dt,
                               const std::optional<Band>& taper);

struct ValidationRow {
  int ch = 0;
  std::optional<double> corr;
  double nrms = 0.0;
  std::optional<double> peak_err;
};
struct ValidationRecord {
  std::vector<std::pair<std::string, ValidationRow>> clusters;  // by cluster key, cluster order
  int n = 0;
  std::optional<double> corr_min, corr_median, nrms_max, nrms_median;
  Json to_json() const;
};

// Predicts each cluster's spare (unread, live) hydrophone from the notionals
// and compares it with the recording over the window around source time.
ValidationRecord validate_hydrophones(const TraceMap& traces, const Matrix& q,
                                      const std::vector<Cluster>& clusters,
                                      const std::vector<double>& depths, double dt,
                                      const std::vector<std::vector<int>>& used, const Json& cfg);

// ---- per-shot computation -------------------------------------------------------------------

// Everything for one shot of one source. Returns the 15-key FarFieldResult
// record (method, far_field, dt_out, metrics, dt_metrics, channels,
// nfh_fallback, polarity_flipped, notionals, stability, validation, depths,
// depths_ignored, dead_clusters, checks). Throws std::invalid_argument with a
// reason for a shot that cannot be solved (no cluster, no live hydrophone in
// any cluster, a window or interval out of range, a non-finite signature)
// rather than return a signature that is not one. An unknown `method` runs and
// is reported as "notional", with one warning through `log`.
Json compute_shot(const TraceMap& traces, const std::vector<Cluster>& clusters,
                  const GunDepths& gun_depths, double dt, const Json& cfg,
                  std::optional<long long> source = std::nullopt, const LogSink& log = {});

// ---- line summary -------------------------------------------------------------------------

struct FarFieldMetricSummary {
  double median = 0.0;
  double p5 = 0.0;
  double p95 = 0.0;
  int n_measured = 0;
  std::optional<int> n_within;
  std::optional<int> n_outside;
  std::optional<Target> target;
  std::optional<double> within_pct;
};

struct FarFieldSourceSummary {
  int n_shots = 0;
  int n_failed_shots = 0;
  int n_failed_now = 0;
  std::vector<std::pair<std::string, FarFieldMetricSummary>> metrics;  // METRIC_NAMES order
  std::optional<std::vector<double>> median_signature;
  std::optional<double> sig_dt;
  std::optional<Spectrum> spectrum;
};

using FarFieldLineSummary = std::map<long long, FarFieldSourceSummary>;  // by source number

// One list of targets for every source, or a list per source number.
using LineTargets = std::variant<std::vector<Target>, std::map<long long, std::vector<Target>>>;

// Per source: counts, median / p5 / p95 of each metric with the share within
// target, and the median signature of the majority length with its spectrum.
FarFieldLineSummary line_summary(const std::vector<Json>& rows, const LineTargets& targets,
                                 bool with_signature = true);

// ---- channel-set recommendation ---------------------------------------------------------

// The narrowest-band channel set whose record covers `window_ms`; nothing when
// the cluster spacing is unknown (<= 0) or no set qualifies.
std::optional<long long> recommended_channel_set(const Json& sets, double window_ms,
                                                 double cluster_spacing_m);

}  // namespace qv::farfield

template <>
struct std::hash<qv::farfield::Cluster> {
  std::size_t operator()(const qv::farfield::Cluster& c) const noexcept;
};
template <>
struct std::hash<qv::farfield::Target> {
  std::size_t operator()(const qv::farfield::Target& t) const noexcept;
};
