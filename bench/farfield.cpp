// The far-field engine on realistic sizes: one shot of one source (512 ms
// window at 0.1, 0.25 and 0.5 ms; 6, 12 and 24 clusters; with and without
// hydrophone validation), with the heap allocations it makes, and the line
// summary of a 3,000-shot line of three sources.
#include "core/qc/farfield.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/farfield_synthetic_shot.h"

namespace {

std::atomic<long long> g_allocations{0};

}  // namespace

// Counting replacements of the global allocation functions; kept out of line
// so that the compiler does not pair an inlined free() with operator new.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qv;
using namespace qv::farfield;

struct Shot {
  testsupport::SyntheticShot synthetic;
  TraceMap traces;
  GunDepths gun_depths;
  Json cfg;
  double dt;
};

Shot make_shot(double dt, std::size_t clusters, bool validation) {
  Shot s{testsupport::line_of_clusters(clusters), {}, {}, {}, dt};
  const auto n = static_cast<std::size_t>(0.512 / dt + 0.5);
  for (std::size_t i = 0; i < clusters; ++i) {
    s.traces[2 * static_cast<int>(i) + 1] = s.synthetic.hydrophone(i, 0.9, n, dt);
    s.traces[2 * static_cast<int>(i) + 2] = s.synthetic.hydrophone(i, 1.3, n, dt);
    s.gun_depths[s.synthetic.clusters[i].guns()[0]] = s.synthetic.depths[i];
  }
  Json stored = Json::parse(R"({"nfh_height_odd_m": 0.9, "nfh_height_even_m": 1.3,
      "targets": [{"name": "peak_to_peak", "value": 40, "tol": 10},
                  {"name": "notch_hz", "value": 128, "tol": 5, "percent": false}]})");
  stored["notional_qc"] = Json{{"enabled", validation}};
  s.cfg = merged_config(stored);
  return s;
}

// Args: sample interval in µs, clusters, validation on.
void BM_ComputeShot(benchmark::State& state) {
  const double dt = static_cast<double>(state.range(0)) * 1e-6;
  const Shot s = make_shot(dt, static_cast<std::size_t>(state.range(1)), state.range(2) != 0);
  compute_shot(s.traces, s.synthetic.clusters, s.gun_depths, s.dt, s.cfg);  // plans made once
  long long allocations = 0;
  for (auto _ : state) {
    const long long before = g_allocations.load(std::memory_order_relaxed);
    Json r = compute_shot(s.traces, s.synthetic.clusters, s.gun_depths, s.dt, s.cfg);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(r);
  }
  state.counters["allocs_per_shot"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ComputeShot)
    ->ArgNames({"dt_us", "clusters", "validation"})
    ->ArgsProduct({{100, 250, 500}, {6, 12, 24}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_LineSummary(benchmark::State& state) {
  const int shots = 3000, sources = 3;
  std::vector<Json> rows;
  rows.reserve(shots * sources);
  unsigned seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) & 0xffff) / 65535.0 - 0.5;
  };
  for (int sp = 0; sp < shots; ++sp) {
    for (int src = 1; src <= sources; ++src) {
      Json r = {{"shot_point", 1000 + sp},
                {"source_number", src},
                {"source_id", src},
                {"method", "notional"}};
      r["peak_to_peak"] = 40.0 + 4.0 * noise();
      r["zero_to_peak"] = 22.0 + 2.0 * noise();
      r["rms_2s"] = 3.5 + 0.3 * noise();
      r["peak_freq_hz"] = sp % 17 == 0 ? Json(nullptr) : Json(45.0 + 5.0 * noise());
      r["bw_3db_hz"] = 60.0 + 6.0 * noise();
      r["bw_6db_hz"] = 90.0 + 6.0 * noise();
      r["band_max_db"] = 200.0 + noise();
      r["band_mean_db"] = 196.0 + noise();
      r["band_ripple_db"] = 6.0 + noise();
      r["notch_hz"] = 125.0 + 2.0 * noise();
      r["n_failed"] = sp % 50 == 0 ? 1 : 0;
      std::vector<double> sig(256);
      for (double& v : sig) v = noise();
      r["signature"] = sig;
      r["sig_dt"] = 0.002;
      rows.push_back(std::move(r));
    }
  }
  std::map<long long, std::vector<Target>> targets;
  for (long long src = 1; src <= sources; ++src) {
    targets[src] = {Target("peak_to_peak", 40.0, 5.0), Target("notch_hz", 125.0, 1.5, false),
                    Target("band_max_db", 200.0, 0.4, false)};
  }
  for (auto _ : state) {
    auto summary = line_summary(rows, targets);
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_LineSummary)->Unit(benchmark::kMillisecond);

}  // namespace
