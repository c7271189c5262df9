// The modal "General Settings" dialog of the main window's Settings command.
// Its pages, in tab order: "Channel Sets", "Source Configuration", "Shot
// Points", "Performance" and "Hydrophone QC" (the Far Field page is not part
// of this build; its stored "far_field" is left as it is).
//
// Every page takes its first values once, while the dialog is built, from the
// open project's settings (their defaults without a project database) and
// from the channel sets, active set and source configuration it is given.
// Nothing is written before OK. OK checks every page first (a refusal keeps
// the dialog open with every edit in place), then writes the settings keys
// group by group in a fixed order, reports any group that could not be
// written, and closes accepted. The caller then takes the channel sets, the
// active set and the source configuration through get_config() and applies
// and stores them itself; failed_settings() tells it whether every key was
// saved. Cancel, Escape and closing the window write nothing.
//
// Only "Back up now" (through BackupStarter) and saving the source
// configuration to a file act at once. GUI thread only.
#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <vector>

#include "core/app/settings_apply.h"
#include "core/config/channel_sets.h"
#include "core/config/source_config.h"
#include "qt/app/performance_page.h"
#include "qt/app/shot_points_page.h"

class QDialogButtonBox;
class QTabWidget;

namespace qv {

class BackupStarter;
class ChannelSetsPage;
class HydrophoneQcPage;
class ProjectDatabase;
class SettingsPage;
class SourceConfigTree;
class SourceTreeDialogs;

// What the dialog uses of the rest of the system; each has a default.
struct GeneralSettingsServices {
  // Message boxes and file choosers; default: the toolkit's.
  std::shared_ptr<SourceTreeDialogs> dialogs;
  // The main window's backups; default: the parent widget when it is one.
  BackupStarter* backup = nullptr;
  // The settings store; default: the project database's get/set_setting.
  std::optional<SettingsAccess> settings;
  // The shot points "Detect from data" reads; default: the project's.
  ShotPointReader read_shot_points;
  // The optional services' settings readers; default: those the program
  // uses (app_info::tool_available), none for a service it does not.
  std::optional<MergedConfigFn> neighbour_watch;
  std::optional<MergedConfigFn> drift_qc;
};

class GeneralSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // The dialog's outcome for the main window.
  struct Config {
    ChannelSets channel_sets;  // sets 1 to 5
    long long active_set = 0;  // 1 to 5
    SourceConfig source_config;
  };

  // `active_set` outside 1 to 5 (or not a whole number) shows the default
  // active set, as the channel sets use it. `source_config` in any stored
  // form; a shape the normaliser rejects throws std::invalid_argument.
  GeneralSettingsDialog(const ChannelSets& channel_sets, const Json& active_set,
                        const Json& source_config, QWidget* parent = nullptr,
                        std::shared_ptr<ProjectDatabase> project_db = nullptr,
                        GeneralSettingsServices services = {});
  ~GeneralSettingsDialog() override;

  // The widgets as they are now; may be called more than once.
  Config get_config() const;
  // The keys that OK could not write, with why; empty when all were saved.
  const std::vector<WriteFailure>& failed_settings() const { return failed_; }

  QTabWidget* tabs = nullptr;
  ChannelSetsPage* channel_page = nullptr;
  SourceConfigTree* source_page = nullptr;
  ShotPointsPage* shot_points_page = nullptr;
  PerformancePage* performance_page = nullptr;
  HydrophoneQcPage* hydrophone_qc_page = nullptr;
  QDialogButtonBox* buttons = nullptr;

  // The OK step.
  void _on_accept();

 private:
  std::shared_ptr<ProjectDatabase> project_db_;
  std::shared_ptr<SourceTreeDialogs> dialogs_;
  std::optional<SettingsAccess> settings_;
  // Checked and applied in this order, which is the order of the writes.
  std::vector<SettingsPage*> pages_;
  std::unique_ptr<SettingsPage> source_check_;
  std::vector<WriteFailure> failed_;
};

}  // namespace qv
