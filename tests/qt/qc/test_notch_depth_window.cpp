// The Ghost-Notch Depth window offscreen: its frame and header, the empty
// view, the line and source pickers, what the two plots draw, hover and
// click on the comparison, renders skipped when nothing changed or nobody
// sees them, and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QTabBar>
#include <cmath>

#include "qt/qc/notch_depth_window.h"
#include "support/notch_readings.h"

namespace qv {
namespace {

namespace ndv = notch_depth_view;
using testsupport::notch_one_metre;
using testsupport::notch_shot;
using testsupport::notch_two_clusters;

// A state with the far field and the depth check on.
ndv::NotchState running(bool monitoring = true, double tol = 0.25) {
  return ndv::NotchState{monitoring, true, true, false, tol};
}

std::vector<double> ys_of(QCPGraph* g) {
  std::vector<double> out;
  for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
    out.push_back(it->value);
  return out;
}
std::vector<double> xs_of(QCPGraph* g) {
  std::vector<double> out;
  for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) out.push_back(it->key);
  return out;
}

struct Fixture {
  Fixture() {
    store = std::make_shared<ndv::NotchDepthStore>();
    window = new NotchDepthWindow(
        store,
        [](long long key) { return QString("Mask %1").arg(key, 4, 16, QChar('0')).toUpper(); },
        [this] { ++closes; }, ThemeTokens{{"ok", "#00aa00"}, {"muted", "#777777"}});
    window->resize(1100, 720);
  }
  ~Fixture() { delete window.data(); }

  std::shared_ptr<ndv::NotchDepthStore> store;
  QPointer<NotchDepthWindow> window;
  int closes = 0;
};

TEST(NotchWindow, AnEmptyStoreSaysWhyThereIsNothingToDraw) {
  Fixture f;
  NotchDepthWindow& w = *f.window;
  // Before the first render: the default state.
  EXPECT_EQ(w.windowTitle(), "Ghost-Notch Depth");
  EXPECT_EQ(w.tol_label->text(), "Tolerance ±0.25 m");
  EXPECT_EQ(w.base_label->text(), "Not calibrated");
  EXPECT_EQ(w.live_label->text(), "○ STOPPED");
  EXPECT_EQ(w.footer->text().toStdString(), ndv::NOT_CALIBRATED);
  EXPECT_EQ(w.status->text(),
            "Hover a cluster for its figures; click it to follow it along the line");

  w.set_state(running(false), true);
  EXPECT_EQ(w.line_combo->count(), 0);
  EXPECT_EQ(w.line_combo->currentIndex(), -1);
  EXPECT_EQ(w.source_tabs->count(), 0);
  EXPECT_FALSE(w.ax_cmp->visible());
  EXPECT_FALSE(w.ax_trend->visible());
  EXPECT_TRUE(w.fig->centre_text_visible());
  EXPECT_EQ(w.fig->centre_text(), "Waiting for the first shot…");
  EXPECT_EQ(w.live_label->text(), "○ STOPPED");
  EXPECT_TRUE(w.live_label->styleSheet().contains("#777777"));

  w.set_state(ndv::NotchState{true, false, true, true, 0.25}, true);
  EXPECT_EQ(w.fig->centre_text(), "Not computed in Light Mode.");
  EXPECT_EQ(w.live_label->text(), "● LIVE");
  EXPECT_EQ(w.live_label->styleSheet(), "color: #00aa00; font-weight: bold;");
}

TEST(NotchWindow, TheHeaderShowsToleranceBaselineAndWhereTheLineIs) {
  Fixture f;
  NotchDepthWindow& w = *f.window;
  f.store->add("1001P1", 1, 1233, notch_two_clusters(7.5, 7.5));
  f.store->add("1001P1", 1, 1234.0, notch_two_clusters(7.5, 7.5));
  w.set_state(running(true, 0.3), true);
  EXPECT_EQ(w.tol_label->text(), "Tolerance ±0.30 m");
  EXPECT_EQ(w.live_label->text(), "● LIVE  ·  SP 1234  ·  2 shots");
  EXPECT_EQ(w.windowTitle(), "Ghost-Notch Depth — 1001P1");
  EXPECT_EQ(w.footer->text().toStdString(), ndv::NOT_CALIBRATED);

  struct Case {
    std::optional<std::string> line, date;
    QString text;
  };
  for (const Case& c : {Case{"1001P1", "2026-03-14", "Baseline: 1001P1 · 2026-03-14"},
                        Case{"1001P1", "", "Baseline: 1001P1"},
                        Case{std::nullopt, std::nullopt, "Baseline: an earlier calibration"}}) {
    f.store->set_baseline(testsupport::notch_baseline({{"1", 1.0}}, {}, c.line, c.date));
    w.set_state(running(), true);
    EXPECT_EQ(w.base_label->text(), c.text);
    EXPECT_EQ(w.footer->text().toStdString(), ndv::FOOTER);
  }
}

TEST(NotchWindow, TheLinePickerFollowsTheNewestLineUntilAnOlderOneIsPicked) {
  Fixture f;
  NotchDepthWindow& w = *f.window;
  f.store->add("A", 1, 1, notch_two_clusters(7.5, 7.5));
  w.set_state(running(), true);
  f.store->add("B", 1, 1, notch_two_clusters(7.5, 7.5));
  w.set_state(running(), true);
  EXPECT_EQ(w.line_combo->count(), 2);
  EXPECT_EQ(w.line_combo->currentText(), "B");
  EXPECT_EQ(w.current_line(), "B");

  w.line_combo->setCurrentIndex(0);  // the user picks the older line
  EXPECT_EQ(w.current_line(), "A");
  EXPECT_FALSE(w.following());
  f.store->add("C", 1, 1, notch_two_clusters(7.5, 7.5));
  w.set_state(running(), true);
  EXPECT_EQ(w.line_combo->count(), 3);
  EXPECT_EQ(w.line_combo->currentText(), "A");

  w.line_combo->setCurrentIndex(2);  // the newest again: following resumes
  EXPECT_TRUE(w.following());
  f.store->add("D", 1, 1, notch_two_clusters(7.5, 7.5));
  w.set_state(running(), true);
  EXPECT_EQ(w.line_combo->currentText(), "D");

  // Start clears the store: no lines, no tabs, the empty view.
  f.store->clear();
  w.set_state(running(), true);
  EXPECT_EQ(w.line_combo->count(), 0);
  EXPECT_EQ(w.line_combo->currentIndex(), -1);
  EXPECT_EQ(w.source_tabs->count(), 0);
  EXPECT_TRUE(w.fig->centre_text_visible());
}

TEST(NotchWindow, SourceTabsAreInOrderAndCountTheClustersOutside) {
  Fixture f;
  NotchDepthWindow& w = *f.window;
  f.store->set_baseline(notch_one_metre());
  f.store->add("L", 5, 1, notch_two_clusters(7.9, 8.0));  // both clusters outside
  f.store->add("L", 3, 1, notch_two_clusters(7.5, 7.5));
  w.set_state(running(), true);
  ASSERT_EQ(w.source_tabs->count(), 2);
  EXPECT_EQ(w.source_tabs->tabText(0), "MASK 0003");
  EXPECT_EQ(w.source_tabs->tabText(1), "MASK 0005 · 2");
  EXPECT_EQ(w.source_tabs->tabData(1).toLongLong(), 5);
  EXPECT_EQ(w.current_source(), 3);
  EXPECT_EQ(w.source_tabs->currentIndex(), 0);

  w.source_tabs->setCurrentIndex(1);
  EXPECT_EQ(w.current_source(), 5);
  const int draws = w.draws();
  w._on_source_picked(1);  // the current source again: no render
  EXPECT_EQ(w.draws(), draws);

  // The current source leaves the line: the first one becomes current.
  f.store->clear();
  f.store->add("L", 3, 1, notch_two_clusters(7.5, 7.5));
  f.store->add("L", 4, 1, notch_two_clusters(7.5, 7.5));
  w.set_state(running(), true);
  EXPECT_EQ(w.current_source(), 3);
  EXPECT_EQ(w.source_tabs->count(), 2);
}

TEST(NotchWindow, TheComparisonShowsSensorNotchStemsQuartilesAndTheShading) {
  Fixture f;
  NotchDepthWindow& w = *f.window;
  f.store->set_baseline(notch_one_metre(6, 6));
  // "1,2" has both medians; "3,4" only a sensor (channel 7 has no height);
  // "5,6" names no guns.
  for (int sp = 1; sp <= 4; ++sp) {
    f.store->add("L", 1, sp,
                 notch_shot({{"1,2", 7.5, {1, 2, 3}, {{1, 6.4 + 0.1 * (sp % 2)}}},
                             {"3,4", 7.4, {4}, {{7, 6.0}}},
                             {"5,6", 7.3, {}, {}}},
                            {1, 2, 3, 4, 5, 6}));
  }
  w.set_state(running(), true);
  EXPECT_EQ(xs_of(w.a_sensor), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(xs_of(w.a_notch), (std::vector<double>{0}));
  ASSERT_EQ(w.a_stem->segments().size(), 1u);  // only where both medians are
  EXPECT_EQ(w.a_stem->segments()[0], QLineF(0, 7.5, 0, 7.45));
  ASSERT_EQ(w.a_iqr->segments().size(), 1u);  // the cluster with judged depths
  EXPECT_NEAR(w.a_iqr->segments()[0].y1(), 7.4, 1e-9);
  EXPECT_NEAR(w.a_iqr->segments()[0].y2(), 7.5, 1e-9);
  EXPECT_EQ(w.a_band->polygons().size(), 0u);  // 0.05 m: inside tolerance
  // The tick of guns 1, 2, 3 reads 1-3; an empty gun list shows the key.
  const auto ticker = w.ax_cmp->x_axis()->ticker().dynamicCast<QCPAxisTickerText>();
  ASSERT_TRUE(ticker);
  EXPECT_EQ(ticker->ticks().values(), (QList<QString>{"1-3", "4", "5,6"}));
  EXPECT_EQ(w.ax_cmp->xlim(), (std::pair{-0.6, 2.6}));
  EXPECT_EQ(w.ax_cmp->legend_labels(), (QStringList{"Depth sensor", "Ghost notch (via baseline)",
                                                    "Notch 25-75 %", "Beyond tolerance"}));
  EXPECT_EQ(w.ax_trend->legend_labels(),
            (QStringList{"Depth sensor", "± tolerance", "Notch", "Firing differs from baseline",
                         "Rolling median (21)"}));

  // The worst cluster opens selected: a dashed column 0.96 wide over the whole range.
  EXPECT_EQ(w.selected_cluster(), "1,2");
  ASSERT_EQ(w.a_sel->polygons().size(), 1u);
  const QRectF sel = w.a_sel->polygons()[0].boundingRect();
  EXPECT_NEAR(sel.width(), 0.96, 1e-12);
  const auto [bottom, top] = w.ax_cmp->ylim();
  EXPECT_DOUBLE_EQ(sel.top(), top);
  EXPECT_DOUBLE_EQ(sel.bottom(), bottom);
  EXPECT_GT(bottom, top);  // depth grows downwards
}

TEST(NotchWindow, OnlyClustersBeyondToleranceAreShadedAcrossTheWholeRange) {
  Fixture f;
  f.store->set_baseline(notch_one_metre());
  f.store->add("L", 1, 1, notch_two_clusters(7.5, 8.0));
  f.window->set_state(running(), true);
  ASSERT_EQ(f.window->a_band->polygons().size(), 1u);
  const QRectF band = f.window->a_band->polygons()[0].boundingRect();
  EXPECT_DOUBLE_EQ(band.center().x(), 1.0);
  EXPECT_NEAR(band.width(), 0.9, 1e-12);
  const auto [bottom, top] = f.window->ax_cmp->ylim();
  EXPECT_DOUBLE_EQ(band.top(), top);
  EXPECT_DOUBLE_EQ(band.bottom(), bottom);
}

TEST(NotchWindow, TheDepthRangeKeepsAMarginOfAtLeastATenthOfAMetre) {
  struct Case {
    std::optional<double> depth;
    double bottom, top;
  };
  for (const Case& c : {Case{std::nullopt, 1.12, -0.12}, Case{6.0, 6.1, 5.9}}) {
    Fixture f;
    f.store->add("L", 1, 1, notch_shot({{"1,2", c.depth, {1, 2}, {{1, 5.0}}}}));
    f.window->set_state(running(), true);  // no baseline: the sensor alone
    const auto [bottom, top] = f.window->ax_cmp->ylim();
    EXPECT_NEAR(bottom, c.bottom, 1e-12);
    EXPECT_NEAR(top, c.top, 1e-12);
  }
}

TEST(NotchWindow, WithoutABaselineOnlyTheSensorsAreDrawn) {
  Fixture f;
  for (int sp = 1; sp <= 5; ++sp) f.store->add("L", 1, sp, notch_two_clusters(8.5, 6.5));
  f.window->set_state(running(), true);
  NotchDepthWindow& w = *f.window;
  EXPECT_EQ(xs_of(w.a_sensor).size(), 2u);
  EXPECT_TRUE(xs_of(w.a_notch).empty());
  EXPECT_TRUE(w.a_stem->segments().empty());
  EXPECT_TRUE(w.a_iqr->segments().empty());
  EXPECT_TRUE(w.a_band->polygons().empty());
  EXPECT_EQ(xs_of(w.t_sensor).size(), 5u);
  EXPECT_EQ(w.t_band->polygons().size(), 1u);
  EXPECT_TRUE(xs_of(w.t_judged).empty());
  EXPECT_TRUE(xs_of(w.t_differs).empty());
  for (double v : ys_of(w.t_median)) EXPECT_TRUE(std::isnan(v));
}

TEST(NotchWindow, SixteenClustersReadAcrossAndSeventeenStandUp) {
  for (int n : {16, 17}) {
    Fixture f;
    std::vector<testsupport::ClusterReading> clusters;
    for (int i = 1; i <= n; ++i) clusters.push_back({std::to_string(i), 7.5, {i}, {}});
    f.store->add("L", 1, 1, notch_shot(clusters));
    f.window->set_state(running(), true);
    EXPECT_EQ(f.window->ax_cmp->x_axis()->tickLabelRotation() != 0, n > 16) << n;
  }
}

TEST(NotchWindow, TheTrendFollowsTheSelectedClusterAlongTheLine) {
  Fixture f;
  f.store->set_baseline(notch_one_metre());
  // 30 shots; shots 11..31 fired differently (only guns 1, 2).
  for (int sp = 1001; sp <= 1030; ++sp) {
    const bool differs = sp > 1010;
    f.store->add("L", 1, sp,
                 notch_two_clusters(
                     7.6, 7.5, differs ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 3, 4}));
  }
  f.window->set_state(running(), true);
  NotchDepthWindow& w = *f.window;
  EXPECT_EQ(w.selected_cluster(), "1,2");
  EXPECT_EQ(w.ax_trend->title(), "Guns 1, 2  (NFH 1,2)  along the line");
  EXPECT_EQ(xs_of(w.t_judged).size(), 10u);
  EXPECT_EQ(xs_of(w.t_differs).size(), 20u);
  // The median skips the shots that fired differently; where a whole window
  // of them stands, it has a gap.
  const auto median = ys_of(w.t_median);
  EXPECT_NEAR(median[0], 7.6, 1e-9);
  EXPECT_NEAR(median[19], 7.6, 1e-9);  // the window of shot 20 still reaches shot 10
  EXPECT_TRUE(std::isnan(median[20]));
  EXPECT_EQ(w.ax_trend->xlim(), (std::pair{1001.0, 1030.0}));
  // The band ± 0.25 m around the sensor, always in view.
  const QRectF band = w.t_band->polygons().at(0).boundingRect();
  EXPECT_NEAR(band.top(), 7.25, 1e-9);
  EXPECT_NEAR(band.bottom(), 7.75, 1e-9);
  const auto [bottom, top] = w.ax_trend->ylim();
  EXPECT_NEAR(bottom, 7.75 + 0.05, 1e-9);
  EXPECT_NEAR(top, 7.25 - 0.05, 1e-9);
}

TEST(NotchWindow, OneShotSpansTwoShotPointsAndNoSensorMeansNoBand) {
  Fixture f;
  f.store->set_baseline(notch_one_metre());
  f.store->add("L", 1, 500, notch_shot({{"1,2", std::nullopt, {1, 2}, {{1, 6.0}}}}));
  f.window->set_state(running(), true);
  NotchDepthWindow& w = *f.window;
  EXPECT_EQ(w.ax_trend->xlim(), (std::pair{499.0, 501.0}));
  EXPECT_TRUE(w.t_band->polygons().empty());
  const auto [bottom, top] = w.ax_trend->ylim();  // from the notch alone
  EXPECT_NEAR(bottom, 7.05, 1e-9);
  EXPECT_NEAR(top, 6.95, 1e-9);
}

TEST(NotchWindow, HoverReadsAClusterAndAClickFollowsAnother) {
  Fixture f;
  f.store->set_baseline(notch_one_metre());
  for (int sp = 1; sp <= 3; ++sp) f.store->add("L", 1, sp, notch_two_clusters(7.61, 7.9));
  f.window->show();
  f.window->set_state(running(), true);
  NotchDepthWindow& w = *f.window;
  QApplication::processEvents();
  ASSERT_EQ(w.selected_cluster(), "3,4");  // the worst

  // The pointer's x picks the column, rounding a half to the even neighbour.
  auto at = [&](double x) {
    plotkit::PlotEvent e;
    e.inaxes = w.ax_cmp;
    e.xdata = x;
    return w._cluster_at(e);
  };
  EXPECT_EQ(at(0.5), "1,2");
  EXPECT_EQ(at(1.4), "3,4");
  EXPECT_EQ(at(-0.6), std::nullopt);
  EXPECT_EQ(at(1.6), std::nullopt);  // n - 0.4
  plotkit::PlotEvent trend;
  trend.inaxes = w.ax_trend;
  trend.xdata = 0.0;
  EXPECT_EQ(w._cluster_at(trend), std::nullopt);

  // A real pointer over the first column.
  const QPointF px = w.ax_cmp->pixel_of({0.1, 7.6});
  QMouseEvent move(QEvent::MouseMove, px, w.fig->mapToGlobal(px), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w.fig, &move);
  EXPECT_EQ(w.status->text(),
            "Guns 1, 2  |  NFH 1,2  |  sensor 7.50 m  |  notch 7.61 m  |  Δ +0.11 m  |  3 of 3 "
            "shots");
  // Off every cluster: the last read-out stays.
  const QPointF away = w.ax_trend->pixel_of({2, 7.5});
  QMouseEvent move_away(QEvent::MouseMove, away, w.fig->mapToGlobal(away), Qt::NoButton,
                        Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w.fig, &move_away);
  EXPECT_TRUE(w.status->text().startsWith("Guns 1, 2  |  NFH 1,2"));

  // Clicking the selected cluster changes nothing; another moves the outline.
  const int draws = w.draws();
  const QPointF sel = w.ax_cmp->pixel_of({1.0, 7.6});
  QMouseEvent press_same(QEvent::MouseButtonPress, sel, w.fig->mapToGlobal(sel), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.fig, &press_same);
  EXPECT_EQ(w.draws(), draws);
  QMouseEvent press(QEvent::MouseButtonPress, px, w.fig->mapToGlobal(px), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(w.fig, &press);
  EXPECT_EQ(w.selected_cluster(), "1,2");
  EXPECT_EQ(w.draws(), draws + 1);
  EXPECT_NEAR(w.a_sel->polygons().at(0).boundingRect().center().x(), 0.0, 1e-12);
  EXPECT_EQ(w.ax_trend->title(), "Guns 1, 2  (NFH 1,2)  along the line");
}

TEST(NotchWindow, NothingIsDrawnTwiceOrUnseen) {
  Fixture f;
  f.store->add("L", 1, 1, notch_two_clusters(7.5, 7.5));
  NotchDepthWindow& w = *f.window;
  w.set_state(running());  // hidden, not forced: nothing
  EXPECT_EQ(w.draws(), 0);
  EXPECT_EQ(w.line_combo->count(), 0);
  EXPECT_EQ(w.state(), running());  // the state is kept all the same

  w.set_state(running(), true);
  EXPECT_EQ(w.draws(), 1);
  EXPECT_EQ(w.builds(), 1);
  w.show();
  w.set_state(running());
  EXPECT_EQ(w.draws(), 1);  // nothing new: the header and pickers only
  f.store->add("L", 1, 2, notch_two_clusters(7.5, 7.5));
  w.set_state(running());
  EXPECT_EQ(w.draws(), 2);
  EXPECT_EQ(w.builds(), 1);  // same clusters: artists moved, not made again
  w.set_state(running(true, 0.3));
  EXPECT_EQ(w.draws(), 3);
  f.store->set_baseline(notch_one_metre());
  w.set_state(running(true, 0.3));
  EXPECT_EQ(w.draws(), 4);
  f.store->add("L", 1, 3, notch_shot({{"9", 7.5, {9}, {}}}));  // a new cluster: rebuilt
  w.set_state(running(true, 0.3));
  EXPECT_EQ(w.builds(), 2);
}

TEST(NotchWindow, ClosingCallsBackOnceAndAClosedWindowNeverRenders) {
  Fixture f;
  f.store->add("L", 1, 1, notch_two_clusters(7.5, 7.5));
  NotchDepthWindow& w = *f.window;
  w.show();
  w.set_state(running(), true);
  const int draws = w.draws();
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(w.closed());
  EXPECT_EQ(f.closes, 1);
  w.close();
  QCloseEvent again;
  QApplication::sendEvent(&w, &again);
  EXPECT_EQ(f.closes, 1);
  f.store->add("L", 1, 2, notch_two_clusters(7.5, 7.5));
  w.set_state(running(false), true);
  EXPECT_EQ(w.state(), running(false));
  EXPECT_EQ(w.draws(), draws);
  // The pointer no longer reaches it.
  const std::string before = w.status->text().toStdString();
  const QPointF px = w.ax_cmp->pixel_of({0.0, 7.5});
  QMouseEvent move(QEvent::MouseMove, px, w.fig->mapToGlobal(px), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w.fig, &move);
  EXPECT_EQ(w.status->text().toStdString(), before);
  // Closing scheduled its deletion.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(f.window.isNull());
}

}  // namespace
}  // namespace qv
