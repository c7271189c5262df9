// The toolkit-free work behind one redraw of a live graphs page and behind
// the pointer: the trend, P/B and summary rules of one source, the heat
// view's limit map and pooling, and the hover read-outs (target: a read-out
// well under 1 ms on 72 guns × 500 shots; a page's rules far under the 16 ms
// of a frame).
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/app/gun_heatmap.h"
#include "core/app/live_graph_pages.h"
#include "core/app/live_graph_texts.h"
#include "core/app/live_heat_view.h"
#include "core/app/live_series.h"

using namespace qv;
using LiveGun = live_series::GunData;
using LiveSource = live_series::SourceData;

namespace {

// A source of `guns` guns that fired on every one of `shots` shots, with
// header limits, a few readings beyond them, and per-shot volume and P/B.
LiveSource source(int guns, int shots) {
  LiveSource s;
  s.limits = {2200, 1800, 0.5, 0.5, 1.0};
  s.stats = {guns, guns, 1, guns};
  s.sp_numbers.emplace();
  for (int i = 0; i < shots; ++i) s.sp_numbers->push_back(1000.0 + i);
  for (int g = 1; g <= guns; ++g) {
    LiveGun& gun = s.gun(g);
    gun.sp_numbers = *s.sp_numbers;
    for (int i = 0; i < shots; ++i) {
      const double wobble = std::sin(0.1 * i + g);
      gun.depths.push_back(6.0 + 0.2 * wobble + (i % 97 == g % 97 ? 0.6 : 0.0));
      gun.nominal_depths.push_back(6.0);
      gun.pressures.push_back(2000.0 + 50.0 * wobble);
      gun.nominal_pressures.push_back(2000.0);
      gun.firing_times.push_back(50.0 + 0.3 * wobble);
      gun.gun_aim_point.push_back(50.0);
      gun.gun_errors.push_back(std::nullopt);
      gun.volume.push_back(150.0);
      gun.triggered.push_back(1);
      gun.string_number.push_back(g / 24 + 1);
      gun.file_number.push_back(i + 1);
    }
  }
  for (int i = 0; i < shots; ++i) {
    s.vol_sp.push_back(1000 + i);
    s.vol_fired.push_back(150.0 * guns);
    s.vol_ideal.push_back(150.0 * guns);
    s.vol_error.push_back(0.0);
    s.pb_sp.push_back(1000 + i);
    s.pb_ratios.push_back(2.0 + 0.1 * std::sin(0.3 * i));
  }
  return s;
}

void BM_TrendPage(benchmark::State& state, const char* metric) {
  const LiveSource s = source(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const auto v = s.view();
  for (auto _ : state)
    benchmark::DoNotOptimize(live_graphs::trend_page(metric, v, *s.sp_numbers, std::nullopt, 1.0));
}
BENCHMARK_CAPTURE(BM_TrendPage, depth, "depth")
    ->Args({40, 500})
    ->Args({72, 200})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrendPage, timing, "timing")
    ->Args({40, 500})
    ->Args({72, 200})
    ->Unit(benchmark::kMillisecond);

void BM_PbPage(benchmark::State& state) {
  const LiveSource s = source(1, static_cast<int>(state.range(0)));
  const auto v = s.view();
  for (auto _ : state) benchmark::DoNotOptimize(live_graphs::pb_page(v.peak_to_bubble));
}
BENCHMARK(BM_PbPage)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_FireSpreadPage(benchmark::State& state) {
  const LiveSource s = source(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const auto v = s.view();
  for (auto _ : state) benchmark::DoNotOptimize(live_graphs::fire_spread_page(v.gun_data, 1.0));
}
BENCHMARK(BM_FireSpreadPage)->Args({40, 500})->Args({72, 200})->Unit(benchmark::kMillisecond);

void BM_SummaryText(benchmark::State& state) {
  const LiveSource s = source(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const auto v = s.view();
  for (auto _ : state) benchmark::DoNotOptimize(live_graphs::summary_text("Port", false, false, v));
}
BENCHMARK(BM_SummaryText)->Args({40, 500})->Args({72, 200})->Unit(benchmark::kMillisecond);

// The heat view's share of a redraw: limit map, pooling to 1000 × 150 px,
// extent and ticks.
void BM_HeatView(benchmark::State& state) {
  const LiveSource s = source(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const auto v = s.view();
  for (auto _ : state) {
    const auto map = gun_heatmap::live_limit_map(v.gun_data, "depth", v.limits);
    benchmark::DoNotOptimize(live_graphs::heat_drawing(map, 1000, 150));
  }
}
BENCHMARK(BM_HeatView)
    ->Args({40, 500})
    ->Args({72, 200})
    ->Args({72, 5000})
    ->Unit(benchmark::kMillisecond);

void BM_Readouts(benchmark::State& state) {
  const LiveSource s = source(72, 500);
  const auto v = s.view();
  long long sp = 1000;
  for (auto _ : state) {
    sp = sp == 1499 ? 1000 : sp + 1;
    benchmark::DoNotOptimize(live_graphs::depth_info(&v, sp, 6.9));
    benchmark::DoNotOptimize(live_graphs::timing_info(&v, sp, 0.2, std::nullopt));
    benchmark::DoNotOptimize(live_graphs::volume_value(&v, sp));
    benchmark::DoNotOptimize(live_graphs::pb_value(&v, sp));
  }
}
BENCHMARK(BM_Readouts)->Unit(benchmark::kMicrosecond);

void BM_HeatCell(benchmark::State& state) {
  const LiveSource s = source(72, 5000);
  const auto v = s.view();
  const auto map = gun_heatmap::live_limit_map(v.gun_data, "depth", v.limits);
  double x = 0;
  for (auto _ : state) {
    x = x > 4990 ? 0 : x + 7.3;
    const auto cell = live_graphs::heat_cell(map, x, 30.2, 1000, 150);
    benchmark::DoNotOptimize(
        live_graphs::heat_cell_text("depth", cell->gun, cell->sp, cell->value, cell->closeness));
  }
}
BENCHMARK(BM_HeatCell)->Unit(benchmark::kMicrosecond);

}  // namespace
