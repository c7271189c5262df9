// The "Performance" page of the General Settings dialog, a scrolling page:
// the End of Line report offer, the live graphs' refresh interval, the
// neighbour watch and drift QC groups, the database backup group and the
// note on Light Mode. It writes "eol_report_enabled",
// "graphs_refresh_interval_s", "neighbour_watch", "db_backup" and
// "drift_qc" when the dialog is accepted.
//
// The neighbour watch and the drift QC are optional services, given as
// their settings readers (`merged_config`): without one its group shows the
// built-in values (the drift group disabled) and its key is not written.
// GUI thread only.
#pragma once

#include <QScrollArea>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app/general_settings.h"
#include "qt/app/settings_page.h"

class QCheckBox;
class QGroupBox;
class QSpinBox;

namespace qv {

class BackupSettingsGroup;
class BackupStarter;
class SourceTreeDialogs;

// A service's reader of its stored settings value: the value over its
// defaults, whitelisted and in bounds. Never throws.
using MergedConfigFn = std::function<Json(const Json& stored)>;

class PerformancePage : public QScrollArea, public SettingsPage {
  Q_OBJECT

 public:
  struct Services {
    MergedConfigFn neighbour_watch;  // empty: not part of the system
    MergedConfigFn drift_qc;         // empty: not part of the system
    std::optional<std::string> db_path;
    BackupStarter* backup = nullptr;
    std::shared_ptr<SourceTreeDialogs> dialogs;
  };

  // `settings` is null without a project database.
  PerformancePage(const SettingsAccess* settings, Services services, QWidget* parent = nullptr);

  void apply(SettingsApply& out) override;

  QWidget* perf_tab = nullptr;
  QCheckBox* chk_eol_enabled = nullptr;
  QSpinBox* spin_graphs_interval = nullptr;
  QGroupBox* nw_group = nullptr;
  QSpinBox* spin_nw_lookback = nullptr;
  QSpinBox* spin_nw_listen = nullptr;
  QSpinBox* spin_nw_share = nullptr;
  QCheckBox* chk_nw_sound = nullptr;
  QGroupBox* drift_group = nullptr;
  QCheckBox* chk_drift_enabled = nullptr;
  QSpinBox* spin_drift_fraction = nullptr;
  QSpinBox* spin_drift_baseline = nullptr;
  BackupSettingsGroup* backup_group = nullptr;

 private:
  void build_neighbour_group(QLayout* perf_layout, const general_settings::NeighbourWatchEdit& nw);
  void build_drift_group(QLayout* perf_layout, const general_settings::DriftEdit& drift);

  MergedConfigFn neighbour_watch_;
  MergedConfigFn drift_qc_;
};

}  // namespace qv
