// The General Settings dialog: building it (every page reading its first
// values from a project database, a 48-gun source tree) and shown; and
// "Detect from data" on a project of 1 million shots (1 million shot-level
// rows among 4 million), timed from the click to the result, with the
// longest stretch the GUI thread spent away from its event loop meanwhile
// (counter gui_max_busy_ms).
//
// The project is generated on first use into the temporary folder
// (QV_BENCH_DIR overrides) and reused by later runs. Runs offscreen.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/common/pyjson.h"
#include "core/db/project_db.h"
#include "qt/app/general_settings_dialog.h"
#include "qt/app/shot_points_page.h"
#include "qt/config/source_config_tree.h"
#include "qt_bench_main.h"
#include "support/quiet_project.h"

namespace {

namespace fs = std::filesystem;
using qv::Json;
using qv::ProjectDatabase;

fs::path bench_dir() { return qv::testsupport::bench_dir("qv-bench-general-settings"); }

// Boxes that are answered at once and shown nowhere.
class SilentDialogs : public qv::SourceTreeDialogs {
 public:
  int shown = 0;
  void information(QWidget*, const QString&, const QString&) override { ++shown; }
  void warning(QWidget*, const QString&, const QString&) override { ++shown; }
  void critical(QWidget*, const QString&, const QString&) override { ++shown; }
  QString open_file(QWidget*, const QString&, const QString&, const QString&) override {
    return {};
  }
  QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
    return {};
  }
  void exec(QDialog&) override {}
  void uncaught(const QString&) override { ++shown; }
};

constexpr int LINES = 100;
constexpr int SHOTS_PER_LINE = 10000;
constexpr int GUNS_PER_SHOT = 3;

// 100 lines of 10,000 shots, each a shot-level row and three gun rows.
const std::string& million_shot_project() {
  static const std::string path = [] {
    const fs::path db = bench_dir() / "million_shots.db";
    const fs::path done = bench_dir() / "million_shots.done";
    if (fs::exists(done)) return db.string();
    for (const char* side : {"", "-wal", "-shm"}) fs::remove(db.string() + side);
    std::cerr << "building " << db << " ..." << std::endl;
    { ProjectDatabase schema(db.string(), qv::testsupport::quiet_db_options()); }
    SQLite::Database raw(db.string(), SQLite::OPEN_READWRITE, 60000);
    raw.exec("BEGIN");
    SQLite::Statement ins(raw,
                          "INSERT INTO shot_data (line_name, shot_point, source_number, "
                          "gun_number) VALUES (?, ?, ?, ?)");
    for (int l = 0; l < LINES; ++l) {
      const std::string line = std::to_string(1001 + l) + "P1";
      for (int s = 0; s < SHOTS_PER_LINE; ++s) {
        for (int g = 0; g <= GUNS_PER_SHOT; ++g) {
          ins.reset();
          ins.bind(1, line);
          ins.bind(2, 1000.0 + 25.0 * s);
          ins.bind(3, 1 + s % 2);
          ins.bind(4, g);
          ins.exec();
        }
      }
    }
    raw.exec("COMMIT");
    std::ofstream(done) << "ok";
    return db.string();
  }();
  return path;
}

void BM_DetectFromData1MShots(benchmark::State& state) {
  auto db = std::make_shared<ProjectDatabase>(million_shot_project(),
                                              qv::testsupport::quiet_db_options());
  auto dialogs = std::make_shared<SilentDialogs>();
  double max_busy_ms = 0.0;
  for (auto _ : state) {
    qv::ShotPointsPage page(nullptr, qv::recorded_shot_points(db), dialogs);
    bool done = false;
    QObject::connect(&page, &qv::ShotPointsPage::detection_finished, [&done] { done = true; });
    QElapsedTimer busy;
    busy.start();
    page.btn_detect_sp->click();
    max_busy_ms = std::max(max_busy_ms, busy.nsecsElapsed() / 1e6);
    while (!done) {
      busy.restart();
      QApplication::processEvents();
      max_busy_ms = std::max(max_busy_ms, busy.nsecsElapsed() / 1e6);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (page.spin_sp_increment->value() != 25.0) state.SkipWithError("wrong increment");
  }
  state.counters["gui_max_busy_ms"] = max_busy_ms;
  state.counters["shot_rows"] = static_cast<double>(LINES) * SHOTS_PER_LINE;
}
BENCHMARK(BM_DetectFromData1MShots)->Unit(benchmark::kMillisecond)->Iterations(5);

// 4 sources x 3 sub-arrays x 4 guns, two hydrophones a cluster.
Json large_source_config() {
  Json sources = Json::object();
  int gun = 0;
  for (int s = 1; s <= 4; ++s) {
    Json subs = Json::object();
    for (int a = 1; a <= 3; ++a) {
      Json guns = Json::object();
      for (int g = 0; g < 4; ++g) {
        ++gun;
        guns[std::to_string(gun)] = Json{
            {"active", true}, {"nfh_channels", Json::array({gun, gun + 1})}, {"volume", 150.0}};
      }
      subs[std::to_string((s - 1) * 3 + a)] = Json{{"active", true}, {"guns", guns}};
    }
    sources[std::to_string(s)] = Json{{"subarrays", subs}};
  }
  return Json{{"sources", sources}};
}

void BM_BuildGeneralSettingsDialog(benchmark::State& state) {
  const fs::path path = bench_dir() / "settings_dialog.db";
  auto db = std::make_shared<ProjectDatabase>(path.string(), qv::testsupport::quiet_db_options());
  db->set_setting("spec_check", qv::pyjson::loads(R"({"enabled": true, "min_bad_guns": 2})"));
  db->set_setting("db_backup_last",
                  qv::pyjson::loads(R"({"utc": "2025-03-01T14:05:33", "bytes": 2500000})"));
  const Json config = large_source_config();
  qv::ChannelSets sets;
  sets.set(1, {48, 6000.0, 0.5});
  sets.set(2, {90, 512.0, 0.1});
  sets.set(4, {24, 4000.0, 1.0});
  const bool shown = state.range(0) != 0;
  for (auto _ : state) {
    qv::GeneralSettingsServices services;
    services.dialogs = std::make_shared<SilentDialogs>();
    qv::GeneralSettingsDialog dialog(sets, 4, config, nullptr, db, services);
    if (shown) {
      dialog.show();
      QApplication::processEvents();
    }
    benchmark::DoNotOptimize(dialog.tabs);
  }
}
BENCHMARK(BM_BuildGeneralSettingsDialog)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("shown")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) { return qv::bench::run_qt_benchmarks(argc, argv); }
