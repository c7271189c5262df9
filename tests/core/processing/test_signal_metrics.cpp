// Autocorrelation, similarity, far-field stack, P/B ratio and its deviation
// alert: sizes, limits and refusals, checked against hand-worked values, a
// plain evaluation of the formulas and (for the correlations) real NumPy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <thread>

#include "core/common/npy.h"
#include "core/config/channel_sets.h"
#include "core/processing/signal_metrics.h"
#include "core/processing/signal_metrics_detail.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace qv::signal_metrics {
namespace {

using ::testing::DoubleNear;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::FloatEq;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// A near-field hydrophone window: a decaying oscillation with a bubble pulse
// and some noise.
std::vector<float> airgun_window(std::size_t n, double dt_ms, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.02);
  std::vector<float> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * dt_ms;
    const double primary = std::exp(-t / 8.0) * std::sin(2 * std::numbers::pi * t / 6.0);
    const double bubble =
        0.3 * std::exp(-std::pow((t - 90.0) / 6.0, 2)) * std::sin(2 * std::numbers::pi * t / 9.0);
    w[i] = static_cast<float>(primary + bubble + noise(rng) + 0.1);
  }
  return w;
}

// The formulas evaluated plainly in long double, for comparison.
std::vector<double> plain_autocorrelation(const std::vector<float>& x) {
  const std::size_t n = x.size();
  long double mean = 0;
  for (float v : x) mean += v;
  mean /= n;
  std::vector<long double> y(n);
  for (std::size_t k = 0; k < n; ++k)
    y[k] = (x[k] - mean) *
           (0.5L - 0.5L * std::cos(2.0L * std::numbers::pi_v<long double> * k / (n - 1)));
  const std::size_t L = n / 2;
  std::vector<double> out;
  long double r0 = 0;
  for (std::size_t i = 0; i < n; ++i) r0 += y[i] * y[i];
  for (long long lag = -static_cast<long long>(L); lag <= static_cast<long long>(L); ++lag) {
    long double s = 0;
    const std::size_t j = static_cast<std::size_t>(std::llabs(lag));
    for (std::size_t i = 0; i + j < n; ++i) s += y[i] * y[i + j];
    out.push_back(static_cast<double>(r0 != 0 ? s / r0 : 0.0L));
  }
  return out;
}

double plain_similarity(const std::vector<float>& a0, const std::vector<float>& b0, double dt_ms) {
  const std::size_t m = std::min(a0.size(), b0.size());
  auto standardise = [m](const std::vector<float>& v) {
    long double mean = 0, ss = 0;
    for (std::size_t i = 0; i < m; ++i) mean += v[i];
    mean /= m;
    for (std::size_t i = 0; i < m; ++i) ss += (v[i] - mean) * (v[i] - mean);
    const long double sd = std::sqrt(ss / m) + 1e-12L;
    std::vector<long double> out(m);
    for (std::size_t i = 0; i < m; ++i) out[i] = (v[i] - mean) / sd;
    return out;
  };
  const auto a = standardise(a0);
  const auto b = standardise(b0);
  const long long K = static_cast<long long>(200.0 / dt_ms);
  long double peak = 0;
  for (long long k = -static_cast<long long>(m - 1); k <= static_cast<long long>(m - 1); ++k) {
    if (std::llabs(k) > K) continue;
    long double s = 0;
    for (long long i = 0; i < static_cast<long long>(m); ++i) {
      const long long j = i + k;
      if (j >= 0 && j < static_cast<long long>(m))
        s += a[static_cast<std::size_t>(j)] * b[static_cast<std::size_t>(i)];
    }
    peak = std::max(peak, std::fabs(s));
  }
  return std::clamp(static_cast<double>(peak / m), 0.0, 1.0);
}

std::span<const float> sp(const std::vector<float>& v) { return v; }

TEST(Autocorrelation, LengthAndZeroLagFollowTheWindowSize) {
  struct Case {
    std::size_t n;
    std::optional<std::size_t> length;
  };
  const std::vector<Case> cases = {{0, std::nullopt}, {19, std::nullopt}, {20, 21},
                                   {21, 21},          {120, 121},         {512, 513},
                                   {1200, 1201},      {4001, 4001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const auto ac = compute_autocorrelation_fast(airgun_window(c.n, 0.5, 1));
    ASSERT_EQ(ac.has_value(), c.length.has_value());
    if (!ac) continue;
    ASSERT_EQ(ac->size(), *c.length);
    const std::size_t mid = ac->size() / 2;
    EXPECT_EQ((*ac)[mid], 1.0f);
    for (std::size_t k = 1; k <= mid; ++k) ASSERT_EQ((*ac)[mid + k], (*ac)[mid - k]) << k;
    EXPECT_THAT(*ac, Each(::testing::AllOf(::testing::Ge(-1.0f), ::testing::Le(1.0f))));
  }
}

TEST(Autocorrelation, WindowsWithoutEnergyGiveZeros) {
  for (float level : {0.0f, 3.5f, -1e30f}) {
    SCOPED_TRACE(level);
    for (std::size_t n : {20u, 21u, 120u, 1200u}) {
      const auto ac = compute_autocorrelation_fast(std::vector<float>(n, level));
      ASSERT_TRUE(ac.has_value());
      EXPECT_EQ(ac->size(), 2 * (n / 2) + 1);
      EXPECT_THAT(*ac, Each(0.0f));
    }
  }
}

TEST(Autocorrelation, NonFiniteSamplesGiveNoValue) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    auto w = airgun_window(120, 1.0, 2);
    w[37] = bad;
    EXPECT_FALSE(compute_autocorrelation_fast(w).has_value());
  }
}

TEST(Autocorrelation, MatchesThePlainFormula) {
  for (std::size_t n : {20u, 33u, 120u, 241u, 1200u}) {
    SCOPED_TRACE(n);
    const auto w = airgun_window(n, 100.0 / static_cast<double>(n), static_cast<unsigned>(n));
    const auto ac = compute_autocorrelation_fast(w);
    ASSERT_TRUE(ac.has_value());
    const auto expected = plain_autocorrelation(w);
    ASSERT_EQ(ac->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR((*ac)[i], expected[i], 1e-6) << i;
  }
}

TEST(Autocorrelation, DirectAndTransformedSumsAgree) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (std::size_t n : {20u, 97u, 240u, 1200u, 2400u}) {
    for (std::size_t lag : {n / 2, n - 1}) {
      SCOPED_TRACE(testing::Message() << n << " lag " << lag);
      std::vector<double> y(n);
      for (double& v : y) v = u(rng);
      std::vector<double> direct(lag + 1), fft(lag + 1);
      detail::autocorrelation(y, lag, direct.data(), detail::Engine::direct);
      detail::autocorrelation(y, lag, fft.data(), detail::Engine::fft);
      for (std::size_t j = 0; j <= lag; ++j) ASSERT_NEAR(direct[j], fft[j], 1e-11 * direct[0]) << j;

      std::vector<double> z(n);
      for (double& v : z) v = u(rng);
      for (std::size_t max_lag : {std::size_t{0}, n / 3, n - 1}) {
        const double d = detail::cross_correlation_peak(y, z, max_lag, detail::Engine::direct);
        const double f = detail::cross_correlation_peak(y, z, max_lag, detail::Engine::fft);
        ASSERT_NEAR(d, f, 1e-11 * static_cast<double>(n)) << max_lag;
      }
    }
  }
}

TEST(Similarity, OfAnAutocorrelationWithItselfAndItsNegation) {
  for (std::size_t n : {20u, 120u, 240u, 1200u}) {
    SCOPED_TRACE(n);
    const auto ac = *compute_autocorrelation_fast(airgun_window(n, 0.5, 3));
    std::vector<float> neg(ac.size());
    for (std::size_t i = 0; i < ac.size(); ++i) neg[i] = -ac[i];
    for (double dt : {0.1, 0.5, 1.0}) {
      const auto self = normalized_ac_crosscorrelation(sp(ac), sp(ac), dt);
      const auto opposite = normalized_ac_crosscorrelation(sp(ac), sp(neg), dt);
      ASSERT_TRUE(self && opposite);
      EXPECT_GE(*self, 0.999999);
      EXPECT_LE(*self, 1.0);
      EXPECT_GE(*opposite, 0.999999);
      EXPECT_LE(*opposite, 1.0);
    }
  }
}

TEST(Similarity, UnusableInputsGiveNoValue) {
  const auto ac = *compute_autocorrelation_fast(airgun_window(120, 1.0, 4));
  const std::vector<float> short19(ac.begin(), ac.begin() + 19);
  auto with_nan = ac;
  with_nan[60] = std::numeric_limits<float>::quiet_NaN();
  auto with_inf = ac;
  with_inf[0] = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::optional<std::span<const float>> a;
    std::optional<std::span<const float>> b;
    double dt;
  };
  const std::vector<Case> cases = {
      {"absent reference", std::nullopt, sp(ac), 1.0},
      {"absent shot", sp(ac), std::nullopt, 1.0},
      {"19 values", sp(short19), sp(short19), 1.0},
      {"19 against 121", sp(ac), sp(short19), 1.0},
      {"NaN", sp(ac), sp(with_nan), 1.0},
      {"infinite", sp(with_inf), sp(ac), 1.0},
      {"zero interval", sp(ac), sp(ac), 0.0},
      {"negative interval", sp(ac), sp(ac), -0.5},
      {"NaN interval", sp(ac), sp(ac), NaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(normalized_ac_crosscorrelation(c.a, c.b, c.dt).has_value());
  }
}

TEST(Similarity, AllZeroAutocorrelationScoresZero) {
  const auto ac = *compute_autocorrelation_fast(airgun_window(120, 1.0, 5));
  const std::vector<float> zeros(121, 0.0f);
  EXPECT_EQ(normalized_ac_crosscorrelation(sp(zeros), sp(ac), 1.0), 0.0);
  EXPECT_EQ(normalized_ac_crosscorrelation(sp(ac), sp(zeros), 1.0), 0.0);
  EXPECT_EQ(normalized_ac_crosscorrelation(sp(zeros), sp(zeros), 1.0), 0.0);
}

TEST(Similarity, LongerInputIsCutToTheFirstValuesOfTheShorter) {
  const auto a = *compute_autocorrelation_fast(airgun_window(120, 1.0, 6));  // 121 values
  const auto b = *compute_autocorrelation_fast(airgun_window(200, 1.0, 7));  // 201 values
  const std::vector<float> b_first(b.begin(), b.begin() + 121);
  const auto cut = normalized_ac_crosscorrelation(sp(a), sp(b), 1.0);
  ASSERT_TRUE(cut.has_value());
  EXPECT_DOUBLE_EQ(*cut, *normalized_ac_crosscorrelation(sp(a), sp(b_first), 1.0));
  EXPECT_NEAR(*cut, plain_similarity(a, b, 1.0), 1e-12);
  EXPECT_NEAR(*normalized_ac_crosscorrelation(sp(b), sp(a), 1.0), plain_similarity(b, a, 1.0),
              1e-12);
}

TEST(Similarity, ShiftsBeyondTwoHundredMillisecondsAreNotSearched) {
  // Single spikes 399 and 401 samples apart in 1001 values: at 0.5 ms the
  // lag window is c[600 .. 1400] (shifts up to 400), at 0.25 ms up to 800.
  auto spike = [](std::size_t at) {
    std::vector<float> v(1001, 0.0f);
    v[at] = 1.0f;
    return v;
  };
  const auto base = spike(0);
  struct Case {
    std::size_t shift;
    double dt;
    bool found;
  };
  const std::vector<Case> cases = {{399, 0.5, true},  {400, 0.5, true},  {401, 0.5, false},
                                   {401, 0.25, true}, {800, 0.25, true}, {801, 0.25, false},
                                   {801, 0.1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shift << " at " << c.dt);
    const auto other = spike(c.shift);
    const auto s = normalized_ac_crosscorrelation(sp(base), sp(other), c.dt);
    ASSERT_TRUE(s.has_value());
    EXPECT_NEAR(*s, plain_similarity(base, other, c.dt), 1e-12);
    if (c.found) {
      EXPECT_GT(*s, 0.5);
    } else {
      EXPECT_LT(*s, 0.01);
    }
  }
}

TEST(Similarity, ReadsTheSampleIntervalOfTheActiveSet) {
  const std::vector<float> a = [] {
    std::vector<float> v(1001, 0.0f);
    v[0] = 1.0f;
    return v;
  }();
  std::vector<float> b(1001, 0.0f);
  b[300] = 1.0f;  // 300 samples: inside 200 ms at 0.5 ms, outside at 1 ms
  channel_sets::reset_channel_set_config_for_tests();
  const auto at_default = normalized_ac_crosscorrelation(sp(a), sp(b));  // default set: 0.5 ms
  ChannelSets sets = channel_sets::default_channel_sets();
  sets.set(9, ChannelSet{48, 4096.0, 1.0});
  channel_sets::set_channel_set_config(sets, 9);
  const auto at_one_ms = normalized_ac_crosscorrelation(sp(a), sp(b));
  sets.set(9, ChannelSet{48, 4096.0, 0.0});
  channel_sets::set_channel_set_config(sets, 9);
  const auto at_zero = normalized_ac_crosscorrelation(sp(a), sp(b));
  channel_sets::reset_channel_set_config_for_tests();
  ASSERT_TRUE(at_default && at_one_ms);
  EXPECT_NEAR(*at_default, plain_similarity(a, b, 0.5), 1e-12);
  EXPECT_NEAR(*at_one_ms, plain_similarity(a, b, 1.0), 1e-12);
  EXPECT_GT(*at_default, 0.5);
  EXPECT_LT(*at_one_ms, 0.01);
  EXPECT_FALSE(at_zero.has_value());
}

TEST(Similarity, MatchesThePlainFormulaOnShots) {
  for (double dt : {0.1, 0.5, 1.0}) {
    const auto n = static_cast<std::size_t>(120.0 / dt);
    const auto ref = *compute_autocorrelation_fast(airgun_window(n, dt, 10));
    for (unsigned seed : {11u, 12u}) {
      const auto shot = *compute_autocorrelation_fast(airgun_window(n, dt, seed));
      const auto s = normalized_ac_crosscorrelation(sp(ref), sp(shot), dt);
      ASSERT_TRUE(s.has_value());
      EXPECT_NEAR(*s, plain_similarity(ref, shot, dt), 1e-12) << dt;
    }
  }
}

// A reference kept for the session scores as the one-off similarity does,
// also when the shots' length or interval changes under it, and refuses what
// the one-off form refuses.
TEST(Similarity, AReferenceKeptForTheSessionScoresAsTheOneOffForm) {
  const auto ref = *compute_autocorrelation_fast(airgun_window(240, 0.5, 30));
  const SimilarityReference kept(ref);
  struct Case {
    std::size_t n;
    double dt;
  };
  // Both ways of correlating, shots shorter and longer than the reference,
  // and the interval changing back and forth.
  for (const Case c : {Case{240, 0.5}, Case{240, 0.1}, Case{120, 1.0}, Case{400, 0.5},
                       Case{30, 0.5}, Case{240, 0.5}, Case{20, 10.0}}) {
    SCOPED_TRACE(std::to_string(c.n) + " samples at " + std::to_string(c.dt));
    for (unsigned seed : {31u, 32u}) {
      const auto shot = *compute_autocorrelation_fast(airgun_window(c.n, c.dt, seed));
      const auto once = normalized_ac_crosscorrelation(sp(ref), sp(shot), c.dt);
      const auto session = kept.score(sp(shot), c.dt);
      ASSERT_TRUE(once && session);
      EXPECT_NEAR(*session, *once, 1e-12);
      EXPECT_NEAR(*session, plain_similarity(ref, shot, c.dt), 1e-12);
    }
  }
  EXPECT_EQ(kept.values().size(), ref.size());
  const auto shot = *compute_autocorrelation_fast(airgun_window(240, 0.5, 33));
  auto bad = shot;
  bad[7] = NaN;
  EXPECT_FALSE(kept.score(sp(bad), 0.5).has_value());
  EXPECT_FALSE(kept.score(std::nullopt, 0.5).has_value());
  EXPECT_FALSE(kept.score(sp(shot), 0.0).has_value());
  EXPECT_FALSE(kept.score(std::span<const float>(shot).first(19), 0.5).has_value());
  EXPECT_FALSE(SimilarityReference().score(sp(shot), 0.5).has_value());
  auto bad_ref = ref;
  bad_ref[3] = INF;
  EXPECT_FALSE(SimilarityReference(bad_ref).score(sp(shot), 0.5).has_value());
  EXPECT_TRUE(kept.score(sp(shot), 0.5).has_value()) << "a refusal leaves the reference usable";
}

// Worker threads scoring against one shared reference see the same values.
TEST(Similarity, AKeptReferenceMayBeSharedByThreads) {
  const auto ref = *compute_autocorrelation_fast(airgun_window(1200, 0.1, 40));
  const SimilarityReference kept(ref);
  std::vector<std::vector<float>> shots;
  std::vector<double> expected;
  for (unsigned s = 0; s < 8; ++s) {
    shots.push_back(*compute_autocorrelation_fast(airgun_window(1200, 0.1, 41 + s)));
    expected.push_back(*normalized_ac_crosscorrelation(sp(ref), sp(shots.back()), 0.1));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      const SimilarityReference mine = kept;  // a copy shares the prepared work
      for (int round = 0; round < 20; ++round) {
        for (std::size_t s = 0; s < shots.size(); ++s) {
          const auto got = ((t + round) % 2 ? mine : kept).score(sp(shots[s]), 0.1);
          if (!got || std::abs(*got - expected[s]) > 1e-12) ++wrong;
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The same windows through NumPy, with the correlations written from the
// formulas in numpy.correlate terms.
TEST(SignalMetricsNumpy, AutocorrelationAndSimilarityAgreeWithNumpy) {
  if (testsupport::python_path().empty()) GTEST_SKIP() << "QV_PYTHON3 names no interpreter";
  testsupport::TempDir dir;
  struct Shot {
    double dt;
    std::size_t n;
  };
  const std::vector<Shot> shots = {{1.0, 120}, {0.5, 240}, {0.1, 1200}, {0.5, 1001}};
  npy::NamedArrays windows;
  for (std::size_t s = 0; s < shots.size(); ++s) {
    const auto ref = airgun_window(shots[s].n, shots[s].dt, 20 + static_cast<unsigned>(s));
    const auto shot = airgun_window(shots[s].n, shots[s].dt, 40 + static_cast<unsigned>(s));
    windows.emplace_back("ref_" + std::to_string(s), npy::Array::from_float(ref));
    windows.emplace_back("shot_" + std::to_string(s), npy::Array::from_float(shot));
    const double dt = shots[s].dt;
    windows.emplace_back("dt_" + std::to_string(s), npy::Array::from_double(std::span(&dt, 1)));
  }
  npy::write_npz(dir / "windows.npz", windows);
  const auto r = testsupport::run_python(R"(
import numpy as np
def acorr(x):
    n = len(x)
    y = (x.astype(np.float64) - x.astype(np.float64).mean()) * np.hanning(n)
    r = np.correlate(y, y, mode='full')
    L = min(n // 2, n - 1)
    r = r[n - 1 - L: n + L]
    if r[L] != 0: r = r / r[L]
    return r.astype(np.float32)
def sim(a, b, dt):
    m = min(len(a), len(b))
    a = a[:m].astype(np.float64); b = b[:m].astype(np.float64)
    a = (a - a.mean()) / (a.std() + 1e-12); b = (b - b.mean()) / (b.std() + 1e-12)
    c = np.correlate(a, b, mode='full')
    K = int(200 / dt)
    w = c[max(0, (m - 1) - K): (m - 1) + K + 1]
    return np.clip(np.max(np.abs(w)) / m, 0.0, 1.0)
z = np.load('windows.npz')
out = {}
for s in range(4):
    ra, sa = acorr(z['ref_%d' % s]), acorr(z['shot_%d' % s])
    out['ref_ac_%d' % s], out['shot_ac_%d' % s] = ra, sa
    out['sim_%d' % s] = np.array([sim(ra, sa, float(z['dt_%d' % s][0]))])
np.savez('expected.npz', **out)
print('CHECKED')
)",
                                         dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  const npy::NamedArrays expected = npy::read_npz(dir / "expected.npz");
  auto find = [&](const std::string& name) {
    for (const auto& [k, a] : expected)
      if (k == name) return a;
    throw std::runtime_error("missing " + name);
  };
  for (std::size_t s = 0; s < shots.size(); ++s) {
    SCOPED_TRACE(s);
    const auto ref_ac = *compute_autocorrelation_fast(windows[3 * s].second.to_float());
    const auto shot_ac = *compute_autocorrelation_fast(windows[3 * s + 1].second.to_float());
    const auto np_ref = find("ref_ac_" + std::to_string(s)).to_float();
    const auto np_shot = find("shot_ac_" + std::to_string(s)).to_float();
    ASSERT_EQ(ref_ac.size(), np_ref.size());
    for (std::size_t i = 0; i < np_ref.size(); ++i) {
      ASSERT_NEAR(ref_ac[i], np_ref[i], 1e-7) << i;
      ASSERT_NEAR(shot_ac[i], np_shot[i], 1e-7) << i;
    }
    // Scored on NumPy's own autocorrelations, so only the similarity differs.
    const double np_sim = find("sim_" + std::to_string(s)).to_double()[0];
    const auto ours = normalized_ac_crosscorrelation(sp(np_ref), sp(np_shot), shots[s].dt);
    ASSERT_TRUE(ours.has_value());
    EXPECT_NEAR(*ours, np_sim, 1e-12);
  }
}

// ---- far-field stack and P/B ----------------------------------------------------------

TEST(FarFieldStack, ExtendsShortTracesAndRemovesEachMean) {
  EXPECT_FALSE(compute_far_field_signature({}).has_value());
  // 100 zeros and 80 ones: the mean of the ones is taken over 100 samples (0.8).
  const ShotTraces t = {{1, std::vector<float>(100, 0.0f)}, {2, std::vector<float>(80, 1.0f)}};
  const auto raw = compute_far_field_signature(t, false, true);
  ASSERT_TRUE(raw.has_value());
  ASSERT_EQ(raw->size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_NEAR((*raw)[i], i < 80 ? 0.2 : -0.8, 1e-12) << i;
  const auto kept_dc = compute_far_field_signature(t, false, false);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ((*kept_dc)[i], i < 80 ? 1.0 : 0.0) << i;
  const auto normalised = compute_far_field_signature(t, true, true);
  for (std::size_t i = 0; i < 100; ++i)
    EXPECT_NEAR((*normalised)[i], i < 80 ? 0.25 : -1.0, 1e-12) << i;
}

TEST(FarFieldStack, TwoEqualTracesGiveTwiceTheMeanFreeTrace) {
  const std::vector<float> tr = {1, 2, 3, 6};  // mean 3
  const auto s = compute_far_field_signature({{5, tr}, {6, tr}}, false, true);
  ASSERT_TRUE(s.has_value());
  EXPECT_THAT(*s, ElementsAre(-4.0, -2.0, 0.0, 6.0));
  auto bad = tr;
  bad[2] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(compute_far_field_signature({{5, tr}, {6, bad}}).has_value());
}

// A stack with a mean-free pair of spikes +-peak in each window, so each
// window's peak is known exactly.
std::vector<double> two_window_stack(std::size_t n, std::size_t p_first, std::size_t p_last,
                                     std::size_t b_first, std::size_t b_last, double primary) {
  std::vector<double> f(n, 0.0);
  f[p_first] = -primary;
  f[p_last] = primary;
  f[b_first] = 1.0;
  if (b_last < n) f[b_last] = -1.0;
  return f;
}

TEST(PeakToBubble, WindowsCoverTheirSampleIndices) {
  struct Case {
    double dt;
    std::size_t p_last, b_first, b_last;
  };
  const std::vector<Case> cases = {
      {0.5, 139, 160, 999}, {1, 69, 80, 499}, {2, 34, 40, 249}, {4, 16, 20, 124}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dt);
    const auto f = two_window_stack(c.b_last + 11, 0, c.p_last, c.b_first, c.b_last, 3.0);
    EXPECT_EQ(compute_peak_to_bubble_from_far_field(std::span<const double>(f), c.dt), 3.0);
    // One sample further the spike leaves its window, the window's mean moves
    // and the ratio is no longer 3.
    const auto g = two_window_stack(c.b_last + 11, 0, c.p_last + 1, c.b_first, c.b_last, 3.0);
    const auto moved = compute_peak_to_bubble_from_far_field(std::span<const double>(g), c.dt);
    EXPECT_NE(moved.value_or(0.0), 3.0);
  }
}

TEST(PeakToBubble, LimitsAndRefusals) {
  struct Case {
    const char* name;
    std::vector<double> f;
    double dt;
    std::optional<double> ratio;
  };
  const std::vector<Case> cases = {
      {"ratio exactly 20", two_window_stack(600, 10, 20, 100, 200, 20.0), 1.0, 20.0},
      {"ratio exactly 0.5", two_window_stack(600, 10, 20, 100, 200, 0.5), 1.0, 0.5},
      {"ratio 20.0001", two_window_stack(600, 10, 20, 100, 200, 20.0001), 1.0, std::nullopt},
      {"ratio 0.4999", two_window_stack(600, 10, 20, 100, 200, 0.4999), 1.0, std::nullopt},
      {"19 samples", std::vector<double>(19, 1.0), 1.0, std::nullopt},
      {"85 samples: 5 in the bubble window", two_window_stack(85, 10, 20, 81, 84, 3.0), 1.0,
       std::nullopt},
      {"all-zero bubble window", two_window_stack(600, 10, 20, 599, 700, 3.0), 1.0, std::nullopt},
      {"zero interval", two_window_stack(600, 10, 20, 100, 200, 3.0), 0.0, std::nullopt},
      {"negative interval", two_window_stack(600, 10, 20, 100, 200, 3.0), -1.0, std::nullopt},
      {"infinite interval", two_window_stack(600, 10, 20, 100, 200, 3.0), INF, std::nullopt},
      {"NaN in the primary window",
       [] {
         auto f = two_window_stack(600, 10, 20, 100, 200, 3.0);
         f[30] = NaN;
         return f;
       }(),
       1.0, std::nullopt},
      {"NaN outside both windows",
       [] {
         auto f = two_window_stack(600, 10, 20, 100, 200, 3.0);
         f[550] = NaN;
         return f;
       }(),
       1.0, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute_peak_to_bubble_from_far_field(std::span<const double>(c.f), c.dt), c.ratio);
  }
  EXPECT_FALSE(compute_peak_to_bubble_from_far_field(std::nullopt, 1.0).has_value());
}

TEST(PeakToBubble, BubbleWindowEndsAtTheStackEnd) {
  // 300 samples at 1 ms: the bubble window is samples 80 .. 299, each window's
  // mean removed: (4 - 4/70) / (1 - 1/220).
  std::vector<double> f(300, 0.0);
  f[10] = 4.0;
  f[299] = 1.0;
  const auto r = compute_peak_to_bubble_from_far_field(std::span<const double>(f), 1.0);
  ASSERT_TRUE(r.has_value());
  EXPECT_NEAR(*r, (4.0 - 4.0 / 70.0) / (1.0 - 1.0 / 220.0), 1e-12);
}

TEST(PeakToBubble, OfAShotSumsItsTracesWithoutNormalising) {
  EXPECT_FALSE(compute_peak_to_bubble_for_shot_marine({}, 1.0).has_value());
  // Each trace is half the two-window stack: their sum has the known ratio,
  // polarity aside.
  const auto f = two_window_stack(600, 10, 20, 100, 200, 6.0);
  std::vector<float> half(f.size()), neg(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) {
    half[i] = static_cast<float>(f[i] / 2 + 7.0);  // DC removed per trace
    neg[i] = static_cast<float>(-f[i]);
  }
  EXPECT_NEAR(*compute_peak_to_bubble_for_shot_marine({{1, half}, {2, half}}, 1.0), 6.0, 1e-9);
  EXPECT_NEAR(*compute_peak_to_bubble_for_shot_marine({{1, neg}}, 1.0), 6.0, 1e-9);
}

// The stack of a whole shot, read once per trace, against the formula
// evaluated plainly: each trace extended with zeros, its own mean removed,
// summed. Traces of differing lengths with offsets far above their signal.
TEST(FarFieldStack, MatchesThePlainFormulaOnAWholeShot) {
  ShotTraces traces;
  for (int c = 0; c < 24; ++c) {
    auto t = airgun_window(4000 + 37 * static_cast<std::size_t>(c % 5), 0.5,
                           100 + static_cast<unsigned>(c));
    for (float& v : t) v += static_cast<float>(50.0 * (c - 12));
    traces.emplace_back(c + 1, std::move(t));
  }
  std::size_t longest = 0;
  for (const auto& [ch, t] : traces) longest = std::max(longest, t.size());
  std::vector<long double> plain(longest, 0.0L);
  for (const auto& [ch, t] : traces) {
    long double sum = 0;
    for (float v : t) sum += v;
    const long double mean = sum / longest;
    for (std::size_t i = 0; i < longest; ++i) plain[i] += (i < t.size() ? t[i] : 0.0L) - mean;
  }
  long double peak = 0;
  for (long double v : plain) peak = std::max(peak, std::fabs(v));
  const auto stack = compute_far_field_signature(traces, false, true);
  ASSERT_TRUE(stack.has_value());
  ASSERT_EQ(stack->size(), longest);
  for (std::size_t i = 0; i < longest; ++i)
    ASSERT_NEAR((*stack)[i], static_cast<double>(plain[i]), 1e-12 * static_cast<double>(peak)) << i;
  const auto normalised = compute_far_field_signature(traces, true, true);
  for (std::size_t i = 0; i < longest; ++i)
    ASSERT_NEAR((*normalised)[i], static_cast<double>(plain[i] / peak), 1e-12) << i;

  // P/B of the same shot: the plain windows' peaks, each window's mean removed.
  auto window_peak = [&](std::size_t a, std::size_t b) {
    long double mean = 0;
    for (std::size_t i = a; i < b; ++i) mean += plain[i];
    mean /= (b - a);
    long double p = 0;
    for (std::size_t i = a; i < b; ++i) p = std::max(p, std::fabs(plain[i] - mean));
    return p;
  };
  const long double ratio = window_peak(0, 140) / window_peak(160, 1000);
  const auto pb = compute_peak_to_bubble_for_shot_marine(traces, 0.5);
  ASSERT_TRUE(pb.has_value());
  EXPECT_NEAR(*pb, static_cast<double>(ratio), 1e-12 * static_cast<double>(ratio));

  // A sample that is not a number, wherever it lies, refuses the whole shot.
  for (std::size_t at : {0u, 5u, 8u, 3999u, 4100u}) {
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
      auto broken = traces;
      broken[3].second[at] = bad;
      EXPECT_FALSE(compute_far_field_signature(broken).has_value()) << at;
      EXPECT_FALSE(compute_peak_to_bubble_for_shot_marine(broken, 0.5).has_value()) << at;
    }
  }
}

TEST(PbDeviationAlert, FollowsTheMeanOfTheValidRatios) {
  struct Case {
    const char* name;
    std::vector<std::optional<double>> ratios;
    std::optional<double> avg, std, current, deviation, abs_deviation;
    bool is_alert;
    std::optional<std::string> level;
    long long count;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}, {}, {}, {}, false, {}, 0},
      {"nothing valid", {std::nullopt, NaN, INF}, {}, {}, {}, {}, {}, false, {}, 0},
      {"high",
       {2.0, 2.0, 2.0, 2.5},
       2.125,
       std::sqrt(0.046875),
       2.5,
       0.375 / 2.125,
       0.375 / 2.125,
       true,
       "HIGH",
       4},
      {"low", {3.0, 2.0}, 2.5, 0.5, 2.0, -0.2, 0.2, true, "LOW", 2},
      {"within", {2.0, 2.1}, 2.05, 0.05, 2.1, 0.05 / 2.05, 0.05 / 2.05, false, {}, 2},
      {"average zero", {0.0, 0.0}, 0.0, 0.0, 0.0, 0.0, {}, false, {}, 2},
      {"last valid, not last", {2.0, NaN}, 2.0, 0.0, 2.0, 0.0, 0.0, false, {}, 1},
      {"above the threshold",
       {1.0, 1.25},
       1.125,
       0.125,
       1.25,
       0.125 / 1.125,
       0.125 / 1.125,
       true,
       "HIGH",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PbDeviation d = compute_pb_deviation_alert(c.ratios);
    auto near = [](const std::optional<double>& got, const std::optional<double>& want) {
      ASSERT_EQ(got.has_value(), want.has_value());
      if (want) {
        EXPECT_NEAR(*got, *want, 1e-12);
      }
    };
    near(d.avg, c.avg);
    near(d.std, c.std);
    near(d.current, c.current);
    near(d.deviation, c.deviation);
    near(d.abs_deviation, c.abs_deviation);
    EXPECT_EQ(d.is_alert, c.is_alert);
    EXPECT_EQ(d.alert_level, c.level);
    EXPECT_EQ(d.count, c.count);
  }
  const std::vector<std::optional<double>> dip = {1.0, 1.5, 1.0, 1.0, 1.0};
  const PbDeviation d = compute_pb_deviation_alert(dip, 0.0);
  EXPECT_TRUE(d.is_alert);
  EXPECT_EQ(d.alert_level, "LOW");
  // The threshold is strict: a deviation of exactly 0.25 does not alert at 0.25.
  const std::vector<std::optional<double>> quarter = {0.75, 1.0, 1.25};  // avg 1.0, current 1.25
  EXPECT_FALSE(compute_pb_deviation_alert(quarter, 0.25).is_alert);
  EXPECT_TRUE(compute_pb_deviation_alert(quarter, 0.2499).is_alert);
}

}  // namespace
}  // namespace qv::signal_metrics
