// survey_figures on a survey of 100,000 shot briefs (100 lines of 1,000 shots,
// ten seconds apart, about 20 lines a week) against a 100,000-point preplot:
// the Shots window calls it on the GUI thread. From typed briefs and from
// rows read by name, as the database hands them over.
#include "core/survey/survey_figures.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace qv::survey_figures;
namespace ss = qv::survey_stats;

constexpr int LINES = 100;
constexpr int SHOTS = 1000;

ss::PreplotIndex make_preplot() {
  std::vector<ss::PreplotLine> lines;
  for (int l = 0; l < LINES; ++l) {
    ss::PreplotLine pl;
    pl.key = std::to_string(1001 + l);
    for (int p = 0; p < SHOTS; ++p)
      pl.points.push_back(
          {static_cast<double>(1001 + p), 500000.0 + 25.0 * p, 6000000.0 + 400.0 * l});
    lines.push_back(std::move(pl));
  }
  return ss::PreplotIndex(std::move(lines));
}

std::vector<qv::Json> make_rows() {
  std::vector<qv::Json> rows;
  rows.reserve(LINES * SHOTS);
  const auto t0 = *qv::timefmt::parse_iso("2026-10-01T00:00:00");
  for (int l = 0; l < LINES; ++l) {
    char name[32];
    std::snprintf(name, sizeof name, "%dP%d", 1001 + l, 1001 + l);
    // Each line takes ~2.8 h, then a 5.6 h change; a few shots skip a point.
    const auto start = t0 + std::chrono::hours(8 * l + (l / 20) * 24);
    for (int s = 0; s < SHOTS; ++s) {
      qv::Json r = qv::Json::object();
      r["line_name"] = name;
      r["source_number"] = 1 + s % 2;
      r["shot_point"] = 1001 + s + (s % 97 == 0 ? 1 : 0);
      r["shot_time"] = qv::timefmt::format_utc(
          start + std::chrono::seconds(10 * s + (s % 300 == 0 ? 90 : 0)), "%Y-%m-%d %H:%M:%S");
      r["not_fired"] = s % 211 == 0 ? 1 : 0;
      r["timing_bad"] = s % 89 == 0 ? 1 : 0;
      r["depth_bad"] = 0;
      r["pressure_bad"] = s % 503 == 0 ? 2 : 0;
      r["autofires"] = 0;
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

void BM_SurveyFiguresTypedBriefs(benchmark::State& state) {
  const auto index = make_preplot();
  const auto rows = make_rows();
  std::vector<ShotBrief> briefs;
  for (const auto& r : rows) briefs.push_back(_brief(r));
  const std::vector<qv::Json> summaries;
  Options o;
  o.preplot = &index;
  const auto now = *qv::timefmt::parse_iso("2026-11-05T00:00:00");
  for (auto _ : state) {
    auto f = survey_figures(std::span<const qv::Json>(summaries),
                            std::span<const ShotBrief>(briefs), now, o);
    benchmark::DoNotOptimize(f.totals.shots);
  }
}
BENCHMARK(BM_SurveyFiguresTypedBriefs)->Unit(benchmark::kMillisecond);

void BM_SurveyFiguresRows(benchmark::State& state) {
  const auto index = make_preplot();
  const auto rows = make_rows();
  const std::vector<qv::Json> summaries;
  Options o;
  o.preplot = &index;
  const auto now = *qv::timefmt::parse_iso("2026-11-05T00:00:00");
  for (auto _ : state) {
    auto f = survey_figures(std::span<const qv::Json>(summaries), std::span<const qv::Json>(rows),
                            now, o);
    benchmark::DoNotOptimize(f.totals.shots);
  }
}
BENCHMARK(BM_SurveyFiguresRows)->Unit(benchmark::kMillisecond);

}  // namespace
