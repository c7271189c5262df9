#include "qt/app/startup.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "core/app/app_info.h"
#include "core/app/themes.h"
#include "core/app/uncaught.h"
#include "core/db/project_db.h"
#include "qt/app/theme.h"

namespace qv {

std::shared_ptr<ProjectDatabase> choose_startup_project_legacy(const LegacyChoiceServices& s) {
  std::shared_ptr<ProjectDatabase> db;
  if (const std::optional<std::string> last = s.get_last_project()) {
    const QString path = QString::fromStdString(*last);
    const auto answer =
        s.prompts->question(nullptr, "Quorvane - Project",
                            "Open the last project?\n\n" + path +
                                "\n\n(Choose 'No' to create/open a different project)",
                            true);
    if (answer == ProjectPrompts::Answer::cancel) return nullptr;
    if (answer == ProjectPrompts::Answer::yes) {
      try {
        db = s.open_database(*last);
      } catch (...) {
        s.prompts->warning(
            nullptr, "Project",
            "Could not open last project:\n" +
                QString::fromStdString(uncaught::message_of(std::current_exception())));
        db = nullptr;
      }
    }
  }
  if (!db) db = s.open_project_interactively();
  if (!db) {
    s.prompts->information(nullptr, "Quorvane", "No project selected - the application will exit.");
    return nullptr;
  }
  return db;
}

ProjectChoice choose_startup_project(const WelcomeLoader& load_welcome,
                                     const LegacyChoiceServices& legacy,
                                     std::vector<std::string>& welcome_failures) {
  try {
    if (!load_welcome)
      throw WelcomeUnavailable("the welcome screen is not built into this program");
    const WelcomeOps ops = load_welcome();
    const ThemeTokens& tokens = themes::theme_tokens();
    const std::string version(app_info::APP_VERSION);
    const bool animate = ops.motion_allowed(get_reduce_motion(), ops.remote_session());
    return ops.choose_project_at_startup(tokens, version, animate);
  } catch (...) {
    welcome_failures.push_back(uncaught::error_report(
        std::current_exception(), "in choose_startup_project, showing the welcome screen"));
  }
  return ProjectChoice{choose_startup_project_legacy(legacy), nullptr};
}

int run_startup(const StartupServices& s) {
  s.apply_saved_theme();  // 4
  try {                   // 5: a program without its logo simply has no icon
    if (s.logo_icon) {
      if (std::optional<QIcon> icon = s.logo_icon()) QApplication::setWindowIcon(*icon);
    }
  } catch (...) {
  }
  s.install_dialog_filter();  // 6

  std::vector<std::string> welcome_failures;
  ProjectChoice choice = s.choose_project(welcome_failures);  // 7
  if (!choice.db) return 0;                                   // 8

  s.set_project_db(choice.db);                                                // 9
  s.migrate_legacy_settings(*choice.db);                                      // 10
  std::unique_ptr<StartupMainWindow> window = s.make_main_window(choice.db);  // 11
  s.register_main_window(*window);                                            // 12
  window->restore_ui_state_from_db();                                         // 13
  window->warn_if_not_wal();                                                  // 14
  window->apply_saved_layout();                                               // 15
  StartupMainWindow* w = window.get();  // 16: the window is the timer's context
  QTimer::singleShot(s.shot_setup_delay_ms, window->widget(), [w] { w->offer_shot_setup(); });
  window->widget()->show();  // 17

  if (choice.welcome) {  // 18
    try {
      choice.welcome->finish(window->widget());
    } catch (...) {
      window->append_log(std::string(WELCOME_NOT_CLOSED) +
                         uncaught::message_of(std::current_exception()));
      try {
        choice.welcome->close();
      } catch (...) {
      }
    }
  }
  for (const std::string& report : welcome_failures)  // 19
    window->append_log(std::string(WELCOME_NOT_SHOWN) + report);

  return s.exec();  // 20
}

int run_startup_guarded(const StartupServices& s) {
  try {
    return run_startup(s);
  } catch (...) {
    uncaught::log_uncaught(std::current_exception(), "in the start-up sequence");
    return 1;
  }
}

}  // namespace qv
