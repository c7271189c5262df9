// Far-field engine: summation of the notionals into the far field, polarity,
// decimation, and the spectrum and metrics of a signature.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/qc/farfield.h"
#include "core/qc/farfield_detail.h"

namespace qv::farfield {

// The gun controller's anti-alias filter for a 0.1 ms record taken to 2 ms, as
// the controller prints it: the taps up to the middle one rounded to three
// significant figures, the later ones to eight, so mirror pairs differ by up
// to 5e-5. Relative to its 0 Hz gain (the sum, 0.975298781) the response is
// 0 to +0.4 dB up to 130 Hz, 3 dB down near 166 Hz, 6 dB down near 179 Hz and
// more than 65 dB down from 250 Hz to 5 kHz.
const std::array<double, 255> GUNLINK_AA_2MS{
    0.000104,       2.14e-05,       -6.67e-06,      -2.1e-05,       -4.3e-05,       -1.93e-05,
    -6.43e-05,      -0.000126,      -0.000127,      -0.000143,      -0.000197,      -0.000251,
    -0.000274,      -0.000335,      -0.000382,      -0.00045,       -0.000495,      -0.000549,
    -0.000619,      -0.000673,      -0.000749,      -0.000806,      -0.000871,      -0.000948,
    -0.000976,      -0.00105,       -0.00108,       -0.00112,       -0.00114,       -0.00115,
    -0.00116,       -0.00117,       -0.00114,       -0.00112,       -0.00107,       -0.001,
    -0.000922,      -0.000836,      -0.000718,      -0.000597,      -0.000453,      -0.000301,
    -0.000137,      4.79e-05,       0.000242,       0.000447,       0.000654,       0.000862,
    0.00108,        0.00128,        0.0015,         0.0017,         0.00189,        0.00207,
    0.00223,        0.00238,        0.0025,         0.00258,        0.00265,        0.00268,
    0.00268,        0.00264,        0.00256,        0.00244,        0.00228,        0.00208,
    0.00183,        0.00155,        0.00122,        0.000863,       0.000469,       4.49e-05,
    -0.000414,      -0.000894,      -0.0014,        -0.00191,       -0.00242,       -0.00294,
    -0.00346,       -0.00396,       -0.00444,       -0.00489,       -0.0053,        -0.00567,
    -0.00598,       -0.00624,       -0.00642,       -0.00653,       -0.00656,       -0.0065,
    -0.00635,       -0.00608,       -0.00573,       -0.00526,       -0.0047,        -0.00402,
    -0.00322,       -0.00231,       -0.00131,       -0.000183,      0.00102,        0.00233,
    0.00373,        0.0052,         0.00676,        0.00838,        0.01,           0.0118,
    0.0135,         0.0153,         0.017,          0.0188,         0.0205,         0.0222,
    0.0239,         0.0255,         0.027,          0.0284,         0.0298,         0.031,
    0.0321,         0.0331,         0.034,          0.0346,         0.0352,         0.0356,
    0.0358,         0.0359,         0.035835953,    0.035608796,    0.035203133,    0.034630506,
    0.033958429,    0.03308624,     0.032105987,    0.03099571,     0.029762132,    0.028430455,
    0.026982921,    0.025466051,    0.023886672,    0.022219306,    0.0205261,      0.01878111,
    0.017024936,    0.015251854,    0.013499208,    0.011765253,    0.010042441,    0.0083763775,
    0.0067619538,   0.0052038893,   0.0037296905,   0.0023300642,   0.0010184957,   -0.00018292422,
    -0.0013094805,  -0.0023139215,  -0.0032195209,  -0.0040199655,  -0.0046985887,  -0.0052644324,
    -0.0057342258,  -0.0060843652,  -0.0063451029,  -0.0064998024,  -0.0065591007,  -0.0065334216,
    -0.0064203181,  -0.0062376202,  -0.005976939,   -0.0056715554,  -0.0052959766,  -0.0048914757,
    -0.0044374343,  -0.0039644721,  -0.0034583675,  -0.0029449438,  -0.0024243419,  -0.0019068349,
    -0.001400899,   -0.00089354885, -0.0004141713,  4.494929e-05,   0.00046883726,  0.00086256525,
    0.0012230363,   0.0015493615,   0.0018343969,   0.0020781792,   0.0022755672,   0.0024359933,
    0.0025614855,   0.0026390563,   0.002678947,    0.0026785708,   0.0026520842,   0.0025840532,
    0.0024997965,   0.0023766613,   0.0022307527,   0.0020701121,   0.0018929254,   0.0017029266,
    0.0015026767,   0.0012847093,   0.0010801061,   0.00086175846,  0.00065441156,  0.00044660849,
    0.00024223832,  4.7893724e-05,  -0.00013683884, -0.00030145246, -0.00045261776, -0.00059653574,
    -0.00071846783, -0.00083596156, -0.00092153421, -0.0010004411,  -0.0010656871,  -0.0011195386,
    -0.0011439866,  -0.0011699229,  -0.0011647849,  -0.0011508983,  -0.0011381122,  -0.0011158184,
    -0.0010795769,  -0.0010457756,  -0.00097647514, -0.0009475234,  -0.00087057387, -0.00080637812,
    -0.00074905051, -0.00067323551, -0.00061894647, -0.00054855741, -0.00049450747, -0.00044972584,
    -0.00038201965, -0.00033526837, -0.000273782,   -0.00025145554, -0.00019749802, -0.00014256639,
    -0.00012677399, -0.00012554824, -6.4337194e-05, -1.9346931e-05, -4.298497e-05,  -2.0957307e-05,
    -6.670282e-06,  2.1441422e-05,  0.00010397,
};

namespace {

void check_interval(double dt, const char* what) {
  if (!(dt > 0.0) || !std::isfinite(dt)) {
    throw std::invalid_argument(
        fmt::format("{} must be above 0 s, not {}", what, pyfmt::repr_float(dt)));
  }
}

// out += scale * x(t - d), linear interpolation, nothing from outside the record.
void add_shifted(double* out, const double* x, std::size_t n, double d, double scale) {
  if (n == 0) return;
  const double last = static_cast<double>(n - 1);
  for (std::size_t k = 0; k < n; ++k) {
    const double pos = static_cast<double>(k) - d;
    if (!(pos >= 0.0) || pos > last) continue;
    const auto i = static_cast<std::size_t>(pos);
    const double frac = pos - static_cast<double>(i);
    const double v = (i + 1 < n && frac != 0.0) ? x[i] + (x[i + 1] - x[i]) * frac : x[i];
    out[k] += scale * v;
  }
}

}  // namespace

namespace detail {

std::vector<double> _shift(const std::vector<double>& x, double d) {
  std::vector<double> out(x.size(), 0.0);
  add_shifted(out.data(), x.data(), x.size(), d, 1.0);
  return out;
}

double _span_around(const std::vector<double>& db, const std::vector<double>& f, std::size_t i_peak,
                    double drop) {
  const double lim = db[i_peak] - drop;
  std::size_t lo = i_peak, hi = i_peak;
  while (lo > 0 && db[lo - 1] >= lim) --lo;
  while (hi + 1 < db.size() && db[hi + 1] >= lim) ++hi;
  return f[hi] - f[lo];
}

}  // namespace detail

// ---- far-field summation -----------------------------------------------------------------

std::vector<double> far_field(const Matrix& q, const std::vector<double>& depths, double dt,
                              double c, double R, std::string_view direct) {
  if (std::find(DIRECT_MODES.begin(), DIRECT_MODES.end(), direct) == DIRECT_MODES.end()) {
    throw std::invalid_argument(fmt::format("direct must be one of {}, not {}",
                                            fmt::join(DIRECT_MODES, ", "),
                                            pyfmt::repr_str(direct)));
  }
  if (q.rows() == 0) throw std::invalid_argument("far_field needs at least one cluster");
  if (depths.size() != static_cast<std::size_t>(q.rows())) {
    throw std::invalid_argument(
        fmt::format("{} depths for {} notional signatures", depths.size(), q.rows()));
  }
  const auto N = static_cast<std::size_t>(q.cols());
  const double z_max = *std::max_element(depths.begin(), depths.end());
  std::vector<double> out(N, 0.0);
  for (Eigen::Index j = 0; j < q.rows(); ++j) {
    const double zj = depths[static_cast<std::size_t>(j)];
    const double d0 = direct == "by_depth" ? (z_max - zj) / c / dt : 0.0;
    // The ghost follows at the measured depth whichever way directs are summed.
    const double dg = d0 + 2.0 * zj / c / dt;
    add_shifted(out.data(), q.row(j).data(), N, d0, 1.0);
    add_shifted(out.data(), q.row(j).data(), N, dg, R);
  }
  return out;
}

PolarityResult apply_polarity(const std::vector<double>& sig, std::string_view mode) {
  if (sig.empty() || mode == "as_recorded") return {sig, false};
  std::size_t ip = 0;
  for (std::size_t k = 1; k < sig.size(); ++k) {
    if (std::fabs(sig[k]) > std::fabs(sig[ip])) ip = k;
  }
  const bool want_negative = mode != "positive";
  if ((sig[ip] < 0.0) == want_negative) return {sig, false};
  std::vector<double> out(sig.size());
  std::transform(sig.begin(), sig.end(), out.begin(), [](double v) { return -v; });
  return {std::move(out), true};
}

// ---- decimation ---------------------------------------------------------------------------

namespace {

// Designed filters grow as 48 taps per unit of the rate ratio; past this a
// request is not a real recording's.
constexpr double MAX_DESIGNED_TAPS = 1 << 20;

bool fits_gunlink(double dt_in, long long m) { return std::fabs(dt_in - 0.0001) < 1e-9 && m == 20; }

long long rate_ratio(double dt_in, double dt_out) {
  check_interval(dt_in, "the input interval");
  check_interval(dt_out, "the output interval");
  const auto m = pyfmt::round_int(dt_out / dt_in);
  if (!m || *m < 1) {
    throw std::invalid_argument(fmt::format("cannot decimate {} s to {} s: the ratio rounds to 0",
                                            pyfmt::format_g(dt_in), pyfmt::format_g(dt_out)));
  }
  return *m;
}

Decimated filter_and_keep(const std::vector<double>& x, double dt_in, long long m,
                          const std::vector<double>& h) {
  const std::size_t N = x.size(), L = h.size();
  if (L == 0) throw std::invalid_argument("decimate needs at least one filter tap");
  // Each output sample lines up with the middle tap, as a "same" convolution.
  const std::size_t centre = L % 2 == 1 ? (L - 1) / 2 : L / 2 - 1;
  const std::size_t out_len = std::max(N, L);
  const auto step = static_cast<std::size_t>(m);
  Decimated d;
  d.dt = dt_in * static_cast<double>(m);
  d.signature.reserve((out_len + step - 1) / step);
  for (std::size_t k = 0; k < out_len; k += step) {
    // y[k] = sum_i x[i] h[k - i + centre] over the taps that exist
    const std::size_t hi = std::min(N == 0 ? 0 : N - 1, k + centre);
    const std::size_t lo = k + centre >= L - 1 ? k + centre - (L - 1) : 0;
    double acc = 0.0;
    if (N > 0) {
      for (std::size_t i = lo; i <= hi; ++i) acc += x[i] * h[k + centre - i];
    }
    d.signature.push_back(acc);
  }
  return d;
}

}  // namespace

std::vector<double> design_aa_taps(double dt_in, double dt_out) {
  check_interval(dt_in, "the input interval");
  check_interval(dt_out, "the output interval");
  const double nyq = 0.5 / dt_out;
  const double fc = 0.75 * nyq;
  const double len = std::ceil(6.0 / ((nyq - fc) * dt_in));
  if (!(len <= MAX_DESIGNED_TAPS)) {
    throw std::invalid_argument(fmt::format("no anti-alias filter for {} -> {} s: {} taps",
                                            pyfmt::format_g(dt_in), pyfmt::format_g(dt_out),
                                            pyfmt::format_g(len)));
  }
  const auto L = static_cast<std::size_t>(std::max(1.0, len)) | 1U;
  std::vector<double> h(L);
  const double a = 2.0 * fc * dt_in;
  const double half = static_cast<double>(L - 1) / 2.0;
  double sum = 0.0;
  for (std::size_t k = 0; k < L; ++k) {
    const double nk = static_cast<double>(k) - half;
    const double x = a * nk;
    const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double t = L > 1 ? static_cast<double>(k) / static_cast<double>(L - 1) : 0.5;
    const double blackman = L > 1 ? 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * t) +
                                        0.08 * std::cos(4.0 * std::numbers::pi * t)
                                  : 1.0;
    h[k] = a * sinc * blackman;
    sum += h[k];
  }
  for (double& v : h) v /= sum;  // unity gain at 0 Hz
  return h;
}

Decimated decimate(const std::vector<double>& x, double dt_in, double dt_out, TapsMode taps) {
  const long long m = rate_ratio(dt_in, dt_out);
  if (fits_gunlink(dt_in, m)) {
    return filter_and_keep(x, dt_in, m, {GUNLINK_AA_2MS.begin(), GUNLINK_AA_2MS.end()});
  }
  if (taps == TapsMode::gunlink) {
    throw std::invalid_argument(
        fmt::format("the default GunLink filter is for 0.1 -> 2 ms; pass taps for {} -> {} s",
                    pyfmt::format_g(dt_in), pyfmt::format_g(dt_out)));
  }
  // Designed for the interval actually produced, not the one asked for.
  return filter_and_keep(x, dt_in, m, design_aa_taps(dt_in, dt_in * static_cast<double>(m)));
}

Decimated decimate(const std::vector<double>& x, double dt_in, double dt_out,
                   const std::vector<double>& taps) {
  return filter_and_keep(x, dt_in, rate_ratio(dt_in, dt_out), taps);
}

// ---- spectrum and metrics --------------------------------------------------------------------

Spectrum amplitude_spectrum(const std::vector<double>& sig, double dt) {
  check_interval(dt, "the sample interval");
  const double grid = GUNDALF_WINDOW_S / dt;
  const auto grid_n = pyfmt::round_int(grid);
  if (!grid_n || *grid_n > (1LL << 26)) {
    throw std::invalid_argument(
        fmt::format("no spectrum on a 2 s grid at {} s", pyfmt::format_g(dt)));
  }
  const std::size_t N = std::max(sig.size(), static_cast<std::size_t>(std::max(0LL, *grid_n)));
  const std::size_t K = N / 2 + 1;
  std::vector<std::complex<double>> X(K);
  detail::rfft(sig.data(), sig.size(), N, X.data());
  Spectrum s;
  s.freqs_hz.resize(K);
  s.levels_db.resize(K);
  const double to_upa = dt * 1e11;  // bar·m·s -> µPa·m per Hz
  for (std::size_t k = 0; k < K; ++k) {
    double a = std::abs(X[k]) * to_upa;
    // A folded bin stands for itself and its negative-frequency twin.
    if (k != 0 && !(N % 2 == 0 && k == N / 2)) a *= std::numbers::sqrt2;
    s.freqs_hz[k] = static_cast<double>(k) / (static_cast<double>(N) * dt);
    s.levels_db[k] = 20.0 * std::log10(std::max(a, 1e-300));
  }
  return s;
}

std::vector<double> smoothed_db(const std::vector<double>& f, const std::vector<double>& db,
                                double fraction) {
  if (f.size() != db.size()) {
    throw std::invalid_argument(
        fmt::format("smoothed_db: {} frequencies for {} levels", f.size(), db.size()));
  }
  const std::size_t n = db.size();
  // Averaged in amplitude so that one deep bin does not drag a window down.
  std::vector<double> cum(n + 1, 0.0);
  for (std::size_t j = 0; j < n; ++j) cum[j + 1] = cum[j] + std::pow(10.0, db[j] / 20.0);
  const double r = std::pow(2.0, fraction / 2.0);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto lo =
        static_cast<std::size_t>(std::lower_bound(f.begin(), f.end(), f[i] / r) - f.begin());
    const auto hi =
        static_cast<std::size_t>(std::upper_bound(f.begin(), f.end(), f[i] * r) - f.begin());
    const double count = static_cast<double>(std::max<std::ptrdiff_t>(
        static_cast<std::ptrdiff_t>(hi) - static_cast<std::ptrdiff_t>(lo), 1));
    const double mean = hi > lo ? (cum[hi] - cum[lo]) / count : 0.0;
    out[i] = 20.0 * std::log10(std::max(mean, 1e-300));
  }
  return out;
}

Json SignatureMetrics::to_json() const {
  auto opt = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  Json j = Json{{"peak_to_peak", peak_to_peak},
                {"zero_to_peak", zero_to_peak},
                {"rms", rms},
                {"rms_2s", rms_2s},
                {"peak_flat_span_hz", peak_flat_span_hz},
                {"peak_freq_hz", opt(peak_freq_hz)},
                {"peak_db", peak_db},
                {"bw_3db_hz", opt(bw_3db_hz)},
                {"bw_6db_hz", opt(bw_6db_hz)},
                {"band_max_db", band_max_db},
                {"band_mean_db", band_mean_db},
                {"band_ripple_db", band_ripple_db}};
  if (notch_expected_hz) j["notch_expected_hz"] = *notch_expected_hz;
  if (notch_hz) j["notch_hz"] = *notch_hz;
  return j;
}

std::optional<double> SignatureMetrics::get(std::string_view name) const {
  if (name == "peak_to_peak") return peak_to_peak;
  if (name == "zero_to_peak") return zero_to_peak;
  if (name == "rms") return rms;
  if (name == "rms_2s") return rms_2s;
  if (name == "peak_flat_span_hz") return peak_flat_span_hz;
  if (name == "peak_freq_hz") return peak_freq_hz;
  if (name == "peak_db") return peak_db;
  if (name == "bw_3db_hz") return bw_3db_hz;
  if (name == "bw_6db_hz") return bw_6db_hz;
  if (name == "band_max_db") return band_max_db;
  if (name == "band_mean_db") return band_mean_db;
  if (name == "band_ripple_db") return band_ripple_db;
  if (name == "notch_expected_hz") return notch_expected_hz;
  if (name == "notch_hz") return notch_hz;
  return std::nullopt;
}

SignatureMetrics signature_metrics(const std::vector<double>& sig, double dt, double window_s,
                                   const std::vector<double>& depths, double c, double R) {
  if (sig.empty()) throw std::invalid_argument("signature_metrics of an empty signature");
  SignatureMetrics m;
  const auto [lo_it, hi_it] = std::minmax_element(sig.begin(), sig.end());
  const double lo = *lo_it, hi = *hi_it;
  m.peak_to_peak = hi - lo;
  m.zero_to_peak = std::max(hi, -lo);
  double sq = 0.0;
  for (double v : sig) sq += v * v;
  m.rms = std::sqrt(sq / static_cast<double>(sig.size()));
  m.rms_2s = m.rms * std::sqrt(std::min(window_s, GUNDALF_WINDOW_S) / GUNDALF_WINDOW_S);

  const Spectrum spec = amplitude_spectrum(sig, dt);
  const auto& f = spec.freqs_hz;
  const auto& db = spec.levels_db;
  const std::vector<double> sdb = smoothed_db(f, db);

  auto in = [&](std::size_t k, const Band& b) { return f[k] >= b.first && f[k] <= b.second; };
  std::vector<std::size_t> band;
  for (std::size_t k = 0; k < f.size(); ++k) {
    if (in(k, SPECTRAL_BAND_HZ)) band.push_back(k);
  }
  if (band.empty()) {
    throw std::invalid_argument(
        fmt::format("the spectrum at {} s has no bin between 10 and 70 Hz", pyfmt::format_g(dt)));
  }

  std::optional<std::size_t> ip;
  for (std::size_t k = 0; k < f.size(); ++k) {
    if (in(k, PEAK_SEARCH_HZ) && (!ip || sdb[k] > sdb[*ip])) ip = k;
  }
  double top = sdb[band.front()];
  for (std::size_t k : band) top = std::max(top, sdb[k]);
  double near_lo = 0.0, near_hi = 0.0;
  bool any_near = false;
  for (std::size_t k : band) {
    if (sdb[k] >= top - FLAT_PEAK_DB) {
      if (!any_near) near_lo = f[k];
      near_hi = f[k];
      any_near = true;
    }
  }
  m.peak_flat_span_hz = any_near ? near_hi - near_lo : 0.0;
  const bool flat = m.peak_flat_span_hz > FLAT_PEAK_SPAN_HZ;
  m.peak_db = sdb[*ip];
  if (!flat) {
    m.peak_freq_hz = f[*ip];
    m.bw_3db_hz = detail::_span_around(sdb, f, *ip, 3.0);
    m.bw_6db_hz = detail::_span_around(sdb, f, *ip, 6.0);
  }

  double bmax = db[band.front()], bmin = db[band.front()], bsum = 0.0;
  for (std::size_t k : band) {
    bmax = std::max(bmax, db[k]);
    bmin = std::min(bmin, db[k]);
    bsum += db[k];
  }
  m.band_max_db = bmax;
  m.band_mean_db = bsum / static_cast<double>(band.size());
  m.band_ripple_db = bmax - bmin;

  double z = 0.0;
  for (double d : depths) z += d;
  if (!depths.empty()) z /= static_cast<double>(depths.size());
  if (z > 0.0 && R != 0.0) {
    // A negative R puts the first notch at c / 2z, a positive one at c / 4z.
    const double expected = R < 0.0 ? c / (2.0 * z) : c / (4.0 * z);
    m.notch_expected_hz = expected;
    std::optional<std::size_t> in_notch;
    for (std::size_t k = 0; k < f.size(); ++k) {
      if (f[k] >= 0.75 * expected && f[k] <= 1.25 * expected &&
          (!in_notch || db[k] < db[*in_notch])) {
        in_notch = k;
      }
    }
    if (in_notch) m.notch_hz = f[*in_notch];
  }
  return m;
}

}  // namespace qv::farfield
