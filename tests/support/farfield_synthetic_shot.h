// A synthetic shot for the far-field tests and benchmark: every cluster radiates a known
// Ricker pulse, and each hydrophone records every cluster and every cluster's
// surface ghost, spread as 1/r and delayed by r/c, evaluated analytically at
// the exact path times (no FFT, no interpolation): what the solve must invert.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "core/qc/farfield.h"

namespace qv::testsupport {

using farfield::Cluster;

struct SyntheticShot {
  std::vector<Cluster> clusters;
  std::vector<double> depths;     // the depths the pulses were fired at
  std::vector<double> peak_hz;    // Ricker peak frequency per cluster
  std::vector<double> t0_s;       // pulse centre per cluster
  std::vector<double> amplitude;  // bar·m per cluster
  double c = 1500.0;
  double R = -1.0;

  // Cluster j's notional signature at time t.
  double notional(std::size_t j, double t) const {
    const double a = std::numbers::pi * peak_hz[j] * (t - t0_s[j]);
    return amplitude[j] * (1.0 - 2.0 * a * a) * std::exp(-a * a);
  }

  // The trace of a hydrophone `height` m above cluster i's centre, n samples.
  std::vector<double> hydrophone(std::size_t i, double height, std::size_t n, double dt) const {
    const Cluster& ci = clusters[i];
    const double zh = depths[i] - height;
    std::vector<double> x(n, 0.0);
    for (std::size_t j = 0; j < clusters.size(); ++j) {
      const Cluster& cj = clusters[j];
      const double d2 = i == j ? ci.gun_spread_m() * ci.gun_spread_m()
                               : std::pow(ci.x() - cj.x(), 2) + std::pow(ci.y() - cj.y(), 2);
      const double r = std::sqrt(d2 + std::pow(zh - depths[j], 2));
      const double g = std::sqrt(d2 + std::pow(zh + depths[j], 2));
      for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) * dt;
        x[k] += notional(j, t - r / c) / r + R * notional(j, t - g / c) / g;
      }
    }
    return x;
  }

  // The vertical far field (direct arrivals aligned), n samples.
  std::vector<double> far_field(std::size_t n, double dt) const {
    std::vector<double> x(n, 0.0);
    for (std::size_t j = 0; j < clusters.size(); ++j) {
      for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) * dt;
        x[k] += notional(j, t) + R * notional(j, t - 2.0 * depths[j] / c);
      }
    }
    return x;
  }
};

// n clusters at about 6 m in strings of eight 3 m apart, strings 8 m apart,
// each read by channels 2i+1 (odd) and 2i+2 (even), with a gun spread of
// 0.5 m and one gun (number 10 + i) per cluster.
inline SyntheticShot line_of_clusters(std::size_t n) {
  SyntheticShot s;
  for (std::size_t i = 0; i < n; ++i) {
    const int odd = static_cast<int>(2 * i + 1);
    s.clusters.emplace_back(static_cast<int>(i + 1), 3.0 * static_cast<double>(i % 8),
                            8.0 * static_cast<double>(i / 8) + 0.4 * static_cast<double>(i % 3),
                            6.0, std::vector<int>{odd, odd + 1},
                            std::vector<int>{static_cast<int>(10 + i)}, 0.5);
    s.depths.push_back(5.6 + 0.1 * static_cast<double>(i % 5));
    s.peak_hz.push_back(35.0 + 4.0 * static_cast<double>(i % 4));
    s.t0_s.push_back(0.05 + 0.0007 * static_cast<double>(i % 3));
    s.amplitude.push_back(1.5 + 0.25 * static_cast<double>(i % 2));
  }
  return s;
}

}  // namespace qv::testsupport
