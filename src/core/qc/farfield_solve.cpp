// Far-field engine: the FFT plan cache, the notional-source solve and the
// forward model with its hydrophone validation.
#include <fmt/format.h>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <stdexcept>

#include "core/common/fft.h"
#include "core/common/pyfmt.h"
#include "core/qc/farfield.h"
#include "core/qc/farfield_detail.h"

namespace qv::farfield {

using detail::to_float;

// ---- FFT --------------------------------------------------------------------------------

namespace {

// Per-thread aligned work buffers, grown as needed and reused between calls
// (plans are executed on arrays aligned as the planning arrays were).
struct FftScratch {
  fft::AlignedVector<double> real;
  fft::AlignedVector<std::complex<double>> bins;

  double* reals(std::size_t n) {
    if (real.size() < n) real.resize(n);
    return real.data();
  }
  std::complex<double>* complexes(std::size_t n) {
    if (bins.size() < n) bins.resize(n);
    return bins.data();
  }
};

FftScratch& scratch() {
  thread_local FftScratch s;
  return s;
}

constexpr std::size_t MAX_FFT_POINTS = std::size_t{1} << 26;

void check_fft_length(std::size_t n) {
  if (n == 0 || n > MAX_FFT_POINTS) {
    throw std::invalid_argument(fmt::format("invalid number of FFT points ({})", n));
  }
}

}  // namespace

namespace detail {

void rfft(const double* x, std::size_t len, std::size_t n, std::complex<double>* out) {
  check_fft_length(n);
  const fft::RealPlan& plan = fft::real_plan(n);
  FftScratch& s = scratch();
  double* in = s.reals(n);
  std::complex<double>* spec = s.complexes(n / 2 + 1);
  const std::size_t copy = std::min(len, n);
  std::copy(x, x + copy, in);
  std::fill(in + copy, in + n, 0.0);
  plan.forward(in, spec);
  std::copy(spec, spec + n / 2 + 1, out);
}

void irfft(const std::complex<double>* bins, std::size_t n, double* out, std::size_t keep) {
  check_fft_length(n);
  const fft::RealPlan& plan = fft::real_plan(n);
  FftScratch& s = scratch();
  std::complex<double>* spec = s.complexes(n / 2 + 1);
  double* res = s.reals(n);
  std::copy(bins, bins + n / 2 + 1, spec);
  // NumPy ignores the imaginary parts of the DC and Nyquist bins.
  spec[0].imag(0.0);
  if (n % 2 == 0) spec[n / 2].imag(0.0);
  plan.inverse(spec, res);
  const double scale = 1.0 / static_cast<double>(n);
  keep = std::min(keep, n);
  for (std::size_t k = 0; k < keep; ++k) out[k] = res[k] * scale;
}

// ---- geometry -------------------------------------------------------------------------

std::pair<Matrix, Matrix> _distances(const std::vector<Cluster>& clusters,
                                     const std::vector<double>& depths,
                                     const std::vector<double>& nfh_height) {
  const auto n = static_cast<Eigen::Index>(clusters.size());
  if (depths.size() != clusters.size()) {
    throw std::invalid_argument(
        fmt::format("{} depths for {} clusters", depths.size(), clusters.size()));
  }
  if (nfh_height.size() != 1 && nfh_height.size() != clusters.size()) {
    throw std::invalid_argument(
        fmt::format("{} hydrophone heights for {} clusters", nfh_height.size(), clusters.size()));
  }
  Matrix r(n, n), g(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto& ci = clusters[static_cast<std::size_t>(i)];
    const double height = nfh_height.size() == 1 ? nfh_height[0] : nfh_height[i];
    const double zh = depths[static_cast<std::size_t>(i)] - height;  // hydrophone depth
    for (Eigen::Index j = 0; j < n; ++j) {
      const auto& cj = clusters[static_cast<std::size_t>(j)];
      const double zj = depths[static_cast<std::size_t>(j)];
      // On the diagonal the hydrophone hangs over the centre of guns spread
      // either side of it: the horizontal distance is the gun spread.
      const double d2 =
          i == j ? ci.gun_spread_m() * ci.gun_spread_m()
                 : (ci.x() - cj.x()) * (ci.x() - cj.x()) + (ci.y() - cj.y()) * (ci.y() - cj.y());
      r(i, j) = std::sqrt(d2 + (zh - zj) * (zh - zj));
      g(i, j) = std::sqrt(d2 + (zh + zj) * (zh + zj));
    }
  }
  return {std::move(r), std::move(g)};
}

void _check_geometry(const Matrix& r) {
  for (Eigen::Index i = 0; i < r.rows(); ++i) {
    for (Eigen::Index j = 0; j < r.cols(); ++j) {
      if (j == i) continue;
      if (r(i, j) <= r(i, i) + 1e-9) {
        throw std::invalid_argument(fmt::format(
            "cluster {}'s hydrophone is not nearer its own cluster than cluster {} ({} m vs {} m) "
            "- check the gun positions and the NFH height",
            i + 1, j + 1, pyfmt::format_fixed(r(i, i), 2), pyfmt::format_fixed(r(i, j), 2)));
      }
    }
  }
}

long long _pad_len(long long N) {
  const long long need = std::max<long long>(2 * N, 2);
  long long m = 1;
  while (m < need) m <<= 1;
  return m;
}

}  // namespace detail

using detail::_distances;
using detail::_pad_len;

// ---- band weights and propagation ----------------------------------------------------------

namespace {

// Plain complex product: the operator of std::complex goes through a library
// call that handles infinities, which finite distances never produce here.
inline std::complex<double> mul(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

std::vector<double> solve_taper(const std::vector<double>& f, const std::optional<Band>& taper,
                                double dt) {
  std::vector<double> w(f.size(), 1.0);
  if (!taper) return w;
  double f0 = taper->first, f1 = taper->second;
  const double nyq = 0.5 / dt;
  if (f1 > nyq) {
    // A channel set whose Nyquist lies below the band tapers over its own top third.
    f0 = nyq * 2.0 / 3.0;
    f1 = nyq;
  }
  for (std::size_t k = 0; k < f.size(); ++k) {
    if (f[k] <= f0) {
      w[k] = 1.0;
    } else if (f[k] < f1) {
      w[k] = 0.5 * (1.0 + std::cos(std::numbers::pi * (f[k] - f0) / (f1 - f0)));
    } else {
      w[k] = 0.0;
    }
  }
  return w;
}

MatrixStack propagation_matrix(const std::vector<double>& f, const Matrix& r, const Matrix& g,
                               double c, double R) {
  MatrixStack A;
  A.bins = static_cast<Eigen::Index>(f.size());
  A.rows = r.rows();
  A.cols = r.cols();
  A.data.resize(static_cast<std::size_t>(A.bins * A.rows * A.cols));
  // Inverse distances and per-hertz phases once; each bin is then a sincos each.
  const Eigen::Index nn = A.rows * A.cols;
  std::vector<double> inv_r(static_cast<std::size_t>(nn)), inv_g(inv_r.size()), ph_r(inv_r.size()),
      ph_g(inv_r.size());
  for (Eigen::Index j = 0; j < A.cols; ++j) {
    for (Eigen::Index i = 0; i < A.rows; ++i) {
      const auto e = static_cast<std::size_t>(j * A.rows + i);  // column-major, as the maps
      inv_r[e] = 1.0 / r(i, j);
      inv_g[e] = R / g(i, j);
      ph_r[e] = -2.0 * std::numbers::pi * r(i, j) / c;
      ph_g[e] = -2.0 * std::numbers::pi * g(i, j) / c;
    }
  }
  // On an evenly spaced grid (every solve and forward model) each entry turns
  // by a fixed phase from one bin to the next: multiply by that step and take
  // the exact value afresh every BLOCK bins, so rounding cannot build up.
  constexpr std::size_t BLOCK = 32;
  bool uniform = f.size() > 2;
  const double df = uniform ? f[1] - f[0] : 0.0;
  for (std::size_t k = 0; uniform && k < f.size(); ++k) {
    const double expect = f[0] + static_cast<double>(k) * df;
    uniform = std::fabs(f[k] - expect) <= 1e-9 * std::max(1.0, std::fabs(f[k]));
  }
  std::vector<std::complex<double>> cur_r, cur_g, step_r, step_g;
  if (uniform) {
    cur_r.resize(inv_r.size());
    cur_g.resize(inv_r.size());
    step_r.resize(inv_r.size());
    step_g.resize(inv_r.size());
    for (std::size_t e = 0; e < inv_r.size(); ++e) {
      step_r[e] = std::polar(1.0, df * ph_r[e]);
      step_g[e] = std::polar(1.0, df * ph_g[e]);
    }
  }
  std::complex<double>* out = A.data.data();
  for (std::size_t k = 0; k < f.size(); ++k) {
    const double fk = f[k];
    if (uniform && k % BLOCK != 0) {
      for (std::size_t e = 0; e < inv_r.size(); ++e) {
        cur_r[e] = mul(cur_r[e], step_r[e]);
        cur_g[e] = mul(cur_g[e], step_g[e]);
        *out++ = cur_r[e] + cur_g[e];
      }
    } else {
      for (std::size_t e = 0; e < inv_r.size(); ++e) {
        const std::complex<double> direct = std::polar(inv_r[e], fk * ph_r[e]);
        const std::complex<double> ghost = inv_g[e] * std::polar(1.0, fk * ph_g[e]);
        if (uniform) {
          cur_r[e] = direct;
          cur_g[e] = ghost;
        }
        *out++ = direct + ghost;
      }
    }
  }
  return A;
}

// ---- the solve ------------------------------------------------------------------------------

Json StabilityRecord::to_json() const {
  auto opt = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"cond_median", opt(cond_median)},    {"cond_max", opt(cond_max)},
              {"cond_max_solved", cond_max_solved}, {"rank_min", rank_min},
              {"n_unknowns", n_unknowns},           {"n_truncated", n_truncated}};
}

namespace {

void check_interval(double dt) {
  if (!(dt > 0.0) || !std::isfinite(dt)) {
    throw std::invalid_argument(
        fmt::format("the sample interval must be above 0 s, not {}", pyfmt::repr_float(dt)));
  }
}

std::vector<double> bin_frequencies(long long M, double dt, long long count) {
  std::vector<double> f(static_cast<std::size_t>(count));
  for (long long k = 0; k < count; ++k) f[static_cast<std::size_t>(k)] = k / (M * dt);
  return f;
}

// The spectrum of each row of x zero-padded to M, kept at the listed bins
// only: rows x bins.size(), row-major.
std::vector<std::complex<double>> spectra_at(const Matrix& x, long long M,
                                             const std::vector<std::size_t>& bins) {
  std::vector<std::complex<double>> full(static_cast<std::size_t>(M / 2 + 1));
  std::vector<std::complex<double>> out(static_cast<std::size_t>(x.rows()) * bins.size());
  for (Eigen::Index i = 0; i < x.rows(); ++i) {
    detail::rfft(x.row(i).data(), static_cast<std::size_t>(x.cols()), static_cast<std::size_t>(M),
                 full.data());
    auto* row = out.data() + static_cast<std::size_t>(i) * bins.size();
    for (std::size_t b = 0; b < bins.size(); ++b) row[b] = full[bins[b]];
  }
  return out;
}

// Rows of N samples from spectra given at the listed bins (zero elsewhere).
Matrix rows_from_bins(const std::vector<std::complex<double>>& spec, Eigen::Index rows, long long M,
                      Eigen::Index N, const std::vector<std::size_t>& bins) {
  std::vector<std::complex<double>> full(static_cast<std::size_t>(M / 2 + 1));
  Matrix out(rows, N);
  for (Eigen::Index i = 0; i < rows; ++i) {
    std::fill(full.begin(), full.end(), std::complex<double>(0.0, 0.0));
    const auto* row = spec.data() + static_cast<std::size_t>(i) * bins.size();
    for (std::size_t b = 0; b < bins.size(); ++b) full[bins[b]] = row[b];
    detail::irfft(full.data(), static_cast<std::size_t>(M), out.row(i).data(),
                  static_cast<std::size_t>(N));
  }
  return out;
}

// Propagation matrices are built a few bins at a time so that a long record
// never holds megabytes of them at once.
constexpr std::size_t BINS_PER_CHUNK = 32;

}  // namespace

NotionalSolution notional_solve(const Matrix& nfh, const std::vector<Cluster>& clusters,
                                const std::vector<double>& depths, double dt, double c, double R,
                                const std::vector<double>& nfh_height,
                                const std::optional<Band>& taper) {
  const Eigen::Index n = nfh.rows(), N = nfh.cols();
  if (n == 0) throw std::invalid_argument("no cluster to solve for");
  if (static_cast<std::size_t>(n) != clusters.size()) {
    throw std::invalid_argument(
        fmt::format("{} hydrophone traces for {} clusters", n, clusters.size()));
  }
  check_interval(dt);
  const auto [r, g] = _distances(clusters, depths, nfh_height);
  detail::_check_geometry(r);

  const long long M = _pad_len(N);
  const long long K = M / 2 + 1;
  const std::vector<double> f = bin_frequencies(M, dt, K);
  const std::vector<double> w = solve_taper(f, taper, dt);
  std::vector<std::size_t> solved;
  std::vector<double> f_solved;
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (w[k] > 0.0) {
      solved.push_back(k);
      f_solved.push_back(f[k]);
    }
  }
  if (solved.empty()) {
    throw std::invalid_argument(
        fmt::format("the solve band {} - {} Hz leaves no frequency to solve",
                    pyfmt::repr_float(taper ? taper->first : 0.0),
                    pyfmt::repr_float(taper ? taper->second : 0.0)));
  }

  const std::size_t S = solved.size();
  const auto H = spectra_at(nfh, M, solved);
  std::vector<std::complex<double>> Q(H.size(), std::complex<double>(0.0, 0.0));

  // A bin whose condition number is modest cannot lose a singular value to
  // the 1e-6 cut, so its truncated-SVD solution is the plain solution A⁻¹h:
  // the eigenvalues of AᴴA give s_max and s_min (to ~1e-8 relative up to a
  // condition number of 1e4) and an LU solve gives Q, several times faster
  // than a complex Jacobi SVD. Every other bin takes the full SVD.
  constexpr double FAST_MIN_EIG_RATIO = 1e-8;  // (1 / condition 1e4)^2
  Eigen::JacobiSVD<Eigen::MatrixXcd, Eigen::NoQRPreconditioner> svd(
      n, n, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Tridiagonalization<Eigen::MatrixXcd> tri(n);
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> eig(n);
  Eigen::PartialPivLU<Eigen::MatrixXcd> lu(n);
  Eigen::MatrixXcd a_bin(n, n), gram(n, n);
  Eigen::VectorXcd h(n), t(n), q(n);
  Eigen::VectorXd tri_diag(n), tri_sub(std::max<Eigen::Index>(n - 1, 0));
  std::vector<double> cond_full;
  cond_full.reserve(solved.size());
  StabilityRecord st;
  st.n_unknowns = static_cast<int>(n);
  st.rank_min = static_cast<int>(n);
  MatrixStack A;
  for (std::size_t b = 0; b < S; ++b) {
    if (b % BINS_PER_CHUNK == 0) {
      const std::size_t end = std::min(S, b + BINS_PER_CHUNK);
      A = propagation_matrix({f_solved.begin() + static_cast<std::ptrdiff_t>(b),
                              f_solved.begin() + static_cast<std::ptrdiff_t>(end)},
                             r, g, c, R);
    }
    const std::size_t k = solved[b];
    a_bin = A[static_cast<Eigen::Index>(b % BINS_PER_CHUNK)];
    for (Eigen::Index i = 0; i < n; ++i) h(i) = H[static_cast<std::size_t>(i) * S + b];
    double smax = 0.0, smin = 0.0;
    int kept = 0;
    double lmin = 0.0, lmax = 0.0;
    if (a_bin.allFinite()) {
      // Only the lower triangle of AᴴA is formed and read.
      gram.setZero();
      gram.selfadjointView<Eigen::Lower>().rankUpdate(a_bin.adjoint());
      tri.compute(gram);
      tri_diag = tri.diagonal();
      tri_sub = tri.subDiagonal();
      eig.computeFromTridiagonal(tri_diag, tri_sub, Eigen::EigenvaluesOnly);
      if (eig.info() == Eigen::Success) {
        lmin = eig.eigenvalues()(0);
        lmax = eig.eigenvalues()(n - 1);
      }
    }
    if (std::isfinite(lmax) && lmin > 0.0 && lmin >= FAST_MIN_EIG_RATIO * lmax) {
      smax = std::sqrt(lmax);
      smin = std::sqrt(lmin);
      lu.compute(a_bin);
      q.noalias() = lu.solve(h);
      kept = static_cast<int>(n);
    } else {
      svd.compute(a_bin);
      if (svd.info() != Eigen::Success) {
        throw std::invalid_argument(
            fmt::format("the cluster geometry cannot be solved: SVD input at {} Hz is not finite",
                        pyfmt::format_g(f[k], 6)));
      }
      const auto& s = svd.singularValues();
      smax = s(0);
      smin = s(n - 1);
      const double thr = SVD_RCOND * smax;
      t.noalias() = svd.matrixU().adjoint() * h;
      for (Eigen::Index i = 0; i < n; ++i) {
        // A zero singular value cannot be inverted, whatever the threshold.
        if (s(i) >= thr && s(i) > 0.0) {
          t(i) /= s(i);
          ++kept;
        } else {
          t(i) = 0.0;
        }
      }
      q.noalias() = svd.matrixV() * t;
    }
    q *= w[k];
    for (Eigen::Index i = 0; i < n; ++i) Q[static_cast<std::size_t>(i) * S + b] = q(i);

    const double cond = smax / std::max(smin, smax * 1e-300);
    st.cond_max_solved = b == 0 ? cond : std::max(st.cond_max_solved, cond);
    st.rank_min = std::min(st.rank_min, kept);
    if (kept < n) ++st.n_truncated;
    if (w[k] >= 1.0) cond_full.push_back(cond);
  }
  if (!cond_full.empty()) {
    st.cond_max = *std::max_element(cond_full.begin(), cond_full.end());
    st.cond_median = pyfmt::median(std::move(cond_full));
  }
  return NotionalSolution{rows_from_bins(Q, n, M, N, solved), st};
}

Matrix notional_signatures(const Matrix& nfh, const std::vector<Cluster>& clusters,
                           const std::vector<double>& depths, double dt, double c, double R,
                           const std::vector<double>& nfh_height,
                           const std::optional<Band>& taper) {
  return notional_solve(nfh, clusters, depths, dt, c, R, nfh_height, taper).notionals;
}

// ---- forward model and validation -----------------------------------------------------------

Matrix reconstruct_nfh(const Matrix& q, const std::vector<Cluster>& clusters,
                       const std::vector<double>& depths, double dt,
                       const std::vector<double>& heights, double c, double R,
                       const std::optional<double>& f_max) {
  const Eigen::Index n = q.rows(), N = q.cols();
  if (static_cast<std::size_t>(n) != clusters.size()) {
    throw std::invalid_argument(
        fmt::format("{} notional signatures for {} clusters", n, clusters.size()));
  }
  check_interval(dt);
  const auto [r, g] = _distances(clusters, depths, heights);
  const long long M = _pad_len(N);
  const long long K = M / 2 + 1;
  const std::vector<double> all_f = bin_frequencies(M, dt, K);
  std::vector<std::size_t> kept;
  std::vector<double> f;
  for (std::size_t k = 0; k < all_f.size(); ++k) {
    if (!f_max || *f_max == 0.0 || all_f[k] <= *f_max) {
      kept.push_back(k);
      f.push_back(all_f[k]);
    }
  }
  const std::size_t S = kept.size();
  const auto Q = spectra_at(q, M, kept);
  std::vector<std::complex<double>> H(Q.size(), std::complex<double>(0.0, 0.0));
  MatrixStack A;
  for (std::size_t b = 0; b < S; ++b) {
    if (b % BINS_PER_CHUNK == 0) {
      const std::size_t end = std::min(S, b + BINS_PER_CHUNK);
      A = propagation_matrix({f.begin() + static_cast<std::ptrdiff_t>(b),
                              f.begin() + static_cast<std::ptrdiff_t>(end)},
                             r, g, c, R);
    }
    const auto a = A[static_cast<Eigen::Index>(b % BINS_PER_CHUNK)];
    for (Eigen::Index i = 0; i < n; ++i) {
      std::complex<double> sum(0.0, 0.0);
      for (Eigen::Index j = 0; j < n; ++j) {
        sum += mul(a(i, j), Q[static_cast<std::size_t>(j) * S + b]);
      }
      H[static_cast<std::size_t>(i) * S + b] = sum;
    }
  }
  return rows_from_bins(H, n, M, N, kept);
}

Matrix band_limit(const Matrix& x, double dt, const std::optional<Band>& taper) {
  check_interval(dt);
  const Eigen::Index L = x.cols();
  const long long M = _pad_len(L);
  const long long K = M / 2 + 1;
  const std::vector<double> w = solve_taper(bin_frequencies(M, dt, K), taper, dt);
  std::vector<std::complex<double>> spec(static_cast<std::size_t>(K));
  Matrix out(x.rows(), L);
  for (Eigen::Index i = 0; i < x.rows(); ++i) {
    detail::rfft(x.row(i).data(), static_cast<std::size_t>(L), static_cast<std::size_t>(M),
                 spec.data());
    for (long long k = 0; k < K; ++k)
      spec[static_cast<std::size_t>(k)] *= w[static_cast<std::size_t>(k)];
    detail::irfft(spec.data(), static_cast<std::size_t>(M), out.row(i).data(),
                  static_cast<std::size_t>(L));
  }
  return out;
}

std::vector<double> band_limit(const std::vector<double>& x, double dt,
                               const std::optional<Band>& taper) {
  Matrix m(1, static_cast<Eigen::Index>(x.size()));
  std::copy(x.begin(), x.end(), m.data());
  const Matrix y = band_limit(m, dt, taper);
  return std::vector<double>(y.data(), y.data() + y.size());
}

Json ValidationRecord::to_json() const {
  auto opt = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  Json rows = Json::object();
  for (const auto& [key, row] : clusters) {
    rows[key] = Json{{"ch", row.ch},
                     {"corr", opt(row.corr)},
                     {"nrms", row.nrms},
                     {"peak_err", opt(row.peak_err)}};
  }
  return Json{{"clusters", std::move(rows)}, {"n", n},
              {"corr_min", opt(corr_min)},   {"corr_median", opt(corr_median)},
              {"nrms_max", opt(nrms_max)},   {"nrms_median", opt(nrms_median)}};
}

namespace {

std::optional<ValidationRow> compare_window(const double* m, const double* p, std::size_t len,
                                            int spare) {
  if (len < 8) return std::nullopt;
  if (std::all_of(m, m + len, [](double v) { return v == 0.0; })) return std::nullopt;
  const double nl = static_cast<double>(len);
  double mm = 0.0, mp = 0.0, sq = 0.0, err = 0.0;
  double m_lo = m[0], m_hi = m[0], p_lo = p[0], p_hi = p[0];
  for (std::size_t k = 0; k < len; ++k) {
    mm += m[k];
    mp += p[k];
    sq += m[k] * m[k];
    err += (m[k] - p[k]) * (m[k] - p[k]);
    m_lo = std::min(m_lo, m[k]);
    m_hi = std::max(m_hi, m[k]);
    p_lo = std::min(p_lo, p[k]);
    p_hi = std::max(p_hi, p[k]);
  }
  mm /= nl;
  mp /= nl;
  double vm = 0.0, vp = 0.0, cov = 0.0;
  for (std::size_t k = 0; k < len; ++k) {
    vm += (m[k] - mm) * (m[k] - mm);
    vp += (p[k] - mp) * (p[k] - mp);
    cov += (m[k] - mm) * (p[k] - mp);
  }
  ValidationRow row;
  row.ch = spare;
  if (std::sqrt(vm / nl) > 0.0 && std::sqrt(vp / nl) > 0.0) {
    row.corr = std::clamp(cov / std::sqrt(vm * vp), -1.0, 1.0);
  }
  row.nrms = std::sqrt(err / nl) / std::sqrt(sq / nl);
  const double pm = m_hi - m_lo;
  if (pm > 0.0) row.peak_err = ((p_hi - p_lo) - pm) / pm;
  return row;
}

}  // namespace

ValidationRecord validate_hydrophones(const TraceMap& traces, const Matrix& q,
                                      const std::vector<Cluster>& clusters,
                                      const std::vector<double>& depths, double dt,
                                      const std::vector<std::vector<int>>& used, const Json& cfg) {
  ValidationRecord rec;
  if (used.size() != clusters.size()) {
    throw std::invalid_argument(
        fmt::format("{} channel lists in use for {} clusters", used.size(), clusters.size()));
  }
  const auto live_list = live_channels(traces);
  const std::set<int> live(live_list.begin(), live_list.end());

  std::vector<std::optional<int>> spare(clusters.size());
  bool any_spare = false;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const std::set<int> taken(used[i].begin(), used[i].end());
    for (int c : clusters[i].channels()) {
      if (live.count(c) > 0 && taken.count(c) == 0) {
        spare[i] = c;
        any_spare = true;
        break;
      }
    }
  }
  if (!any_spare) return rec;

  const Eigen::Index n = q.cols();
  std::vector<double> heights(clusters.size());
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    if (spare[i]) {
      heights[i] = channel_height(*spare[i], cfg);
    } else {
      if (used[i].empty()) {
        throw std::invalid_argument(
            fmt::format("cluster {} has no hydrophone in use", clusters[i].cid()));
      }
      heights[i] = channel_height(used[i].front(), cfg);
    }
  }
  const double c = detail::required_number(cfg, "sound_speed");
  const double R = detail::required_number(cfg, "reflection");
  const double scale = detail::required_number(cfg, "nfh_scale");
  const double f_max = std::min(SOLVE_TAPER_HZ.second, 0.5 / dt);
  const Matrix pred = reconstruct_nfh(q, clusters, depths, dt, heights, c, R, f_max);

  TraceMap spare_traces;
  std::vector<std::vector<int>> lists(clusters.size());
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    if (!spare[i]) continue;
    lists[i] = {*spare[i]};
    const auto& x = traces.at(*spare[i]);
    spare_traces[*spare[i]].assign(
        x.begin(), x.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(x.size()), n));
  }
  Matrix raw = cluster_traces(spare_traces, clusters, scale, lists);
  Matrix meas = Matrix::Zero(raw.rows(), n);
  meas.leftCols(std::min(raw.cols(), n)) = raw.leftCols(std::min(raw.cols(), n));
  meas = band_limit(meas, dt, SOLVE_TAPER_HZ);

  const auto i0 = static_cast<Eigen::Index>(
      std::max(0LL, *pyfmt::round_int((SOURCE_T0_S + VALIDATION_WINDOW_S.first) / dt)));
  const auto i1 = static_cast<Eigen::Index>(
      std::min<long long>(n, *pyfmt::round_int((SOURCE_T0_S + VALIDATION_WINDOW_S.second) / dt)));
  const std::size_t len = i1 > i0 ? static_cast<std::size_t>(i1 - i0) : 0;

  for (std::size_t i = 0; i < clusters.size(); ++i) {
    if (!spare[i]) continue;
    const auto row_i = static_cast<Eigen::Index>(i);
    auto row =
        compare_window(meas.row(row_i).data() + i0, pred.row(row_i).data() + i0, len, *spare[i]);
    if (!row) continue;
    const std::string key = cluster_key(clusters[i].channels());
    auto it = std::find_if(rec.clusters.begin(), rec.clusters.end(),
                           [&](const auto& e) { return e.first == key; });
    if (it != rec.clusters.end()) {
      it->second = *row;
    } else {
      rec.clusters.emplace_back(key, *row);
    }
  }
  std::vector<std::optional<double>> corrs, nrms;
  for (const auto& [key, row] : rec.clusters) {
    corrs.push_back(row.corr);
    nrms.emplace_back(row.nrms);
  }
  rec.n = static_cast<int>(rec.clusters.size());
  rec.corr_min = detail::_summary(corrs, detail::Reduction::min);
  rec.corr_median = detail::_summary(corrs, detail::Reduction::median);
  rec.nrms_max = detail::_summary(nrms, detail::Reduction::max);
  rec.nrms_median = detail::_summary(nrms, detail::Reduction::median);
  return rec;
}

}  // namespace qv::farfield
