// The welcome screen's read of a stored project (read_project_info): the
// file status, the read-only open, the newest line and its shot count, on
// projects of 1 and 10 million shot_data rows laid out as the program writes
// them (lines of 1,370 shots, a shot row and 72 gun rows each), and on the
// 10-million-row project whose newest 200,000 rows are off-line shots.
//
// The files are made once, straight through SQLite on the program's own
// schema, into the temporary folder (QV_BENCH_DIR overrides) and reused by
// later runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "core/app/project_probe.h"
#include "core/db/project_db.h"
#include "support/quiet_project.h"

namespace {

namespace fs = std::filesystem;

constexpr int SHOTS_PER_LINE = 1370;
constexpr int GUNS = 72;

fs::path bench_dir() { return qv::testsupport::bench_dir("qv-bench-welcome"); }

void exec(sqlite3* con, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(con, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::cerr << "sqlite: " << (err ? err : "?") << "\n";
    std::abort();
  }
}

// `lines` lines, then `offline_shots` shots of "Off-Line" at the newest end.
std::string project(const std::string& name, int lines, int offline_shots = 0) {
  const fs::path db = bench_dir() / (name + ".db");
  const fs::path done = bench_dir() / (name + ".done");
  if (fs::exists(done)) return db.string();
  for (const char* side : {"", "-wal", "-shm"}) fs::remove(db.string() + side);
  std::cerr << "building " << db << " ..." << std::endl;
  const auto t0 = std::chrono::steady_clock::now();
  { qv::ProjectDatabase schema(db.string(), qv::testsupport::quiet_db_options()); }
  sqlite3* con = nullptr;
  sqlite3_open(db.c_str(), &con);
  exec(con, "PRAGMA synchronous=OFF");
  exec(con, "BEGIN");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(con,
                     "INSERT INTO shot_data (line_name, shot_point, source_number, gun_number, "
                     "firing_time, depth, pressure, volume, file_number, filepath, shot_time) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     -1, &st, nullptr);
  long long file_number = 0;
  auto shot = [&](const std::string& line, double sp) {
    ++file_number;
    const std::string path = "/data/segd/" + line + "/" + std::to_string(file_number) + ".segd";
    for (int g = 0; g <= GUNS; ++g) {
      sqlite3_bind_text(st, 1, line.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 2, sp);
      sqlite3_bind_int(st, 3, 1 + static_cast<int>(file_number % 2));
      sqlite3_bind_int(st, 4, g);
      sqlite3_bind_double(st, 5, 50.1 + g * 0.01);
      sqlite3_bind_double(st, 6, 6.0);
      sqlite3_bind_double(st, 7, 2000.0);
      sqlite3_bind_double(st, 8, 150.0);
      sqlite3_bind_int64(st, 9, file_number);
      sqlite3_bind_text(st, 10, path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 11, "2026-05-04T09:05:00", -1, SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
  };
  for (int l = 0; l < lines; ++l) {
    char name[16];
    std::snprintf(name, sizeof name, "%04dP1", l + 1);
    for (int s = 0; s < SHOTS_PER_LINE; ++s) shot(name, 1001.0 + s);
  }
  for (int s = 0; s < offline_shots; ++s) shot("Off-Line", 5001.0 + s);
  sqlite3_finalize(st);
  exec(con, "COMMIT");
  exec(con, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(con);
  std::cerr << "  built in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s"
            << std::endl;
  std::ofstream(done) << "ok";
  return db.string();
}

void read_info(benchmark::State& state, const std::string& path) {
  long long shots = 0;
  for (auto _ : state) {
    const qv::welcome::ProjectInfo info = qv::welcome::read_project_info(path);
    if (info.state != qv::welcome::INFO_OK) state.SkipWithError(info.error.c_str());
    shots = info.n_shots.value_or(0);
    benchmark::DoNotOptimize(shots);
  }
  state.counters["n_shots"] = static_cast<double>(shots);
}

void BM_ReadProjectInfo_1M(benchmark::State& state) {
  static const std::string path = project("welcome_1m", 10);  // 10 x 1,370 x 73 = 1.0 M rows
  read_info(state, path);
}
BENCHMARK(BM_ReadProjectInfo_1M)->Unit(benchmark::kMillisecond);

void BM_ReadProjectInfo_10M(benchmark::State& state) {
  static const std::string path = project("welcome_10m", 100);  // 10.0 M rows
  read_info(state, path);
}
BENCHMARK(BM_ReadProjectInfo_10M)->Unit(benchmark::kMillisecond);

void BM_ReadProjectInfo_10M_OffLineTail(benchmark::State& state) {
  // 2,740 off-line shots (200,000 rows) written after the last line.
  static const std::string path = project("welcome_10m_offline", 100, 2740);
  read_info(state, path);
}
BENCHMARK(BM_ReadProjectInfo_10M_OffLineTail)->Unit(benchmark::kMillisecond);

}  // namespace
