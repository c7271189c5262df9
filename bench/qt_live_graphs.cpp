// The live graphs panel at sea sizes: one page of a source redrawn with its
// gun lines updated in place and rebuilt after a clear; a whole refresh of
// three large sources; Full Range over 5,000 shots as lines and as the heat
// view; a hover read-out; four source panels built and drawn, with their
// memory; twenty Start/Stop cycles (memory flat); an open gun heat-map window
// fed one refresh. Each figure includes the snapshot copy the store
// hands over and the artists' data; the replot itself is deferred to the
// event loop and timed as one replot of the page.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <chrono>
#include <cmath>
#include <fstream>

#include "qt/graphs/gun_heatmap_window.h"
#include "qt/graphs/live_graphs_panel.h"
#include "qt_bench_main.h"

namespace qv {
namespace {

namespace lg = live_graphs;
namespace ls = live_series;

struct Store : lg::LiveStore {
  ls::Snapshot snap;
  bool empty = false;
  ls::Snapshot get_data(std::size_t n) override {
    if (empty) return {};
    if (n == 0 || n >= snap.sp_numbers.size()) return snap;
    // The newest n shots, as the store's snapshot would give.
    ls::Snapshot out;
    out.sp_numbers.assign(snap.sp_numbers.end() - static_cast<long>(n), snap.sp_numbers.end());
    out.source_names = snap.source_names;
    for (const auto& [id, s] : snap.by_source) {
      ls::SourceData d = s;
      auto cut = [n](auto& v) {
        if (v.size() > n) v.erase(v.begin(), v.end() - static_cast<long>(n));
      };
      for (auto& g : d.guns) {
        cut(g.sp_numbers), cut(g.depths), cut(g.pressures), cut(g.firing_times);
        cut(g.nominal_depths), cut(g.nominal_pressures), cut(g.gun_aim_point);
        cut(g.gun_errors), cut(g.volume), cut(g.triggered), cut(g.string_number);
        cut(g.file_number);
      }
      if (d.sp_numbers) cut(*d.sp_numbers);
      cut(d.vol_sp), cut(d.vol_fired), cut(d.vol_ideal), cut(d.vol_error);
      cut(d.pb_sp), cut(d.pb_ratios), cut(d.ff_sp), cut(d.ff_p2p), cut(d.ff_failed);
      out.by_source.emplace_back(id, std::move(d));
    }
    return out;
  }
  void clear_keeping_names(const std::map<long long, std::string>&) override {}
  void clear() override {}
  bool has_source_names() const override { return true; }
  void set_mask_to_source_mapping(const std::map<long long, std::string>&) override {}
};

ls::SourceData source(int guns, int shots) {
  ls::SourceData s;
  std::vector<double> sps;
  for (int i = 0; i < shots; ++i) sps.push_back(1000 + i);
  for (int g = 1; g <= guns; ++g) {
    auto& gun = s.gun(g);
    gun.sp_numbers = sps;
    for (int i = 0; i < shots; ++i) {
      const double t = i + g;
      gun.depths.push_back(6.0 + 0.3 * std::sin(0.1 * t));
      gun.nominal_depths.push_back(6.0);
      gun.pressures.push_back(2000 + 50 * std::cos(0.1 * t));
      gun.nominal_pressures.push_back(2000);
      gun.gun_aim_point.push_back(50.0);
      gun.firing_times.push_back(50.0 + 0.5 * std::sin(0.2 * t));
      gun.volume.push_back(150.0);
      gun.triggered.push_back(1);
      gun.string_number.push_back(1 + g % 3);
      gun.file_number.push_back(i + 1);
    }
  }
  s.limits = {2200, 1800, 1.0, 1.0, 1.0};
  s.sp_numbers = sps;
  for (int i = 0; i < shots; ++i) {
    s.vol_sp.push_back(sps[i]);
    s.vol_fired.push_back(4000 + std::sin(i));
    s.vol_ideal.push_back(4000);
    s.vol_error.push_back(std::sin(i));
    s.pb_sp.push_back(sps[i]);
    s.pb_ratios.push_back(2.0 + 0.1 * std::sin(i));
    s.ff_sp.push_back(sps[i]);
    s.ff_p2p.push_back(200 + std::sin(i));
    s.ff_failed.push_back(0);
  }
  return s;
}

struct Rig {
  Rig(int sources, int guns, int shots) : store(std::make_shared<Store>()) {
    for (int i = 0; i < shots; ++i) store->snap.sp_numbers.push_back(1000 + i);
    for (int s = 0; s < sources; ++s)
      store->snap.by_source.emplace_back(1 << s, source(guns, shots));
    panel = std::make_unique<RealTimeGraphsPanel>(store);
    panel->set_tb_sync_limit(1.0);
    panel->set_fire_spread_limit(1.0);
    panel->set_far_field_target(lg::FarFieldTarget{200, 10, true});
    panel->resize(1400, 300 * sources);
    panel->show();
    panel->spin_npts->setValue(std::min(shots, 500));
    panel->start_monitoring();
    panel->refresh_all();
  }
  // One drawing pass (the throttle lets every second call through).
  void pass() {
    panel->refresh_all();
    if (panel->update_counter() % 2 != 0) panel->refresh_all();
  }
  std::shared_ptr<Store> store;
  std::unique_ptr<RealTimeGraphsPanel> panel;
};

// Each page of a 40-gun source over 500 shots: args (page, rebuilt).
void BM_PageRedraw(benchmark::State& state) {
  Rig rig(1, 40, 500);
  const int page = static_cast<int>(state.range(0));
  const bool rebuilt = state.range(1) != 0;
  rig.panel->metric_switcher->setCurrentIndex(page);
  rig.pass();
  for (auto _ : state) {
    if (rebuilt) {
      state.PauseTiming();
      rig.store->empty = true;  // the waiting notice clears the page's lines
      rig.pass();
      rig.store->empty = false;
      state.ResumeTiming();
    }
    rig.pass();
  }
  state.SetLabel(std::string(lg::metric_for_index(page)) + (rebuilt ? " rebuilt" : " in place"));
}
BENCHMARK(BM_PageRedraw)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The replot that the event loop runs after a pass, for the depth page, as
// drawn and with the plotting library's two speed hints; and (4) the same
// page with its gun lines as plain graphs, each line and marker drawn by the
// library in turn on this thread, as the page drew them before.
void BM_DepthReplot(benchmark::State& state) {
  Rig rig(1, 40, 500);
  rig.pass();
  auto* rec = rig.panel->graph(1, "depth");
  auto* fig = rec->fig;
  if (state.range(0) == 4) {
    for (auto& [gun, g] : rec->lines) {
      auto* plain = new QCPGraph(g->keyAxis(), g->valueAxis());
      plain->setPen(g->pen());
      plain->setLineStyle(g->lineStyle());
      plain->setScatterStyle(g->scatterStyle());
      plain->setAdaptiveSampling(false);
      plain->setData(g->data());
      g->setVisible(false);
    }
  } else {
    if (state.range(0) & 1) fig->setPlottingHint(QCP::phFastPolylines, true);
    if (state.range(0) & 2) fig->setNotAntialiasedElements(QCP::aePlottables | QCP::aeScatters);
  }
  for (auto _ : state) fig->replot(QCustomPlot::rpImmediateRefresh);
  static const char* labels[] = {"as drawn", "fast polylines", "no antialiasing", "both",
                                 "plain graphs (the earlier drawing)"};
  state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_DepthReplot)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// A whole refresh of 3 sources × 72 guns × 200 shots on the depth page.
void BM_RefreshAll(benchmark::State& state) {
  Rig rig(3, 72, 200);
  for (auto _ : state) rig.pass();
}
BENCHMARK(BM_RefreshAll)->Unit(benchmark::kMillisecond);

// Full Range over 5,000 shots (24 guns): lines, then the heat view.
void BM_FullRange(benchmark::State& state) {
  Rig rig(1, 24, 5000);
  rig.panel->full_range_cb->setChecked(true);
  if (state.range(0) != 0) rig.panel->view_switcher->setCurrentIndex(1);
  rig.pass();
  for (auto _ : state) rig.pass();
  state.SetLabel(state.range(0) != 0 ? "heat view" : "lines");
}
BENCHMARK(BM_FullRange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A hover read-out over 72 guns × 500 shots.
void BM_HoverReadout(benchmark::State& state) {
  Rig rig(1, 72, 500);
  auto* rec = rig.panel->graph(1, "depth");
  plotkit::PlotEvent ev;
  ev.inaxes = rec->ax;
  ev.xdata = 1250.3;
  ev.ydata = 6.1;
  for (auto _ : state) rig.panel->on_graph_hover(ev, "depth", 1);
}
BENCHMARK(BM_HoverReadout)->Unit(benchmark::kMicrosecond);

// Resident memory of the process in MB.
double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The panels of four sources (36 guns × 500 shots each) built and drawn by
// the first refresh, with the memory they hold.
void BM_FourSourcePanels(benchmark::State& state) {
  double grew = 0.0;
  double build_ms = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_shared<Store>();
    for (int i = 0; i < 500; ++i) store->snap.sp_numbers.push_back(1000 + i);
    for (int s = 0; s < 4; ++s) store->snap.by_source.emplace_back(1 << s, source(36, 500));
    const double before = rss_mb();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto panel = std::make_unique<RealTimeGraphsPanel>(store);
    panel->resize(1400, 1200);
    panel->show();
    panel->spin_npts->setValue(500);
    panel->start_monitoring();
    panel->refresh_all();  // the throttle's second call: builds the four panels and draws them
    build_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    QApplication::processEvents();  // the deferred replots
    state.PauseTiming();
    grew = std::max(grew, rss_mb() - before);
    panel.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["panel_MB"] = grew;
  state.counters["build_and_draw_ms"] =
      build_ms / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}
BENCHMARK(BM_FourSourcePanels)->Unit(benchmark::kMillisecond)->Iterations(5);

// Twenty Start/Stop cycles of four sources: memory after the first cycle
// and growth over the next nineteen (flat: the frames of a stopped run are
// freed once the next run's panels replace them).
void BM_StartStopCycles(benchmark::State& state) {
  double first = 0.0;
  double tenth = 0.0;
  double last = 0.0;
  for (auto _ : state) {
    Rig rig(4, 36, 200);
    for (int cycle = 1; cycle <= 20; ++cycle) {
      if (cycle > 1) rig.panel->start_monitoring();
      rig.pass();
      QApplication::processEvents();
      rig.panel->stop_monitoring();
      QApplication::processEvents();
      if (cycle == 1) first = rss_mb();
      if (cycle == 10) tenth = rss_mb();
    }
    last = rss_mb();
    state.counters["detached"] = static_cast<double>(rig.panel->detached_count());
  }
  state.counters["rss_after_1_MB"] = first;
  state.counters["growth_2_to_10_MB"] = tenth - first;
  state.counters["growth_11_to_20_MB"] = last - tenth;
}
BENCHMARK(BM_StartStopCycles)->Unit(benchmark::kMillisecond)->Iterations(1);

// An open gun heat-map window fed one refresh of a 72-gun source over 500
// shots (copy, limit map, pooling to the window), replot included.
void BM_HeatmapWindowFeed(benchmark::State& state) {
  const ls::SourceData data = source(72, 500);
  GunHeatmapWindow window("Source 1", "depth", {}, {});
  window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    window.set_data(data);
    window.figure->replot(QCustomPlot::rpImmediateRefresh);
  }
}
BENCHMARK(BM_HeatmapWindowFeed)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) { return qv::bench::run_qt_benchmarks(argc, argv); }
