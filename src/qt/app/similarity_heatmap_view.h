// The similarity heat maps with their Display controls (colour limits,
// Points, Full Range), the coalesced refresh from the worker's results and
// the detached window (F11 there and back with Esc). The canvas itself moves
// between the two, never copied, so its data and outlines survive the trip.
// GUI thread only.
#pragma once

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QMainWindow>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <optional>

#include "core/app/monitoring_texts.h"
#include "core/processing/file_processor.h"
#include "qt/app/similarity_heatmap_canvas.h"

namespace qv {

class SimilarityHeatmapView;

class DetachedPlotWindow : public QMainWindow {
  Q_OBJECT

 public:
  DetachedPlotWindow(SimilarityHeatmapCanvas* canvas, SimilarityHeatmapView* parent_ref);
  void toggle_fullscreen();
  bool is_fullscreen = false;
  SimilarityHeatmapCanvas* canvas = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QPointer<SimilarityHeatmapView> parent_ref_;
};

class SimilarityHeatmapView : public QWidget {
  Q_OBJECT

 public:
  explicit SimilarityHeatmapView(QWidget* parent = nullptr);
  ~SimilarityHeatmapView() override;

  // Where the rows come from: the worker's copy, limited to the newest n.
  using Source = std::function<SimilarityResults(std::optional<long long> limit)>;
  void set_source(Source source) { source_ = std::move(source); }
  void set_mask_names(const monitoring::MaskNames& names) { names_ = names; }
  // Called first by every refresh (the neighbour watch's look at new rows).
  void set_before_refresh(std::function<void()> hook) { before_refresh_ = std::move(hook); }
  void set_log(std::function<void(const QString&)> log) { log_ = std::move(log); }

  SimilarityHeatmapCanvas* canvas = nullptr;
  QGroupBox* plot_group = nullptr;
  QVBoxLayout* plot_layout = nullptr;
  QDoubleSpinBox* spin_vmin = nullptr;
  QDoubleSpinBox* spin_vmax = nullptr;
  QSpinBox* spin_heatmap_points = nullptr;
  QCheckBox* chk_heatmap_full_range = nullptr;
  QTimer plot_refresh_timer;
  QPointer<DetachedPlotWindow> detached_window;

 public slots:
  void on_plot_needs_update();
  void refresh_plot();
  void on_color_limits_changed();
  void on_heatmap_range_changed();
  void detach_plot();
  void reattach_plot();

 private:
  Source source_;
  monitoring::MaskNames names_;
  std::function<void()> before_refresh_;
  std::function<void(const QString&)> log_;
};

}  // namespace qv
