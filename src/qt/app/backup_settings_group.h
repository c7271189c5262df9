// The "Database backup" group of the General Settings dialog's Performance
// page: the project's backup policy ("db_backup", written when the dialog is
// accepted), when the last backup was made, and "Back up now", which asks
// the main window for a backup at once.
//
// The main window is reached through BackupStarter only; its backups run on
// a thread of its own, so nothing here waits. GUI thread only.
#pragma once

#include <QGroupBox>
#include <memory>
#include <optional>
#include <string>

#include "core/db/db_backup.h"
#include "qt/app/settings_page.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qv {

class SourceTreeDialogs;

// The main window's `_maybe_backup`.
class BackupStarter {
 public:
  virtual ~BackupStarter() = default;
  // Starts a backup of the open project into `folder`, keeping the newest
  // `keep` of its backups there, and returns at once: true when one was
  // started, false when none could start (one is already running).
  virtual bool _maybe_backup(const std::string& reason, const std::optional<std::string>& folder,
                             std::optional<long long> keep) = 0;
};

class BackupSettingsGroup : public QGroupBox, public SettingsPage {
  Q_OBJECT

 public:
  // `db_path` is none without a project database (the group is then
  // disabled); `starter` may be null (then "Back up now" does nothing).
  BackupSettingsGroup(const SettingsAccess* settings, std::optional<std::string> db_path,
                      BackupStarter* starter, std::shared_ptr<SourceTreeDialogs> dialogs,
                      QWidget* parent = nullptr);

  void apply(SettingsApply& out) override;

  QCheckBox* chk_backup = nullptr;
  QLineEdit* edit_backup_folder = nullptr;
  QSpinBox* spin_backup_keep = nullptr;
  QSpinBox* spin_backup_hours = nullptr;
  QCheckBox* chk_backup_line = nullptr;
  QLabel* lbl_backup_last = nullptr;
  QPushButton* btn_browse = nullptr;
  QPushButton* btn_backup_now = nullptr;

  void _browse_backup_folder();
  void _backup_now_clicked();

 private:
  db_backup::BackupPolicy stored_;  // the policy in force when the dialog opened
  std::optional<std::string> db_path_;
  BackupStarter* starter_;
  std::shared_ptr<SourceTreeDialogs> dialogs_;
};

}  // namespace qv
