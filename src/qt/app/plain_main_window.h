// The window that start-up shows for the chosen project until the main window
// of the monitoring application is part of the program: the project in its
// title and the application log. It holds no UI state, no layouts and no shot
// management, so start-up's restore, layout and shot set-up steps find
// nothing to do; it does say when the project database is not in WAL mode.
// It installs the application log (core/app/app_log) and shows it. Closing it
// flushes and closes the project database. GUI thread only.
#pragma once

#include <QMainWindow>
#include <memory>

#include "qt/app/project_prompts.h"
#include "qt/app/startup.h"

class QTextEdit;

namespace qv {

class AppLog;
class AppLogView;

class PlainMainWindow : public QMainWindow, public StartupMainWindow {
  Q_OBJECT
 public:
  explicit PlainMainWindow(std::shared_ptr<ProjectDatabase> db,
                           std::shared_ptr<ProjectPrompts> prompts = nullptr);
  ~PlainMainWindow() override;

  QWidget* widget() override { return this; }
  void append_log(const std::string& message) override;
  void restore_ui_state_from_db() override {}
  void warn_if_not_wal() override;
  void apply_saved_layout() override {}
  void offer_shot_setup() override {}

  QTextEdit* log_view() const { return log_view_; }
  // Moves the buffered log lines into the view now.
  void flush_log();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::shared_ptr<ProjectDatabase> db_;
  std::shared_ptr<ProjectPrompts> prompts_;
  std::shared_ptr<AppLog> log_;
  QTextEdit* log_view_ = nullptr;
  AppLogView* feeder_ = nullptr;
};

// "Quorvane v2.31.0  —  Project: <file name of the database>".
QString main_window_title(const std::string& db_path);

}  // namespace qv
