// The rules the GUI thread applies to every live shot of a 72-gun source
// (target: well under 100 us together): resolve the nav mask, judge every gun
// against its fire-time, depth and pressure limits, reduce the firing figures,
// advance the line's shot-point tracking and note the shot in the preplot lookup.
#include <benchmark/benchmark.h>

#include "core/config/nav_mask.h"
#include "core/qc/spec_check.h"
#include "core/survey/survey_stats.h"

using namespace qv;

namespace {

constexpr int GUNS = 72;

// A stored shot as the per-shot feed receives it: one shot-level row and one
// row per gun, with the columns of shot_data.
std::vector<Json> shot_rows(double sp) {
  std::vector<Json> rows;
  for (int g = 0; g <= GUNS; ++g) {
    Json r = Json::object();
    r["id"] = 1000000 + g;
    r["ts_utc"] = "2026-10-15T03:41:07";
    r["line_name"] = "1329P1648";
    r["shot_point"] = sp;
    r["file_number"] = 4711;
    r["source_number"] = 3;
    r["source_id"] = 1;
    r["navmask"] = "0003";
    r["gun_number"] = g;
    r["shot_time"] = "2026-10-15 03:41:07";
    r["string_number"] = g / 24 + 1;
    r["cluster"] = g / 2;
    r["volume"] = 150.0;
    r["mode"] = 1;
    r["detect"] = 1;
    r["autofire"] = 0;
    r["static_offset"] = 0.0;
    r["triggered"] = g == 0 ? Json(nullptr) : Json(1);
    r["firing_time"] = 50.0 + 0.05 * (g % 7);
    r["gun_aim_point"] = 50.0;
    r["gun_error"] = 0.05 * (g % 7);
    r["gun_error_limit"] = 1.0;
    r["depth"] = 6.0 + 0.01 * (g % 5);
    r["nominal_depth"] = 6.0;
    r["shallow_depth_tol"] = 0.5;
    r["deep_depth_tol"] = 0.5;
    r["pressure"] = 2000.0 - g;
    r["low_pressure_limit"] = 1800.0;
    r["high_pressure_limit"] = 2200.0;
    r["manifold_pressure"] = 2000.0;
    rows.push_back(std::move(r));
  }
  return rows;
}

// A line 700 shots in: full tracking history.
spec_check::SpTrackingState tracked_line() {
  std::optional<spec_check::SpTrackingState> s;
  for (int sp = 1000; sp < 1700; ++sp) s = spec_check::sp_tracking_step(s, sp, 1).first;
  return *s;
}

survey_stats::PreplotIndex preplot() {
  Json rows = Json::array();
  for (int line = 1300; line < 1400; ++line) {
    for (int p = 1000; p < 3000; ++p)
      rows.push_back(Json::array({line, p, 500000.0 + line * 400.0, 6500000.0 + p * 25.0}));
  }
  return survey_stats::preplot_index(rows);
}

void BM_LiveShotRules(benchmark::State& state) {
  const auto masks = nav_mask::SourceMasks{{1, 0x0003}, {2, 0x000C}, {3, 0x0030}};
  const auto rows = shot_rows(1700);
  const std::span<const Json> gun_rows(rows.data() + 1, rows.size() - 1);
  const auto tracking = tracked_line();
  const auto index = preplot();
  survey_stats::PreplotLookup lookup(&index);
  const double step = static_cast<double>(state.range(0));  // 1: next shot; 3: a gap of two
  for (auto _ : state) {
    const auto source = nav_mask::resolve_mask(3, masks);
    int bad = 0;
    for (const Json& r : gun_rows) {
      bad += spec_check::timing_bad(r) + spec_check::depth_bad(r) + spec_check::pressure_bad(r);
    }
    const auto figs = spec_check::shot_sync_figures(gun_rows);
    const auto reasons = spec_check::sync_reasons(figs.front().second, 1.0, 1.0);
    auto [next, missing] = spec_check::sp_tracking_step(tracking, tracking.last_sp + step, 1);
    lookup.note("1329P1648", next.last_sp);
    std::optional<bool> planned;
    for (double sp : next.absent) planned = lookup.planned("1329P1648", sp);
    benchmark::DoNotOptimize(source);
    benchmark::DoNotOptimize(bad);
    benchmark::DoNotOptimize(reasons);
    benchmark::DoNotOptimize(missing);
    benchmark::DoNotOptimize(planned);
  }
}

// The parts on their own.
void BM_TolerancePredicates72(benchmark::State& state) {
  const auto rows = shot_rows(1700);
  for (auto _ : state) {
    int bad = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      bad += spec_check::timing_bad(rows[i]) + spec_check::depth_bad(rows[i]) +
             spec_check::pressure_bad(rows[i]);
    }
    benchmark::DoNotOptimize(bad);
  }
}

void BM_ShotSyncFigures72(benchmark::State& state) {
  const auto rows = shot_rows(1700);
  const std::span<const Json> gun_rows(rows.data() + 1, rows.size() - 1);
  for (auto _ : state) benchmark::DoNotOptimize(spec_check::shot_sync_figures(gun_rows));
}

void BM_SpTrackingStep(benchmark::State& state) {
  const auto tracking = tracked_line();
  const double step = static_cast<double>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(spec_check::sp_tracking_step(tracking, tracking.last_sp + step, 1));
}

void BM_PreplotLookupNote(benchmark::State& state) {
  const auto index = preplot();
  survey_stats::PreplotLookup lookup(&index);
  double sp = 1000;
  for (auto _ : state) {
    lookup.note("1329P1648", sp);
    benchmark::DoNotOptimize(lookup.planned("1329P1648", sp + 1));
    sp += 1;
  }
}

}  // namespace

BENCHMARK(BM_LiveShotRules)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TolerancePredicates72)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShotSyncFigures72)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpTrackingStep)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreplotLookupNote)->Unit(benchmark::kMicrosecond);
