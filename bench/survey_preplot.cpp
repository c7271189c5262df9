// Reading and indexing an SPS preplot: parse_sps, preplot_index and
// preplot_facts on realistic surveys (1,000-point lines, 25 m point interval,
// 400 m line spacing), 100,000 and 1,000,000 points. The lookup that the live
// feed builds from the index is measured too.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>

#include "core/survey/survey_stats.h"

using namespace qv::survey_stats;

namespace {

// A revision 2.1 SPS file of `points` source points.
const std::string& sps_text(long points) {
  static std::map<long, std::string> cache;
  auto it = cache.find(points);
  if (it != cache.end()) return it->second;
  std::string text = "H00 SPS format version num.     SPS V2.1\nH26 generated for the benchmark\n";
  text.reserve(static_cast<std::size_t>(points) * 82 + 100);
  constexpr long PER_LINE = 1000;
  for (long i = 0; i < points; ++i) {
    const long line = 1001 + i / PER_LINE;
    const long point = 1001 + i % PER_LINE;
    const double e = 500000.0 + static_cast<double>(i / PER_LINE) * 400.0;
    const double n = 6500000.0 + static_cast<double>(i % PER_LINE) * 25.0;
    // Columns 22-46: point index, code, static, depth, datum, uphole time, water depth.
    text += fmt::format(
        "S{:>10.2f}{:>10.2f}  1P1   0 0.0   0 0   0.0{:>9.1f}{:>10.1f}   0.0  1120000\n",
        static_cast<double>(line), static_cast<double>(point), e, n);
  }
  return cache.emplace(points, std::move(text)).first->second;
}

void BM_ParseSps(benchmark::State& state) {
  const std::string& text = sps_text(state.range(0));
  if (static_cast<long>(parse_sps(text).points.size()) != state.range(0)) {
    state.SkipWithError("the generated file does not read");
    return;
  }
  for (auto _ : state) {
    auto r = parse_sps(text);
    benchmark::DoNotOptimize(r.points.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}

void BM_PreplotIndex(benchmark::State& state) {
  const auto r = parse_sps(sps_text(state.range(0)));
  for (auto _ : state) {
    auto index = preplot_index(r.points);
    benchmark::DoNotOptimize(index.lines().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PreplotFacts(benchmark::State& state) {
  const auto index = preplot_index(parse_sps(sps_text(state.range(0))).points);
  for (auto _ : state) {
    auto facts = preplot_facts(index);
    benchmark::DoNotOptimize(facts.km);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What the import does: read, index, state the facts.
void BM_ImportPreplot(benchmark::State& state) {
  const std::string& text = sps_text(state.range(0));
  for (auto _ : state) {
    const auto r = parse_sps(text);
    const auto index = preplot_index(r.points);
    auto facts = preplot_facts(index);
    benchmark::DoNotOptimize(facts.km);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PreplotLookupBuild(benchmark::State& state) {
  const auto index = preplot_index(parse_sps(sps_text(state.range(0))).points);
  for (auto _ : state) {
    PreplotLookup lookup(&index);
    benchmark::DoNotOptimize(&lookup);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_ParseSps)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreplotIndex)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreplotFacts)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPreplot)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreplotLookupBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
