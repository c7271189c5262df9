// The far-field summation, polarity, anti-alias filters and decimation, and
// the spectrum and metrics of a signature.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <numeric>

#include "core/qc/farfield.h"
#include "core/qc/farfield_detail.h"

namespace qv::farfield {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr double PI = std::numbers::pi;

// |H(f)| of a filter by direct summation (independent of the FFT code).
double gain(const std::vector<double>& h, double f, double dt) {
  std::complex<double> s(0.0, 0.0);
  for (std::size_t k = 0; k < h.size(); ++k) {
    s += h[k] * std::polar(1.0, -2.0 * PI * f * dt * static_cast<double>(k));
  }
  return std::abs(s);
}

double db(double x) { return 20.0 * std::log10(x); }

std::vector<double> impulse(std::size_t n, std::size_t at, double value = 1.0) {
  std::vector<double> x(n, 0.0);
  x[at] = value;
  return x;
}

// ---- the gun controller's filter -------------------------------------------------------------

TEST(FarFieldGunlinkFilter, HasTheTabulatedShapeAndResponse) {
  const std::vector<double> h(GUNLINK_AA_2MS.begin(), GUNLINK_AA_2MS.end());
  ASSERT_EQ(h.size(), 255u);
  EXPECT_EQ(std::max_element(h.begin(), h.end()) - h.begin(), 127);
  EXPECT_EQ(h[127], 0.0359);
  EXPECT_EQ(h.front(), 0.000104);
  EXPECT_EQ(h.back(), 0.00010397);
  double sum = 0.0;
  for (std::size_t k = 0; k < h.size(); ++k) {
    sum += h[k];
    EXPECT_LE(std::fabs(h[k] - h[254 - k]), 5e-5) << "tap " << k;
    if (k <= 127) {  // printed to three significant figures
      char text[32];
      std::snprintf(text, sizeof text, "%.2e", h[k]);
      EXPECT_EQ(std::strtod(text, nullptr), h[k]) << "tap " << k;
    }
  }
  EXPECT_NEAR(sum, 0.975298781, 1e-9);

  const double dt = 0.0001;
  const double g0 = gain(h, 0.0, dt);
  EXPECT_NEAR(db(g0), -0.22, 0.005);
  for (double f = 0.5; f <= 130.0; f += 0.5) {
    const double rel = db(gain(h, f, dt) / g0);
    ASSERT_GE(rel, -1e-6) << f << " Hz";
    ASSERT_LE(rel, 0.43) << f << " Hz";
  }
  auto first_below = [&](double level) {
    double f = 130.0;
    while (db(gain(h, f, dt) / g0) > level) f += 0.05;
    return f;
  };
  EXPECT_NEAR(first_below(-3.0), 166.0, 1.0);
  EXPECT_NEAR(first_below(-6.0), 179.0, 1.0);
  for (double f = 250.0; f <= 5000.0; f += 0.5) {
    ASSERT_LE(db(gain(h, f, dt) / g0), -65.0) << f << " Hz";
  }
}

// ---- designed anti-alias filters ---------------------------------------------------------------

TEST(FarFieldDesignedFilter, IsAZeroPhaseLowPassOfTheStatedLength) {
  struct Case {
    double dt_in, dt_out;
    std::size_t taps;
  };
  const std::vector<Case> cases = {{0.001, 0.001, 49},   {0.001, 0.002, 97},
                                   {0.0005, 0.002, 193}, {0.00025, 0.002, 385},
                                   {0.0001, 0.002, 961}, {0.0003, 0.0021, 337}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dt_in << " -> " << c.dt_out);
    const auto h = design_aa_taps(c.dt_in, c.dt_out);
    ASSERT_EQ(h.size(), c.taps);
    double sum = 0.0;
    for (std::size_t k = 0; k < h.size(); ++k) {
      sum += h[k];
      EXPECT_NEAR(h[k], h[h.size() - 1 - k], 1e-15);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_EQ(std::max_element(h.begin(), h.end()) - h.begin(),
              static_cast<std::ptrdiff_t>(h.size() / 2));
    const double nyq = 0.5 / c.dt_out, fc = 0.75 * nyq, in_nyq = 0.5 / c.dt_in;
    EXPECT_NEAR(db(gain(h, fc, c.dt_in)), -6.02, 0.1);
    for (double f = 0.0; f <= 0.6 * nyq; f += nyq / 200.0) {
      ASSERT_NEAR(db(gain(h, f, c.dt_in)), 0.0, 0.01) << f << " Hz";
    }
    for (double f = nyq; f <= in_nyq; f += nyq / 50.0) {
      ASSERT_LE(db(gain(h, f, c.dt_in)), -70.0) << f << " Hz";
    }
  }
}

// ---- decimation -------------------------------------------------------------------------------

TEST(FarFieldDecimate, TakesA01msRecordTo2msThroughTheGunlinkTable) {
  // An impulse reads the filter back: output k is tap 20k - i + 127.
  const auto x = impulse(5120, 2000);
  for (TapsMode mode : {TapsMode::gunlink, TapsMode::automatic}) {
    const Decimated d = decimate(x, 0.0001, 0.002, mode);
    ASSERT_EQ(d.signature.size(), 256u);
    EXPECT_EQ(d.dt, 0.002);
    EXPECT_EQ(d.signature[100], GUNLINK_AA_2MS[127]);
    EXPECT_EQ(d.signature[101], GUNLINK_AA_2MS[147]);
    EXPECT_EQ(d.signature[99], GUNLINK_AA_2MS[107]);
    EXPECT_EQ(d.signature[93], 0.0);  // 140 samples before: outside the 255 taps
  }
}

TEST(FarFieldDecimate, OtherRatesUseAFilterDesignedForTheIntervalProduced) {
  struct Case {
    double dt_in, dt_out;
    std::size_t n;
    long long m;
    double dt_produced;
    std::size_t out_len;
  };
  const std::vector<Case> cases = {
      {0.00025, 0.002, 2048, 8, 0.002, 256}, {0.001, 0.002, 512, 2, 0.002, 256},
      {0.002, 0.002, 256, 1, 0.002, 256},    {0.0003, 0.002, 1707, 7, 0.0021, 244},
      {0.001, 0.0025, 512, 2, 0.002, 256},  // 2.5 rounds to the even 2
      {0.001, 0.0035, 512, 4, 0.004, 128},  // 3.5 rounds to the even 4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dt_in << " -> " << c.dt_out);
    const std::size_t at = static_cast<std::size_t>(c.m) * 100;
    const Decimated d = decimate(impulse(c.n, at), c.dt_in, c.dt_out, TapsMode::automatic);
    EXPECT_EQ(d.signature.size(), c.out_len);
    EXPECT_DOUBLE_EQ(d.dt, c.dt_produced);
    const auto h = design_aa_taps(c.dt_in, c.dt_produced);
    const std::size_t mid = (h.size() - 1) / 2;
    EXPECT_DOUBLE_EQ(d.signature[100], h[mid]);
    EXPECT_DOUBLE_EQ(d.signature[101], h[mid + static_cast<std::size_t>(c.m)]);
  }
}

TEST(FarFieldDecimate, GivenTapsAlignOnTheirMiddleAndShortRecordsKeepTheFilterLength) {
  // Even length 4: the middle tap is index 1.
  const Decimated d = decimate(impulse(10, 5), 0.001, 0.001, std::vector<double>{1, 2, 3, 4});
  EXPECT_THAT(d.signature, ElementsAre(0, 0, 0, 0, 1, 2, 3, 4, 0, 0));
  const Decimated odd = decimate(impulse(10, 5), 0.001, 0.001, std::vector<double>{1, 2, 3});
  EXPECT_THAT(odd.signature, ElementsAre(0, 0, 0, 0, 1, 2, 3, 0, 0, 0));
  // 10 samples under a 255-tap filter: 255 filtered samples, every 20th kept.
  EXPECT_EQ(decimate(impulse(10, 0), 0.0001).signature.size(), 13u);
}

TEST(FarFieldDecimate, RefusesWhatItCannotDo) {
  try {
    decimate(impulse(1024, 0), 0.0005);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "the default GunLink filter is for 0.1 -> 2 ms; pass taps for 0.0005 -> 0.002 s");
  }
  EXPECT_THROW(decimate(impulse(64, 0), 0.002, 0.0009, TapsMode::automatic), std::invalid_argument);
  EXPECT_THROW(decimate(impulse(64, 0), 0.0, 0.002, TapsMode::automatic), std::invalid_argument);
  EXPECT_THROW(design_aa_taps(1e-12, 1.0), std::invalid_argument);
}

// ---- shift, summation and polarity --------------------------------------------------------------

TEST(FarFieldShift, DelaysByInterpolationAndNeverReachesOutsideTheRecord) {
  const std::vector<double> x = {1, 3, 5, 7, 9, 11};
  EXPECT_THAT(detail::_shift(x, 2.5), ElementsAre(0, 0, 0, 2, 4, 6));
  EXPECT_THAT(detail::_shift(x, 2.0), ElementsAre(0, 0, 1, 3, 5, 7));
  EXPECT_THAT(detail::_shift(x, -1.0), ElementsAre(3, 5, 7, 9, 11, 0));
  EXPECT_THAT(detail::_shift(x, -0.5), ElementsAre(2, 4, 6, 8, 10, 0));
  EXPECT_THAT(detail::_shift(x, 0.0), ElementsAre(1, 3, 5, 7, 9, 11));
}

Matrix rows(std::initializer_list<std::vector<double>> r) {
  Matrix m(static_cast<Eigen::Index>(r.size()), static_cast<Eigen::Index>(r.begin()->size()));
  Eigen::Index i = 0;
  for (const auto& row : r) {
    for (std::size_t k = 0; k < row.size(); ++k) m(i, static_cast<Eigen::Index>(k)) = row[k];
    ++i;
  }
  return m;
}

TEST(FarFieldSummation, GhostFollowsTheDirectArrivalByTwiceTheDepth) {
  // 6 m at 1500 m/s is 8 ms: 80 samples of 0.1 ms.
  const Matrix q = rows({impulse(400, 100, 2.0)});
  const auto ff = far_field(q, {6.0}, 0.0001, 1500.0, -1.0);
  EXPECT_NEAR(ff[100], 2.0, 1e-9);
  EXPECT_NEAR(ff[180], -2.0, 1e-9);
  EXPECT_NEAR(std::accumulate(ff.begin(), ff.end(), 0.0,
                              [](double a, double v) { return a + std::fabs(v); }),
              4.0, 1e-9);
  const auto half = far_field(q, {6.0}, 0.0001, 1500.0, 0.5);
  EXPECT_NEAR(half[180], 1.0, 1e-9);
  // A ghost past the end of the record is lost.
  const auto cut = far_field(rows({impulse(150, 100)}), {6.0}, 0.0001);
  EXPECT_NEAR(std::accumulate(cut.begin(), cut.end(), 0.0), 1.0, 1e-12);
}

TEST(FarFieldSummation, ByDepthDelaysShallowClustersOntoTheDeepestOne) {
  const Matrix q = rows({impulse(400, 50), impulse(400, 50)});
  // Cluster 2 is 1.5 m shallower: 1 ms, 10 samples at 0.1 ms.
  const auto ff = far_field(q, {6.0, 4.5}, 0.0001, 1500.0, -1.0, "by_depth");
  EXPECT_NEAR(ff[50], 1.0, 1e-9);
  EXPECT_NEAR(ff[60], 1.0, 1e-9);
  EXPECT_NEAR(ff[130], -1.0, 1e-9);  // deepest: ghost 80 after its direct
  EXPECT_NEAR(ff[120], -1.0, 1e-9);  // shallower: 10 + 60
  const auto aligned = far_field(q, {6.0, 4.5}, 0.0001);
  EXPECT_NEAR(aligned[50], 2.0, 1e-9);
  // With one depth for all, the two conventions agree.
  EXPECT_EQ(far_field(q, {5.0, 5.0}, 0.0001, 1500.0, -1.0, "by_depth"),
            far_field(q, {5.0, 5.0}, 0.0001));
}

TEST(FarFieldSummation, RefusesAnUnknownDirectArrivalMode) {
  try {
    far_field(rows({impulse(8, 0)}), {6.0}, 0.001, 1500.0, -1.0, "deep");
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "direct must be one of aligned, by_depth, not 'deep'");
  }
  EXPECT_THROW(far_field(rows({impulse(8, 0)}), {6.0, 5.0}, 0.001), std::invalid_argument);
}

TEST(FarFieldPolarity, PutsThePrimaryWhereTheConventionWantsIt) {
  struct Case {
    std::vector<double> sig;
    const char* mode;
    bool flipped;
  };
  const std::vector<Case> cases = {
      {{0, 2, -3, 1}, "seg", false},     {{0, 2, -3, 1}, "positive", true},
      {{0, -2, 3, 1}, "seg", true},      {{0, -2, 3, 1}, "as_recorded", false},
      {{0, -2, 3, 1}, "sideways", true}, {{3, 0, -3}, "seg", true},
      {{-3, 0, 3}, "seg", false},        {{0, 0, 0}, "seg", true},
      {{0, 0, 0}, "positive", false},    {{}, "seg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << testing::PrintToString(c.sig));
    const auto r = apply_polarity(c.sig, c.mode);
    EXPECT_EQ(r.flipped, c.flipped);
    ASSERT_EQ(r.signature.size(), c.sig.size());
    for (std::size_t k = 0; k < c.sig.size(); ++k) {
      EXPECT_EQ(r.signature[k], c.flipped ? -c.sig[k] : c.sig[k]);
    }
  }
}

// ---- spectrum -------------------------------------------------------------------------------

TEST(FarFieldSpectrum, UnitImpulseGivesTheFoldedLevelsOnA2sGrid) {
  const Spectrum s = amplitude_spectrum(impulse(1000, 0), 0.002);
  ASSERT_EQ(s.freqs_hz.size(), 501u);
  EXPECT_EQ(s.freqs_hz[1], 0.5);
  EXPECT_EQ(s.freqs_hz.back(), 250.0);
  // 1 bar·m over 2 ms is 2e8 µPa·m/Hz; folding adds 3.01 dB except at DC and Nyquist.
  const double open = 20.0 * std::log10(2e8), folded = open + 20.0 * std::log10(std::sqrt(2.0));
  EXPECT_NEAR(s.levels_db.front(), open, 1e-9);
  EXPECT_NEAR(s.levels_db.back(), open, 1e-9);
  EXPECT_NEAR(open, 166.02, 0.005);
  EXPECT_NEAR(folded, 169.03, 0.005);
  for (std::size_t k = 1; k + 1 < s.levels_db.size(); ++k) {
    ASSERT_NEAR(s.levels_db[k], folded, 1e-9) << k;
  }
}

TEST(FarFieldSpectrum, GridIsAtLeastTwoSecondsAndNeverCutsALongerRecord) {
  const Spectrum fine = amplitude_spectrum(impulse(10, 0), 0.0001);
  EXPECT_EQ(fine.freqs_hz.size(), 10001u);
  EXPECT_DOUBLE_EQ(fine.freqs_hz[1], 0.5);
  EXPECT_DOUBLE_EQ(fine.freqs_hz.back(), 5000.0);
  const Spectrum longer = amplitude_spectrum(impulse(1200, 0), 0.002);
  EXPECT_EQ(longer.freqs_hz.size(), 601u);
  EXPECT_DOUBLE_EQ(longer.freqs_hz[1], 1.0 / 2.4);
  const Spectrum zero = amplitude_spectrum(std::vector<double>(10, 0.0), 0.002);
  for (double l : zero.levels_db) ASSERT_EQ(l, -6000.0);
}

TEST(FarFieldSpectrum, SmoothingAveragesAmplitudesOverAFractionOfAnOctave) {
  std::vector<double> f, level;
  for (int k = 0; k <= 200; ++k) {
    f.push_back(0.5 * k);
    level.push_back(k == 21 ? 20.0 : 0.0);  // 10.5 Hz at amplitude 10
  }
  const auto s = smoothed_db(f, level);
  // 10 Hz: 9.5, 10 and 10.5 Hz in the window, amplitudes 1, 1, 10.
  EXPECT_NEAR(s[20], db(12.0 / 3.0), 1e-12);
  // 50 Hz: eleven bins, all 1.
  EXPECT_NEAR(s[100], 0.0, 1e-12);
  EXPECT_NEAR(s[0], 0.0, 1e-12);  // DC averages only itself
  // Any ascending grid: an octave window on 1, 2, 4, 8 Hz.
  const auto oct = smoothed_db({1, 2, 4, 8}, {0, db(4), 0, 0}, 2.0);
  EXPECT_NEAR(oct[0], db(5.0 / 2.0), 1e-12);
  EXPECT_NEAR(oct[1], db(6.0 / 3.0), 1e-12);
  EXPECT_NEAR(oct[3], 0.0, 1e-12);
  // Never below -6000 dB.
  EXPECT_EQ(smoothed_db({1, 2}, {-6000.0, -6000.0})[0], -6000.0);
}

TEST(FarFieldSpectrum, SpanAroundStaysWithinTheArrays) {
  const std::vector<double> f = {10, 20, 30};
  EXPECT_EQ(detail::_span_around({0, 10, 0}, f, 1, 3.0), 0.0);
  EXPECT_EQ(detail::_span_around({9, 10, 8}, f, 1, 3.0), 20.0);
  EXPECT_EQ(detail::_span_around({10, 9, 2}, f, 0, 3.0), 10.0);
  EXPECT_EQ(detail::_span_around({2, 9, 10}, f, 2, 3.0), 10.0);
}

// ---- metrics --------------------------------------------------------------------------------

TEST(FarFieldMetrics, LevelsOfASignatureAndTheRmsOverTheWindow) {
  const auto m = signature_metrics({-3, 1, 2}, 0.002, 0.512, {});
  EXPECT_EQ(m.peak_to_peak, 5.0);
  EXPECT_EQ(m.zero_to_peak, 3.0);
  EXPECT_DOUBLE_EQ(m.rms, std::sqrt(14.0 / 3.0));
  EXPECT_NEAR(m.rms_2s / m.rms, 0.5059644, 1e-7);
  EXPECT_DOUBLE_EQ(signature_metrics({-3, 1, 2}, 0.002, 3.0, {}).rms_2s, m.rms);
  EXPECT_THROW(signature_metrics({}, 0.002, 0.512, {}), std::invalid_argument);
  EXPECT_THROW(signature_metrics({1, 0}, 0.06, 0.512, {}), std::invalid_argument);
}

TEST(FarFieldMetrics, AllZeroSignatureGivesTheFloorAndAFlatTop) {
  const auto m =
      signature_metrics(std::vector<double>(256, 0.0), 0.002, 0.512, {6.0}, 1500.0, -1.0);
  EXPECT_EQ(m.band_max_db, -6000.0);
  EXPECT_EQ(m.band_mean_db, -6000.0);
  EXPECT_EQ(m.band_ripple_db, 0.0);
  EXPECT_EQ(m.peak_to_peak, 0.0);
  EXPECT_EQ(m.rms_2s, 0.0);
  EXPECT_EQ(m.peak_flat_span_hz, 60.0);
  EXPECT_FALSE(m.peak_freq_hz);
  EXPECT_FALSE(m.bw_3db_hz);
  EXPECT_FALSE(m.bw_6db_hz);
  EXPECT_NEAR(m.peak_db, -6000.0, 1e-6);
  EXPECT_EQ(m.notch_expected_hz, 125.0);
  EXPECT_EQ(m.notch_hz, 94.0);
  const Json j = m.to_json();
  EXPECT_TRUE(j["peak_freq_hz"].is_null());
  EXPECT_EQ(j.size(), 14u);
}

TEST(FarFieldMetrics, NotchIsExpectedFromTheMeanDepthAndTheSignOfR) {
  const std::vector<double> sig = impulse(256, 10);
  EXPECT_EQ(signature_metrics(sig, 0.002, 0.512, {6.0}, 1500.0, 0.5).notch_expected_hz, 62.5);
  for (const auto& [depths, R] : std::vector<std::pair<std::vector<double>, double>>{
           {{6.0}, 0.0}, {{}, -1.0}, {{0.0}, -1.0}, {{3.0, -3.0}, -1.0}}) {
    const auto m = signature_metrics(sig, 0.002, 0.512, depths, 1500.0, R);
    EXPECT_FALSE(m.notch_expected_hz);
    EXPECT_FALSE(m.notch_hz);
    const Json j = m.to_json();
    EXPECT_FALSE(j.contains("notch_expected_hz"));
    EXPECT_FALSE(j.contains("notch_hz"));
  }
}

TEST(FarFieldMetrics, ADirectArrivalAndItsGhostReadAsTheirAnalyticSpectrum) {
  // A cluster at 6 m: +1 then -1 8 ms later; |spectrum| = 2 |sin(π f 8 ms)|.
  std::vector<double> sig(1000, 0.0);
  sig[100] = 1.0;
  sig[104] = -1.0;
  const auto m = signature_metrics(sig, 0.002, 2.0, {6.0}, 1500.0, -1.0);
  const double ref = 20.0 * std::log10(2e8 * std::sqrt(2.0));  // one folded bar·m at 2 ms
  auto level = [&](double f) { return ref + db(2.0 * std::fabs(std::sin(PI * f * 0.008))); };
  ASSERT_TRUE(m.peak_freq_hz);
  EXPECT_NEAR(*m.peak_freq_hz, 62.5, 1.0);
  EXPECT_NEAR(m.band_max_db, level(62.5), 1e-9);
  double sum = 0.0, lo = 1e9;
  int count = 0;
  for (double f = 10.0; f <= 70.0; f += 0.5) {
    sum += level(f);
    lo = std::min(lo, level(f));
    ++count;
  }
  EXPECT_NEAR(m.band_mean_db, sum / count, 1e-9);
  EXPECT_NEAR(m.band_ripple_db, level(62.5) - lo, 1e-9);
  // Half power where |sin| = 1/√2: 31.25 to 93.75 Hz; half amplitude 20.8 to 104.2 Hz.
  EXPECT_NEAR(*m.bw_3db_hz, 62.5, 3.0);
  EXPECT_NEAR(*m.bw_6db_hz, 83.3, 3.0);
  EXPECT_EQ(m.notch_expected_hz, 125.0);
  EXPECT_EQ(m.notch_hz, 125.0);
}

// A signature whose amplitude spectrum on the 0.5 Hz grid is 1 from 20 Hz to
// `top` Hz and 1e-3 elsewhere, built by a direct inverse transform.
std::vector<double> plateau_signature(double top) {
  const int N = 1000;
  std::vector<double> amp(N / 2 + 1);
  for (int k = 0; k <= N / 2; ++k) amp[k] = (0.5 * k >= 20.0 && 0.5 * k <= top) ? 1.0 : 1e-3;
  std::vector<double> x(N);
  for (int t = 0; t < N; ++t) {
    double s = amp[0] + amp[N / 2] * std::cos(PI * t);
    for (int k = 1; k < N / 2; ++k) s += 2.0 * amp[k] * std::cos(2.0 * PI * k * t / N);
    x[t] = s / N;
  }
  return x;
}

TEST(FarFieldMetrics, AFlatTopWiderThanThirtyHertzHasNoPeak) {
  // Within 1 dB of the top lie 21 .. 51 Hz for a plateau to 53.5 Hz (30.0 Hz,
  // not flat) and 21 .. 51.5 Hz for one to 54 Hz (30.5 Hz, flat).
  const auto thirty = signature_metrics(plateau_signature(53.5), 0.002, 2.0, {});
  EXPECT_DOUBLE_EQ(thirty.peak_flat_span_hz, 30.0);
  EXPECT_TRUE(thirty.peak_freq_hz);
  EXPECT_TRUE(thirty.bw_3db_hz);
  const auto wider = signature_metrics(plateau_signature(54.0), 0.002, 2.0, {});
  EXPECT_DOUBLE_EQ(wider.peak_flat_span_hz, 30.5);
  EXPECT_FALSE(wider.peak_freq_hz);
  EXPECT_FALSE(wider.bw_6db_hz);
}

}  // namespace
}  // namespace qv::farfield
