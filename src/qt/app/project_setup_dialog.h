// The project set-up dialog: create a new project (a folder and a database
// name, optionally seeded with another project's settings) or open an
// existing project database. The dialog itself opens and writes nothing: it
// records the chosen database path (and the import source) and accepts.
// open_project_interactively runs it and opens what was chosen.
//
// Building the full dialog reads the recent list (app_state), whose paths are
// looked at with a bounded probe; the create-only form reads nothing. GUI
// thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qt/app/project_prompts.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace qv {

class ProjectDatabase;

class ProjectSetupDialog : public QDialog {
  Q_OBJECT

 public:
  using RecentReader = std::function<std::vector<std::string>()>;

  // `current_db` non-empty: a line at the top names the current project.
  // `create_only`: only the create group, titled "Quorvane - New Project".
  // `prompts` default to the toolkit's boxes, `recent` to the app state's
  // recent list.
  explicit ProjectSetupDialog(QWidget* parent = nullptr,
                              const std::optional<std::string>& current_db = std::nullopt,
                              bool create_only = false,
                              std::shared_ptr<ProjectPrompts> prompts = nullptr,
                              RecentReader recent = nullptr);

  // Set just before the dialog accepts.
  const std::optional<std::string>& selected_db_path() const { return selected_db_path_; }
  // Set only by the create flow: the trimmed import field, or none when empty.
  const std::optional<std::string>& import_from() const { return import_from_; }

  QLineEdit* edit_dir = nullptr;
  QLineEdit* edit_name = nullptr;
  QLineEdit* edit_import = nullptr;
  QListWidget* list_recent = nullptr;  // only when recent projects are shown
  QLabel* current_label = nullptr;     // only with a current project
  QPushButton* btn_create = nullptr;
  QPushButton* btn_open_existing = nullptr;
  QPushButton* btn_cancel = nullptr;

 public slots:
  void _browse_dir();
  void _browse_import();
  void _create();
  void _open_existing();
  void _accept_path(const QString& path);

 private:
  std::shared_ptr<ProjectPrompts> prompts_;
  std::optional<std::string> selected_db_path_;
  std::optional<std::string> import_from_;
};

// How open_project_interactively runs and answers; the defaults are the
// toolkit's modal dialog and boxes.
struct ProjectSetupRun {
  std::shared_ptr<ProjectPrompts> prompts;
  ProjectSetupDialog::RecentReader recent;
  // Runs the dialog and returns its result code (default: exec()).
  std::function<int(ProjectSetupDialog&)> run;
};

// Shows the set-up dialog and opens (or creates) the chosen database; nothing
// when it was cancelled. A chosen import source that is an existing file is
// imported, and the count ("Settings imported") or the failure ("Import
// failed") is shown; the project stays open either way. A failure to open
// the database reaches the caller.
std::shared_ptr<ProjectDatabase> open_project_interactively(
    QWidget* parent = nullptr, const std::optional<std::string>& current_db = std::nullopt,
    ProjectSetupRun how = {});

}  // namespace qv
