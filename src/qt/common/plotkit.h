// plotkit: the one thin layer over QCustomPlot that every figure of the
// program is drawn with.
//
// A Figure is a QCustomPlot widget holding one or more Axes stacked in rows
// (optionally placed by figure fractions, like a subplot grid), each with
// its own legend outside the axes to the right, a title above, and a text
// that can stand at the figure's centre when there is nothing to draw.
// Artists are made once and then only fed new data: markers and lines
// (NaN leaves a gap), polygons (bands, rectangles), line segments, colour
// maps with a colour bar, and a twin y axis.
//
// Replots are coalesced: a live figure changes its data and calls
// request_replot(), never QCustomPlot::replot(); many requests in one turn of
// the event loop make one replot, and a hidden figure replots only when it is
// shown again. Pointer events arrive as PlotEvents carrying the axes under
// the pointer and its position in their data coordinates.
//
// Colours come from the theme's tokens (plot_style): the margin around the
// axes takes the theme's surface, titles, labels and legend texts its text
// colour, ticks and tick labels its muted colour, the axes' frame its border.
// The plot interior stays white and the grid light in every theme, so data
// and heat maps read the same on every theme. A token that is missing falls
// back to a light figure. GUI thread only.
#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QFont>
#include <QLineF>
#include <QPolygonF>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/theme_tokens.h"

namespace qv::plotkit {

// ---- colours ----

struct PlotStyle {
  QColor background;       // around the axes ("surface")
  QColor axes_background;  // inside new axes: white, whatever the theme
  QColor text;             // titles, axis labels, legends ("text")
  QColor muted;            // ticks and tick labels ("muted")
  QColor frame;            // the axes' frame, colour bar outlines ("border")
  QColor grid;             // grid lines of new axes: light grey, whatever the theme
};
PlotStyle plot_style(const ThemeTokens& tokens);

// The default font at `pt` points.
QFont font_pt(double pt);

// A colour text ("#0e7490", "white", "none" → transparent) with an opacity.
QColor colour(std::string_view text, double alpha = 1.0);

// The i-th colour of the plotting library's default ten-colour cycle (blue,
// orange, green, red, purple, brown, pink, grey, olive, cyan), repeating.
QColor cycle_colour(std::size_t i);

// ---- artists ----

// Shapes drawn in data coordinates; they span the range of their points
// (NaN left out) and take no selection.
class Shapes : public QCPAbstractPlottable {
 public:
  using QCPAbstractPlottable::QCPAbstractPlottable;
  double selectTest(const QPointF& pos, bool only_selectable,
                    QVariant* details = nullptr) const override;
  QCPRange getKeyRange(bool& found, QCP::SignDomain domain = QCP::sdBoth) const override;
  QCPRange getValueRange(bool& found, QCP::SignDomain domain = QCP::sdBoth,
                         const QCPRange& in_key_range = QCPRange()) const override;

 protected:
  virtual std::vector<QPointF> points() const = 0;
};

// Filled polygons: bands, shaded columns, rectangles.
class Polygons : public Shapes {
 public:
  using Shapes::Shapes;
  void set_polygons(std::vector<QPolygonF> polygons) { polygons_ = std::move(polygons); }
  const std::vector<QPolygonF>& polygons() const { return polygons_; }

 protected:
  std::vector<QPointF> points() const override;
  void draw(QCPPainter* painter) override;
  void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

 private:
  std::vector<QPolygonF> polygons_;
};

// Straight segments: stems, whiskers.
class Segments : public Shapes {
 public:
  using Shapes::Shapes;
  void set_segments(std::vector<QLineF> segments) { segments_ = std::move(segments); }
  const std::vector<QLineF>& segments() const { return segments_; }

 protected:
  std::vector<QPointF> points() const override;
  void draw(QCPPainter* painter) override;
  void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

 private:
  std::vector<QLineF> segments_;
};

// A round marker: `face` transparent draws it hollow.
struct Marker {
  QColor face;
  QColor edge;
  double size_px = 6.0;  // diameter
  double edge_px = 1.0;
};

// One entry of a legend, drawn from its own description, never from an
// artist on the axes.
struct LegendHandle {
  enum class Kind { marker, line, patch };
  Kind kind = Kind::line;
  QString label;
  QColor face;            // marker face, patch fill
  QColor edge;            // marker edge
  QColor line;            // line colour
  double size_px = 6.0;   // marker diameter
  double width_px = 1.5;  // line width

  static LegendHandle marker(const QString& label, const QColor& face, const QColor& edge,
                             double size_px = 6.0) {
    return {Kind::marker, label, face, edge, QColor(), size_px, 1.0};
  }
  static LegendHandle line_of(const QString& label, const QColor& colour, double width_px = 1.5) {
    return {Kind::line, label, QColor(), QColor(), colour, 6.0, width_px};
  }
  static LegendHandle patch(const QString& label, const QColor& face) {
    return {Kind::patch, label, face, QColor(), QColor(), 6.0, 1.0};
  }
};

// Sets points on a graph; the arrays are of equal length.
void set_points(QCPGraph* graph, const std::vector<double>& x, const std::vector<double>& y);

class Figure;

// One axes: a QCPAxisRect with its x and y axis (or, for a twin, the right
// y axis), its title and its legend.
class Axes {
 public:
  QCPAxisRect* rect() const { return rect_; }
  QCPAxis* x_axis() const { return x_; }
  QCPAxis* y_axis() const { return y_; }
  Figure* figure() const { return figure_; }

  // ---- artists (owned by the figure) ----
  QCPGraph* add_line(const QPen& pen);          // NaN values leave gaps
  QCPGraph* add_markers(const Marker& marker);  // markers only, no line
  Polygons* add_polygons(const QBrush& brush, const QPen& pen = Qt::NoPen);
  Segments* add_segments(const QPen& pen);
  // A colour map over [x0, x1] × [y0, y1] of nx × ny cells; `stops` are
  // (position 0..1, colour) pairs of its gradient.
  QCPColorMap* add_image(int nx, int ny, QCPRange x, QCPRange y,
                         const std::vector<std::pair<double, QColor>>& stops);
  // A colour bar for `map`, outside the axes to the right.
  QCPColorScale* add_colorbar(QCPColorMap* map, const QString& label);
  // A second y axis on the right sharing this x axis; made once.
  Axes* twin_y();
  // Removes every artist of these axes (and of their twin), the legend's
  // entries and the title. Labels, ticks and ranges stay.
  void clear();
  // The artists on these axes, in drawing order.
  std::vector<QCPAbstractPlottable*> artists() const;

  // ---- look ----
  void set_grid(bool x, bool y, double alpha);
  void set_labels(const QString& x, const QString& y, double font_pt);
  void set_tick_font(double font_pt);
  // Fixed ticks at `at` with `labels`, rotated by `rotation_deg`.
  void set_xticks(const std::vector<double>& at, const QStringList& labels, double rotation_deg);
  void set_title(const QString& text, double font_pt = 9.0, Qt::Alignment align = Qt::AlignLeft,
                 bool bold = false);
  QString title() const;
  // The legend, outside the axes to the right, top-aligned, without frame.
  void set_legend(const std::vector<LegendHandle>& handles, double font_pt);
  QStringList legend_labels() const;
  QCPLegend* legend() const { return legend_; }
  // Puts the legend inside the axes at `corner` (top-left, ...) with
  // `columns` entries a row, instead of outside to the right.
  void set_legend_inside(Qt::Alignment corner, int columns);
  // A text centred at (x, y) in axes fractions (0, 0 bottom left; 1, 1 top
  // right): the reason an axes is empty. Removed by clear().
  QCPItemText* add_text(const QString& text, double x, double y, double font_pt,
                        const QColor& colour, bool bold = false);
  std::vector<QCPItemText*> texts() const { return texts_; }
  // Fits both ranges to the finite data of these axes' artists, widened by
  // `margin` of the span on each side; a single value gets a small span.
  // Without data the ranges stay. The direction of each axis is kept.
  void autoscale(double margin = 0.05);
  // Ranges as the pair (left, right) and (bottom, top): a bottom greater
  // than the top runs the axis downwards (depth grows down).
  void set_xlim(double left, double right);
  void set_ylim(double bottom, double top);
  std::pair<double, double> xlim() const;
  std::pair<double, double> ylim() const;
  // Hidden axes draw nothing (axes, artists, legend, title) and take no events.
  void set_visible(bool on);
  bool visible() const { return visible_; }

  // ---- pixels and data ----
  bool contains(QPointF pixel) const;
  QPointF data_at(QPointF pixel) const;
  QPointF pixel_of(QPointF data) const;

 private:
  friend class Figure;
  Axes(Figure* figure, QCPAxisRect* rect, QCPAxis* x, QCPAxis* y, QCPLegend* legend);

  Figure* figure_;
  QCPAxisRect* rect_;
  QCPAxis* x_;
  QCPAxis* y_;
  QCPLegend* legend_;
  QCPItemText* title_ = nullptr;
  std::vector<QCPItemText*> texts_;
  Axes* twin_ = nullptr;
  Axes* owner_ = nullptr;  // for a twin: the axes it shares x with
  bool visible_ = true;
};

// A pointer event over the figure.
struct PlotEvent {
  Axes* inaxes = nullptr;  // the visible axes under the pointer, or none
  std::optional<double> xdata;
  std::optional<double> ydata;
  QPointF pixel;
  Qt::MouseButton button = Qt::NoButton;
};

class Figure : public QCustomPlot {
  Q_OBJECT
 public:
  explicit Figure(QWidget* parent = nullptr, const ThemeTokens& tokens = {});
  ~Figure() override;

  // Adds axes in a new row under the others.
  Axes* add_axes();
  const std::vector<std::unique_ptr<Axes>>& axes() const { return axes_; }

  // Places the rows by figure fractions, as a subplot grid does: the inner
  // area of the axes spans left..right and bottom..top of the figure, and
  // rows are `hspace` (a fraction of a row's height) apart. Without it the
  // layout places them itself.
  void set_subplot_params(double left, double right, double top, double bottom, double hspace);

  // A text at the figure's centre (the reason nothing is drawn).
  void set_centre_text(const QString& text, double font_pt, const QColor& colour);
  void set_centre_text_visible(bool on);
  QString centre_text() const;
  bool centre_text_visible() const;

  // Recolours the margin, texts, ticks, frames and colour bars; interiors,
  // grids and data are left as they are. `restyle` only sets colours (it is
  // safe inside a replot); `apply_style` also asks for a replot.
  void restyle(const PlotStyle& style);
  void apply_style(const PlotStyle& style);
  const PlotStyle& style() const { return style_; }

  // Asks for one replot: coalesced with every other request of this turn of
  // the event loop, and deferred while the figure is hidden.
  void request_replot();
  // Replots made so far (each coalesced request that ran).
  int replot_count() const { return replot_count_; }

  // The visible axes under `pixel`, or none.
  Axes* axes_at(QPointF pixel) const;
  PlotEvent event_at(QPointF pixel, Qt::MouseButton button = Qt::NoButton) const;

 signals:
  void mouse_moved(const qv::plotkit::PlotEvent& event);
  void mouse_pressed(const qv::plotkit::PlotEvent& event);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class Axes;
  void place_rows();
  void style_axes(Axes& a);    // new axes: interior and grid too
  void restyle_axes(Axes& a);  // the theme's share only
  void style_axis(QCPAxis* axis);

  std::vector<std::unique_ptr<Axes>> axes_;
  std::vector<std::unique_ptr<Axes>> twins_;
  PlotStyle style_;
  QCPItemText* centre_ = nullptr;
  std::optional<std::array<double, 5>> subplot_;
  bool pending_ = false;
  int replot_count_ = 0;
};

// Restyles `fig` for the theme whose tokens are given (the current theme's
// when `tokens` is empty), colours only: no replot of its own.
void style_live_figure(Figure& fig, const ThemeTokens& tokens = {});

}  // namespace qv::plotkit
