// The live similarity heat map: 2,000 files x 90 channels per mask, three
// masks, updated in place (the structure unchanged, a new row each time) and
// rebuilt (colour limits changed), each followed by a full paint into an
// off-screen image of a main-window-sized canvas.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <random>

#include "qt/app/similarity_heatmap_canvas.h"
#include "qt_bench_main.h"

namespace {

using namespace qv;

HeatmapData make_data(int files, int channels, int masks, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.97f, 1.0f);
  HeatmapData d;
  for (int m = 0; m < masks; ++m) {
    HeatmapMask k;
    for (int f = 0; f < files; ++f) {
      std::vector<float> row(static_cast<std::size_t>(channels));
      for (auto& v : row) v = u(rng);
      k.rows.push_back(std::make_shared<const std::vector<float>>(std::move(row)));
      k.files.push_back("shot_" + std::to_string(f) + ".segd");
    }
    for (int c = 1; c <= channels; ++c) k.channels.push_back(c);
    k.channel_range = "1-" + std::to_string(channels);
    k.n_files = files;
    k.n_channels = channels;
    d.emplace(1LL << (2 * m), std::move(k));
  }
  return d;
}

void paint(SimilarityHeatmapCanvas& c, QImage& img) {
  QPainter p(&img);
  c.render(&p);
}

void BM_HeatmapInPlace(benchmark::State& state) {
  SimilarityHeatmapCanvas c;
  c.resize(1600, 700);
  c.full_range_mode = true;
  c.current_data = make_data(static_cast<int>(state.range(0)), 90, 3, 1);
  c.update_heatmaps();
  QImage img(1600, 700, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    c.update_heatmaps();
    paint(c, img);
  }
  if (c.rebuilds() != 1) state.SkipWithError("the in-place path was not taken");
}
BENCHMARK(BM_HeatmapInPlace)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_HeatmapRebuild(benchmark::State& state) {
  SimilarityHeatmapCanvas c;
  c.resize(1600, 700);
  c.full_range_mode = true;
  c.current_data = make_data(static_cast<int>(state.range(0)), 90, 3, 1);
  QImage img(1600, 700, QImage::Format_ARGB32_Premultiplied);
  bool flip = false;
  for (auto _ : state) {
    c.set_color_limits(0.9, flip ? 1.0 : 0.999);
    flip = !flip;
    paint(c, img);
  }
}
BENCHMARK(BM_HeatmapRebuild)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qv::bench::run_qt_benchmarks(argc, argv); }
