// The live-graph interaction on a realistic window of data: 72 guns x 500
// shots. What runs per pointer event (routing, the hover and tooltip texts,
// the nearest shot point), per legend click (the selection change over the
// known guns) and per Shot Detail opening (the contents of 72 rows).
#include "core/app/live_graph_interaction.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace qv::live_graph_interaction {
namespace {

constexpr int GUNS = 72;
constexpr int SHOTS = 500;

std::vector<std::vector<long long>> subarray_series() {
  std::vector<std::vector<long long>> out(GUNS);
  for (int g = 0; g < GUNS; ++g)
    for (int s = 0; s < SHOTS; ++s) out[g].push_back(s % 50 == 0 ? 0 : g / 24 + 1);
  return out;
}

void BM_HoverEvent(benchmark::State& state) {
  std::vector<double> sps(SHOTS);
  for (int i = 0; i < SHOTS; ++i) sps[i] = 1000.0 + i;
  const PointerEvent ev{true, 1234.5, 6.2};
  for (auto _ : state) {
    const auto route = route_hover(ev, false, true);
    const auto sp = sp_from_x(*ev.x);
    const auto nearest = nearest_shot_point(sps, static_cast<double>(*sp));
    auto text = hover_text(plain_readout(*sp), "Source 1");
    benchmark::DoNotOptimize(route);
    benchmark::DoNotOptimize(nearest);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_HoverEvent);

void BM_ClickTooltip(benchmark::State& state) {
  SourceSeries::Limits lim;
  lim.low_pressure = 1800;
  lim.high_pressure = 2200;
  for (auto _ : state) {
    auto t = click_tooltip("Source 1", "SP: 1234 | Gun 3 Pressure: 2000.0 PSI", "pressure", lim);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ClickTooltip);

// Known guns from the series, then one legend click and its label.
void BM_LegendClick(benchmark::State& state) {
  const auto series = subarray_series();
  for (auto _ : state) {
    std::vector<KnownGun> known;
    known.reserve(GUNS);
    for (int g = GUNS; g >= 1; --g) known.push_back({g, latest_subarray(series[g - 1])});
    known = sorted_known_guns(std::move(known));
    const auto sel = set_gun_selected(std::nullopt, known, 17, false);
    auto label = selection_label(sel, known.size());
    benchmark::DoNotOptimize(label);
  }
}
BENCHMARK(BM_LegendClick);

void BM_ShotDetailContents(benchmark::State& state) {
  std::vector<GunReading> rows;
  DepthAverages avg;
  for (int g = 1; g <= GUNS; ++g) {
    GunReading r;
    r.gun = g;
    r.subarray = g / 24 + 1;
    r.depth = 6.0 + 0.01 * g;
    r.pressure = 2000.0;
    r.firing_time = 10.0;
    r.aim_point = 9.5;
    r.timing_error = 0.5;
    r.file_number = 42;
    rows.push_back(r);
    avg.by_gun[g] = {6.0, 400};
  }
  avg.sp_min = 1001;
  avg.sp_max = 1500;
  for (auto _ : state) {
    auto d = shot_detail("Source 1", 1234.0, rows, avg, 1.5);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_ShotDetailContents);

}  // namespace
}  // namespace qv::live_graph_interaction
