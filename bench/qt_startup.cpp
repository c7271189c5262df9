// The application shell's two costs that the crew feels:
// - launch to first window: the start-up sequence from the application
//   object to the main window on screen (theme, dialog filter, project
//   opened as after "Yes" to the last project, settings migration, window
//   built, registered, restored and shown, until the window system exposes
//   it), on a project database that exists on local disk;
// - apply_app_theme on a window of the size of the main window (a command
//   bar and set-up panel of about 200 widgets) with 20 live plots, alone and
//   until the 20 plots have replotted.
// - the same from the process's launch: a child process of this program
//   creates the application object, runs the start-up to the exposed window,
//   closes it and exits; the figure is the child's whole life.
// Run it under a real display server (xvfb-run) for window-system figures;
// with QT_QPA_PLATFORM=offscreen it measures the program's own work.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/app/themes.h"
#include "core/db/project_db.h"
#include "core/db/settings_store.h"
#include "qt/app/error_handlers.h"
#include "qt/app/program.h"
#include "qt/app/startup.h"
#include "qt/app/theme.h"

extern char** environ;

namespace {

std::filesystem::path g_root;  // the benchmark's own HOME
std::string g_self;            // this program, for the launch benchmark

void run_events_until(const std::function<bool()>& done, int bound_ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < bound_ms)
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// QV_BENCH_PROJECT names another project database, such as a big one that
// bench/fill_big_project.py has filled; it is made first when it does not exist.
std::string project_path() {
  const char* given = std::getenv("QV_BENCH_PROJECT");
  const std::string db_path = given && *given
                                  ? std::string(given)
                                  : (g_root / "projects" / "Survey_2026_Block7.db").string();
  if (!std::filesystem::exists(db_path)) {  // the project exists, as on a second launch
    qv::ProjectDatabase db(db_path);
  }
  return db_path;
}

// The program's start-up, with the project opened as after "Yes" to the last
// project and an event loop that ends once the main window is exposed.
qv::StartupServices measured_services(const std::string& db_path) {
  qv::StartupServices s = qv::program_startup_services();
  static bool filter_installed = false;
  auto install_filter = s.install_dialog_filter;
  // One filter for the process, as in the program.
  s.install_dialog_filter = [install_filter] {
    if (!filter_installed) install_filter();
    filter_installed = true;
  };
  s.choose_project = [db_path](std::vector<std::string>&) {
    return qv::ProjectChoice{std::make_shared<qv::ProjectDatabase>(db_path), nullptr};
  };
  s.exec = [] {
    QWidget* shown = nullptr;
    run_events_until([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed()) shown = w;
      return shown != nullptr;
    });
    if (shown) shown->close();
    return shown ? 0 : 1;
  };
  return s;
}

void BM_LaunchToFirstWindow(benchmark::State& state) {
  const qv::StartupServices s = measured_services(project_path());
  for (auto _ : state) {
    if (qv::run_startup(s) != 0) state.SkipWithError("the main window never came on screen");
  }
  qv::settings_store::set_project_db(nullptr);
}
BENCHMARK(BM_LaunchToFirstWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessLaunchToFirstWindow(benchmark::State& state) {
  project_path();
  const std::string root = g_root.string();
  char* child_argv[] = {g_self.data(), const_cast<char*>("--launch-child"),
                        const_cast<char*>(root.c_str()), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, g_self.c_str(), nullptr, nullptr, child_argv, environ) != 0) {
      state.SkipWithError("cannot start the child");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the child never showed its window");
      break;
    }
  }
}
BENCHMARK(BM_ProcessLaunchToFirstWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// A main-window-sized widget tree with `plots` live figures.
struct ThemedWindow {
  QWidget root;
  std::vector<qv::FigureCanvas*> figures;

  explicit ThemedWindow(int plots) {
    auto* grid = new QGridLayout(&root);
    auto* bar = new QFrame(&root);
    bar->setObjectName("toolGroup");
    auto* bar_grid = new QGridLayout(bar);
    for (int i = 0; i < 200; ++i) {
      QWidget* w = nullptr;
      switch (i % 4) {
        case 0:
          w = new QPushButton(QString("Tool %1").arg(i), bar);
          break;
        case 1:
          w = new QLabel(QString("Label %1").arg(i), bar);
          break;
        case 2:
          w = new QLineEdit(QString::number(i), bar);
          break;
        default:
          w = new QCheckBox(QString("Switch %1").arg(i), bar);
      }
      bar_grid->addWidget(w, i / 20, i % 20);
    }
    grid->addWidget(bar, 0, 0, 1, 5);
    for (int p = 0; p < plots; ++p) {
      auto* fig = new qv::FigureCanvas(&root);
      for (int r = 0; r < 2; ++r) {
        auto* a = fig->add_axes();
        a->set_title(QString("Source %1").arg(p + 1));
        a->set_labels("shot point", "similarity", 9);
        auto* line = a->add_line(QPen(QColor("#1f77b4"), 1.2));
        std::vector<double> x(500), y(500);
        for (int i = 0; i < 500; ++i) {
          x[i] = 1000 + i;
          y[i] = 0.99 + 0.01 * std::sin(i / 20.0 + p);
        }
        qv::plotkit::set_points(line, x, y);
        a->set_legend({qv::plotkit::LegendHandle::line_of("NFH", QColor("#1f77b4"))}, 8);
      }
      fig->setMinimumSize(200, 140);
      grid->addWidget(fig, 1 + p / 5, p % 5);
      figures.push_back(fig);
    }
    root.resize(1440, 900);
    root.show();
    run_events_until([&] { return root.windowHandle() && root.windowHandle()->isExposed(); });
    QApplication::processEvents();
  }
};

void BM_ApplyAppTheme20Plots(benchmark::State& state) {
  ThemedWindow window(20);
  const bool until_replotted = state.range(0) != 0;
  std::size_t i = 0;
  for (auto _ : state) {
    std::vector<int> before;
    for (auto* f : window.figures) before.push_back(f->replot_count());
    const auto name = qv::themes::THEME_NAMES[i++ % qv::themes::THEME_NAMES.size()];
    qv::apply_app_theme(QString::fromUtf8(name.data(), static_cast<int>(name.size())), false);
    if (until_replotted) {
      run_events_until([&] {
        for (std::size_t k = 0; k < before.size(); ++k)
          if (window.figures[k]->replot_count() == before[k]) return false;
        return true;
      });
    }
    state.PauseTiming();
    QApplication::processEvents();  // whatever is left belongs to no switch
    state.ResumeTiming();
  }
  qv::apply_app_theme(QString::fromUtf8(qv::themes::DEFAULT_THEME.data()), false);
}
BENCHMARK(BM_ApplyAppTheme20Plots)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("until_replotted")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// The child of BM_ProcessLaunchToFirstWindow: the program's start-up in a
// process of its own, with the benchmark's HOME.
int launch_child(int argc, char** argv) {
  g_root = argv[2];
  qv::QuorvaneApplication app(argc, argv);
  QApplication::setOrganizationName("Velmora");
  QApplication::setApplicationName("Quorvane");
  qv::install_error_handlers();
  qv::locate_side_files();
  const int status = qv::run_startup_guarded(measured_services(project_path()));
  qv::settings_store::set_project_db(nullptr);
  return status;
}

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc == 3 && std::string(argv[1]) == "--launch-child") return launch_child(argc, argv);
  char templ[] = "/tmp/qv-bench-home-XXXXXX";
  if (!::mkdtemp(templ)) return 1;
  g_root = templ;
  // Nothing of the user's own is read or written.
  ::setenv("HOME", templ, 1);
  ::setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
  int status = 0;
  {
    qv::QuorvaneApplication app(argc, argv);
    QApplication::setOrganizationName("Velmora");
    QApplication::setApplicationName("Quorvane");
    qv::install_error_handlers();
    qv::locate_side_files();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      status = 1;
    } else {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
  return status;
}
