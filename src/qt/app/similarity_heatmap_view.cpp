#include "qt/app/similarity_heatmap_view.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QShortcut>

namespace qv {

DetachedPlotWindow::DetachedPlotWindow(SimilarityHeatmapCanvas* c,
                                       SimilarityHeatmapView* parent_ref)
    : QMainWindow(parent_ref ? parent_ref->window() : nullptr), canvas(c), parent_ref_(parent_ref) {
  setWindowFlag(Qt::Window, true);
  setAttribute(Qt::WA_DeleteOnClose, true);
  setWindowTitle(QString::fromUtf8("Similarity Heatmaps – Detached"));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(canvas);
  setCentralWidget(central);
  installEventFilter(this);
  canvas->installEventFilter(this);
}

bool DetachedPlotWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
      close();
      return true;
    }
    if (key == Qt::Key_F11) {
      toggle_fullscreen();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void DetachedPlotWindow::toggle_fullscreen() {
  if (is_fullscreen)
    showNormal();
  else
    showFullScreen();
  is_fullscreen = !is_fullscreen;
}

void DetachedPlotWindow::closeEvent(QCloseEvent* event) {
  canvas->removeEventFilter(this);
  if (parent_ref_) parent_ref_->reattach_plot();
  QMainWindow::closeEvent(event);
}

SimilarityHeatmapView::SimilarityHeatmapView(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  auto* display = new QGroupBox("DISPLAY", this);
  auto* grid = new QGridLayout(display);
  spin_vmin = new QDoubleSpinBox(display);
  spin_vmax = new QDoubleSpinBox(display);
  for (auto* s : {spin_vmin, spin_vmax}) {
    s->setRange(0.0, 1.0);
    s->setSingleStep(0.001);
    s->setDecimals(3);
  }
  spin_vmin->setPrefix("min ");
  spin_vmin->setToolTip("Heatmap color scale minimum");
  spin_vmin->setValue(heatmap::DEFAULT_VMIN);
  spin_vmax->setPrefix("max ");
  spin_vmax->setToolTip("Heatmap color scale maximum");
  spin_vmax->setValue(heatmap::DEFAULT_VMAX);
  spin_heatmap_points = new QSpinBox(display);
  spin_heatmap_points->setRange(10, 2000);
  spin_heatmap_points->setValue(100);
  spin_heatmap_points->setPrefix("Points: ");
  spin_heatmap_points->setToolTip("Number of most recent files shown in the Similarity Heatmaps");
  chk_heatmap_full_range = new QCheckBox("Full Range", display);
  chk_heatmap_full_range->setToolTip(
      "Show every file processed this session in the Similarity Heatmaps");
  grid->addWidget(spin_vmin, 0, 0);
  grid->addWidget(spin_vmax, 0, 1);
  grid->addWidget(spin_heatmap_points, 0, 2);
  grid->addWidget(chk_heatmap_full_range, 1, 2);
  outer->addWidget(display);

  plot_group = new QGroupBox("Similarity Heatmaps", this);
  plot_layout = new QVBoxLayout(plot_group);
  canvas = new SimilarityHeatmapCanvas(plot_group);
  plot_layout->addWidget(canvas);
  outer->addWidget(plot_group, 1);

  plot_refresh_timer.setSingleShot(true);
  plot_refresh_timer.setInterval(1000);
  connect(&plot_refresh_timer, &QTimer::timeout, this, &SimilarityHeatmapView::refresh_plot);
  // Connected after the initial values, so building the view calls neither slot.
  connect(spin_vmin, &QDoubleSpinBox::valueChanged, this,
          &SimilarityHeatmapView::on_color_limits_changed);
  connect(spin_vmax, &QDoubleSpinBox::valueChanged, this,
          &SimilarityHeatmapView::on_color_limits_changed);
  connect(spin_heatmap_points, &QSpinBox::valueChanged, this,
          &SimilarityHeatmapView::on_heatmap_range_changed);
  connect(chk_heatmap_full_range, &QCheckBox::toggled, this,
          &SimilarityHeatmapView::on_heatmap_range_changed);
  auto* f11 = new QShortcut(QKeySequence(Qt::Key_F11), this);
  f11->setContext(Qt::WindowShortcut);
  connect(f11, &QShortcut::activated, this, &SimilarityHeatmapView::detach_plot);
}

SimilarityHeatmapView::~SimilarityHeatmapView() {
  // The canvas comes home before the detached window goes.
  if (detached_window) detached_window->close();
}

void SimilarityHeatmapView::on_plot_needs_update() {
  if (!plot_refresh_timer.isActive()) plot_refresh_timer.start();
}

void SimilarityHeatmapView::refresh_plot() {
  if (before_refresh_) before_refresh_();
  if (!source_) return;
  const std::optional<long long> limit =
      canvas->full_range_mode ? std::nullopt : std::optional<long long>(canvas->n_points);
  canvas->current_data = heatmap_data_from(source_(limit), names_);
  canvas->update_heatmaps();
}

void SimilarityHeatmapView::on_color_limits_changed() {
  const double lo = spin_vmin->value(), hi = spin_vmax->value();
  if (lo < hi) canvas->set_color_limits(lo, hi);
}

void SimilarityHeatmapView::on_heatmap_range_changed() {
  const bool full = chk_heatmap_full_range->isChecked();
  spin_heatmap_points->setEnabled(!full);
  canvas->set_display_range(full, spin_heatmap_points->value());
}

void SimilarityHeatmapView::detach_plot() {
  if (detached_window) return;
  plot_layout->removeWidget(canvas);
  canvas->setParent(nullptr);
  plot_group->hide();
  detached_window = new DetachedPlotWindow(canvas, this);
  detached_window->show();
  if (log_) log_(QString::fromUtf8("Plot detached – use F11 for fullscreen, Esc to return."));
}

void SimilarityHeatmapView::reattach_plot() {
  if (!detached_window) return;
  plot_layout->addWidget(canvas);
  canvas->show();
  plot_group->show();
  detached_window = nullptr;
  if (log_) log_("Plot reattached to main window.");
}

}  // namespace qv
