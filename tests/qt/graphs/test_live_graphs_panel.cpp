// The live graphs panel offscreen, fed by a store that hands out a fixed
// snapshot: the refresh cycle (monitoring, throttle, minimised, waiting
// state), one line per gun kept across refreshes with its colour, the page
// decorations as artists, the heat view and its read-outs, a failing page or
// heat view reported once while the rest still draws, the stop and clear.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <cmath>
#include <stdexcept>

#include "core/app/live_heat_view.h"
#include "core/app/themes.h"
#include "qt/graphs/live_graphs_panel.h"
#include "support/live_source.h"
#include "support/qt/fixed_live_store.h"

namespace qv {
namespace {

namespace lg = live_graphs;
namespace ls = live_series;
using testing::LiveSource;
using testing::Opt;
using testing::sp_run;

using FakeStore = testsupport::FixedLiveStore;

// A source with guns of depth readings over shot points 100, 101, ….
LiveSource depth_source(const std::vector<long long>& guns, std::size_t shots, double depth = 7.5) {
  LiveSource s;
  for (long long g : guns) {
    auto& gun = s.gun(g);
    gun.sp_numbers = sp_run(100, shots);
    gun.depths.assign(shots, Opt(depth));
    gun.nominal_depths.assign(shots, Opt(7.5));
  }
  s.sp_numbers = sp_run(100, shots);
  return s;
}

struct Fixture {
  Fixture() {
    store = std::make_shared<FakeStore>();
    panel = std::make_unique<RealTimeGraphsPanel>(store);
    panel->set_log_callback([this](const std::string& m) { log.push_back(m); });
    panel->resize(1100, 500);
  }
  // Starts monitoring: its own update counts once, so the next direct call draws.
  void start() { panel->start_monitoring(); }
  std::string status_text() const { return panel->status_label->text().toStdString(); }
  void set(long long mask, LiveSource src) {
    store->snap.by_source.clear();
    store->snap.by_source.emplace_back(mask, std::move(src));
    store->snap.sp_numbers = sp_run(100, 5);
  }
  // One pass that draws (throttle 2: two calls).
  void draw() {
    panel->refresh_all();
    if (panel->update_counter() % 2 != 0) panel->refresh_all();
  }
  int count(const std::string& text) const {
    return static_cast<int>(std::count(log.begin(), log.end(), text));
  }

  std::shared_ptr<FakeStore> store;
  std::unique_ptr<RealTimeGraphsPanel> panel;
  std::vector<std::string> log;
};

std::vector<QString> texts_of(const RealTimeGraphsPanel::GraphRecord& rec) {
  std::vector<QString> out;
  for (auto* item : rec.deco_items)
    if (auto* t = qobject_cast<QCPItemText*>(item)) out.push_back(t->text());
  return out;
}

std::vector<double> hline_ys(const RealTimeGraphsPanel::GraphRecord& rec) {
  std::vector<double> out;
  for (auto* item : rec.deco_items)
    if (auto* l = qobject_cast<QCPItemStraightLine*>(item)) out.push_back(l->point1->coords().y());
  return out;
}

TEST(RefreshCycle, CountsWhileMonitoringDrawsEverySecondCallAndNotWhenMinimised) {
  Fixture f;
  f.set(1, depth_source({1}, 5));
  f.panel->refresh_all();
  EXPECT_EQ(f.panel->update_counter(), 0) << "nothing counted while not monitoring";
  EXPECT_TRUE(f.store->asked.empty());

  f.panel->start_monitoring();  // force_update: the first call counts, draws nothing
  EXPECT_EQ(f.panel->update_counter(), 1);
  EXPECT_TRUE(f.store->asked.empty());
  EXPECT_EQ(f.panel->source_panel(1), nullptr);
  EXPECT_EQ(f.status_text(), "● Active");

  f.panel->refresh_all();  // the second draws
  EXPECT_EQ(f.panel->update_counter(), 2);
  ASSERT_EQ(f.store->asked, (std::vector<std::size_t>{50}));
  ASSERT_NE(f.panel->source_panel(1), nullptr);
  EXPECT_EQ(f.panel->graph(1, "depth")->lines.size(), 1u);
  EXPECT_EQ(f.panel->source_header(1)->text(), "Mask 0001 — Gun Depths vs SP");

  // Full Range asks for every shot held.
  f.panel->full_range_cb->setChecked(true);
  EXPECT_FALSE(f.panel->spin_npts->isEnabled());
  f.draw();
  EXPECT_EQ(f.store->asked.back(), 0u);
  EXPECT_EQ(f.panel->source_header(1)->text(), "Mask 0001 — Gun Depths vs SP [ALL]");

  f.panel->setWindowState(Qt::WindowMinimized);
  const auto asked = f.store->asked.size();
  const auto counter = f.panel->update_counter();
  f.panel->refresh_all();
  f.panel->refresh_all();
  EXPECT_EQ(f.panel->update_counter(), counter + 2) << "a minimised panel still counts";
  EXPECT_EQ(f.store->asked.size(), asked) << "and draws nothing";
}

TEST(RefreshCycle, TheIntervalIsWholeSecondsAtLeastOne) {
  Fixture f;
  const std::vector<std::pair<Json, int>> cases = {
      {0, 1000},   {-5, 1000},  {0.5, 1000},    {2.9, 2000},   {60, 60000},
      {"3", 3000}, {"x", 2000}, {Json(), 2000}, {"2.5", 2000},
  };
  for (const auto& [seconds, ms] : cases) {
    f.panel->set_refresh_interval(Json(7));
    f.panel->set_refresh_interval(seconds);
    EXPECT_EQ(f.panel->refresh_ms(), ms) << seconds.dump();
  }
}

TEST(RefreshCycle, AnEmptyStoreWritesWaitingOnFiveGraphPagesAndLeavesTheOthers) {
  Fixture f;
  f.set(1, depth_source({1}, 5));
  f.start();
  f.panel->refresh_all();
  f.panel->metric_switcher->setCurrentIndex(5);  // summary
  f.draw();
  const QString summary = f.panel->pages(1)->summary->toPlainText();
  ASSERT_FALSE(summary.isEmpty());

  f.store->snap = {};
  f.draw();
  for (auto metric : lg::MESSAGE_METRICS) {
    const auto* rec = f.panel->graph(1, metric);
    EXPECT_EQ(texts_of(*rec), std::vector<QString>{"Waiting for data..."}) << metric;
    EXPECT_TRUE(rec->lines.empty()) << metric;
    EXPECT_EQ(rec->ax->x_axis()->label(), "SP Number");
  }
  EXPECT_EQ(f.panel->graph(1, "volume")->ax->y_axis()->label(), "Volume (cu.in.)");
  EXPECT_TRUE(texts_of(*f.panel->graph(1, "far_field")).empty());
  EXPECT_EQ(f.panel->pages(1)->summary->toPlainText(), summary) << "summary kept";
  EXPECT_TRUE(f.panel->cached().by_source.empty());
}

TEST(GunLines, OneLinePerGunInSortedColoursKeptAcrossRefreshes) {
  Fixture f;
  f.set(1, depth_source({3, 1, 2}, 5));
  f.start();
  f.panel->refresh_all();
  auto* rec = f.panel->graph(1, "depth");
  ASSERT_EQ(rec->lines.size(), 3u);
  const char* colours[] = {"#1f77b4", "#ff7f0e", "#2ca02c"};
  int i = 0;
  for (const auto& [gun, line] : rec->lines) {
    EXPECT_EQ(gun, i + 1);
    EXPECT_EQ(line->name(), QString("Gun %1").arg(gun));
    EXPECT_EQ(line->pen().color().name(), colours[i]) << gun;
    EXPECT_EQ(line->dataCount(), 5);
    ++i;
  }
  const auto before = rec->lines;
  const auto artists = rec->ax->artists().size();

  f.set(1, depth_source({3, 1, 2}, 7, 7.6));
  f.draw();
  EXPECT_EQ(rec->lines, before) << "a second refresh makes no new line";
  EXPECT_EQ(rec->ax->artists().size(), artists) << "and leaves no decoration behind";
  EXPECT_EQ(rec->lines.at(1)->dataCount(), 7);
  EXPECT_DOUBLE_EQ(rec->lines.at(1)->data()->at(0)->value, 7.6);

  // Gun 2 leaves: its line goes, gun 3 moves up one colour.
  f.set(1, depth_source({3, 1}, 7));
  f.draw();
  ASSERT_EQ(rec->lines.size(), 2u);
  EXPECT_EQ(rec->lines.at(3)->pen().color().name(), "#ff7f0e");
  EXPECT_EQ(rec->ax->artists().size(), artists - 1);

  // Deselected guns stay, hidden, with their colour.
  f.panel->set_gun_selection(1, std::set<long long>{1});
  f.draw();
  EXPECT_TRUE(rec->lines.at(1)->visible());
  EXPECT_FALSE(rec->lines.at(3)->visible());
  EXPECT_EQ(rec->lines.at(3)->pen().color().name(), "#ff7f0e");

  std::vector<long long> eleven;
  for (long long g = 1; g <= 11; ++g) eleven.push_back(g);
  f.panel->set_gun_selection(1, std::nullopt);
  f.set(1, depth_source(eleven, 5));
  f.draw();
  EXPECT_EQ(rec->lines.at(11)->pen().color().name(), "#1f77b4") << "the 11th gun wraps";
}

TEST(GunLines, AfterTheWaitingMessageEveryLineIsMadeAfresh) {
  Fixture f;
  f.set(1, depth_source({1, 2}, 5));
  f.start();
  f.panel->refresh_all();
  auto* rec = f.panel->graph(1, "depth");
  ASSERT_EQ(rec->lines.size(), 2u);
  f.store->snap = {};
  f.draw();
  EXPECT_TRUE(rec->lines.empty());
  EXPECT_TRUE(rec->ax->artists().empty());
  f.set(1, depth_source({1, 2}, 5));
  f.draw();
  EXPECT_EQ(rec->lines.size(), 2u);
  EXPECT_EQ(rec->ax->artists().size(), 2u) << "no line drawn twice";
  EXPECT_TRUE(texts_of(*rec).empty()) << "the message is gone";
}

TEST(TrendPage, DepthLimitsBandAndWarningAreDrawnAsItems) {
  Fixture f;
  LiveSource src = depth_source({1}, 3);
  src.limits.shallow_depth = 1.0;
  src.limits.deep_depth = 2.0;
  f.set(1, src);
  f.start();
  f.panel->refresh_all();
  auto* rec = f.panel->graph(1, "depth");
  EXPECT_EQ(hline_ys(*rec), (std::vector<double>{7.5, 6.5, 9.5}));
  const QStringList legend = rec->ax->legend_labels();
  for (const char* want :
       {"Gun 1", "Nominal: 7.5", "Lower Limit: 6.5", "Upper Limit: 9.5", "Tolerance Band"})
    EXPECT_TRUE(legend.contains(want)) << want << " in " << legend.join(",").toStdString();
  EXPECT_TRUE(texts_of(*rec).empty()) << "on the limit: no warning";

  src.gun(1).depths.back() = 9.6;
  f.set(1, src);
  f.draw();
  EXPECT_EQ(texts_of(*rec), std::vector<QString>{"[WARN] Values outside tolerance!"});
  const auto [lo, hi] = rec->ax->ylim();
  EXPECT_LT(lo, 6.5);
  EXPECT_GT(hi, 9.6);
}

TEST(OtherPages, VolumePbAndFarFieldDrawWhatTheirRulesDescribe) {
  Fixture f;
  LiveSource src = depth_source({1}, 4);
  src.vol_sp = sp_run(101, 4);
  src.vol_fired = {4000, 0, 4000, NAN};
  src.vol_ideal = {4000, 0, 4000, NAN};
  src.vol_error = {0, 0, 0, 0};
  src.pb_sp = sp_run(100, 4);
  src.pb_ratios = {2.0, 2.0, 2.0, 1.6};
  f.set(1, src);
  f.start();
  f.panel->refresh_all();

  f.panel->metric_switcher->setCurrentIndex(3);  // volume (draws: the switch refreshes)
  f.draw();
  auto* vol = f.panel->graph(1, "volume");
  ASSERT_FALSE(vol->ax->artists().empty());
  auto* fired = static_cast<QCPGraph*>(vol->ax->artists().front());
  std::vector<double> xs;
  for (auto it = fired->data()->constBegin(); it != fired->data()->constEnd(); ++it)
    xs.push_back(it->key);
  EXPECT_EQ(xs, (std::vector<double>{101, 103}));
  EXPECT_NEAR(vol->ax->ylim().first, 3990, 1e-9);
  EXPECT_NEAR(vol->ax->ylim().second, 4010, 1e-9);

  f.panel->metric_switcher->setCurrentIndex(4);  // P/B
  f.draw();
  auto* pb = f.panel->graph(1, "p_b_ratio");
  const auto texts = texts_of(*pb);
  ASSERT_FALSE(texts.empty());
  EXPECT_TRUE(texts.front().startsWith("[ALERT] LOW Deviation -15.8%"));
  EXPECT_EQ(f.panel->source_header(1)->text(), "Mask 0001 — Peak-to-Bubble Ratio | Avg: 1.90 ±10%");

  f.panel->metric_switcher->setCurrentIndex(6);  // far field
  f.draw();
  EXPECT_EQ(
      texts_of(*f.panel->graph(1, "far_field")).front().toStdString().find("No far-field data yet"),
      0u);
}

// A panel whose page of one source, or whose heat view, fails.
class FaultyPanel : public RealTimeGraphsPanel {
 public:
  using RealTimeGraphsPanel::RealTimeGraphsPanel;
  std::optional<long long> failing_source;
  bool heat_fails = false;

 protected:
  void draw_page(GraphRecord* rec, SourcePages& pages, long long mask_id, const ls::SourceView& src,
                 std::span<const double> sps) override {
    if (failing_source == mask_id) throw std::runtime_error("broken page");
    RealTimeGraphsPanel::draw_page(rec, pages, mask_id, src, sps);
  }
  void update_heat_view(GraphRecord& rec, long long mask_id, const ls::SourceView& src) override {
    if (heat_fails) throw std::invalid_argument("no heat today");
    RealTimeGraphsPanel::update_heat_view(rec, mask_id, src);
  }
};

TEST(Failures, AFailingPageIsReportedOnceAndTheOtherSourcesStillDraw) {
  auto store = std::make_shared<FakeStore>();
  FaultyPanel panel(store);
  std::vector<std::string> log;
  panel.set_log_callback([&](const std::string& m) { log.push_back(m); });
  store->snap.sp_numbers = sp_run(100, 5);
  store->snap.by_source.emplace_back(1, depth_source({1}, 5));
  store->snap.by_source.emplace_back(2, depth_source({1, 2}, 5));
  panel.failing_source = 1;
  panel.start_monitoring();
  for (int i = 0; i < 5; ++i) panel.refresh_all();
  EXPECT_TRUE(panel.graph(1, "depth")->lines.empty());
  EXPECT_EQ(panel.graph(2, "depth")->lines.size(), 2u) << "the source after it still draws";
  const auto failures = std::count_if(log.begin(), log.end(), [](const std::string& m) {
    return m.starts_with(
        "Graph page depth of Mask 0001 unavailable (std::runtime_error: broken page");
  });
  EXPECT_EQ(failures, 1);

  // The heat view failing on both sources on every pass: one line, both as lines.
  panel.failing_source.reset();
  panel.heat_fails = true;
  int fed = 0;
  panel.set_heatmap_feed([&](long long, const ls::SourceData&) { ++fed; });
  panel.view_switcher->setCurrentIndex(1);  // heat: a data refresh draws at once
  panel.refresh_all();
  panel.refresh_all();
  const auto heat_lines = std::count_if(log.begin(), log.end(), [](const std::string& m) {
    return m.starts_with("Heat map view unavailable (std::invalid_argument: no heat today at ") &&
           m.ends_with(") - showing Lines");
  });
  EXPECT_EQ(heat_lines, 1);
  EXPECT_EQ(panel.graph(1, "depth")->lines.size(), 1u);
  EXPECT_EQ(panel.graph(2, "depth")->lines.size(), 2u);
  EXPECT_EQ(fed, 4) << "each source fed once per drawing pass";
  EXPECT_FALSE(panel.heat_on_view("depth", 1));
}

TEST(HeatView, DrawsTheLimitMapAndReadsItsCells) {
  Fixture f;
  f.panel->show();
  LiveSource src = depth_source({1, 2}, 4);
  src.gun(2).depths = {7.5, 7.5, 10.0, testing::none};
  LiveSource no_nominal = src;  // readings, but nothing to judge them against
  for (auto& g : no_nominal.guns) g.nominal_depths.assign(4, testing::none);
  f.set(1, no_nominal);
  f.start();
  f.panel->view_switcher->setCurrentIndex(1);
  auto* rec = f.panel->graph(1, "depth");
  ASSERT_TRUE(rec->heat);
  EXPECT_TRUE(f.panel->heat_on_view("depth", 1));
  EXPECT_EQ(rec->heat->message->text().toStdString(), lg::HEAT_NO_LIMITS);
  EXPECT_FALSE(rec->heat->image->visible());

  src.limits.shallow_depth = 1.0;
  src.limits.deep_depth = 2.0;
  f.set(1, src);
  f.draw();
  EXPECT_FALSE(rec->heat->message->visible());
  ASSERT_TRUE(rec->heat->image->visible());
  EXPECT_EQ(rec->heat->image->data()->keySize(), 4);
  EXPECT_EQ(rec->heat->image->data()->valueSize(), 2);
  EXPECT_GT(rec->heat->image->data()->cell(2, 1), 1.0) << "10.0 m is outside";
  EXPECT_TRUE(std::isnan(rec->heat->image->data()->cell(3, 1)));
  EXPECT_EQ(rec->heat->image->gradient().nanColor().name(), "#9aa0a6");
  auto* ticker = static_cast<QCPAxisTickerText*>(rec->heat->cbar->axis()->ticker().data());
  EXPECT_EQ(ticker->ticks().values(), (QList<QString>{"nominal", "limit", "2 × limit"}));

  plotkit::PlotEvent ev;
  ev.inaxes = rec->heat->ax;
  ev.xdata = 2.0;
  ev.ydata = 1.0;
  f.panel->on_graph_hover(ev, "depth", 1);
  EXPECT_EQ(f.panel->hover_label->text(),
            "🔹 Gun 2 | SP 102 | 10.00 m | OUTSIDE limits | Source: Mask 0001");
  ev.xdata = 3.0;
  EXPECT_TRUE(f.panel->click_text(ev, "depth", 1).isEmpty()) << "no reading: no tooltip";
  ev.xdata = 0.0;
  EXPECT_EQ(f.panel->click_text(ev, "depth", 1),
            "📊 Mask 0001\nGun 2 | SP 100 | 7.50 m | inside limits (0 % of the limit)\n"
            "💡 Double-click for full shot detail.");

  // Back to Lines: the line axes are on view at once.
  f.panel->view_switcher->setCurrentIndex(0);
  EXPECT_FALSE(f.panel->heat_on_view("depth", 1));
  EXPECT_EQ(rec->views->currentWidget(), rec->fig);
}

TEST(Hover, LineReadOutsNameTheSourceAndIdleOffTheAxes) {
  Fixture f;
  LiveSource src = depth_source({1, 2}, 1);
  src.gun(1).depths = {6.6};
  src.gun(2).depths = {5.9};
  f.set(1, src);
  f.start();
  f.panel->refresh_all();
  auto* rec = f.panel->graph(1, "depth");
  plotkit::PlotEvent ev;
  ev.inaxes = rec->ax;
  ev.xdata = 100.4;
  ev.ydata = 6.0;
  f.panel->on_graph_hover(ev, "depth", 1);
  EXPECT_EQ(f.panel->hover_label->text(), "🔹 SP: 100 | Gun 1 Depth: 6.60 | Source: Mask 0001");
  ev.inaxes = nullptr;
  f.panel->on_graph_hover(ev, "depth", 1);
  EXPECT_EQ(f.panel->hover_label->text().toStdString(), lg::HOVER_IDLE);
}

TEST(Lifecycle, StopWritesTheNoticeAndClearAllRebuildsTheKnownSources) {
  Fixture f;
  f.set(1, depth_source({1}, 5));
  f.start();
  f.panel->refresh_all();
  auto* pages = f.panel->pages(1);
  ASSERT_NE(pages, nullptr);
  f.panel->stop_monitoring();
  EXPECT_EQ(f.store->clears, 1);
  EXPECT_EQ(f.status_text(), "● Stopped");
  // Left on view, so that the notice is seen.
  QWidget* stopped_frame = f.panel->source_panel(1);
  ASSERT_NE(stopped_frame, nullptr);
  EXPECT_TRUE(f.panel->isAncestorOf(stopped_frame));
  for (auto metric : lg::MESSAGE_METRICS)
    EXPECT_EQ(texts_of(*f.panel->graph(1, metric)),
              std::vector<QString>{"[STOPPED] Monitoring Stopped"});
  EXPECT_EQ(pages->summary->toPlainText(), "[STOPPED] Monitoring Stopped");
  EXPECT_EQ(f.count("Graph monitoring stopped"), 1);

  // The next start takes the stopped run's panels away; its drawing builds new ones.
  QPointer<QWidget> old_frame = stopped_frame;
  f.set(1, depth_source({1}, 5));
  f.start();
  EXPECT_EQ(f.panel->source_panel(1), nullptr);
  f.draw();
  ASSERT_NE(f.panel->source_panel(1), nullptr);
  EXPECT_NE(f.panel->source_panel(1), old_frame.data());
  EXPECT_FALSE(old_frame) << "freed once a new panel replaced it";
  const auto fresh = texts_of(*f.panel->graph(1, "depth"));
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), QString("[STOPPED] Monitoring Stopped")), 0);
  f.panel->stop_monitoring();

  f.panel->set_source_names({{0x30, "C"}, {0x3, "A"}, {0xC, "B"}});
  f.panel->clear_all();
  EXPECT_EQ(f.panel->source_ids(), (std::vector<long long>{0x3, 0xC, 0x30}));
  EXPECT_EQ(f.store->snap.source_names.size(), 3u) << "the store keeps the names";
  EXPECT_EQ(f.panel->source_header(0xC)->text(), "B — Gun Depths vs SP");
  EXPECT_EQ(f.status_text(), "● Stopped");
}

TEST(Switchers, TheViewSwitcherIsOnlyForPagesWithPerGunLimits) {
  Fixture f;
  EXPECT_TRUE(f.panel->view_switcher->isEnabled());
  EXPECT_EQ(f.panel->view_switcher->toolTip().toStdString(), lg::HEAT_VIEW_TIP);
  f.panel->metric_switcher->setCurrentIndex(3);
  EXPECT_FALSE(f.panel->view_switcher->isEnabled());
  EXPECT_EQ(f.panel->view_switcher->toolTip().toStdString(), lg::HEAT_VIEW_OFF_TIP);
  EXPECT_EQ(lg::metric_for_index(8), "depth");
  EXPECT_EQ(lg::metric_for_index(-1), "depth");
  EXPECT_EQ(lg::metric_for_index(4), "p_b_ratio");
}

}  // namespace
}  // namespace qv
