// The welcome window's cost on screen (Qt offscreen platform): building the
// window with three stored projects and painting it the first time, and one
// frame of its entrance (every animated property moved to a point in the
// middle of the rises, then the window painted); and a pick, on a local
// project of one million shot_data rows: from the Continue action to the
// opened project database handed over (`chosen`), and on to the program's
// main window built and painted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QParallelAnimationGroup>
#include <filesystem>
#include <memory>

#include "core/app/themes.h"
#include "core/db/project_db.h"
#include "qt/app/quorvane_window.h"
#include "qt/app/welcome_window.h"
#include "qt_bench_main.h"
#include "support/quiet_project.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::welcome;

ProjectInfo ok_info(const std::string& path) {
  return ProjectInfo{path, std::string(INFO_OK), 1.777e9, "0042P1", 1370, ""};
}

WelcomeArgs three_projects(bool animate) {
  WelcomeArgs a;
  a.tokens = qv::themes::tokens_of("Deep Slate");
  a.version = "2.31.0";
  a.last = "/surveys/North Sea 2026/North.db";
  a.recent = {"/surveys/North Sea 2026/North.db", "/surveys/South/South.db",
              "/surveys/East/East.db", "/surveys/West/West.db"};
  a.animate = animate;
  a.reader = ok_info;
  a.now = [] { return LocalDateTime{2026, 5, 4, 15, 30, 0}; };
  return a;
}

// Notes the window's first paint event.
class FirstPaint : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
};

void BM_WelcomeWindowToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    FirstPaint seen;
    WelcomeWindow w(three_projects(false));
    w.installEventFilter(&seen);
    w.show();
    while (!seen.painted) QCoreApplication::processEvents();
    state.PauseTiming();
    w.close();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WelcomeWindowToFirstPaint)->Unit(benchmark::kMillisecond);

void BM_WelcomeEntranceFrame(benchmark::State& state) {
  WelcomeWindow w(three_projects(true));
  w.show();
  QParallelAnimationGroup* group = w._entrance;
  group->pause();
  int t = 300;
  for (auto _ : state) {
    // Between 300 and 700 ms every block is rising or has just risen.
    group->setCurrentTime(t);
    benchmark::DoNotOptimize(w.grab());
    t = t >= 700 ? 300 : t + 16;
  }
  w.close();
}
BENCHMARK(BM_WelcomeEntranceFrame)->Unit(benchmark::kMillisecond);

// A local project of one million rows, made through the program's writer.
std::string pick_project() {
  const fs::path db = qv::testsupport::bench_dir("qv-bench-welcome") / "welcome_1m.db";
  if (!fs::exists(db)) return {};
  return db.string();
}

// Continue on a window whose project has been read, timed until `chosen`;
// with `main_window`, until the main window on the opened project has been
// painted too.
void pick(benchmark::State& state, bool main_window) {
  const std::string path = pick_project();
  if (path.empty()) {
    state.SkipWithError("run bench_welcome_probe first: it makes the 1 M-row project");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    WelcomeArgs a = three_projects(false);
    a.last = path;
    a.recent = {path};
    a.reader = read_project_info;
    WelcomeWindow w(std::move(a));
    w.show();
    while (!w._infos.count(path)) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    bool chosen = false;
    QObject::connect(&w, &WelcomeWindow::chosen, [&] { chosen = true; });
    std::unique_ptr<qv::QuorvaneWindow> shown;
    state.ResumeTiming();
    w._continue();
    while (!chosen) QCoreApplication::processEvents();
    if (main_window) {
      FirstPaint seen;
      shown = std::make_unique<qv::QuorvaneWindow>(w.chosen_db);
      shown->installEventFilter(&seen);
      shown->show();
      while (!seen.painted) QCoreApplication::processEvents();
    }
    state.PauseTiming();
    if (shown) shown->close();
    shown.reset();
    w.chosen_db.reset();
    w.close();
    state.ResumeTiming();
  }
}

void BM_WelcomePickToChosen(benchmark::State& state) { pick(state, false); }
BENCHMARK(BM_WelcomePickToChosen)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_WelcomePickToMainWindowShown(benchmark::State& state) { pick(state, true); }
BENCHMARK(BM_WelcomePickToMainWindowShown)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) { return qv::bench::run_qt_benchmarks(argc, argv); }
