// Putting another project in place of the open one, and binding a database
// to the main window.
//
// `wire` routes the database's two notices (a message, a new data version)
// into this object's queued signals `db_writer_error` and
// `db_data_committed`; they reach the GUI thread only as queued signals and
// stop the moment this object goes. `switch_project` is refused while
// monitoring runs; otherwise, once the crew picked a project, it saves the
// old project's UI state, lets a running backup go with a bound, closes the
// tool windows built on the old database and closes it (a closed database
// refuses later writes with a logged count), then makes the new one current,
// wires it, loads its configuration, restores its UI state, retitles the
// window, logs, warns when WAL did not take, and offers the shot-management
// set-up 800 ms later. GUI thread only; the window gives its steps as hooks.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "qt/app/project_prompts.h"

class QWidget;

namespace qv {

class ProjectDatabase;

class ProjectSwitcher : public QObject {
  Q_OBJECT
 public:
  using Db = std::shared_ptr<ProjectDatabase>;
  struct Hooks {
    std::function<bool()> monitoring;
    std::function<Db()> current;
    std::function<Db(QWidget* parent, const QString& current_path)> choose;  // null: cancelled
    std::function<void()> save_ui_state;           // of the project still open
    std::function<void()> release_backup;          // bounded wait for a running copy
    std::function<void(const Db&)> close_windows;  // tool windows built on this database
    std::function<void(const Db&)> set_current;    // the window's project_db
    std::function<void()> load_configuration;  // settings, channel sets, nav masks, worker, guns
    std::function<void()> restore_ui_state;
    std::function<void(const std::string&)> log;
    std::function<void()> offer_shot_setup;
    std::function<void(const Db&)> graphs_set_db;  // absent: no graphs panel yet
  };

  ProjectSwitcher(QWidget* window, Hooks hooks, std::shared_ptr<ProjectPrompts> prompts = nullptr);
  ~ProjectSwitcher() override;

  // `_wire_project_db` for the window's current database.
  void wire();
  // `_warn_if_not_wal`.
  void warn_if_not_wal();
  // `_switch_project`.
  void switch_project();

 signals:
  void db_writer_error(const QString& message);
  void db_data_committed(qint64 version);

 private:
  struct Relay {
    std::mutex mutex;
    ProjectSwitcher* target = nullptr;  // null once the switcher is gone
  };
  QWidget* window_;
  Hooks hooks_;
  std::shared_ptr<ProjectPrompts> prompts_;
  std::shared_ptr<Relay> relay_;
};

}  // namespace qv
