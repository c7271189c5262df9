// The drift series: baseline, EWMA and CUSUM charts, opening and closing.
#include <gtest/gtest.h>

#include <cmath>

#include "core/qc/drift_qc.h"

namespace qv::drift_qc {
namespace {

DriftQcConfig example_cfg() {
  DriftQcConfig c;
  c.baseline_shots = 5;
  return c;  // lam 0.2, L 3.0, k 0.5, h 5.0, min_fraction 0.3, recover 20
}

TEST(DriftSeries, WorkedExampleOpensOnTheFifthAndClosesOnTheTwentyThird) {
  Series s(example_cfg(), "timing");
  for (double x : {0.0, 0.1, -0.1, 0.0, 0.0}) {
    const auto [t, shift] = s.add(x, 1.0);
    EXPECT_FALSE(t.has_value());
    EXPECT_EQ(shift, 0.0);
  }
  ASSERT_EQ(s.mu(), 0.0);
  EXPECT_EQ(s.sigma(), 0.05);  // the deviations' median is 0: the floor holds
  EXPECT_NEAR(s.ewma_limit(), 0.05, 1e-12);
  EXPECT_NEAR(s._threshold(1.0), 0.3, 1e-12);

  const std::vector<double> shifts = {0.1, 0.18, 0.244, 0.2952, 0.33616};
  for (std::size_t i = 0; i < shifts.size(); ++i) {
    const auto [t, shift] = s.add(0.5, 1.0);
    EXPECT_NEAR(shift, shifts[i], 1e-12) << i;
    if (i == 0) {
      EXPECT_GT(s.cp(), 5.0);  // the CUSUM signals at once (9.5)
    }
    EXPECT_EQ(t.has_value(), i == 4) << "reading " << i + 1;
    if (t) {
      EXPECT_EQ(*t, OPEN);
    }
  }
  s.event = std::make_shared<DriftEvent>();

  for (int n = 1; n <= 23; ++n) {
    const auto [t, shift] = s.add(0.0, 1.0);
    if (n == 4) {
      EXPECT_NEAR(shift, 0.1377, 1e-4);
      EXPECT_EQ(s.calm(), 1);
    }
    EXPECT_EQ(t.has_value(), n == 23) << "calm reading " << n;
    if (t) {
      EXPECT_EQ(*t, CLOSE);
    }
  }
  EXPECT_EQ(s.calm(), 0);
  EXPECT_EQ(s.cp(), 0.0);
  EXPECT_EQ(s.cn(), 0.0);
}

// A pressure series settled at mu 0 with sigma at its floor, 10 psi.
Series settled(DriftQcConfig cfg) {
  cfg.baseline_shots = 5;
  Series s(cfg, "pressure");
  for (int i = 0; i < 5; ++i) s.add(0.0, std::nullopt);
  return s;
}

TEST(DriftSeries, ChartsSignalOnlyStrictlyBeyondTheirLimits) {
  DriftQcConfig cfg;
  cfg.lam = 1.0;  // the EWMA is the reading itself: shift = x
  cfg.L = 3.0;    // EWMA limit = 3 sigma = 30
  cfg.k = 0.0;
  cfg.h = 30.0;  // keep the CUSUM quiet
  {
    Series s = settled(cfg);
    ASSERT_EQ(s.sigma(), 10.0);
    ASSERT_EQ(s.ewma_limit(), 30.0);
    EXPECT_FALSE(s.add(30.0, 1.0).first.has_value());  // a shift equal to the limit
    Series t = settled(cfg);
    EXPECT_EQ(t.add(std::nextafter(30.0, 31.0), 1.0).first, OPEN);
  }
  {
    // A CUSUM equal to h does not signal; a shift equal to the threshold opens.
    cfg.k = 1.0;
    cfg.h = 2.0;
    Series s = settled(cfg);
    EXPECT_FALSE(s.add(30.0, 1.0).first.has_value());  // u = 3: cp = 2 = h, EWMA at its limit
    EXPECT_EQ(s.cp(), 2.0);
    EXPECT_EQ(s.add(30.0, 1.0).first, OPEN);  // cp = 4 > h; shift 30 = threshold
  }
}

TEST(DriftSeries, ThresholdAndCalmEdges) {
  DriftQcConfig cfg;
  cfg.lam = 1.0;
  cfg.L = 2.0;  // EWMA limit 20
  cfg.k = 0.0;
  cfg.h = 1.0;
  cfg.min_fraction = 0.5;
  cfg.recover_shots = 2;
  Series s = settled(cfg);
  // Tolerance 100: the material shift is 50. 49.99 signals but is not material.
  EXPECT_FALSE(s.add(49.99, 100.0).first.has_value());
  EXPECT_EQ(s.add(50.0, 100.0).first, OPEN);
  s.event = std::make_shared<DriftEvent>();
  // Tolerance 40: threshold max(20, 20) = 20, calm below 10. Each reading uses its own band.
  EXPECT_FALSE(s.add(5.0, 40.0).first.has_value());
  EXPECT_EQ(s.calm(), 1);
  EXPECT_FALSE(s.add(10.0, 40.0).first.has_value());  // exactly half is not calm
  EXPECT_EQ(s.calm(), 0);
  EXPECT_FALSE(s.add(0.0, 40.0).first.has_value());
  EXPECT_EQ(s.add(0.0, 40.0).first, CLOSE);
  // Without a tolerance the material shift is 3 sigma, whatever min_fraction says.
  EXPECT_EQ(s._threshold(std::nullopt), 30.0);
  EXPECT_EQ(s._threshold(0.0), 30.0);
  EXPECT_EQ(s._threshold(100.0), 50.0);
}

TEST(DriftSeries, OneReadingAsLargeAsTheLimitCannotOpenWithTheDefaults) {
  Series s = settled(DriftQcConfig{});
  // From a settled EWMA one reading moves the shift by lam x (x - mu) = 0.2 x
  // tol, below min_fraction 0.3 x tol, although the CUSUM signals.
  EXPECT_FALSE(s.add(100.0, 100.0).first.has_value());
  EXPECT_GT(s.cp(), 5.0);
  EXPECT_NEAR(s.z() - *s.mu(), 20.0, 1e-9);
  // With the defaults the EWMA limit equals sigma.
  EXPECT_NEAR(s.ewma_limit(), *s.sigma(), 1e-12);
}

}  // namespace
}  // namespace qv::drift_qc
