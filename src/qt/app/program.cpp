#include "qt/app/program.h"

#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/app/app_log.h"
#include "core/app/app_state.h"
#include "core/app/uncaught.h"
#include "core/config/gun_map.h"
#include "core/db/project_db.h"
#include "core/db/settings_store.h"
#include "qt/app/app_logo_qt.h"
#include "qt/app/dialog_filter.h"
#include "qt/app/error_handlers.h"
#include "qt/app/lingering_threads.h"
#include "qt/app/project_setup_dialog.h"
#include "qt/app/quorvane_window.h"
#include "qt/app/theme.h"
#include "qt/app/welcome_window.h"

namespace qv {

std::filesystem::path side_file(const std::string& name) {
  const QString file = QString::fromStdString(name);
  for (auto type : {QStandardPaths::AppConfigLocation, QStandardPaths::AppDataLocation}) {
    const QString found = QStandardPaths::locate(type, file);
    if (!found.isEmpty()) return found.toStdString();
  }
  return std::filesystem::path(
             QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).toStdString()) /
         name;
}

void locate_side_files() {
  settings_store::set_settings_file(side_file(std::string(settings_store::SETTINGS_FILE)));
  gun_map::set_script_dir(side_file("gun_map.txt").parent_path());
}

StartupServices program_startup_services() {
  StartupServices s;
  s.apply_saved_theme = [] { apply_app_theme(get_saved_theme_name(), false); };
  s.logo_icon = [] { return get_logo_icon(); };
  s.install_dialog_filter = [] {
    install_dialog_filter(*qobject_cast<QApplication*>(QCoreApplication::instance()));
  };
  s.choose_project = [](std::vector<std::string>& welcome_failures) {
    LegacyChoiceServices legacy;
    legacy.get_last_project = [] { return app_state::get_last_project(); };
    legacy.prompts = qt_project_prompts();
    legacy.open_database = [](const std::string& path) {
      return std::make_shared<ProjectDatabase>(path);
    };
    legacy.open_project_interactively = [] { return open_project_interactively(); };
    return choose_startup_project(welcome::welcome_startup_ops, legacy, welcome_failures);
  };
  s.set_project_db = [](std::shared_ptr<ProjectDatabase> db) {
    settings_store::set_project_db(std::move(db));
  };
  s.migrate_legacy_settings = [](ProjectDatabase& db) {
    db.migrate_json_settings(settings_store::settings_file().string());
  };
  s.make_main_window = [](std::shared_ptr<ProjectDatabase> db) {
    return std::make_unique<QuorvaneWindow>(std::move(db));
  };
  s.register_main_window = [](StartupMainWindow&) {
    // The log's own entry, which any thread may call, outlives the window.
    uncaught::register_main_window([](std::string_view message) { append_log(message); });
  };
  s.exec = [] { return QApplication::exec(); };
  return s;
}

int run_program(int argc, char** argv) {
  QuorvaneApplication app(argc, argv);  // 1
  QApplication::setOrganizationName("Velmora");
  QApplication::setApplicationName("Quorvane");
  install_error_handlers();  // 2, 3
  locate_side_files();
  const int status = run_startup_guarded(program_startup_services());
  if (!lingering::wait_all(lingering::LAST_BOUND_MS)) {
    // A worker still runs: destroying what it uses could crash it, so the
    // program leaves without any destructor. The database was closed, and
    // its queued rows stored, when the window closed.
    std::cerr << "⚠️ The processing thread did not end within "
              << lingering::LAST_BOUND_MS / 1000 << " s of closing; leaving without it."
              << std::endl;
    std::fflush(nullptr);
    std::_Exit(status);
  }
  settings_store::set_project_db(nullptr);
  return status;
}

}  // namespace qv
