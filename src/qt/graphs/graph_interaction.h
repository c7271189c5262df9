// What the live graphs panel's pointer and buttons lead to: one gun heat-map
// window per source (opened or raised by a right click, its metric switched
// by the next, fed by every refresh, forgotten when it closes), the Shot
// Detail dialog of a double click on a graph or on a heat-map cell, and the
// Select Guns dialog whose choice the panel then shows. It lives as a child of
// the panel and reads only what the panel's last refresh kept, and the
// project database for the session's depth averages. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/app/live_graph_interaction.h"
#include "core/app/live_series.h"
#include "core/app/theme_tokens.h"

class QDialog;
class QWidget;

namespace qv {

class GunHeatmapWindow;
class ProjectDatabase;
class RealTimeGraphsPanel;

class GraphInteraction : public QObject {
  Q_OBJECT
 public:
  // How modal things are shown; tests replace them. By default an
  // information box and QDialog::exec.
  struct Prompts {
    std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
    std::function<void(QDialog& dialog)> run;
  };

  explicit GraphInteraction(RealTimeGraphsPanel* panel, const ThemeTokens& tokens = {},
                            Prompts prompts = {});
  ~GraphInteraction() override;

  // The database the session's depth averages are read from (none: N/A).
  void set_project_db(std::shared_ptr<ProjectDatabase> db) { db_ = std::move(db); }

  // Opens or raises the source's gun heat-map window showing `metric`.
  bool open_gun_heatmap(long long mask_id, const QString& metric);
  // An open window of the source gets the series just drawn.
  void push_heatmap_data(long long mask_id, const live_series::SourceData& data);
  // A double click on a heat-map cell: Shot Detail at the cell's shot
  // point (a half to the even one) with the cell's reading.
  void heatmap_cell_activated(long long mask_id, const std::string& metric, double sp,
                              double value);
  // Shot Detail at `sp`, the gun picked by `value`; "No Data" when the
  // source has no gun data near it.
  void show_shot_detail(long long mask_id, const std::string& graph_type, long long sp,
                        double value);
  // Select Guns for the source; Apply sets the panel's selection.
  void open_gun_selection_dialog(long long mask_id);
  // The session's per-gun depth averages; none without a database or when
  // it fails (logged).
  std::optional<live_graph_interaction::DepthAverages> avg_depth_stats(long long mask_id);

  // The source's open heat-map window, or nullptr.
  GunHeatmapWindow* heatmap_window(long long mask_id) const;

 private:
  RealTimeGraphsPanel* panel_;
  ThemeTokens tokens_;
  Prompts prompts_;
  std::shared_ptr<ProjectDatabase> db_;
  std::map<long long, QPointer<GunHeatmapWindow>> heatmap_windows_;
};

}  // namespace qv
