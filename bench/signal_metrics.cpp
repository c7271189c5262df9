// Per-shot cost of the signal measures on the worker thread: autocorrelation
// and similarity of every channel of one shot over the 0-120 ms window, by
// channel count and sample interval (with the references prepared once for
// the session, as the pipeline scores, and without), the time of the very
// FFTs a row runs, both ways of correlating, and the P/B ratio of the same
// shot from its full traces beside a cold copy of those traces.
//
// With QV_BENCH_DUMP_DIR set, every shot used is also written there as
// shot_<channels>_<tenths of ms>.npz (windows "w_<i>", reference
// autocorrelations "r_<i>") and pb_<channels>_<samples>.npz (traces "t_<i>"),
// so that bench/numpy_similarity.py can time NumPy on the very same arrays.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

#include "core/common/fft.h"
#include "core/common/npy.h"
#include "core/processing/signal_metrics.h"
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

void dump(const std::string& name, const qv::npy::NamedArrays& arrays) {
  if (const char* dir = std::getenv("QV_BENCH_DUMP_DIR"))
    qv::npy::write_npz(std::string(dir) + "/" + name + ".npz", arrays);
}

struct Shot {
  std::vector<std::vector<float>> windows;    // 0-120 ms per channel
  std::vector<std::vector<float>> reference;  // reference autocorrelations
};

Shot make_shot(int channels, double dt_ms) {
  const auto n = static_cast<std::size_t>(120.0 / dt_ms);
  Shot s;
  qv::npy::NamedArrays arrays;
  for (int c = 0; c < channels; ++c) {
    s.windows.push_back(hydrophone(n, dt_ms, static_cast<unsigned>(c)));
    s.reference.push_back(
        *compute_autocorrelation_fast(hydrophone(n, dt_ms, 1000 + static_cast<unsigned>(c))));
    arrays.emplace_back("w_" + std::to_string(c), qv::npy::Array::from_float(s.windows.back()));
    arrays.emplace_back("r_" + std::to_string(c), qv::npy::Array::from_float(s.reference.back()));
  }
  dump("shot_" + std::to_string(channels) + "_" +
           std::to_string(static_cast<int>(std::lround(dt_ms * 10))),
       arrays);
  return s;
}

// Arguments: channels, sample interval in tenths of a millisecond.
void shot_sizes(benchmark::internal::Benchmark* b) {
  for (int dt : {1, 5})
    for (int ch : {12, 24, 90}) b->Args({ch, dt});
  b->Unit(benchmark::kMicrosecond);
}

void set_counters(benchmark::State& state, int channels, double dt) {
  state.counters["channels"] = channels;
  state.counters["dt_ms"] = dt;
}

// One shot's similarity row as the pipeline scores it: every channel's
// autocorrelation and its score against the channel's reference, prepared once.
void BM_SimilarityRow(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const double dt = static_cast<double>(state.range(1)) / 10.0;
  const Shot shot = make_shot(channels, dt);
  std::vector<SimilarityReference> refs;
  for (const auto& r : shot.reference) refs.emplace_back(r);
  std::vector<float> row(static_cast<std::size_t>(channels));
  auto run = [&] {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const auto ac = compute_autocorrelation_fast(shot.windows[c]);
      row[c] = static_cast<float>(refs[c].score(std::span<const float>(*ac), dt).value_or(NAN));
    }
  };
  run();  // plans and prepared references: the session's first shot
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(row.data());
  }
  set_counters(state, channels, dt);
}
BENCHMARK(BM_SimilarityRow)->Apply(shot_sizes);

// The same with the reference worked out again for every shot.
void similarity_row(benchmark::State& state, detail::Engine engine) {
  const int channels = static_cast<int>(state.range(0));
  const double dt = static_cast<double>(state.range(1)) / 10.0;
  const Shot shot = make_shot(channels, dt);
  std::vector<float> row(static_cast<std::size_t>(channels));
  auto run = [&] {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const auto ac = detail::compute_autocorrelation(shot.windows[c], engine);
      const auto s = detail::similarity(std::span<const float>(shot.reference[c]),
                                        std::span<const float>(*ac), dt, engine);
      row[c] = static_cast<float>(s.value_or(NAN));
    }
  };
  run();
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(row.data());
  }
  set_counters(state, channels, dt);
}
void BM_SimilarityRowUnprepared(benchmark::State& state) {
  similarity_row(state, detail::Engine::automatic);
}
void BM_SimilarityRowDirect(benchmark::State& state) {
  similarity_row(state, detail::Engine::direct);
}
BENCHMARK(BM_SimilarityRowUnprepared)->Apply(shot_sizes);
BENCHMARK(BM_SimilarityRowDirect)->Apply(shot_sizes);

// Only the transforms a prepared row runs: per channel a forward and an
// inverse of the autocorrelation's size and of the similarity's size.
void BM_SimilarityRowFftsOnly(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const double dt = static_cast<double>(state.range(1)) / 10.0;
  const auto n = static_cast<std::size_t>(120.0 / dt);
  const std::size_t m = 2 * (n / 2) + 1;
  const auto lags = std::min(m - 1, static_cast<std::size_t>(std::trunc(MAX_LAG_MS / dt)));
  const qv::fft::RealPlan& ac = qv::fft::measured_real_plan(qv::fft::good_size(n + n / 2));
  const qv::fft::RealPlan& sim = qv::fft::measured_real_plan(qv::fft::good_size(m + lags));
  qv::fft::AlignedVector<double> real(sim.size() + ac.size(), 0.5);
  qv::fft::AlignedVector<std::complex<double>> bins(sim.bins() + ac.bins());
  for (auto _ : state) {
    for (int c = 0; c < channels; ++c) {
      ac.forward(real.data(), bins.data());
      ac.inverse(bins.data(), real.data());
      sim.forward(real.data(), bins.data());
      sim.inverse(bins.data(), real.data());
    }
    benchmark::DoNotOptimize(real.data());
  }
  set_counters(state, channels, dt);
}
BENCHMARK(BM_SimilarityRowFftsOnly)->Apply(shot_sizes);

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

// ---- P/B -----------------------------------------------------------------------------------

// Full traces of every channel: 4 s, or the default active set's 10.24 s, at 0.5 ms.
ShotTraces pb_traces(int channels, std::size_t samples) {
  ShotTraces traces;
  qv::npy::NamedArrays arrays;
  for (int c = 0; c < channels; ++c) {
    traces.emplace_back(c + 1, hydrophone(samples, 0.5, static_cast<unsigned>(c)));
    arrays.emplace_back("t_" + std::to_string(c), qv::npy::Array::from_float(traces.back().second));
  }
  dump("pb_" + std::to_string(channels) + "_" + std::to_string(samples), arrays);
  return traces;
}

void pb_sizes(benchmark::internal::Benchmark* b) {
  for (int samples : {8000, 20480})
    for (int ch : {24, 90}) b->Args({ch, samples});
  b->Unit(benchmark::kMicrosecond);
}

// Pushes the caches' content out, so that the next read of the traces comes
// from memory, as a shot's traces do when they have just been read from disk.
void evict_caches() {
  static std::vector<char> big(std::size_t{96} << 20);
  for (std::size_t i = 0; i < big.size(); i += 64) big[i] = static_cast<char>(big[i] + 1);
  benchmark::ClobberMemory();
}

void peak_to_bubble(benchmark::State& state, bool cold) {
  const int channels = static_cast<int>(state.range(0));
  const auto samples = static_cast<std::size_t>(state.range(1));
  const ShotTraces traces = pb_traces(channels, samples);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      evict_caches();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(compute_peak_to_bubble_for_shot_marine(traces, 0.5));
  }
  state.counters["channels"] = channels;
  state.counters["samples"] = static_cast<double>(samples);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * channels *
                          static_cast<std::int64_t>(samples * sizeof(float)));
}
void BM_PeakToBubble(benchmark::State& state) { peak_to_bubble(state, false); }
void BM_PeakToBubbleCold(benchmark::State& state) { peak_to_bubble(state, true); }
BENCHMARK(BM_PeakToBubble)->Apply(pb_sizes);
BENCHMARK(BM_PeakToBubbleCold)->Apply(pb_sizes);

// The floor: a cold copy of the same traces, once.
void BM_PeakToBubbleInputMemcpyCold(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const auto samples = static_cast<std::size_t>(state.range(1));
  ShotTraces traces;
  for (int c = 0; c < channels; ++c)
    traces.emplace_back(c + 1, hydrophone(samples, 0.5, static_cast<unsigned>(c)));
  std::vector<float> copy(samples * static_cast<std::size_t>(channels));
  for (auto _ : state) {
    state.PauseTiming();
    evict_caches();
    state.ResumeTiming();
    for (std::size_t c = 0; c < traces.size(); ++c)
      std::memcpy(copy.data() + c * samples, traces[c].second.data(), samples * sizeof(float));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * channels *
                          static_cast<std::int64_t>(samples * sizeof(float)));
}
BENCHMARK(BM_PeakToBubbleInputMemcpyCold)->Apply(pb_sizes);

}  // namespace
