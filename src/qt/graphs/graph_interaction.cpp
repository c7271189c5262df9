#include "qt/graphs/graph_interaction.h"

#include <QDialog>
#include <QMessageBox>
#include <cmath>
#include <exception>

#include "core/app/uncaught.h"
#include "core/db/project_db.h"
#include "qt/graphs/gun_heatmap_window.h"
#include "qt/graphs/live_graphs_panel.h"
#include "qt/graphs/select_guns_dialog.h"
#include "qt/graphs/shot_detail_dialog.h"

namespace qv {

namespace lgi = live_graph_interaction;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

GraphInteraction::GraphInteraction(RealTimeGraphsPanel* panel, const ThemeTokens& tokens,
                                   Prompts prompts)
    : QObject(panel), panel_(panel), tokens_(tokens), prompts_(std::move(prompts)) {
  if (!prompts_.information) {
    prompts_.information = [](QWidget* parent, const QString& title, const QString& text) {
      QMessageBox::information(parent, title, text);
    };
  }
  if (!prompts_.run) prompts_.run = [](QDialog& dialog) { dialog.exec(); };

  connect(panel_, &RealTimeGraphsPanel::heatmap_window_requested, this,
          [this](long long mask_id, const QString& metric) { open_gun_heatmap(mask_id, metric); });
  connect(panel_, &RealTimeGraphsPanel::shot_detail_requested, this,
          [this](long long mask_id, const QString& graph_type, long long sp, double value) {
            show_shot_detail(mask_id, graph_type.toStdString(), sp, value);
          });
  connect(panel_, &RealTimeGraphsPanel::gun_selection_requested, this,
          [this](long long mask_id) { open_gun_selection_dialog(mask_id); });
  panel_->set_heatmap_feed([this](long long mask_id, const live_series::SourceData& data) {
    push_heatmap_data(mask_id, data);
  });
}

GraphInteraction::~GraphInteraction() = default;

GunHeatmapWindow* GraphInteraction::heatmap_window(long long mask_id) const {
  auto it = heatmap_windows_.find(mask_id);
  return it == heatmap_windows_.end() ? nullptr : it->second.data();
}

bool GraphInteraction::open_gun_heatmap(long long mask_id, const QString& metric) {
  auto it = heatmap_windows_.find(mask_id);
  // A window deleted underneath waits for the next refresh to be dropped.
  if (it != heatmap_windows_.end() && !it->second) return true;
  GunHeatmapWindow* window = it == heatmap_windows_.end() ? nullptr : it->second.data();
  if (!window) {
    QPointer<GraphInteraction> self(this);
    window = new GunHeatmapWindow(
        qs(panel_->display_name(mask_id)), metric.toStdString(),
        [self, mask_id](long long, double sp, double value) {
          if (!self) return;
          const GunHeatmapWindow* w = self->heatmap_window(mask_id);
          self->heatmap_cell_activated(mask_id, w ? w->metric() : std::string("depth"), sp, value);
        },
        [self, mask_id] {
          if (self) self->heatmap_windows_.erase(mask_id);
        },
        tokens_, panel_);
    heatmap_windows_[mask_id] = window;
  } else {
    window->set_metric(metric.toStdString());
  }
  const live_series::SourceData* data = panel_->cached().find(mask_id);
  window->set_data(data ? *data : live_series::SourceData{});
  window->show();
  window->raise();
  window->activateWindow();
  return true;
}

void GraphInteraction::push_heatmap_data(long long mask_id, const live_series::SourceData& data) {
  auto it = heatmap_windows_.find(mask_id);
  if (it == heatmap_windows_.end()) return;
  if (!it->second) {
    heatmap_windows_.erase(it);
    return;
  }
  it->second->set_data(data);
}

void GraphInteraction::heatmap_cell_activated(long long mask_id, const std::string& metric,
                                              double sp, double value) {
  show_shot_detail(mask_id, metric, static_cast<long long>(std::nearbyint(sp)), value);
}

std::optional<lgi::DepthAverages> GraphInteraction::avg_depth_stats(long long mask_id) {
  if (!db_) return std::nullopt;
  try {
    const GunDepthSummary s = db_->avg_depth_by_gun(mask_id, db_->get_session_lines());
    return lgi::DepthAverages{s.by_gun, s.sp_min, s.sp_max};
  } catch (...) {
    panel_->append_log("Average gun depth unavailable: " +
                       uncaught::message_of(std::current_exception()));
    return std::nullopt;
  }
}

void GraphInteraction::show_shot_detail(long long mask_id, const std::string& graph_type,
                                        long long sp, double value) {
  const auto target =
      lgi::shot_detail_target(panel_->cached_view(mask_id), graph_type, static_cast<double>(sp),
                              value, panel_->selected_guns(mask_id));
  if (!target) {
    prompts_.information(panel_, "No Data", qs(lgi::no_gun_data_text(sp)));
    return;
  }
  const std::string name = panel_->display_name(mask_id);
  const live_series::SourceView* src = panel_->cached_view(mask_id);
  const double limit = src ? src->limits.gun_error_limit : 0.0;
  const lgi::ShotDetail detail =
      lgi::shot_detail(name, target->matched_sp, target->readings, avg_depth_stats(mask_id), limit);
  ShotDetailDialog dialog(qs(name), detail, panel_);
  prompts_.run(dialog);
}

void GraphInteraction::open_gun_selection_dialog(long long mask_id) {
  auto known = lgi::known_guns(panel_->cached_view(mask_id));
  if (known.empty()) {
    prompts_.information(panel_, "No Guns Yet",
                         "No gun data has been received for this source yet.");
    return;
  }
  QPointer<RealTimeGraphsPanel> panel(panel_);
  SelectGunsDialog dialog(
      qs(panel_->display_name(mask_id)), std::move(known), panel_->selected_guns(mask_id),
      [panel, mask_id](const lgi::GunSelection& selection) {
        if (!panel) return;
        panel->set_gun_selection(mask_id, selection);
        panel->refresh_all();
      },
      panel_);
  prompts_.run(dialog);
}

}  // namespace qv
