// A source's gun heat-map window: one row per gun, one column per shot point
// of the live graphs' window, coloured by closeness to the gun controller's
// limit (the same drawing as the panel's heat view), for depth, pressure or
// firing-time error. A separate, non-modal window: it is fed every refresh of
// the live graphs, keeps the operator's zoom across new data, and hands a
// double click on a cell with a reading to its owner. GUI thread only.
#pragma once

#include <QMainWindow>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/gun_heatmap.h"
#include "core/app/live_series.h"
#include "core/app/theme_tokens.h"
#include "qt/graphs/heat_axes.h"

class QComboBox;
class QLabel;

namespace qv {

class GunHeatmapWindow : public QMainWindow {
  Q_OBJECT
 public:
  // A double click on a cell that holds a reading: its gun, shot point and
  // reading.
  using CellActivated = std::function<void(long long gun, double sp, double value)>;

  // `metric` one of gun_heatmap::METRICS ("depth" otherwise). `on_close` is
  // called once, on the first close; the window then deletes itself.
  GunHeatmapWindow(const QString& source_name, std::string_view metric,
                   CellActivated on_cell_activated, std::function<void()> on_close,
                   const ThemeTokens& tokens = {}, QWidget* parent = nullptr);
  ~GunHeatmapWindow() override;

  // Switches to another metric and redraws; the metric on view does nothing.
  void set_metric(std::string_view metric);
  const std::string& metric() const { return metric_; }
  // Replaces the data (a source's series and its latest limits) and redraws,
  // keeping the zoom.
  void set_data(const live_series::SourceData& data);

  // The map on view (none before the first data).
  const std::optional<gun_heatmap::LiveLimitMap>& limit_map() const { return map_; }

  // Pointer handling (public so that tests can drive it).
  void on_hover(const plotkit::PlotEvent& ev);
  void on_double_click(const plotkit::PlotEvent& ev);

  QComboBox* metric_combo = nullptr;
  QLabel* hover_label = nullptr;
  plotkit::Figure* figure = nullptr;
  live_graphs::HeatAxes heat;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void redraw(bool keep_zoom);

  QString source_name_;
  std::string metric_;
  CellActivated on_cell_activated_;
  std::function<void()> on_close_;
  std::optional<live_series::SourceData> data_;
  std::optional<gun_heatmap::LiveLimitMap> map_;
  // The ranges of the last drawing: others on screen mean the operator zoomed.
  std::optional<std::pair<QCPRange, QCPRange>> drawn_ranges_;
};

}  // namespace qv
