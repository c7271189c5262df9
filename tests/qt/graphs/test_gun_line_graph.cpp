// The fast gun lines look like the plain graphs they replace: the same data
// drawn with QCPGraph, with stamped markers and with a batch of lines drawn
// on worker threads gives the same picture (marker shapes the pages use,
// antialiased or not, NaN gaps, points outside the view, lines crossing in
// their order, hidden lines); a style change makes new stamps.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QImage>
#include <cmath>
#include <cstdlib>

#include "qt/graphs/gun_line_graph.h"

namespace qv {
namespace {

enum class Kind { plain, stamped, batched };

struct Scene {
  QCPScatterStyle::ScatterShape shape = QCPScatterStyle::ssCircle;
  bool antialiased = true;
  int guns = 1;
  int nan_at = -1;
  int hidden_gun = -1;
};

const char* const COLOURS[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                               "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

// 500 points a gun of crossing wavy lines with markers in a 900 × 300 plot.
QImage draw(Kind kind, const Scene& s) {
  QCustomPlot plot;
  plot.resize(900, 300);
  plot.setAntialiasedElements(s.antialiased ? QCP::aeAll : QCP::aeNone);
  plot.setNotAntialiasedElements(s.antialiased ? QCP::aeNone : QCP::aeAll);
  GunLineBatch* batch = kind == Kind::batched ? new GunLineBatch(plot.xAxis, plot.yAxis) : nullptr;
  for (int gun = 0; gun < s.guns; ++gun) {
    QCPGraph* g = kind == Kind::plain ? new QCPGraph(plot.xAxis, plot.yAxis)
                                      : new GunLineGraph(plot.xAxis, plot.yAxis, batch);
    const QColor colour(COLOURS[gun % 10]);
    g->setPen(QPen(colour, 1.875));
    g->setLineStyle(QCPGraph::lsLine);
    g->setAdaptiveSampling(false);
    g->setScatterStyle(QCPScatterStyle(s.shape, colour, colour, 3.75));
    QVector<double> x, y;
    for (int i = 0; i < 500; ++i) {
      x.push_back(1000 + i);
      y.push_back(i == s.nan_at ? std::nan("") : 6.0 + 0.3 * std::sin(0.37 * i + 0.5 * gun));
    }
    g->setData(x, y, true);
    g->setVisible(gun != s.hidden_gun);
  }
  plot.xAxis->setRange(990, 1480);  // the newest points fall outside the view
  plot.yAxis->setRange(5.6, 6.4);
  return plot.toPixmap(900, 300, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

struct Difference {
  double mean = 0;  // per pixel, the largest channel difference, in 0..255
  int large = 0;    // pixels off by more than a quarter of the range
};

Difference compare(const QImage& a, const QImage& b) {
  Difference d;
  long long sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const int diff =
          std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                    std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
      sum += diff;
      d.large += diff > 64;
    }
  }
  d.mean = static_cast<double>(sum) / (static_cast<double>(a.width()) * a.height());
  return d;
}

TEST(GunLineGraph, DrawsTheSamePictureAsPlainGraphs) {
  struct Case {
    const char* name;
    Kind kind;
    Scene scene;
  };
  const Case cases[] = {
      {"stamped circles", Kind::stamped, {}},
      {"stamped squares", Kind::stamped, {.shape = QCPScatterStyle::ssSquare}},
      {"stamped triangles", Kind::stamped, {.shape = QCPScatterStyle::ssTriangle}},
      {"stamped, no antialiasing", Kind::stamped, {.antialiased = false}},
      {"stamped, a gap in the data", Kind::stamped, {.nan_at = 120}},
      {"40 lines on threads", Kind::batched, {.guns = 40}},
      {"40 lines on threads, one hidden", Kind::batched, {.guns = 40, .hidden_gun = 7}},
      {"40 lines on threads, no antialiasing", Kind::batched, {.antialiased = false, .guns = 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage plain = draw(Kind::plain, c.scene);
    const QImage fast = draw(c.kind, c.scene);
    ASSERT_EQ(plain.size(), fast.size());
    // Something was drawn at all.
    Scene none = c.scene;
    none.guns = 0;
    ASSERT_GT(compare(plain, draw(Kind::plain, none)).mean, 1.0);
    const Difference d = compare(plain, fast);
    // Antialiased edges differ by rounding and by the stamps' eighth of a
    // pixel at most; no pixel should differ to the eye.
    EXPECT_LT(d.mean, 1.0) << "mean difference per pixel";
    EXPECT_LT(d.large, 60) << "pixels visibly different";
  }
}

// The order of the lines survives the threads: the last gun lies on top
// where all of them cross, as it does when they are drawn in turn.
TEST(GunLineGraph, TheLastLineStaysOnTop) {
  QCustomPlot plot;
  plot.resize(400, 200);
  auto* batch = new GunLineBatch(plot.xAxis, plot.yAxis);
  for (int gun = 0; gun < 16; ++gun) {
    auto* g = new GunLineGraph(plot.xAxis, plot.yAxis, batch);
    g->setPen(QPen(QColor(COLOURS[gun % 10]), 6));
    QVector<double> x, y;
    for (int i = 0; i < 400; ++i) x.push_back(i), y.push_back(0.5);
    g->setData(x, y, true);
  }
  plot.xAxis->setRange(0, 399);
  plot.yAxis->setRange(0, 1);
  const QImage img = plot.toPixmap(400, 200, 1.0).toImage();
  const QPointF mid(plot.xAxis->coordToPixel(200), plot.yAxis->coordToPixel(0.5));
  EXPECT_EQ(img.pixelColor(mid.toPoint()), QColor(COLOURS[15 % 10]));
}

// A colour change after the first drawing is drawn in the new colour.
TEST(GunLineGraph, ANewStyleMakesNewStamps) {
  QCustomPlot plot;
  plot.resize(200, 100);
  auto* g = new GunLineGraph(plot.xAxis, plot.yAxis);
  g->setLineStyle(QCPGraph::lsNone);
  g->setData(QVector<double>{0.5}, QVector<double>{0.5});
  plot.xAxis->setRange(0, 1);
  plot.yAxis->setRange(0, 1);
  const auto centre_colour = [&] {
    const QImage img = plot.toPixmap(200, 100, 1.0).toImage();
    const QPointF p(plot.xAxis->coordToPixel(0.5), plot.yAxis->coordToPixel(0.5));
    return img.pixelColor(p.toPoint());
  };
  g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor("#1f77b4"), 8));
  EXPECT_EQ(centre_colour(), QColor("#1f77b4"));
  g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor("#2ca02c"), 8));
  EXPECT_EQ(centre_colour(), QColor("#2ca02c"));
}

}  // namespace
}  // namespace qv
