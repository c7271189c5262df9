// The live notch-depth store on a realistic line: 1,500 shots of 12 clusters
// (two hydrophones each) for one source. What one notch tick costs when a
// shot arrived (one row converted, the line summarised again), when nothing
// arrived (caches), after a new baseline (every row converted), the feed of
// one shot, and the trend's rolling median over 3,000 shots.
#include "core/qc/notch_depth_view.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "support/notch_readings.h"

namespace {

using namespace qv;
namespace ndv = notch_depth_view;

constexpr int SHOTS = 1500;
constexpr int CLUSTERS = 12;

Json shot_record(int sp, std::mt19937& rng) {
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<testsupport::ClusterReading> clusters;
  for (int c = 0; c < CLUSTERS; ++c) {
    const int ch = 2 * c + 1;
    const double zs = 6.0 + 0.02 * std::sin(sp / 15.0 + c);
    clusters.push_back({std::to_string(ch) + "," + std::to_string(ch + 1),
                        zs,
                        {3 * c + 1, 3 * c + 2, 3 * c + 3},
                        {{ch, zs - 1.0 + noise(rng)}, {ch + 1, zs - 1.0 + noise(rng)}}});
  }
  std::vector<int> fired;
  for (int g = 1; g <= 3 * CLUSTERS; ++g) fired.push_back(g);
  return testsupport::notch_shot(clusters, fired);
}

farfield_depth::DepthBaseline baseline(double h = 1.0) {
  auto b = testsupport::notch_one_metre(2 * CLUSTERS, 3 * CLUSTERS);
  std::vector<std::pair<std::string, double>> heights;
  for (const auto& [ch, v] : b.heights.items()) heights.emplace_back(ch, h);
  b.heights = farfield_depth::Heights(heights);
  return b;
}

struct Line {
  Line() {
    std::mt19937 rng(3);
    for (int sp = 1; sp <= SHOTS; ++sp) records.push_back(shot_record(sp, rng));
    store.set_baseline(baseline());
    for (int sp = 1; sp <= SHOTS; ++sp) store.add("1005P1017", 1, sp, records[sp - 1]);
    store.summary("1005P1017", 1, 0.25);
  }
  std::vector<Json> records;
  ndv::NotchDepthStore store;
};

void BM_TickAfterOneNewShot(benchmark::State& state) {
  Line line;
  int sp = 0;
  for (auto _ : state) {
    line.store.add("1005P1017", 1, 1 + (sp % SHOTS), line.records[sp % SHOTS]);
    benchmark::DoNotOptimize(line.store.n_outside("1005P1017", 0.25));
    ++sp;
  }
}
BENCHMARK(BM_TickAfterOneNewShot)->Unit(benchmark::kMillisecond);

void BM_TickNothingNew(benchmark::State& state) {
  Line line;
  for (auto _ : state) benchmark::DoNotOptimize(line.store.n_outside("1005P1017", 0.25));
}
BENCHMARK(BM_TickNothingNew)->Unit(benchmark::kMicrosecond);

void BM_TickAfterANewBaseline(benchmark::State& state) {
  Line line;
  int i = 0;
  for (auto _ : state) {
    line.store.set_baseline(baseline(++i % 2 ? 1.01 : 1.0));
    benchmark::DoNotOptimize(line.store.n_outside("1005P1017", 0.25));
  }
}
BENCHMARK(BM_TickAfterANewBaseline)->Unit(benchmark::kMillisecond);

void BM_FeedOneShot(benchmark::State& state) {
  Line line;
  int sp = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(line.store.add("1005P1017", 2, sp, line.records[sp % SHOTS]));
    ++sp;
  }
}
BENCHMARK(BM_FeedOneShot)->Unit(benchmark::kMicrosecond);

void BM_TrendRollingMedian(benchmark::State& state) {
  std::vector<double> v;
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(6.0, 0.1);
  for (int i = 0; i < 3000; ++i) v.push_back(i % 17 == 0 ? NAN : noise(rng));
  for (auto _ : state) benchmark::DoNotOptimize(ndv::rolling_median(v));
}
BENCHMARK(BM_TrendRollingMedian)->Unit(benchmark::kMicrosecond);

}  // namespace
