#include "qt/app/project_setup_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "core/app/app_state.h"
#include "core/db/project_db.h"

namespace qv {
namespace {

const QString DB_FILTER = QStringLiteral("SQLite DB (*.db *.sqlite *.sqlite3);;All files (*)");

std::filesystem::path fs_path(const QString& text) {
  return std::filesystem::path(text.toStdString());
}

}  // namespace

ProjectSetupDialog::ProjectSetupDialog(QWidget* parent,
                                       const std::optional<std::string>& current_db,
                                       bool create_only, std::shared_ptr<ProjectPrompts> prompts,
                                       RecentReader recent)
    : QDialog(parent), prompts_(prompts ? std::move(prompts) : qt_project_prompts()) {
  setWindowTitle(create_only ? "Quorvane - New Project" : "Quorvane - Project");
  resize(620, create_only ? 240 : 420);
  auto* layout = new QVBoxLayout(this);

  if (current_db && !current_db->empty()) {
    // The caption is markup; the path is text and is shown as it is.
    current_label = new QLabel(
        "<b>Current project:</b> " + QString::fromStdString(*current_db).toHtmlEscaped(), this);
    current_label->setTextFormat(Qt::RichText);
    layout->addWidget(current_label);
  }

  auto* create_box = new QGroupBox("Create NEW project", this);
  auto* grid = new QGridLayout(create_box);
  edit_dir = new QLineEdit(create_box);
  auto* browse_dir = new QPushButton("Browse…", create_box);
  connect(browse_dir, &QPushButton::clicked, this, &ProjectSetupDialog::_browse_dir);
  grid->addWidget(new QLabel("Project directory:", create_box), 0, 0);
  grid->addWidget(edit_dir, 0, 1);
  grid->addWidget(browse_dir, 0, 2);
  edit_name = new QLineEdit(create_box);
  edit_name->setPlaceholderText("e.g. Survey_2026_Block7");
  grid->addWidget(new QLabel("Database name:", create_box), 1, 0);
  grid->addWidget(edit_name, 1, 1);
  edit_import = new QLineEdit(create_box);
  edit_import->setPlaceholderText("another project's .db file…");
  auto* browse_import = new QPushButton("Browse…", create_box);
  connect(browse_import, &QPushButton::clicked, this, &ProjectSetupDialog::_browse_import);
  grid->addWidget(new QLabel("Import settings from (optional):", create_box), 2, 0);
  grid->addWidget(edit_import, 2, 1);
  grid->addWidget(browse_import, 2, 2);
  btn_create = new QPushButton("Create Project", create_box);
  connect(btn_create, &QPushButton::clicked, this, &ProjectSetupDialog::_create);
  grid->addWidget(btn_create, 3, 1);
  layout->addWidget(create_box);

  if (!create_only) {
    auto* open_box = new QGroupBox("Open EXISTING project database", this);
    auto* open_layout = new QVBoxLayout(open_box);
    auto* row = new QHBoxLayout;
    btn_open_existing = new QPushButton("Browse for .db file…", open_box);
    connect(btn_open_existing, &QPushButton::clicked, this, &ProjectSetupDialog::_open_existing);
    row->addWidget(btn_open_existing);
    row->addStretch();
    open_layout->addLayout(row);
    const std::vector<std::string> recent_paths =
        recent ? recent() : app_state::get_recent_projects();
    if (!recent_paths.empty()) {
      open_layout->addWidget(new QLabel("Recent projects (double-click to open):", open_box));
      list_recent = new QListWidget(open_box);
      for (const auto& p : recent_paths) list_recent->addItem(QString::fromStdString(p));
      connect(list_recent, &QListWidget::itemDoubleClicked, this,
              [this](QListWidgetItem* item) { _accept_path(item->text()); });
      open_layout->addWidget(list_recent);
    }
    layout->addWidget(open_box);
  }

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  btn_cancel = new QPushButton("Cancel", this);
  connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
  bottom->addWidget(btn_cancel);
  layout->addLayout(bottom);
}

void ProjectSetupDialog::_browse_dir() {
  const QString dir = prompts_->existing_directory(this, "Select project directory");
  if (!dir.isEmpty()) edit_dir->setText(dir);
}

void ProjectSetupDialog::_browse_import() {
  const QString file =
      prompts_->open_file(this, "Select project database to import settings from", DB_FILTER);
  if (!file.isEmpty()) edit_import->setText(file);
}

void ProjectSetupDialog::_create() {
  const QString folder = edit_dir->text().trimmed();
  QString name = edit_name->text().trimmed();
  std::error_code ec;
  if (folder.isEmpty() || !std::filesystem::is_directory(fs_path(folder), ec)) {
    prompts_->warning(this, "Project directory", "Please select a valid project directory.");
    return;
  }
  if (name.isEmpty()) {
    prompts_->warning(this, "Database name", "Please give the project database a name.");
    return;
  }
  if (!name.toLower().endsWith(".db")) name += ".db";
  const std::filesystem::path db_path = fs_path(folder) / name.toStdString();
  const QString shown = QString::fromStdString(db_path.string());
  if (std::filesystem::is_directory(db_path, ec)) {
    // A folder cannot be opened as a database; say so here rather than fail
    // when the project is opened.
    prompts_->warning(this, "Database name",
                      shown +
                          "\nis a folder, not a project database. "
                          "Please give the project database another name.");
    return;
  }
  if (std::filesystem::exists(db_path, ec)) {
    const auto answer = prompts_->question(this, "Database exists",
                                           shown + "\nalready exists. Open it instead?", false);
    if (answer != ProjectPrompts::Answer::yes) return;
  }
  const QString import_text = edit_import->text().trimmed();
  import_from_ =
      import_text.isEmpty() ? std::nullopt : std::optional<std::string>(import_text.toStdString());
  _accept_path(shown);
}

void ProjectSetupDialog::_open_existing() {
  const QString file = prompts_->open_file(this, "Open project database", DB_FILTER);
  if (!file.isEmpty()) _accept_path(file);
}

void ProjectSetupDialog::_accept_path(const QString& path) {
  selected_db_path_ = path.toStdString();
  accept();
}

std::shared_ptr<ProjectDatabase> open_project_interactively(
    QWidget* parent, const std::optional<std::string>& current_db, ProjectSetupRun how) {
  auto prompts = how.prompts ? how.prompts : qt_project_prompts();
  ProjectSetupDialog dialog(parent, current_db, false, prompts, how.recent);
  const int result = how.run ? how.run(dialog) : dialog.exec();
  if (result != QDialog::Accepted || !dialog.selected_db_path() ||
      dialog.selected_db_path()->empty())
    return nullptr;
  auto db = std::make_shared<ProjectDatabase>(*dialog.selected_db_path());
  if (const auto& source = dialog.import_from()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(*source, ec)) {
      try {
        const long long n = db->import_settings_from(*source);
        prompts->information(
            parent, "Settings imported",
            QString("Imported %1 setting(s) from\n%2").arg(n).arg(QString::fromStdString(*source)));
      } catch (const std::exception& e) {
        prompts->warning(parent, "Import failed", QString::fromUtf8(e.what()));
      }
    }
  }
  return db;
}

}  // namespace qv
