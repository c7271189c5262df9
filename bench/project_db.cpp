// Project database figures: sustained shot throughput through the writer,
// queue-to-commit latency, reader latency on a 10-million-row shot_data while
// the writer inserts, and a 219,000-row line purge with the wait it imposes on
// inserts queued behind it.
//
// The 10-million-row file is generated on first use into the temporary folder
// (QV_BENCH_DIR overrides) and reused by later runs; CI never runs benchmarks.
#include "core/db/project_db.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "support/quiet_project.h"
#include "support/shot_message.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

fs::path bench_dir() { return qv::testsupport::bench_dir("qv-bench-project-db"); }

using qv::testsupport::shot_message;

// ---- 1. sustained throughput -------------------------------------------------------

void BM_InsertThroughput(benchmark::State& state) {
  const int guns = static_cast<int>(state.range(0));
  constexpr int SHOTS = 3000;  // one line
  const fs::path dir = bench_dir() / "throughput";
  fs::remove_all(dir);
  qv::ProjectDatabase db((dir / "p.db").string(), qv::testsupport::quiet_db_options());
  int line = 0;
  for (auto _ : state) {
    const std::string name = "L" + std::to_string(line++);
    const auto start = Clock::now();
    for (int s = 0; s < SHOTS; ++s) db.enqueue(shot_message(name, 1000 + s, guns));
    if (!db.flush(600.0)) state.SkipWithError("flush timed out");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["shots_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * SHOTS, benchmark::Counter::kIsRate);
  state.counters["rows_per_shot"] = guns + 1;
  state.counters["journal_wal"] = db.journal_mode() == "wal" ? 1 : 0;
}
BENCHMARK(BM_InsertThroughput)
    ->Arg(24)
    ->Arg(72)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- 2. queue -> on_data_committed ----------------------------------------------------

// arg 0: the shot follows a quiet second (the recorder's usual cadence);
// arg 1: the shot follows another shot that was just committed (a burst).
void BM_QueueToCommitLatency(benchmark::State& state) {
  const bool burst = state.range(0) == 1;
  const fs::path dir = bench_dir() / "latency";
  fs::remove_all(dir);
  qv::ProjectDatabase db((dir / "p.db").string(), qv::testsupport::quiet_db_options());
  std::atomic<long long> committed{0};
  db.set_on_data_committed([&](long long v) { committed = v; });
  int sp = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    if (burst) {
      const long long before = committed.load();
      db.enqueue(shot_message("LAT", sp++, 48));
      while (committed.load() == before)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const long long before = committed.load();
    const auto start = Clock::now();
    db.enqueue(shot_message("LAT", sp++, 48));
    while (committed.load() == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_QueueToCommitLatency)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- 3. readers on 10 million rows while the writer inserts ------------------------------

constexpr long long BIG_ROWS = 10'000'000;
constexpr int BIG_GUNS = 72;  // 73 rows a shot
constexpr int BIG_SHOTS_PER_LINE = 3000;

fs::path big_database() {
  const fs::path path = bench_dir() / "shot_data_10m.db";
  if (fs::exists(path)) {
    SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
    if (db.execAndGet("SELECT count(*) FROM shot_data").getInt64() >= BIG_ROWS) return path;
  }
  fs::remove(path);
  std::cerr << "generating " << path << " (10 million rows, once)..." << std::endl;
  const auto t0 = Clock::now();
  {
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-512000;");
    // The table first, its indexes after the rows: far quicker to build.
    std::string schema = qv::project_db::SCHEMA;
    db.exec(schema.substr(0, schema.find("CREATE INDEX IF NOT EXISTS idx_shot_gun")));
    SQLite::Statement ins(db, qv::project_db::INSERT_SQL());
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 0.05);
    db.exec("BEGIN");
    long long n = 0;
    for (int line = 0; n < BIG_ROWS; ++line) {
      const std::string name = "0" + std::to_string(1000 + line) + "P1";
      for (int s = 0; s < BIG_SHOTS_PER_LINE && n < BIG_ROWS; ++s) {
        for (int g = 0; g <= BIG_GUNS && n < BIG_ROWS; ++g, ++n) {
          ins.reset();
          ins.clearBindings();
          ins.bind(1, name);
          ins.bind(2, 1000.0 + s);
          ins.bind(3, static_cast<int64_t>(3));
          ins.bind(4, static_cast<int64_t>(1));
          ins.bind(5, static_cast<int64_t>(g));
          ins.bind(8, 10.2 + noise(rng));
          ins.bind(9, 6.0 + noise(rng));
          ins.bind(10, 2000.0 + 10 * noise(rng));
          ins.bind(14, noise(rng));
          ins.bind(18, "0003");
          ins.bind(31, "2026-10-15 03:41:07");
          ins.exec();
        }
      }
    }
    db.exec("COMMIT");
    db.exec(
        "CREATE INDEX IF NOT EXISTS idx_shot_gun ON shot_data (gun_number, line_name, shot_point)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_shot_line ON shot_data (line_name, shot_point)");
    db.exec(
        "CREATE INDEX IF NOT EXISTS idx_shot_source ON shot_data (source_number, line_name, "
        "shot_point)");
  }
  std::cerr << "generated in " << std::chrono::duration<double>(Clock::now() - t0).count() << " s"
            << std::endl;
  return path;
}

// arg 0: one line's shot-level rows in shot-point order (a live graph's load);
// arg 1: one gun's depth across every line (a passport's scan).
void BM_ReaderWhileWriting(benchmark::State& state) {
  const fs::path path = big_database();
  qv::ProjectDatabase db(path.string(), qv::testsupport::quiet_db_options());
  std::atomic<bool> stop{false};
  std::atomic<long long> shots_written{0};
  std::thread producer([&] {
    int sp = 0;
    while (!stop) {
      db.enqueue(shot_message("LIVE", 1000 + sp++, BIG_GUNS));
      ++shots_written;
      std::this_thread::sleep_for(
          std::chrono::milliseconds(20));  // 50 shots/s, far above the recorder
    }
  });
  const std::string sql =
      state.range(0) == 0
          ? "SELECT shot_point, depth, pressure FROM shot_data WHERE line_name=? AND gun_number=0 "
            "ORDER BY shot_point"
          : "SELECT line_name, shot_point, depth FROM shot_data WHERE gun_number=? ORDER BY "
            "line_name, shot_point";
  const qv::SqlValue param =
      state.range(0) == 0 ? qv::SqlValue(std::string("01017P1")) : qv::SqlValue(7LL);
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto result = db.query(sql, {param});
    rows = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  stop = true;
  producer.join();
  state.counters["rows_returned"] = static_cast<double>(rows);
  state.counters["shots_written_meanwhile"] = static_cast<double>(shots_written.load());
}
BENCHMARK(BM_ReaderWhileWriting)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- 4. purge of a 219,000-row line ---------------------------------------------------------

void BM_PurgeLongLine(benchmark::State& state) {
  constexpr int SHOTS = 3000;
  const fs::path dir = bench_dir() / "purge";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    const std::string path = (dir / "p.db").string();
    {
      qv::ProjectDatabase seed(path, qv::testsupport::quiet_db_options());
      for (int s = 0; s < SHOTS; ++s) seed.enqueue(shot_message("RERUN", 1000 + s, BIG_GUNS));
      for (int s = 0; s < 500; ++s) seed.enqueue(shot_message("OTHER", 1000 + s, BIG_GUNS));
      seed.flush(600.0);
    }
    qv::ProjectDatabase db(path, qv::testsupport::quiet_db_options());
    std::atomic<bool> purging{true};
    double worst_wait = 0.0;
    int waits = 0;
    // Another line's shots keep arriving while the purge runs; each waits for its flush.
    std::thread producer([&] {
      int sp = 0;
      while (purging) {
        const auto t = Clock::now();
        db.enqueue(shot_message("NEXT", 1000 + sp++, BIG_GUNS));
        db.flush(600.0);
        worst_wait = std::max(worst_wait, std::chrono::duration<double>(Clock::now() - t).count());
        ++waits;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.ResumeTiming();
    const auto start = Clock::now();
    const bool clean = db.purge_line("RERUN", 600.0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    purging = false;
    producer.join();
    if (!clean) state.SkipWithError("purge did not finish");
    state.counters["purge_s"] = seconds;
    state.counters["rows_purged"] = SHOTS * (BIG_GUNS + 1);
    state.counters["insert_worst_wait_s"] = worst_wait;
    state.counters["inserts_during"] = waits;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PurgeLongLine)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
