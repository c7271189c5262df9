// Per-shot cost of the signal measures on the worker thread: autocorrelation
// and similarity of every channel of one shot over the 0-120 ms window, by
// channel count and sample interval, both ways of correlating, and the P/B
// ratio of the same shot from its full 4 s traces.
//
// With QV_BENCH_DUMP_DIR set, every shot used is also written there as
// shot_<channels>_<tenths of ms>.npz (windows "w_<i>", reference
// autocorrelations "r_<i>"), so that bench/numpy_similarity.py can time NumPy
// on the very same arrays.
#include "core/processing/signal_metrics.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>

#include "core/common/npy.h"
#include "core/processing/signal_metrics_detail.h"

namespace {

using namespace qv::signal_metrics;

std::vector<float> hydrophone(std::size_t n, double dt_ms, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.02);
  std::vector<float> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * dt_ms;
    w[i] = static_cast<float>(std::exp(-t / 8.0) * std::sin(2 * std::numbers::pi * t / 6.0) +
                              0.3 * std::exp(-std::pow((t - 90.0) / 6.0, 2)) * std::sin(t) +
                              noise(rng));
  }
  return w;
}

struct Shot {
  std::vector<std::vector<float>> windows;    // 0-120 ms per channel
  std::vector<std::vector<float>> reference;  // reference autocorrelations
};

Shot make_shot(int channels, double dt_ms) {
  const auto n = static_cast<std::size_t>(120.0 / dt_ms);
  Shot s;
  for (int c = 0; c < channels; ++c) {
    s.windows.push_back(hydrophone(n, dt_ms, static_cast<unsigned>(c)));
    s.reference.push_back(
        *compute_autocorrelation_fast(hydrophone(n, dt_ms, 1000 + static_cast<unsigned>(c))));
  }
  if (const char* dir = std::getenv("QV_BENCH_DUMP_DIR")) {
    qv::npy::NamedArrays arrays;
    for (int c = 0; c < channels; ++c) {
      arrays.emplace_back("w_" + std::to_string(c),
                          qv::npy::Array::from_float(s.windows[static_cast<std::size_t>(c)]));
      arrays.emplace_back("r_" + std::to_string(c),
                          qv::npy::Array::from_float(s.reference[static_cast<std::size_t>(c)]));
    }
    qv::npy::write_npz(std::string(dir) + "/shot_" + std::to_string(channels) + "_" +
                           std::to_string(static_cast<int>(std::lround(dt_ms * 10))) + ".npz",
                       arrays);
  }
  return s;
}

// One shot's similarity row: every channel's autocorrelation and score.
void similarity_row(benchmark::State& state, detail::Engine engine) {
  const int channels = static_cast<int>(state.range(0));
  const double dt = static_cast<double>(state.range(1)) / 10.0;
  const Shot shot = make_shot(channels, dt);
  std::vector<float> row(static_cast<std::size_t>(channels));
  for (auto _ : state) {
    for (int c = 0; c < channels; ++c) {
      const auto ac =
          detail::compute_autocorrelation(shot.windows[static_cast<std::size_t>(c)], engine);
      const auto s =
          detail::similarity(std::span<const float>(shot.reference[static_cast<std::size_t>(c)]),
                             std::span<const float>(*ac), dt, engine);
      row[static_cast<std::size_t>(c)] = static_cast<float>(s.value_or(NAN));
    }
    benchmark::DoNotOptimize(row.data());
  }
  state.counters["channels"] = channels;
  state.counters["dt_ms"] = dt;
}

void BM_SimilarityRow(benchmark::State& state) { similarity_row(state, detail::Engine::automatic); }
void BM_SimilarityRowDirect(benchmark::State& state) {
  similarity_row(state, detail::Engine::direct);
}
void BM_SimilarityRowFft(benchmark::State& state) { similarity_row(state, detail::Engine::fft); }

// Arguments: channels, sample interval in tenths of a millisecond.
void shot_sizes(benchmark::internal::Benchmark* b) {
  for (int dt : {1, 5})
    for (int ch : {12, 24, 90}) b->Args({ch, dt});
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_SimilarityRow)->Apply(shot_sizes);
BENCHMARK(BM_SimilarityRowDirect)->Apply(shot_sizes);
BENCHMARK(BM_SimilarityRowFft)->Apply(shot_sizes);

// Where the direct sums stop paying: one channel at window lengths n.
void BM_AutocorrelationDirect(benchmark::State& state) {
  const auto w = hydrophone(static_cast<std::size_t>(state.range(0)), 0.5, 3);
  for (auto _ : state)
    benchmark::DoNotOptimize(detail::compute_autocorrelation(w, detail::Engine::direct));
}
void BM_AutocorrelationFft(benchmark::State& state) {
  const auto w = hydrophone(static_cast<std::size_t>(state.range(0)), 0.5, 3);
  for (auto _ : state)
    benchmark::DoNotOptimize(detail::compute_autocorrelation(w, detail::Engine::fft));
}
void BM_SimilarityDirect(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto a = *compute_autocorrelation_fast(hydrophone(n, 0.5, 3));
  const auto b = *compute_autocorrelation_fast(hydrophone(n, 0.5, 4));
  for (auto _ : state)
    benchmark::DoNotOptimize(detail::similarity(
        std::span<const float>(a), std::span<const float>(b), 0.01, detail::Engine::direct));
}
void BM_SimilarityFft(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto a = *compute_autocorrelation_fast(hydrophone(n, 0.5, 3));
  const auto b = *compute_autocorrelation_fast(hydrophone(n, 0.5, 4));
  for (auto _ : state)
    benchmark::DoNotOptimize(detail::similarity(
        std::span<const float>(a), std::span<const float>(b), 0.01, detail::Engine::fft));
}
void window_lengths(benchmark::internal::Benchmark* b) {
  for (int n : {60, 120, 240, 360, 480, 720, 1200}) b->Arg(n);
}
BENCHMARK(BM_AutocorrelationDirect)->Apply(window_lengths);
BENCHMARK(BM_AutocorrelationFft)->Apply(window_lengths);
BENCHMARK(BM_SimilarityDirect)->Apply(window_lengths);
BENCHMARK(BM_SimilarityFft)->Apply(window_lengths);

// P/B of the same shot from 4 s traces of every channel.
void BM_PeakToBubble(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const double dt = static_cast<double>(state.range(1)) / 10.0;
  const auto n = static_cast<std::size_t>(4000.0 / dt);
  ShotTraces traces;
  for (int c = 0; c < channels; ++c)
    traces.emplace_back(c + 1, hydrophone(n, dt, static_cast<unsigned>(c)));
  for (auto _ : state) benchmark::DoNotOptimize(compute_peak_to_bubble_for_shot_marine(traces, dt));
  state.counters["channels"] = channels;
  state.counters["dt_ms"] = dt;
}
BENCHMARK(BM_PeakToBubble)->Apply(shot_sizes);

}  // namespace
