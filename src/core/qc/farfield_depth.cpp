// Ghost-notch depth: the reading of one hydrophone and the record of one shot.
// The baseline, calibration and line summary live in farfield_depth_line.cpp.
#include "core/qc/farfield_depth.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/qc/farfield_detail.h"

namespace qv::farfield_depth {

using farfield::detail::member;
using farfield::detail::present;
using farfield::detail::to_float;
using farfield::detail::value_or_null;

namespace {

NotchReading refused() { return {std::nullopt, std::nullopt, std::nullopt, "short"}; }

// A setting read as a number, `fallback` when it is missing, null or 0.
double number_or(const Json& cfg, const char* key, double fallback) {
  const Json* v = member(cfg, key);
  if (!present(v)) return fallback;
  const double x = to_float(*v, key);
  return x == 0.0 ? fallback : x;
}

// The bins of a zero-padded spectrum, k / span Hz for k < bins, searched
// without listing them all.
struct SpectrumGrid {
  double span;  // N dt, s
  std::size_t bins;

  double freq(std::size_t k) const { return static_cast<double>(k) / span; }
  // The first bin whose frequency passes `ok` (a test that, once true, stays
  // true up the grid), or `bins`: a guess from the bound, then corrected by
  // the very comparison a search of the listed bins would make.
  template <typename Ok>
  std::size_t first(double bound, Ok ok) const {
    const double guess = std::clamp(std::floor(bound * span), 0.0, static_cast<double>(bins));
    auto k = static_cast<std::size_t>(guess);
    while (k > 0 && ok(freq(k - 1))) --k;
    while (k < bins && !ok(freq(k))) ++k;
    return k;
  }
  std::size_t first_at_or_above(double lo) const {
    return first(lo, [lo](double f) { return f >= lo; });
  }
  std::size_t first_above(double hi) const {
    return first(hi, [hi](double f) { return f > hi; });
  }
};

// A trace whose peak-to-peak is above zero: a flat trace is no reading, and a
// NaN anywhere fails the test too.
bool has_signal(const std::vector<double>& trace) {
  double mn = trace.front(), mx = trace.front();
  bool nan = false;
  for (double v : trace) {
    nan |= std::isnan(v);
    mn = std::min(mn, v);
    mx = std::max(mx, v);
  }
  return !nan && mx - mn > 0.0;
}

// The bin found in one search band: its place in the band and the band.
struct Pick {
  std::vector<double> freqs, levels;
  std::size_t i = 0;
};

}  // namespace

double depth_tolerance_m(const Json& cfg) {
  return number_or(cfg, "depth_tolerance_m", DEFAULT_TOLERANCE_M);
}

// ---- one hydrophone ------------------------------------------------------------------

std::pair<std::vector<double>, std::vector<double>> _window(std::span<const double> freqs,
                                                            std::span<const double> db,
                                                            double f_expected, double frac) {
  const double lo = f_expected * (1.0 - frac);
  const double hi = f_expected * (1.0 + frac);
  const auto first = std::lower_bound(freqs.begin(), freqs.end(), lo) - freqs.begin();
  const auto last = std::upper_bound(freqs.begin(), freqs.end(), hi) - freqs.begin();
  if (last <= first) return {};
  return {{freqs.begin() + first, freqs.begin() + last}, {db.begin() + first, db.begin() + last}};
}

std::optional<std::size_t> _inner_dip(std::span<const double> ds) {
  const auto n = static_cast<long long>(ds.size());
  const long long edge =
      std::max(1LL, pyfmt::round_int(EDGE_FRAC * static_cast<double>(n)).value_or(1));
  std::optional<std::size_t> best;
  for (long long i = edge; i <= n - 1 - edge; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (ds[k] < ds[k - 1] && ds[k] <= ds[k + 1] && (!best || ds[k] < ds[*best])) best = k;
  }
  return best;
}

NotchReading notch_depth(std::span<const double> trace, double dt, double z_expected, double h,
                         double c) {
  if (!(dt > 0.0) || !std::isfinite(dt)) {
    throw std::invalid_argument(
        fmt::format("notch depth: sample interval {} s", pyfmt::repr_float(dt)));
  }
  const auto n_win = pyfmt::round_int(WINDOW_S / dt);
  const std::size_t n =
      n_win ? std::min(trace.size(), static_cast<std::size_t>(std::max(0LL, *n_win)))
            : trace.size();
  if (n < MIN_SAMPLES) return refused();
  std::vector<double> x(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(n));
  if (!std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); })) {
    return refused();
  }
  const double mean = pyfmt::mean(x);
  for (double& v : x) v -= mean;
  if (std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; })) return refused();
  const double z_nfh_expected = z_expected - h;
  if (!(z_nfh_expected > 0.0)) return refused();
  const double f_expected = c / (2.0 * z_nfh_expected);
  if (!(f_expected > 0.0) || !std::isfinite(f_expected)) return refused();

  // Bin k of the zero-padded spectrum lies at k / (N dt) Hz (numpy.fft.rfftfreq).
  const std::size_t N = PAD * n;
  const SpectrumGrid grid{static_cast<double>(N) * dt, N / 2 + 1};

  // Levels and their smoothing are needed only over the wide band and the
  // smoothing window around it: each band bin then averages exactly the bins
  // it would over the whole spectrum.
  const std::size_t wide_lo = grid.first_at_or_above(f_expected * (1.0 - WIDE_SEARCH_FRAC));
  const std::size_t wide_hi = grid.first_above(f_expected * (1.0 + WIDE_SEARCH_FRAC));
  if (wide_hi <= wide_lo) return refused();
  const double r = std::pow(2.0, farfield::SMOOTH_OCTAVE_FRACTION / 2.0);
  const std::size_t s = grid.first_at_or_above(grid.freq(wide_lo) / r);
  const std::size_t e = grid.first_above(grid.freq(wide_hi - 1) * r);

  std::vector<std::complex<double>> X(grid.bins);
  farfield::detail::rfft(x.data(), n, N, X.data());
  std::vector<double> fs(e - s), db(e - s);
  for (std::size_t k = s; k < e; ++k) {
    fs[k - s] = grid.freq(k);
    db[k - s] = 20.0 * std::log10(std::abs(X[k]) + 1e-12);
  }
  const std::vector<double> sdb = farfield::smoothed_db(fs, db);

  // Narrow band first, then wide; an edge minimum only when neither has a dip.
  std::optional<Pick> pick;
  std::optional<Pick> narrow;
  for (double frac : {SEARCH_FRAC, WIDE_SEARCH_FRAC}) {
    auto [bf, bl] = _window(fs, sdb, f_expected, frac);
    if (bf.size() < MIN_BAND_BINS) return refused();
    const auto dip = _inner_dip(bl);
    Pick band{std::move(bf), std::move(bl), dip.value_or(0)};
    if (dip) {
      pick = std::move(band);
      break;
    }
    if (!narrow) narrow = std::move(band);
  }
  if (!pick) {
    pick = std::move(narrow);
    pick->i = static_cast<std::size_t>(std::min_element(pick->levels.begin(), pick->levels.end()) -
                                       pick->levels.begin());
  }

  const std::size_t i = pick->i;
  const std::vector<double>& y = pick->levels;
  double shift = 0.0;
  if (i > 0 && i + 1 < y.size()) {
    const double den = y[i - 1] - 2.0 * y[i] + y[i + 1];
    if (den != 0.0) shift = 0.5 * (y[i - 1] - y[i + 1]) / den;
  }
  const double df = pick->freqs[1] - pick->freqs[0];
  double f_notch = pick->freqs[i] + shift * df;
  if (f_notch <= 0.0) f_notch = pick->freqs[i];
  const double z_nfh = c / (2.0 * f_notch);
  return {f_notch, z_nfh, z_nfh + h, std::nullopt};
}

// ---- one shot ----------------------------------------------------------------------------

Json cluster_depths_from_traces(const TraceMap& traces, const std::vector<Cluster>& clusters,
                                const GunDepths& gun_depths, double dt, const Json& cfg) {
  const double c = number_or(cfg, "sound_speed", farfield::SOUND_SPEED_MS);
  const Json* calibrated = member(cfg, "nfh_height_by_channel");
  const std::vector<double> sensor = farfield::cluster_depths(clusters, gun_depths);

  Json out = Json::object();
  for (std::size_t j = 0; j < clusters.size(); ++j) {
    const Cluster& cl = clusters[j];
    const double zs = sensor[j];
    Json hyd = Json::array();
    double sum = 0.0;
    for (int ch : cl.channels()) {
      auto it = traces.find(ch);
      if (it == traces.end() || it->second.empty()) continue;
      const auto& trace = it->second;
      if (!has_signal(trace)) continue;
      const double h_parity = farfield::channel_height(ch, cfg);
      double h = h_parity;
      if (calibrated != nullptr) {
        if (const Json* hc = member(*calibrated, std::to_string(ch)); present(hc)) {
          h = to_float(*hc, "nfh_height_by_channel");
        }
      }
      // The search is anchored at the parity height: the calibration itself
      // was measured from notches searched for there.
      const NotchReading reading = notch_depth(trace, dt, zs, h_parity, c);
      if (!reading.ok()) continue;
      Json entry = Json::object();
      entry["ch"] = ch;
      entry["f"] = *reading.f_notch;
      entry["zn"] = *reading.z_nfh;
      entry["h"] = h;
      sum += *reading.z_nfh + h;
      hyd.push_back(std::move(entry));
    }
    const bool none = hyd.empty();
    Json d = Json::object();
    d["zg"] = none ? Json(nullptr) : Json(sum / static_cast<double>(hyd.size()));
    d["zs"] = zs;
    d["g"] = cl.guns();
    d["hyd"] = std::move(hyd);
    d["why"] = none ? Json("short") : Json(nullptr);
    out[farfield::cluster_key(cl.channels())] = std::move(d);
  }
  return out;
}

Json cluster_depth_qc(Json clusters, long long source_id, std::vector<int> fired, const Json& cfg) {
  std::sort(fired.begin(), fired.end());
  Json as_acquired = Json::object();
  as_acquired["c"] = number_or(cfg, "sound_speed", 0.0);
  as_acquired["R"] = number_or(cfg, "reflection", 0.0);
  as_acquired["h_odd"] = number_or(cfg, "nfh_height_odd_m", 0.0);
  as_acquired["h_even"] = number_or(cfg, "nfh_height_even_m", 0.0);
  as_acquired["set"] = value_or_null(cfg, "channel_set");
  as_acquired["method"] = value_or_null(cfg, "method");
  as_acquired["polarity"] = value_or_null(cfg, "polarity");
  as_acquired["direct"] = value_or_null(cfg, "direct_arrivals");

  Json qc = Json::object();
  qc["clusters"] = std::move(clusters);
  qc["source"] = source_id;
  qc["fired"] = std::move(fired);
  qc["as_acquired"] = std::move(as_acquired);
  return qc;
}

}  // namespace qv::farfield_depth
