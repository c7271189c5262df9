// round(x, n) must equal the exact decimal rounding of the binary value for
// every input, whichever way round_to computes it: checked against the
// correctly rounded fixed text read back (float(f"{x:.{n}f}") in Python).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>

#include "core/common/pyfmt.h"

namespace qv::pyfmt {
namespace {

double fixed_read_back(double x, int n) {
  const std::string text = format_fixed(x, n);
  double v = 0.0;
  const char* first = text.data() + (text[0] == '-' ? 1 : 0);
  std::from_chars(first, text.data() + text.size(), v);
  return text[0] == '-' ? -v : v;
}

TEST(RoundTo, AgreesWithTheExactFixedTextNearAndFarFromTies) {
  std::mt19937_64 rng(20261015);
  std::uniform_real_distribution<double> sp(-1e6, 1e7);
  std::uniform_int_distribution<int> digits(0, 6);
  for (int i = 0; i < 200000; ++i) {
    const int n = digits(rng);
    double x = sp(rng);
    if (i % 3 == 0) {
      // Values a few ulps either side of a decimal half: the hard cases.
      const double half = (std::floor(x * std::pow(10.0, n)) + 0.5) / std::pow(10.0, n);
      x = half;
      for (int k = i % 7; k > 0; --k) x = std::nextafter(x, (i & 1) ? INFINITY : -INFINITY);
    }
    const double got = round_to(x, n);
    const double want = fixed_read_back(x, n);
    ASSERT_TRUE(got == want && std::signbit(got) == std::signbit(want))
        << "round(" << repr_float(x) << ", " << n << ") gave " << repr_float(got) << ", exact "
        << repr_float(want);
  }
}

TEST(RoundTo, ShotPointCases) {
  struct Case {
    double x;
    int n;
    double want;
  };
  const std::vector<Case> cases = {
      {1648.0004, 3, 1648.0},
      {101.0006, 3, 101.001},
      {0.0625, 3, 0.062},
      {0.0635, 3, 0.064},
      {-0.0004, 3, -0.0},
      {1e-300, 3, 0.0},
      {2.675, 2, 2.67},
      {1001.5, 0, 1002.0},
      {1002.5, 0, 1002.0},
      {-2.5, 0, -2.0},
      {4503599627370497.0, 3, 4503599627370497.0},
  };
  for (const auto& c : cases) {
    const double got = round_to(c.x, c.n);
    EXPECT_TRUE(got == c.want && std::signbit(got) == std::signbit(c.want))
        << "round(" << repr_float(c.x) << ", " << c.n << ") = " << repr_float(got);
  }
}

}  // namespace
}  // namespace qv::pyfmt
