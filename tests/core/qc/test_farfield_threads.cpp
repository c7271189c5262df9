// The engine is called from the worker, the GUI and report threads at once:
// transforms of new lengths planned concurrently must give the same figures
// as one thread does.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "core/qc/farfield.h"

namespace qv::farfield {
namespace {

std::vector<double> pulse(std::size_t n, std::size_t seed) {
  std::vector<double> x(n);
  for (std::size_t k = 0; k < n; ++k) {
    x[k] = std::sin(0.01 * static_cast<double>(k * (seed + 1))) *
           std::exp(-0.002 * static_cast<double>(k));
  }
  return x;
}

TEST(FarFieldThreads, ConcurrentCallsOnFreshLengthsMatchASingleThread) {
  constexpr std::size_t THREADS = 8;
  // Record lengths no other test uses, so that their plans are made here,
  // under contention; each length is over 2 s so the spectrum grid is its own.
  auto length = [](std::size_t t) { return 2311 + 97 * t; };
  std::vector<Spectrum> spectra(THREADS);
  std::vector<std::vector<double>> limited(THREADS);
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < THREADS; ++t) {
    pool.emplace_back([&, t] {
      const auto x = pulse(length(t), t);
      for (int repeat = 0; repeat < 5; ++repeat) {
        spectra[t] = amplitude_spectrum(x, 0.001);
        limited[t] = band_limit(x, 0.001, Band{100.0, 200.0});
      }
    });
  }
  for (auto& th : pool) th.join();
  for (std::size_t t = 0; t < THREADS; ++t) {
    const auto x = pulse(length(t), t);
    const Spectrum alone = amplitude_spectrum(x, 0.001);
    EXPECT_EQ(spectra[t].freqs_hz.size(), length(t) / 2 + 1);
    EXPECT_EQ(spectra[t].levels_db, alone.levels_db) << "thread " << t;
    EXPECT_EQ(limited[t], band_limit(x, 0.001, Band{100.0, 200.0})) << "thread " << t;
  }
}

}  // namespace
}  // namespace qv::farfield
