// The log panel's two buttons: the project's folder of session logs, opened
// in the desktop's file browser, and the on-screen log saved as a text file.
#include <QDesktopServices>
#include <QString>
#include <QTextEdit>
#include <QUrl>
#include <filesystem>
#include <system_error>

#include "core/app/app_log.h"
#include "core/common/atomic_file.h"
#include "core/db/project_db.h"
#include "qt/app/app_log_view.h"
#include "qt/app/quorvane_window.h"

namespace qv {

void open_folder_on_desktop(const QString& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void QuorvaneWindow::_open_log_folder() {
  const QString title = "Session logs";
  if (!project_db) {
    services_.prompts->information(this, title, "Open a project first.");
    return;
  }
  const std::filesystem::path folder =
      std::filesystem::path(project_db->project_dir()) / std::string(app_log::LOG_DIR_NAME);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    services_.prompts->information(
        this, title, "No session logs yet - they are written from the moment monitoring starts.");
    return;
  }
  // A desktop that cannot open it has nothing the crew could act on.
  services_.open_folder(QString::fromStdString(folder.string()));
}

void QuorvaneWindow::_save_log_as() {
  const QString title = "Save log";
  const QString path =
      services_.prompts->save_file(this, title, "Text (*.txt)", "quorvane-log.txt");
  if (path.isEmpty()) return;
  // Lines still waiting for the next repaint are on screen a moment later:
  // the file holds them too.
  if (app_log) app_log->flush_now();
  try {
    atomic_file::write(path.toStdString(), log_text->toPlainText().toStdString());
  } catch (const std::system_error& e) {
    services_.prompts->warning(this, title, "Could not save: " + QString::fromStdString(e.what()));
    return;
  }
  append_log("Log saved: " + path.toStdString());
}

}  // namespace qv
