// The main window's tool windows and review dialogs, opened through one
// registry of factories that each window's subsystem fills.
//
// A tool window is built on first use with the project database open at that
// moment, is non-modal, exists once, is raised (after an optional refresh)
// when asked for again and is deleted when closed. A review dialog is modal
// and built afresh at each opening, held in the registry only while it runs.
// A command whose window is not registered, or whose module is not
// available, is absent: the main window hides it and its opener does
// nothing. At a project switch the tool windows built on the old database are
// closed, so none of them writes into a closed database.
//
// GUI thread only. Message boxes go through ProjectPrompts, so tests answer
// them without a nested event loop; the modal run is injectable for the same
// reason.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "qt/app/project_prompts.h"

class QDialog;

namespace qv {

class ProjectDatabase;

class ToolWindowRegistry : public QObject {
  Q_OBJECT
 public:
  using Db = std::shared_ptr<ProjectDatabase>;

  struct ToolSpec {
    QString title;                // of the failure warning
    bool no_project_box = false;  // false: silent without a project
    bool refresh_on_reopen = false;
    std::function<bool()> available;                     // absent: always available
    std::function<QWidget*(Db, QWidget* parent)> build;  // may throw
    std::function<void(QWidget*)> refresh;               // for refresh_on_reopen
  };

  struct DialogSpec {
    // Checks and boxes before the build; false stops the opening. Gets the
    // open database (null only when the dialog needs no project) and the prompts.
    std::function<bool(const Db&, ProjectPrompts&, QWidget* parent)> precheck;
    std::function<QDialog*(Db, QWidget* parent)> build;  // may throw
    QString no_project_title = QStringLiteral("No Project");
    QString no_project_text;  // empty: the tool windows' "No Project" text
    QString failure_title;    // empty: a build failure is not caught here
    QString failure_prefix;   // "Could not open ...:\n"
    double flush_s = 0.0;     // > 0: flush the writer first, at most this long
    bool needs_project = true;
    // Runs after the dialog was accepted, before it is discarded.
    std::function<void(QDialog&)> on_accepted;
  };

  ToolWindowRegistry(QWidget* main_window, std::function<Db()> current_db,
                     std::shared_ptr<ProjectPrompts> prompts);

  void add_tool(const std::string& key, ToolSpec spec);
  void add_dialog(const std::string& key, DialogSpec spec);
  // Registered and its module available: the command is shown.
  bool available(const std::string& key) const;

  // Opens or raises a tool window; the window shown, or null when absent,
  // without a project or when its constructor failed (after the warning).
  QWidget* open_tool(const std::string& key);
  // Runs a review dialog modally; the run's result, or -1 when it was not run.
  int open_dialog(const std::string& key);

  // The open tool window (or the running dialog) of a key; null when none.
  QWidget* window(const std::string& key) const;
  // Closes the tool windows built on `db` (they are deleted on close).
  void close_windows_of(const Db& db);

  // How a dialog runs; exec() unless replaced.
  std::function<int(QDialog&)> run_modal;

 private:
  struct Open {
    QPointer<QWidget> window;
    std::weak_ptr<ProjectDatabase> db;
  };
  QWidget* main_window_;
  std::function<Db()> current_db_;
  std::shared_ptr<ProjectPrompts> prompts_;
  std::map<std::string, ToolSpec> tools_;
  std::map<std::string, DialogSpec> dialogs_;
  std::map<std::string, Open> open_;
};

}  // namespace qv
