// The notional-source solve, the forward model and the hydrophone validation,
// checked against a shot whose hydrophones were computed analytically.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "core/qc/farfield.h"
#include "core/qc/farfield_detail.h"
#include "support/farfield_synthetic_shot.h"

namespace qv::farfield {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::SyntheticShot;

constexpr double PI = std::numbers::pi;

Matrix nfh_matrix(const SyntheticShot& s, const std::vector<double>& heights, std::size_t n,
                  double dt) {
  Matrix m(static_cast<Eigen::Index>(s.clusters.size()), static_cast<Eigen::Index>(n));
  for (std::size_t i = 0; i < s.clusters.size(); ++i) {
    const auto x = s.hydrophone(i, heights.size() == 1 ? heights[0] : heights[i], n, dt);
    for (std::size_t k = 0; k < n; ++k)
      m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(k)) = x[k];
  }
  return m;
}

Matrix notional_matrix(const SyntheticShot& s, std::size_t n, double dt) {
  Matrix m(static_cast<Eigen::Index>(s.clusters.size()), static_cast<Eigen::Index>(n));
  for (std::size_t j = 0; j < s.clusters.size(); ++j) {
    for (std::size_t k = 0; k < n; ++k) {
      m(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(k)) = s.notional(j, k * dt);
    }
  }
  return m;
}

// ---- geometry and band -----------------------------------------------------------------------

TEST(FarFieldSolveGrid, PadsToAPowerOfTwoOfAtLeastTwiceTheRecord) {
  const std::vector<std::pair<long long, long long>> cases = {
      {5120, 16384}, {4096, 8192}, {2048, 4096}, {3, 8}, {1, 2}, {0, 2}};
  for (const auto& [n, m] : cases) EXPECT_EQ(detail::_pad_len(n), m) << n;
}

TEST(FarFieldSolveGrid, TaperWeightsFollowTheBandCappedAtNyquist) {
  struct Case {
    double dt;
    std::optional<Band> taper;
    std::vector<double> f, w;
  };
  const double third = 1000.0 / 3.0;  // 2/3 of a 500 Hz Nyquist
  const std::vector<Case> cases = {
      {0.0005, SOLVE_TAPER_HZ, {0, 600, 750, 899.9, 900, 950}, {1, 1, 0.5, 0.0, 0, 0}},
      {0.001, SOLVE_TAPER_HZ, {third, (third + 500.0) / 2.0, 500}, {1, 0.5, 0}},
      {0.001, std::nullopt, {0, 250, 500}, {1, 1, 1}},
      {0.001, Band{100, 50}, {99, 100, 101}, {1, 1, 0}},
  };
  for (const auto& c : cases) {
    const auto w = solve_taper(c.f, c.taper, c.dt);
    ASSERT_EQ(w.size(), c.w.size());
    for (std::size_t k = 0; k < w.size(); ++k) EXPECT_NEAR(w[k], c.w[k], 1e-6) << c.f[k] << " Hz";
  }
}

TEST(FarFieldSolveGeometry, OwnDistanceIncludesTheGunSpreadAndHeightsArePerCluster) {
  const std::vector<Cluster> cl = {Cluster(1, 0, 0, 6, {1}, {}, 0.5),
                                   Cluster(2, 4, 3, 6, {2}, {}, 0.0)};
  const auto [r, g] = detail::_distances(cl, {6.0, 7.0}, {1.0, 2.0});
  EXPECT_DOUBLE_EQ(r(0, 0), std::sqrt(0.25 + 1.0));
  EXPECT_DOUBLE_EQ(g(0, 0), std::sqrt(0.25 + 11.0 * 11.0));
  EXPECT_DOUBLE_EQ(r(0, 1), std::sqrt(25.0 + 2.0 * 2.0));    // hydrophone at 5 m, cluster at 7 m
  EXPECT_DOUBLE_EQ(g(1, 0), std::sqrt(25.0 + 11.0 * 11.0));  // hydrophone at 5 m, mirror at -6 m
  EXPECT_DOUBLE_EQ(r(1, 1), 2.0);
  // Changing cluster 2's height moves only row 2.
  const auto [r2, g2] = detail::_distances(cl, {6.0, 7.0}, {1.0, 1.5});
  EXPECT_EQ(r2.row(0), r.row(0));
  EXPECT_EQ(g2.row(0), g.row(0));
  EXPECT_NE(r2(1, 0), r(1, 0));
}

TEST(FarFieldSolveGeometry, RefusesClustersTheirHydrophonesCannotTellApart) {
  const Matrix nfh = Matrix::Ones(2, 16);
  const std::vector<Cluster> same = {Cluster(1, 0, 0, 6, {1}, {}, 0.5),
                                     Cluster(2, 0, 0, 6, {3}, {}, 0.5)};
  try {
    notional_solve(nfh, same, {6.0, 6.0}, 0.001);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "cluster 1's hydrophone is not nearer its own cluster than cluster 2 (1.12 m vs "
                 "1.00 m) - check the gun positions and the NFH height");
  }
  // The other cluster at the same distance as the own guns, to within 1e-9 m.
  const std::vector<Cluster> equal = {Cluster(1, 0, 0, 6, {1}, {}, 0.5),
                                      Cluster(2, 0.5, 0, 6, {3}, {}, 0.0)};
  EXPECT_THROW(notional_solve(nfh, equal, {6.0, 6.0}, 0.001), std::invalid_argument);
}

TEST(FarFieldSolveGeometry, ANonFiniteSystemGivesTheSolveMessageNotAResult) {
  struct Case {
    const char* what;
    std::vector<Cluster> clusters;
    std::vector<double> depths;
    std::vector<double> heights;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"hydrophone on its only gun", {Cluster(1, 0, 0, 6, {1})}, {6.0}, {0.0}},
      {"a depth that is no number",
       {Cluster(1, 0, 0, 6, {1}), Cluster(2, 5, 0, 6, {3})},
       {6.0, nan},
       {1.0}},
      {"a position that is no number",
       {Cluster(1, nan, 0, 6, {1}), Cluster(2, 5, 0, 6, {3})},
       {6.0, 6.0},
       {1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Matrix nfh = Matrix::Ones(static_cast<Eigen::Index>(c.clusters.size()), 32);
    try {
      notional_solve(nfh, c.clusters, c.depths, 0.001, 1500.0, -1.0, c.heights, SOLVE_TAPER_HZ);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("the cluster geometry cannot be solved: "));
    }
  }
}

TEST(FarFieldSolveGeometry, ABandWithNoBinLeftIsRefused) {
  const std::vector<Cluster> one = {Cluster(1, 0, 0, 6, {1}, {}, 0.5)};
  EXPECT_THROW(
      notional_solve(Matrix::Ones(1, 32), one, {6.0}, 0.001, 1500.0, -1.0, {1.0}, Band{-10.0, 0.0}),
      std::invalid_argument);
}

// ---- the solve
// -----------------------------------------------------------------------------------

TEST(FarFieldSolve, RecoversTheNotionalsOfAnAnalyticShot) {
  const double dt = 0.00025;
  const std::size_t n = 2048;
  for (const auto& heights : std::vector<std::vector<double>>{{1.0}, {0.9, 1.3, 0.9, 1.3, 0.9}}) {
    SCOPED_TRACE(heights.size());
    const SyntheticShot s = testsupport::line_of_clusters(5);
    const Matrix nfh = nfh_matrix(s, heights, n, dt);
    const NotionalSolution sol =
        notional_solve(nfh, s.clusters, s.depths, dt, s.c, s.R, heights, SOLVE_TAPER_HZ);
    ASSERT_EQ(sol.notionals.rows(), 5);
    ASSERT_EQ(sol.notionals.cols(), static_cast<Eigen::Index>(n));
    const Matrix truth = notional_matrix(s, n, dt);
    for (Eigen::Index j = 0; j < 5; ++j) {
      const double peak = truth.row(j).cwiseAbs().maxCoeff();
      EXPECT_LT((sol.notionals.row(j) - truth.row(j)).cwiseAbs().maxCoeff(), 1e-4 * peak) << j;
    }
    EXPECT_EQ(sol.stability.n_unknowns, 5);
    EXPECT_EQ(sol.stability.rank_min, 5);
    EXPECT_EQ(sol.stability.n_truncated, 0);
    ASSERT_TRUE(sol.stability.cond_median && sol.stability.cond_max);
    EXPECT_GE(*sol.stability.cond_median, 1.0);
    EXPECT_LE(*sol.stability.cond_max, sol.stability.cond_max_solved);
  }
}

TEST(FarFieldSolve, APoorlyConditionedArrayIsStillSolvedWithoutTruncation) {
  // Two clusters 1 cm apart: a condition number near 1e4 to 1e5, far from the
  // 1e6 at which a direction would be dropped.
  SyntheticShot s;
  s.clusters = {Cluster(1, 0.0, 0.0, 6.0, {1, 2}, {10}), Cluster(2, 0.01, 0.0, 6.0, {3, 4}, {11})};
  s.depths = {6.0, 6.0};
  s.peak_hz = {40.0, 45.0};
  s.t0_s = {0.05, 0.051};
  s.amplitude = {1.0, 1.5};
  const double dt = 0.0005;
  const std::size_t n = 1024;
  const auto sol = notional_solve(nfh_matrix(s, {1.0}, n, dt), s.clusters, s.depths, dt, s.c, s.R,
                                  {1.0}, SOLVE_TAPER_HZ);
  EXPECT_GT(*sol.stability.cond_max, 1e4);
  EXPECT_EQ(sol.stability.n_truncated, 0);
  EXPECT_EQ(sol.stability.rank_min, 2);
  const Matrix truth = notional_matrix(s, n, dt);
  for (Eigen::Index j = 0; j < 2; ++j) {
    EXPECT_LT((sol.notionals.row(j) - truth.row(j)).cwiseAbs().maxCoeff(), 1e-4) << j;
  }
}

TEST(FarFieldSolve, ASingleClusterSpectrumIsHOverATimesTheWeight) {
  // Expected by a direct DFT of length M = 128, independent of the FFT code.
  const std::size_t N = 64, M = 128;
  const double dt = 0.0005, c = 1500.0, R = -1.0, z = 6.0, h = 0.9, spread = 0.4;
  std::vector<double> x(N);
  for (std::size_t t = 0; t < N; ++t) x[t] = std::sin(0.37 * t) * std::exp(-0.05 * t) + 0.01 * t;
  const double r = std::hypot(spread, h), g = std::hypot(spread, 2 * z - h);
  std::vector<double> f(M / 2 + 1);
  for (std::size_t k = 0; k < f.size(); ++k) f[k] = k / (M * dt);
  const auto w = solve_taper(f, SOLVE_TAPER_HZ, dt);
  std::vector<std::complex<double>> Q(M / 2 + 1);
  for (std::size_t k = 0; k < Q.size(); ++k) {
    std::complex<double> H(0, 0);
    for (std::size_t t = 0; t < N; ++t) H += x[t] * std::polar(1.0, -2 * PI * k * t / double(M));
    const auto A = std::polar(1.0 / r, -2 * PI * f[k] * r / c) +
                   R * std::polar(1.0 / g, -2 * PI * f[k] * g / c);
    Q[k] = H / A * w[k];
  }
  std::vector<double> expected(N);
  for (std::size_t t = 0; t < N; ++t) {
    double s = Q[0].real() + Q[M / 2].real() * std::cos(PI * t);
    for (std::size_t k = 1; k < M / 2; ++k)
      s += 2.0 * (Q[k] * std::polar(1.0, 2 * PI * k * t / double(M))).real();
    expected[t] = s / M;
  }
  Matrix nfh(1, static_cast<Eigen::Index>(N));
  for (std::size_t t = 0; t < N; ++t) nfh(0, static_cast<Eigen::Index>(t)) = x[t];
  const auto sol = notional_solve(nfh, {Cluster(1, 0, 0, z, {1}, {}, spread)}, {z}, dt, c, R, {h},
                                  SOLVE_TAPER_HZ);
  for (std::size_t t = 0; t < N; ++t) {
    EXPECT_NEAR(sol.notionals(0, static_cast<Eigen::Index>(t)), expected[t], 1e-9) << t;
  }
  EXPECT_EQ(sol.stability.cond_max_solved, 1.0);
  EXPECT_EQ(sol.stability.rank_min, 1);
  EXPECT_EQ(sol.stability.n_truncated, 0);
}

TEST(FarFieldSolve, NearlyCoincidentClustersLoseADirectionInEveryBin) {
  // 1e-4 m apart: 5e-9 m further than the own guns, so the geometry passes.
  const std::vector<Cluster> cl = {Cluster(1, 0, 0, 6, {1}), Cluster(2, 1e-4, 0, 6, {3})};
  Matrix nfh = Matrix::Zero(2, 64);
  nfh(0, 5) = 1.0;
  nfh(1, 9) = 1.0;
  const auto sol = notional_solve(nfh, cl, {6.0, 6.0}, 0.001);  // no taper: every bin
  EXPECT_EQ(sol.stability.n_truncated, 65);
  EXPECT_EQ(sol.stability.rank_min, 1);
  EXPECT_GT(sol.stability.cond_max_solved, 1e6);
  EXPECT_TRUE(sol.notionals.allFinite());
}

TEST(FarFieldSolve, NoFullWeightBinLeavesTheFullBandFiguresEmpty) {
  const std::vector<Cluster> one = {Cluster(1, 0, 0, 6, {1}, {}, 0.5)};
  const auto sol = notional_solve(Matrix::Ones(1, 32), one, {6.0}, 0.001, 1500.0, -1.0, {1.0},
                                  Band{-10.0, 100.0});
  EXPECT_FALSE(sol.stability.cond_median);
  EXPECT_FALSE(sol.stability.cond_max);
  EXPECT_EQ(sol.stability.cond_max_solved, 1.0);
  const Json j = sol.stability.to_json();
  EXPECT_TRUE(j["cond_median"].is_null());
  EXPECT_EQ(j.size(), 6u);
  EXPECT_EQ(j.begin().key(), "cond_median");
}

// ---- forward model and band limit ------------------------------------------------------------

TEST(FarFieldForwardModel, PredictsTheAnalyticHydrophones) {
  const double dt = 0.00025;
  const std::size_t n = 2048;
  const SyntheticShot s = testsupport::line_of_clusters(4);
  const Matrix q = notional_matrix(s, n, dt);
  const std::vector<double> heights = {1.3, 0.9, 1.3, 0.9};
  for (const std::optional<double>& f_max :
       {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{900.0}}) {
    const Matrix pred = reconstruct_nfh(q, s.clusters, s.depths, dt, heights, s.c, s.R, f_max);
    ASSERT_EQ(pred.cols(), static_cast<Eigen::Index>(n));
    const Matrix truth = nfh_matrix(s, heights, n, dt);
    for (Eigen::Index i = 0; i < 4; ++i) {
      const double peak = truth.row(i).cwiseAbs().maxCoeff();
      EXPECT_LT((pred.row(i) - truth.row(i)).cwiseAbs().maxCoeff(), 1e-4 * peak) << i;
    }
  }
}

TEST(FarFieldForwardModel, BandLimitKeepsThePassBandAndShapes) {
  const double dt = 0.00025;
  Matrix x(2, 1000);
  for (Eigen::Index k = 0; k < 1000; ++k) {
    x(0, k) = std::sin(2 * PI * 100.0 * k * dt);
    x(1, k) = std::sin(2 * PI * 1500.0 * k * dt);
  }
  const Matrix same = band_limit(x, dt, std::nullopt);
  EXPECT_LT((same - x).cwiseAbs().maxCoeff(), 1e-12);
  const Matrix y = band_limit(x, dt, SOLVE_TAPER_HZ);
  ASSERT_EQ(y.rows(), 2);
  ASSERT_EQ(y.cols(), 1000);
  // Away from the record's ends the 100 Hz tone passes and 1500 Hz is gone.
  EXPECT_LT((y.row(0) - x.row(0)).segment(200, 600).cwiseAbs().maxCoeff(), 0.02);
  EXPECT_LT(y.row(1).segment(200, 600).cwiseAbs().maxCoeff(), 0.02);
  const auto one =
      band_limit(std::vector<double>(x.row(0).data(), x.row(0).data() + 1000), dt, SOLVE_TAPER_HZ);
  EXPECT_EQ(Eigen::Map<const Eigen::RowVectorXd>(one.data(), 1000), y.row(0));
}

// ---- validation
// ------------------------------------------------------------------------------------

struct ValidationFixture {
  double dt = 0.00025;
  std::size_t n = 2048;
  SyntheticShot shot = testsupport::line_of_clusters(3);
  TraceMap traces;
  Json cfg = Json::parse(
      R"({"sound_speed": 1500.0, "reflection": -1.0, "nfh_scale": 1.0,
          "nfh_height_odd_m": 0.9, "nfh_height_even_m": 1.3})");

  ValidationFixture() {
    for (std::size_t i = 0; i < shot.clusters.size(); ++i) {
      traces[2 * static_cast<int>(i) + 1] = shot.hydrophone(i, 0.9, n, dt);
      traces[2 * static_cast<int>(i) + 2] = shot.hydrophone(i, 1.3, n, dt);
    }
  }
  std::vector<std::vector<int>> odd_used() const { return {{1}, {3}, {5}}; }
  ValidationRecord run(const Matrix& q, const std::vector<std::vector<int>>& used) const {
    return validate_hydrophones(traces, q, shot.clusters, shot.depths, dt, used, cfg);
  }
  Matrix truth() const { return notional_matrix(shot, n, dt); }
};

TEST(FarFieldValidation, SparesPredictedFromTheTrueNotionalsMatchTheirRecording) {
  const ValidationFixture fx;
  const ValidationRecord rec = fx.run(fx.truth(), fx.odd_used());
  ASSERT_EQ(rec.n, 3);
  std::vector<std::string> keys;
  for (const auto& [key, row] : rec.clusters) {
    keys.push_back(key);
    ASSERT_TRUE(row.corr);
    EXPECT_NEAR(*row.corr, 1.0, 1e-6);
    EXPECT_LT(row.nrms, 1e-3);
    EXPECT_NEAR(*row.peak_err, 0.0, 1e-3);
  }
  EXPECT_THAT(keys, ElementsAre("1,2", "3,4", "5,6"));
  EXPECT_EQ(rec.clusters[1].second.ch, 4);
  EXPECT_NEAR(*rec.corr_min, 1.0, 1e-6);
  const Json j = rec.to_json();
  std::vector<std::string> top;
  for (const auto& [k, v] : j.items()) top.push_back(k);
  EXPECT_THAT(top,
              ElementsAre("clusters", "n", "corr_min", "corr_median", "nrms_max", "nrms_median"));
  EXPECT_EQ(j["clusters"]["3,4"]["ch"], 4);
}

TEST(FarFieldValidation, FiguresOfAScaledInvertedOrSilentPrediction) {
  struct Case {
    const char* what;
    double scale;     // measured = scale x recorded
    bool zero_model;  // predict from all-zero notionals
    std::optional<double> corr;
    double nrms;
    std::optional<double> peak_err;
  };
  const std::vector<Case> cases = {
      {"prediction twice the measurement", 0.5, false, 1.0, 1.0, 1.0},
      {"prediction the negated measurement", -1.0, false, -1.0, 2.0, 0.0},
      {"constant prediction", 1.0, true, std::nullopt, 1.0, -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ValidationFixture fx;
    fx.cfg["nfh_scale"] = c.scale;
    const Matrix q = c.zero_model ? Matrix::Zero(3, static_cast<Eigen::Index>(fx.n)) : fx.truth();
    const ValidationRecord rec = fx.run(q, fx.odd_used());
    ASSERT_EQ(rec.n, 3);
    const ValidationRow& row = rec.clusters[0].second;
    EXPECT_EQ(row.corr.has_value(), c.corr.has_value());
    if (c.corr) {
      EXPECT_NEAR(*row.corr, *c.corr, 1e-6);
    }
    EXPECT_NEAR(row.nrms, c.nrms, 2e-3);
    ASSERT_TRUE(row.peak_err);
    EXPECT_NEAR(*row.peak_err, *c.peak_err, 2e-3);
    if (!c.corr) {
      EXPECT_FALSE(rec.corr_min);
      EXPECT_FALSE(rec.corr_median);
      EXPECT_TRUE(rec.nrms_max);
    }
  }
}

TEST(FarFieldValidation, OnlyALiveUnreadHydrophoneIsASpare) {
  ValidationFixture fx;
  const Matrix q = fx.truth();
  // Both hydrophones read: nothing left to validate with.
  const ValidationRecord both = fx.run(q, {{1, 2}, {3, 4}, {5, 6}});
  EXPECT_EQ(both.n, 0);
  EXPECT_TRUE(both.clusters.empty());
  EXPECT_FALSE(both.corr_min || both.corr_median || both.nrms_max || both.nrms_median);
  // Cluster 2's even hydrophone is dead: no row for it, the others still validated.
  fx.traces[4].assign(fx.n, 0.25);
  const ValidationRecord dead = fx.run(q, fx.odd_used());
  std::vector<std::string> keys;
  for (const auto& [k, row] : dead.clusters) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("1,2", "5,6"));
  // Single-channel clusters have no spare.
  std::vector<Cluster> singles;
  for (const auto& c : fx.shot.clusters) {
    singles.emplace_back(c.cid(), c.x(), c.y(), c.z(), std::vector<int>{c.channels()[0]}, c.guns(),
                         c.gun_spread_m());
  }
  EXPECT_EQ(
      validate_hydrophones(fx.traces, q, singles, fx.shot.depths, fx.dt, fx.odd_used(), fx.cfg).n,
      0);
}

TEST(FarFieldValidation, TheFirstListedSpareIsUsed) {
  ValidationFixture fx;
  std::vector<Cluster> triples = fx.shot.clusters;
  triples[0] = Cluster(1, triples[0].x(), triples[0].y(), triples[0].z(), {1, 7, 2},
                       triples[0].guns(), triples[0].gun_spread_m());
  fx.traces[7] = fx.traces[2];
  const auto rec = validate_hydrophones(fx.traces, fx.truth(), triples, fx.shot.depths, fx.dt,
                                        fx.odd_used(), fx.cfg);
  ASSERT_FALSE(rec.clusters.empty());
  EXPECT_EQ(rec.clusters[0].first, "1,7,2");
  EXPECT_EQ(rec.clusters[0].second.ch, 7);
}

TEST(FarFieldValidation, TheWindowStartsTenMillisecondsBeforeSourceTime) {
  // i0 = 40 at 1 ms and 80 at 0.5 ms; fewer than 8 samples after it give no row.
  struct Case {
    double dt;
    std::size_t n;
    int rows;
  };
  for (const auto& c :
       std::vector<Case>{{0.001, 47, 0}, {0.001, 48, 1}, {0.0005, 87, 0}, {0.0005, 88, 1}}) {
    SCOPED_TRACE(testing::Message() << c.dt << " s, " << c.n << " samples");
    const std::vector<Cluster> one = {Cluster(1, 0, 0, 6, {1, 2}, {}, 0.5)};
    TraceMap traces;
    traces[1] = std::vector<double>(c.n, 0.0);
    traces[2] = std::vector<double>(c.n, 0.0);
    for (std::size_t k = 0; k < c.n; ++k) {
      traces[1][k] = std::sin(0.3 * k);
      traces[2][k] = std::cos(0.2 * k);
    }
    Matrix q = Matrix::Zero(1, static_cast<Eigen::Index>(c.n));
    q(0, 3) = 1.0;
    const Json cfg = Json::parse(R"({"sound_speed": 1500, "reflection": -1, "nfh_scale": 1})");
    EXPECT_EQ(validate_hydrophones(traces, q, one, {6.0}, c.dt, {{1}}, cfg).n, c.rows);
  }
}

TEST(FarFieldValidation, SummaryDropsNullsAndTakesTheMedianOfAnEvenCount) {
  using detail::Reduction;
  EXPECT_DOUBLE_EQ(*detail::_summary({0.2, std::nullopt, 0.4}, Reduction::median), 0.3);
  EXPECT_EQ(detail::_summary({0.2, 0.4}, Reduction::max), 0.4);
  EXPECT_EQ(detail::_summary({0.2, 0.4}, Reduction::min), 0.2);
  EXPECT_FALSE(detail::_summary({}, Reduction::median));
  EXPECT_FALSE(detail::_summary({std::nullopt, std::nullopt}, Reduction::min));
}

}  // namespace
}  // namespace qv::farfield
