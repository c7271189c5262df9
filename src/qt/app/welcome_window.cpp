#include "qt/app/welcome_window.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QParallelAnimationGroup>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "core/app/app_logo.h"
#include "core/app/app_state.h"
#include "core/app/themes.h"
#include "core/common/thread_name.h"
#include "core/db/project_db.h"
#include "core/processing/fs_inventory.h"
#include "qt/app/help_manual.h"
#include "qt/app/project_setup_dialog.h"
#include "qt/app/welcome_widgets.h"
#include "qt/common/guarded.h"

namespace qv::welcome {
namespace {

const QString DB_FILTER = QStringLiteral("SQLite DB (*.db *.sqlite *.sqlite3);;All files (*)");

QString q(const std::string& text) { return QString::fromStdString(text); }

// A guarded slot that ignores the signal's arguments.
template <class F>
auto on(F f) {
  return guard([f = std::move(f)](auto&&...) mutable { f(); });
}
QString name_of(const std::string& path) { return q(project_name(path)); }

// Receives every reader thread's post on the GUI thread. It is never
// deleted, so a thread that finishes after its window (or every window) is
// gone still has a live object to post to; the post itself looks the
// window's bridge up and drops the result when the bridge is gone.
QObject* info_relay() {
  static QObject* relay = new QObject;
  return relay;
}

// The window's style sheet; braces of the rules are doubled for tstyle.
constexpr std::string_view STYLE_SHEET = R"(
QWidget#welcome {{ background: {bg}; }}
QLabel#welcomeGreeting {{ color: {text}; font-size: 30px; font-weight: 600; background: transparent; }}
QLabel#welcomeSub {{ color: {muted}; font-size: 13px; background: transparent; }}
QPushButton#welcomeGo {{ background: {go}; border: 1px solid {go}; border-radius: 10px; }}
QPushButton#welcomeGo:hover {{ background: {go_hov}; border: 1px solid {go_hov}; }}
QLabel#welcomeGoTitle {{ color: {accent_txt}; font-size: 14px; font-weight: 600; background: transparent; }}
QLabel#welcomeGoDetail {{ color: {accent_txt}; font-size: 12px; background: transparent; }}
QLabel#welcomeGoHint {{ color: {accent_txt}; border: 1px solid {accent_txt}; border-radius: 5px; padding: 3px 7px; font-size: 12px; background: transparent; }}
QLabel#welcomeStatus {{ color: {muted}; font-size: 12px; background: transparent; }}
QLabel#welcomeSection {{ color: {muted}; font-size: 11px; font-weight: bold; letter-spacing: 1.2px; background: transparent; }}
QLabel#welcomeCardName {{ color: {text}; font-size: 13px; font-weight: 600; background: transparent; }}
QLabel#welcomeCardLine {{ color: {text}; font-size: 12px; background: transparent; }}
QLabel#welcomeCardDim {{ color: {muted}; font-size: 12px; background: transparent; }}
QFrame#welcomeTile {{ background: {surface}; border: 1px solid {border_soft}; border-radius: 12px; }}
QLabel#welcomeNews {{ color: {muted}; font-size: 12px; background: transparent; }}
QPushButton#welcomeLink {{ background: transparent; border: none; color: {accent}; text-align: left; padding: 2px 0; font-size: 12px; font-weight: normal; }}
QPushButton#welcomeLink:hover {{ color: {accent_hov}; border: none; }}
QToolButton#welcomeAll {{ background: transparent; border: none; color: {muted}; font-size: 12px; }}
QToolButton#welcomeAll:hover {{ color: {text}; }}
QToolButton#welcomeAll::menu-indicator {{ image: none; }}
)";

}  // namespace

// ---- opening -------------------------------------------------------------------

std::shared_ptr<ProjectDatabase> open_project(const std::string& path, bool create,
                                              double check_timeout_s) {
  if (!create) {
    // A stale path must never reach the constructor, which would make an
    // empty database there; a drive that does not answer counts as gone.
    bool file = false;
    try {
      file = fs_inventory::_call_with_timeout(
          [path] {
            std::error_code ec;
            return std::filesystem::is_regular_file(path, ec);
          },
          check_timeout_s);
    } catch (...) {
      file = false;
    }
    if (!file) throw ProjectNotFound();
  }
  return std::make_shared<ProjectDatabase>(path);
}

std::shared_ptr<ProjectDatabase> create_project(const std::string& path) {
  return open_project(path, true);
}

// ---- construction ----------------------------------------------------------------

WelcomeWindow::WelcomeWindow(WelcomeArgs a) : QWidget(a.parent) {
  _tokens = a.tokens;
  _version = a.version;
  _animate = a.animate;
  _reader = a.reader ? a.reader : ProjectReader(read_project_info);
  _opener = a.opener ? a.opener : Opener([](const std::string& p) { return open_project(p); });
  _creator = a.creator ? a.creator : a.opener ? a.opener : Opener(create_project);
  _ask_new = a.ask_new ? a.ask_new : NewProjectQuestion([this] { return _ask_new_project(); });
  _ask_open = a.ask_open ? a.ask_open : OpenQuestion([this] { return _ask_open_project(); });
  _now = a.now ? a.now : LocalClock(local_now);
  _manuals = a.manuals.value_or(std::map<std::string, std::string>{});
  _logo = a.logo ? a.logo : LogoSource([] {
    const std::string bytes = app_logo::get_logo_bytes();
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
  });
  _show_help =
      a.show_help ? a.show_help : HelpOpener([](QWidget* parent) { show_help_dialog(parent); });
  _prompts = a.prompts ? a.prompts : qt_project_prompts();

  _all_paths = ordered_projects(a.last, a.recent);
  if (!_all_paths.empty()) _continue_path = _all_paths.front();
  for (std::size_t i = 1; i < _all_paths.size() && _card_paths.size() < MAX_CARDS; ++i)
    _card_paths.push_back(_all_paths[i]);

  setObjectName("welcome");
  setWindowTitle("Quorvane");
  setAttribute(Qt::WA_StyledBackground, true);
  _build();
  _apply_style();
  const int floor = std::max(860, minimumSizeHint().width());
  setMinimumSize(floor, 540);
  resize(std::max(920, floor), 580);

  info_relay();  // made here, on the GUI thread, before any reader posts to it
  _bridge = new InfoBridge(this);
  connect(_bridge, &InfoBridge::ready, this, &WelcomeWindow::_on_info);
  _details_timer = _single_shot(DETAILS_TIMEOUT_MS, &WelcomeWindow::_details_timed_out);
  _answer_timer = _single_shot(ANSWER_TIMEOUT_MS, &WelcomeWindow::_answer_timed_out);
  _open_timer = _single_shot(0, &WelcomeWindow::_do_open);

  std::vector<std::string> first_reads;
  if (_continue_path) first_reads.push_back(*_continue_path);
  first_reads.insert(first_reads.end(), _card_paths.begin(), _card_paths.end());
  for (const std::string& path : first_reads) {
    if (!path.empty()) _request_read(path);
  }
  if (!_reading.empty()) _details_timer->start();

  if (_animate) {
    setWindowOpacity(0.0);
    hero->set_progress(0.0);
  }
}

WelcomeWindow::~WelcomeWindow() = default;

QTimer* WelcomeWindow::_single_shot(int msec, void (WelcomeWindow::*slot)()) {
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setInterval(msec);
  connect(timer, &QTimer::timeout, this, on([this, slot] { (this->*slot)(); }));
  return timer;
}

// ---- layout and style ----------------------------------------------------------------

void WelcomeWindow::_build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  hero = new HeroBand(_tokens, this);
  auto* band = new QHBoxLayout(hero);
  band->setContentsMargins(28, 26, 28, 0);
  band->setSpacing(24);
  hello = new QWidget(hero);
  auto* hello_row = new QHBoxLayout(hello);
  hello_row->setContentsMargins(0, 0, 0, 0);
  hello_row->setSpacing(16);
  lbl_logo = _logo_label();
  if (lbl_logo) hello_row->addWidget(lbl_logo, 0, Qt::AlignTop);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  const bool first_run = !_continue_path;
  lbl_greeting =
      new QLabel(first_run ? QString("Welcome to Quorvane") : q(greeting_for(_now().hour)), hello);
  lbl_greeting->setObjectName("welcomeGreeting");
  lbl_sub = new QLabel(
      (first_run ? QString("Version %1") : QString("Quorvane %1")).arg(q(_version)), hello);
  lbl_sub->setObjectName("welcomeSub");
  col->addWidget(lbl_greeting);
  col->addWidget(lbl_sub);
  col->addStretch(1);
  hello_row->addLayout(col, 1);
  band->addWidget(hello, 1, Qt::AlignTop);

  btn_go = new ContinueButton(first_run ? GO_W_FIRST : GO_W, hero);
  if (first_run) {
    btn_go->set_text("Create your first project\u2026");
    btn_go->fit_title();
    connect(btn_go, &QPushButton::clicked, this, on([this] { _new_project(); }));
  } else {
    btn_go->set_text(QString("Continue %1").arg(name_of(*_continue_path)));
    connect(btn_go, &QPushButton::clicked, this, on([this] { _continue(); }));
  }
  band->addWidget(btn_go, 0, Qt::AlignTop);
  root->addWidget(hero);
  _blocks.push_back(hello);
  _blocks.push_back(btn_go);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(24, 8, 24, 18);
  body->setSpacing(8);
  root->addLayout(body, 1);

  lbl_status = new QLabel(this);
  lbl_status->setObjectName("welcomeStatus");
  lbl_status->setFixedHeight(20);
  body->addWidget(lbl_status);

  head = new QWidget(this);
  auto* head_row = new QHBoxLayout(head);
  head_row->setContentsMargins(0, 0, 0, 0);
  lbl_section = new QLabel(_card_paths.empty() ? "PROJECTS" : "RECENT PROJECTS", head);
  lbl_section->setObjectName("welcomeSection");
  head_row->addWidget(lbl_section);
  head_row->addStretch(1);
  btn_all = new QToolButton(head);
  btn_all->setObjectName("welcomeAll");
  btn_all->setText("All recent \u25be");
  btn_all->setCursor(Qt::PointingHandCursor);
  btn_all->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(btn_all);
  for (const std::string& path : _all_paths) {
    QAction* action = menu->addAction(q(path));
    connect(action, &QAction::triggered, this, on([this, path] { _choose(path); }));
  }
  btn_all->setMenu(menu);
  btn_all->setVisible(!_all_paths.empty());
  head_row->addWidget(btn_all);
  body->addWidget(head);
  _blocks.push_back(head);

  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  for (const std::string& path : _card_paths) {
    auto* card = new ProjectCard(_tokens, name_of(path), "project", _animate, this);
    card->setToolTip(q(path));
    connect(card, &ProjectCard::clicked, this, on([this, path] { _choose(path); }));
    _cards[path] = card;
    row->addWidget(card, 1);
    _blocks.push_back(card);
  }
  card_new = new ProjectCard(_tokens, "New project\u2026", "new", _animate, this);
  connect(card_new, &ProjectCard::clicked, this, on([this] { _new_project(); }));
  card_open = new ProjectCard(_tokens, "Open existing\u2026", "open", _animate, this);
  connect(card_open, &ProjectCard::clicked, this, on([this] { _open_existing(); }));
  row->addWidget(card_new, 1);
  row->addWidget(card_open, 1);
  _blocks.push_back(card_new);
  _blocks.push_back(card_open);
  // Five equal units whatever the number of stored projects.
  if (static_cast<int>(_card_paths.size()) < MAX_CARDS)
    row->addStretch(MAX_CARDS - static_cast<int>(_card_paths.size()));
  body->addLayout(row);
  body->addStretch(1);

  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(12);
  if (const std::optional<News> news = whats_new(_version)) {
    tile_news = _tile(QString("WHAT'S NEW IN %1").arg(q(news->key)));
    for (const std::string& bullet : news->bullets) {
      auto* label = new QLabel("\u2022  " + q(bullet), tile_news);
      label->setObjectName("welcomeNews");
      label->setWordWrap(true);
      tile_news->layout()->addWidget(label);
    }
    static_cast<QVBoxLayout*>(tile_news->layout())->addStretch(1);
    tiles->addWidget(tile_news, 3);
    _blocks.push_back(tile_news);
  }
  tile_help = _tile("MANUALS AND HELP");
  btn_help = _link("Help    F1", [this] { _open_help(); });
  tile_help->layout()->addWidget(btn_help);
  for (const Manual& manual : MANUALS) {
    const auto found = _manuals.find(std::string(manual.label));
    if (found == _manuals.end()) continue;
    const QString file = q(found->second);
    QPushButton* link =
        _link(QString::fromUtf8(manual.label.data(), static_cast<int>(manual.label.size())),
              [file] { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); });
    manual_links[std::string(manual.label)] = link;
    tile_help->layout()->addWidget(link);
  }
  static_cast<QVBoxLayout*>(tile_help->layout())->addStretch(1);
  tiles->addWidget(tile_help, 2);
  _blocks.push_back(tile_help);
  body->addLayout(tiles);

  btn_go->setFocus();
}

QLabel* WelcomeWindow::_logo_label() {
  QPixmap pixmap;
  try {
    if (!pixmap.loadFromData(_logo())) return nullptr;
  } catch (...) {
    // No logo to be had: the greeting row starts with the greeting.
    return nullptr;
  }
  const double ratio = devicePixelRatioF();
  const int side = static_cast<int>(std::nearbyint(72 * ratio));
  QPixmap scaled = pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(ratio);
  auto* label = new QLabel;
  label->setPixmap(scaled);
  label->setFixedSize(72, 72);
  return label;
}

QFrame* WelcomeWindow::_tile(const QString& title) {
  auto* frame = new QFrame(this);
  frame->setObjectName("welcomeTile");
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(5);
  auto* heading = new QLabel(title, frame);
  heading->setObjectName("welcomeSection");
  layout->addWidget(heading);
  return frame;
}

QPushButton* WelcomeWindow::_link(const QString& text, std::function<void()> slot) {
  auto* button = new QPushButton(text, this);
  button->setObjectName("welcomeLink");
  button->setCursor(Qt::PointingHandCursor);
  button->setFlat(true);
  connect(button, &QPushButton::clicked, this, on([slot = std::move(slot)] { slot(); }));
  return button;
}

void WelcomeWindow::_apply_style() {
  ThemeTokens t = _tokens;
  const QColor accent = token_color(t, "accent");
  const QColor black("#000000");
  if (token_color(t, "accent_txt").lightnessF() > 0.5) {
    t["go"] = mix(accent, black, 0.22).name().toStdString();
    t["go_hov"] = mix(accent, black, 0.12).name().toStdString();
  } else {
    t["go"] = token_or(t, "accent", "#000000");
    t["go_hov"] = token_or(t, "accent_hov", "#000000");
  }
  setStyleSheet(q(themes::tstyle(STYLE_SHEET, t)));
}

// ---- project details ------------------------------------------------------------------

void WelcomeWindow::_request_read(const std::string& path) {
  if (_reading.count(path) || _infos.count(path)) return;
  _reading.insert(path);
  QPointer<InfoBridge> bridge = _bridge;
  QObject* relay = info_relay();
  auto deliver = [bridge, relay](const ProjectInfo& info) {
    QMetaObject::invokeMethod(
        relay,
        [bridge, info] {
          if (bridge) emit bridge->ready(info);
        },
        Qt::QueuedConnection);
  };
  try {
    std::thread([reader = _reader, path, deliver] {
      name_this_thread("welcome-read");
      read_into(reader, path, deliver);
    }).detach();
  } catch (const std::exception& e) {
    // No thread to read with: the project counts as unreachable.
    ProjectInfo info;
    info.path = path;
    info.state = std::string(INFO_ERROR);
    info.error = e.what();
    deliver(info);
  }
}

void WelcomeWindow::_on_info(const ProjectInfo& info) {
  guarded([&] {
    if (_closed) return;
    _reading.erase(info.path);
    _infos[info.path] = info;
    _show_info(info);
    if (_reading.empty()) _details_timer->stop();
    _sync_pulse();
    if (_pending && *_pending == info.path) {
      _pending.reset();
      _answer_timer->stop();
      _open_if_seen(info);
    }
  });
}

void WelcomeWindow::_show_info(const ProjectInfo& info) {
  const LocalDateTime now = _now();
  const QString detail = q(continue_detail(info, now));
  if (_continue_path && info.path == *_continue_path && !_busy)
    btn_go->set_text(QString("Continue %1").arg(name_of(info.path)), detail);
  const auto it = _cards.find(info.path);
  if (it == _cards.end()) return;
  const auto [one, two] = card_lines(info, now);
  it->second->set_lines(q(one), q(two), info.state == INFO_MISSING);
  QStringList tip;
  for (const QString& part : {q(info.path), detail}) {
    if (!part.isEmpty()) tip << part;
  }
  it->second->setToolTip(tip.join("\n"));
}

void WelcomeWindow::_details_timed_out() {
  _gave_up = true;
  for (const auto& [path, card] : _cards) {
    if (!_infos.count(path)) card->set_lines("Details unavailable");
  }
  _sync_pulse();
}

// ---- picking and opening ------------------------------------------------------------------

void WelcomeWindow::_continue() {
  if (!_continue_path) {
    _new_project();
    return;
  }
  _choose(*_continue_path);
}

void WelcomeWindow::_choose(const std::string& path) {
  if (_busy || _closed) return;
  if (const auto it = _infos.find(path); it != _infos.end()) {
    if (it->second.seen()) {
      const ProjectInfo info = it->second;
      _open_if_seen(info);
      return;
    }
    // The file may be back: read it again rather than trust the old answer.
    _infos.erase(it);
  }
  _pending = path;
  _set_busy(true, path);
  _request_read(path);
  _answer_timer->start();
}

void WelcomeWindow::_open_if_seen(const ProjectInfo& info) {
  const QString name = name_of(info.path);
  if (info.state == INFO_MISSING) {
    _set_busy(false);
    _set_status(QString("%1 was not found: %2").arg(name, q(info.path)), true);
  } else if (!info.seen()) {
    _set_busy(false);
    _set_status(QString("%1 could not be reached: %2").arg(name, q(info.error)), true);
  } else {
    _start_open(info.path);
  }
}

void WelcomeWindow::_answer_timed_out() {
  const std::optional<std::string> path = std::exchange(_pending, std::nullopt);
  _set_busy(false);
  if (path)
    _set_status(QString("The drive holding %1 is not answering.").arg(name_of(*path)), true);
}

void WelcomeWindow::_start_open(const std::string& path,
                                const std::optional<std::string>& import_from, bool create) {
  _set_busy(true, path);
  _open_path = path;
  _open_create = create;
  _import_from = import_from;
  _open_timer->start();
}

void WelcomeWindow::_do_open() {
  const std::optional<std::string> path = std::exchange(_open_path, std::nullopt);
  const std::optional<std::string> source = std::exchange(_import_from, std::nullopt);
  if (!path || _closed) return;
  std::shared_ptr<ProjectDatabase> db;
  QString failure;
  try {
    db = _open_create ? _creator(*path) : _opener(*path);
    if (!db) failure = "no project database was opened";
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  } catch (...) {
    failure = "unknown error";
  }
  if (!db) {
    _set_busy(false);
    _set_status(QString("Could not open %1: %2").arg(name_of(*path), failure), true);
    // Show what the project looks like now; nothing is pending, so the new
    // answer opens nothing.
    _infos.erase(*path);
    _request_read(*path);
    return;
  }
  std::error_code ec;
  if (source && !source->empty() && std::filesystem::is_regular_file(*source, ec)) {
    try {
      const long long n = db->import_settings_from(*source);
      _prompts->information(this, "Settings imported",
                            QString("Imported %1 setting(s) from\n%2").arg(n).arg(q(*source)));
    } catch (const std::exception& e) {
      _prompts->warning(this, "Import failed", QString::fromUtf8(e.what()));
    }
  }
  chosen_db = db;
  emit chosen();
}

void WelcomeWindow::_new_project() {
  if (_busy || _closed) return;
  const auto answer = _ask_new();
  if (!answer) return;
  _start_open(answer->first, answer->second, true);
}

void WelcomeWindow::_open_existing() {
  if (_busy || _closed) return;
  const std::optional<std::string> path = _ask_open();
  if (!path) return;
  _start_open(*path);
}

std::optional<std::pair<std::string, std::optional<std::string>>>
WelcomeWindow::_ask_new_project() {
  ProjectSetupDialog dialog(this, std::nullopt, true, _prompts);
  if (dialog.exec() != QDialog::Accepted || !dialog.selected_db_path() ||
      dialog.selected_db_path()->empty())
    return std::nullopt;
  return std::make_pair(*dialog.selected_db_path(), dialog.import_from());
}

std::optional<std::string> WelcomeWindow::_ask_open_project() {
  const QString file = _prompts->open_file(this, "Open project database", DB_FILTER);
  if (file.isEmpty()) return std::nullopt;
  return file.toStdString();
}

void WelcomeWindow::_open_help() {
  try {
    _show_help(this);
  } catch (const std::exception& e) {
    _set_status(QString("Help could not be opened: %1").arg(QString::fromUtf8(e.what())), true);
  }
}

// ---- status, busy state and keys -------------------------------------------------------------

void WelcomeWindow::_set_status(const QString& text, bool error) {
  lbl_status->setStyleSheet(
      QString("color: %1;").arg(q(token_or(_tokens, error ? "err" : "muted", "#000000"))));
  lbl_status->setText(text);
  lbl_status->setToolTip(error ? text : QString());
}

void WelcomeWindow::_set_busy(bool busy, const std::optional<std::string>& path) {
  _busy = busy;
  for (const auto& [p, card] : _cards) card->setEnabled(!busy);
  card_new->setEnabled(!busy);
  card_open->setEnabled(!busy);
  btn_all->setEnabled(!busy);
  if (busy && path) {
    _set_status(QString("Opening %1\u2026").arg(name_of(*path)));
    if (_continue_path && *path == *_continue_path) btn_go->set_text("Opening\u2026");
  } else if (!busy && _continue_path) {
    const auto it = _infos.find(*_continue_path);
    const std::optional<ProjectInfo> info =
        it == _infos.end() ? std::nullopt : std::optional<ProjectInfo>(it->second);
    btn_go->set_text(QString("Continue %1").arg(name_of(*_continue_path)),
                     q(continue_detail(info, _now())));
  }
}

void WelcomeWindow::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    guarded([&] {
      auto* button = qobject_cast<QAbstractButton*>(focusWidget());
      if (button && button != btn_go) {
        button->click();
      } else {
        _continue();
      }
    });
    return;
  }
  if (key == Qt::Key_F1) {
    guarded([&] { _open_help(); });
    return;
  }
  QWidget::keyPressEvent(event);
}

void WelcomeWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_entered) return;
  _entered = true;
  guarded([&] {
    _sync_pulse();
    if (_animate) _play_entrance();
  });
}

void WelcomeWindow::closeEvent(QCloseEvent* event) {
  _closed = true;
  _details_timer->stop();
  _answer_timer->stop();
  _open_timer->stop();
  _stop_motion();
  disconnect(_bridge, &InfoBridge::ready, this, &WelcomeWindow::_on_info);
  emit closed();
  QWidget::closeEvent(event);
}

// ---- motion -------------------------------------------------------------------------------------

void WelcomeWindow::_play_entrance() {
  auto* group = new QParallelAnimationGroup(this);
  auto* fade = new QPropertyAnimation(this, "windowOpacity", group);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->setDuration(FADE_IN_MS);
  fade->setEasingCurve(QEasingCurve::OutCubic);
  auto* trace = new QPropertyAnimation(hero, "progress", group);
  trace->setStartValue(0.0);
  trace->setEndValue(1.0);
  trace->setDuration(TRACE_MS);
  trace->setEasingCurve(QEasingCurve::InOutCubic);
  for (std::size_t i = 0; i < _blocks.size(); ++i) {
    QWidget* block = _blocks[i];
    auto* effect = new RiseFade(block);
    block->setGraphicsEffect(effect);
    auto* sequence = new QSequentialAnimationGroup(group);
    sequence->addPause(RISE_FIRST_MS + static_cast<int>(i) * RISE_STAGGER_MS);
    auto* rise = new QPropertyAnimation(effect, "p", sequence);
    rise->setStartValue(0.0);
    rise->setEndValue(1.0);
    rise->setDuration(RISE_MS);
    rise->setEasingCurve(QEasingCurve::OutCubic);
    // An effect left in place keeps its block painted through a pixmap.
    connect(rise, &QAbstractAnimation::finished, block,
            [block] { block->setGraphicsEffect(nullptr); });
  }
  connect(group, &QAbstractAnimation::finished, this, on([this] { _entrance_done(); }));
  _entrance = group;
  group->start();
}

void WelcomeWindow::_entrance_done() {
  QParallelAnimationGroup* group = _entrance;
  _entrance = nullptr;
  if (group) group->deleteLater();
  _settle();
}

void WelcomeWindow::_settle() {
  for (QWidget* block : _blocks) {
    if (block->graphicsEffect()) block->setGraphicsEffect(nullptr);
  }
  hero->set_progress(1.0);
  if (!_fade_out) setWindowOpacity(1.0);
}

void WelcomeWindow::_sync_pulse() {
  const bool loading = std::any_of(_cards.begin(), _cards.end(),
                                   [](const auto& entry) { return entry.second->is_loading(); });
  const bool wanted = _animate && loading && !_gave_up && !_closed && isVisible();
  if (wanted && !_pulse) {
    auto* pulse = new QVariantAnimation(this);
    pulse->setDuration(PULSE_MS);
    pulse->setLoopCount(-1);
    pulse->setStartValue(1.0);
    pulse->setKeyValueAt(0.5, 0.45);
    pulse->setEndValue(1.0);
    connect(pulse, &QVariantAnimation::valueChanged, this,
            guard([this](const QVariant& value) { _pulse_to(value.toDouble()); }));
    _pulse = pulse;
    pulse->start();
  } else if (!wanted && _pulse) {
    QVariantAnimation* pulse = _pulse;
    _pulse = nullptr;
    _stop_and_drop(pulse);
    for (const auto& [path, card] : _cards) card->bars->set_level(1.0);
  }
}

void WelcomeWindow::_pulse_to(double level) {
  for (const auto& [path, card] : _cards) {
    if (card->is_loading()) card->bars->set_level(level);
  }
}

void WelcomeWindow::_stop_and_drop(QAbstractAnimation* animation) {
  if (!animation) return;
  animation->stop();
  animation->deleteLater();
}

void WelcomeWindow::_stop_motion() {
  _stop_and_drop(std::exchange(_entrance, nullptr));
  _stop_and_drop(std::exchange(_pulse, nullptr));
  _stop_and_drop(std::exchange(_fade_out, nullptr));
  std::vector<ProjectCard*> cards;
  for (const auto& [path, card] : _cards) cards.push_back(card);
  cards.push_back(card_new);
  cards.push_back(card_open);
  for (ProjectCard* card : cards) {
    if (card->_hover_anim) card->_hover_anim->stop();
  }
}

void WelcomeWindow::finish(QWidget*) {
  if (_closed || _fade_out) return;
  if (!_animate) {
    close();
    deleteLater();
    return;
  }
  if (_entrance) {
    _entrance->stop();
    _entrance_done();
  }
  auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
  fade->setStartValue(windowOpacity());
  fade->setEndValue(0.0);
  fade->setDuration(FADE_OUT_MS);
  connect(fade, &QAbstractAnimation::finished, this, on([this] { _faded_out(); }));
  _fade_out = fade;
  fade->start();
}

void WelcomeWindow::_faded_out() {
  close();
  deleteLater();
}

// ---- start-up
// ---------------------------------------------------------------------------------------

namespace {

// The window as the start-up holds it after the choice; the window deletes
// itself once finished, so every call checks that it is still there.
class StartupWelcomeWindow : public StartupWelcome {
 public:
  explicit StartupWelcomeWindow(QPointer<WelcomeWindow> window) : _window(std::move(window)) {}
  void finish(QWidget* main_window) override {
    if (_window) _window->finish(main_window);
  }
  void close() override {
    if (_window) _window->close();
  }

 private:
  QPointer<WelcomeWindow> _window;
};

}  // namespace

WelcomeOps welcome_startup_ops() {
  WelcomeOps ops;
  ops.choose_project_at_startup = [](const ThemeTokens& tokens, const std::string& version,
                                     bool animate) {
    StartupChoice choice = choose_project_at_startup(tokens, version, animate);
    ProjectChoice out;
    out.db = std::move(choice.db);
    if (choice.window) out.welcome = std::make_shared<StartupWelcomeWindow>(choice.window);
    return out;
  };
  ops.motion_allowed = motion_allowed;
  ops.remote_session = remote_session;
  return ops;
}

std::vector<std::string> welcome_manual_dirs() {
  std::vector<std::string> dirs = manual_base_dirs();
  for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::AppDataLocation))
    dirs.push_back(dir.toStdString());
  return dirs;
}

StartupChoice choose_project_at_startup(const ThemeTokens& tokens, const std::string& version,
                                        bool animate) {
  const app_state::StoredProjects stored = app_state::get_stored_projects();
  WelcomeArgs args;
  args.tokens = tokens;
  args.version = version;
  args.last = stored.last;
  args.recent = stored.recent;
  args.manuals = find_manuals(welcome_manual_dirs());
  args.animate = animate;
  auto* window = new WelcomeWindow(std::move(args));
  QEventLoop loop;
  QObject::connect(window, &WelcomeWindow::chosen, &loop, &QEventLoop::quit);
  QObject::connect(window, &WelcomeWindow::closed, &loop, &QEventLoop::quit);
  try {
    window->show();
  } catch (...) {
    try {
      window->close();
    } catch (...) {
      window->hide();
    }
    window->deleteLater();
    throw;
  }
  loop.exec();
  if (!window->chosen_db) return {};
  return {window->chosen_db, window};
}

}  // namespace qv::welcome
