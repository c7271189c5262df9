// The live graphs' collector: a snapshot for the graphs (get_data) on a
// collector holding 10,000 shots of 3 sources with 48 guns each, for the
// Points count (50), a long view (500) and Full Range (every shot).
#include <benchmark/benchmark.h>

#include <string>

#include "core/app/header_data_collector.h"

namespace {

constexpr int SHOTS = 10000;
constexpr int SOURCES = 3;
constexpr int GUNS = 48;

qv::Json shot(int sp, int source) {
  qv::Json guns = qv::Json::array();
  for (int g = 1; g <= GUNS; ++g) {
    guns.push_back({{"GunNumber", std::to_string(g)},
                    {"Triggered", "1"},
                    {"GunDepth", std::to_string(55 + (g + sp) % 10)},
                    {"GunPressure", std::to_string(1990 + (g * sp) % 20)},
                    {"MeasuredGunFireTime", std::to_string(498 + (g + sp) % 5)}});
  }
  static const char* MASKS[SOURCES] = {"0003", "000C", "0030"};
  return {{"external",
           {{"general_info",
             {{"shot_point_number", std::to_string(sp)},
              {"active_string_mask", MASKS[source]},
              {"volume_fired", "3600"},
              {"ideal_volume", "3600"}}}}},
          {"data_blocks", {{"g_fire", guns}}}};
}

qv::HeaderDataCollector& full_collector() {
  static qv::HeaderDataCollector c(SHOTS);
  static const bool filled = [] {
    for (int i = 0; i < SHOTS; ++i) c.add_file("/line/shot.segd", shot(1001 + i, i % SOURCES));
    return true;
  }();
  (void)filled;
  return c;
}

void BM_GetData(benchmark::State& state) {
  auto& c = full_collector();
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto snap = n == 0 ? c.get_data(SHOTS) : c.get_data(n);
    benchmark::DoNotOptimize(snap);
  }
}
// 0 stands for every shot held (Full Range).
BENCHMARK(BM_GetData)->Arg(50)->Arg(500)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
