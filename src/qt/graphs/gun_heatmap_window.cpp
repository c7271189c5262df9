#include "qt/graphs/gun_heatmap_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/app/live_graph_texts.h"
#include "core/app/live_heat_view.h"

namespace qv {

namespace lg = live_graphs;

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

std::string known_metric(std::string_view metric) {
  const auto& m = gun_heatmap::METRICS;
  return std::find(m.begin(), m.end(), metric) != m.end() ? std::string(metric) : "depth";
}

const QString HOVER_IDLE =
    "Hover over a cell for gun, SP and value; double-click for full shot detail";

bool same(const QCPRange& a, const QCPRange& b) { return a.lower == b.lower && a.upper == b.upper; }

}  // namespace

GunHeatmapWindow::GunHeatmapWindow(const QString& source_name, std::string_view metric,
                                   CellActivated on_cell_activated, std::function<void()> on_close,
                                   const ThemeTokens& tokens, QWidget* parent)
    : QMainWindow(parent),
      source_name_(source_name),
      metric_(known_metric(metric)),
      on_cell_activated_(std::move(on_cell_activated)),
      on_close_(std::move(on_close)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Gun Heat Map - " + source_name);
  resize(900, 520);

  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* root = new QVBoxLayout(central);
  root->setContentsMargins(6, 6, 6, 6);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Metric:", central));
  metric_combo = new QComboBox(central);
  for (auto m : gun_heatmap::METRICS)
    metric_combo->addItem(qs(gun_heatmap::metric_label(m)), qs(m));
  metric_combo->setCurrentIndex(metric_combo->findData(qs(metric_)));
  row->addWidget(metric_combo);
  row->addStretch(1);
  root->addLayout(row);

  hover_label = new QLabel(HOVER_IDLE, central);
  root->addWidget(hover_label);

  figure = new plotkit::Figure(central, tokens);
  heat = lg::make_heat_axes(figure);
  // Room for the gun labels and the colour bar in a window of its own.
  figure->set_subplot_params(0.07, 0.9, 0.97, 0.1, 0.0);
  figure->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  root->addWidget(figure, 1);
  figure->installEventFilter(this);

  connect(metric_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int i) { set_metric(metric_combo->itemData(i).toString().toStdString()); });
  connect(figure, &plotkit::Figure::mouse_moved, this,
          [this](const plotkit::PlotEvent& ev) { on_hover(ev); });
  connect(figure, &QCustomPlot::mouseDoubleClick, this,
          [this](QMouseEvent* e) { on_double_click(figure->event_at(e->position())); });
  redraw(false);
}

GunHeatmapWindow::~GunHeatmapWindow() = default;

void GunHeatmapWindow::set_metric(std::string_view metric) {
  const std::string m = known_metric(metric);
  if (m == metric_) return;
  metric_ = m;
  {
    const QSignalBlocker block(metric_combo);
    metric_combo->setCurrentIndex(metric_combo->findData(qs(metric_)));
  }
  redraw(false);
}

void GunHeatmapWindow::set_data(const live_series::SourceData& data) {
  data_ = data;
  redraw(true);
}

void GunHeatmapWindow::redraw(bool keep_zoom) {
  const live_series::SourceView view = data_ ? data_->view() : live_series::SourceView{};
  map_ = gun_heatmap::live_limit_map(view.gun_data, metric_, view.limits);
  // Pool to the axes' present size, not to that of the last replot.
  figure->plotLayout()->setOuterRect(figure->viewport());
  figure->plotLayout()->update(QCPLayoutElement::upPreparation);
  figure->plotLayout()->update(QCPLayoutElement::upMargins);
  figure->plotLayout()->update(QCPLayoutElement::upLayout);
  const bool zoomed = keep_zoom && drawn_ranges_ &&
                      (!same(drawn_ranges_->first, heat.ax->x_axis()->range()) ||
                       !same(drawn_ranges_->second, heat.ax->y_axis()->range()));
  lg::draw_heat(heat, *map_, !zoomed);
  if (!zoomed) drawn_ranges_ = std::pair{heat.ax->x_axis()->range(), heat.ax->y_axis()->range()};
  heat.ax->set_labels("SP Number", "Gun", 8);
  figure->request_replot();
}

void GunHeatmapWindow::on_hover(const plotkit::PlotEvent& ev) {
  if (!map_) return;
  const auto cell = lg::heat_cell_at(heat, *map_, ev);
  if (!cell) return;
  hover_label->setText(
      qs("🔹 " + lg::heat_cell_text(metric_, cell->gun, cell->sp, cell->value, cell->closeness)));
}

void GunHeatmapWindow::on_double_click(const plotkit::PlotEvent& ev) {
  if (!map_) return;
  const auto cell = lg::heat_cell_at(heat, *map_, ev);
  if (!cell || std::isnan(cell->value)) return;
  if (on_cell_activated_) on_cell_activated_(cell->gun, cell->sp, cell->value);
}

void GunHeatmapWindow::closeEvent(QCloseEvent* event) {
  if (auto done = std::exchange(on_close_, nullptr)) done();
  QMainWindow::closeEvent(event);
}

bool GunHeatmapWindow::eventFilter(QObject* watched, QEvent* event) {
  // The pooling follows the axes' size on screen: draw again once the figure
  // has laid itself out at its new size.
  if (watched == figure && event->type() == QEvent::Resize && data_) {
    QMetaObject::invokeMethod(
        this, [this] { redraw(true); }, Qt::QueuedConnection);
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace qv
