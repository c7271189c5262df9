// The shared real transforms: the sizes chosen for speed, and plans (estimated
// and measured) that invert each other.
#include <gtest/gtest.h>

#include <cmath>

#include "core/common/fft.h"

namespace qv::fft {
namespace {

TEST(FftSize, SmallestFastSizeNotBelowN) {
  struct Case {
    std::size_t n, size;
  };
  const std::vector<Case> cases = {{0, 1},       {1, 1},       {7, 8},      {11, 12},   {13, 15},
                                   {16, 16},     {17, 24},     {33, 40},    {360, 384}, {481, 512},
                                   {1800, 1920}, {2401, 2560}, {3841, 4096}};
  for (const auto& c : cases) EXPECT_EQ(good_size(c.n), c.size) << c.n;
  for (std::size_t n = 16; n < 5000; ++n) {
    const std::size_t m = good_size(n);
    ASSERT_GE(m, n);
    std::size_t r = m, twos = 0;
    while (r % 2 == 0) {
      r /= 2;
      ++twos;
    }
    ASSERT_GE(twos, 3u) << n;
    ASSERT_TRUE(r == 1 || r == 3 || r == 5 || r == 15) << n;
    if (n >= 48) {
      ASSERT_LE(3 * m, 4 * n) << n;
    }
  }
}

TEST(FftPlan, ForwardThenInverseGivesTheInputTimesTheSize) {
  for (const bool measured : {false, true}) {
    for (std::size_t n : {1u, 30u, 384u, 1920u}) {
      SCOPED_TRACE(std::to_string(n) + (measured ? " measured" : " estimated"));
      const RealPlan& plan = measured ? measured_real_plan(n) : real_plan(n);
      EXPECT_EQ(&plan, measured ? &measured_real_plan(n) : &real_plan(n));
      EXPECT_EQ(plan.size(), n);
      AlignedVector<double> x(n), back(n);
      for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(0.37 * static_cast<double>(i)) + 0.5;
      AlignedVector<std::complex<double>> bins(plan.bins());
      plan.forward(x.data(), bins.data());
      EXPECT_NEAR(
          bins[0].real(),
          [&] {
            double s = 0;
            for (double v : x) s += v;
            return s;
          }(),
          1e-9 * static_cast<double>(n));
      plan.inverse(bins.data(), back.data());
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_NEAR(back[i] / static_cast<double>(n), x[i], 1e-12) << i;
    }
  }
  EXPECT_THROW(real_plan(0), std::invalid_argument);
  EXPECT_THROW(measured_real_plan(0), std::invalid_argument);
}

}  // namespace
}  // namespace qv::fft
