// The start-up sequence: from the application object to the running event
// loop, and the program's exit status. It applies the user's theme, sets the
// window icon, installs the dialog filter, has the project chosen (the welcome
// screen, or the question about the last project when the welcome screen
// cannot be shown), makes the project current, builds, registers, restores
// and shows the main window, and then enters the event loop.
//
// Every collaborator is injected (StartupServices), so the sequence is tested
// with fakes; program_startup_services() wires the program's own. The
// application object and the error handlers (steps 1 to 3) come first, in
// main(). An error of an unguarded step leaves run_startup unchanged, and
// main() turns it into exit status 1 after reporting it. GUI thread only.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/theme_tokens.h"
#include "qt/app/project_prompts.h"

class QWidget;

namespace qv {

class ProjectDatabase;

// What start-up asks of the main window. append_log may be called from any
// thread.
class StartupMainWindow {
 public:
  virtual ~StartupMainWindow() = default;
  virtual QWidget* widget() = 0;
  virtual void append_log(const std::string& message) = 0;
  virtual void restore_ui_state_from_db() = 0;
  virtual void warn_if_not_wal() = 0;
  virtual void apply_saved_layout() = 0;
  virtual void offer_shot_setup() = 0;
};

// What start-up asks of the welcome screen once a project was chosen on it.
class StartupWelcome {
 public:
  virtual ~StartupWelcome() = default;
  // Ends the welcome screen once the main window is on screen.
  virtual void finish(QWidget* main_window) = 0;
  virtual void close() = 0;
};

// The result of the project choice: (project, welcome screen still on
// screen), (project, none) from the fallback, or (none, none).
struct ProjectChoice {
  std::shared_ptr<ProjectDatabase> db;
  std::shared_ptr<StartupWelcome> welcome;
};

// The welcome screen's three operations.
struct WelcomeOps {
  std::function<ProjectChoice(const ThemeTokens& tokens, const std::string& version, bool animate)>
      choose_project_at_startup;
  std::function<bool(bool reduce_motion, bool remote)> motion_allowed;
  std::function<bool()> remote_session;
};
// Loads the welcome screen's operations; throws when they cannot be loaded.
using WelcomeLoader = std::function<WelcomeOps()>;

// Thrown by the loader of a program built without the welcome screen.
class WelcomeUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The collaborators of the fallback question.
struct LegacyChoiceServices {
  std::function<std::optional<std::string>()> get_last_project;
  std::shared_ptr<ProjectPrompts> prompts;
  std::function<std::shared_ptr<ProjectDatabase>(const std::string& path)> open_database;
  // The set-up dialog without a parent (open_project_interactively).
  std::function<std::shared_ptr<ProjectDatabase>()> open_project_interactively;
};

// `_choose_startup_project_legacy`: the question about the last project, then
// the set-up dialog; none when the user backed out. Errors of its boxes,
// dialog or opening reach the caller.
std::shared_ptr<ProjectDatabase> choose_startup_project_legacy(const LegacyChoiceServices& s);

// `_choose_startup_project`: the welcome screen's choice, unchanged; when it
// cannot be loaded, built or shown, its error report is appended to
// `welcome_failures` and the fallback's project is returned with no welcome
// screen. Raises only what the fallback raises.
ProjectChoice choose_startup_project(const WelcomeLoader& load_welcome,
                                     const LegacyChoiceServices& legacy,
                                     std::vector<std::string>& welcome_failures);

inline constexpr int SHOT_SETUP_DELAY_MS = 1500;
inline constexpr std::string_view WELCOME_NOT_CLOSED =
    "⚠️ The welcome screen did not close cleanly: ";
inline constexpr std::string_view WELCOME_NOT_SHOWN =
    "⚠️ The welcome screen could not be shown; the previous start-up was used instead:\n";

struct StartupServices {
  std::function<void()> apply_saved_theme;          // step 4
  std::function<std::optional<QIcon>()> logo_icon;  // step 5; empty: no logo service
  std::function<void()> install_dialog_filter;      // step 6
  std::function<ProjectChoice(std::vector<std::string>& welcome_failures)> choose_project;  // 7
  std::function<void(std::shared_ptr<ProjectDatabase>)> set_project_db;  // step 9
  std::function<void(ProjectDatabase&)> migrate_legacy_settings;         // step 10
  std::function<std::unique_ptr<StartupMainWindow>(std::shared_ptr<ProjectDatabase>)>
      make_main_window;                                          // step 11
  std::function<void(StartupMainWindow&)> register_main_window;  // step 12
  int shot_setup_delay_ms = SHOT_SETUP_DELAY_MS;                 // step 16
  std::function<int()> exec;                                     // step 20
};

// Steps 4 to 20. Returns 0 when no project was chosen, else the event loop's
// status once it has ended (the main window is destroyed before returning).
int run_startup(const StartupServices& s);
// run_startup, where an error that no step handles is reported by the
// uncaught-error handler and gives status 1; a main window built by then is
// never shown.
int run_startup_guarded(const StartupServices& s);

}  // namespace qv
