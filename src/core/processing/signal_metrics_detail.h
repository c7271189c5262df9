// The two ways the correlations of signal_metrics can be computed (direct sums
// and FFTs of just enough points to keep them linear), exposed so tests can
// check one against the other and the benchmark can time both. Callers use
// signal_metrics.h; the automatic choice picks the faster way by size.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace qv::signal_metrics::detail {

enum class Engine { automatic, direct, fft };

// r[j] = sum_i y[i] * y[i + j] for j = 0 .. max_lag (r has max_lag + 1 values).
void autocorrelation(std::span<const double> y, std::size_t max_lag, double* r, Engine engine);

// The largest |c(k)| over -max_lag <= k <= max_lag, where
// c(k) = sum_i a[i + k] * b[i] over the indices where both exist; a and b have
// the same length.
double cross_correlation_peak(std::span<const double> a, std::span<const double> b,
                              std::size_t max_lag, Engine engine);

std::optional<std::vector<float>> compute_autocorrelation(std::span<const float> window_data,
                                                          Engine engine);
std::optional<double> similarity(std::optional<std::span<const float>> ref_ac,
                                 std::optional<std::span<const float>> test_ac, double dt_ms,
                                 Engine engine);

}  // namespace qv::signal_metrics::detail
