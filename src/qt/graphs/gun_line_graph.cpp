#include "qt/graphs/gun_line_graph.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <latch>

namespace qv {

namespace {

// Painters the fast paths can take: raster output, no scaling.
bool plain_painter(const QCPPainter* painter) {
  return painter->device() != nullptr && !painter->modes().testFlag(QCPPainter::pmVectorized) &&
         painter->transform().type() <= QTransform::TxTranslate;
}

// The batches' own workers: the GUI thread waits for them, so nothing else
// may hold them up.
QThreadPool& line_pool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 7));
    p->setExpiryTimeout(10000);
    return p;
  }();
  return *pool;
}

}  // namespace

// ---- GunLineGraph ----------------------------------------------------------------

GunLineGraph::GunLineGraph(QCPAxis* key_axis, QCPAxis* value_axis, GunLineBatch* batch)
    : QCPGraph(key_axis, value_axis), batch_(batch) {}

void GunLineGraph::draw(QCPPainter* painter) {
  // The batch draws it, unless it was moved off the batch's layer.
  if (batch_ && batch_->layer() == layer()) return;
  QCPGraph::draw(painter);
}

void GunLineGraph::draw_into(QCPPainter* painter) {
  painter->setClipRect(clipRect().translated(0, -1));
  applyDefaultAntialiasingHint(painter);
  QCPGraph::draw(painter);
}

GunLineGraph::StampKey GunLineGraph::stamp_key(const QCPPainter* painter,
                                               const QCPScatterStyle& style) const {
  const QPen pen = style.isPenDefined() ? style.pen() : mPen;
  StampKey k;
  k.pen_rgba = pen.color().rgba();
  k.brush_rgba = style.brush().color().rgba();
  k.pen_width = pen.widthF();
  k.pen_style = static_cast<int>(pen.style());
  k.brush_style = static_cast<int>(style.brush().style());
  k.shape = static_cast<int>(style.shape());
  k.size = style.size();
  k.dpr = painter->device()->devicePixelRatioF();
  k.antialiased = painter->antialiasing();
  return k;
}

void GunLineGraph::build_stamps(const StampKey& key, const QCPScatterStyle& style) const {
  // Room for the shape, its outline and the antialiased fringe.
  half_ =
      static_cast<int>(std::ceil((key.size + std::max(1.0, key.pen_width)) * key.dpr / 2.0)) + 2;
  const int side = 2 * half_ + 2;
  for (int iy = 0; iy < PHASES; ++iy) {
    for (int ix = 0; ix < PHASES; ++ix) {
      QImage stamp(side, side, QImage::Format_ARGB32_Premultiplied);
      stamp.setDevicePixelRatio(key.dpr);
      stamp.fill(Qt::transparent);
      {
        QCPPainter p(&stamp);
        p.setAntialiasing(key.antialiased);
        // The half-pixel shift of an antialiased painter is in the centre
        // the stamp is laid at already.
        p.resetTransform();
        style.applyTo(&p, mPen);
        style.drawShape(&p, (half_ + static_cast<double>(ix) / PHASES) / key.dpr,
                        (half_ + static_cast<double>(iy) / PHASES) / key.dpr);
      }
      stamps_[static_cast<std::size_t>(iy * PHASES + ix)] = std::move(stamp);
    }
  }
  key_ = key;
}

void GunLineGraph::drawScatterPlot(QCPPainter* painter, const QVector<QPointF>& points,
                                   const QCPScatterStyle& style) const {
  applyScattersAntialiasingHint(painter);
  // Without antialiasing a shape snaps to whole pixels by its exact centre,
  // which a stamp at quarter steps would not always repeat.
  if (!plain_painter(painter) || !painter->antialiasing() ||
      style.shape() == QCPScatterStyle::ssPixmap || style.shape() == QCPScatterStyle::ssCustom ||
      style.isNone()) {
    QCPGraph::drawScatterPlot(painter, points, style);
    return;
  }
  const StampKey key = stamp_key(painter, style);
  if (!(key == key_) || stamps_[0].isNull()) build_stamps(key, style);
  const double dpr = key.dpr;
  const QTransform& t = painter->transform();
  for (const QPointF& pt : points) {
    if (!std::isfinite(pt.x()) || !std::isfinite(pt.y())) continue;
    // The device pixel under the centre and the nearest quarter within it.
    const QPointF d = t.map(pt) * dpr;
    double bx = std::floor(d.x());
    double by = std::floor(d.y());
    int ix = static_cast<int>(std::lround((d.x() - bx) * PHASES));
    int iy = static_cast<int>(std::lround((d.y() - by) * PHASES));
    if (ix == PHASES) ix = 0, bx += 1;
    if (iy == PHASES) iy = 0, by += 1;
    const QPointF corner((bx - half_) / dpr - t.dx(), (by - half_) / dpr - t.dy());
    painter->drawImage(corner, stamps_[static_cast<std::size_t>(iy * PHASES + ix)]);
  }
}

// ---- GunLineBatch ----------------------------------------------------------------

GunLineBatch::GunLineBatch(QCPAxis* key_axis, QCPAxis* value_axis)
    : QCPLayerable(key_axis->parentPlot()), key_axis_(key_axis), value_axis_(value_axis) {}

QRect GunLineBatch::clipRect() const {
  if (key_axis_ && value_axis_)
    return key_axis_->axisRect()->rect() & value_axis_->axisRect()->rect();
  return {};
}

void GunLineBatch::applyDefaultAntialiasingHint(QCPPainter* painter) const {
  // The batch lays images pixel on pixel: no antialiasing half-pixel shift.
  painter->setAntialiasing(false);
}

std::vector<GunLineGraph*> GunLineBatch::graphs_on_view() const {
  std::vector<GunLineGraph*> out;
  if (!layer()) return out;
  for (QCPLayerable* child : layer()->children()) {
    auto* g = qobject_cast<GunLineGraph*>(child);
    if (g && g->batch() == this && g->realVisibility()) out.push_back(g);
  }
  return out;
}

void GunLineBatch::draw(QCPPainter* painter) {
  const std::vector<GunLineGraph*> graphs = graphs_on_view();
  if (graphs.empty()) return;
  long long points = 0;
  for (auto* g : graphs) points += g->data()->size();
  const QRect clip = clipRect().translated(0, -1);
  const int runs =
      std::min<int>({line_pool().maxThreadCount() + 1, static_cast<int>(graphs.size()), 8});
  if (!plain_painter(painter) || points < PARALLEL_MIN_POINTS || runs < 2 || clip.isEmpty()) {
    for (auto* g : graphs) {
      painter->save();
      g->draw_into(painter);
      painter->restore();
    }
    return;
  }

  // Consecutive runs of graphs, each into an image of the axes.
  const double dpr = painter->device()->devicePixelRatioF();
  const QSize size(static_cast<int>(std::ceil(clip.width() * dpr)),
                   static_cast<int>(std::ceil(clip.height() * dpr)));
  images_.resize(static_cast<std::size_t>(runs));
  const QPainter::RenderHints hints = painter->renderHints();
  const QCPPainter::PainterModes modes = painter->modes();
  auto draw_run = [&](int run) {
    QImage& img = images_[static_cast<std::size_t>(run)];
    if (img.size() != size || img.format() != QImage::Format_ARGB32_Premultiplied)
      img = QImage(size, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QCPPainter p(&img);
    p.setRenderHints(hints);
    for (auto m : {QCPPainter::pmVectorized, QCPPainter::pmNoCaching, QCPPainter::pmNonCosmetic})
      p.setMode(m, modes.testFlag(m));
    const std::size_t from = graphs.size() * static_cast<std::size_t>(run) / runs;
    const std::size_t to = graphs.size() * static_cast<std::size_t>(run + 1) / runs;
    for (std::size_t i = from; i < to; ++i) {
      p.save();
      // The image's corner is the clip's corner; the composite puts it back.
      p.translate(-clip.left(), -clip.top());
      graphs[i]->draw_into(&p);
      p.restore();
    }
  };
  std::latch done(runs - 1);
  for (int run = 1; run < runs; ++run) {
    line_pool().start([&, run] {
      draw_run(run);
      done.count_down();
    });
  }
  draw_run(0);
  done.wait();
  for (const QImage& img : images_) painter->drawImage(clip.topLeft(), img);
}

}  // namespace qv
