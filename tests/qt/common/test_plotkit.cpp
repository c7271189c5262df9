// plotkit offscreen: rows placed by figure fractions, pixel and data
// coordinates on reversed axes, pointer events, coalesced and deferred
// replots, legends outside the axes, artists and their ranges, colour bars,
// twin axes and theme colours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <cmath>
#include <functional>

#include "qt/common/plotkit.h"
#include "support/qt/wait_for.h"

namespace qv::plotkit {
namespace {

using testsupport::settle;
using testsupport::wait_for;

// A 1000 × 600 figure of two rows placed like a 2 × 1 subplot grid.
struct TwoRows {
  TwoRows() {
    fig.resize(1000, 600);
    fig.show();  // offscreen: the size takes effect
    top = fig.add_axes();
    bottom = fig.add_axes();
    fig.set_subplot_params(0.07, 0.82, 0.95, 0.09, 0.45);
    top->set_xlim(-0.6, 4.6);
    top->set_ylim(10.0, 0.0);  // depth grows downwards
    bottom->set_xlim(1000, 1100);
    bottom->set_ylim(8.0, 6.0);
    fig.replot();
  }
  Figure fig;
  Axes* top;
  Axes* bottom;
};

TEST(Plotkit, RowsSitWhereTheFigureFractionsPutThem) {
  TwoRows f;
  const QRect a = f.top->rect()->rect();
  const QRect b = f.bottom->rect()->rect();
  // Inner height 0.86 × 600 = 516 over 2 rows and 0.45 of a row between.
  const double row = 516.0 / 2.45;
  EXPECT_NEAR(a.left(), 70, 1);
  EXPECT_NEAR(a.left() + a.width(), 820, 1);
  EXPECT_NEAR(a.top(), 30, 1);
  EXPECT_NEAR(a.height(), row, 1.5);
  EXPECT_NEAR(b.top() - (a.top() + a.height()), 0.45 * row, 1.5);
  EXPECT_NEAR(b.top() + b.height(), 546, 1.5);
}

TEST(Plotkit, PixelsAndDataMapBothWaysOnAReversedAxis) {
  TwoRows f;
  const QRect r = f.top->rect()->rect();
  // The larger depth is at the bottom edge.
  EXPECT_NEAR(f.top->pixel_of({0, 10.0}).y(), r.top() + r.height(), 1);
  EXPECT_NEAR(f.top->pixel_of({0, 0.0}).y(), r.top(), 1);
  EXPECT_EQ(f.top->ylim(), (std::pair{10.0, 0.0}));
  for (QPointF p : {QPointF(0, 0), QPointF(2.5, 7.25), QPointF(4.6, 10)}) {
    const QPointF back = f.top->data_at(f.top->pixel_of(p));
    EXPECT_NEAR(back.x(), p.x(), 1e-9);
    EXPECT_NEAR(back.y(), p.y(), 1e-9);
  }
}

TEST(Plotkit, PointerEventsNameTheAxesUnderThePointerAndItsData) {
  TwoRows f;
  const QPointF in_bottom = f.bottom->pixel_of({1050, 7.0});
  PlotEvent e = f.fig.event_at(in_bottom);
  EXPECT_EQ(e.inaxes, f.bottom);
  ASSERT_TRUE(e.xdata);
  EXPECT_NEAR(*e.xdata, 1050, 1e-9);
  EXPECT_NEAR(*e.ydata, 7.0, 1e-9);

  // Between the rows and beside the axes: none.
  const QRect a = f.top->rect()->rect();
  EXPECT_EQ(f.fig.event_at(QPointF(a.center().x(), a.bottom() + 20)).inaxes, nullptr);
  EXPECT_EQ(f.fig.event_at(QPointF(900, a.center().y())).xdata, std::nullopt);

  // Hidden axes take no events.
  f.bottom->set_visible(false);
  EXPECT_EQ(f.fig.event_at(in_bottom).inaxes, nullptr);
  f.bottom->set_visible(true);

  // Real mouse events arrive as PlotEvents.
  std::vector<PlotEvent> moved, pressed;
  QObject::connect(&f.fig, &Figure::mouse_moved, [&](const PlotEvent& ev) { moved.push_back(ev); });
  QObject::connect(&f.fig, &Figure::mouse_pressed,
                   [&](const PlotEvent& ev) { pressed.push_back(ev); });
  const QPointF at = f.top->pixel_of({2.0, 5.0});
  QMouseEvent move(QEvent::MouseMove, at, f.fig.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&f.fig, &move);
  QMouseEvent press(QEvent::MouseButtonPress, at, f.fig.mapToGlobal(at), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(&f.fig, &press);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].inaxes, f.top);
  EXPECT_NEAR(*moved[0].xdata, 2.0, 0.01);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0].button, Qt::RightButton);
  EXPECT_NEAR(*pressed[0].ydata, 5.0, 0.05);
}

TEST(Plotkit, ReplotRequestsAreCoalescedAndWaitWhileHidden) {
  TwoRows f;
  f.fig.show();
  ASSERT_TRUE(wait_for([&] { return f.fig.isVisible(); }));
  settle();
  const int before = f.fig.replot_count();
  for (int i = 0; i < 10; ++i) f.fig.request_replot();
  ASSERT_TRUE(wait_for([&] { return f.fig.replot_count() > before; }));
  settle();
  EXPECT_EQ(f.fig.replot_count(), before + 1);

  f.fig.hide();
  const int hidden = f.fig.replot_count();
  f.fig.request_replot();
  settle();
  EXPECT_EQ(f.fig.replot_count(), hidden);  // nothing renders unseen
  f.fig.show();
  ASSERT_TRUE(wait_for([&] { return f.fig.replot_count() > hidden; }));
}

TEST(Plotkit, TheLegendStandsOutsideTheAxesToTheRight) {
  TwoRows f;
  f.top->set_legend({LegendHandle::marker("Depth sensor", colour("#334155"), colour("#334155")),
                     LegendHandle::patch("Beyond tolerance", colour("#fde68a"))},
                    7);
  f.fig.replot();
  const QRect axes = f.top->rect()->rect();
  const QRect legend = f.top->legend()->outerRect();
  EXPECT_GE(legend.left(), axes.left() + axes.width());
  EXPECT_NEAR(legend.top(), axes.top(), 1);
  EXPECT_LE(legend.left() + legend.width(), f.fig.width());
  EXPECT_EQ(f.top->legend_labels(), (QStringList{"Depth sensor", "Beyond tolerance"}));
  // Artists never add themselves to a legend.
  f.top->add_line(QPen(Qt::black));
  EXPECT_EQ(f.top->legend()->itemCount(), 2);
  EXPECT_TRUE(f.top->legend()->visible());
  f.top->set_visible(false);
  EXPECT_FALSE(f.top->legend()->visible());
}

TEST(Plotkit, ArtistsReportTheirRangesWithoutNaNAndClearTakesThemAway) {
  TwoRows f;
  auto* band = f.top->add_polygons(QBrush(colour("#fde68a", 0.7)));
  band->set_polygons({QPolygonF({{0.55, 1}, {1.45, 1}, {1.45, 9}, {0.55, 9}})});
  auto* stems = f.top->add_segments(QPen(colour("#94a3b8"), 1.2));
  stems->set_segments({QLineF(2, 7.5, 2, 7.61), QLineF(3, NAN, 3, 6.0)});
  auto* dots = f.top->add_markers({colour("white"), colour("#0e7490"), 8, 1.6});
  set_points(dots, {0, 1}, {7.5, NAN});
  bool found = false;
  EXPECT_EQ(band->getKeyRange(found).lower, 0.55);
  EXPECT_TRUE(found);
  const QCPRange values = stems->getValueRange(found);
  EXPECT_EQ(values.lower, 6.0);
  EXPECT_EQ(values.upper, 7.61);
  found = true;
  f.bottom->add_polygons(QBrush())->getKeyRange(found);  // nothing to span
  EXPECT_FALSE(found);

  f.top->set_title("Guns 1-3  (NFH 1,2)  along the line", 8);
  f.top->set_legend({LegendHandle::line_of("Notch", colour("#0e7490"))}, 7);
  EXPECT_EQ(f.top->artists().size(), 3u);
  EXPECT_EQ(f.bottom->artists().size(), 1u);
  f.top->clear();
  EXPECT_TRUE(f.top->artists().empty());
  EXPECT_EQ(f.top->title(), "");
  EXPECT_TRUE(f.top->legend_labels().isEmpty());
  EXPECT_EQ(f.fig.plottableCount(), 1);  // the bottom axes keep theirs
}

TEST(Plotkit, AColourMapGetsItsGradientAndABarBesideTheAxes) {
  TwoRows f;
  auto* map = f.bottom->add_image(4, 2, QCPRange(1000, 1100), QCPRange(6, 8),
                                  {{0.0, QColor("#0000ff")}, {1.0, QColor("#ff0000")}});
  map->data()->setCell(0, 0, 0.0);
  map->data()->setCell(3, 1, 1.0);
  map->setDataRange(QCPRange(0, 1));
  auto* bar = f.bottom->add_colorbar(map, "similarity");
  f.fig.replot();
  EXPECT_EQ(map->gradient().color(0.0, QCPRange(0, 1)), QColor("#0000ff").rgb());
  EXPECT_EQ(map->gradient().color(1.0, QCPRange(0, 1)), QColor("#ff0000").rgb());
  EXPECT_EQ(bar->label(), "similarity");
  EXPECT_GE(bar->outerRect().left(), f.bottom->rect()->rect().right());
  EXPECT_EQ(bar->dataRange(), QCPRange(0, 1));
  f.bottom->clear();
  EXPECT_EQ(f.bottom->rect()->insetLayout()->elementCount(), 1);  // the legend alone
}

TEST(Plotkit, ATwinYAxisSharesXAndKeepsItsOwnRange) {
  TwoRows f;
  Axes* twin = f.bottom->twin_y();
  EXPECT_EQ(f.bottom->twin_y(), twin);
  EXPECT_EQ(twin->x_axis(), f.bottom->x_axis());
  EXPECT_EQ(twin->y_axis(), f.bottom->rect()->axis(QCPAxis::atRight));
  EXPECT_TRUE(twin->y_axis()->visible());
  twin->set_ylim(0, 300);
  EXPECT_EQ(f.bottom->ylim(), (std::pair{8.0, 6.0}));
  auto* pressure = twin->add_line(QPen(Qt::red));
  set_points(pressure, {1000, 1100}, {100, 200});
  EXPECT_EQ(pressure->valueAxis(), twin->y_axis());
  EXPECT_TRUE(f.bottom->artists().empty());
  EXPECT_EQ(twin->artists().size(), 1u);
  f.bottom->clear();  // clears the twin's artists too
  EXPECT_TRUE(twin->artists().empty());
}

TEST(Plotkit, ColoursComeFromTheThemeTokensWithALightFallback) {
  const PlotStyle light = plot_style({});
  EXPECT_EQ(light.background, QColor("#ffffff"));
  const ThemeTokens dark = {
      {"surface", "#1b2431"}, {"text", "#e6edf3"}, {"border_soft", "#2c3a4b"}};
  Figure fig(nullptr, dark);
  Axes* a = fig.add_axes();
  a->set_title("t");
  EXPECT_EQ(fig.style().background, QColor("#1b2431"));
  EXPECT_EQ(a->x_axis()->labelColor(), QColor("#e6edf3"));
  EXPECT_EQ(a->x_axis()->tickLabelColor(), QColor("#647589"));  // no "muted": the light one
  // The plot interior stays white on a dark theme.
  EXPECT_EQ(a->rect()->backgroundBrush().color(), QColor("#ffffff"));
  EXPECT_EQ(colour("none").alpha(), 0);
  // The legend stands on the interior's white, its text dark enough to read there.
  a->set_legend({LegendHandle::line_of("Depth sensor", colour("#334155"))}, 7);
  EXPECT_EQ(a->legend()->brush().color(), QColor("#ffffff"));
  EXPECT_EQ(a->legend()->item(0)->textColor(), QColor("#1f2933"));
  Figure themed_light(nullptr, {{"text", "#1e2a38"}});
  Axes* b = themed_light.add_axes();
  b->set_legend({LegendHandle::line_of("Depth sensor", colour("#334155"))}, 7);
  EXPECT_EQ(b->legend()->item(0)->textColor(), QColor("#1e2a38"));
  EXPECT_NEAR(colour("#0e7490", 0.35).alphaF(), 0.35, 0.01);
}

TEST(Plotkit, TheCentreTextStandsAloneWhenTheAxesAreHidden) {
  TwoRows f;
  f.fig.set_centre_text("Waiting for the first shot…", 12, QColor("gray"));
  f.fig.set_centre_text_visible(true);
  f.top->set_visible(false);
  f.bottom->set_visible(false);
  EXPECT_TRUE(f.fig.centre_text_visible());
  EXPECT_EQ(f.fig.centre_text(), "Waiting for the first shot…");
  EXPECT_FALSE(f.top->rect()->realVisibility());
  EXPECT_FALSE(f.top->x_axis()->realVisibility());
  // What is drawn: the text alone, in the middle of an otherwise empty figure.
  f.fig.replot();
  const QImage img = f.fig.grab().toImage();
  auto inked = [&](QRect r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) n += qGray(img.pixel(x, y)) < 200;
    return n;
  };
  EXPECT_GT(inked(QRect(400, 280, 200, 40)), 20);
  EXPECT_EQ(inked(QRect(0, 0, 1000, 250)), 0);
}

}  // namespace
}  // namespace qv::plotkit
