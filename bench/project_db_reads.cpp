// Project database read figures on a project of 10 million shot_data rows
// (100 lines x 1,370 shots x 72 guns, stored through add_shot and the
// writer): distinct lines, sources and guns cold (loose index scan against a
// plain SELECT DISTINCT) and memoised; series buckets over 1 million rows;
// shot counts; the live-graph rebuild of a 3,000-shot, 72-gun session; and an
// online backup of a 1 GB project while 10 shots a second keep arriving.
//
// The files are generated on first use into the temporary folder
// (QV_BENCH_DIR overrides) and reused by later runs; CI never runs benchmarks.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/app/header_data_collector.h"
#include "core/db/project_db.h"
#include "support/project_builder.h"
#include "support/quiet_project.h"

namespace {

namespace fs = std::filesystem;
using qv::ProjectDatabase;

fs::path bench_dir() { return qv::testsupport::bench_dir("qv-bench-project-db-reads"); }

constexpr int BIG_LINES = 100;
constexpr int BIG_SHOTS = 1370;
constexpr int GUNS = 72;

// A finished file is marked by a side file, so an interrupted build is redone.
std::string project(const std::string& name, const qv::testsupport::ProjectShape& shape) {
  const fs::path db = bench_dir() / (name + ".db");
  const fs::path done = bench_dir() / (name + ".done");
  if (fs::exists(done)) return db.string();
  for (const char* side : {"", "-wal", "-shm"}) fs::remove(db.string() + side);
  std::cerr << "building " << db << " ..." << std::endl;
  const auto t0 = std::chrono::steady_clock::now();
  {
    ProjectDatabase pdb(db.string(), qv::testsupport::quiet_db_options());
    const long long shots = qv::testsupport::build_project(pdb, shape);
    std::cerr << "  " << shots << " shots in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
              << " s" << std::endl;
  }
  std::ofstream(done) << "ok";
  return db.string();
}

const std::string& big_project() {
  static const std::string path = [] {
    qv::testsupport::ProjectShape shape;
    shape.lines = BIG_LINES;
    shape.shots_per_line = BIG_SHOTS;
    shape.guns = GUNS;
    shape.sources = 2;
    return project("ten_million", shape);
  }();
  return path;
}

// About 1 GB on disk: 37 lines of 1,370 shots of 72 guns (3.7 million rows).
const std::string& gigabyte_project() {
  static const std::string path = [] {
    qv::testsupport::ProjectShape shape;
    shape.lines = 37;
    shape.shots_per_line = BIG_SHOTS;
    shape.guns = GUNS;
    shape.sources = 2;
    return project("one_gigabyte", shape);
  }();
  return path;
}

const std::string& session_project() {
  static const std::string path = [] {
    qv::testsupport::ProjectShape shape;
    shape.lines = 1;
    shape.shots_per_line = 3000;
    shape.guns = GUNS;
    shape.sources = 2;
    return project("session_3000x72", shape);
  }();
  return path;
}

enum class Which { lines, sources, guns };

void run_distinct(ProjectDatabase& db, Which w, benchmark::State& state) {
  std::size_t n = 0;
  switch (w) {
    case Which::lines:
      n = db.get_lines().size();
      break;
    case Which::sources:
      n = db.get_sources().size();
      break;
    case Which::guns:
      n = db.get_guns().size();
      break;
  }
  benchmark::DoNotOptimize(n);
  state.counters["values"] = static_cast<double>(n);
}

// Cold: a fresh database object each time, so the memo is empty.
void BM_DistinctCold(benchmark::State& state) {
  const auto w = static_cast<Which>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<ProjectDatabase>(big_project(), qv::testsupport::quiet_db_options());
    db->flush(30);
    state.ResumeTiming();
    run_distinct(*db, w, state);
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DistinctCold)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DistinctMemoised(benchmark::State& state) {
  ProjectDatabase db(big_project(), qv::testsupport::quiet_db_options());
  const auto w = static_cast<Which>(state.range(0));
  run_distinct(db, w, state);
  for (auto _ : state) run_distinct(db, w, state);
}
BENCHMARK(BM_DistinctMemoised)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The plain statement the loose scan replaces.
void BM_PlainSelectDistinct(benchmark::State& state) {
  static const char* const sql[] = {
      "SELECT DISTINCT line_name FROM shot_data", "SELECT DISTINCT source_number FROM shot_data",
      "SELECT DISTINCT gun_number FROM shot_data WHERE gun_number > 0"};
  SQLite::Database con(big_project(), SQLite::OPEN_READONLY, 5000);
  for (auto _ : state) {
    SQLite::Statement q(con, sql[state.range(0)]);
    std::size_t n = 0;
    while (q.executeStep()) ++n;
    state.counters["values"] = static_cast<double>(n);
  }
}
BENCHMARK(BM_PlainSelectDistinct)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The gun-performance plot's bucketed form over ten lines of gun rows (986,400 rows).
void BM_SeriesBuckets1M(benchmark::State& state) {
  ProjectDatabase db(big_project(), qv::testsupport::quiet_db_options());
  qv::ShotFilter f;
  f.rows = qv::ShotFilter::Rows::guns_only;
  f.lines = std::vector<std::string>{};
  for (int l = 0; l < 10; ++l) f.lines->push_back(fmt::format("{:04d}P1", 1 + l));
  state.counters["rows"] = static_cast<double>(db.count_rows(f));
  for (auto _ : state) {
    const auto b = db.series_buckets({"depth", "pressure", "firing_time", "gun_error"}, f, 10);
    state.counters["buckets"] = static_cast<double>(b.size());
  }
}
BENCHMARK(BM_SeriesBuckets1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ShotCountForLines(benchmark::State& state) {
  ProjectDatabase db(big_project(), qv::testsupport::quiet_db_options());
  std::vector<std::string> lines;
  for (int l = 0; l < state.range(0); ++l) lines.push_back(fmt::format("{:04d}P1", 1 + l));
  for (auto _ : state)
    state.counters["shots"] = static_cast<double>(db.shot_count_for_lines(lines));
}
BENCHMARK(BM_ShotCountForLines)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_ShotCountWholeProject(benchmark::State& state) {
  ProjectDatabase db(big_project(), qv::testsupport::quiet_db_options());
  for (auto _ : state) state.counters["shots"] = static_cast<double>(db.shot_count());
}
BENCHMARK(BM_ShotCountWholeProject)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PopulateCollectorSession(benchmark::State& state) {
  ProjectDatabase db(session_project(), qv::testsupport::quiet_db_options());
  const auto lines = db.get_lines();
  const auto capacity = static_cast<std::size_t>(std::max<long long>(200, db.shot_count() + 200));
  for (auto _ : state) {
    qv::HeaderDataCollector c(capacity);
    state.counters["shots"] = static_cast<double>(db.populate_collector(c, lines));
  }
}
BENCHMARK(BM_PopulateCollectorSession)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 1 GB project copied while a line is shot at 10 shots a second;
// afterwards every queued shot must be in the database.
void BM_BackupWhileShooting(benchmark::State& state) {
  ProjectDatabase db(gigabyte_project(), qv::testsupport::quiet_db_options());
  const fs::path folder = bench_dir() / "backups";
  for (auto _ : state) {
    fs::remove_all(folder);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    const std::string line =
        fmt::format("LIVE{}", std::chrono::steady_clock::now().time_since_epoch().count());
    std::thread shooter([&] {
      auto next = std::chrono::steady_clock::now();
      while (!stop) {
        qv::testsupport::ShotSpec s;
        s.line = line;
        s.shot_point = 1 + sent;
        s.guns = GUNS;
        db.add_shot("/live.segd", qv::testsupport::shot_headers(s));
        ++sent;
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
      }
    });
    qv::db_backup::BackupRequest req;
    req.folder = folder.string();
    const auto r = db.backup_now(req);
    stop = true;
    shooter.join();
    db.flush(60);
    const long long stored = db.shot_count_for_lines(std::vector<std::string>{line});
    state.counters["ok"] = r.ok ? 1 : 0;
    state.counters["GB"] = static_cast<double>(r.bytes) / 1e9;
    state.counters["copy_s"] = r.seconds;
    state.counters["shots_sent"] = sent.load();
    state.counters["shots_lost"] = static_cast<double>(sent - stored);
    if (!r.ok) state.SkipWithError(r.error.c_str());
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_BackupWhileShooting)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
