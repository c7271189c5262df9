// The window's side of the live graphs: showing them rebuilds the panel's
// collector from the project database for this run's lines only (with the
// far field and the run's mask names) and hands it to the worker; a failed
// rebuild keeps the old collector; mask names and the guns in service reach
// the panel.
#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSplitter>

#include "core/app/header_data_collector.h"
#include "core/config/source_config.h"
#include "core/db/project_db_schema.h"
#include "qt/app/tool_window_openers.h"
#include "support/project_builder.h"
#include "window_fixture.h"

namespace qv {
namespace {

using testing::ElementsAre;
using testsupport::WindowFixture;

// Stores `shots` shots of `line` (masks 3 and 5 alternating) and waits for
// the writer.
void store_line(ProjectDatabase& db, const std::string& line, int shots, double first_sp = 1001) {
  for (int i = 0; i < shots; ++i) {
    testsupport::ShotSpec s;
    s.line = line;
    s.shot_point = first_sp + i;
    s.file_number = i + 1;
    s.nav_mask = i % 2 == 0 ? "0003" : "0005";
    s.guns = 3;
    ASSERT_FALSE(db.add_shot("/segd/" + line + "/" + std::to_string(i) + ".segd",
                             testsupport::shot_headers(s))
                     .empty());
  }
  ASSERT_TRUE(db.flush(30.0));
}

FarFieldRecord far_field_row(const std::string& line, long long key, double sp, double p2p) {
  FarFieldRecord r;
  r.line_name = line;
  r.source_number = key;
  r.shot_point = sp;
  r.metrics.assign(project_db::FF_METRIC_COLUMNS.size(), std::nullopt);
  r.metrics[0] = p2p;  // peak_to_peak
  r.n_failed = 0;
  return r;
}

TEST(WindowGraphs, ShowingBeforeTheFirstShotLoadsNothingAndStillHandsTheCollectorOver) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  f.db->begin_session();
  w.btn_graphs->click();

  EXPECT_EQ(f.logged("Graphs: loaded 0 shots from project database (line(s): none yet)."), 1);
  EXPECT_THAT(f.graphs->journal, ElementsAre("set_mask_to_source_mapping", "set_active_guns",
                                             "install_collector", "start_monitoring"));
  ASSERT_TRUE(f.graphs->collector());
  EXPECT_EQ(f.graphs->collector()->maxlen(), 200u) << "an empty project";
  EXPECT_EQ(f.worker->collector, f.graphs->collector());
  EXPECT_EQ(w.btn_graphs->text(), "📈 Hide Graphs");
  EXPECT_TRUE(w.graphs_visible);
}

// Only the lines of this run come back, sized to the whole project, with
// their far field and the run's names over the database's own.
TEST(WindowGraphs, ShowingRebuildsTheRunsLinesFromTheDatabase) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  store_line(*f.db, "0001P1", 5);  // an earlier run's line
  f.db->begin_session();
  store_line(*f.db, "0002P1", 3, 2001);
  f.rec->far_field_stored = {far_field_row("0001P1", 3, 1001, 150.0),
                             far_field_row("0002P1", 3, 2001, 201.5),
                             far_field_row("0002P1", 3, 2003, 199.0)};
  emit f.worker->mask_mapping_updated({3});
  QApplication::processEvents();
  w.btn_graphs->click();

  EXPECT_EQ(f.logged("Graphs: loaded 3 shots from project database (line(s): 0002P1)."), 1);
  const auto c = f.graphs->collector();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->maxlen(), 208u) << "8 shots in the project + 200";
  const CollectorSnapshot snap = c->get_data();
  EXPECT_EQ(snap.sp_numbers, (std::vector<double>{2001, 2002, 2003}));
  ASSERT_NE(snap.source(3), nullptr);
  EXPECT_EQ(snap.source(3)->far_field.p2p, (std::vector<double>{201.5, 199.0}));
  EXPECT_EQ(snap.source(3)->gun(1)->sp_numbers, (std::vector<double>{2001, 2003}));
  EXPECT_EQ(snap.source_names,
            (std::map<long long, std::string>{{3, "Source 1"}, {5, "Mask 0005"}}));
  EXPECT_EQ(f.worker->collector, c);
  EXPECT_EQ(f.rec->calls_of("far_field_rows").back()["lines"], Json::array({"0002P1"}));
}

// Hiding empties the graphs; showing again reads the database afresh, into
// a new collector that the worker gets too.
TEST(WindowGraphs, ShowingAgainRebuildsRatherThanKeepingWhatWasCollected) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  f.db->begin_session();
  store_line(*f.db, "0002P1", 2);
  w.btn_graphs->click();
  const auto first = f.graphs->collector();
  ASSERT_EQ(first->get_data().sp_numbers.size(), 2u);

  w.btn_graphs->click();
  EXPECT_FALSE(w.graphs_visible);
  EXPECT_EQ(w.btn_graphs->text(), "📈 Graphs");
  EXPECT_EQ(f.graphs->journal.back(), "stop_monitoring");

  store_line(*f.db, "0002P1", 4);  // two more shots of the line while hidden
  w.btn_graphs->click();
  const auto second = f.graphs->collector();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->get_data().sp_numbers.size(), 4u);
  EXPECT_EQ(f.worker->collector, second);
  EXPECT_EQ(f.logged("Graphs: loaded 4 shots from project database (line(s): 0002P1)."), 1);
}

// A database that fails the rebuild: the error is logged in the window's
// words, the panel keeps its collector (which the worker gets) and starts.
// A far-field read that fails loses only the far field.
TEST(WindowGraphs, AFailedRebuildKeepsThePreviousCollectorAndAFarFieldFailureIsSilent) {
  {
    WindowFixture f;
    QuorvaneWindow& w = f.make();
    f.db->begin_session();
    store_line(*f.db, "0002P1", 2);
    f.rec->failing.insert("far_field_rows");
    f.rec->far_field_stored = {far_field_row("0002P1", 3, 1001, 201.5)};
    w.btn_graphs->click();
    EXPECT_EQ(f.logged("Graphs: loaded 2 shots from project database (line(s): 0002P1)."), 1);
    EXPECT_TRUE(f.graphs->collector()->get_data().source(3)->far_field.p2p.empty());
    EXPECT_EQ(f.logged("Graphs DB reload error"), 0);
  }
  {
    WindowFixture f;
    QuorvaneWindow& w = f.make();
    f.db->begin_session();
    store_line(*f.db, "0002P1", 2);
    const auto before = f.graphs->collector();
    {
      // Another program breaks the project under the window.
      SQLite::Database other(f.db->db_path(), SQLite::OPEN_READWRITE);
      other.setBusyTimeout(5000);
      other.exec("ALTER TABLE shot_data RENAME TO shot_data_gone");
    }
    w.btn_graphs->click();
    EXPECT_EQ(f.logged("Graphs DB reload error: no such table: shot_data"), 1);
    EXPECT_EQ(f.logged("Graphs: loaded"), 0);
    EXPECT_EQ(f.graphs->collector(), before);
    EXPECT_EQ(f.worker->collector, before);
    EXPECT_TRUE(f.graphs->monitoring);
    EXPECT_TRUE(w.graphs_visible);
  }
}

TEST(WindowGraphs, NoProjectMakesTheReloadANoOpWithoutAMessage) {
  WindowFixture f(testsupport::WindowOptions{.with_db = false});
  QuorvaneWindow& w = f.make();
  const auto before = f.graphs->collector();
  w.btn_graphs->click();
  EXPECT_EQ(f.logged("Graphs"), 0);
  EXPECT_EQ(f.graphs->collector(), before);
  EXPECT_EQ(f.worker->collector, before) << "the hand-over runs all the same";
  EXPECT_TRUE(f.graphs->monitoring);
}

// Every announcement of masks renames the panel's sources; a monitoring
// panel redraws at once.
TEST(WindowGraphs, MaskAnnouncementsReachThePanelAndRedrawOnlyWhileMonitoring) {
  for (const bool monitoring : {false, true}) {
    SCOPED_TRACE(monitoring ? "monitoring" : "stopped");
    WindowFixture f;
    f.make();
    f.graphs->monitoring = monitoring;
    emit f.worker->mask_mapping_updated({5});
    emit f.worker->mask_mapping_updated({3, 5});
    QApplication::processEvents();
    EXPECT_EQ(f.graphs->mapping,
              (std::map<long long, std::string>{{3, "Source 1"}, {5, "Source 2"}}));
    const auto refreshes =
        std::count(f.graphs->journal.begin(), f.graphs->journal.end(), "refresh_all");
    EXPECT_EQ(refreshes, monitoring ? 2 : 0);
  }
}

// The guns in service follow the source configuration: at a show, and
// whenever accepted settings change the configuration.
TEST(WindowGraphs, TheGunsInServiceFollowTheSourceConfiguration) {
  auto design = [](bool gun2_on) {
    return Json::parse(std::string(R"({"sources":{"1":{"subarrays":{"1":{"active":true,"guns":{)"
                                   R"("1":{"active":true},"2":{"active":)") +
                       (gun2_on ? "true" : "false") + R"(}}}}}}})");
  };
  WindowFixture f;
  MainWindowHooks hooks;
  f.register_tools = [&](ToolWindowRegistry&, const MainWindowHooks& h) { hooks = h; };
  QuorvaneWindow& w = f.make();
  w.source_config = source_config::normalize_source_config(design(false));
  w.btn_graphs->click();
  EXPECT_EQ(f.graphs->active_guns, (std::set<long long>{1}));

  apply_accepted_settings(w.channel_sets, w.active_set, design(true), hooks);
  EXPECT_EQ(f.graphs->active_guns, (std::set<long long>{1, 2}));
  apply_accepted_settings(w.channel_sets, w.active_set, Json::parse(R"({"sources":{}})"), hooks);
  EXPECT_EQ(f.graphs->active_guns, std::nullopt) << "no configuration: every gun";
}

}  // namespace
}  // namespace qv
