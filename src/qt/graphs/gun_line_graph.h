// The gun lines of a live graph page, drawn fast without changing the look.
// A page of 40 guns × 500 shots carries 40 thick antialiased polylines and
// 20,000 antialiased markers, and QCustomPlot drew them one by one on the
// GUI thread in about a sixth of a second:
// - each antialiased marker is stamped from an image of the graph's own
//   scatter style, drawn at quarter-pixel steps, so it lands within an
//   eighth of a pixel of where the shape would have been drawn;
// - the lines of one axes are drawn by one `GunLineBatch` that hands
//   consecutive runs of them to worker threads, each into an image of the
//   axes, and lays the images over each other in order. Painting over is
//   associative, so the picture is the one that drawing them in turn gives.
// Vector output (PDF) and scaled painters draw every graph as QCPGraph does.
#pragma once

#include <qcustomplot.h>

#include <QImage>
#include <QPointer>
#include <array>
#include <vector>

namespace qv {

class GunLineBatch;

class GunLineGraph : public QCPGraph {
  Q_OBJECT
 public:
  // `batch` draws this graph with its siblings; none: it draws itself.
  GunLineGraph(QCPAxis* key_axis, QCPAxis* value_axis, GunLineBatch* batch = nullptr);

  // Sub-pixel positions a marker stamp is drawn at, per axis.
  static constexpr int PHASES = 4;

  // One drawing of the graph as the layer would make it (any thread; each
  // graph on one thread at a time).
  void draw_into(QCPPainter* painter);
  GunLineBatch* batch() const { return batch_; }

 protected:
  void draw(QCPPainter* painter) override;
  void drawScatterPlot(QCPPainter* painter, const QVector<QPointF>& points,
                       const QCPScatterStyle& style) const override;

 private:
  struct StampKey {
    QRgb pen_rgba = 0;
    QRgb brush_rgba = 0;
    double pen_width = -1.0;
    int pen_style = 0;
    int brush_style = 0;
    int shape = 0;
    double size = 0.0;
    double dpr = 0.0;
    bool antialiased = false;
    bool operator==(const StampKey&) const = default;
  };
  StampKey stamp_key(const QCPPainter* painter, const QCPScatterStyle& style) const;
  void build_stamps(const StampKey& key, const QCPScatterStyle& style) const;

  QPointer<GunLineBatch> batch_;
  mutable StampKey key_;
  mutable int half_ = 0;  // device pixels from a stamp's corner to its marker's centre
  mutable std::array<QImage, PHASES * PHASES> stamps_;
};

// Draws the GunLineGraphs made with it, in their layer order, where it
// stands in its layer: make it before the graphs and the page's other
// artists, on the same axes.
class GunLineBatch : public QCPLayerable {
  Q_OBJECT
 public:
  GunLineBatch(QCPAxis* key_axis, QCPAxis* value_axis);

  // Below this many points a page is drawn on the GUI thread alone.
  static constexpr int PARALLEL_MIN_POINTS = 4000;

 protected:
  QRect clipRect() const override;
  void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
  void draw(QCPPainter* painter) override;

 private:
  std::vector<GunLineGraph*> graphs_on_view() const;

  QPointer<QCPAxis> key_axis_;
  QPointer<QCPAxis> value_axis_;
  std::vector<QImage> images_;  // one per run, kept between replots
};

}  // namespace qv
