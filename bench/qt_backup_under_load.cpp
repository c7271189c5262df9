// A backup of a 1 GB project database while shots (72 guns) are stored at
// ten a second, as during a line: how long the copy takes, how many shots
// were stored meanwhile, and the GUI thread's longest busy stretch — the
// longest gap of a 1 ms probe timer beyond its interval, and the most CPU
// time the GUI thread itself spent between two probe ticks (the gap also
// counts waiting for a core on a loaded machine) — over the decision, the
// start of the copy, the shot hand-overs and the outcome.
//
// The 1 GB project is generated on first use into the temporary folder
// (QV_BENCH_DIR overrides) and reused; the backups made are deleted.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <random>

#include "core/db/project_db.h"
#include "qt/app/backup_controller.h"
#include "qt_bench_main.h"
#include "support/quiet_project.h"
#include "support/shot_message.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t PROJECT_BYTES = 1024ull * 1024 * 1024;

fs::path project_dir() { return testsupport::bench_dir("qv-bench-backup"); }

fs::path big_project() {
  const fs::path path = project_dir() / "ProjectA.db";
  if (fs::exists(path) && fs::file_size(path) >= PROJECT_BYTES) return path;
  fs::remove(path);
  std::cerr << "generating " << path << " (1 GB, once)..." << std::endl;
  {
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-512000;");
    db.exec(project_db::SCHEMA);
    SQLite::Statement ins(db, project_db::INSERT_SQL());
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 0.05);
    db.exec("BEGIN");
    for (long long n = 0;; ++n) {
      const long long shot = n / 73;
      const auto gun = static_cast<int64_t>(n % 73);
      ins.reset();
      ins.clearBindings();
      std::string line = std::to_string(1000 + shot / 3000);
      line.insert(line.begin(), '0');
      line += "P1";
      ins.bind(1, line);
      ins.bind(2, 1000.0 + static_cast<double>(shot % 3000));
      ins.bind(3, static_cast<int64_t>(3));
      ins.bind(4, static_cast<int64_t>(1));
      ins.bind(5, gun);
      ins.bind(8, 10.2 + noise(rng));
      ins.bind(9, 6.0 + noise(rng));
      ins.bind(10, 2000.0 + 10 * noise(rng));
      ins.bind(14, noise(rng));
      ins.bind(18, "0003");
      ins.bind(31, "2026-10-15 03:41:07");
      ins.exec();
      if (n % 500'000 == 0 && n > 0) {
        const long long pages = db.execAndGet("PRAGMA page_count").getInt64();
        const long long size = db.execAndGet("PRAGMA page_size").getInt64();
        if (static_cast<std::uintmax_t>(pages * size) >= PROJECT_BYTES) break;
      }
    }
    db.exec("COMMIT");
  }
  return path;
}

qint64 thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<qint64>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void remove_backups() {
  for (const auto& e : fs::recursive_directory_iterator(project_dir()))
    if (e.is_regular_file() && e.path().filename().string().find("_backup_") != std::string::npos)
      fs::remove(e.path());
}

void BM_BackupWhileStoring(benchmark::State& state) {
  const fs::path path = big_project();
  double longest_busy_ms = 0.0;
  double longest_cpu_ms = 0.0;
  double start_ms = 0.0;
  double shots = 0.0;
  std::string outcome;
  for (auto _ : state) {
    auto db = std::make_shared<ProjectDatabase>(path.string(), testsupport::quiet_db_options());
    BackupController::Hooks hooks;
    hooks.db = [db] { return db; };
    hooks.monitoring = [] { return false; };
    hooks.log = [&](const std::string& line) { outcome = line; };
    hooks.in_temp_folder = [](const fs::path&) { return false; };
    BackupController backups(hooks);

    QEventLoop loop;
    QObject::connect(&backups, &BackupController::db_backup_done, &loop, &QEventLoop::quit);
    long long stored = 0;
    QTimer shot_timer;
    shot_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&shot_timer, &QTimer::timeout, [&] {
      db->enqueue(testsupport::shot_message("0042P1", 5000.0 + static_cast<double>(stored), 72));
      ++stored;
    });
    QElapsedTimer clock;
    qint64 last_tick = 0;
    qint64 longest_gap = 0;
    // The GUI thread's own CPU time between two ticks: busy, not merely
    // waiting for a core on a loaded machine.
    qint64 last_cpu = thread_cpu_ns();
    qint64 longest_cpu = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest_gap = std::max(longest_gap, now - last_tick);
      last_tick = now;
      const qint64 cpu = thread_cpu_ns();
      longest_cpu = std::max(longest_cpu, cpu - last_cpu);
      last_cpu = cpu;
    });
    QTimer guard;  // never wait forever on a copy
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);

    shot_timer.start(100);
    clock.start();
    probe.start(1);
    guard.start(600'000);
    const auto t0 = std::chrono::steady_clock::now();
    const qint64 cpu0 = thread_cpu_ns();
    if (!backups.maybe_backup("manual")) state.SkipWithError("the backup was refused");
    start_ms = static_cast<double>(thread_cpu_ns() - cpu0) / 1e6;
    loop.exec();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    probe.stop();
    shot_timer.stop();
    state.SetIterationTime(seconds);
    longest_busy_ms = static_cast<double>(longest_gap) / 1e6 - 1.0;
    longest_cpu_ms = static_cast<double>(longest_cpu) / 1e6;
    shots = static_cast<double>(stored);
    db->flush(60.0);
    db->close();
    remove_backups();
  }
  state.counters["gui_longest_gap_ms"] = longest_busy_ms;
  state.counters["gui_longest_cpu_ms"] = longest_cpu_ms;
  state.counters["start_cpu_ms"] = start_ms;
  state.counters["shots_stored_meanwhile"] = shots;
  state.counters["project_MB"] = static_cast<double>(fs::file_size(path)) / 1048576.0;
  state.SetLabel(outcome);
}
BENCHMARK(BM_BackupWhileStoring)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) { return qv::bench::run_qt_benchmarks(argc, argv); }
