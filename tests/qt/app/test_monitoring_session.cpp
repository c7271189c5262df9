// START and STOP of the main window: Start's refusals through the window's
// own controls, and a whole line with the real worker on a folder of
// synthetic shots — every shot stored once, Stop's lines in order, and a
// similarity snapshot that reads back.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/app/monitoring_texts.h"
#include "core/common/npy.h"
#include "core/config/source_config.h"
#include "core/reports/similarity_snapshot.h"
#include "qt/app/monitoring_session.h"
#include "qt/app/program_parts.h"
#include "qt/common/notify_label.h"
#include "qt/processing/file_processor_thread.h"
#include "support/processing_line.h"
#include "window_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testsupport::WindowFixture;

channel_sets::ProjectSettings line_settings() {
  channel_sets::ProjectSettings s;
  s.channel_sets =
      ChannelSets{{1, {testsupport::CHANNELS, testsupport::RECORD_MS, testsupport::DT_MS}}};
  s.active_set = Json(1);
  s.source_config = source_config::normalize_source_config(testsupport::two_sources());
  return s;
}

void write_shot(const fs::path& folder, long long sp) {
  // Written under a hidden name and renamed, as a recorder does.
  const auto bytes =
      testsupport::build_segd(testsupport::segd_spec(testsupport::shot_at(sp, "0003"))).bytes;
  const fs::path tmp = folder / (".part_" + std::to_string(sp));
  std::ofstream(tmp, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  fs::rename(tmp, folder / ("L001_" + std::to_string(sp) + ".segd"));
}

void write_reference(const fs::path& path) {
  npy::NamedArrays ref;
  for (int ch = 1; ch <= testsupport::CHANNELS; ++ch)
    ref.emplace_back("ref_" + std::to_string(ch),
                     npy::Array::from_float(testsupport::synthetic_traces()[ch - 1]));
  npy::write_npz(path, ref);
}

// Start refused before anything reaches the worker: a box by hand, the
// worker never configured, the controls left free.
TEST(MonitoringSessionStart, RefusalsLeaveTheWorkerAloneAndTheControlsFree) {
  struct Case {
    const char* name;
    bool folder;
    bool reference;
    bool worker_still_running;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no folder", false, true, false, "Please select a valid input folder"},
      {"no reference", true, false, false, "Please set a reference .npz for Asc ↑"},
      {"previous run still stopping", true, true, true, monitoring::still_stopping_message(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    QuorvaneWindow& w = f.make();
    if (c.folder) w.edit_folder->setText(QString::fromStdString(f.dir.path().string()));
    if (c.reference) {
      write_reference(f.dir / "ref.npz");
      w.reference_group->set_reference("asc", QString::fromStdString((f.dir / "ref.npz").string()));
    }
    if (c.worker_still_running) f.worker->start_running();
    w.btn_start->click();
    ASSERT_FALSE(f.prompts->shown.empty());
    EXPECT_EQ(f.prompts->shown.back().kind, "warning");
    EXPECT_NE(f.prompts->shown.back().text.find(c.message), std::string::npos)
        << f.prompts->shown.back().text;
    EXPECT_TRUE(std::none_of(f.worker->journal.begin(), f.worker->journal.end(),
                             [](const std::string& j) { return j.rfind("configure", 0) == 0; }));
    EXPECT_FALSE(w.session().running());
    EXPECT_TRUE(w.btn_start->isEnabled());
    EXPECT_FALSE(w.btn_stop->isEnabled());
    f.worker->finish();
  }
}

// A whole line: shots already in the folder and shots arriving while the
// session runs are each stored once; Stop's lines come in order, the last
// being the timing line, and the snapshot holds every shot.
TEST(MonitoringSessionLine, EveryShotStoredOnceAndStopSavesASnapshotThatReadsBack) {
  WindowFixture f;
  const fs::path segd = f.dir / "Line_001";
  const fs::path reference = f.dir / "reference.npz";
  fs::create_directories(segd);
  write_reference(reference);
  for (long long sp = 1001; sp <= 1004; ++sp) write_shot(segd, sp);

  WindowServices s = f.services();
  s.feed_db = feed_database;
  s.load_settings = line_settings;
  s.make_worker = [] {
    return make_tuned_program_worker([](FileProcessorThread& t) {
      t.core().set_stability_timing(0.02, 5.0);
      WorkerRunDeps deps = WorkerRunDeps::defaults();
      deps.poll_interval_s = 0.1;
      deps.idle_wait_s = 0.05;
      t.set_run_deps(std::move(deps));
    });
  };
  f.window = std::make_unique<QuorvaneWindow>(f.db, std::move(s));
  QuorvaneWindow& w = *f.window;
  w.feed_db()->set_setting("sp_increment", 1.0);
  // The reference first: the folder's change renews the setup summary.
  w.reference_group->set_reference("asc", QString::fromStdString(reference.string()));
  w.edit_folder->setText(QString::fromStdString(segd.string()));

  w.btn_start->click();
  ASSERT_TRUE(w.session().running()) << ::testing::PrintToString(f.log());
  EXPECT_EQ(w.lbl_status->text().toStdString(), "MONITORING");
  EXPECT_FALSE(w.btn_start->isEnabled());
  EXPECT_TRUE(w.btn_stop->isEnabled());
  EXPECT_FALSE(w.edit_folder->isEnabled());
  EXPECT_FALSE(w.reference_group->_ref_menu_btn.at("asc")->isEnabled());
  ASSERT_TRUE(w.session().npz_folder().has_value());

  for (long long sp = 1005; sp <= 1006; ++sp) write_shot(segd, sp);
  ASSERT_TRUE(
      testsupport::wait_for([&] { return w.lbl_stats->text().startsWith("Files: 6"); }, 20000))
      << w.lbl_stats->text().toStdString();

  if (const char* dir = std::getenv("QV_SHOT_DIR")) {
    w.resize(1600, 1000);
    w.show();
    w.refresh_plot();
    testsupport::settle(300);
    w.grab().save(QString(dir) + "/monitoring_mid_line.png");
  }

  w.btn_stop->click();
  EXPECT_FALSE(w.session().running());
  EXPECT_EQ(w.lbl_status->text().toStdString(), "STOPPED");
  EXPECT_TRUE(w.btn_start->isEnabled());
  EXPECT_FALSE(w.btn_stop->isEnabled());
  EXPECT_TRUE(w.edit_folder->isEnabled());
  EXPECT_TRUE(w.reference_group->_ref_menu_btn.at("asc")->isEnabled());

  // Stored once each: the project's count over the session's line.
  ASSERT_TRUE(f.db->flush(10.0));
  EXPECT_EQ(f.db->shot_count(), 6);
  EXPECT_EQ(f.db->get_session_lines(), std::vector<std::string>{"L001"});

  const auto log = f.log();
  const auto at = [&](const std::string& part) {
    const auto it = std::find_if(log.begin(), log.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    });
    return it == log.end() ? -1 : static_cast<int>(it - log.begin());
  };
  const int requested = at(monitoring::STOP_REQUESTED);
  const int by_user = at(monitoring::STOP_BY_USER);
  const int stored = at(monitoring::shots_stored_line(6, {"L001"}));
  const int snapshot = at("Similarity snapshot saved: ");
  const int took = at("⏱ Stop took");
  ASSERT_GE(requested, 0) << ::testing::PrintToString(log);
  EXPECT_LT(requested, stored);
  EXPECT_LT(stored, by_user);
  EXPECT_LT(by_user, snapshot);
  EXPECT_LT(snapshot, took);

  const fs::path snap =
      fs::path(*w.session().npz_folder()) / line_report_data::SIMILARITY_SNAPSHOT_NAME;
  const auto [data, scale] = line_report_data::load_similarity_snapshot(snap);
  ASSERT_TRUE(data.has_value());
  ASSERT_EQ(data->size(), 1u);
  EXPECT_EQ(data->front().first, 3);
  const auto& mask = data->front().second;
  EXPECT_EQ(mask.rows.size(), 6u);
  EXPECT_EQ(mask.files.size(), 6u);
  EXPECT_EQ(mask.source_name, "Source 1");
  ASSERT_TRUE(scale.has_value());
  EXPECT_DOUBLE_EQ(scale->first, w.spin_vmin->value());
}

}  // namespace
}  // namespace qv
