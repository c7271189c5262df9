#include "core/processing/signal_metrics.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "core/common/fft.h"
#include "core/config/channel_sets.h"
#include "core/processing/signal_metrics_detail.h"

namespace qv::signal_metrics {

namespace detail {

namespace {

// Below this many multiply-adds the direct sums beat two or three FFTs; the
// transforms win from windows of about 60 samples on (bench/signal_metrics.cpp).
constexpr std::size_t DIRECT_WORK_LIMIT = 2000;

bool all_finite(std::span<const float> v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// Four running sums let the compiler keep several multiply-adds in flight.
double dot(const double* a, const double* b, std::size_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

// numpy.hanning(n): 0.5 - 0.5 cos(2 pi k / (n - 1)). Kept per size and thread,
// since the same window length comes back for every channel of every shot.
const std::vector<double>& hann(std::size_t n) {
  thread_local std::unordered_map<std::size_t, std::vector<double>> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  if (cache.size() >= 16) cache.clear();
  std::vector<double> w(n);
  const double step = 2.0 * std::numbers::pi / static_cast<double>(n - 1);
  for (std::size_t k = 0; k < n; ++k) w[k] = 0.5 - 0.5 * std::cos(step * static_cast<double>(k));
  return cache.emplace(n, std::move(w)).first->second;
}

struct Scratch {
  fft::AlignedVector<double> a, b, out;
  fft::AlignedVector<std::complex<double>> fa, fb;
  void fit(std::size_t n) {
    if (a.size() < n) {
      a.resize(n);
      b.resize(n);
      out.resize(n);
      fa.resize(n / 2 + 1);
      fb.resize(n / 2 + 1);
    }
  }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// A sequence with its mean removed and divided by its population standard
// deviation (+ STD_EPSILON): a flat sequence becomes zeros.
std::vector<double> standardise(std::span<const float> v) {
  const std::size_t m = v.size();
  double sum = 0;
  for (float x : v) sum += x;
  const double mean = sum / static_cast<double>(m);
  std::vector<double> out(m);
  double ss = 0;
  for (std::size_t i = 0; i < m; ++i) {
    out[i] = static_cast<double>(v[i]) - mean;
    ss += out[i] * out[i];
  }
  const double scale = 1.0 / (std::sqrt(ss / static_cast<double>(m)) + STD_EPSILON);
  for (double& x : out) x *= scale;
  return out;
}

}  // namespace

void autocorrelation(std::span<const double> y, std::size_t max_lag, double* r, Engine engine) {
  const std::size_t n = y.size();
  max_lag = std::min(max_lag, n == 0 ? 0 : n - 1);
  if (n == 0) {
    r[0] = 0;
    return;
  }
  if (engine == Engine::automatic)
    engine = n * (max_lag + 1) <= DIRECT_WORK_LIMIT ? Engine::direct : Engine::fft;
  if (engine == Engine::direct) {
    for (std::size_t j = 0; j <= max_lag; ++j) r[j] = dot(y.data(), y.data() + j, n - j);
    return;
  }
  // Circular correlation over N >= n + max_lag points equals the linear one
  // for every lag up to max_lag: the wrapped terms would need lags >= n.
  const std::size_t N = fft::good_size(n + max_lag);
  const fft::RealPlan& plan = fft::real_plan(N);
  Scratch& s = scratch();
  s.fit(N);
  std::copy(y.begin(), y.end(), s.a.begin());
  std::fill(s.a.begin() + static_cast<std::ptrdiff_t>(n),
            s.a.begin() + static_cast<std::ptrdiff_t>(N), 0.0);
  plan.forward(s.a.data(), s.fa.data());
  for (std::size_t k = 0; k < plan.bins(); ++k) s.fa[k] = std::norm(s.fa[k]);
  plan.inverse(s.fa.data(), s.out.data());
  const double scale = 1.0 / static_cast<double>(N);
  for (std::size_t j = 0; j <= max_lag; ++j) r[j] = s.out[j] * scale;
}

double cross_correlation_peak(std::span<const double> a, std::span<const double> b,
                              std::size_t max_lag, Engine engine) {
  const std::size_t m = std::min(a.size(), b.size());
  if (m == 0) return 0.0;
  max_lag = std::min(max_lag, m - 1);
  if (engine == Engine::automatic)
    engine = m * (2 * max_lag + 1) <= 2 * DIRECT_WORK_LIMIT ? Engine::direct : Engine::fft;
  double peak = 0.0;
  if (engine == Engine::direct) {
    peak = std::abs(dot(a.data(), b.data(), m));
    for (std::size_t k = 1; k <= max_lag; ++k) {
      peak = std::max(peak, std::abs(dot(a.data() + k, b.data(), m - k)));
      peak = std::max(peak, std::abs(dot(a.data(), b.data() + k, m - k)));
    }
    return peak;
  }
  const std::size_t N = fft::good_size(m + max_lag);
  const fft::RealPlan& plan = fft::real_plan(N);
  Scratch& s = scratch();
  s.fit(N);
  std::copy(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(m), s.a.begin());
  std::fill(s.a.begin() + static_cast<std::ptrdiff_t>(m),
            s.a.begin() + static_cast<std::ptrdiff_t>(N), 0.0);
  std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(m), s.b.begin());
  std::fill(s.b.begin() + static_cast<std::ptrdiff_t>(m),
            s.b.begin() + static_cast<std::ptrdiff_t>(N), 0.0);
  plan.forward(s.a.data(), s.fa.data());
  plan.forward(s.b.data(), s.fb.data());
  // A(f) conj(B(f)) transforms back to c(k) = sum_i a[i + k] b[i], with
  // negative shifts at the end of the buffer.
  for (std::size_t k = 0; k < plan.bins(); ++k) s.fa[k] *= std::conj(s.fb[k]);
  plan.inverse(s.fa.data(), s.out.data());
  peak = std::abs(s.out[0]);
  for (std::size_t k = 1; k <= max_lag; ++k)
    peak = std::max({peak, std::abs(s.out[k]), std::abs(s.out[N - k])});
  return peak / static_cast<double>(N);
}

std::optional<std::vector<float>> compute_autocorrelation(std::span<const float> window_data,
                                                          Engine engine) {
  const std::size_t n = window_data.size();
  if (n < MIN_SAMPLES || !all_finite(window_data)) return std::nullopt;
  double sum = 0;
  for (float x : window_data) sum += x;
  const double mean = sum / static_cast<double>(n);
  const std::vector<double>& w = hann(n);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = (static_cast<double>(window_data[i]) - mean) * w[i];

  const std::size_t L = n / 2;
  std::vector<double> r(L + 1);
  autocorrelation(y, L, r.data(), engine);
  std::vector<float> out(2 * L + 1, 0.0f);
  // An energy-free window keeps its zeros rather than dividing by zero.
  if (r[0] != 0.0) {
    const double r0 = r[0];
    for (std::size_t j = 0; j <= L; ++j) {
      // The autocorrelation is symmetric: both lags take the same value.
      const float v = static_cast<float>(r[j] / r0);
      out[L + j] = v;
      out[L - j] = v;
    }
    out[L] = 1.0f;
  }
  return out;
}

std::optional<double> similarity(std::optional<std::span<const float>> ref_ac,
                                 std::optional<std::span<const float>> test_ac, double dt_ms,
                                 Engine engine) {
  if (!ref_ac || !test_ac) return std::nullopt;
  const std::size_t m = std::min(ref_ac->size(), test_ac->size());
  if (m < MIN_SAMPLES) return std::nullopt;
  // A sample interval of zero or less has no lag window (and would divide by zero).
  if (!(dt_ms > 0.0) || !std::isfinite(dt_ms)) return std::nullopt;
  const auto a_in = ref_ac->first(m);
  const auto b_in = test_ac->first(m);
  if (!all_finite(a_in) || !all_finite(b_in)) return std::nullopt;
  const double k_limit = std::trunc(MAX_LAG_MS / dt_ms);
  const std::size_t max_lag =
      k_limit >= static_cast<double>(m - 1) ? m - 1 : static_cast<std::size_t>(k_limit);
  const std::vector<double> a = standardise(a_in);
  const std::vector<double> b = standardise(b_in);
  const double peak = cross_correlation_peak(a, b, max_lag, engine);
  const double score = peak / static_cast<double>(m);
  if (!std::isfinite(score)) return std::nullopt;
  return std::clamp(score, 0.0, 1.0);
}

}  // namespace detail

std::optional<std::vector<float>> compute_autocorrelation_fast(std::span<const float> window_data) {
  return detail::compute_autocorrelation(window_data, detail::Engine::automatic);
}

std::optional<double> normalized_ac_crosscorrelation(
    std::optional<std::span<const float>> ref_ac, std::optional<std::span<const float>> test_ac) {
  return normalized_ac_crosscorrelation(ref_ac, test_ac, channel_sets::get_active_set().dt_ms);
}

std::optional<double> normalized_ac_crosscorrelation(std::optional<std::span<const float>> ref_ac,
                                                     std::optional<std::span<const float>> test_ac,
                                                     double dt_ms) {
  return detail::similarity(ref_ac, test_ac, dt_ms, detail::Engine::automatic);
}

// ---- far-field stack and P/B ------------------------------------------------------

std::optional<std::vector<double>> compute_far_field_signature(const ShotTraces& traces,
                                                               bool normalize, bool remove_dc) {
  if (traces.empty()) return std::nullopt;
  std::size_t longest = 0;
  for (const auto& [channel, samples] : traces) {
    if (!detail::all_finite(samples)) return std::nullopt;
    longest = std::max(longest, samples.size());
  }
  std::vector<double> stack(longest, 0.0);
  if (longest == 0) return stack;
  for (const auto& [channel, samples] : traces) {
    double mean = 0.0;
    if (remove_dc) {
      double sum = 0;
      for (float x : samples) sum += x;
      // The zeros that extend a short trace count in its mean.
      mean = sum / static_cast<double>(longest);
    }
    for (std::size_t i = 0; i < samples.size(); ++i)
      stack[i] += static_cast<double>(samples[i]) - mean;
    for (std::size_t i = samples.size(); i < longest; ++i) stack[i] -= mean;
  }
  if (normalize) {
    double peak = 0;
    for (double v : stack) peak = std::max(peak, std::abs(v));
    if (peak > 0)
      for (double& v : stack) v /= peak;
  }
  return stack;
}

namespace {

// Python's int(ms / dt): truncated toward zero; clamped far beyond any trace.
long long window_index(double ms, double dt_ms) {
  const double v = std::trunc(ms / dt_ms);
  return static_cast<long long>(std::clamp(v, -1e15, 1e15));
}

// The samples f[start:end] as Python slices them (negative ends count from the
// end), with the slice's mean removed; empty when any is not finite.
std::vector<double> window_without_mean(std::span<const double> f, long long start, long long end) {
  const auto n = static_cast<long long>(f.size());
  auto norm = [n](long long i) { return std::clamp(i < 0 ? i + n : i, 0LL, n); };
  const long long a = norm(start);
  const long long b = norm(end);
  if (b <= a) return {};
  std::vector<double> w(f.begin() + a, f.begin() + b);
  double sum = 0;
  for (double x : w) {
    if (!std::isfinite(x)) return {};
    sum += x;
  }
  const double mean = sum / static_cast<double>(w.size());
  for (double& x : w) x -= mean;
  return w;
}

double peak_magnitude(const std::vector<double>& w) {
  double p = 0;
  for (double x : w) p = std::max(p, std::abs(x));
  return p;
}

}  // namespace

std::optional<double> compute_peak_to_bubble_from_far_field(
    std::optional<std::span<const double>> far_field, double dt_ms, WindowMs primary_window_ms,
    WindowMs bubble_window_ms) {
  if (!far_field || far_field->size() < MIN_SAMPLES) return std::nullopt;
  if (!(dt_ms > 0.0) || !std::isfinite(dt_ms)) return std::nullopt;
  const auto n = static_cast<long long>(far_field->size());
  const long long p0 = window_index(primary_window_ms.first, dt_ms);
  const long long p1 = std::min(window_index(primary_window_ms.second, dt_ms), n);
  const long long b0 = window_index(bubble_window_ms.first, dt_ms);
  const long long b1 = std::min(window_index(bubble_window_ms.second, dt_ms), n);
  if (p1 <= p0 || b1 <= b0) return std::nullopt;
  const std::vector<double> primary = window_without_mean(*far_field, p0, p1);
  if (primary.size() < MIN_WINDOW_SAMPLES) return std::nullopt;
  const std::vector<double> bubble = window_without_mean(*far_field, b0, b1);
  if (bubble.size() < MIN_WINDOW_SAMPLES) return std::nullopt;
  const double primary_peak = peak_magnitude(primary);
  if (primary_peak < MIN_PEAK) return std::nullopt;
  const double bubble_peak = peak_magnitude(bubble);
  if (bubble_peak < MIN_PEAK) return std::nullopt;
  const double ratio = primary_peak / bubble_peak;
  if (!(ratio >= MIN_PB_RATIO && ratio <= MAX_PB_RATIO)) return std::nullopt;
  return ratio;
}

std::optional<double> compute_peak_to_bubble_for_shot_marine(const ShotTraces& traces, double dt_ms,
                                                             WindowMs primary_window_ms,
                                                             WindowMs bubble_window_ms) {
  if (traces.empty()) return std::nullopt;
  const auto stack = compute_far_field_signature(traces, false, true);
  if (!stack) return std::nullopt;
  return compute_peak_to_bubble_from_far_field(std::span<const double>(*stack), dt_ms,
                                               primary_window_ms, bubble_window_ms);
}

PbDeviation compute_pb_deviation_alert(std::span<const std::optional<double>> pb_ratios,
                                       double deviation_threshold) {
  std::vector<double> valid;
  for (const auto& r : pb_ratios)
    if (r && std::isfinite(*r)) valid.push_back(*r);
  PbDeviation d;
  if (valid.empty()) return d;
  const double n = static_cast<double>(valid.size());
  double sum = 0;
  for (double v : valid) sum += v;
  const double avg = sum / n;
  double ss = 0;
  for (double v : valid) ss += (v - avg) * (v - avg);
  d.avg = avg;
  d.std = std::sqrt(ss / n);
  d.current = valid.back();
  d.count = static_cast<long long>(valid.size());
  if (avg == 0.0) {
    d.deviation = 0.0;
    return d;
  }
  const double deviation = (*d.current - avg) / avg;
  d.deviation = deviation;
  d.abs_deviation = std::abs(deviation);
  d.is_alert = *d.abs_deviation > deviation_threshold;
  if (d.is_alert) d.alert_level = deviation > 0 ? "HIGH" : "LOW";
  return d;
}

}  // namespace qv::signal_metrics
