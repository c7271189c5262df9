// The "Shot Points" page of the General Settings dialog: the shot point
// increment with its detection from the recorded shots, the bad-shot spec
// check (switch, criteria and limits) and the gun firing synchronisation
// rules. It writes "sp_increment" and "spec_check" when the dialog is
// accepted.
//
// "🔍 Detect from data" reads the project's shot points on a thread of the
// page's own while the button shows that it is busy; the result, or the
// read's failure, comes back to the GUI thread and is shown in a message
// box. Closing the page stops the read and waits for its thread (at most one
// chunk of rows). Otherwise GUI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/qc/spec_check.h"
#include "qt/app/settings_page.h"

class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QPushButton;
class QSpinBox;

namespace qv {

class ProjectDatabase;
class SourceTreeDialogs;

// The shot points of the shot-level rows (gun number 0) of the lines met
// since the monitoring session began, else of every line, in the order the
// rows were stored; none when the project has no line. May block on the
// database, so it runs off the GUI thread; returns early (with anything)
// once `stop` is requested. Throws the read's failure.
using ShotPointReader = std::function<std::optional<std::vector<double>>(std::stop_token stop)>;
ShotPointReader recorded_shot_points(std::shared_ptr<ProjectDatabase> db);

class ShotPointsPage : public QWidget, public SettingsPage {
  Q_OBJECT

 public:
  // `settings` is null without a project database; `reader` is empty then too.
  ShotPointsPage(const SettingsAccess* settings, ShotPointReader reader,
                 std::shared_ptr<SourceTreeDialogs> dialogs, QWidget* parent = nullptr);
  ~ShotPointsPage() override;

  void apply(SettingsApply& out) override;

  // Whether a detection is reading now.
  bool detecting() const { return detect_thread_.joinable(); }

  // Shot point increment.
  QDoubleSpinBox* spin_sp_increment = nullptr;
  QPushButton* btn_detect_sp = nullptr;
  // Bad-shot spec check.
  QCheckBox* chk_spec_enabled = nullptr;
  QGroupBox* spec_group = nullptr;
  QCheckBox* chk_crit_source_dead = nullptr;
  QCheckBox* chk_crit_timing = nullptr;
  QCheckBox* chk_crit_depth = nullptr;
  QCheckBox* chk_crit_pressure = nullptr;
  QCheckBox* chk_crit_nav_mask = nullptr;
  QSpinBox* spin_min_bad_guns = nullptr;
  QSpinBox* spin_consecutive = nullptr;
  QSpinBox* spin_window1_bad = nullptr;
  QSpinBox* spin_window1_len = nullptr;
  QSpinBox* spin_window2_bad = nullptr;
  QSpinBox* spin_window2_len = nullptr;
  QDoubleSpinBox* spin_max_bad_percent = nullptr;
  QSpinBox* spin_min_good_run = nullptr;
  // Gun firing synchronisation.
  QGroupBox* firing_group = nullptr;
  QCheckBox* chk_tb_sync = nullptr;
  QDoubleSpinBox* spin_project_sample_ms = nullptr;
  QCheckBox* chk_tb_sync_bad = nullptr;
  QCheckBox* chk_fire_spread = nullptr;
  QDoubleSpinBox* spin_fire_spread_ms = nullptr;
  QCheckBox* chk_fire_spread_bad = nullptr;

 signals:
  // A detection has ended and its message was shown.
  void detection_finished();

 private:
  struct Detection {
    bool no_lines = false;
    std::optional<spec_check::SpInterval> detected;
    std::optional<std::string> error;
  };

  void build_increment_row(QLayout* sp_layout, const SettingsAccess* settings);
  void build_spec_group(QLayout* sp_layout, const spec_check::SpecCheckConfig& spec);
  void build_firing_group(QLayout* sp_layout, const spec_check::SpecCheckConfig& spec);
  // The value the controls compose for "spec_check".
  spec_check::SpecCheckConfig shown_spec() const;

  void _detect_sp_increment_from_data();
  void _detection_done(const Detection& detection);
  void set_busy(bool busy);
  void _update_firing_bad_enabled();

  ShotPointReader reader_;
  std::shared_ptr<SourceTreeDialogs> dialogs_;
  std::jthread detect_thread_;
};

}  // namespace qv
