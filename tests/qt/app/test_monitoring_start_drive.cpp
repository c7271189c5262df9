// Start's look at the drive through the bounded probe: the shot-point
// increment question offers what the folder's first shots show, a drive that
// never answers gives the refusal after the bound instead of a frozen
// window, and the project's preplot is read in the background for the
// missed-shot check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <future>

#include "core/app/monitoring_texts.h"
#include "core/common/npy.h"
#include "core/config/source_config.h"
#include "core/db/db_backup.h"
#include "core/session/line_folders.h"
#include "qt/app/monitoring_session.h"
#include "qt/app/shot_feeds_controller.h"
#include "qt/common/notify_label.h"
#include "support/processing_line.h"
#include "support/qt/wait_for.h"
#include "window_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testsupport::WindowFixture;

void write_shots(const fs::path& folder, const std::vector<long long>& sps) {
  fs::create_directories(folder);
  int i = 0;
  for (long long sp : sps) {
    char name[32];
    std::snprintf(name, sizeof name, "shot_%03d.segd", ++i);
    testsupport::build_segd(testsupport::segd_spec(testsupport::shot_at(sp)))
        .write((folder / name).string());
  }
}

void set_reference(QuorvaneWindow& w, const fs::path& path) {
  npy::NamedArrays ref;
  ref.emplace_back("ref_1", npy::Array::from_float(std::vector<float>(16, 0.5f)));
  npy::write_npz(path, ref);
  w.reference_group->set_reference("asc", QString::fromStdString(path.string()));
}

bool configured(const testsupport::FakeWorker& worker) {
  return std::any_of(worker.journal.begin(), worker.journal.end(),
                     [](const std::string& j) { return j.rfind("configure", 0) == 0; });
}

// Answers the next number box: what it offered, then OK or Cancel.
struct NumberBox {
  bool seen = false;
  double offered = -1;
  std::string label;
  void answer(bool ok) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [this, poll, ok] {
      auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      if (!box) return;
      seen = true;
      offered = box->doubleValue();
      label = box->labelText().toStdString();
      poll->stop();
      poll->deleteLater();
      ok ? box->accept() : box->reject();
    });
    poll->start();
  }
};

TEST(MonitoringStartDrive, IncrementQuestionOffersWhatTheFolderShows) {
  struct Case {
    const char* name;
    std::vector<long long> sps;
    double offered;
    bool note;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"a repeat left out", {1001, 1003, 1005, 1005, 1007}, 2.0, false, true},
      {"one shot only", {1001}, 1.0, true, true},
      {"an empty folder", {}, 1.0, true, true},
      {"cancelled", {1001, 1003, 1005}, 2.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    QuorvaneWindow& w = f.make();
    const fs::path folder = f.dir / "1001P0001";
    write_shots(folder, c.sps);
    fs::create_directories(folder);
    set_reference(w, f.dir / "ref.npz");
    w.edit_folder->setText(QString::fromStdString(folder.string()));

    NumberBox box;
    box.answer(c.ok);
    w.btn_start->click();
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.offered, c.offered);
    EXPECT_EQ(box.label.find(" (not enough data yet - defaulting to 1)") != std::string::npos,
              c.note)
        << box.label;
    EXPECT_EQ(w.session().running(), c.ok);
    EXPECT_EQ(configured(*f.worker), c.ok);
    if (c.ok) {
      EXPECT_EQ(f.rec->get_setting("sp_increment"), Json(c.offered));
      EXPECT_EQ(f.logged(monitoring::sp_increment_set_message(c.offered)), 1);
      w.btn_stop->click();
    } else {
      EXPECT_TRUE(f.rec->get_setting("sp_increment").is_null());
    }
  }
}

// A drive that never answers: Start says the folder or the reference is not
// there once the bound has run out, touches nothing, and the window is free.
TEST(MonitoringStartDrive, AHungDriveGivesTheRefusalAfterTheBound) {
  struct Case {
    const char* name;
    bool folder_hangs;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the folder", true, "Please select a valid input folder"},
      {"the reference", false, "The Asc ↑ reference is not on disk:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    {
      WindowFixture f;
      QuorvaneWindow& w = f.make();
      const fs::path folder = f.dir / "1001P0001";
      write_shots(folder, {1001, 1002});
      set_reference(w, f.dir / "ref.npz");
      w.edit_folder->setText(QString::fromStdString(folder.string()));
      monitoring::StartDrive drive = monitoring::StartDrive::system();
      drive.timeout_s = 0.2;
      auto hang = [gate](const std::string&) {
        gate.wait();
        return true;
      };
      (c.folder_hangs ? drive.is_folder : drive.is_file) = hang;
      w.session().set_drive(drive);

      w.btn_start->click();
      ASSERT_FALSE(f.prompts->shown.empty());
      EXPECT_NE(f.prompts->shown.back().text.find(c.message), std::string::npos)
          << f.prompts->shown.back().text;
      EXPECT_FALSE(configured(*f.worker));
      EXPECT_FALSE(w.session().running());
      EXPECT_TRUE(w.btn_start->isEnabled());
    }
    release.set_value();
  }
}

// An empty line folder and a reference, the increment already known: Start
// asks nothing.
void ready_to_start(WindowFixture& f, QuorvaneWindow& w) {
  f.rec->set_setting("sp_increment", 1.0);
  const fs::path folder = f.dir / "1001P0001";
  fs::create_directories(folder);
  set_reference(w, f.dir / "ref.npz");
  w.edit_folder->setText(QString::fromStdString(folder.string()));
}

TEST(MonitoringStartDrive, ThePreplotIsReadInTheBackgroundForTheMissedShotCheck) {
  WindowFixture f;
  f.db->replace_preplot(pyjson::loads(R"([["1001", 1000, 0, 0], ["1001", 1001, 0, 25]])"),
                        Json{{"points", 2}});
  QuorvaneWindow& w = f.make();
  ready_to_start(f, w);

  w.btn_start->click();
  ASSERT_TRUE(w.session().running());
  ASSERT_TRUE(testsupport::wait_for([&] { return w.feeds().preplot.current() != nullptr; }, 10000));
  EXPECT_TRUE(w.feeds().preplot.current()->has_point("1001P1001", 1001.0));
  w.btn_stop->click();
}

// The worker sends no status after it stopped: Stop itself tells the status
// line that the shown graphs stopped.
TEST(MonitoringStartDrive, StopTellsTheStatusLineTheGraphsStopped) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  ready_to_start(f, w);
  w.btn_graphs->click();
  ASSERT_TRUE(f.graphs->monitoring);

  w.btn_start->click();
  ASSERT_TRUE(w.session().running());
  emit f.worker->status_updated(Json{{"processed", 3}, {"masks", 1}});
  ASSERT_TRUE(testsupport::wait_for([&] { return w.lbl_stats->text().startsWith("Files: 3"); }));
  EXPECT_EQ(w.lbl_stats->text(), "Files: 3   |   Masks: 1   |   📊 ACTIVE");

  w.btn_stop->click();
  EXPECT_FALSE(f.graphs->monitoring);
  EXPECT_EQ(w.lbl_stats->text(), "Files: 3   |   Masks: 1   |   📊 STOPPED");
}

// A project outside the temporary folder (a line backup is never made there).
struct ProjectHere {
  fs::path dir = fs::current_path() / ("qv-stop-project-" + std::to_string(::getpid()));
  ProjectHere() { fs::create_directories(dir); }
  ~ProjectHere() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// What Stop does after the writer flush, on a real project: the far-field
// summary of the session's line from its stored rows (with the target the
// operator set), the line's folder remembered, and the line backup made.
// Start has handed the worker the far-field set-up and said so.
TEST(MonitoringStartDrive, StopSummarisesTheFarFieldRemembersTheFolderAndBacksUp) {
  ProjectHere here;
  {
    WindowFixture f;
    f.db = std::make_shared<ProjectDatabase>((here.dir / "Survey 9.db").string());
    f.db->set_setting("far_field", pyjson::loads(R"({"enabled": true, "method": "summation",
        "targets": [{"name": "peak_to_peak", "value": 60, "tol": 10}]})"));
    WindowServices s = f.services();
    s.feed_db = feed_database;
    s.load_settings = [] {
      channel_sets::ProjectSettings p = channel_sets::default_settings();
      p.source_config = source_config::normalize_source_config(testsupport::two_sources());
      return p;
    };
    f.window = std::make_unique<QuorvaneWindow>(f.db, std::move(s));
    QuorvaneWindow& w = *f.window;
    w.feed_db()->set_setting("sp_increment", 1.0);
    const fs::path folder = f.dir / "1001P1001";
    fs::create_directories(folder);
    set_reference(w, f.dir / "ref.npz");
    w.edit_folder->setText(QString::fromStdString(folder.string()));

    w.btn_start->click();
    ASSERT_TRUE(w.session().running()) << ::testing::PrintToString(f.log());
    EXPECT_EQ(f.worker->far_field_cfg.value("method", std::string()), "summation");
    EXPECT_FALSE(f.worker->clusters.empty());
    EXPECT_EQ(f.logged("Far field: summation method, "), 1) << ::testing::PrintToString(f.log());

    // The session wrote line 1001P1001: two far-field shots of source 7.
    ASSERT_TRUE(f.db->claim_session_line("1001P1001"));
    for (double p2p : {60.0, 62.0}) {
      FarFieldExtras extras;
      extras.line_name = "1001P1001";
      extras.source_id = 7;
      extras.method = "notional";
      f.db->add_far_field(3, 1000.0 + p2p, Json{{"peak_to_peak", p2p}}, extras);
    }
    w.btn_stop->click();
    ASSERT_FALSE(w.session().running());

    const auto log = f.log();
    const auto at = [&](const std::string& line) {
      return std::find(log.begin(), log.end(), line) - log.begin();
    };
    const auto far = at("🔊 Far field, line 1001P1001 — source 7: 2 shot(s), notional");
    ASSERT_LT(far, static_cast<long>(log.size())) << ::testing::PrintToString(log);
    EXPECT_EQ(log[far + 1],
              "     peak-to-peak 61.00 bar·m | target 60 ±10 % → +1.7 % within tolerance");
    EXPECT_LT(at("Monitoring stopped by user"), far);
    EXPECT_LT(far, std::find_if(log.begin(), log.end(), [](const std::string& l) {
                     return l.starts_with("⏱ Stop took");
                   }) - log.begin());

    ASSERT_TRUE(w.session().npz_folder().has_value());
    EXPECT_EQ(f.db->get_setting(monitoring::LINE_FOLDERS_KEY),
              (Json{{"1001P1001", monitoring::session_folder_name(*w.session().npz_folder())}}));

    const fs::path backups = db_backup::backup_folder(f.db->db_path());
    ASSERT_TRUE(testsupport::wait_for(
        [&] {
          std::error_code ec;
          return fs::exists(backups, ec) && !fs::is_empty(backups, ec);
        },
        20000))
        << ::testing::PrintToString(f.log());
  }
}

}  // namespace
}  // namespace qv
