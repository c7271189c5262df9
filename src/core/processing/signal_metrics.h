// The signal measures every shot passes through on the pipeline's worker
// thread: the autocorrelation of a near-field hydrophone window and its
// similarity to the reference autocorrelation of the same channel; the
// far-field stack (the plain sum of the hydrophone traces) and its primary-to-
// bubble (P/B) ratio; and the deviation alert the live P/B graph draws.
//
// Pure and reentrant: no state between calls, no file, no log. Any input they
// cannot use gives no value (std::nullopt), never NaN: too few samples, NaN or
// infinite samples, a window without energy where a ratio is asked for, or a
// sample interval that is zero, negative or not finite.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qv::signal_metrics {

// Windows shorter than this give no autocorrelation, and autocorrelations
// shorter than this no similarity.
inline constexpr std::size_t MIN_SAMPLES = 20;
// The similarity only looks at shifts up to this many milliseconds.
inline constexpr double MAX_LAG_MS = 200.0;
// Added to a standard deviation so that a flat sequence standardises to zeros.
inline constexpr double STD_EPSILON = 1e-12;

// ---- autocorrelation and similarity ------------------------------------------------

// The normalised autocorrelation of one window (mean removed, Hann taper):
// 2 * (n / 2) + 1 values with zero lag in the middle equal to 1.0, or all
// zeros for a window without energy. No value for fewer than MIN_SAMPLES
// samples or any sample that is NaN or infinite.
std::optional<std::vector<float>> compute_autocorrelation_fast(std::span<const float> window_data);

// The similarity (0..1) of a reference autocorrelation and a shot's: the
// largest magnitude of the cross-correlation of the two standardised
// sequences within +/- MAX_LAG_MS, divided by their common length. Reads the
// sample interval of the active channel set. No value when either input is
// absent, shorter than MIN_SAMPLES or not finite, or when the interval is not
// a positive number.
std::optional<double> normalized_ac_crosscorrelation(std::optional<std::span<const float>> ref_ac,
                                                     std::optional<std::span<const float>> test_ac);
// The same with the sample interval given.
std::optional<double> normalized_ac_crosscorrelation(std::optional<std::span<const float>> ref_ac,
                                                     std::optional<std::span<const float>> test_ac,
                                                     double dt_ms);

// A channel's reference autocorrelation, kept for a whole session: its
// standardisation and spectrum are worked out once (for the length and sample
// interval of the shots scored against it), not for every shot. Copies share
// that work; any thread may score.
class SimilarityReference {
 public:
  SimilarityReference() = default;
  explicit SimilarityReference(std::vector<float> ref_ac);
  std::span<const float> values() const;
  // normalized_ac_crosscorrelation(values(), test_ac, dt_ms), to the last bits.
  std::optional<double> score(std::optional<std::span<const float>> test_ac, double dt_ms) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---- far-field stack and P/B ------------------------------------------------------

// One shot's traces by channel, in the order given (the order they are summed in).
using ShotTraces = std::vector<std::pair<long long, std::vector<float>>>;

// A time window in milliseconds from a trace's first sample: (start, end).
using WindowMs = std::pair<double, double>;
inline constexpr WindowMs PRIMARY_WINDOW_MS = {0.0, 70.0};
inline constexpr WindowMs BUBBLE_WINDOW_MS = {80.0, 500.0};
// Ratios outside this range are taken as a failed pick.
inline constexpr double MIN_PB_RATIO = 0.5;
inline constexpr double MAX_PB_RATIO = 20.0;
// Fewer samples than this in either window give no ratio.
inline constexpr std::size_t MIN_WINDOW_SAMPLES = 10;
// A peak below this is no peak.
inline constexpr double MIN_PEAK = 1e-10;

// The sum of the traces, shorter ones extended with zeros to the longest;
// with `remove_dc` each trace's mean (over the extended length) is removed
// first, with `normalize` the sum is scaled to a peak magnitude of 1. No value
// for no traces or a non-finite sample.
std::optional<std::vector<double>> compute_far_field_signature(const ShotTraces& traces,
                                                               bool normalize = true,
                                                               bool remove_dc = true);

// The ratio of the largest magnitude in the primary window to that in the
// bubble window (each window's mean removed), from MIN_PB_RATIO to
// MAX_PB_RATIO inclusive; no value otherwise.
std::optional<double> compute_peak_to_bubble_from_far_field(
    std::optional<std::span<const double>> far_field, double dt_ms,
    WindowMs primary_window_ms = PRIMARY_WINDOW_MS, WindowMs bubble_window_ms = BUBBLE_WINDOW_MS);

// The P/B ratio of one shot: the stack of its traces without normalising, DC
// removed, then the ratio above.
std::optional<double> compute_peak_to_bubble_for_shot_marine(
    const ShotTraces& traces, double dt_ms, WindowMs primary_window_ms = PRIMARY_WINDOW_MS,
    WindowMs bubble_window_ms = BUBBLE_WINDOW_MS);

// How the newest P/B ratio stands against the mean of the ratios shown.
struct PbDeviation {
  std::optional<double> avg;        // mean of the valid ratios
  std::optional<double> std;        // their population standard deviation
  std::optional<double> current;    // the last valid ratio
  std::optional<double> deviation;  // (current - avg) / avg; 0 when avg is 0
  std::optional<double>
      abs_deviation;      // |deviation|; absent without a valid ratio or when avg is 0
  bool is_alert = false;  // abs_deviation > threshold
  std::optional<std::string> alert_level;  // "HIGH" or "LOW" with an alert
  long long count = 0;                     // number of valid ratios
};

// Absent, NaN and infinite entries are dropped; `pb_ratios` is oldest first.
PbDeviation compute_pb_deviation_alert(std::span<const std::optional<double>> pb_ratios,
                                       double deviation_threshold = 0.1);

}  // namespace qv::signal_metrics
