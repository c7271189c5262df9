#include "qt/app/backup_settings_group.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <filesystem>

#include "core/app/general_settings.h"
#include "core/common/pyfmt.h"
#include "qt/common/guarded.h"
#include "qt/config/source_config_tree.h"

namespace qv {

namespace {

Json last_backup(const SettingsAccess* settings) {
  try {
    return first_value(settings, "db_backup_last", Json::object());
  } catch (...) {
    return Json::object();  // an unreadable record: no backup is known
  }
}

QString stripped(const QString& text) {
  return QString::fromStdString(pyfmt::strip(text.toStdString()));
}

}  // namespace

BackupSettingsGroup::BackupSettingsGroup(const SettingsAccess* settings,
                                         std::optional<std::string> db_path, BackupStarter* starter,
                                         std::shared_ptr<SourceTreeDialogs> dialogs,
                                         QWidget* parent)
    : QGroupBox("Database backup", parent),
      stored_(db_backup::backup_config(first_value(settings, "db_backup", Json()))),
      db_path_(db_path && !db_path->empty() ? db_path : std::nullopt),
      starter_(starter),
      dialogs_(std::move(dialogs)) {
  auto* grid = new QGridLayout(this);

  chk_backup = new QCheckBox("Back up the project database automatically", this);
  chk_backup->setChecked(stored_.enabled);
  chk_backup->setToolTip(
      "A whole copy of the project database - settings, handovers, Bubble Tests, line history "
      "and shot data - made in the background while you work. Only this project's own backup "
      "files are ever removed.");
  grid->addWidget(chk_backup, 0, 0, 1, 4);

  grid->addWidget(new QLabel("Folder:", this), 1, 0);
  edit_backup_folder = new QLineEdit(QString::fromStdString(stored_.folder), this);
  edit_backup_folder->setPlaceholderText(
      db_path_ ? QString::fromStdString(db_backup::backup_folder(*db_path_).string())
               : QString("backups, beside the project"));
  edit_backup_folder->setToolTip(
      "Leave empty for a 'backups' folder beside the project. Another drive (a local disk, a "
      "USB disk) also protects against losing this one.");
  grid->addWidget(edit_backup_folder, 1, 1, 1, 2);
  btn_browse = new QPushButton("Browse...", this);
  connect(btn_browse, &QPushButton::clicked, this,
          [this] { guarded([this] { _browse_backup_folder(); }); });
  grid->addWidget(btn_browse, 1, 3);

  grid->addWidget(new QLabel("Keep the last:", this), 2, 0);
  spin_backup_keep = new QSpinBox(this);
  spin_backup_keep->setRange(1, 50);
  spin_backup_keep->setSuffix(" backups");
  spin_backup_keep->setValue(static_cast<int>(stored_.keep));
  spin_backup_keep->setToolTip("The oldest beyond this number are removed.");
  grid->addWidget(spin_backup_keep, 2, 1);

  grid->addWidget(new QLabel("Every:", this), 3, 0);
  spin_backup_hours = new QSpinBox(this);
  spin_backup_hours->setRange(1, 168);
  spin_backup_hours->setSuffix(" hours");
  spin_backup_hours->setValue(static_cast<int>(stored_.every_hours));
  spin_backup_hours->setToolTip("While the project is open.");
  grid->addWidget(spin_backup_hours, 3, 1);
  chk_backup_line = new QCheckBox("and after each line, when monitoring stops", this);
  chk_backup_line->setChecked(stored_.after_line);
  grid->addWidget(chk_backup_line, 3, 2, 1, 2);

  lbl_backup_last = new QLabel(
      QString::fromStdString(general_settings::last_backup_text(last_backup(settings))), this);
  lbl_backup_last->setWordWrap(true);
  grid->addWidget(lbl_backup_last, 4, 0, 1, 3);
  btn_backup_now = new QPushButton("Back up now", this);
  btn_backup_now->setToolTip("Starts a backup in the background; the log says when it is done.");
  connect(btn_backup_now, &QPushButton::clicked, this,
          [this] { guarded([this] { _backup_now_clicked(); }); });
  grid->addWidget(btn_backup_now, 4, 3);

  grid->setColumnStretch(2, 1);
  if (!db_path_) setEnabled(false);
}

void BackupSettingsGroup::_browse_backup_folder() {
  QString start = stripped(edit_backup_folder->text());
  if (start.isEmpty()) {
    start =
        db_path_
            ? QString::fromStdString(std::filesystem::absolute(*db_path_).parent_path().string())
            : QDir::homePath();
  }
  const QString chosen =
      dialogs_->existing_folder(window(), "Folder for the database backups", start);
  if (!chosen.isEmpty()) edit_backup_folder->setText(chosen);
}

void BackupSettingsGroup::_backup_now_clicked() {
  if (starter_ == nullptr || !db_path_) return;
  db_backup::BackupPolicy typed;
  typed.folder = stripped(edit_backup_folder->text()).toStdString();
  const std::string folder = db_backup::backup_folder(*db_path_, typed).string();
  // An unsaved, lower number in the box never removes backups that the
  // stored policy keeps: Cancel would leave that policy in force.
  const long long keep = std::max<long long>(spin_backup_keep->value(), stored_.keep);
  const bool started = starter_->_maybe_backup("manual", folder, keep);
  lbl_backup_last->setText(
      started ? QString("Backing up in the background - the log says when it is done.")
              : QString("A backup is already running."));
}

void BackupSettingsGroup::apply(SettingsApply& out) {
  out.group({"db_backup"}, [&] {
    Json typed = Json::object();
    typed["enabled"] = chk_backup->isChecked();
    typed["folder"] = stripped(edit_backup_folder->text()).toStdString();
    typed["keep"] = spin_backup_keep->value();
    typed["every_hours"] = spin_backup_hours->value();
    typed["after_line"] = chk_backup_line->isChecked();
    out.set("db_backup", db_backup::backup_config(typed).to_json());
  });
}

}  // namespace qv
