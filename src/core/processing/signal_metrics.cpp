#include "core/processing/signal_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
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

// ---- SIMD kernels -----------------------------------------------------------------
// Four doubles (or floats) as one value: GCC and Clang turn arithmetic on them
// into the target's SIMD instructions (two SSE2 ones each on any x86-64, one
// with AVX2). Each kernel is also built for AVX2; the loader picks the form
// the processor runs. Several running sums keep the additions overlapping.

#if defined(__x86_64__) && defined(__linux__)
#define QV_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_SIMD_CLONES
#endif

using Double4 = double __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));
// The same at any address, and allowed to alias the arrays they are read from.
using Double4u = double __attribute__((vector_size(32), aligned(alignof(double)), may_alias));
using Float4u = float __attribute__((vector_size(16), aligned(alignof(float)), may_alias));

// Loads and stores as expressions, not calls: a call passing a 32-byte vector
// would need AVX in the baseline build.
#define QV_LOAD4(p) (*reinterpret_cast<const Double4u*>(p))
#define QV_LOAD4F(p) __builtin_convertvector(*reinterpret_cast<const Float4u*>(p), Double4)
#define QV_STORE4(p, v) (*reinterpret_cast<Double4u*>(p) = (v))
#define QV_LANES_SUM(v) (((v)[0] + (v)[1]) + ((v)[2] + (v)[3]))

// The sum of the samples in double. NaN or infinite when any sample is:
// floats cannot overflow it.
QV_SIMD_CLONES double sum_of(const float* x, std::size_t n) {
  Double4 s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    s0 += QV_LOAD4F(x + i);
    s1 += QV_LOAD4F(x + i + 4);
  }
  double tail = 0.0;
  for (; i < n; ++i) tail += static_cast<double>(x[i]);
  const Double4 total = s0 + s1;
  return QV_LANES_SUM(total) + tail;
}

QV_SIMD_CLONES double dot(const double* a, const double* b, std::size_t n) {
  Double4 s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    s0 += QV_LOAD4(a + i) * QV_LOAD4(b + i);
    s1 += QV_LOAD4(a + i + 4) * QV_LOAD4(b + i + 4);
  }
  double tail = 0.0;
  for (; i < n; ++i) tail += a[i] * b[i];
  const Double4 total = s0 + s1;
  return QV_LANES_SUM(total) + tail;
}

// The largest |x[k]| for k in [first, last].
QV_SIMD_CLONES double peak_abs(const double* x, std::size_t first, std::size_t last) {
  Double4 m0 = {0, 0, 0, 0}, m1 = {0, 0, 0, 0};
  std::size_t k = first;
  for (; k + 8 <= last + 1; k += 8) {
    const Double4 v0 = QV_LOAD4(x + k);
    const Double4 v1 = QV_LOAD4(x + k + 4);
    const Double4 a0 = v0 < 0.0 ? -v0 : v0;
    const Double4 a1 = v1 < 0.0 ? -v1 : v1;
    // As std::max(m, a): a NaN never wins.
    m0 = a0 > m0 ? a0 : m0;
    m1 = a1 > m1 ? a1 : m1;
  }
  double m = 0.0;
  for (; k <= last; ++k) m = std::max(m, std::abs(x[k]));
  const Double4 v = m1 > m0 ? m1 : m0;
  return std::max(std::max(std::max(v[0], v[1]), std::max(v[2], v[3])), m);
}

// y[i] = (x[i] - mean) w[i].
QV_SIMD_CLONES void taper(const float* x, const double* w, double mean, std::size_t n, double* y) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) QV_STORE4(y + i, (QV_LOAD4F(x + i) - mean) * QV_LOAD4(w + i));
  for (; i < n; ++i) y[i] = (static_cast<double>(x[i]) - mean) * w[i];
}

// out[k] = a[k] conj(b[k]), two complex values at a time (std::complex's
// product checks every element for infinities, which costs more than the
// transforms here).
QV_SIMD_CLONES void times_conjugate(const std::complex<double>* a, const std::complex<double>* b,
                                    std::complex<double>* out, std::size_t n) {
  const auto* x = reinterpret_cast<const double*>(a);
  const auto* y = reinterpret_cast<const double*>(b);
  auto* z = reinterpret_cast<double*>(out);
  const Double4 sign = {1.0, -1.0, 1.0, -1.0};
  std::size_t k = 0;
  for (; k + 2 <= n; k += 2) {
    const Double4 xv = QV_LOAD4(x + 2 * k);  // ar ai ar ai
    const Double4 yv = QV_LOAD4(y + 2 * k);  // br bi br bi
    const Double4 swapped = __builtin_shufflevector(xv, xv, 1, 0, 3, 2);
    const Double4 re = __builtin_shufflevector(yv, yv, 0, 0, 2, 2);
    const Double4 im = __builtin_shufflevector(yv, yv, 1, 1, 3, 3);
    QV_STORE4(z + 2 * k, xv * re + swapped * im * sign);
  }
  for (; k < n; ++k) {
    const double ar = x[2 * k], ai = x[2 * k + 1], br = y[2 * k], bi = y[2 * k + 1];
    z[2 * k] = ar * br + ai * bi;
    z[2 * k + 1] = ai * br - ar * bi;
  }
}

// x with `mean` removed, into out; returns the sum of the squares.
QV_SIMD_CLONES double centre(const float* x, double mean, std::size_t n, double* out) {
  Double4 s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Double4 d0 = QV_LOAD4F(x + i) - mean;
    const Double4 d1 = QV_LOAD4F(x + i + 4) - mean;
    QV_STORE4(out + i, d0);
    QV_STORE4(out + i + 4, d1);
    s0 += d0 * d0;
    s1 += d1 * d1;
  }
  double tail = 0.0;
  for (; i < n; ++i) {
    out[i] = static_cast<double>(x[i]) - mean;
    tail += out[i] * out[i];
  }
  const Double4 total = s0 + s1;
  return QV_LANES_SUM(total) + tail;
}

QV_SIMD_CLONES void scale_by(double* x, double factor, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) QV_STORE4(x + i, QV_LOAD4(x + i) * factor);
  for (; i < n; ++i) x[i] *= factor;
}

// The autocorrelation's output: out[L + j] = out[L - j] = r[j] / r0 as floats.
QV_SIMD_CLONES void symmetric_ratios(const double* r, double r0, std::size_t L, float* out) {
  std::size_t j = 0;
  for (; j + 4 <= L + 1; j += 4) {
    const Double4 ratio = QV_LOAD4(r + j) / r0;
    const Float4 v = __builtin_convertvector(ratio, Float4);
    std::memcpy(out + L + j, &v, sizeof v);
    const Float4 reversed = __builtin_shufflevector(v, v, 3, 2, 1, 0);
    std::memcpy(out + L - j - 3, &reversed, sizeof reversed);
  }
  for (; j <= L; ++j) {
    const float v = static_cast<float>(r[j] / r0);
    out[L + j] = v;
    out[L - j] = v;
  }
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

// The working buffers of one thread, grown to the largest size met.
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

// The first m values with their mean removed, divided by their population
// standard deviation (+ STD_EPSILON), into out: a flat sequence becomes zeros.
void standardise(std::span<const float> v, double* out) {
  const std::size_t m = v.size();
  const double mean = sum_of(v.data(), m) / static_cast<double>(m);
  const double total = centre(v.data(), mean, m, out);
  scale_by(out, 1.0 / (std::sqrt(total / static_cast<double>(m)) + STD_EPSILON), m);
}

// The lag bound of a similarity: shifts up to MAX_LAG_MS, at most m - 1.
std::size_t lag_bound(std::size_t m, double dt_ms) {
  const double k_limit = std::trunc(MAX_LAG_MS / dt_ms);
  return k_limit >= static_cast<double>(m - 1) ? m - 1 : static_cast<std::size_t>(k_limit);
}

Engine choose_correlation_engine(std::size_t m, std::size_t max_lag, Engine engine) {
  if (engine != Engine::automatic) return engine;
  return m * (2 * max_lag + 1) <= 2 * DIRECT_WORK_LIMIT ? Engine::direct : Engine::fft;
}

}  // namespace

// A reference sequence made ready for cross-correlation with many others of
// the same length: standardised, and (for the transforms) its spectrum.
struct PreparedReference {
  std::size_t m = 0;
  std::size_t max_lag = 0;
  Engine engine = Engine::direct;
  bool finite = false;
  const fft::RealPlan* plan = nullptr;
  fft::AlignedVector<double> a;                       // direct sums
  fft::AlignedVector<std::complex<double>> spectrum;  // transforms
};

namespace {

PreparedReference prepare_reference(std::span<const float> ref, std::size_t max_lag,
                                    Engine engine) {
  PreparedReference p;
  p.m = ref.size();
  p.max_lag = max_lag;
  p.engine = choose_correlation_engine(p.m, max_lag, engine);
  p.finite = std::isfinite(sum_of(ref.data(), ref.size()));
  if (!p.finite) return p;
  if (p.engine == Engine::direct) {
    p.a.resize(p.m);
    standardise(ref, p.a.data());
    return p;
  }
  const std::size_t N = fft::good_size(p.m + max_lag);
  p.plan = &fft::measured_real_plan(N);
  fft::AlignedVector<double> padded(N, 0.0);
  standardise(ref, padded.data());
  p.spectrum.resize(p.plan->bins());
  p.plan->forward(padded.data(), p.spectrum.data());
  return p;
}

// max |c(k)| for |k| <= max_lag, c(k) = sum_i a[i + k] b[i], with a the
// prepared reference and b the test sequence (same length).
double prepared_peak(const PreparedReference& p, std::span<const float> test) {
  const std::size_t m = p.m;
  Scratch& s = scratch();
  if (p.engine == Engine::direct) {
    s.fit(m);
    standardise(test, s.b.data());
    const double* a = p.a.data();
    const double* b = s.b.data();
    double peak = std::abs(dot(a, b, m));
    for (std::size_t k = 1; k <= p.max_lag; ++k) {
      peak = std::max(peak, std::abs(dot(a + k, b, m - k)));
      peak = std::max(peak, std::abs(dot(a, b + k, m - k)));
    }
    return peak;
  }
  const std::size_t N = p.plan->size();
  s.fit(N);
  standardise(test, s.b.data());
  std::fill(s.b.begin() + static_cast<std::ptrdiff_t>(m),
            s.b.begin() + static_cast<std::ptrdiff_t>(N), 0.0);
  p.plan->forward(s.b.data(), s.fb.data());
  // A(f) conj(B(f)) transforms back to c(k), negative shifts at the end.
  const std::size_t bins = p.plan->bins();
  times_conjugate(p.spectrum.data(), s.fb.data(), s.fb.data(), bins);
  p.plan->inverse(s.fb.data(), s.out.data());
  const double positive = peak_abs(s.out.data(), 0, p.max_lag);
  const double negative = p.max_lag > 0 ? peak_abs(s.out.data(), N - p.max_lag, N - 1) : 0.0;
  return std::max(positive, negative) / static_cast<double>(N);
}

// The checks both similarity forms share; the common length and lag bound.
struct SimilarityShape {
  std::size_t m = 0;
  std::size_t max_lag = 0;
};
std::optional<SimilarityShape> similarity_shape(std::size_t ref_size, std::span<const float> test,
                                                double dt_ms) {
  const std::size_t m = std::min(ref_size, test.size());
  if (m < MIN_SAMPLES) return std::nullopt;
  // A sample interval of zero or less has no lag window (and would divide by zero).
  if (!(dt_ms > 0.0) || !std::isfinite(dt_ms)) return std::nullopt;
  if (!std::isfinite(sum_of(test.data(), m))) return std::nullopt;
  return SimilarityShape{m, lag_bound(m, dt_ms)};
}

std::optional<double> score_of(double peak, std::size_t m) {
  const double score = peak / static_cast<double>(m);
  if (!std::isfinite(score)) return std::nullopt;
  return std::clamp(score, 0.0, 1.0);
}

}  // namespace

namespace {

// r[j] = sum_i y[i] y[i + j] for j = 0 .. max_lag, with y (n values) already
// in the thread's scratch buffer `a`, fitted for the transform.
void autocorrelation_in_scratch(std::size_t n, std::size_t max_lag, double* r, Engine engine) {
  Scratch& s = scratch();
  const double* y = s.a.data();
  if (engine == Engine::automatic)
    engine = n * (max_lag + 1) <= DIRECT_WORK_LIMIT ? Engine::direct : Engine::fft;
  if (engine == Engine::direct) {
    for (std::size_t j = 0; j <= max_lag; ++j) r[j] = dot(y, y + j, n - j);
    return;
  }
  // Circular correlation over N >= n + max_lag points equals the linear one
  // for every lag up to max_lag: the wrapped terms would need lags >= n.
  const std::size_t N = fft::good_size(n + max_lag);
  const fft::RealPlan& plan = fft::measured_real_plan(N);
  std::fill(s.a.begin() + static_cast<std::ptrdiff_t>(n),
            s.a.begin() + static_cast<std::ptrdiff_t>(N), 0.0);
  plan.forward(s.a.data(), s.fa.data());
  times_conjugate(s.fa.data(), s.fa.data(), s.fa.data(), plan.bins());  // |F|^2
  plan.inverse(s.fa.data(), s.out.data());
  const double scale = 1.0 / static_cast<double>(N);
  for (std::size_t j = 0; j <= max_lag; ++j) r[j] = s.out[j] * scale;
}

}  // namespace

void autocorrelation(std::span<const double> y, std::size_t max_lag, double* r, Engine engine) {
  const std::size_t n = y.size();
  max_lag = std::min(max_lag, n == 0 ? 0 : n - 1);
  if (n == 0) {
    r[0] = 0;
    return;
  }
  Scratch& s = scratch();
  s.fit(fft::good_size(n + max_lag));
  std::copy(y.begin(), y.end(), s.a.begin());
  autocorrelation_in_scratch(n, max_lag, r, engine);
}

double cross_correlation_peak(std::span<const double> a, std::span<const double> b,
                              std::size_t max_lag, Engine engine) {
  const std::size_t m = std::min(a.size(), b.size());
  if (m == 0) return 0.0;
  max_lag = std::min(max_lag, m - 1);
  engine = choose_correlation_engine(m, max_lag, engine);
  if (engine == Engine::direct) {
    double peak = std::abs(dot(a.data(), b.data(), m));
    for (std::size_t k = 1; k <= max_lag; ++k) {
      peak = std::max(peak, std::abs(dot(a.data() + k, b.data(), m - k)));
      peak = std::max(peak, std::abs(dot(a.data(), b.data() + k, m - k)));
    }
    return peak;
  }
  const std::size_t N = fft::good_size(m + max_lag);
  const fft::RealPlan& plan = fft::measured_real_plan(N);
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
  times_conjugate(s.fa.data(), s.fb.data(), s.fa.data(), plan.bins());
  plan.inverse(s.fa.data(), s.out.data());
  const double positive = peak_abs(s.out.data(), 0, max_lag);
  const double negative = max_lag > 0 ? peak_abs(s.out.data(), N - max_lag, N - 1) : 0.0;
  return std::max(positive, negative) / static_cast<double>(N);
}

std::optional<std::vector<float>> compute_autocorrelation(std::span<const float> window_data,
                                                          Engine engine) {
  const std::size_t n = window_data.size();
  if (n < MIN_SAMPLES) return std::nullopt;
  // One pass: the sum is finite exactly when every sample is.
  const double sum = sum_of(window_data.data(), n);
  if (!std::isfinite(sum)) return std::nullopt;
  const double mean = sum / static_cast<double>(n);
  const std::vector<double>& w = hann(n);
  const std::size_t L = n / 2;
  // The tapered window goes straight into the transform's buffer.
  Scratch& s = scratch();
  s.fit(fft::good_size(n + L));
  taper(window_data.data(), w.data(), mean, n, s.a.data());
  thread_local std::vector<double> lags;
  lags.resize(L + 1);
  const double* r = lags.data();
  autocorrelation_in_scratch(n, L, lags.data(), engine);
  std::vector<float> out(2 * L + 1, 0.0f);
  // An energy-free window keeps its zeros rather than dividing by zero.
  if (r[0] != 0.0) {
    // The autocorrelation is symmetric: both lags take the same value.
    symmetric_ratios(r, r[0], L, out.data());
    out[L] = 1.0f;
  }
  return out;
}

std::optional<double> similarity(std::optional<std::span<const float>> ref_ac,
                                 std::optional<std::span<const float>> test_ac, double dt_ms,
                                 Engine engine) {
  if (!ref_ac || !test_ac) return std::nullopt;
  const auto shape = similarity_shape(ref_ac->size(), *test_ac, dt_ms);
  if (!shape) return std::nullopt;
  const PreparedReference ref = prepare_reference(ref_ac->first(shape->m), shape->max_lag, engine);
  if (!ref.finite) return std::nullopt;
  return score_of(prepared_peak(ref, test_ac->first(shape->m)), shape->m);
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

// ---- a reference kept for the session -------------------------------------------------

struct SimilarityReference::State {
  std::vector<float> values;
  std::mutex mutex;
  // Prepared for the last (length, lag bound) asked for: a session asks for one.
  std::shared_ptr<const detail::PreparedReference> prepared;
};

SimilarityReference::SimilarityReference(std::vector<float> ref_ac)
    : state_(std::make_shared<State>()) {
  state_->values = std::move(ref_ac);
}

std::span<const float> SimilarityReference::values() const {
  if (!state_) return {};
  return state_->values;
}

std::optional<double> SimilarityReference::score(std::optional<std::span<const float>> test_ac,
                                                 double dt_ms) const {
  if (!state_ || !test_ac) return std::nullopt;
  const auto shape = detail::similarity_shape(state_->values.size(), *test_ac, dt_ms);
  if (!shape) return std::nullopt;
  std::shared_ptr<const detail::PreparedReference> prepared;
  {
    std::lock_guard lock(state_->mutex);
    prepared = state_->prepared;
  }
  if (!prepared || prepared->m != shape->m || prepared->max_lag != shape->max_lag) {
    prepared = std::make_shared<const detail::PreparedReference>(
        detail::prepare_reference(std::span<const float>(state_->values).first(shape->m),
                                  shape->max_lag, detail::Engine::automatic));
    std::lock_guard lock(state_->mutex);
    state_->prepared = prepared;
  }
  if (!prepared->finite) return std::nullopt;
  return detail::score_of(detail::prepared_peak(*prepared, test_ac->first(shape->m)), shape->m);
}

// ---- far-field stack and P/B ------------------------------------------------------

namespace {

// stack[i] += x[i] for every sample, in one pass that also sums the samples.
QV_SIMD_CLONES double add_trace(const float* x, std::size_t n, double* stack) {
  using detail::Double4;
  using detail::Double4u;
  using detail::Float4u;
  Double4 s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Double4 a = QV_LOAD4F(x + i);
    const Double4 b = QV_LOAD4F(x + i + 4);
    QV_STORE4(stack + i, QV_LOAD4(stack + i) + a);
    QV_STORE4(stack + i + 4, QV_LOAD4(stack + i + 4) + b);
    s0 += a;
    s1 += b;
  }
  double tail = 0.0;
  for (; i < n; ++i) {
    const double v = static_cast<double>(x[i]);
    stack[i] += v;
    tail += v;
  }
  const Double4 total = s0 + s1;
  return QV_LANES_SUM(total) + tail;
}

// The same for four traces at once, over their first n samples: the stack is
// read and written once for all four.
QV_SIMD_CLONES double add_four_traces(const float* const* x, std::size_t n, double* stack) {
  using detail::Double4;
  using detail::Double4u;
  using detail::Float4u;
  Double4 s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Double4 a = QV_LOAD4F(x[0] + i) + QV_LOAD4F(x[1] + i);
    const Double4 b = QV_LOAD4F(x[2] + i) + QV_LOAD4F(x[3] + i);
    QV_STORE4(stack + i, QV_LOAD4(stack + i) + (a + b));
    s0 += a;
    s1 += b;
  }
  double tail = 0.0;
  for (; i < n; ++i) {
    const double v = (static_cast<double>(x[0][i]) + static_cast<double>(x[1][i])) +
                     (static_cast<double>(x[2][i]) + static_cast<double>(x[3][i]));
    stack[i] += v;
    tail += v;
  }
  const Double4 total = s0 + s1;
  return QV_LANES_SUM(total) + tail;
}

// The sum, least and largest of x[0 .. n), n > 0.
struct Spread {
  double sum, low, high;
};
QV_SIMD_CLONES Spread spread_of(const double* x, std::size_t n) {
  using detail::Double4;
  using detail::Double4u;
  Double4 s = {0, 0, 0, 0};
  Double4 lo = {x[0], x[0], x[0], x[0]};
  Double4 hi = lo;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Double4 v = QV_LOAD4(x + i);
    s += v;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  double tail = 0.0, low = x[0], high = x[0];
  for (; i < n; ++i) {
    tail += x[i];
    low = std::min(low, x[i]);
    high = std::max(high, x[i]);
  }
  return {QV_LANES_SUM(s) + tail, std::min({lo[0], lo[1], lo[2], lo[3], low}),
          std::max({hi[0], hi[1], hi[2], hi[3], high})};
}

// Python's int(ms / dt): truncated toward zero; clamped far beyond any trace.
long long window_index(double ms, double dt_ms) {
  const double v = std::trunc(ms / dt_ms);
  return static_cast<long long>(std::clamp(v, -1e15, 1e15));
}

// The samples f[start:end] as Python slices them (negative ends count from the
// end): how many, and the largest magnitude once their mean is removed, from
// one pass (the largest |x - mean| is max - mean or mean - min). No value when
// any is not finite.
struct WindowPeak {
  std::size_t count = 0;
  double peak = 0.0;
};
std::optional<WindowPeak> window_peak(std::span<const double> f, long long start, long long end) {
  const auto n = static_cast<long long>(f.size());
  auto norm = [n](long long i) { return std::clamp(i < 0 ? i + n : i, 0LL, n); };
  const long long a = norm(start);
  const long long b = norm(end);
  if (b <= a) return WindowPeak{};
  const auto count = static_cast<std::size_t>(b - a);
  const Spread spread = spread_of(f.data() + a, count);
  if (!std::isfinite(spread.sum)) return std::nullopt;
  const double mean = spread.sum / static_cast<double>(count);
  return WindowPeak{count, std::max(spread.high - mean, mean - spread.low)};
}

}  // namespace

std::optional<std::vector<double>> compute_far_field_signature(const ShotTraces& traces,
                                                               bool normalize, bool remove_dc) {
  if (traces.empty()) return std::nullopt;
  std::size_t longest = 0;
  for (const auto& [channel, samples] : traces) longest = std::max(longest, samples.size());
  std::vector<double> stack(longest, 0.0);
  if (longest == 0) return stack;
  // Each trace is read once, four at a time: summed into the stack and into
  // the sum of all samples. Removing every trace's mean from every sample is
  // removing the sum of the means once (the zeros that extend a short trace
  // count in its mean), and that is the sum of all samples over the length.
  double total = 0.0;
  std::size_t c = 0;
  for (; c + 4 <= traces.size(); c += 4) {
    const float* four[4];
    std::size_t common = longest;
    for (std::size_t k = 0; k < 4; ++k) {
      four[k] = traces[c + k].second.data();
      common = std::min(common, traces[c + k].second.size());
    }
    total += add_four_traces(four, common, stack.data());
    for (std::size_t k = 0; k < 4; ++k) {
      const auto& samples = traces[c + k].second;
      total += add_trace(samples.data() + common, samples.size() - common, stack.data() + common);
    }
  }
  for (; c < traces.size(); ++c)
    total += add_trace(traces[c].second.data(), traces[c].second.size(), stack.data());
  if (!std::isfinite(total)) return std::nullopt;  // a NaN or infinite sample
  const double means = total / static_cast<double>(longest);
  if (remove_dc && means != 0.0)
    for (double& v : stack) v -= means;
  if (normalize) {
    const double peak = detail::peak_abs(stack.data(), 0, longest - 1);
    if (peak > 0)
      for (double& v : stack) v /= peak;
  }
  return stack;
}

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
  const auto primary = window_peak(*far_field, p0, p1);
  if (!primary || primary->count < MIN_WINDOW_SAMPLES) return std::nullopt;
  const auto bubble = window_peak(*far_field, b0, b1);
  if (!bubble || bubble->count < MIN_WINDOW_SAMPLES) return std::nullopt;
  const double primary_peak = primary->peak;
  if (primary_peak < MIN_PEAK) return std::nullopt;
  const double bubble_peak = bubble->peak;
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
