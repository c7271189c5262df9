// Showing the live graphs blocks the GUI thread while the window rebuilds
// the graphs' collector from the project database: the writer's flush (idle
// here), the project's shot count, the run's lines read into the collector,
// their far field, and the hand-over to the panel. Measured on the real
// window and panel over a project of 15,000 stored shots (5,000 per source,
// 3 sources × 48 guns, 735,000 rows), with one line of the run (a third of
// the project) and with all three.
//
// The project is generated on first use into the temporary folder
// (QV_BENCH_DIR overrides) and reused by later runs; CI never runs benchmarks.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "core/app/header_data_collector.h"
#include "core/config/channel_sets.h"
#include "core/db/project_db.h"
#include "qt/app/program_parts.h"
#include "qt/app/quorvane_window.h"
#include "qt_bench_main.h"
#include "support/project_builder.h"
#include "support/quiet_project.h"

namespace {

namespace fs = std::filesystem;

fs::path g_home;

// 3 lines × 5,000 shot points; the sources alternate shot by shot.
const std::string& project() {
  static const std::string path = [] {
    const fs::path dir = qv::testsupport::bench_dir("qv-bench-graphs-reload");
    const fs::path db = dir / "reload_3x5000x48.db";
    const fs::path done = dir / "reload_3x5000x48.done";
    if (!fs::exists(done)) {
      for (const char* side : {"", "-wal", "-shm"}) fs::remove(db.string() + side);
      std::cerr << "building " << db << " ..." << std::endl;
      qv::ProjectDatabase pdb(db.string(), qv::testsupport::quiet_db_options());
      qv::testsupport::ProjectShape shape;
      shape.lines = 3;
      shape.shots_per_line = 5000;
      shape.guns = 48;
      shape.sources = 3;
      qv::testsupport::build_project(pdb, shape);
      std::ofstream(done) << "ok";
    }
    return db.string();
  }();
  return path;
}

// The window over the project with the program's own graphs panel; the
// first `lines` lines are this run's.
void BM_ReloadGraphsFromDb(benchmark::State& state) {
  auto db = std::make_shared<qv::ProjectDatabase>(project());
  db->begin_session();
  for (int l = 0; l < state.range(0); ++l) db->claim_session_line(fmt::format("{:04d}P1", 1 + l));
  qv::WindowServices s;
  s.load_settings = [] { return qv::channel_sets::default_settings(); };
  s.make_graphs_panel = qv::make_program_graphs_panel;
  auto w = std::make_unique<qv::QuorvaneWindow>(db, s);
  w->mask_to_source = {{1, "Source 1"}, {2, "Source 2"}, {4, "Source 3"}};
  for (auto _ : state) {
    w->_reload_graphs_from_db();
    state.PauseTiming();
    const auto snap = w->graphs_panel->collector()->get_data(1);
    state.counters["sources"] = static_cast<double>(snap.by_source.size());
    state.counters["held_shots"] =
        static_cast<double>(w->graphs_panel->collector()->sp_numbers.size());
    state.ResumeTiming();
  }
  w->close();
}
BENCHMARK(BM_ReloadGraphsFromDb)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return qv::bench::run_qt_benchmarks_in_temp_home(argc, argv, "reload", g_home);
}
