// The welcome screen: the window the program shows at start-up, before the
// main window exists. It greets the user, offers the last project on its
// Continue button and the other recent ones as cards with their last line
// and shot count, offers New and Open, what is new in this version and the
// manuals, and hands the opened project database to the start-up.
//
// Promises:
// - No project file is touched on the GUI thread before the user picks a
//   project: every stored project is read by a "welcome-read" thread of its
//   own (read-only, never through ProjectDatabase), whose result is posted to
//   the GUI thread through a relay that outlives every window and is dropped
//   there when the window's bridge is gone. A stalled drive holds only its
//   own thread.
// - A stored project is opened only once its file has been seen, and the
//   opener looks at the file once more (bounded) just before the open, so a
//   stale recent entry never becomes an empty database.
// - Once the entrance is over and every detail asked for at construction has
//   arrived or timed out, no timer and no animation of the window runs.
// - It is a plain top-level QWidget, never a dialog, so the dialog filter of
//   the start-up never shows it twice.
//
// Every collaborator (reader, opener, creator, the two questions, the clock,
// the logo, the manual, the message boxes) can be handed in; each falls back
// to the program's own. GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/app/project_probe.h"
#include "core/app/theme_tokens.h"
#include "core/app/welcome.h"
#include "qt/app/project_prompts.h"
#include "qt/app/startup.h"

class QAbstractAnimation;
class QFrame;
class QLabel;
class QParallelAnimationGroup;
class QPropertyAnimation;
class QPushButton;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace qv {

class ProjectDatabase;

namespace welcome {

class ContinueButton;
class HeroBand;
class ProjectCard;

inline constexpr int MAX_CARDS = 3;
inline constexpr int DETAILS_TIMEOUT_MS = 5000;
inline constexpr int ANSWER_TIMEOUT_MS = 10000;
inline constexpr int FADE_IN_MS = 220;
inline constexpr int TRACE_MS = 1200;
inline constexpr int RISE_FIRST_MS = 140;
inline constexpr int RISE_STAGGER_MS = 45;
inline constexpr int RISE_MS = 460;
inline constexpr int PULSE_MS = 1600;
inline constexpr int FADE_OUT_MS = 150;

// The message of a last-moment check that found no file.
inline constexpr std::string_view NOT_THERE_MESSAGE =
    "the file is not there any more, or its drive is not answering";

// Longest look at a picked project's file just before it is opened.
inline constexpr double OPEN_CHECK_TIMEOUT_S = 5.0;

// Thrown by open_project when the file is not there (or did not answer).
class ProjectNotFound : public std::runtime_error {
 public:
  ProjectNotFound() : std::runtime_error(std::string(NOT_THERE_MESSAGE)) {}
};

// Opens the project database at `path` after a look, on the program's bounded
// filesystem probe pool, that it is an existing regular file (skipped with
// `create`, which makes the database and its folder). A look that does not
// end within `check_timeout_s` counts as no file. ProjectDatabase's own
// failures pass unchanged.
std::shared_ptr<ProjectDatabase> open_project(const std::string& path, bool create = false,
                                              double check_timeout_s = OPEN_CHECK_TIMEOUT_S);
std::shared_ptr<ProjectDatabase> create_project(const std::string& path);

using Opener = std::function<std::shared_ptr<ProjectDatabase>(const std::string& path)>;
// (new database path, project to import settings from), or none.
using NewProjectQuestion =
    std::function<std::optional<std::pair<std::string, std::optional<std::string>>>()>;
using OpenQuestion = std::function<std::optional<std::string>()>;
using LocalClock = std::function<LocalDateTime()>;
// The program's logo as PNG bytes; throws when it cannot be had.
using LogoSource = std::function<QByteArray()>;
// Opens (or raises) the in-app manual owned by the parent; throws on failure.
using HelpOpener = std::function<void(QWidget* parent)>;

// The constructor's arguments, each given by name.
struct WelcomeArgs {
  ThemeTokens tokens;
  std::string version;
  std::optional<std::string> last;
  std::vector<std::string> recent;
  std::optional<std::map<std::string, std::string>> manuals;
  bool animate = false;
  ProjectReader reader;        // default read_project_info
  Opener opener;               // default open_project
  Opener creator;              // default: the opener when one is given, else create_project
  NewProjectQuestion ask_new;  // default: the set-up dialog, create-only
  OpenQuestion ask_open;       // default: an open-file dialog
  LocalClock now;              // default: the local clock
  LogoSource logo;             // default: the program's logo (get_logo_bytes)
  HelpOpener show_help;        // default: the in-app manual (show_help_dialog)
  std::shared_ptr<ProjectPrompts> prompts;  // message boxes and file choosers
  QWidget* parent = nullptr;
};

// Carries a ProjectInfo to the GUI thread; a child of its window.
class InfoBridge : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 signals:
  void ready(const qv::welcome::ProjectInfo& info);
};

class WelcomeWindow : public QWidget {
  Q_OBJECT
 public:
  explicit WelcomeWindow(WelcomeArgs args);
  ~WelcomeWindow() override;

  // Called by the start-up once the main window is on screen: fades the
  // window out (at once without motion), closes and deletes it. The argument
  // is not read. A second call does nothing.
  void finish(QWidget* main_window = nullptr);

  // The opened project, set just before `chosen`.
  std::shared_ptr<ProjectDatabase> chosen_db;

  // ---- operations (public so that tests drive them as the user would) ----
  void _request_read(const std::string& path);
  void _on_info(const ProjectInfo& info);
  void _show_info(const ProjectInfo& info);
  void _details_timed_out();
  void _continue();
  void _choose(const std::string& path);
  void _open_if_seen(const ProjectInfo& info);
  void _answer_timed_out();
  void _start_open(const std::string& path,
                   const std::optional<std::string>& import_from = std::nullopt,
                   bool create = false);
  void _do_open();
  void _new_project();
  void _open_existing();
  std::optional<std::pair<std::string, std::optional<std::string>>> _ask_new_project();
  std::optional<std::string> _ask_open_project();
  void _open_help();
  void _set_status(const QString& text, bool error = false);
  void _set_busy(bool busy, const std::optional<std::string>& path = std::nullopt);
  void _play_entrance();
  void _entrance_done();
  void _settle();
  void _sync_pulse();
  void _pulse_to(double level);
  void _stop_motion();
  void _faded_out();

  // ---- inputs and state (written only by the operations above) ----
  ThemeTokens _tokens;
  std::string _version;
  bool _animate = false;
  std::map<std::string, std::string> _manuals;
  std::vector<std::string> _all_paths;
  std::optional<std::string> _continue_path;
  std::vector<std::string> _card_paths;
  bool _closed = false;
  bool _busy = false;
  bool _gave_up = false;
  std::optional<std::string> _pending;
  std::optional<std::string> _open_path;
  bool _open_create = false;
  std::optional<std::string> _import_from;
  std::map<std::string, ProjectInfo> _infos;
  std::set<std::string> _reading;
  std::map<std::string, ProjectCard*> _cards;
  std::vector<QWidget*> _blocks;
  bool _entered = false;
  QPointer<QParallelAnimationGroup> _entrance;
  QPointer<QVariantAnimation> _pulse;
  QPointer<QPropertyAnimation> _fade_out;
  InfoBridge* _bridge = nullptr;
  QTimer* _details_timer = nullptr;
  QTimer* _answer_timer = nullptr;
  QTimer* _open_timer = nullptr;

  // ---- widgets ----
  HeroBand* hero = nullptr;
  QWidget* hello = nullptr;
  QLabel* lbl_logo = nullptr;  // none when no logo could be had
  QLabel* lbl_greeting = nullptr;
  QLabel* lbl_sub = nullptr;
  ContinueButton* btn_go = nullptr;
  QLabel* lbl_status = nullptr;
  QWidget* head = nullptr;
  QLabel* lbl_section = nullptr;
  QToolButton* btn_all = nullptr;
  ProjectCard* card_new = nullptr;
  ProjectCard* card_open = nullptr;
  QFrame* tile_news = nullptr;  // none when this version has no news
  QFrame* tile_help = nullptr;
  QPushButton* btn_help = nullptr;
  std::map<std::string, QPushButton*> manual_links;

 signals:
  void chosen();
  void closed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void _build();
  void _apply_style();
  QLabel* _logo_label();
  QFrame* _tile(const QString& title);
  QPushButton* _link(const QString& text, std::function<void()> slot);
  QTimer* _single_shot(int msec, void (WelcomeWindow::*slot)());
  void _stop_and_drop(QAbstractAnimation* animation);

  ProjectReader _reader;
  Opener _opener;
  Opener _creator;
  NewProjectQuestion _ask_new;
  OpenQuestion _ask_open;
  LocalClock _now;
  LogoSource _logo;
  HelpOpener _show_help;
  std::shared_ptr<ProjectPrompts> _prompts;
};

// The start-up's project choice: reads the stored projects, shows the
// welcome screen and waits in a local event loop until a project was opened
// (returns it with the window, still on screen and busy until its `finish`)
// or the window was closed (returns two nones). Errors of building or showing
// the window reach the caller as exceptions.
struct StartupChoice {
  std::shared_ptr<ProjectDatabase> db;
  QPointer<WelcomeWindow> window;
};
StartupChoice choose_project_at_startup(const ThemeTokens& tokens, const std::string& version,
                                        bool animate = false);

// The welcome screen's operations as the start-up's project choice asks for
// them: its choice hands back the window as the start-up's StartupWelcome,
// which forwards `finish` and `close` while the window still exists.
WelcomeOps welcome_startup_ops();

// The folders searched for the manuals: beside the executable (and its
// bundle), then the per-user and system data locations of the program.
std::vector<std::string> welcome_manual_dirs();

}  // namespace welcome
}  // namespace qv

Q_DECLARE_METATYPE(qv::welcome::ProjectInfo)
