// Stop of a 3,000-shot line (three sources of 1,000 shots, 24 guns each) on a
// real project database: Stop's own sequence with its phases — the writer
// flush (one shot still queued), the session's lines and their stored shot
// count, the far-field summary read back from the stored far-field rows, and
// the similarity snapshot (3 masks x 1,000 rows x 90 channels). Reports the
// whole Stop per iteration and each phase as a counter in milliseconds, and
// the snapshot file's size. The worker's own ending is not part of it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "core/reports/similarity_snapshot.h"
#include "core/session/far_field_summary.h"
#include "core/session/stop_sequence.h"
#include "support/quiet_project.h"

namespace {

using namespace qv;
namespace fs = std::filesystem;

constexpr const char* LINE = "1001P0001";
const std::map<long long, long long> SOURCES = {{0x3, 1}, {0xC, 2}, {0x30, 3}};

WriterMessage shot_rows(long long mask, long long source, double sp, int guns) {
  std::vector<ShotRowMap> rows;
  for (int g = 0; g <= guns; ++g) {
    ShotRowMap r;
    r.set("line_name", std::string(LINE)).set("shot_point", sp).set("source_number", mask);
    r.set("source_id", source).set("gun_number", static_cast<long long>(g));
    r.set("filepath",
          std::string("/segd/1001P0001/") + std::to_string(static_cast<int>(sp)) + ".segd");
    rows.push_back(std::move(r));
  }
  return WriterMessage{"insert", std::move(rows)};
}

line_report_data::SnapshotData snapshot_data(int per_source) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.97f, 1.0f);
  line_report_data::SnapshotData data;
  for (const auto& [mask, source] : SOURCES) {
    line_report_data::SnapshotMask m;
    for (int s = 0; s < per_source; ++s) {
      std::vector<float> row(90);
      for (auto& v : row) v = u(rng);
      m.rows.push_back(std::make_shared<const std::vector<float>>(std::move(row)));
      m.files.push_back(std::string(LINE) + "_" + std::to_string(1000 + 3 * s) + ".segd");
      m.shot_points.push_back(1000.0 + 3 * s);
    }
    for (int c = 1; c <= 90; ++c) m.channels.push_back(c);
    m.n_files = per_source;
    m.source_name = "Source " + std::to_string(source);
    m.source_id = source;
    data.emplace_back(mask, std::move(m));
  }
  return data;
}

void BM_StopOfALine(benchmark::State& state) {
  const int shots = static_cast<int>(state.range(0));
  const int per_source = shots / static_cast<int>(SOURCES.size());
  const fs::path dir = testsupport::bench_dir("qv-bench-stop-of-a-line");
  fs::remove(dir / "project.db");
  ProjectDatabase db((dir / "project.db").string(), testsupport::quiet_db_options());
  db.set_setting("far_field", pyjson::loads(R"({"enabled": true, "targets": [
      {"name": "peak_to_peak", "value": 60, "tol": 10},
      {"name": "notch_hz", "value": 125, "tol": 5, "percent": false}]})"));
  db.begin_session();
  db.claim_session_line(LINE);
  std::mt19937 rng(11);
  std::normal_distribution<double> n(0.0, 1.0);
  for (int s = 0; s < per_source; ++s) {
    for (const auto& [mask, source] : SOURCES) {
      const double sp = 1000.0 + 3 * s + static_cast<double>(source - 1);
      db.enqueue(shot_rows(mask, source, sp, 24));
      const Json metrics{{"peak_to_peak", 60.0 + n(rng)},  {"zero_to_peak", 30.0 + n(rng)},
                         {"rms_2s", 2.0 + 0.1 * n(rng)},   {"peak_freq_hz", 40.0 + n(rng)},
                         {"bw_3db_hz", 60.0 + n(rng)},     {"bw_6db_hz", 80.0 + n(rng)},
                         {"band_max_db", 210.0 + n(rng)},  {"band_mean_db", 205.0 + n(rng)},
                         {"band_ripple_db", 3.0 + n(rng)}, {"notch_hz", 124.0 + n(rng)}};
      FarFieldExtras extras;
      extras.line_name = LINE;
      extras.source_id = source;
      extras.method = "notional";
      db.add_far_field(mask, sp, metrics, extras);
    }
  }
  if (!db.flush(120.0)) state.SkipWithError("the writer did not store the line");
  const auto data = snapshot_data(per_source);
  const fs::path snapshot = dir / line_report_data::SIMILARITY_SNAPSHOT_NAME;

  std::map<std::string, double> phase_s;
  long long logged = 0;
  double sp = 5000.0;
  for (auto _ : state) {
    state.PauseTiming();
    db.enqueue(shot_rows(0x3, 1, sp++, 24));  // the last shot, still queued at Stop
    state.ResumeTiming();
    monitoring::StopHooks h;
    h.log = [&](const std::string&) { ++logged; };
    h.now = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
    h.request_worker_stop = [] {};
    h.wait_worker = [](int) { return true; };
    h.has_db = true;
    h.flush_db = [&](double s) { return db.flush(s); };
    h.session_lines = [&] { return db.get_session_lines(); };
    h.shot_count = [&](const std::vector<std::string>& lines) {
      return db.shot_count_for_lines(lines);
    };
    h.far_field_summary = [&](const std::vector<std::string>& lines) {
      monitoring::log_far_field_summary(db, lines, h.log);
    };
    h.eol_enabled = [] { return true; };
    h.save_snapshot = [&]() -> std::optional<std::string> {
      if (!line_report_data::save_similarity_snapshot(snapshot, data, {{0.9, 1.0}}))
        return std::nullopt;
      return snapshot.string();
    };
    const auto res = monitoring::run_stop(h, false);
    for (const auto& p : res.phases) phase_s[p.name] += p.seconds;
    benchmark::DoNotOptimize(res);
  }
  const double iters = static_cast<double>(state.iterations());
  for (const auto& [name, s] : phase_s) state.counters[name + " ms"] = 1000.0 * s / iters;
  state.counters["snapshot MB"] = static_cast<double>(fs::file_size(snapshot)) / 1e6;
  state.counters["log lines"] = static_cast<double>(logged) / iters;
}
BENCHMARK(BM_StopOfALine)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
