// The neighbour watch's tick on the GUI thread: 1,000 new similarity rows
// (3 panels of 90 hydrophones) taken from the worker's published results
// after the counts already seen, handed to the watcher one shot at a time,
// with a line logged per transition. The watcher here only compares each
// reading with the limit, so the figure is the tick's own cost: the copy of
// the new rows and the feeding.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/app/neighbour_check.h"
#include "support/fake_neighbour_watch.h"

namespace qv {
namespace {

using namespace neighbour_watch;

// Counts the readings at or below the limit, as a rule would read them.
class ReadingWatcher : public testsupport::FakeWatcher {
 public:
  using FakeWatcher::FakeWatcher;
  std::vector<WatchStep> add_shot(long long, long long, std::optional<double>,
                                  const std::vector<float>& row, double low_limit,
                                  const std::string&) override {
    for (float v : row) bad += v <= low_limit;
    return {};
  }
  long long bad = 0;
};

SimilarityResults line(int panels, int rows_each, int channels) {
  SimilarityResults out;
  for (int p = 0; p < panels; ++p) {
    SimilarityRecord rec;
    for (int c = 0; c < channels; ++c) rec.channels.push_back(c + 1);
    for (int i = 0; i < rows_each; ++i) {
      std::vector<float> row(static_cast<std::size_t>(channels));
      for (int c = 0; c < channels; ++c)
        row[static_cast<std::size_t>(c)] = ((i + c) % 97) ? 0.99f : 0.9f;
      rec.rows.push_back(std::make_shared<const std::vector<float>>(std::move(row)));
      rec.shot_points.push_back(1000.0 + i);
      rec.files.push_back("1001P0001_" + std::to_string(1000 + i) + ".segd");
    }
    rec.n_files = rows_each;
    rec.source_id = p + 1;
    out.emplace_back(p + 1, std::move(rec));
  }
  return out;
}

// Args: rows already judged per panel (the line so far), new rows in all.
void BM_NeighbourTick(benchmark::State& state) {
  const int panels = 3, channels = 90;
  const int before = static_cast<int>(state.range(0));
  const int fresh = static_cast<int>(state.range(1)) / panels;
  const SimilarityResults earlier = line(panels, before, channels);
  const SimilarityResults results = line(panels, before + fresh, channels);
  const SimilarityResults* published = &earlier;
  testsupport::FakeWatchWorld world;
  NeighbourComponent comp;
  ReadingWatcher* watcher = nullptr;
  comp.make_watcher = [&](const NeighbourWatchConfig& cfg) -> std::unique_ptr<Watcher> {
    auto w = std::make_unique<ReadingWatcher>(world, cfg);
    watcher = w.get();
    return w;
  };
  comp.layout_from_source_config = [](const Json&) { return HydrophoneLayout{}; };
  comp.describe = testsupport::fake_describe;
  NeighbourCheck::Hooks h;
  h.has_db = [] { return false; };
  h.rows_since = [&](const std::map<long long, std::optional<long long>>& seen) {
    return similarity_rows_since(*published, seen);
  };
  h.source_record = [](long long) { return Json(); };
  h.source_name = [](long long) { return std::string("Source 1"); };
  h.vmin = [] { return 0.95; };
  h.log = [](const std::string&) {};
  h.show = [] {};
  NeighbourCheck check(comp, std::move(h));
  for (auto _ : state) {
    state.PauseTiming();
    // A watcher switched on after `before` rows; then the new rows arrive.
    published = &earlier;
    check._neighbours_activate(true);
    published = &results;
    state.ResumeTiming();
    check._neighbours_tick();
    benchmark::DoNotOptimize(watcher->bad);
  }
  state.SetItemsProcessed(state.iterations() * fresh * panels);
  state.counters["rows"] = fresh * panels;
}

BENCHMARK(BM_NeighbourTick)
    ->Args({0, 1000})
    ->Args({3000, 1000})
    ->Args({3000, 3})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qv
