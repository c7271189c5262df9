// Gun health on realistic sizes:
// - LineAccumulator::add_rows for one stored shot of a 3-source x 40-gun
//   fleet (120 gun rows and the shot row): the GUI thread's per-shot cost;
// - the periodic store of a 3,000-shot line: the 100 changed shot records,
//   every gun record and the line record;
// - the fleet's passports over 100 lines of 120 guns.
// And the folder watcher: one listing of a folder of 2,000 and 10,000 files,
// and the comparison of two such listings.
#include "core/qc/gun_health.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "core/processing/folder_watcher.h"
#include "support/fleet_shots.h"
#include "support/temp_dir.h"

using namespace qv;

namespace {

constexpr int SOURCES = 3;
constexpr int GUNS = 40;

std::vector<std::vector<Json>> line_of_shots(int n) {
  std::vector<std::vector<Json>> shots;
  shots.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    shots.push_back(
        testsupport::fleet_shot("1329P1648", 1001 + i, SOURCES, GUNS, i % SOURCES + 1, i));
  return shots;
}

const std::vector<std::vector<Json>>& three_thousand_shots() {
  static const auto shots = line_of_shots(3000);
  return shots;
}

void BM_LineAccumulatorAddRows(benchmark::State& state) {
  const auto& shots = three_thousand_shots();
  const auto map = testsupport::fleet(SOURCES, GUNS);
  auto acc = std::make_unique<gun_health::LineAccumulator>(map);
  std::size_t i = 0;
  for (auto _ : state) {
    acc->add_rows(shots[i]);
    if (++i == shots.size()) {
      state.PauseTiming();  // a new line: every shot is new again
      acc = std::make_unique<gun_health::LineAccumulator>(map);
      i = 0;
      state.ResumeTiming();
    }
  }
  state.counters["rows/shot"] = static_cast<double>(shots[0].size());
}
BENCHMARK(BM_LineAccumulatorAddRows)->Unit(benchmark::kMicrosecond);

void BM_PeriodicStoreOfALongLine(benchmark::State& state) {
  // A line 2,000 to 3,000 shots long; every store follows 100 new shots.
  const auto& shots = three_thousand_shots();
  const auto map = testsupport::fleet(SOURCES, GUNS);
  std::unique_ptr<gun_health::LineAccumulator> acc;
  std::size_t next = shots.size();
  std::size_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (next == shots.size()) {
      acc = std::make_unique<gun_health::LineAccumulator>(map);
      for (next = 0; next < 2000; ++next) acc->add_rows(shots[next]);
      acc->shot_records(std::nullopt, true, true);
    }
    for (const std::size_t end = next + 100; next < end; ++next) acc->add_rows(shots[next]);
    state.ResumeTiming();
    auto guns = acc->gun_records(std::nullopt, "2026-10-15T03:41:09");
    auto lines = acc->line_records(std::nullopt, "2026-10-15T03:41:09");
    auto briefs = acc->shot_records(std::nullopt, true, true);
    records = guns.size() + lines.size() + briefs.size();
    benchmark::DoNotOptimize(briefs);
  }
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_PeriodicStoreOfALongLine)->Unit(benchmark::kMillisecond);

void BM_AssessAllOfAHundredLines(benchmark::State& state) {
  std::vector<Json> stats, lines;
  for (int l = 0; l < 100; ++l) {
    const std::string name = "L" + std::to_string(1000 + l);
    lines.push_back({{"line_name", name},
                     {"last_shot_time", "2026-10-" + std::to_string(10 + l / 10) + " 0" +
                                            std::to_string(l % 10) + ":00:00"}});
    for (int g = 1; g <= SOURCES * GUNS; ++g) {
      stats.push_back({{"line_name", name},
                       {"source_id", (g - 1) / GUNS + 1},
                       {"gun_number", g},
                       {"n_shots", 1000},
                       {"n_fired", 995},
                       {"not_fired", 5},
                       {"autofires", g % 7 == 0 ? 1 : 0},
                       {"timing_std", 0.1 + 0.001 * ((g * 13 + l) % 50)},
                       {"timing_bad", g % 11 == 0 ? 2 : 0},
                       {"depth_bad", 0},
                       {"pressure_bad", 0},
                       {"volume", 150.0},
                       {"last_utc", "2026-10-20T00:00:00"}});
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(gun_health::assess_all(stats, lines));
  state.counters["rows"] = static_cast<double>(stats.size());
}
BENCHMARK(BM_AssessAllOfAHundredLines)->Unit(benchmark::kMillisecond);

// A folder of `n` shot files written once per size.
const std::string& folder_of(int n) {
  static std::map<int, std::unique_ptr<testsupport::TempDir>> dirs;
  static std::map<int, std::string> paths;
  if (!dirs.count(n)) {
    auto dir = std::make_unique<testsupport::TempDir>("qv-bench-watch");
    for (int i = 0; i < n; ++i) std::ofstream(*dir / (std::to_string(100000 + i) + ".segd")) << i;
    paths[n] = dir->path().string();
    dirs[n] = std::move(dir);
  }
  return paths[n];
}

void BM_WatcherSnapshot(benchmark::State& state) {
  const std::string& folder = folder_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(folder_watcher::take_snapshot(folder));
  state.counters["files"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_WatcherSnapshot)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_WatcherDiff(benchmark::State& state) {
  const std::string& folder = folder_of(static_cast<int>(state.range(0)));
  const auto before = folder_watcher::take_snapshot(folder);
  auto after = before;
  after.begin()->second.size += 1;  // one file grew
  for (auto _ : state) benchmark::DoNotOptimize(folder_watcher::diff(before, after));
}
BENCHMARK(BM_WatcherDiff)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
