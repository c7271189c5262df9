#include "qt/app/plain_main_window.h"

#include <QCloseEvent>
#include <QFrame>
#include <QTextEdit>
#include <QVBoxLayout>
#include <filesystem>

#include "core/app/app_info.h"
#include "core/app/app_log.h"
#include "core/db/project_db.h"
#include "qt/app/app_log_view.h"
#include "qt/common/window_fit.h"

namespace qv {

QString main_window_title(const std::string& db_path) {
  return QString("Quorvane v%1  —  Project: %2")
      .arg(QString::fromUtf8(app_info::APP_VERSION.data(),
                             static_cast<int>(app_info::APP_VERSION.size())))
      .arg(QString::fromStdString(std::filesystem::path(db_path).filename().string()));
}

PlainMainWindow::PlainMainWindow(std::shared_ptr<ProjectDatabase> db,
                                 std::shared_ptr<ProjectPrompts> prompts)
    : db_(std::move(db)), prompts_(prompts ? std::move(prompts) : qt_project_prompts()) {
  setWindowTitle(main_window_title(db_->db_path()));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* panel = new QFrame(central);
  panel->setObjectName("logPanel");
  auto* panel_layout = new QVBoxLayout(panel);
  log_view_ = new QTextEdit(panel);
  log_view_->setReadOnly(true);
  panel_layout->addWidget(log_view_);
  layout->addWidget(panel);
  setCentralWidget(central);

  log_ = installed_app_log();
  if (!log_) {
    log_ = std::make_shared<AppLog>();
    install_app_log(log_);
  }
  feeder_ = new AppLogView(log_, log_view_);
  fit_window_to_screen(this, 1000, 640);
}

PlainMainWindow::~PlainMainWindow() = default;

void PlainMainWindow::append_log(const std::string& message) { qv::append_log(message); }

void PlainMainWindow::flush_log() { feeder_->flush_now(); }

void PlainMainWindow::warn_if_not_wal() {
  const auto& warning = db_->journal_warning();
  if (!warning || warning->empty()) return;
  append_log("WARNING: " + *warning);
  prompts_->warning(this, "Project database", QString::fromStdString(*warning));
}

void PlainMainWindow::closeEvent(QCloseEvent* event) {
  db_->close();
  QMainWindow::closeEvent(event);
}

}  // namespace qv
