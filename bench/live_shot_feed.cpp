// The per-shot work of the live feed on the GUI thread, and the similarity
// snapshot that Stop saves for a 3,000-shot line (time and file size).
//
// The per-shot work: the nav-mask and
// missed-shot checks of one decoded shot (3 sources, a 100,000-point preplot
// consulted on every gap) and the QC label rebuilt after it, over a line of
// 5,000 shots with a missed shot every 50. Reports the mean per shot and, as
// counters, the slowest shot and the 99th percentile in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

#include "core/reports/similarity_snapshot.h"
#include "core/session/shot_checks.h"

namespace {

using namespace qv;

Json headers_of(long long sp, const std::string& mask) {
  return Json{{"external", Json{{"general_info", Json{{"active_string_mask", mask},
                                                      {"line_name", "1001P0001"},
                                                      {"shot_point_number", sp}}}}}};
}

void BM_ShotChecksOverALine(benchmark::State& state) {
  std::vector<survey_stats::SpsPoint> pts;
  pts.reserve(100000);
  for (int line = 0; line < 50; ++line)
    for (int p = 0; p < 2000; ++p)
      pts.push_back({std::to_string(1001 + line), 1000.0 + p, 0.0, p * 25.0});
  const auto index = survey_stats::preplot_index(pts);
  const int n_shots = static_cast<int>(state.range(0));
  std::vector<double> per_shot;
  for (auto _ : state) {
    survey_stats::PreplotLookup lookup(&index);
    monitoring::ShotCheckContext ctx;
    ctx.expected_nav_masks = {0x3, 0xC, 0x30};
    ctx.mask_to_source = {{0x3, 1}, {0xC, 2}, {0x30, 3}};
    ctx.sp_increment = 1.0;
    ctx.preplot = &lookup;
    monitoring::QcTally tally;
    const char* masks[] = {"0003", "000C", "0030"};
    per_shot.clear();
    per_shot.reserve(static_cast<std::size_t>(n_shots));
    long long sp = 1000;
    for (int i = 0; i < n_shots; ++i, ++sp) {
      if (i % 50 == 49) ++sp;  // a missed shot
      const Json h = headers_of(sp, masks[i % 3]);
      const auto t0 = std::chrono::steady_clock::now();
      auto out =
          monitoring::check_shot(tally, "/data/1001P0001/f" + std::to_string(i) + ".segd", h, ctx);
      std::string label = monitoring::qc_issues_text(tally, {});
      benchmark::DoNotOptimize(out);
      benchmark::DoNotOptimize(label);
      per_shot.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(per_shot.begin(), per_shot.end());
  state.counters["max_ms"] = per_shot.back();
  state.counters["p99_ms"] = per_shot[per_shot.size() * 99 / 100];
  state.SetItemsProcessed(state.iterations() * n_shots);
}
BENCHMARK(BM_ShotChecksOverALine)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- Stop of a 3,000-shot line: the similarity snapshot ----------------------------------

namespace {

void BM_StopSnapshotOfALine(benchmark::State& state) {
  const int shots = static_cast<int>(state.range(0));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.97f, 1.0f);
  line_report_data::SnapshotData data;
  for (long long mask : {0x3LL, 0xCLL, 0x30LL}) {
    line_report_data::SnapshotMask m;
    for (int s = 0; s < shots / 3; ++s) {
      std::vector<float> row(90);
      for (auto& v : row) v = u(rng);
      m.rows.push_back(std::make_shared<const std::vector<float>>(std::move(row)));
      m.files.push_back("1001P0001_" + std::to_string(1000 + s) + ".segd");
      m.shot_points.push_back(1000.0 + s);
    }
    for (int c = 1; c <= 90; ++c) m.channels.push_back(c);
    data.emplace_back(mask, std::move(m));
  }
  const auto path = std::filesystem::temp_directory_path() / "qv_bench_similarity_snapshot.npz";
  for (auto _ : state)
    benchmark::DoNotOptimize(line_report_data::save_similarity_snapshot(path, data, {{0.9, 1.0}}));
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove(path);
}
BENCHMARK(BM_StopSnapshotOfALine)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace
