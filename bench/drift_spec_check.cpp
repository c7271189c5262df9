// Drift QC and the spec check on realistic sizes:
// - DriftWatcher::add_rows for one stored shot of a 3-source x 40-gun fleet
//   (the GUI thread's per-shot cost; the shot interval is several seconds);
// - classify_bad_shots + evaluate of a 2,000-shot-point line shot by 3
//   sources x 48 guns (every gun's row stored on every shot), without and with
//   the missed-slot filling;
// - the SP Quality analysis of that line read back from a project database
//   (gathering included), with the memory the gathered rows take.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <filesystem>

#include "core/db/project_db.h"
#include "core/qc/drift_qc.h"
#include "core/qc/spec_check_classify.h"
#include "core/reports/line_analysis.h"
#include "support/temp_dir.h"

using namespace qv;

namespace {

source_maps::GunRecord gun_record(long long subarray) {
  source_maps::GunRecord r;
  r.subarray = subarray;
  return r;
}

// Sources 1..n_sources, each with `guns` guns on two sub-arrays of its own.
drift_qc::HealthGunMap fleet(int n_sources, int guns) {
  drift_qc::HealthGunMap map;
  for (int s = 1; s <= n_sources; ++s) {
    IdMap<source_maps::GunRecord> g;
    for (int i = 0; i < guns; ++i)
      g.set((s - 1) * guns + i + 1, gun_record(2 * (s - 1) + 1 + i % 2));
    map.set(s, std::move(g));
  }
  return map;
}

// One shot as the shot store returns it: the shot row, then a row for every
// gun of every source; only the firing source's guns triggered.
std::vector<Json> shot(const std::string& line, double sp, int n_sources, int guns, int firing,
                       int variant) {
  const long long mask = 3LL << (2 * (firing - 1));
  const std::string hex = fmt::format("{:04X}", mask);
  std::vector<Json> rows;
  rows.reserve(static_cast<std::size_t>(n_sources * guns + 1));
  const auto base = [&](long long gun) {
    Json r = Json::object();
    for (const auto c : project_db::SHOT_COLUMNS)
      pyjson::append_new_key(r, std::string(c), nullptr);
    r["line_name"] = line;
    r["shot_point"] = sp;
    r["source_number"] = mask;
    r["source_id"] = firing;
    r["gun_number"] = gun;
    r["navmask"] = hex;
    r["nav_mask_ok"] = 1;
    r["shot_time"] = "2026-10-15 03:41:07";
    r["inserted_utc"] = "2026-10-15T03:41:09.250000";
    r["filepath"] =
        "/data/segd/" + line + "/" + std::to_string(static_cast<long long>(sp)) + ".segd";
    return r;
  };
  rows.push_back(base(0));
  for (int s = 1; s <= n_sources; ++s) {
    for (int i = 0; i < guns; ++i) {
      const long long gun = (s - 1) * guns + i + 1;
      Json r = base(gun);
      const bool fired = s == firing;
      const double jitter = 0.1 * ((gun * 7 + variant) % 5) - 0.2;
      r["triggered"] = fired ? 1 : 0;
      r["gun_aim_point"] = 50.0;
      r["firing_time"] = fired ? 50.0 + jitter : 0.0;
      r["gun_error"] = fired ? jitter : 0.0;
      r["gun_error_limit"] = 1.0;
      r["depth"] = 6.0 + 0.05 * ((gun + variant) % 3);
      r["nominal_depth"] = 6.0;
      r["shallow_depth_tol"] = 1.0;
      r["deep_depth_tol"] = 1.0;
      r["pressure"] = 2000.0 + 5.0 * ((gun + variant) % 4);
      r["low_pressure_limit"] = 1800.0;
      r["high_pressure_limit"] = 2200.0;
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

void BM_DriftWatcherAddRows(benchmark::State& state) {
  constexpr int SOURCES = 3;
  constexpr int GUNS = 40;
  std::vector<std::vector<Json>> shots;
  for (int i = 0; i < 300; ++i)
    shots.push_back(shot("1329P1648", 1001 + i, SOURCES, GUNS, i % SOURCES + 1, i));
  drift_qc::DriftWatcher watcher(Json(), fleet(SOURCES, GUNS));
  for (int i = 0; i < 150; ++i)
    watcher.add_rows(shots[static_cast<std::size_t>(i)]);  // past the baselines
  std::size_t i = 150;
  for (auto _ : state) {
    benchmark::DoNotOptimize(watcher.add_rows(shots[i]));
    i = i + 1 == shots.size() ? 150 : i + 1;
  }
  state.counters["rows/shot"] = static_cast<double>(shots[0].size());
}
BENCHMARK(BM_DriftWatcherAddRows)->Unit(benchmark::kMicrosecond);

// A 2,000-SP line shot in turn by 3 sources x 48 guns, every gun's row stored
// on every shot; a few guns out of tolerance and 12 shot points not recorded.
struct BigLine {
  std::vector<Json> guns;
  std::vector<Json> shots;
  BigLine() {
    for (int i = 0; i < 2000; ++i) {
      if (i % 173 == 50) continue;  // a missed shot now and then
      auto rows = shot("1329P1648", 1001 + i, 3, 48, i % 3 + 1, i);
      if (i % 97 == 0) rows[static_cast<std::size_t>(1 + (i % 3) * 48)]["gun_error"] = 1.5;
      shots.push_back(std::move(rows.front()));
      for (std::size_t r = 1; r < rows.size(); ++r) guns.push_back(std::move(rows[r]));
    }
  }
};
const BigLine& big_line() {
  static const BigLine line;
  return line;
}

void BM_ClassifyAndEvaluateLine(benchmark::State& state) {
  const BigLine& line = big_line();
  const auto map = fleet(3, 48);
  const spec_check::GunMap gun_map(map);
  const std::optional<double> increment =
      state.range(0) ? std::optional<double>(1.0) : std::nullopt;
  for (auto _ : state) {
    auto classified = spec_check::classify_bad_shots(
        {line.guns, line.shots}, spec_check::DEFAULT_CONFIG, gun_map, {}, increment);
    benchmark::DoNotOptimize(spec_check::evaluate(classified, spec_check::DEFAULT_CONFIG));
  }
  state.counters["gun_rows"] = static_cast<double>(line.guns.size());
}
BENCHMARK(BM_ClassifyAndEvaluateLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same line stored in a project database, then analysed as SP Quality does.
class StoredLine {
 public:
  StoredLine() {
    ProjectDatabaseOptions o;
    o.print = [](const std::string&) {};
    o.remember_project = [](const std::string&) {};
    db = std::make_unique<ProjectDatabase>((dir / "project.db").string(), o);
    const BigLine& line = big_line();
    auto holder = std::make_shared<WriterResult>();
    db->enqueue(WriterMessage{
        "exec", ExecRequest{"bench rows",
                            [&line](SQLite::Database& con) {
                              const auto insert = [&con](const Json& row) {
                                std::string cols, marks;
                                SqlRow values;
                                for (const auto& [k, v] : row.items()) {
                                  cols += (cols.empty() ? "" : ", ") + k;
                                  marks += marks.empty() ? "?" : ", ?";
                                  values.push_back(project_db::sql_value_from_json(v));
                                }
                                SQLite::Statement st(con, "INSERT INTO shot_data (" + cols +
                                                              ") VALUES (" + marks + ")");
                                project_db::bind_params(st, values);
                                st.exec();
                              };
                              for (const auto& r : line.shots) insert(r);
                              for (const auto& r : line.guns) insert(r);
                              con.exec("COMMIT");
                              return Json();
                            },
                            holder}});
    holder->done.wait_for(600.0);
  }
  testsupport::TempDir dir{"qv-bench"};
  std::unique_ptr<ProjectDatabase> db;
};

StoredLine& stored_line() {
  static StoredLine stored;
  return stored;
}

void BM_SpQualityAnalysisFromDatabase(benchmark::State& state) {
  StoredLine& stored = stored_line();
  const auto map = fleet(3, 48);
  double gathered_mb = 0;
  for (auto _ : state) {
    const auto before = mallinfo2().uordblks;
    auto data = line_report_data::gather_line_data_triggered(*stored.db, {"1329P1648"});
    gathered_mb = static_cast<double>(mallinfo2().uordblks - before) / 1e6;
    benchmark::DoNotOptimize(spec_check::analyse_line(
        data.rows(), "1329P1648", spec_check::DEFAULT_CONFIG, spec_check::GunMap(map), 1.0));
  }
  state.counters["gathered_MB"] = gathered_mb;
}
BENCHMARK(BM_SpQualityAnalysisFromDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

// The gathering alone: the two reads and the rows as records.
void BM_GatherLineFromDatabase(benchmark::State& state) {
  StoredLine& stored = stored_line();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        line_report_data::gather_line_data_triggered(*stored.db, {"1329P1648"}));
}
BENCHMARK(BM_GatherLineFromDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
