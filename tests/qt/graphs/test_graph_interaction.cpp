// Where the live graphs' pointer and buttons lead, offscreen: one gun
// heat-map window per source (metric switched by the next right click, fed by
// the refreshes, registered anew after a close), a cell double click and a
// graph double click opening Shot Detail at the right shot point and gun,
// the "No Data" notice, the P/B double click, Select Guns applied to the
// panel, the click tooltips' limit lines, and the source panels' lifetimes
// and selection label across Start/Stop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <cmath>

#include "qt/graphs/graph_interaction.h"
#include "qt/graphs/gun_heatmap_window.h"
#include "qt/graphs/live_graphs_panel.h"
#include "qt/graphs/select_guns_dialog.h"
#include "qt/graphs/shot_detail_dialog.h"
#include "support/line_db.h"
#include "support/live_source.h"
#include "support/qt/fixed_live_store.h"

namespace qv {
namespace {

namespace lg = live_graphs;
using testing::LiveSource;
using testing::Opt;
using testing::sp_run;

// Guns 1..n over shot points first.., depth 6 + gun/10 + i/100 (every
// reading apart), pressure 2000 + gun + i, timing error gun/10, sub-arrays
// 1, 1, 1, 2, 2, 0, … by gun.
LiveSource source(int guns, std::size_t shots, double first = 1230) {
  LiveSource s;
  const auto sps = sp_run(first, shots);
  for (long long g = 1; g <= guns; ++g) {
    auto& gun = s.gun(g);
    gun.sp_numbers = sps;
    for (std::size_t i = 0; i < shots; ++i) {
      const double t = static_cast<double>(i);
      gun.depths.push_back(6.0 + 0.1 * static_cast<double>(g) + t / 100.0);
      gun.nominal_depths.push_back(6.0);
      gun.pressures.push_back(2000.0 + static_cast<double>(g) + t);
      gun.nominal_pressures.push_back(2000.0);
      gun.firing_times.push_back(50.0 + 0.1 * static_cast<double>(g));
      gun.gun_aim_point.push_back(50.0);
      gun.string_number.push_back(g <= 3 ? 1 : (g <= 5 ? 2 : 0));
      gun.file_number.push_back(static_cast<long long>(i) + 100);
    }
  }
  s.limits = {2200, 1800, 1.0, 1.5, 1.5};
  s.sp_numbers = sps;
  s.pb_sp = sps;
  s.pb_ratios.assign(shots, 2.5);
  return s;
}

struct Shown {
  std::string title;
  std::string sp;
  std::vector<std::string> guns;
  std::string footer;
};

struct Fixture {
  Fixture() {
    store = std::make_shared<testsupport::FixedLiveStore>();
    panel = std::make_unique<RealTimeGraphsPanel>(store);
    panel->set_log_callback([this](const std::string& m) { log.push_back(m); });
    panel->resize(1100, 500);
    GraphInteraction::Prompts prompts;
    prompts.information = [this](QWidget*, const QString& title, const QString& text) {
      notices.push_back((title + ": " + text).toStdString());
    };
    prompts.run = [this](QDialog& d) {
      if (auto* sd = qobject_cast<ShotDetailDialog*>(&d)) {
        Shown s{sd->windowTitle().toStdString(),
                sd->sp_label->text().toStdString(),
                {},
                sd->footer_label->text().toStdString()};
        for (int r = 0; r < sd->table->rowCount(); ++r)
          s.guns.push_back(sd->table->item(r, 0)->text().toStdString());
        details.push_back(s);
      } else if (auto* sg = qobject_cast<SelectGunsDialog*>(&d)) {
        if (on_select_guns) on_select_guns(*sg);
      }
    };
    interaction = new GraphInteraction(panel.get(), {}, prompts);
  }
  void set(std::vector<std::pair<long long, LiveSource>> sources) {
    store->snap.by_source = std::move(sources);
    store->snap.sp_numbers = store->snap.by_source.front().second.sp_numbers.value();
  }
  // One pass that draws (throttle 2: two calls).
  void draw() {
    panel->refresh_all();
    if (panel->update_counter() % 2 != 0) panel->refresh_all();
  }
  plotkit::PlotEvent on(long long mask, std::string_view metric, double x, double y) {
    plotkit::PlotEvent ev;
    ev.inaxes = panel->graph(mask, metric)->ax;
    ev.xdata = x;
    ev.ydata = y;
    return ev;
  }

  std::shared_ptr<testsupport::FixedLiveStore> store;
  std::unique_ptr<RealTimeGraphsPanel> panel;
  GraphInteraction* interaction = nullptr;  // a child of the panel
  std::vector<std::string> log;
  std::vector<std::string> notices;
  std::vector<Shown> details;
  std::function<void(SelectGunsDialog&)> on_select_guns;
};

// The heat-map cell of `gun` at shot point `sp` in data coordinates.
plotkit::PlotEvent cell_event(GunHeatmapWindow& w, long long gun, double sp) {
  const auto& map = *w.limit_map();
  plotkit::PlotEvent ev;
  ev.inaxes = w.heat.ax;
  const auto col = std::find(map.shot_points.begin(), map.shot_points.end(), sp);
  const auto row = std::find(map.guns.begin(), map.guns.end(), gun);
  ev.xdata = static_cast<double>(col - map.shot_points.begin());
  ev.ydata = static_cast<double>(row - map.guns.begin());
  return ev;
}

TEST(GunHeatmapWindows, OnePerSourceSwitchedFedAndRegisteredAnewAfterClose) {
  Fixture f;
  f.set({{1, source(4, 10)}, {2, source(6, 10)}});
  f.panel->start_monitoring();
  f.draw();

  emit f.panel->heatmap_window_requested(1, "depth");
  QPointer<GunHeatmapWindow> w1 = f.interaction->heatmap_window(1);
  ASSERT_TRUE(w1);
  EXPECT_TRUE(w1->isVisible());
  EXPECT_TRUE(w1->isWindow()) << "a window of its own";
  EXPECT_EQ(w1->metric(), "depth");
  EXPECT_EQ(w1->windowTitle(), "Gun Heat Map - Mask 0001");
  EXPECT_EQ(w1->limit_map()->guns.size(), 4u) << "filled at once from the last refresh";

  emit f.panel->heatmap_window_requested(1, "pressure");
  EXPECT_EQ(f.interaction->heatmap_window(1), w1.data()) << "still one window for the source";
  EXPECT_EQ(w1->metric(), "pressure");
  EXPECT_EQ(w1->metric_combo->currentText(), "Pressure");

  emit f.panel->heatmap_window_requested(2, "timing");
  GunHeatmapWindow* w2 = f.interaction->heatmap_window(2);
  ASSERT_TRUE(w2);
  EXPECT_NE(w2, w1.data());

  // Each window is fed its own source's refreshes.
  f.set({{1, source(3, 12)}, {2, source(5, 8)}});
  f.draw();
  EXPECT_EQ(w1->limit_map()->guns.size(), 3u);
  EXPECT_EQ(w1->limit_map()->shot_points.size(), 12u);
  EXPECT_EQ(w2->limit_map()->guns.size(), 5u);

  w1->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(w1) << "the window deletes itself";
  EXPECT_EQ(f.interaction->heatmap_window(1), nullptr);
  f.draw();  // a refresh with no window of the source changes nothing
  emit f.panel->heatmap_window_requested(1, "timing");
  ASSERT_TRUE(f.interaction->heatmap_window(1)) << "registered anew";
  EXPECT_EQ(f.interaction->heatmap_window(1)->metric(), "timing");
}

TEST(GunHeatmapWindows, ACellDoubleClickOpensShotDetailOnTheCellsGunAndShotPoint) {
  Fixture f;
  f.set({{1, source(4, 10)}});
  f.panel->start_monitoring();
  f.draw();
  emit f.panel->heatmap_window_requested(1, "depth");
  GunHeatmapWindow* w = f.interaction->heatmap_window(1);
  ASSERT_TRUE(w);
  QApplication::processEvents();        // laid out at its size on screen
  w->metric_combo->setCurrentIndex(1);  // the window's own selector
  EXPECT_EQ(w->metric(), "pressure");

  std::vector<std::tuple<long long, double, double>> activated;
  GunHeatmapWindow probe(
      "S", "pressure", [&](long long g, double sp, double v) { activated.emplace_back(g, sp, v); },
      {});
  probe.show();
  probe.set_data(*f.store->snap.find(1));
  probe.on_double_click(cell_event(probe, 3, 1234));
  ASSERT_EQ(activated.size(), 1u);
  EXPECT_EQ(activated[0], std::make_tuple(3LL, 1234.0, 2007.0));

  // Through the owner: the window's metric now, the cell's reading picks gun 3.
  w->on_double_click(cell_event(*w, 3, 1234));
  ASSERT_EQ(f.details.size(), 1u);
  EXPECT_EQ(f.details[0].title, "Shot Detail - Mask 0001");
  EXPECT_EQ(f.details[0].sp, "<b>SP Number:</b> 1234.0");
  EXPECT_EQ(f.details[0].guns, (std::vector<std::string>{"Gun 1", "Gun 2", "Gun 3", "Gun 4"}));

  // A cell's shot point rounds half to even; the value picks the gun.
  struct Case {
    double sp;
    double value;
    const char* shown;
  } cases[] = {{1234.5, 2007.0, "<b>SP Number:</b> 1234.0"},
               {1235.5, 2010.0, "<b>SP Number:</b> 1236.0"}};
  for (const auto& c : cases) {
    f.details.clear();
    f.interaction->heatmap_cell_activated(1, "pressure", c.sp, c.value);
    ASSERT_EQ(f.details.size(), 1u) << c.sp;
    EXPECT_EQ(f.details[0].sp, c.shown) << c.sp;
  }
  // An empty cell opens nothing.
  LiveSource gap = source(2, 3);
  gap.gun(2).pressures[1] = testing::none;
  probe.set_data(gap);
  activated.clear();
  probe.on_double_click(cell_event(probe, 2, 1231));
  EXPECT_TRUE(activated.empty());
}

TEST(ShotDetailFromGraphs, DoubleClicksNoDataAndThePbGraph) {
  Fixture f;
  f.set({{1, source(3, 6)}});
  f.panel->start_monitoring();
  f.draw();
  struct Case {
    const char* what;
    std::string metric;
    std::string type;
    double x;
    double y;
    const char* sp;  // nullptr: the "No Data" notice
  } cases[] = {
      {"depth, between shots: the nearest SP", "depth", "depth", 1232.4, 6.3, "1232.0"},
      {"timing error", "timing", "timing", 1233.0, 0.2, "1233.0"},
      {"P/B: by shot point, the guns at it", "p_b_ratio", "p_b", 1234.2, 2.5, "1234.0"},
  };
  for (const auto& c : cases) {
    f.details.clear();
    f.panel->double_click(f.on(1, c.metric, c.x, c.y), c.type, 1);
    ASSERT_EQ(f.details.size(), 1u) << c.what;
    EXPECT_EQ(f.details[0].sp, std::string("<b>SP Number:</b> ") + c.sp) << c.what;
    EXPECT_EQ(f.details[0].guns.size(), 3u) << c.what;
    EXPECT_EQ(f.details[0].footer, "Average gun depth: N/A (project database unavailable)");
  }
  EXPECT_TRUE(f.notices.empty());

  // Nothing selected on view: the requested SP in the notice.
  f.panel->set_gun_selection(1, std::set<long long>{});
  f.panel->double_click(f.on(1, "depth", 1234.0, 6.3), "depth", 1);
  EXPECT_EQ(f.notices, (std::vector<std::string>{"No Data: No gun data found near SP 1234."}));
}

TEST(ShotDetailFromGraphs, SessionDepthAveragesComeFromTheProjectDatabase) {
  Fixture f;
  f.set({{1, source(2, 6)}});
  f.panel->start_monitoring();
  f.draw();
  reporttest::LineDb db;
  std::vector<Json> rows;
  for (int sp = 1001; sp <= 1400; ++sp) {
    rows.push_back({{"line_name", "L1"},
                    {"shot_point", sp},
                    {"source_number", 1},
                    {"gun_number", 1},
                    {"depth", 6.0}});
    if (sp <= 1100)
      rows.push_back({{"line_name", "L1"},
                      {"shot_point", sp},
                      {"source_number", 1},
                      {"gun_number", 2},
                      {"depth", 7.5}});
    rows.push_back({{"line_name", "OLD"},
                    {"shot_point", sp},
                    {"source_number", 1},
                    {"gun_number", 1},
                    {"depth", 99.0}});
  }
  db.insert(rows);
  auto shared = std::shared_ptr<ProjectDatabase>(&db.db(), [](ProjectDatabase*) {});
  f.interaction->set_project_db(shared);
  f.interaction->show_shot_detail(1, "depth", 1232, 6.2);
  ASSERT_EQ(f.details.size(), 1u);
  EXPECT_EQ(f.details[0].footer, "Average gun depth: N/A (no depth readings stored yet)")
      << "no line in this session yet: never the whole project's history";

  db.db().claim_session_line("L1");
  f.details.clear();
  f.interaction->show_shot_detail(1, "depth", 1232, 6.2);
  ASSERT_EQ(f.details.size(), 1u);
  // (400 × 6.0 + 100 × 7.5) / 500, only the session's line.
  EXPECT_EQ(f.details[0].footer,
            "Average gun depth (2 guns shown, SP 1001-1400, 500 readings): 6.30 m");
}

TEST(SelectGunsFromThePanel, ApplyStoresTheSelectionAndTheLabelTellsIt) {
  Fixture f;
  f.panel->start_monitoring();
  f.set({{1, source(6, 5)}});
  f.draw();
  auto* label = f.panel->source_panel(1)->findChildren<QLabel*>()[1];
  EXPECT_EQ(label->text().toStdString(),
            "Showing: All Guns  (click a legend entry to toggle a gun)");

  f.on_select_guns = [](SelectGunsDialog& d) {
    ASSERT_TRUE(d.subarray_combo);
    d.subarray_combo->setCurrentIndex(d.subarray_combo->findData(2));
    d.btn_select->click();
    d.btn_apply->click();
  };
  f.panel->source_panel(1)->findChild<QPushButton*>()->click();
  EXPECT_EQ(f.panel->selected_guns(1), (std::set<long long>{4, 5}));
  EXPECT_EQ(label->text().toStdString(), "Showing: 2 of 6 guns  (click a legend entry to toggle)");
  f.draw();
  EXPECT_EQ(f.panel->graph(1, "depth")->lines.size(), 6u);
  EXPECT_FALSE(f.panel->graph(1, "depth")->lines.at(1)->visible());
  EXPECT_TRUE(f.panel->graph(1, "depth")->lines.at(4)->visible());

  f.on_select_guns = [](SelectGunsDialog& d) {
    d.btn_all->click();
    d.btn_apply->click();
  };
  f.interaction->open_gun_selection_dialog(1);
  EXPECT_FALSE(f.panel->selected_guns(1)) << "every listed gun: all guns";

  f.interaction->open_gun_selection_dialog(9);
  EXPECT_EQ(f.notices, (std::vector<std::string>{
                           "No Guns Yet: No gun data has been received for this source yet."}));
}

TEST(ClickTooltips, EndWithTheLimitLineOfTheGraphType) {
  Fixture f;
  LiveSource s = source(2, 3);
  f.set({{1, s}});
  f.panel->start_monitoring();
  f.draw();
  struct Case {
    std::string type;
    SourceSeries::Limits limits;  // high, low pressure, shallow, deep, error limit
    const char* ending;
  } cases[] = {
      {"depth", {0, 0, 1.0, 1.5, 0}, "\n📐 Tolerance: ±1.5"},
      {"depth", {0, 0, 0, 0, 0}, "Double-click for full shot detail."},
      {"pressure", {2200, 1800, 0, 0, 0}, "\n📐 Limits: 1800 - 2200 PSI"},
      {"pressure", {2200, 0, 0, 0, 0}, "\n📐 Limits: 0 - 2200 PSI"},
      {"timing", {0, 0, 0, 0, 1.5}, "\n📐 Error Limit: ±1.5 ms"},
  };
  for (const auto& c : cases) {
    s.limits = c.limits;
    f.set({{1, s}});
    f.draw();
    const std::string metric = c.type;
    const QString text = f.panel->click_text(f.on(1, metric, 1231, 6.2), c.type, 1);
    EXPECT_TRUE(text.startsWith("📊 Mask 0001\nSP: 1231")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QString::fromUtf8(c.ending))) << c.type << ": " << text.toStdString();
  }
}

int live_source_frames() {
  int n = 0;
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == "toolGroup" && qobject_cast<QFrame*>(w)) ++n;
  return n;
}

TEST(SourcePanelLifetimes, StoppedRunsLeakNoPanelsAndTheLabelTellsTheSelection) {
  Fixture f;
  const int before = live_source_frames();
  f.set({{1, source(4, 5)}, {2, source(4, 5)}});
  f.panel->start_monitoring();
  f.draw();
  QPointer<QWidget> first = f.panel->source_panel(1);
  ASSERT_TRUE(first);
  f.panel->set_gun_selection(1, std::set<long long>{2, 3});

  f.panel->stop_monitoring();
  ASSERT_TRUE(first) << "kept while its pages show the stopped message";
  EXPECT_EQ(f.panel->source_panel(1), first.data()) << "left on view until the next start";
  EXPECT_TRUE(f.panel->isAncestorOf(first));

  for (int cycle = 0; cycle < 20; ++cycle) {
    f.set({{1, source(4, 5)}, {2, source(4, 5)}});
    f.panel->start_monitoring();
    f.draw();
    EXPECT_FALSE(first) << "freed once a new panel of the source replaced it";
    f.panel->stop_monitoring();
    EXPECT_EQ(f.panel->detached_count(), 0u) << cycle << ": the stopped run's frames are on view";
    EXPECT_EQ(live_source_frames() - before, 2) << cycle;
  }

  // The selection outlives the panels: a panel made again tells it at once.
  f.set({{1, source(4, 5)}});
  f.panel->start_monitoring();
  f.draw();
  auto* label = f.panel->source_panel(1)->findChildren<QLabel*>()[1];
  EXPECT_EQ(label->text().toStdString(), "Showing: 2 of 4 guns  (click a legend entry to toggle)");
  EXPECT_EQ(f.panel->detached_count(), 1u) << "source 2 has no new panel yet";

  f.panel->clear_all();  // every record renewed: nothing detached is kept
  EXPECT_EQ(f.panel->detached_count(), 0u);
}

}  // namespace
}  // namespace qv
