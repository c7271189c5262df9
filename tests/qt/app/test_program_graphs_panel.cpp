// The live graphs as the program builds them: the store over the collector
// hands the panel the collector's shots in the panel's form, the window puts
// every decoded shot (never an error record) into the panel's collector, and
// shots fed through the port reach the panel's pages.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <cstdlib>

#include "core/app/header_data_collector.h"
#include "qt/app/program_parts.h"
#include "qt/app/quorvane_window.h"
#include "qt/app/reference_group.h"
#include "qt/common/collapsible_tool_group.h"
#include "qt/common/notify_label.h"
#include "qt/graphs/collector_live_store.h"
#include "qt/graphs/live_graphs_panel.h"
#include "support/qt/wait_for.h"
#include "window_fixture.h"

namespace qv {
namespace {

// A decoded shot: the external header's fields as text and its G_FIRE rows.
Json shot(const std::string& sp, const std::string& mask, Json g_fire) {
  return {
      {"external", {{"general_info", {{"shot_point_number", sp}, {"active_string_mask", mask}}}}},
      {"data_blocks", {{"g_fire", std::move(g_fire)}}}};
}

Json gun(const std::string& number, const std::string& depth = "60") {
  return {{"GunNumber", number},
          {"Triggered", "1"},
          {"GunDepth", depth},
          {"GunPressure", "2000"},
          {"MeasuredGunFireTime", "502"}};
}

using Sps = std::vector<double>;

TEST(CollectorLiveStore, TheSnapshotCarriesEveryGroupOfTheCollectorInItsOrder) {
  auto c = std::make_shared<HeaderDataCollector>();
  c->add_file("a", shot("100", "0003", Json::array({gun("2"), gun("1", "75")})));
  c->add_file("b", shot("101", "0003", Json::array({gun("2", "70")})));
  c->add_file("c", shot("101", "000C", Json::array({gun("5")})));
  c->add_p_b_data(3, 100, 1.9, 0.0);
  c->add_far_field_data(3, 100, Json{{"metrics", {{"peak_to_peak", 5.5}}}, {"n_failed", 1}});
  live_graphs::CollectorLiveStore store(c);

  const live_series::Snapshot all = store.get_data(0);
  EXPECT_EQ(all.sp_numbers, (Sps{100, 101, 101}));
  ASSERT_EQ(all.by_source.size(), 2u);
  EXPECT_EQ(all.by_source[0].first, 3);
  EXPECT_EQ(all.by_source[1].first, 12);
  EXPECT_EQ(all.source_names.at(3), "Mask 0003");
  const live_series::SourceData& s = all.by_source[0].second;
  ASSERT_EQ(s.guns.size(), 2u);
  EXPECT_EQ(s.guns[0].gun, 2) << "the collector's gun order";
  EXPECT_EQ(s.guns[0].sp_numbers, (Sps{100, 101}));
  EXPECT_EQ(s.guns[0].depths, (std::vector<live_series::Opt>{6.0, 7.0}));
  EXPECT_EQ(s.guns[1].depths, (std::vector<live_series::Opt>{7.5}));
  EXPECT_EQ(s.guns[1].triggered, (std::vector<long long>{1}));
  ASSERT_TRUE(s.sp_numbers);
  EXPECT_EQ(*s.sp_numbers, (Sps{100, 101}));
  EXPECT_EQ(s.pb_sp, (Sps{100}));
  EXPECT_EQ(s.pb_ratios, (Sps{1.9}));
  EXPECT_EQ(s.ff_p2p, (Sps{5.5}));
  EXPECT_EQ(s.ff_failed, (std::vector<long long>{1}));
  // The view the drawing reads points into the snapshot's own lists.
  EXPECT_EQ(s.view().find_gun(1)->depths.size(), 1u);

  // n keeps each series' newest values.
  const live_series::Snapshot last = store.get_data(1);
  EXPECT_EQ(last.sp_numbers, (Sps{101}));
  EXPECT_EQ(last.find(3)->guns[0].depths, (std::vector<live_series::Opt>{7.0}));
}

TEST(CollectorLiveStore, AnEmptyCollectorAndTheClearsGiveAnEmptySnapshot) {
  auto c = std::make_shared<HeaderDataCollector>();
  live_graphs::CollectorLiveStore store(c);
  EXPECT_TRUE(store.get_data(0).by_source.empty());
  EXPECT_TRUE(store.get_data(0).sp_numbers.empty());

  // A source known only by its P/B points is a source of the snapshot too.
  c->add_file("a", shot("100", "0003", Json::array({gun("1")})));
  c->add_p_b_data(12, 100, 2.0, 0.0);
  const auto snap = store.get_data(0);
  ASSERT_NE(snap.find(12), nullptr);
  EXPECT_EQ(snap.find(12)->pb_ratios, (Sps{2.0}));

  store.clear_keeping_names({{3, "Port"}});
  EXPECT_TRUE(store.get_data(0).by_source.empty());
  EXPECT_EQ(c->source_names_copy(), (std::map<long long, std::string>{{3, "Port"}}));
  c->add_file("b", shot("101", "0003", Json::array({gun("1")})));
  EXPECT_EQ(store.get_data(0).source_names.at(3), "Port");
  store.clear();
  EXPECT_TRUE(store.get_data(0).by_source.empty());
  EXPECT_TRUE(c->source_names_copy().empty());
}

std::vector<QString> texts_of(const RealTimeGraphsPanel::GraphRecord& rec) {
  std::vector<QString> out;
  for (auto* item : rec.deco_items)
    if (auto* t = qobject_cast<QCPItemText*>(item)) out.push_back(t->text());
  return out;
}

TEST(ProgramGraphsPanel, ShotsFedThroughThePortReachThePanelsPages) {
  QWidget parent;
  std::unique_ptr<GraphsPanelPort> port = make_program_graphs_panel(&parent);
  auto* panel = qobject_cast<RealTimeGraphsPanel*>(port->widget());
  ASSERT_NE(panel, nullptr);
  panel->resize(1100, 500);
  panel->set_refresh_interval(1);
  panel->start_monitoring();
  EXPECT_TRUE(port->is_monitoring());
  EXPECT_TRUE(panel->source_ids().empty()) << "no shot yet";

  port->set_source_name(3, "Port");
  port->add_file("/d/a.segd", shot("100", "0003", Json::array({gun("1"), gun("2", "75")})));
  port->add_file("/d/b.segd", shot("101", "0003", Json::array({gun("1"), gun("2", "72")})));
  port->add_p_b_data(3, 100, 1.9);
  // The shots ask for one refresh within the refresh interval.
  ASSERT_TRUE(testsupport::wait_for(
      [&] {
        const auto* rec = panel->graph(3, "depth");
        return rec && rec->lines.size() == 2;
      },
      5000));
  const auto* depth = panel->graph(3, "depth");
  EXPECT_EQ(depth->lines.at(2)->data()->size(), 2);
  for (const char* metric : {"depth", "p_b_ratio"}) {
    const auto texts = texts_of(*panel->graph(3, metric));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), QString("Waiting for data...")), 0) << metric;
  }
  EXPECT_EQ(panel->cached().find(3)->pb_ratios, (Sps{1.9}));
  EXPECT_EQ(panel->display_name(3), "Port");

  port->stop_monitoring();
  EXPECT_FALSE(port->is_monitoring());
}

// The window's mask names: the collector's names and the panel's become
// the mapping (names of other masks go), the named sources' headers follow,
// and a source the mapping leaves out keeps its header text.
TEST(ProgramGraphsPanel, MaskNamesReplaceTheNamesAndRenameTheNamedHeaders) {
  QWidget parent;
  std::unique_ptr<GraphsPanelPort> port = make_program_graphs_panel(&parent);
  auto* panel = qobject_cast<RealTimeGraphsPanel*>(port->widget());
  panel->resize(1100, 500);
  panel->start_monitoring();
  port->add_file("/d/a.segd", shot("100", "0003", Json::array({gun("1")})));
  port->add_file("/d/b.segd", shot("100", "000C", Json::array({gun("1")})));
  port->refresh_all();
  port->refresh_all();  // the throttle lets every second call draw
  ASSERT_NE(panel->source_header(12), nullptr);
  EXPECT_EQ(panel->source_header(12)->text(), "Mask 000C — Gun Depths vs SP");

  port->set_mask_to_source_mapping({{12, "Source 1"}});
  EXPECT_EQ(port->collector()->source_names_copy(),
            (std::map<long long, std::string>{{12, "Source 1"}}));
  EXPECT_EQ(port->collector()->mask_to_source_display,
            (std::map<long long, std::string>{{12, "Source 1"}}));
  EXPECT_EQ(panel->source_header(12)->text(), "Source 1 — Gun Depths vs SP");
  EXPECT_EQ(panel->source_header(3)->text(), "Mask 0003 — Gun Depths vs SP");

  port->set_mask_to_source_mapping({});
  EXPECT_TRUE(port->collector()->source_names_copy().empty());
  EXPECT_EQ(panel->source_header(12)->text(), "Source 1 — Gun Depths vs SP")
      << "no name given: the text stays";
}

// Starting keeps a collector that names its sources (a rebuild from the
// database) and empties one that names none; an installed collector is
// what the panel draws from then on, under its names.
TEST(ProgramGraphsPanel, StartKeepsANamedCollectorAndDrawsAnInstalledOne) {
  QWidget parent;
  std::unique_ptr<GraphsPanelPort> port = make_program_graphs_panel(&parent);
  auto* panel = qobject_cast<RealTimeGraphsPanel*>(port->widget());
  panel->resize(1100, 500);

  auto rebuilt = std::make_shared<HeaderDataCollector>(1200);
  rebuilt->add_file("a", shot("100", "0003", Json::array({gun("1"), gun("2")})));
  rebuilt->set_mask_to_source_mapping({{3, "Source 1"}});
  port->install_collector(rebuilt);
  EXPECT_EQ(port->collector(), rebuilt);
  port->start_monitoring();
  EXPECT_EQ(rebuilt->get_data().sp_numbers, (Sps{100})) << "kept at the start";
  port->refresh_all();  // the start's own pass is thinned out by the throttle
  const auto* depth = panel->graph(3, "depth");
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->lines.size(), 2u);
  EXPECT_EQ(panel->source_header(3)->text(), "Source 1 — Gun Depths vs SP");
  port->stop_monitoring();
  EXPECT_TRUE(rebuilt->get_data().sp_numbers.empty()) << "the stop empties it";

  // Shots held under no name at all: a start begins empty.
  rebuilt->add_file("b", shot("101", "0003", Json::array({gun("1")})));
  port->set_mask_to_source_mapping({});
  ASSERT_FALSE(rebuilt->get_data().sp_numbers.empty());
  port->start_monitoring();
  EXPECT_TRUE(rebuilt->get_data().sp_numbers.empty());
}

TEST(ProgramGraphsPanel, TheWindowFeedsEveryDecodedShotButNoErrorRecord) {
  testsupport::WindowFixture f;
  f.make();
  const Json good = shot("100", "0003", Json::array({gun("1")}));
  // Delivered in order: once the good shot is in, the error record has been seen.
  emit f.worker->header_decoded("/d/bad.segd", Json{{"error", "truncated"}});
  emit f.worker->header_decoded("/d/a.segd", good);
  ASSERT_TRUE(testsupport::wait_for([&] { return !f.graphs->files.empty(); }));
  ASSERT_EQ(f.graphs->files.size(), 1u);
  EXPECT_EQ(f.graphs->files[0], std::make_pair(std::string("/d/a.segd"), good));
}

// Makes the window with the program's own graphs panel, shown at the given
// size, the panel refreshing within 1 ms of a shot, and shows the graphs
// (which starts the panel). Returns the panel.
RealTimeGraphsPanel* show_real_graphs(testsupport::WindowFixture& f, int width, int height) {
  WindowServices s = f.services();
  s.make_graphs_panel = make_program_graphs_panel;
  f.window = std::make_unique<QuorvaneWindow>(f.db, s);
  QuorvaneWindow& w = *f.window;
  w.resize(width, height);
  w.show();
  auto* panel = qobject_cast<RealTimeGraphsPanel*>(w.graphs_panel->widget());
  if (!panel) return nullptr;
  panel->set_refresh_interval(1);
  w.btn_graphs->click();
  return panel;
}

// The window with the program's own graphs panel: decoded shots from the
// worker reach the panel's pages, and the REFERENCE group is the real one
// (its menu offers the generator and the viewer). With QV_SHOT_DIR set the
// window is also written there as a PNG file to be looked at.
TEST(ProgramGraphsPanel, TheWindowsShotsReachItsRealPanel) {
  testsupport::WindowFixture f;
  // Showing the graphs starts the panel; the shots then reach its pages.
  RealTimeGraphsPanel* panel = show_real_graphs(f, 1500, 950);
  ASSERT_NE(panel, nullptr);
  QuorvaneWindow& w = *f.window;
  ASSERT_TRUE(w.graphs_visible);
  ASSERT_TRUE(panel->is_monitoring());
  w.reference_group->set_reference("asc", QString("/refs/reference_Line12_asc.npz"));
  for (int i = 0; i < 30; ++i) {
    Json guns = Json::array();
    for (int g = 1; g <= 6; ++g)
      guns.push_back(gun(std::to_string(g), std::to_string(60 + (g * 7 + i * 3) % 9 - 4)));
    emit f.worker->header_decoded(QString("/d/%1.segd").arg(1000 + i),
                                  shot(std::to_string(1000 + i), "0003", guns));
  }
  ASSERT_TRUE(testsupport::wait_for(
      [&] {
        const auto* rec = panel->graph(3, "depth");
        return rec && rec->lines.size() == 6 && rec->lines.at(1)->data()->size() == 30;
      },
      5000));
  const auto texts = texts_of(*panel->graph(3, "depth"));
  EXPECT_EQ(std::count(texts.begin(), texts.end(), QString("Waiting for data...")), 0);

  // The real group: the generator and the viewer are offered, the slot shows.
  QMenu* menu = w.reference_group->_ref_menu_btn.at("asc")->menu();
  ASSERT_NE(menu, nullptr);
  QStringList entries;
  for (QAction* a : menu->actions())
    if (a->isEnabled()) entries << a->text();
  EXPECT_TRUE(entries.contains("Generate from shots…"));
  EXPECT_TRUE(entries.contains("View"));
  EXPECT_EQ(w._active_reference().path, "/refs/reference_Line12_asc.npz");
  // The chip elides the name in the middle.
  EXPECT_TRUE(w.lbl_setup_summary->text().contains("↑ reference"))
      << w.lbl_setup_summary->text().toStdString();
  EXPECT_TRUE(w.lbl_setup_summary->text().endsWith("_asc.npz"));

  w._chip_reference->set_expanded(true, false);  // the group in view
  QApplication::processEvents();
  const QImage shot_image = w.grab().toImage();
  ASSERT_FALSE(shot_image.isNull());
  if (const char* dir = std::getenv("QV_SHOT_DIR"))
    shot_image.save(QString("%1/window_reference_graphs.png").arg(dir));
}

// The crew's window at 1600 × 1000 with three sources live: every source's
// graph can be brought fully into view with a readable plot (the panels
// scroll rather than squeeze), and at Stop the panels stay on view with the
// stopped notice instead of leaving a blank pane. With QV_SHOT_DIR set both
// states are written there as PNG files to be looked at.
TEST(ProgramGraphsPanel, ThreeSourcesStayReadableAndStopLeavesTheNoticeOnView) {
  testsupport::WindowFixture f;
  RealTimeGraphsPanel* panel = show_real_graphs(f, 1600, 1000);
  ASSERT_NE(panel, nullptr);
  QuorvaneWindow& w = *f.window;
  ASSERT_TRUE(panel->is_monitoring());
  const std::vector<std::pair<long long, std::string>> masks = {
      {0x03, "0003"}, {0x0C, "000C"}, {0x30, "0030"}};
  for (int i = 0; i < 20; ++i) {
    for (std::size_t m = 0; m < masks.size(); ++m) {
      Json guns = Json::array();
      for (int g = 1; g <= 4; ++g)
        guns.push_back(gun(std::to_string(int(m) * 4 + g), std::to_string(58 + (g + i) % 5)));
      emit f.worker->header_decoded(QString("/d/%1_%2.segd").arg(1000 + i).arg(m),
                                    shot(std::to_string(1000 + i), masks[m].second, guns));
    }
  }
  ASSERT_TRUE(testsupport::wait_for(
      [&] {
        for (const auto& [id, text] : masks) {
          const auto* rec = panel->graph(id, "depth");
          if (!rec || rec->lines.size() != 4 || rec->lines.begin()->second->data()->size() != 20)
            return false;
        }
        return true;
      },
      5000));

  const auto grab = [&](const char* name) {
    QApplication::processEvents();
    for (const auto& [id, text] : masks)  // the replots the event loop has pending
      if (auto* rec = panel->graph(id, "depth")) rec->fig->replot(QCustomPlot::rpImmediateRefresh);
    const QImage image = w.grab().toImage();
    if (const char* dir = std::getenv("QV_SHOT_DIR")) image.save(QString("%1/%2").arg(dir, name));
  };
  // Brings a source's panel into view the way the crew would, by scrolling.
  const auto bring_into_view = [&](QWidget* frame) {
    for (QWidget* p = frame->parentWidget(); p; p = p->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(frame, 0, 0);
    QApplication::processEvents();
  };
  // The whole figure on screen, its axes tall enough to read the lines.
  const auto expect_readable = [&](long long id) {
    auto* rec = panel->graph(id, "depth");
    ASSERT_NE(rec, nullptr);
    QWidget* frame = panel->source_panel(id);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->isVisible()) << id;
    bring_into_view(frame);
    rec->fig->replot(QCustomPlot::rpImmediateRefresh);
    EXPECT_EQ(rec->fig->visibleRegion().boundingRect(), rec->fig->rect())
        << "source " << id << " not fully in view";
    EXPECT_GE(rec->ax->rect()->height(), 100) << "source " << id;
    // The four guns' legend fits beside the plot.
    EXPECT_LE(rec->ax->legend()->outerRect().bottom(), rec->fig->height()) << id;
  };
  // The column settles with the panels one below the other, none overlapping.
  ASSERT_TRUE(testsupport::wait_for([&] {
    QApplication::processEvents();
    int bottom = -1;
    for (const auto& [id, text] : masks) {
      const QWidget* frame = panel->source_panel(id);
      if (!frame || frame->y() <= bottom) return false;
      bottom = frame->geometry().bottom();
    }
    return true;
  }));
  grab("graphs_three_sources_live.png");
  for (const auto& [id, text] : masks) expect_readable(id);
  EXPECT_GE(w.graphs_panel->widget()->height(), 250) << "the graphs share the height";

  panel->stop_monitoring();  // as the window's Stop does
  EXPECT_EQ(panel->status_label->text(), "● Stopped");
  for (const auto& [id, text] : masks) {
    // Still the panel the run drew into, with the notice on its page on view.
    QWidget* frame = panel->source_panel(id);
    ASSERT_NE(frame, nullptr) << id;
    EXPECT_TRUE(frame->isVisible()) << id;
    const auto texts = texts_of(*panel->graph(id, "depth"));
    EXPECT_EQ(texts, std::vector<QString>{"[STOPPED] Monitoring Stopped"}) << id;
  }
  grab("graphs_three_sources_stopped.png");
}

}  // namespace
}  // namespace qv
