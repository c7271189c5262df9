// The welcome window as the crew meets it: what it says on a first run and
// with stored projects, how the details reach the cards, what a pick, a new
// project, an open and a stalled drive do, the keys, the motion and its end,
// and the start-up's project choice.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QParallelAnimationGroup>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/app/app_state.h"
#include "core/app/themes.h"
#include "core/app/uncaught.h"
#include "core/common/timefmt.h"
#include "core/db/project_db.h"
#include "core/db/settings_store.h"
#include "core/processing/fs_inventory.h"
#include "qt/app/help_manual.h"
#include "qt/app/program.h"
#include "qt/app/welcome_widgets.h"
#include "qt/app/welcome_window.h"
#include "support/qt/fake_project_prompts.h"
#include "support/qt/wait_for.h"
#include "support/temp_dir.h"

namespace qv::welcome {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeProjectPrompts;
using testsupport::wait_for;

void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

ProjectInfo info_of(const std::string& path, std::string_view state,
                    std::optional<double> modified = std::nullopt,
                    std::optional<std::string> line = std::nullopt,
                    std::optional<long long> shots = std::nullopt, std::string error = "") {
  return ProjectInfo{path, std::string(state), modified, std::move(line), shots, std::move(error)};
}

// A reader the test answers: each path's record, held back while the path
// is in `held` (a drive that does not answer).
struct Reads {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, ProjectInfo> answers;
  std::set<std::string> held;
  bool release_all = false;
  std::vector<std::string> asked;
};

class WelcomeTest : public ::testing::Test {
 protected:
  ~WelcomeTest() override {
    {
      std::lock_guard lock(reads_->mutex);
      reads_->release_all = true;
    }
    reads_->changed.notify_all();
  }

  ProjectReader reader() {
    auto reads = reads_;
    return [reads](const std::string& path) {
      std::unique_lock lock(reads->mutex);
      reads->asked.push_back(path);
      reads->changed.wait(lock, [&] { return reads->release_all || !reads->held.count(path); });
      const auto it = reads->answers.find(path);
      return it != reads->answers.end() ? it->second : info_of(path, INFO_MISSING);
    };
  }
  void answer(const ProjectInfo& info) {
    std::lock_guard lock(reads_->mutex);
    reads_->answers[info.path] = info;
  }
  void hold(const std::string& path) {
    std::lock_guard lock(reads_->mutex);
    reads_->held.insert(path);
  }
  void release(const std::string& path) {
    {
      std::lock_guard lock(reads_->mutex);
      reads_->held.erase(path);
    }
    reads_->changed.notify_all();
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(reads_->mutex);
    return reads_->asked;
  }

  // The window with every collaborator a fake; `a` overrides.
  WelcomeWindow* make(WelcomeArgs a = {}) {
    if (a.tokens.empty()) a.tokens = themes::tokens_of("Deep Slate");
    if (a.version.empty()) a.version = "2.31.0";
    if (!a.reader) a.reader = reader();
    if (!a.now) a.now = [] { return LocalDateTime{2026, 5, 4, 15, 30, 0}; };
    if (!a.prompts) a.prompts = prompts_;
    if (!a.ask_new)
      a.ask_new = [this] {
        ++asked_new_;
        return new_answer_;
      };
    if (!a.ask_open)
      a.ask_open = [this] {
        ++asked_open_;
        return open_answer_;
      };
    if (!a.show_help)
      a.show_help = [this](QWidget* parent) {
        help_parents_.push_back(parent);
        if (help_fails_) throw std::runtime_error("no manual here");
      };
    if (!a.opener)
      a.opener = [this](const std::string& path) -> std::shared_ptr<ProjectDatabase> {
        opened_.push_back(path);
        if (open_fails_) throw std::runtime_error("disk on fire");
        return database();
      };
    windows_.emplace_back(new WelcomeWindow(std::move(a)));
    return windows_.back();
  }
  // A real project database to hand back from an opener.
  std::shared_ptr<ProjectDatabase> database() {
    if (!db_) db_ = std::make_shared<ProjectDatabase>((dir_ / "opened" / "o.db").string());
    return db_;
  }
  static void press(QWidget* w, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  static QString status_color(WelcomeWindow* w) { return w->lbl_status->styleSheet(); }

  testsupport::TempDir dir_;
  std::shared_ptr<Reads> reads_ = std::make_shared<Reads>();
  std::shared_ptr<FakeProjectPrompts> prompts_ = std::make_shared<FakeProjectPrompts>();
  std::vector<QPointer<WelcomeWindow>> windows_;
  std::shared_ptr<ProjectDatabase> db_;
  int asked_new_ = 0;
  int asked_open_ = 0;
  std::optional<std::pair<std::string, std::optional<std::string>>> new_answer_;
  std::optional<std::string> open_answer_;
  std::vector<QWidget*> help_parents_;
  bool help_fails_ = false;
  bool open_fails_ = false;
  std::vector<std::string> opened_;

  void TearDown() override {
    for (auto& w : windows_) delete w.data();
    flush_deletes();
  }
};

const std::string ERR = themes::tokens_of("Deep Slate").at("err");
const std::string MUTED = themes::tokens_of("Deep Slate").at("muted");

// ---- layout ----------------------------------------------------------------------------------

TEST_F(WelcomeTest, AFirstRunOffersToCreateTheFirstProject) {
  WelcomeWindow* w = make();
  EXPECT_EQ(w->windowTitle(), "Quorvane");
  EXPECT_EQ(w->objectName(), "welcome");
  EXPECT_EQ(qobject_cast<QDialog*>(w), nullptr);
  EXPECT_EQ(w->minimumSize(), QSize(860, 540));
  EXPECT_EQ(w->size(), QSize(920, 580));
  EXPECT_EQ(w->lbl_greeting->text(), "Welcome to Quorvane");
  EXPECT_EQ(w->lbl_sub->text(), "Version 2.31.0");
  EXPECT_EQ(w->btn_go->lbl_title->text(), "Create your first project\u2026");
  EXPECT_TRUE(w->btn_go->lbl_detail->isHidden());
  // At least 300 px wide, and wide enough that the title reads whole in the
  // style sheet's font (with DejaVu Sans it needs more than 300 px).
  w->show();
  w->layout()->activate();
  w->btn_go->layout()->activate();
  EXPECT_GE(w->btn_go->width(), 300);
  const ElideLabel* title = w->btn_go->lbl_title;
  EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text()));
  EXPECT_EQ(w->lbl_section->text(), "PROJECTS");
  EXPECT_TRUE(w->btn_all->isHidden());
  EXPECT_EQ(w->btn_all->text(), "All recent \u25be");
  EXPECT_TRUE(w->_cards.empty());
  EXPECT_EQ(w->card_new->lbl_name->text(), "New project\u2026");
  EXPECT_EQ(w->card_open->lbl_name->text(), "Open existing\u2026");
  EXPECT_EQ(w->_blocks, (std::vector<QWidget*>{w->hello, w->btn_go, w->head, w->card_new,
                                               w->card_open, w->tile_news, w->tile_help}));
  EXPECT_TRUE(w->_reading.empty());
  EXPECT_FALSE(w->_details_timer->isActive());
  EXPECT_FALSE(w->_answer_timer->isActive());
  EXPECT_FALSE(w->_open_timer->isActive());
  EXPECT_EQ(w->lbl_status->text(), "");
  EXPECT_EQ(w->lbl_status->height(), 20);

  // What's new and help tiles.
  ASSERT_NE(w->tile_news, nullptr);
  QStringList news;
  for (auto* l : w->tile_news->findChildren<QLabel*>()) news << l->text();
  ASSERT_EQ(news.size(), 3);
  EXPECT_EQ(news[0], "WHAT'S NEW IN 2.31");
  EXPECT_TRUE(news[1].startsWith("\u2022  Line Record (Survey > Line Record)"));
  EXPECT_EQ(w->btn_help->text(), "Help    F1");
  EXPECT_TRUE(w->manual_links.empty());

  // Return and the button both start a new project.
  EXPECT_EQ(w->focusWidget(), w->btn_go);
  press(w, Qt::Key_Return);
  w->btn_go->click();
  EXPECT_EQ(asked_new_, 2);
  EXPECT_FALSE(w->_busy);
}

TEST_F(WelcomeTest, StoredProjectsFillTheContinueButtonTheCardsAndTheMenu) {
  struct Case {
    std::optional<std::string> last;
    std::vector<std::string> recent;
    std::vector<std::string> cards;
    int trailing_stretch;
    std::string heading;
    std::vector<std::string> reads;
  };
  const std::vector<Case> cases = {
      {"/p/A.db", {"/p/A.db"}, {}, 3, "PROJECTS", {"/p/A.db"}},
      {std::nullopt, {"/p/B.db"}, {}, 3, "PROJECTS", {"/p/B.db"}},
      {"/p/A.db",
       {"/p/B.db", "/p/C.db"},
       {"/p/B.db", "/p/C.db"},
       1,
       "RECENT PROJECTS",
       {"/p/A.db", "/p/B.db", "/p/C.db"}},
      {"/p/A.db",
       {"/p/A.db", "/p/B.db", "/p/C.db", "/p/D.db", "/p/E.db"},
       {"/p/B.db", "/p/C.db", "/p/D.db"},
       0,
       "RECENT PROJECTS",
       {"/p/A.db", "/p/B.db", "/p/C.db", "/p/D.db"}},
  };
  for (const Case& c : cases) {
    reads_ = std::make_shared<Reads>();
    WelcomeArgs a;
    a.last = c.last;
    a.recent = c.recent;
    WelcomeWindow* w = make(std::move(a));
    const std::string first = c.last ? *c.last : c.recent.front();
    EXPECT_TRUE(w->_details_timer->isActive());
    EXPECT_EQ(w->_details_timer->interval(), DETAILS_TIMEOUT_MS);
    EXPECT_EQ(w->_continue_path, first);
    EXPECT_EQ(w->lbl_greeting->text(), "Good afternoon");
    EXPECT_EQ(w->lbl_sub->text(), "Quorvane 2.31.0");
    EXPECT_EQ(w->btn_go->width(), 420);
    EXPECT_EQ(w->btn_go->lbl_title->text(),
              QString::fromStdString("Continue " + project_name(first)));
    EXPECT_EQ(w->lbl_section->text(), QString::fromStdString(c.heading));
    EXPECT_FALSE(w->btn_all->isHidden());
    std::vector<std::string> menu;
    for (QAction* action : w->btn_all->menu()->actions())
      menu.push_back(action->text().toStdString());
    EXPECT_EQ(menu, w->_all_paths);
    EXPECT_EQ(menu.front(), first);
    std::vector<std::string> cards;
    for (const auto& [path, card] : w->_cards) {
      cards.push_back(path);
      EXPECT_EQ(card->toolTip(), QString::fromStdString(path));
      EXPECT_EQ(card->lbl_name->text(), QString::fromStdString(project_name(path)));
    }
    EXPECT_EQ(cards, c.cards);
    EXPECT_EQ(w->_blocks.size(), 7 + c.cards.size());
    // The row is five equal units: cards, the two action cards, a stretch.
    QHBoxLayout* row = nullptr;
    for (auto* l : w->findChildren<QHBoxLayout*>())
      if (l->indexOf(w->card_new) >= 0) row = l;
    ASSERT_NE(row, nullptr);
    const int last_item = row->count() - 1;
    if (c.trailing_stretch > 0) {
      EXPECT_NE(row->itemAt(last_item)->spacerItem(), nullptr);
      EXPECT_EQ(row->stretch(last_item), c.trailing_stretch);
    } else {
      EXPECT_EQ(row->itemAt(last_item)->widget(), w->card_open);
    }
    // The Continue project and the cards are read, in order; nothing else.
    ASSERT_TRUE(wait_for([&] { return asked().size() == c.reads.size(); }));
    std::vector<std::string> got = asked();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.reads);
  }
}

TEST_F(WelcomeTest, TheContinueButtonIsStyledFromTheAccent) {
  struct Case {
    std::string theme;
    std::string accent_txt;  // empty: the theme's own
    std::string go, go_hov;
  };
  const std::vector<Case> cases = {
      {"Deep Slate", "", "#306cc5", "#367adf"},
      {"Ocean Petrel", "", "#18b3c7", "#2ac9dd"},
      // Just below and just above the middle lightness.
      {"Deep Slate", "#7f7f7f", "#3d8bfd", "#5aa0ff"},
      {"Deep Slate", "#808080", "#306cc5", "#367adf"},
  };
  for (const Case& c : cases) {
    WelcomeArgs a;
    a.tokens = themes::tokens_of(c.theme);
    if (!c.accent_txt.empty()) a.tokens["accent_txt"] = c.accent_txt;
    WelcomeWindow* w = make(std::move(a));
    const std::string sheet = w->styleSheet().toStdString();
    EXPECT_NE(sheet.find("QPushButton#welcomeGo { background: " + c.go + "; border: 1px solid " +
                         c.go + ";"),
              std::string::npos)
        << c.theme;
    EXPECT_NE(sheet.find("QPushButton#welcomeGo:hover { background: " + c.go_hov + ";"),
              std::string::npos)
        << c.theme;
    w->show();
    // The sheet paints the window in the theme's background.
    EXPECT_EQ(w->grab().toImage().pixelColor(w->width() / 2, w->height() - 4),
              QColor(QString::fromStdString(themes::tokens_of(c.theme).at("bg"))));
  }
}

TEST_F(WelcomeTest, TheEntranceStartsFromATransparentWindowOnlyWithMotion) {
  WelcomeArgs still;
  WelcomeWindow* w = make(std::move(still));
  EXPECT_DOUBLE_EQ(w->windowOpacity(), 1.0);
  EXPECT_DOUBLE_EQ(w->hero->progress(), 1.0);
  WelcomeArgs moving;
  moving.animate = true;
  WelcomeWindow* m = make(std::move(moving));
  EXPECT_DOUBLE_EQ(m->windowOpacity(), 0.0);
  EXPECT_DOUBLE_EQ(m->hero->progress(), 0.0);

  // A tree wider than the floor sets the floor.
  WelcomeArgs wide;
  wide.version = std::string(260, '9');
  WelcomeWindow* big = make(std::move(wide));
  EXPECT_GT(big->minimumWidth(), 920);
  EXPECT_EQ(big->minimumHeight(), 540);
  EXPECT_EQ(big->size(), QSize(big->minimumWidth(), 580));
  EXPECT_EQ(big->tile_news, nullptr);
  EXPECT_EQ(big->_blocks.back(), big->tile_help);
}

TEST_F(WelcomeTest, ManualLinksFollowTheTableAndALogoIsShownWhenItLoads) {
  WelcomeArgs a;
  a.manuals = std::map<std::string, std::string>{{"Far-Field Guide", "/m/ff.pdf"},
                                                 {"User Manual", "/m/um.pdf"}};
  QImage logo(256, 256, QImage::Format_ARGB32);
  logo.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  logo.save(&buffer, "PNG");
  a.logo = [png] { return png; };
  WelcomeWindow* w = make(std::move(a));
  QStringList links;
  for (auto* b : w->tile_help->findChildren<QPushButton*>()) links << b->text();
  EXPECT_EQ(links, (QStringList{"Help    F1", "User Manual", "Far-Field Guide"}));
  ASSERT_NE(w->lbl_logo, nullptr);
  EXPECT_EQ(w->lbl_logo->size(), QSize(72, 72));
  EXPECT_EQ(w->lbl_logo->pixmap().deviceIndependentSize(), QSizeF(72, 72));

  for (LogoSource broken : {LogoSource([] { return QByteArray("not a png"); }),
                            LogoSource([]() -> QByteArray { throw std::runtime_error("x"); })}) {
    WelcomeArgs b;
    b.logo = broken;
    WelcomeWindow* nologo = make(std::move(b));
    EXPECT_EQ(nologo->lbl_logo, nullptr);
    EXPECT_EQ(nologo->hello->findChildren<QLabel*>().size(), 2);
  }
}

// ---- details
// -------------------------------------------------------------------------------------

class DetailsTest : public WelcomeTest {
 protected:
  WelcomeWindow* three(bool animate = false) {
    WelcomeArgs a;
    a.last = "/p/A.db";
    a.recent = {"/p/B.db", "/p/C.db", "/p/D.db"};
    a.animate = animate;
    return make(std::move(a));
  }
  static double today_0905() { return *timefmt::local_seconds_from_text("2026-05-04 09:05:00"); }
};

TEST_F(DetailsTest, ResultsFillTheContinueButtonAndTheCards) {
  for (const char* p : {"/p/A.db", "/p/B.db", "/p/C.db", "/p/D.db"}) hold(p);
  answer(info_of("/p/A.db", INFO_OK, today_0905(), "L12", 1000));
  answer(info_of("/p/B.db", INFO_MISSING));
  answer(info_of("/p/C.db", INFO_EMPTY, today_0905()));
  WelcomeWindow* w = three();
  EXPECT_EQ(w->_reading.size(), 4u);
  for (const auto& [path, card] : w->_cards) EXPECT_TRUE(card->is_loading());

  release("/p/A.db");
  ASSERT_TRUE(wait_for([&] { return w->_infos.count("/p/A.db"); }));
  EXPECT_EQ(w->btn_go->lbl_title->text(), "Continue A");
  EXPECT_EQ(w->btn_go->lbl_detail->text(), "Last line L12 \u00b7 1,000 shots \u00b7 today 09:05");
  EXPECT_FALSE(w->btn_go->lbl_detail->isHidden());

  release("/p/B.db");
  release("/p/C.db");
  ASSERT_TRUE(wait_for([&] { return w->_infos.size() == 3; }));
  ProjectCard* b = w->_cards.at("/p/B.db");
  EXPECT_EQ(b->lbl_line1->text(), "Not found");
  EXPECT_EQ(b->lbl_line2->text(), "");
  EXPECT_EQ(b->lbl_name->objectName(), "welcomeCardDim");
  EXPECT_EQ(b->toolTip(), "/p/B.db\nNot found");
  ProjectCard* c = w->_cards.at("/p/C.db");
  EXPECT_EQ(c->lbl_line1->text(), "No lines yet");
  EXPECT_EQ(c->lbl_line2->text(), "today");
  EXPECT_EQ(c->lbl_name->objectName(), "welcomeCardName");
  EXPECT_EQ(c->toolTip(), "/p/C.db\nNo lines yet \u00b7 today 09:05");
  EXPECT_TRUE(w->_details_timer->isActive());

  // The last result stops the details time-out: no card gives up.
  release("/p/D.db");
  ASSERT_TRUE(wait_for([&] { return w->_infos.size() == 4; }));
  EXPECT_TRUE(w->_reading.empty());
  EXPECT_FALSE(w->_details_timer->isActive());
  EXPECT_FALSE(w->_gave_up);
}

TEST_F(DetailsTest, UnreadCardsGiveUpAfterTheTimeOutAndTakeALateResult) {
  hold("/p/D.db");
  answer(info_of("/p/A.db", INFO_OK, today_0905(), "L1", 1));
  answer(info_of("/p/B.db", INFO_EMPTY, today_0905()));
  answer(info_of("/p/C.db", INFO_EMPTY, today_0905()));
  answer(info_of("/p/D.db", INFO_OK, today_0905(), "L9", 12));
  WelcomeWindow* w = three(true);
  w->show();
  ASSERT_TRUE(wait_for([&] { return w->_infos.size() == 3; }));
  ASSERT_TRUE(w->_pulse);  // D's bars still breathe
  w->_details_timer->setInterval(20);
  w->_details_timer->start();
  ASSERT_TRUE(wait_for([&] { return w->_gave_up; }));
  ProjectCard* d = w->_cards.at("/p/D.db");
  EXPECT_EQ(d->lbl_line1->text(), "Details unavailable");
  EXPECT_EQ(d->lbl_line2->text(), "");
  EXPECT_EQ(d->lbl_name->objectName(), "welcomeCardName");
  EXPECT_EQ(w->_cards.at("/p/B.db")->lbl_line1->text(), "No lines yet");
  EXPECT_FALSE(w->_pulse);
  EXPECT_EQ(w->_reading.count("/p/D.db"), 1u);

  release("/p/D.db");
  ASSERT_TRUE(wait_for([&] { return w->_infos.count("/p/D.db"); }));
  EXPECT_EQ(d->lbl_line1->text(), "L9");
  EXPECT_EQ(d->toolTip(), "/p/D.db\nLast line L9 \u00b7 12 shots \u00b7 today 09:05");
  EXPECT_FALSE(w->_pulse);  // gone for good
}

TEST_F(DetailsTest, AReadIsNeverStartedTwiceForAPath) {
  hold("/p/B.db");
  WelcomeWindow* w = three();
  ASSERT_TRUE(wait_for([&] { return asked().size() == 4; }));
  w->_request_read("/p/B.db");  // being read
  ASSERT_TRUE(wait_for([&] { return w->_infos.count("/p/A.db"); }));
  w->_request_read("/p/A.db");  // already read
  w->_request_read("/p/Z.db");  // new
  ASSERT_TRUE(wait_for([&] { return asked().size() == 5; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(asked().size(), 5u);
}

TEST_F(DetailsTest, AResultWhileOpeningIsKeptForWhenTheOpeningEnds) {
  hold("/p/A.db");
  answer(info_of("/p/A.db", INFO_OK, today_0905(), "L3", 3));
  answer(info_of("/p/B.db", INFO_EMPTY, today_0905()));
  WelcomeWindow* w = three();
  ASSERT_TRUE(wait_for([&] { return w->_infos.count("/p/B.db"); }));
  w->_set_busy(true, "/p/A.db");
  EXPECT_EQ(w->btn_go->lbl_title->text(), "Opening\u2026");
  EXPECT_TRUE(w->btn_go->lbl_detail->isHidden());
  release("/p/A.db");
  ASSERT_TRUE(wait_for([&] { return w->_infos.count("/p/A.db"); }));
  EXPECT_EQ(w->btn_go->lbl_title->text(), "Opening\u2026");
  w->_set_busy(false);
  EXPECT_EQ(w->btn_go->lbl_title->text(), "Continue A");
  EXPECT_EQ(w->btn_go->lbl_detail->text(), "Last line L3 \u00b7 3 shots \u00b7 today 09:05");
}

// ---- picking and opening
// ---------------------------------------------------------------------------

TEST_F(DetailsTest, ASeenProjectOpensOnTheNextTurnOfTheLoop) {
  answer(info_of("/p/B.db", INFO_OK, today_0905(), "L1", 4));
  WelcomeWindow* w = three();
  ASSERT_TRUE(wait_for([&] { return w->_infos.size() == 4; }));
  const std::size_t reads = asked().size();
  int chosen = 0;
  QObject::connect(w, &WelcomeWindow::chosen, [&] { ++chosen; });
  w->_cards.at("/p/B.db")->clicked();
  EXPECT_TRUE(w->_busy);
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(w->lbl_status->text(), "Opening B\u2026");
  EXPECT_EQ(w->btn_go->lbl_title->text(), "Continue A");  // B is a card
  for (const auto& [p, card] : w->_cards) EXPECT_FALSE(card->isEnabled());
  EXPECT_FALSE(w->card_new->isEnabled());
  EXPECT_FALSE(w->btn_all->isEnabled());
  EXPECT_TRUE(w->btn_go->isEnabled());
  ASSERT_TRUE(wait_for([&] { return chosen == 1; }));
  EXPECT_EQ(opened_, std::vector<std::string>{"/p/B.db"});
  EXPECT_EQ(w->chosen_db, db_);
  EXPECT_EQ(asked().size(), reads);
  EXPECT_TRUE(w->_busy);
  // Further picks are refused.
  w->_choose("/p/C.db");
  w->_new_project();
  w->_open_existing();
  press(w, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(asked_new_ + asked_open_, 0);
}

TEST_F(DetailsTest, APickWhoseDriveNeverAnswersGivesUpAndItsLateResultOpensNothing) {
  hold("/p/A.db");
  answer(info_of("/p/A.db", INFO_OK, today_0905(), "L1", 4));
  WelcomeWindow* w = three();
  EXPECT_EQ(w->_answer_timer->interval(), ANSWER_TIMEOUT_MS);
  w->_answer_timer->setInterval(30);
  press(w, Qt::Key_Return);  // Continue
  EXPECT_EQ(w->_pending, "/p/A.db");
  EXPECT_EQ(w->lbl_status->text(), "Opening A\u2026");
  EXPECT_EQ(w->btn_go->lbl_title->text(), "Opening\u2026");
  EXPECT_TRUE(w->_answer_timer->isActive());
  ASSERT_TRUE(wait_for([&] { return !w->_busy; }));
  EXPECT_EQ(w->lbl_status->text(), "The drive holding A is not answering.");
  EXPECT_EQ(w->lbl_status->toolTip(), "The drive holding A is not answering.");
  EXPECT_EQ(status_color(w), QString::fromStdString("color: " + ERR + ";"));
  EXPECT_EQ(w->btn_go->lbl_title->text(), "Continue A");
  EXPECT_FALSE(w->_pending);

  release("/p/A.db");
  ASSERT_TRUE(wait_for([&] { return w->_infos.count("/p/A.db"); }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(w->_open_timer->isActive());
  EXPECT_EQ(w->btn_go->lbl_detail->text(), "Last line L1 \u00b7 4 shots \u00b7 today 09:05");
  // Picking again decides at once from the stored result.
  w->_continue();
  ASSERT_TRUE(wait_for([&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_, std::vector<std::string>{"/p/A.db"});
}

TEST_F(DetailsTest, APickStillBeingReadOpensWhenItsReadArrives) {
  hold("/p/C.db");
  answer(info_of("/p/C.db", INFO_ERROR, today_0905(), std::nullopt, std::nullopt, "locked"));
  WelcomeWindow* w = three();
  ASSERT_TRUE(wait_for([&] { return asked().size() == 4; }));
  w->_choose("/p/C.db");
  EXPECT_EQ(w->lbl_status->text(), "Opening C\u2026");
  EXPECT_EQ(w->btn_go->lbl_title->text(), "Continue A");  // not the Continue project
  release("/p/C.db");
  // Seen, though unreadable: it is opened all the same.
  ASSERT_TRUE(wait_for([&] { return !opened_.empty(); }));
  EXPECT_EQ(asked().size(), 4u);
  EXPECT_FALSE(w->_answer_timer->isActive());
}

TEST_F(DetailsTest, MissingAndUnreachableProjectsAreSaidAndReadAgainWhenPicked) {
  answer(info_of("/p/B.db", INFO_MISSING));
  answer(info_of("/p/C.db", INFO_ERROR, std::nullopt, std::nullopt, std::nullopt,
                 "Input/output error"));
  WelcomeWindow* w = three();
  ASSERT_TRUE(wait_for([&] { return w->_infos.size() == 4; }));
  struct Case {
    std::string path;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"/p/B.db", "B was not found: /p/B.db"},
      {"/p/C.db", "C could not be reached: Input/output error"},
  };
  for (const Case& c : cases) {
    const std::size_t reads = asked().size();
    w->_choose(c.path);
    ASSERT_TRUE(wait_for([&] { return !w->_busy; }));
    EXPECT_EQ(w->lbl_status->text(), QString::fromStdString(c.status));
    EXPECT_EQ(status_color(w), QString::fromStdString("color: " + ERR + ";"));
    EXPECT_EQ(asked().size(), reads + 1);  // the old answer was not trusted
  }
  // The file is back: the next pick reads it again and opens it.
  answer(info_of("/p/B.db", INFO_EMPTY, today_0905()));
  w->_choose("/p/B.db");
  ASSERT_TRUE(wait_for([&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_, std::vector<std::string>{"/p/B.db"});
}

TEST_F(DetailsTest, AFailedOpenIsSaidAndTheProjectReadAgain) {
  answer(info_of("/p/B.db", INFO_EMPTY, today_0905()));
  WelcomeWindow* w = three();
  ASSERT_TRUE(wait_for([&] { return w->_infos.size() == 4; }));
  open_fails_ = true;
  answer(info_of("/p/B.db", INFO_MISSING));
  w->_choose("/p/B.db");
  ASSERT_TRUE(wait_for([&] { return !w->_busy; }));
  EXPECT_EQ(w->lbl_status->text(), "Could not open B: disk on fire");
  EXPECT_EQ(w->lbl_status->toolTip(), "Could not open B: disk on fire");
  EXPECT_FALSE(w->chosen_db);
  ASSERT_TRUE(wait_for([&] { return w->_cards.at("/p/B.db")->lbl_line1->text() == "Not found"; }));
  EXPECT_FALSE(w->_busy);
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(WelcomeTest, AProjectThatVanishedBeforeItsOpenIsNeverCreated) {
  const fs::path a = dir_ / "survey" / "A.db";
  const fs::path b = dir_ / "survey" / "B.db";
  fs::create_directories(a.parent_path());
  { ProjectDatabase make_a(a.string()); }
  { ProjectDatabase make_b(b.string()); }
  WelcomeArgs args;
  args.last = a.string();
  args.recent = {b.string()};
  args.reader = read_project_info;
  args.opener = [](const std::string& p) { return open_project(p); };
  WelcomeWindow* w = make(std::move(args));
  ASSERT_TRUE(wait_for([&] { return w->_infos.size() == 2; }, 10000));
  ASSERT_TRUE(w->_infos.at(b.string()).seen());
  fs::remove(b);
  w->_cards.at(b.string())->clicked();
  ASSERT_TRUE(wait_for([&] { return !w->_busy; }, 10000));
  EXPECT_EQ(w->lbl_status->text(),
            "Could not open B: the file is not there any more, or its drive is not answering");
  EXPECT_FALSE(fs::exists(b));
  ASSERT_TRUE(
      wait_for([&] { return w->_cards.at(b.string())->lbl_line1->text() == "Not found"; }, 10000));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_FALSE(w->chosen_db);
}

TEST_F(WelcomeTest, OpenProjectLooksAtTheFileFirstAndCreateProjectDoesNot) {
  const std::string gone = (dir_ / "never" / "there.db").string();
  try {
    open_project(gone);
    ADD_FAILURE() << "opened a missing project";
  } catch (const ProjectNotFound& e) {
    EXPECT_STREQ(e.what(), "the file is not there any more, or its drive is not answering");
  }
  EXPECT_FALSE(fs::exists(dir_ / "never"));
  fs::create_directories(dir_ / "folder.db");
  EXPECT_THROW(open_project((dir_ / "folder.db").string()), ProjectNotFound);

  const std::string fresh = (dir_ / "new" / "folder" / "p.db").string();
  auto db = create_project(fresh);
  ASSERT_TRUE(db);
  EXPECT_TRUE(fs::is_regular_file(fresh));
  db.reset();
  EXPECT_TRUE(open_project(fresh));
}

TEST_F(WelcomeTest, AProjectOnADriveThatDoesNotAnswerIsNotThereAndNothingWaitsForIt) {
  const std::string path = (dir_ / "p.db").string();
  { ProjectDatabase make_it(path); }
  // Every probe thread is stuck on a drive that does not answer (more calls
  // than the pool has threads; the rest queue behind them).
  auto stuck = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = stuck->get_future().share();
  for (int i = 0; i < 16; ++i) {
    EXPECT_THROW(fs_inventory::_call_with_timeout([released] { released.wait(); }, 0.01),
                 fs_inventory::StallTimeout);
  }
  QElapsedTimer clock;
  clock.start();
  EXPECT_THROW(open_project(path, false, 0.1), ProjectNotFound);
  EXPECT_LT(clock.elapsed(), 2000);
  stuck->set_value();
  // Once the drive answers again the project opens.
  ASSERT_TRUE(wait_for([&] {
    try {
      return open_project(path, false, 0.5) != nullptr;
    } catch (const ProjectNotFound&) {
      return false;
    }
  }));
}

TEST_F(WelcomeTest, ANewProjectIsCreatedAndItsImportSaid) {
  // Another project with one setting to import.
  const std::string source = (dir_ / "other" / "o.db").string();
  {
    ProjectDatabase other(source);
    other.set_setting("shot_point_increment", 2);
    ASSERT_TRUE(other.flush());
  }
  std::vector<std::string> created;
  WelcomeArgs a;
  a.creator = [&](const std::string& p) {
    created.push_back(p);
    return create_project(p);
  };
  WelcomeWindow* w = make(std::move(a));
  int chosen = 0;
  QObject::connect(w, &WelcomeWindow::chosen, [&] { ++chosen; });

  // Backing out changes nothing.
  w->card_new->clicked();
  EXPECT_EQ(asked_new_, 1);
  EXPECT_FALSE(w->_busy);

  const std::string path = (dir_ / "made" / "Survey.db").string();
  new_answer_ = std::make_pair(path, source);
  w->card_new->clicked();
  ASSERT_TRUE(wait_for([&] { return chosen == 1; }));
  EXPECT_EQ(created, std::vector<std::string>{path});
  EXPECT_TRUE(opened_.empty());
  ASSERT_EQ(prompts_->shown.size(), 1u);
  EXPECT_EQ(prompts_->shown[0].kind, "information");
  EXPECT_EQ(prompts_->shown[0].title, "Settings imported");
  EXPECT_NE(prompts_->shown[0].text.find(" setting(s) from\n" + source), std::string::npos);
  EXPECT_EQ(prompts_->shown[0].text.rfind("Imported ", 0), 0u);
  EXPECT_EQ(w->chosen_db->get_setting("shot_point_increment"), 2);
}

TEST_F(WelcomeTest, AnImportSourceThatIsNotThereIsSkippedAndABadOneIsSaid) {
  std::ofstream(dir_ / "junk.db") << "not a database at all, not even close to one";
  struct Case {
    std::optional<std::string> source;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {std::string(""), {}},
      {(dir_ / "nothing.db").string(), {}},
      {(dir_ / "junk.db").string(), {"warning:Import failed"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    prompts_->shown.clear();
    WelcomeWindow* w = make();
    new_answer_ = std::make_pair((dir_ / ("n" + std::to_string(n++)) / "p.db").string(), c.source);
    bool chosen = false;
    QObject::connect(w, &WelcomeWindow::chosen, [&] { chosen = true; });
    w->_new_project();
    ASSERT_TRUE(wait_for([&] { return chosen; }));
    EXPECT_EQ(prompts_->kinds(), c.shown);
  }
}

TEST_F(WelcomeTest, OpenExistingOpensTheChosenFileOrNothing) {
  WelcomeWindow* w = make();
  w->card_open->clicked();
  EXPECT_EQ(asked_open_, 1);
  EXPECT_FALSE(w->_busy);
  QCoreApplication::processEvents();
  EXPECT_TRUE(opened_.empty());
  open_answer_ = "/x/Other.db";
  w->card_open->clicked();
  EXPECT_EQ(w->lbl_status->text(), "Opening Other\u2026");
  ASSERT_TRUE(wait_for([&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_, std::vector<std::string>{"/x/Other.db"});

  // The default question is the open-file dialog.
  prompts_->chosen.push_back("/y/Picked.db");
  EXPECT_EQ(w->_ask_open_project(), "/y/Picked.db");
  EXPECT_EQ(w->_ask_open_project(), std::nullopt);
  ASSERT_EQ(prompts_->shown.size(), 2u);
  EXPECT_EQ(prompts_->shown[0].title, "Open project database");
  EXPECT_EQ(prompts_->shown[0].text, "SQLite DB (*.db *.sqlite *.sqlite3);;All files (*)");
  EXPECT_TRUE(prompts_->shown[0].parented);
}

TEST_F(WelcomeTest, ClosingBetweenThePickAndTheOpenOpensNothing) {
  answer(info_of("/p/A.db", INFO_EMPTY, 1.0));
  WelcomeArgs a;
  a.last = "/p/A.db";
  WelcomeWindow* w = make(std::move(a));
  ASSERT_TRUE(wait_for([&] { return w->_infos.size() == 1; }));
  w->_continue();
  EXPECT_TRUE(w->_open_timer->isActive());
  w->close();
  QCoreApplication::processEvents();
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(w->_open_timer->isActive());
  w->_do_open();
  EXPECT_TRUE(opened_.empty());
}

// ---- help, status, keys ------------------------------------------------------------------------

TEST_F(WelcomeTest, HelpOpensEvenWhileBusyAndAFailureIsSaid) {
  WelcomeWindow* w = make();
  w->_set_busy(true, "/p/X.db");
  press(w, Qt::Key_F1);
  w->btn_help->click();
  EXPECT_EQ(help_parents_, (std::vector<QWidget*>{w, w}));
  help_fails_ = true;
  press(w, Qt::Key_F1);
  EXPECT_EQ(w->lbl_status->text(), "Help could not be opened: no manual here");
  EXPECT_EQ(status_color(w), QString::fromStdString("color: " + ERR + ";"));
}

TEST_F(WelcomeTest, TheProgramsOwnManualAndLogo) {
  WelcomeWindow* plain = new WelcomeWindow([&] {
    WelcomeArgs b;
    b.tokens = themes::tokens_of("Deep Slate");
    b.version = "2.31.0";
    b.reader = reader();
    return b;
  }());
  windows_.emplace_back(plain);
  // F1 twice: the second press raises the manual the first one opened.
  press(plain, Qt::Key_F1);
  press(plain, Qt::Key_F1);
  const auto manuals = plain->findChildren<HelpDialog*>();
  ASSERT_EQ(manuals.size(), 1);
  EXPECT_TRUE(manuals[0]->isVisible());
  EXPECT_EQ(plain->lbl_status->text(), "");
  manuals[0]->close();
  // The logo: 72 x 72 logical pixels at the screen's full sharpness.
  ASSERT_NE(plain->lbl_logo, nullptr);
  EXPECT_EQ(plain->lbl_logo->size(), QSize(72, 72));
  const double ratio = plain->devicePixelRatioF();
  EXPECT_EQ(plain->lbl_logo->pixmap().size(), QSize(static_cast<int>(std::nearbyint(72 * ratio)),
                                                    static_cast<int>(std::nearbyint(72 * ratio))));
  EXPECT_EQ(plain->hello->layout()->itemAt(0)->widget(), plain->lbl_logo);
}

TEST_F(WelcomeTest, StatusColoursAndBusyStates) {
  WelcomeWindow* w = make();
  w->_set_status("bad", true);
  EXPECT_EQ(status_color(w), QString::fromStdString("color: " + ERR + ";"));
  EXPECT_EQ(w->lbl_status->toolTip(), "bad");
  w->_set_status("fine");
  EXPECT_EQ(status_color(w), QString::fromStdString("color: " + MUTED + ";"));
  EXPECT_EQ(w->lbl_status->toolTip(), "");
  // Leaving the busy state on a first run keeps the first-run text.
  w->_set_busy(true, "/p/X.db");
  w->_set_busy(false);
  EXPECT_EQ(w->btn_go->lbl_title->text(), "Create your first project\u2026");
  EXPECT_EQ(w->lbl_status->text(), "Opening X\u2026");  // never cleared by leaving
  EXPECT_TRUE(w->card_new->isEnabled());
}

TEST_F(WelcomeTest, ReturnClicksTheFocusedButtonOrContinues) {
  WelcomeWindow* w = make();
  w->show();
  QApplication::setActiveWindow(w);
  w->btn_help->setFocus();
  ASSERT_EQ(w->focusWidget(), w->btn_help);
  press(w, Qt::Key_Enter);
  EXPECT_EQ(help_parents_.size(), 1u);
  EXPECT_EQ(asked_new_, 0);
  w->btn_go->setFocus();
  press(w, Qt::Key_Return);
  EXPECT_EQ(asked_new_, 1);
  EXPECT_EQ(help_parents_.size(), 1u);
  // A focused card takes Return itself.
  w->card_open->setFocus();
  press(w->card_open, Qt::Key_Return);
  EXPECT_EQ(asked_open_, 1);
  EXPECT_EQ(asked_new_, 1);
}

// ---- motion
// ---------------------------------------------------------------------------------------

TEST_F(DetailsTest, WithoutMotionNothingMovesAndFinishClosesAtOnce) {
  hold("/p/B.db");
  WelcomeWindow* w = three(false);
  w->show();
  EXPECT_DOUBLE_EQ(w->windowOpacity(), 1.0);
  EXPECT_DOUBLE_EQ(w->hero->progress(), 1.0);
  for (QWidget* block : w->_blocks) EXPECT_EQ(block->graphicsEffect(), nullptr);
  EXPECT_FALSE(w->_entrance);
  EXPECT_FALSE(w->_pulse);
  EXPECT_DOUBLE_EQ(w->_cards.at("/p/B.db")->bars->level(), 1.0);
  int closed = 0;
  QObject::connect(w, &WelcomeWindow::closed, [&] { ++closed; });
  QPointer<WelcomeWindow> alive = w;
  w->finish();
  EXPECT_FALSE(w->_fade_out);
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(w->isHidden());
  EXPECT_TRUE(w->_closed);
  flush_deletes();
  EXPECT_FALSE(alive);
}

TEST_F(DetailsTest, TheEntranceRaisesTheBlocksOneAfterAnotherAndSettles) {
  WelcomeWindow* w = three(true);
  w->show();
  ASSERT_TRUE(w->_entrance);
  QParallelAnimationGroup* group = w->_entrance;
  group->pause();
  EXPECT_EQ(group->duration(), TRACE_MS);
  // Fade, trace, then one rise per block.
  ASSERT_EQ(group->animationCount(), 2 + static_cast<int>(w->_blocks.size()));
  std::vector<int> starts;
  for (int i = 2; i < group->animationCount(); ++i) {
    auto* seq = qobject_cast<QSequentialAnimationGroup*>(group->animationAt(i));
    ASSERT_NE(seq, nullptr);
    starts.push_back(seq->animationAt(0)->duration());
    EXPECT_EQ(seq->animationAt(1)->duration(), RISE_MS);
  }
  EXPECT_EQ(std::vector<int>(starts.begin(), starts.begin() + 5),
            (std::vector<int>{140, 185, 230, 275, 320}));
  EXPECT_EQ(starts.back(), 140 + 45 * (static_cast<int>(w->_blocks.size()) - 1));

  auto effect_p = [&](int i) {
    auto* e = qobject_cast<RiseFade*>(w->_blocks[i]->graphicsEffect());
    return e ? e->p() : -1.0;
  };
  group->setCurrentTime(139);
  EXPECT_DOUBLE_EQ(effect_p(0), 0.0);  // not drawn before its pause is over
  EXPECT_DOUBLE_EQ(effect_p(4), 0.0);
  group->setCurrentTime(400);
  EXPECT_GT(effect_p(0), 0.0);
  EXPECT_LT(effect_p(0), 1.0);
  EXPECT_DOUBLE_EQ(effect_p(6), 0.0);
  group->setCurrentTime(650);
  EXPECT_EQ(w->_blocks[0]->graphicsEffect(), nullptr);  // risen: effect gone
  EXPECT_NE(w->_blocks[6]->graphicsEffect(), nullptr);
  EXPECT_LT(w->hero->progress(), 1.0);

  group->resume();
  ASSERT_TRUE(wait_for([&] { return !w->_entrance; }));
  for (QWidget* block : w->_blocks) EXPECT_EQ(block->graphicsEffect(), nullptr);
  EXPECT_DOUBLE_EQ(w->hero->progress(), 1.0);
  EXPECT_DOUBLE_EQ(w->windowOpacity(), 1.0);

  // A second show plays nothing.
  w->hide();
  w->show();
  EXPECT_FALSE(w->_entrance);
}

TEST_F(DetailsTest, TheBarsBreatheWhileACardLoadsAndStopOnceNoneDoes) {
  hold("/p/B.db");
  hold("/p/C.db");
  answer(info_of("/p/B.db", INFO_EMPTY, today_0905()));
  answer(info_of("/p/C.db", INFO_EMPTY, today_0905()));
  WelcomeWindow* w = three(true);
  ASSERT_TRUE(wait_for([&] { return w->_infos.size() == 2; }));  // A and D, before the show
  EXPECT_FALSE(w->_pulse);
  w->show();
  ASSERT_TRUE(w->_pulse);
  QVariantAnimation* pulse = w->_pulse;
  EXPECT_EQ(pulse->duration(), PULSE_MS);
  EXPECT_EQ(pulse->loopCount(), -1);
  pulse->setCurrentTime(800);
  EXPECT_NEAR(w->_cards.at("/p/B.db")->bars->level(), 0.45, 1e-9);
  EXPECT_DOUBLE_EQ(w->_cards.at("/p/D.db")->bars->level(), 1.0);  // no longer loading

  release("/p/B.db");
  ASSERT_TRUE(wait_for([&] { return w->_infos.count("/p/B.db"); }));
  EXPECT_EQ(w->_pulse, pulse);
  release("/p/C.db");
  ASSERT_TRUE(wait_for([&] { return w->_infos.count("/p/C.db"); }));
  EXPECT_FALSE(w->_pulse);
  for (const auto& [path, card] : w->_cards) EXPECT_DOUBLE_EQ(card->bars->level(), 1.0);

  // Settled: no timer and no animation of the window runs.
  ASSERT_TRUE(wait_for([&] { return !w->_entrance; }));
  for (QTimer* t : w->findChildren<QTimer*>()) EXPECT_FALSE(t->isActive()) << t->interval();
  for (QAbstractAnimation* a : w->findChildren<QAbstractAnimation*>())
    EXPECT_NE(a->state(), QAbstractAnimation::Running);
}

TEST_F(DetailsTest, FinishDuringTheEntranceSettlesThenFadesOutAndCloses) {
  WelcomeWindow* w = three(true);
  w->show();
  ASSERT_TRUE(w->_entrance);
  QPointer<QParallelAnimationGroup> group = w->_entrance;
  QPointer<WelcomeWindow> alive = w;
  int closed = 0;
  QObject::connect(w, &WelcomeWindow::closed, [&] { ++closed; });
  w->finish(nullptr);
  EXPECT_FALSE(w->_entrance);
  for (QWidget* block : w->_blocks) EXPECT_EQ(block->graphicsEffect(), nullptr);
  EXPECT_DOUBLE_EQ(w->hero->progress(), 1.0);
  ASSERT_TRUE(w->_fade_out);
  EXPECT_EQ(w->_fade_out->duration(), FADE_OUT_MS);
  EXPECT_DOUBLE_EQ(w->_fade_out->endValue().toDouble(), 0.0);
  QPropertyAnimation* fade = w->_fade_out;
  w->finish(nullptr);  // a second call does nothing
  EXPECT_EQ(w->_fade_out, fade);
  ASSERT_TRUE(wait_for([&] { return !alive; }));
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(group);
}

TEST_F(DetailsTest, ClosingStopsEverythingAndDropsLateResults) {
  hold("/p/B.db");
  answer(info_of("/p/B.db", INFO_EMPTY, today_0905()));
  WelcomeWindow* w = three(true);
  w->show();
  ASSERT_TRUE(w->_entrance);
  ASSERT_TRUE(w->_pulse);
  int closed = 0;
  QObject::connect(w, &WelcomeWindow::closed, [&] { ++closed; });
  w->_choose("/p/C.db");
  w->close();
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(w->_closed);
  EXPECT_FALSE(w->_entrance);
  EXPECT_FALSE(w->_pulse);
  for (QTimer* t : w->findChildren<QTimer*>()) EXPECT_FALSE(t->isActive());
  const auto infos = w->_infos.size();
  release("/p/B.db");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  QCoreApplication::processEvents();
  EXPECT_EQ(w->_infos.size(), infos);
  EXPECT_TRUE(w->_cards.at("/p/B.db")->is_loading());
  // A finish after the close does nothing.
  w->finish();
  EXPECT_FALSE(w->_fade_out);
}

TEST_F(WelcomeTest, AResultForADeletedWindowIsDroppedQuietly) {
  hold("/p/A.db");
  WelcomeArgs a;
  a.last = "/p/A.db";
  WelcomeWindow* w = make(std::move(a));
  ASSERT_TRUE(wait_for([&] { return asked().size() == 1; }));
  delete w;
  release("/p/A.db");
  // The post reaches the relay and finds no bridge; nothing else happens.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  QCoreApplication::processEvents();
  SUCCEED();
}

// ---- start-up
// -----------------------------------------------------------------------------------------

class StartupChoiceTest : public WelcomeTest {
 protected:
  void SetUp() override {
    before_ = app_state::env();
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "tmp");
    app_state::set_env({dir_ / "home" / ".quorvane_app_state.json", dir_ / "tmp"});
  }
  void TearDown() override {
    app_state::set_env(before_);
    WelcomeTest::TearDown();
  }
  void store(const std::string& path) {
    std::ofstream(dir_ / "home" / ".quorvane_app_state.json")
        << R"({"last_project_db": ")" << path << R"(", "recent_projects": [")" << path << R"("]})";
  }
  static WelcomeWindow* shown_welcome() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "welcome" && w->isVisible()) return qobject_cast<WelcomeWindow*>(w);
    return nullptr;
  }
  // Runs `step` on the window once it is up, from the choice's own loop.
  void when_shown(std::function<void(WelcomeWindow*)> step) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, step] {
      if (WelcomeWindow* w = shown_welcome()) {
        poll->stop();
        poll->deleteLater();
        step(w);
      }
    });
    poll->start(5);
  }
  app_state::AppStateEnv before_;
};

TEST_F(StartupChoiceTest, ClosingTheWelcomeScreenChoosesNothingAndCreatesNothing) {
  const fs::path stale = dir_ / "gone" / "Survey.db";
  store(stale.string());
  when_shown([](WelcomeWindow* w) { w->close(); });
  const StartupChoice choice = choose_project_at_startup(themes::tokens_of("Deep Slate"), "2.31.0");
  EXPECT_FALSE(choice.db);
  EXPECT_FALSE(choice.window);
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
  // Closed and hidden, not deleted.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "welcome") {
      EXPECT_TRUE(w->isHidden());
      windows_.emplace_back(qobject_cast<WelcomeWindow*>(w));
    }
}

TEST_F(StartupChoiceTest, AChosenProjectComesBackWithTheWindowStillOpening) {
  const fs::path project = dir_ / "survey" / "North.db";
  fs::create_directories(project.parent_path());
  { ProjectDatabase make_it(project.string()); }
  store(project.string());
  when_shown([](WelcomeWindow* w) {
    auto* poll = new QTimer(w);
    QObject::connect(poll, &QTimer::timeout, [w, poll] {
      if (!w->_infos.empty()) {
        poll->stop();
        w->_continue();
      }
    });
    poll->start(5);
  });
  const StartupChoice choice = choose_project_at_startup(themes::tokens_of("Deep Slate"), "2.31.0");
  ASSERT_TRUE(choice.db);
  ASSERT_TRUE(choice.window);
  EXPECT_EQ(choice.db->db_path(), project.string());
  WelcomeWindow* w = choice.window;
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->_busy);
  EXPECT_EQ(w->lbl_status->text(), "Opening North\u2026");
  EXPECT_EQ(w->btn_go->lbl_title->text(), "Opening\u2026");
  EXPECT_EQ(w->lbl_greeting->text().isEmpty(), false);
  QPointer<WelcomeWindow> alive = w;
  w->finish(nullptr);
  flush_deletes();
  EXPECT_FALSE(alive);
}

// The program's own start-up with the welcome screen in it.
TEST_F(StartupChoiceTest, ClosingTheWelcomeScreenEndsTheProgramWithStatusZero) {
  store((dir_ / "gone" / "Survey.db").string());
  StartupServices s = program_startup_services();
  s.install_dialog_filter = [] {};
  bool ran = false;
  s.exec = [&] {
    ran = true;
    return 5;
  };
  when_shown([](WelcomeWindow* w) { w->close(); });
  EXPECT_EQ(run_startup_guarded(s), 0);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
  EXPECT_FALSE(settings_store::project_db());
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "welcome") windows_.emplace_back(qobject_cast<WelcomeWindow*>(w));
}

TEST_F(StartupChoiceTest, APickOnTheWelcomeScreenOpensTheMainWindowAndTheWelcomeScreenFades) {
  const fs::path project = dir_ / "survey" / "Block7.db";
  fs::create_directories(project.parent_path());
  { ProjectDatabase make_it(project.string()); }
  store(project.string());
  StartupServices s = program_startup_services();
  s.install_dialog_filter = [] {};
  QPointer<WelcomeWindow> welcome;
  when_shown([&welcome](WelcomeWindow* w) {
    welcome = w;
    auto* poll = new QTimer(w);
    QObject::connect(poll, &QTimer::timeout, [w, poll] {
      if (!w->_infos.empty()) {
        poll->stop();
        press(w, Qt::Key_Return);
      }
    });
    poll->start(5);
  });
  QString title;
  bool faded = false;
  s.exec = [&] {
    QWidget* main = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle().startsWith("Quorvane v")) main = w;
    if (!main) return 3;
    title = main->windowTitle();
    // The welcome screen stays until the main window is up, then goes.
    faded = wait_for([&] { return !welcome; });
    main->close();
    return 0;
  };
  EXPECT_EQ(run_startup_guarded(s), 0);
  EXPECT_EQ(title, "Quorvane v2.31.0  \u2014  Project: Block7.db");
  EXPECT_TRUE(faded);
  EXPECT_EQ(settings_store::project_db()->db_path(), project.string());
  settings_store::set_project_db(nullptr);
  uncaught::unregister_for_tests();
}

}  // namespace
}  // namespace qv::welcome
