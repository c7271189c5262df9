// The main window's side of Watch your neighbours: the check's hooks over
// the window, the switch's restore, the Start of a line, and the display of
// what the watcher holds (outlines, steam, alarm bar, sound, QC counter).
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <cstdio>

#include "core/app/themes.h"
#include "core/app/welcome.h"
#include "core/config/source_config.h"
#include "qt/app/quorvane_window.h"
#include "qt/app/similarity_heatmap_canvas.h"
#include "qt/app/theme.h"
#include "qt/common/guarded.h"

namespace qv {

void QuorvaneWindow::_make_neighbour_check() {
  neighbour_watch::NeighbourCheck::Hooks h;
  h.has_db = [this] { return feed_db_ != nullptr; };
  h.read_setting = [this] { return feed_db_->get_setting("neighbour_watch"); };
  h.write_setting = [this](const Json& v) { feed_db_->set_setting("neighbour_watch", v); };
  h.rows_since = [this](const std::map<long long, std::optional<long long>>& seen) {
    if (!processor_thread) throw std::runtime_error("no worker in this build");
    return processor_thread->rows_since(seen);
  };
  h.source_record = [this](long long source_id) -> Json {
    const Json cfg = source_config::to_json(source_config);
    const std::string key = std::to_string(source_id);
    if (!cfg.contains("sources") || !cfg.at("sources").contains(key)) return Json();
    return cfg.at("sources").at(key);
  };
  h.source_name = [this](long long mask) { return _neighbour_source_name(mask); };
  h.vmin = [this] {
    if (auto* hm = qobject_cast<SimilarityHeatmapCanvas*>(canvas)) return hm->vmin;
    return spin_vmin->value();
  };
  h.log = [this](const std::string& m) { append_log(m); };
  h.show = [this] { _neighbours_show(); };
  std::optional<neighbour_watch::NeighbourComponent> component;
  if (services_.tools.neighbour_watch) component = services_.neighbours;
  neighbours_ =
      std::make_unique<neighbour_watch::NeighbourCheck>(std::move(component), std::move(h));

  connect(btn_neighbours, &QPushButton::toggled, this,
          guard([this](bool checked) { _on_neighbours_toggled(checked); }));
  connect(btn_neighbour_noticed, &QPushButton::clicked, this,
          guard0([this] { _on_neighbours_noticed(); }));
  connect(btn_neighbour_ignore, &QPushButton::clicked, this,
          guard0([this] { _on_neighbours_ignore(); }));
}

std::string QuorvaneWindow::_neighbour_source_name(long long mask_id) const {
  if (const auto it = mask_to_source.find(mask_id); it != mask_to_source.end()) return it->second;
  char buf[32];
  std::snprintf(buf, sizeof buf, "Mask %04llX", static_cast<unsigned long long>(mask_id));
  return buf;
}

void QuorvaneWindow::_restore_neighbours_switch() {
  neighbours_->restore([this](bool on) {
    {
      const QSignalBlocker block(btn_neighbours);
      btn_neighbours->setChecked(on);
    }
    _sync_layout_proxies();
  });
}

void QuorvaneWindow::_neighbours_session_start() {
  neighbours_->_neighbours_session_start(btn_neighbours->isChecked());
}

bool QuorvaneWindow::_motion_allowed() const {
  try {
    return welcome::motion_allowed(get_reduce_motion(), welcome::remote_session());
  } catch (...) {
    return !get_reduce_motion();
  }
}

AlarmSounder* QuorvaneWindow::_neighbour_sounder() {
  if (!_nw_sounder && services_.make_alarm_sounder) {
    try {
      _nw_sounder = services_.make_alarm_sounder([this](const std::string& m) { append_log(m); });
    } catch (const std::exception& e) {
      append_log(std::string("Alarm sound unavailable: ") + e.what());
    }
  }
  return _nw_sounder.get();
}

void QuorvaneWindow::_neighbours_show() {
  const neighbour_watch::Display d = neighbours_->display();
  if (auto* hm = qobject_cast<SimilarityHeatmapCanvas*>(canvas)) {
    hm->set_steam_motion(_motion_allowed());
    hm->set_events(d.areas);
  }
  if (d.bar_visible) {
    lbl_neighbour_alarm->setText(QString::fromStdString(d.label));
    neighbour_bar->setStyleSheet(QString::fromStdString(
        themes::tstyle("QFrame#neighbourBar {{ background: {surface2}; border: 1px solid {warn}; "
                       "border-radius: 6px; }}")));
    lbl_neighbour_alarm->setStyleSheet(QString::fromStdString(themes::tstyle(
        "color: {text}; font-weight: bold; border: none; background: transparent;")));
    btn_neighbour_noticed->setVisible(d.noticed_visible);
    btn_neighbour_ignore->setVisible(true);
    neighbour_bar->show();
  } else {
    neighbour_bar->hide();
  }
  // A sounder is never made only to be stopped.
  AlarmSounder* sounder = d.sound ? _neighbour_sounder() : _nw_sounder.get();
  if (sounder) {
    try {
      if (d.sound)
        sounder->start();
      else
        sounder->stop();
    } catch (...) {  // the display goes on without the sound
    }
  }
  _update_qc_issues_label();
}

}  // namespace qv
