// Per-shot hydrophone QC, notional QC and ghost-notch depth for one source:
// 12 and 24 clusters read by two hydrophones each (24 and 48 hydrophones),
// 4 s records at 0.5 ms, each step alone and the three together; and the
// notch reading with its smoothing over the searched bins only, against the
// same reading with every bin of the spectrum smoothed (interleaved).
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <limits>

#include "core/qc/farfield.h"
#include "core/qc/farfield_depth.h"
#include "core/qc/farfield_detail.h"
#include "core/qc/hydrophone_qc.h"
#include "core/qc/notional_qc.h"
#include "support/farfield_synthetic_shot.h"

namespace {

using namespace qv;

constexpr double DT = 0.0005;
constexpr std::size_t RECORD = 8000;  // 4 s

struct Shot {
  testsupport::SyntheticShot synthetic;
  farfield::TraceMap traces;
  farfield::GunDepths gun_depths;
  hydrophone_qc::HydrophoneList hydrophones;
  Json cfg;
  Json res;     // the far-field engine's result for the shot
  Json g_fire;  // the gun controller's rows
};

const Shot& shot(std::size_t clusters) {
  static std::map<std::size_t, Shot> cache;
  auto it = cache.find(clusters);
  if (it != cache.end()) return it->second;
  Shot s{testsupport::line_of_clusters(clusters), {}, {}, {}, {}, {}, Json::array()};
  for (std::size_t i = 0; i < clusters; ++i) {
    const int odd = static_cast<int>(2 * i + 1);
    s.traces[odd] = s.synthetic.hydrophone(i, 0.9, RECORD, DT);
    s.traces[odd + 1] = s.synthetic.hydrophone(i, 1.3, RECORD, DT);
    const int gun = s.synthetic.clusters[i].guns()[0];
    s.gun_depths[gun] = s.synthetic.depths[i];
    s.hydrophones.push_back({odd, {gun}});
    s.hydrophones.push_back({odd + 1, {gun}});
    s.g_fire.push_back(Json{{"GunNumber", gun}, {"Triggered", 1}, {"VolumeCuIn", 150 + 10 * i}});
  }
  s.cfg =
      farfield::merged_config(pyjson::loads(R"({"nfh_height_odd_m": 0.9, "nfh_height_even_m": 1.3,
                        "notional_qc": {"enabled": true}})"),
                              [](const std::string&) {});
  s.res = farfield::compute_shot(s.traces, s.synthetic.clusters, s.gun_depths, DT, s.cfg);
  return cache.emplace(clusters, std::move(s)).first->second;
}

const Json WINDOW = hydrophone_qc::WINDOW_DEFAULTS.to_json();

void BM_HydrophoneQcShot(benchmark::State& state) {
  const Shot& s = shot(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Json rec = hydrophone_qc::shot_record(s.traces, s.hydrophones, DT * 1000.0, WINDOW);
    benchmark::DoNotOptimize(rec);
  }
}

void BM_NotionalQcShot(benchmark::State& state) {
  const Shot& s = shot(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Json rec = notional_qc::shot_record(s.res, s.synthetic.clusters, s.g_fire, DT, s.cfg);
    benchmark::DoNotOptimize(rec);
  }
}

void BM_ClusterDepthsShot(benchmark::State& state) {
  const Shot& s = shot(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Json rec = farfield_depth::cluster_depths_from_traces(s.traces, s.synthetic.clusters,
                                                          s.gun_depths, DT, s.cfg);
    benchmark::DoNotOptimize(rec);
  }
}

// Everything the worker adds to a shot of the source after its far field.
void BM_AllQcShot(benchmark::State& state) {
  const Shot& s = shot(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Json hq = hydrophone_qc::shot_record(s.traces, s.hydrophones, DT * 1000.0, WINDOW);
    Json nq = notional_qc::shot_record(s.res, s.synthetic.clusters, s.g_fire, DT, s.cfg);
    Json cq = farfield_depth::cluster_depth_qc(
        farfield_depth::cluster_depths_from_traces(s.traces, s.synthetic.clusters, s.gun_depths, DT,
                                                   s.cfg),
        1, {}, s.cfg);
    benchmark::DoNotOptimize(hq);
    benchmark::DoNotOptimize(nq);
    benchmark::DoNotOptimize(cq);
  }
}

BENCHMARK(BM_HydrophoneQcShot)
    ->ArgName("clusters")
    ->Arg(12)
    ->Arg(24)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotionalQcShot)->ArgName("clusters")->Arg(12)->Arg(24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClusterDepthsShot)
    ->ArgName("clusters")
    ->Arg(12)
    ->Arg(24)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllQcShot)->ArgName("clusters")->Arg(12)->Arg(24)->Unit(benchmark::kMicrosecond);

// ---- the notch reading: searched bins only against every bin ------------------------------

// The same reading with every bin's level computed and smoothed.
double notch_every_bin(const std::vector<double>& trace, double dt, double z, double h) {
  using namespace farfield_depth;
  const std::size_t n = std::min<std::size_t>(trace.size(), 1024);
  std::vector<double> x(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(n));
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(n);
  for (double& v : x) v -= mean;
  const std::size_t N = PAD * n;
  std::vector<std::complex<double>> X(N / 2 + 1);
  farfield::detail::rfft(x.data(), n, N, X.data());
  std::vector<double> f(X.size()), db(X.size());
  for (std::size_t k = 0; k < X.size(); ++k) {
    f[k] = static_cast<double>(k) / (static_cast<double>(N) * dt);
    db[k] = 20.0 * std::log10(std::abs(X[k]) + 1e-12);
  }
  const std::vector<double> sdb = farfield::smoothed_db(f, db);
  const double fe = farfield::SOUND_SPEED_MS / (2.0 * (z - h));
  for (double frac : {SEARCH_FRAC, WIDE_SEARCH_FRAC}) {
    const auto [bf, bl] = _window(f, sdb, fe, frac);
    if (const auto i = _inner_dip(bl)) return bf[*i];
  }
  return std::numeric_limits<double>::quiet_NaN();
}

void BM_NotchSearchedBins(benchmark::State& state) {
  const Shot& s = shot(12);
  const auto& trace = s.traces.at(1);
  for (auto _ : state) {
    auto r = farfield_depth::notch_depth(trace, DT, s.synthetic.depths[0], 0.9);
    benchmark::DoNotOptimize(r);
  }
}

void BM_NotchEveryBin(benchmark::State& state) {
  const Shot& s = shot(12);
  const auto& trace = s.traces.at(1);
  for (auto _ : state) {
    double f = notch_every_bin(trace, DT, s.synthetic.depths[0], 0.9);
    benchmark::DoNotOptimize(f);
  }
}

// Interleaved: one after the other, three times over.
BENCHMARK(BM_NotchSearchedBins)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotchEveryBin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotchSearchedBins)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotchEveryBin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotchSearchedBins)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotchEveryBin)->Unit(benchmark::kMicrosecond);

}  // namespace
