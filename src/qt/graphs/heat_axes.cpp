#include "qt/graphs/heat_axes.h"

#include <QSharedPointer>
#include <cmath>

#include "core/common/colormaps.h"

namespace qv::live_graphs {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

HeatAxes make_heat_axes(plotkit::Figure* fig) {
  plotkit::Axes* ax = fig->add_axes();
  fig->set_subplot_params(0.1, 0.88, 0.97, 0.22, 0.0);
  const colormaps::Colormap cmap = colormaps::limit_cmap();
  std::vector<std::pair<double, QColor>> stops;
  for (const auto& [pos, c] : cmap.stops())
    stops.emplace_back(pos, QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g),
                                             static_cast<float>(c.b)));
  QCPColorMap* image = ax->add_image(1, 1, QCPRange(0, 0), QCPRange(0, 0), stops);
  QCPColorGradient g = image->gradient();
  g.setLevelCount(cmap.size());
  g.setNanHandling(QCPColorGradient::nhNanColor);
  g.setNanColor(QColor(qs(HEAT_NO_READING)));
  image->setGradient(g);
  image->setDataRange(QCPRange(0.0, colormaps::LIMIT_CLIP));
  image->data()->setCell(0, 0, std::nan(""));
  QCPColorScale* cbar = ax->add_colorbar(image, QString());
  cbar->setGradient(g);
  cbar->setDataRange(QCPRange(0.0, colormaps::LIMIT_CLIP));
  auto ticker = QSharedPointer<QCPAxisTickerText>::create();
  ticker->addTick(0.0, "nominal");
  ticker->addTick(1.0, "limit");
  ticker->addTick(colormaps::LIMIT_CLIP, "2 × limit");
  cbar->axis()->setTicker(ticker);
  cbar->axis()->setTickLabelFont(plotkit::font_pt(6));
  ax->set_labels("SP Number", "Gun", 8);
  ax->set_tick_font(7);
  ax->set_grid(false, false, 0.0);
  auto* message = new QCPItemText(fig);
  message->setClipToAxisRect(false);
  message->position->setType(QCPItemPosition::ptAxisRectRatio);
  message->position->setAxisRect(ax->rect());
  message->position->setCoords(0.5, 0.5);
  message->setPositionAlignment(Qt::AlignCenter);
  message->setFont(plotkit::font_pt(10));
  message->setColor(QColor("gray"));
  message->setVisible(false);
  return HeatAxes{fig, ax, image, cbar, message};
}

void draw_heat(const HeatAxes& heat, const gun_heatmap::LiveLimitMap& map, bool set_ranges) {
  // The heat axes' size on screen; lay the figure out first if it never was.
  QCPAxisRect* r = heat.ax->rect();
  if (r->width() <= 0 || r->height() <= 0) {
    heat.fig->plotLayout()->setOuterRect(heat.fig->viewport());
    heat.fig->plotLayout()->update(QCPLayoutElement::upPreparation);
    heat.fig->plotLayout()->update(QCPLayoutElement::upMargins);
    heat.fig->plotLayout()->update(QCPLayoutElement::upLayout);
  }
  const HeatDrawing d = heat_drawing(map, r->width(), r->height());

  if (d.message) {
    heat.image->setVisible(false);
    heat.cbar->setVisible(false);
    heat.message->setText(qs(*d.message));
    heat.message->setVisible(true);
    heat.ax->set_xticks({}, {}, 0);
    heat.ax->y_axis()->setTicker(QSharedPointer<QCPAxisTickerText>::create());
    return;
  }
  heat.message->setVisible(false);
  const auto rows = static_cast<int>(d.shown.rows());
  const auto cols = static_cast<int>(d.shown.cols());
  const double cw = (d.x1 - d.x0) / cols;
  const double ch = (d.y_bottom - d.y_top) / rows;
  heat.image->data()->setSize(cols, rows);
  heat.image->data()->setRange(QCPRange(d.x0 + cw / 2, d.x1 - cw / 2),
                               QCPRange(d.y_top + ch / 2, d.y_bottom - ch / 2));
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) heat.image->data()->setCell(j, i, d.shown(i, j));
  heat.image->setDataRange(QCPRange(0.0, colormaps::LIMIT_CLIP));
  heat.image->setVisible(true);
  heat.cbar->setVisible(true);
  if (set_ranges) {
    heat.ax->set_xlim(d.xlim.lo, d.xlim.hi);
    heat.ax->set_ylim(d.ylim.lo, d.ylim.hi);
  }
  QStringList xl;
  for (const auto& l : d.xticks.labels) xl << qs(l);
  heat.ax->set_xticks(d.xticks.at, xl, 0);
  auto yt = QSharedPointer<QCPAxisTickerText>::create();
  for (std::size_t i = 0; i < d.yticks.at.size(); ++i)
    yt->addTick(d.yticks.at[i], qs(d.yticks.labels[i]));
  heat.ax->y_axis()->setTicker(yt);
}

std::optional<HeatCell> heat_cell_at(const HeatAxes& heat, const gun_heatmap::LiveLimitMap& map,
                                     const plotkit::PlotEvent& ev) {
  if (ev.inaxes != heat.ax || !ev.xdata || !ev.ydata) return std::nullopt;
  const QCPAxisRect* r = heat.ax->rect();
  return heat_cell(map, *ev.xdata, *ev.ydata, r->width(), r->height());
}

}  // namespace qv::live_graphs
