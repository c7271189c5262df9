#include "qt/common/plotkit.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/app/themes.h"

namespace qv::plotkit {

QFont font_pt(double pt) {
  QFont f;
  f.setPointSizeF(pt);
  return f;
}

namespace {

// Widens `range` to take `v`; NaN and infinities are skipped.
void take(QCPRange& range, bool& found, double v) {
  if (!std::isfinite(v)) return;
  if (!found) {
    range = QCPRange(v, v);
    found = true;
  } else {
    range.expand(v);
  }
}

bool in_domain(double v, QCP::SignDomain domain) {
  return domain == QCP::sdBoth || (domain == QCP::sdPositive && v > 0) ||
         (domain == QCP::sdNegative && v < 0);
}

// A legend entry drawn from its handle: the icon, then the label.
class HandleItem : public QCPAbstractLegendItem {
 public:
  HandleItem(QCPLegend* legend, LegendHandle handle)
      : QCPAbstractLegendItem(legend), handle_(std::move(handle)) {}

 protected:
  void draw(QCPPainter* painter) override {
    painter->setFont(mFont);
    painter->setPen(QPen(mTextColor));
    const QSize icon = mParentLegend->iconSize();
    const QRect text_rect = painter->fontMetrics().boundingRect(0, 0, 0, icon.height(),
                                                                Qt::TextDontClip, handle_.label);
    const int row_h = std::max(text_rect.height(), icon.height());
    painter->drawText(mRect.x() + icon.width() + mParentLegend->iconTextPadding(), mRect.y(),
                      text_rect.width(), row_h, Qt::TextDontClip | Qt::AlignVCenter, handle_.label);
    const QRectF icon_rect(mRect.x(), mRect.y() + (row_h - icon.height()) / 2.0, icon.width(),
                           icon.height());
    painter->save();
    painter->setClipRect(icon_rect, Qt::IntersectClip);
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QPointF c = icon_rect.center();
    switch (handle_.kind) {
      case LegendHandle::Kind::marker: {
        painter->setPen(handle_.edge.alpha() ? QPen(handle_.edge, 1.0) : QPen(Qt::NoPen));
        painter->setBrush(handle_.face.alpha() ? QBrush(handle_.face) : QBrush(Qt::NoBrush));
        const double r = handle_.size_px / 2.0;
        painter->drawEllipse(c, r, r);
        break;
      }
      case LegendHandle::Kind::line:
        painter->setPen(QPen(handle_.line, handle_.width_px, Qt::SolidLine, Qt::FlatCap));
        painter->drawLine(QPointF(icon_rect.left(), c.y()), QPointF(icon_rect.right(), c.y()));
        break;
      case LegendHandle::Kind::patch:
        painter->setPen(Qt::NoPen);
        painter->setBrush(handle_.face);
        painter->drawRect(icon_rect.adjusted(1, 1, -1, -1));
        break;
    }
    painter->restore();
  }

  QSize minimumOuterSizeHint() const override {
    const QSize icon = mParentLegend->iconSize();
    const QFontMetrics fm(mFont);
    const QRect text_rect =
        fm.boundingRect(0, 0, 0, icon.height(), Qt::TextDontClip, handle_.label);
    QSize s(icon.width() + mParentLegend->iconTextPadding() + text_rect.width(),
            std::max(text_rect.height(), icon.height()));
    s.rwidth() += mMargins.left() + mMargins.right();
    s.rheight() += mMargins.top() + mMargins.bottom();
    return s;
  }

 public:
  const LegendHandle& handle() const { return handle_; }

 private:
  LegendHandle handle_;
};

}  // namespace

// ---- colours ----

QColor colour(std::string_view text, double alpha) {
  if (text == "none") return QColor(0, 0, 0, 0);
  QColor c(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
  if (!c.isValid()) c = QColor(Qt::black);
  c.setAlphaF(std::clamp(alpha, 0.0, 1.0) * c.alphaF());
  return c;
}

QColor cycle_colour(std::size_t i) {
  static const std::array<QColor, 10> CYCLE = {
      QColor("#1f77b4"), QColor("#ff7f0e"), QColor("#2ca02c"), QColor("#d62728"),
      QColor("#9467bd"), QColor("#8c564b"), QColor("#e377c2"), QColor("#7f7f7f"),
      QColor("#bcbd22"), QColor("#17becf")};
  return CYCLE[i % CYCLE.size()];
}

PlotStyle plot_style(const ThemeTokens& tokens) {
  auto tok = [&](std::string_view name, std::string_view fallback) {
    return colour(token_or(tokens, name, fallback));
  };
  PlotStyle s;
  s.background = tok("surface", "#ffffff");
  s.axes_background = QColor("#ffffff");
  s.text = tok("text", "#1f2933");
  s.muted = tok("muted", "#647589");
  s.frame = tok("border", "#5f6b7a");
  s.grid = QColor("#b0b0b0");
  return s;
}

// Legends stand outside the axes but on the interior's colour, so that data
// colours read in them as they do in the plot; their text is the theme's
// when it reads on that colour, else a dark one.
static QColor legend_text(const PlotStyle& s) {
  const bool light_box = s.axes_background.lightness() >= 128;
  const bool dark_text = s.text.lightness() < 128;
  if (light_box == dark_text) return s.text;
  return light_box ? QColor("#1f2933") : QColor("#f5f7fa");
}

// ---- polygons and segments ----

double Shapes::selectTest(const QPointF&, bool, QVariant*) const { return -1; }

QCPRange Shapes::getKeyRange(bool& found, QCP::SignDomain domain) const {
  QCPRange r;
  found = false;
  for (const QPointF& p : points())
    if (in_domain(p.x(), domain)) take(r, found, p.x());
  return r;
}

QCPRange Shapes::getValueRange(bool& found, QCP::SignDomain domain, const QCPRange&) const {
  QCPRange r;
  found = false;
  for (const QPointF& p : points())
    if (in_domain(p.y(), domain)) take(r, found, p.y());
  return r;
}

std::vector<QPointF> Polygons::points() const {
  std::vector<QPointF> out;
  for (const auto& poly : polygons_) out.insert(out.end(), poly.begin(), poly.end());
  return out;
}

void Polygons::draw(QCPPainter* painter) {
  applyFillAntialiasingHint(painter);
  painter->setPen(mPen);
  painter->setBrush(mBrush);
  for (const auto& poly : polygons_) {
    QPolygonF px;
    px.reserve(poly.size());
    for (const auto& p : poly) px << coordsToPixels(p.x(), p.y());
    painter->drawPolygon(px);
  }
}

void Polygons::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
  painter->setPen(mPen);
  painter->setBrush(mBrush);
  painter->drawRect(rect.adjusted(1, 1, -1, -1));
}

std::vector<QPointF> Segments::points() const {
  std::vector<QPointF> out;
  for (const auto& s : segments_) {
    out.push_back(s.p1());
    out.push_back(s.p2());
  }
  return out;
}

void Segments::draw(QCPPainter* painter) {
  applyDefaultAntialiasingHint(painter);
  painter->setPen(mPen);
  for (const auto& s : segments_) {
    painter->drawLine(QLineF(coordsToPixels(s.x1(), s.y1()), coordsToPixels(s.x2(), s.y2())));
  }
}

void Segments::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
  painter->setPen(mPen);
  painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
}

void set_points(QCPGraph* graph, const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t n = std::min(x.size(), y.size());
  QVector<QCPGraphData> data;
  data.reserve(static_cast<int>(n));
  for (std::size_t i = 0; i < n; ++i) data.append(QCPGraphData(x[i], y[i]));
  graph->data()->set(data, false);
}

// ---- axes ----

Axes::Axes(Figure* figure, QCPAxisRect* rect, QCPAxis* x, QCPAxis* y, QCPLegend* legend)
    : figure_(figure), rect_(rect), x_(x), y_(y), legend_(legend) {}

QCPGraph* Axes::add_line(const QPen& pen) {
  auto* g = figure_->addGraph(x_, y_);
  g->setPen(pen);
  g->setLineStyle(QCPGraph::lsLine);
  g->setScatterStyle(QCPScatterStyle::ssNone);
  g->setAdaptiveSampling(false);
  return g;
}

QCPGraph* Axes::add_markers(const Marker& m) {
  auto* g = figure_->addGraph(x_, y_);
  g->setLineStyle(QCPGraph::lsNone);
  g->setPen(m.edge.alpha() ? QPen(m.edge, m.edge_px) : QPen(Qt::NoPen));
  QCPScatterStyle style(QCPScatterStyle::ssDisc, m.size_px);
  style.setPen(m.edge.alpha() ? QPen(m.edge, m.edge_px) : QPen(Qt::NoPen));
  style.setBrush(m.face.alpha() ? QBrush(m.face) : QBrush(Qt::NoBrush));
  style.setShape(QCPScatterStyle::ssCircle);
  g->setScatterStyle(style);
  g->setAdaptiveSampling(false);
  return g;
}

Polygons* Axes::add_polygons(const QBrush& brush, const QPen& pen) {
  auto* p = new Polygons(x_, y_);
  p->setBrush(brush);
  p->setPen(pen);
  return p;
}

Segments* Axes::add_segments(const QPen& pen) {
  auto* s = new Segments(x_, y_);
  s->setPen(pen);
  return s;
}

QCPColorMap* Axes::add_image(int nx, int ny, QCPRange x, QCPRange y,
                             const std::vector<std::pair<double, QColor>>& stops) {
  auto* map = new QCPColorMap(x_, y_);
  map->data()->setSize(nx, ny);
  map->data()->setRange(x, y);
  QCPColorGradient g;
  g.clearColorStops();
  for (const auto& [pos, c] : stops) g.setColorStopAt(pos, c);
  map->setGradient(g);
  map->setInterpolate(false);
  return map;
}

QCPColorScale* Axes::add_colorbar(QCPColorMap* map, const QString& label) {
  auto* scale = new QCPColorScale(figure_);
  rect_->insetLayout()->addElement(scale, Qt::AlignRight | Qt::AlignTop);
  const int i = rect_->insetLayout()->elementCount() - 1;
  rect_->insetLayout()->setInsetPlacement(i, QCPLayoutInset::ipFree);
  rect_->insetLayout()->setInsetRect(i, QRectF(1.02, 0.0, 0.0, 1.0));
  scale->setType(QCPAxis::atRight);
  scale->setBarWidth(12);
  scale->setGradient(map->gradient());
  scale->setLabel(label);
  scale->setDataRange(map->dataRange());  // linking hands the bar's range to the map
  map->setColorScale(scale);
  figure_->style_axis(scale->axis());
  return scale;
}

Axes* Axes::twin_y() {
  if (owner_) return this;
  if (twin_) return twin_;
  QCPAxis* y2 = rect_->axis(QCPAxis::atRight);
  y2->setVisible(true);
  y2->setTicks(true);
  y2->setTickLabels(true);
  auto twin = std::unique_ptr<Axes>(new Axes(figure_, rect_, x_, y2, legend_));
  twin->owner_ = this;
  twin->title_ = nullptr;
  twin_ = twin.get();
  figure_->style_axes(*twin_);
  figure_->twins_.push_back(std::move(twin));
  return twin_;
}

std::vector<QCPAbstractPlottable*> Axes::artists() const {
  std::vector<QCPAbstractPlottable*> out;
  for (int i = 0; i < figure_->plottableCount(); ++i) {
    auto* p = figure_->plottable(i);
    if (p->keyAxis() == x_ && p->valueAxis() == y_) out.push_back(p);
  }
  return out;
}

void Axes::clear() {
  for (auto* p : artists()) figure_->removePlottable(p);
  if (twin_) twin_->clear();
  if (owner_) return;
  // Colour bars stand in the inset layout beside the legend.
  auto* inset = rect_->insetLayout();
  for (int i = inset->elementCount() - 1; i >= 0; --i) {
    if (auto* s = qobject_cast<QCPColorScale*>(inset->elementAt(i))) {
      inset->take(s);
      delete s;
    }
  }
  inset->simplify();
  legend_->clearItems();
  legend_->setVisible(false);
  if (title_) title_->setText(QString());
  for (auto* t : texts_) figure_->removeItem(t);
  texts_.clear();
}

void Axes::set_legend_inside(Qt::Alignment corner, int columns) {
  auto* inset = rect_->insetLayout();
  for (int i = 0; i < inset->elementCount(); ++i) {
    if (inset->elementAt(i) != legend_) continue;
    inset->setInsetPlacement(i, QCPLayoutInset::ipBorderAligned);
    inset->setInsetAlignment(i, corner);
  }
  legend_->setFillOrder(QCPLayoutGrid::foColumnsFirst);
  legend_->setWrap(std::max(1, columns));
}

QCPItemText* Axes::add_text(const QString& text, double x, double y, double font_pt,
                            const QColor& colour, bool bold) {
  auto* item = new QCPItemText(figure_);
  item->setClipToAxisRect(false);
  item->position->setType(QCPItemPosition::ptAxisRectRatio);
  item->position->setAxisRect(rect_);
  item->position->setCoords(x, 1.0 - y);
  item->setPositionAlignment(Qt::AlignCenter);
  QFont f = plotkit::font_pt(font_pt);
  f.setBold(bold);
  item->setFont(f);
  item->setColor(colour);
  item->setText(text);
  item->setVisible(visible_);
  texts_.push_back(item);
  return item;
}

void Axes::autoscale(double margin) {
  QCPRange xr, yr;
  bool fx = false, fy = false;
  for (auto* p : artists()) {
    bool found = false;
    const QCPRange k = p->getKeyRange(found);
    if (found) {
      take(xr, fx, k.lower);
      take(xr, fx, k.upper);
    }
    found = false;
    const QCPRange v = p->getValueRange(found);
    if (found) {
      take(yr, fy, v.lower);
      take(yr, fy, v.upper);
    }
  }
  auto widen = [margin](QCPRange r) {
    double span = r.upper - r.lower;
    if (span <= 0.0) {
      const double half = r.lower == 0.0 ? 1.0 : std::abs(r.lower) * 0.05;
      return QCPRange(r.lower - half, r.upper + half);
    }
    return QCPRange(r.lower - margin * span, r.upper + margin * span);
  };
  if (fx) x_->setRange(widen(xr));
  if (fy) y_->setRange(widen(yr));
}

void Axes::set_grid(bool x, bool y, double alpha) {
  QColor c = figure_->style().grid;
  c.setAlphaF(std::clamp(alpha, 0.0, 1.0));
  for (auto [axis, on] : {std::pair{x_, x}, std::pair{y_, y}}) {
    axis->grid()->setVisible(on);
    axis->grid()->setSubGridVisible(false);
    axis->grid()->setPen(QPen(c, 1.0, Qt::SolidLine));
    axis->grid()->setZeroLinePen(Qt::NoPen);
  }
}

void Axes::set_labels(const QString& x, const QString& y, double font_pt) {
  x_->setLabel(x);
  y_->setLabel(y);
  x_->setLabelFont(plotkit::font_pt(font_pt));
  y_->setLabelFont(plotkit::font_pt(font_pt));
}

void Axes::set_tick_font(double pt) {
  x_->setTickLabelFont(font_pt(pt));
  y_->setTickLabelFont(font_pt(pt));
}

void Axes::set_xticks(const std::vector<double>& at, const QStringList& labels,
                      double rotation_deg) {
  auto ticker = QSharedPointer<QCPAxisTickerText>::create();
  QVector<double> pos(at.begin(), at.end());
  QVector<QString> text;
  for (int i = 0; i < static_cast<int>(at.size()); ++i)
    text.append(i < labels.size() ? labels[i] : "");
  ticker->setTicks(pos, text);
  ticker->setSubTickCount(0);
  x_->setTicker(ticker);
  x_->setTickLabelRotation(rotation_deg);
}

void Axes::set_title(const QString& text, double font_pt, Qt::Alignment align, bool bold) {
  if (!title_) {
    title_ = new QCPItemText(figure_);
    title_->setClipToAxisRect(false);
    title_->position->setType(QCPItemPosition::ptAxisRectRatio);
    title_->position->setAxisRect(rect_);
    title_->setPadding(QMargins(0, 0, 0, 4));
    title_->setColor(figure_->style().text);
  }
  const bool left = align & Qt::AlignLeft;
  const bool right = align & Qt::AlignRight;
  title_->position->setCoords(left ? 0.0 : right ? 1.0 : 0.5, 0.0);
  title_->setPositionAlignment(Qt::AlignBottom | (left    ? Qt::AlignLeft
                                                  : right ? Qt::AlignRight
                                                          : Qt::AlignHCenter));
  QFont f = plotkit::font_pt(font_pt);
  f.setBold(bold);
  title_->setFont(f);
  title_->setText(text);
  title_->setVisible(visible_);
}

QString Axes::title() const { return title_ ? title_->text() : QString(); }

void Axes::set_legend(const std::vector<LegendHandle>& handles, double font_pt) {
  legend_->clearItems();
  const QFont f = plotkit::font_pt(font_pt);
  const int h = QFontMetrics(f).height();
  legend_->setIconSize(2 * h, h);
  legend_->setIconTextPadding(std::max(3, h / 3));
  legend_->setRowSpacing(0);
  legend_->setFont(f);
  for (const auto& handle : handles) {
    auto* item = new HandleItem(legend_, handle);
    item->setFont(f);
    item->setTextColor(legend_text(figure_->style()));
    legend_->addItem(item);
  }
  legend_->setVisible(!handles.empty() && visible_);
}

QStringList Axes::legend_labels() const {
  QStringList out;
  for (int i = 0; i < legend_->itemCount(); ++i) {
    if (auto* item = dynamic_cast<HandleItem*>(legend_->item(i))) out << item->handle().label;
  }
  return out;
}

void Axes::set_xlim(double left, double right) {
  x_->setRange(std::min(left, right), std::max(left, right));
  x_->setRangeReversed(left > right);
}

void Axes::set_ylim(double bottom, double top) {
  y_->setRange(std::min(bottom, top), std::max(bottom, top));
  y_->setRangeReversed(bottom > top);
}

std::pair<double, double> Axes::xlim() const {
  const auto r = x_->range();
  return x_->rangeReversed() ? std::pair{r.upper, r.lower} : std::pair{r.lower, r.upper};
}

std::pair<double, double> Axes::ylim() const {
  const auto r = y_->range();
  return y_->rangeReversed() ? std::pair{r.upper, r.lower} : std::pair{r.lower, r.upper};
}

void Axes::set_visible(bool on) {
  if (owner_) return owner_->set_visible(on);
  visible_ = on;
  // The rect carries its axes, grids, artists and inset legend with it.
  rect_->setVisible(on);
  if (title_) title_->setVisible(on);
  for (auto* t : texts_) t->setVisible(on);
  legend_->setVisible(on && legend_->itemCount() > 0);
}

bool Axes::contains(QPointF pixel) const {
  const QRect r = rect_->rect();
  return pixel.x() >= r.left() && pixel.x() <= r.left() + r.width() && pixel.y() >= r.top() &&
         pixel.y() <= r.top() + r.height();
}

QPointF Axes::data_at(QPointF pixel) const {
  return {x_->pixelToCoord(pixel.x()), y_->pixelToCoord(pixel.y())};
}

QPointF Axes::pixel_of(QPointF data) const {
  return {x_->coordToPixel(data.x()), y_->coordToPixel(data.y())};
}

// ---- figure ----

Figure::Figure(QWidget* parent, const ThemeTokens& tokens) : QCustomPlot(parent) {
  style_ = plot_style(tokens);
  plotLayout()->clear();
  setAutoAddPlottableToLegend(false);  // legends show their own handles only
  plotLayout()->setRowSpacing(0);
  plotLayout()->setColumnSpacing(0);
  setMouseTracking(true);
  setBackground(style_.background);
  connect(this, &QCustomPlot::afterReplot, this, [this] { ++replot_count_; });
  connect(this, &QCustomPlot::mouseMove, this,
          [this](QMouseEvent* e) { emit mouse_moved(event_at(e->position(), Qt::NoButton)); });
  connect(this, &QCustomPlot::mousePress, this,
          [this](QMouseEvent* e) { emit mouse_pressed(event_at(e->position(), e->button())); });
}

Figure::~Figure() = default;

Axes* Figure::add_axes() {
  auto* rect = new QCPAxisRect(this, true);
  plotLayout()->addElement(plotLayout()->rowCount(), 0, rect);
  rect->setupFullAxesBox(false);
  for (auto type : {QCPAxis::atTop, QCPAxis::atRight}) {
    rect->axis(type)->setTicks(false);
    rect->axis(type)->setTickLabels(false);
  }
  auto* legend = new QCPLegend;
  rect->insetLayout()->addElement(legend, Qt::AlignTop | Qt::AlignLeft);
  const int i = rect->insetLayout()->elementCount() - 1;
  // Outside the axes to the right, top-aligned; the rect's zero size lets
  // the legend take exactly the size its entries need.
  rect->insetLayout()->setInsetPlacement(i, QCPLayoutInset::ipFree);
  rect->insetLayout()->setInsetRect(i, QRectF(1.01, 0.0, 0.0, 0.0));
  legend->setLayer("legend");
  legend->setBorderPen(Qt::NoPen);
  legend->setBrush(style_.axes_background);
  legend->setMargins(QMargins(4, 2, 4, 2));
  legend->setVisible(false);
  axes_.push_back(std::unique_ptr<Axes>(
      new Axes(this, rect, rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft), legend)));
  style_axes(*axes_.back());
  place_rows();
  return axes_.back().get();
}

void Figure::style_axis(QCPAxis* axis) {
  axis->setBasePen(QPen(style_.frame));
  axis->setTickPen(QPen(style_.muted));
  axis->setSubTickPen(QPen(style_.muted));
  axis->setTickLabelColor(style_.muted);
  axis->setLabelColor(style_.text);
}

void Figure::style_axes(Axes& a) {
  // The interior and the grid are the plot's own; a theme leaves them be.
  if (!a.owner_) a.rect_->setBackground(style_.axes_background);
  const QList<QCPAxis*> axes = a.owner_ ? QList<QCPAxis*>{a.y_} : a.rect_->axes();
  for (QCPAxis* axis : axes) {
    axis->setSubTicks(false);
    QColor grid = style_.grid;
    grid.setAlphaF(axis->grid()->pen().color().alphaF() * style_.grid.alphaF());
    axis->grid()->setPen(QPen(grid, 1.0, Qt::SolidLine));
  }
  restyle_axes(a);
}

void Figure::restyle_axes(Axes& a) {
  const QList<QCPAxis*> axes = a.owner_ ? QList<QCPAxis*>{a.y_} : a.rect_->axes();
  for (QCPAxis* axis : axes) style_axis(axis);
  a.legend_->setBrush(style_.axes_background);
  for (int i = 0; i < a.legend_->itemCount(); ++i)
    a.legend_->item(i)->setTextColor(legend_text(style_));
  if (a.title_) a.title_->setColor(style_.text);
  if (a.owner_) return;
  auto* inset = a.rect_->insetLayout();
  for (int i = 0; i < inset->elementCount(); ++i) {
    if (auto* scale = qobject_cast<QCPColorScale*>(inset->elementAt(i))) style_axis(scale->axis());
  }
}

void Figure::restyle(const PlotStyle& style) {
  style_ = style;
  setBackground(style_.background);
  for (auto& a : axes_) restyle_axes(*a);
  for (auto& t : twins_) restyle_axes(*t);
}

void Figure::apply_style(const PlotStyle& style) {
  restyle(style);
  request_replot();
}

void style_live_figure(Figure& fig, const ThemeTokens& tokens) {
  fig.restyle(plot_style(tokens.empty() ? themes::theme_tokens() : tokens));
}

void Figure::set_subplot_params(double left, double right, double top, double bottom,
                                double hspace) {
  subplot_ = std::array<double, 5>{left, right, top, bottom, hspace};
  place_rows();
}

void Figure::place_rows() {
  if (!subplot_ || axes_.empty()) return;
  const auto [left, right, top, bottom, hspace] = *subplot_;
  const double w = viewport().width();
  const double h = viewport().height();
  const double n = static_cast<double>(axes_.size());
  const double inner = (top - bottom) * h;
  const double row_h = inner / (n + hspace * (n - 1.0));
  const double row_gap = hspace * row_h;
  for (std::size_t i = 0; i < axes_.size(); ++i) {
    // Every row of the layout gets h / n; the margins put the axes where the
    // fractions say.
    const double outer_top = h * static_cast<double>(i) / n;
    const double outer_bottom = h * static_cast<double>(i + 1) / n;
    const double in_top = (1.0 - top) * h + static_cast<double>(i) * (row_h + row_gap);
    const double in_bottom = in_top + row_h;
    auto px = [](double v) { return std::max(0, static_cast<int>(std::lround(v))); };
    QCPAxisRect* rect = axes_[i]->rect();
    rect->setAutoMargins(QCP::msNone);
    rect->setMargins(QMargins(px(left * w), px(in_top - outer_top), px((1.0 - right) * w),
                              px(outer_bottom - in_bottom)));
  }
}

void Figure::resizeEvent(QResizeEvent* event) {
  QCustomPlot::resizeEvent(event);
  place_rows();
}

void Figure::set_centre_text(const QString& text, double font_pt, const QColor& colour) {
  if (!centre_) {
    centre_ = new QCPItemText(this);
    // Clipping to no rect (while clipping is on) also frees the text from
    // the first axes' visibility: it must show exactly when they are hidden.
    centre_->setClipAxisRect(nullptr);
    centre_->setClipToAxisRect(false);
    centre_->position->setType(QCPItemPosition::ptViewportRatio);
    centre_->position->setCoords(0.5, 0.5);
    centre_->setPositionAlignment(Qt::AlignCenter);
    centre_->setVisible(false);
  }
  centre_->setText(text);
  centre_->setFont(plotkit::font_pt(font_pt));
  centre_->setColor(colour);
}

void Figure::set_centre_text_visible(bool on) {
  if (centre_) centre_->setVisible(on);
}
QString Figure::centre_text() const { return centre_ ? centre_->text() : QString(); }
bool Figure::centre_text_visible() const { return centre_ && centre_->visible(); }

void Figure::request_replot() {
  if (!isVisible()) {
    pending_ = true;  // drawn when shown: nothing renders unseen
    return;
  }
  replot(QCustomPlot::rpQueuedReplot);
}

void Figure::showEvent(QShowEvent* event) {
  QCustomPlot::showEvent(event);
  if (pending_) {
    pending_ = false;
    replot(QCustomPlot::rpQueuedReplot);
  }
}

Axes* Figure::axes_at(QPointF pixel) const {
  for (const auto& a : axes_) {
    if (a->visible() && a->contains(pixel)) return a.get();
  }
  return nullptr;
}

PlotEvent Figure::event_at(QPointF pixel, Qt::MouseButton button) const {
  PlotEvent e;
  e.pixel = pixel;
  e.button = button;
  e.inaxes = axes_at(pixel);
  if (e.inaxes) {
    const QPointF d = e.inaxes->data_at(pixel);
    e.xdata = d.x();
    e.ydata = d.y();
  }
  return e;
}

}  // namespace qv::plotkit
