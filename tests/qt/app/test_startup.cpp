// The start-up sequence over fake collaborators: the order of its steps, its
// exit statuses, the welcome screen's hand-over, and the project choice with
// its fallback question.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <stdexcept>

#include "core/app/themes.h"
#include "core/app/uncaught.h"
#include "core/db/project_db.h"
#include "core/db/settings_store.h"
#include "qt/app/app_log_view.h"
#include "qt/app/program.h"
#include "qt/app/project_prompts.h"
#include "qt/app/quorvane_window.h"
#include "qt/app/startup.h"
#include "qt/app/theme.h"
#include "support/capture_stderr.h"
#include "support/qt/fake_project_prompts.h"
#include "support/qt/wait_for.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using testsupport::FakeProjectPrompts;
using Answer = ProjectPrompts::Answer;
using Journal = std::vector<std::string>;

class FakeWindow : public StartupMainWindow {
 public:
  explicit FakeWindow(Journal& j) : journal(j) {}
  ~FakeWindow() override { journal.push_back("window destroyed"); }
  QWidget* widget() override { return &w; }
  void append_log(const std::string& m) override { logged.push_back(m); }
  void restore_ui_state_from_db() override { journal.push_back("restore"); }
  void warn_if_not_wal() override { journal.push_back("warn_if_not_wal"); }
  void apply_saved_layout() override { journal.push_back("layout"); }
  void offer_shot_setup() override {
    journal.push_back(w.isVisible() ? "offer (window shown)" : "offer (window hidden)");
  }

  Journal& journal;
  QWidget w;
  Journal logged;
};

class FakeWelcome : public StartupWelcome {
 public:
  explicit FakeWelcome(Journal& j, bool fail = false) : journal(j), fail_finish(fail) {}
  void finish(QWidget* main) override {
    journal.push_back(main->isVisible() ? "finish (main shown)" : "finish (main hidden)");
    if (fail_finish) throw std::runtime_error("fade-out failed");
  }
  void close() override { journal.push_back("welcome close"); }
  Journal& journal;
  bool fail_finish;
};

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    db_ = std::make_shared<ProjectDatabase>((dir_ / "Survey.db").string());
    s_.apply_saved_theme = [this] { journal_.push_back("theme"); };
    s_.install_dialog_filter = [this] { journal_.push_back("dialog filter"); };
    s_.choose_project = [this](std::vector<std::string>& failures) {
      journal_.push_back("choose");
      failures = failures_;
      return choice_;
    };
    s_.set_project_db = [this](std::shared_ptr<ProjectDatabase> db) {
      journal_.push_back(db == db_ ? "set_project_db" : "set_project_db (other)");
    };
    s_.migrate_legacy_settings = [this](ProjectDatabase&) { journal_.push_back("migrate"); };
    s_.make_main_window = [this](std::shared_ptr<ProjectDatabase> db) {
      journal_.push_back(db == db_ ? "build window" : "build window (other)");
      if (fail_window_) throw std::runtime_error("no room for the heat maps");
      auto w = std::make_unique<FakeWindow>(journal_);
      window_ = w.get();
      return w;
    };
    s_.register_main_window = [this](StartupMainWindow&) { journal_.push_back("register"); };
    s_.shot_setup_delay_ms = 20;
    s_.exec = [this] {
      journal_.push_back(window_->w.isVisible() ? "exec (window shown)" : "exec (window hidden)");
      testsupport::wait_for([this] { return journal_.back().rfind("offer", 0) == 0; });
      logged_ = window_->logged;
      return 7;
    };
  }

  testsupport::TempDir dir_;
  std::shared_ptr<ProjectDatabase> db_;
  StartupServices s_;
  Journal journal_;
  ProjectChoice choice_;
  std::vector<std::string> failures_;
  bool fail_window_ = false;
  FakeWindow* window_ = nullptr;
  Journal logged_;
};

TEST_F(StartupTest, TheStepsRunInOrderAndTheLoopsStatusIsTheExitStatus) {
  choice_ = {db_, std::make_shared<FakeWelcome>(journal_)};
  EXPECT_EQ(run_startup_guarded(s_), 7);
  EXPECT_THAT(journal_, ElementsAre("theme", "dialog filter", "choose", "set_project_db", "migrate",
                                    "build window", "register", "restore", "warn_if_not_wal",
                                    "layout", "finish (main shown)", "exec (window shown)",
                                    "offer (window shown)", "window destroyed"));
  EXPECT_TRUE(logged_.empty());
  EXPECT_EQ(SHOT_SETUP_DELAY_MS, 1500);
  EXPECT_EQ(program_startup_services().shot_setup_delay_ms, 1500);
}

TEST_F(StartupTest, WithoutAProjectTheProgramEndsAtOnceWithStatusZero) {
  choice_ = {nullptr, nullptr};
  EXPECT_EQ(run_startup_guarded(s_), 0);
  EXPECT_THAT(journal_, ElementsAre("theme", "dialog filter", "choose"));
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible());
}

TEST_F(StartupTest, AMainWindowThatCannotBeBuiltEndsWithStatusOneAndAReport) {
  choice_ = {db_, nullptr};
  fail_window_ = true;
  testsupport::CaptureStderr err;
  EXPECT_EQ(run_startup_guarded(s_), 1);
  EXPECT_EQ(err.text(),
            "Traceback (most recent call last):\n  in the start-up sequence\n"
            "std::runtime_error: no room for the heat maps\n");
  EXPECT_EQ(journal_.back(), "build window");
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible());
}

TEST_F(StartupTest, AnErrorAfterTheWindowWasBuiltNeverShowsIt) {
  choice_ = {db_, nullptr};
  s_.register_main_window = [](StartupMainWindow&) { throw std::runtime_error("x"); };
  testsupport::CaptureStderr err;
  EXPECT_EQ(run_startup_guarded(s_), 1);
  EXPECT_EQ(journal_.back(), "window destroyed");
  EXPECT_NE(err.text().find("std::runtime_error: x\n"), std::string::npos);
}

TEST_F(StartupTest, AWelcomeScreenThatDoesNotCloseCleanlyIsClosedAndSaidSo) {
  choice_ = {db_, std::make_shared<FakeWelcome>(journal_, true)};
  EXPECT_EQ(run_startup_guarded(s_), 7);
  EXPECT_THAT(logged_,
              ElementsAre("⚠️ The welcome screen did not close cleanly: fade-out failed"));
  const auto finish = std::find(journal_.begin(), journal_.end(), "finish (main shown)");
  ASSERT_NE(finish, journal_.end());
  EXPECT_EQ(*(finish + 1), "welcome close");
}

TEST_F(StartupTest, EveryWelcomeFailureIsLoggedOnceTheMainWindowIsUp) {
  choice_ = {db_, nullptr};
  failures_ = {"Traceback (most recent call last):\n  in a\nstd::runtime_error: one\n",
               "Traceback (most recent call last):\n  in b\nstd::runtime_error: two\n"};
  EXPECT_EQ(run_startup_guarded(s_), 7);
  ASSERT_EQ(logged_.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(logged_[i],
              "⚠️ The welcome screen could not be shown; the previous start-up was used "
              "instead:\n" +
                  failures_[i]);
  }
}

TEST_F(StartupTest, TheLogoIsTheWindowIconAndAFailingLogoIsIgnored) {
  choice_ = {nullptr, nullptr};
  QPixmap px(16, 16);
  px.fill(Qt::red);
  s_.logo_icon = [&] { return std::optional<QIcon>(QIcon(px)); };
  run_startup_guarded(s_);
  EXPECT_FALSE(QApplication::windowIcon().isNull());

  QApplication::setWindowIcon(QIcon());
  s_.logo_icon = []() -> std::optional<QIcon> { throw std::runtime_error("no logo"); };
  EXPECT_EQ(run_startup_guarded(s_), 0);
  EXPECT_TRUE(QApplication::windowIcon().isNull());
  EXPECT_EQ(journal_.back(), "choose");  // start-up went on
}

TEST_F(StartupTest, TheStoredThemeIsAppliedAndNeverWrittenBack) {
  { QSettings(UI_SETTINGS_ORG, UI_SETTINGS_APP).setValue("theme", "Ocean Petrel"); }
  program_startup_services().apply_saved_theme();
  EXPECT_EQ(themes::current_theme(), "Ocean Petrel");
  apply_app_theme("Arctic Light", false);
  program_startup_services().apply_saved_theme();
  EXPECT_EQ(QSettings(UI_SETTINGS_ORG, UI_SETTINGS_APP).value("theme").toString(), "Ocean Petrel");
  apply_app_theme("Deep Slate", false);
  QSettings(UI_SETTINGS_ORG, UI_SETTINGS_APP).remove("theme");
}

// ---- the project choice ----

class ChoiceTest : public ::testing::Test {
 protected:
  ChoiceTest() {
    legacy_.prompts = prompts_;
    legacy_.get_last_project = [this] { return last_; };
    legacy_.open_database = [this](const std::string& path) -> std::shared_ptr<ProjectDatabase> {
      journal_.push_back("open " + path);
      if (open_fails_) throw std::runtime_error("database disk image is malformed");
      return last_db_;
    };
    legacy_.open_project_interactively = [this] {
      journal_.push_back("set-up dialog");
      return dialog_db_;
    };
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& s : prompts_->shown)
      out.push_back(s.kind + "|" + s.title + "|" + s.text + (s.parented ? "|parent" : ""));
    return out;
  }

  testsupport::TempDir dir_;
  std::shared_ptr<FakeProjectPrompts> prompts_ = std::make_shared<FakeProjectPrompts>();
  LegacyChoiceServices legacy_;
  Journal journal_;
  std::optional<std::string> last_;
  bool open_fails_ = false;
  std::shared_ptr<ProjectDatabase> last_db_ =
      std::make_shared<ProjectDatabase>((dir_ / "Last.db").string());
  std::shared_ptr<ProjectDatabase> dialog_db_;
  std::vector<std::string> failures_;
};

const std::string QUESTION =
    "question|Quorvane - Project|Open the last project?\n\n/p/Last.db\n\n"
    "(Choose 'No' to create/open a different project) [Yes|No|Cancel]";
const std::string NO_PROJECT =
    "information|Quorvane|No project selected - the application will exit.";

TEST_F(ChoiceTest, TheWelcomeScreensChoiceIsTakenAsItIs) {
  auto welcome = std::make_shared<FakeWelcome>(journal_);
  std::vector<std::string> seen;
  WelcomeLoader load = [&] {
    WelcomeOps ops;
    ops.motion_allowed = [&](bool reduce, bool remote) {
      seen.push_back("motion " + std::to_string(reduce) + std::to_string(remote));
      return !reduce && !remote;
    };
    ops.remote_session = [] { return false; };
    ops.choose_project_at_startup = [&](const ThemeTokens& tokens, const std::string& version,
                                        bool animate) {
      seen.push_back("choose " + tokens.at("bg") + " " + version + " " + std::to_string(animate));
      return ProjectChoice{last_db_, welcome};
    };
    return ops;
  };
  set_reduce_motion(true);
  const ProjectChoice c = choose_startup_project(load, legacy_, failures_);
  set_reduce_motion(false);
  EXPECT_EQ(c.db, last_db_);
  EXPECT_EQ(c.welcome, welcome);
  EXPECT_THAT(seen, ElementsAre("motion 10", "choose #14181d 2.31.0 0"));
  EXPECT_TRUE(failures_.empty());
  EXPECT_TRUE(prompts_->shown.empty());
  EXPECT_TRUE(journal_.empty());
}

TEST_F(ChoiceTest, AClosedWelcomeScreenMeansNoProjectAndNoQuestion) {
  last_ = "/p/Last.db";
  WelcomeLoader load = [] {
    WelcomeOps ops;
    ops.motion_allowed = [](bool, bool) { return false; };
    ops.remote_session = [] { return false; };
    ops.choose_project_at_startup = [](const ThemeTokens&, const std::string&, bool) {
      return ProjectChoice{};
    };
    return ops;
  };
  const ProjectChoice c = choose_startup_project(load, legacy_, failures_);
  EXPECT_EQ(c.db, nullptr);
  EXPECT_EQ(c.welcome, nullptr);
  EXPECT_TRUE(prompts_->shown.empty());
  EXPECT_TRUE(failures_.empty());
}

TEST_F(ChoiceTest, AWelcomeScreenThatFailsIsRecordedAndTheQuestionIsAsked) {
  last_ = "/p/Last.db";
  prompts_->answers = {Answer::yes};
  struct Case {
    WelcomeLoader load;
    std::string last_line;
  };
  const std::vector<Case> cases = {
      {WelcomeLoader{},
       "qv::WelcomeUnavailable: the welcome screen is not built into this program\n"},
      {[]() -> WelcomeOps { throw std::runtime_error("cannot show the window"); },
       "std::runtime_error: cannot show the window\n"},
  };
  for (const auto& c : cases) {
    failures_.clear();
    prompts_->answers = {Answer::yes};
    const ProjectChoice choice = choose_startup_project(c.load, legacy_, failures_);
    EXPECT_EQ(choice.db, last_db_);
    EXPECT_EQ(choice.welcome, nullptr);
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_TRUE(failures_[0].starts_with("Traceback (most recent call last):\n")) << failures_[0];
    EXPECT_TRUE(failures_[0].ends_with(c.last_line)) << failures_[0];
  }
}

TEST_F(ChoiceTest, WithoutALastProjectTheSetUpDialogOpensDirectly) {
  dialog_db_ = last_db_;
  EXPECT_EQ(choose_startup_project_legacy(legacy_), last_db_);
  EXPECT_TRUE(prompts_->shown.empty());
  EXPECT_THAT(journal_, ElementsAre("set-up dialog"));
}

TEST_F(ChoiceTest, TheAnswerToTheQuestionDecidesWhatOpens) {
  last_ = "/p/Last.db";
  auto other = std::make_shared<ProjectDatabase>((dir_ / "Other.db").string());
  struct Case {
    Answer answer;
    std::shared_ptr<ProjectDatabase> from_dialog;
    std::shared_ptr<ProjectDatabase> result;
    Journal journal;
    std::vector<std::string> boxes;
  };
  const std::vector<Case> cases = {
      {Answer::yes, nullptr, last_db_, {"open /p/Last.db"}, {QUESTION}},
      {Answer::no, other, other, {"set-up dialog"}, {QUESTION}},
      {Answer::no, nullptr, nullptr, {"set-up dialog"}, {QUESTION, NO_PROJECT}},
      {Answer::cancel, other, nullptr, {}, {QUESTION}},
  };
  for (const auto& c : cases) {
    prompts_->shown.clear();
    prompts_->answers = {c.answer};
    journal_.clear();
    dialog_db_ = c.from_dialog;
    EXPECT_EQ(choose_startup_project_legacy(legacy_), c.result);
    EXPECT_EQ(journal_, c.journal);
    EXPECT_EQ(texts(), c.boxes);
  }
}

TEST_F(ChoiceTest, ALastProjectThatCannotBeOpenedIsSaidBeforeTheSetUpDialog) {
  last_ = "/p/Last.db";
  open_fails_ = true;
  prompts_->answers = {Answer::yes};
  EXPECT_EQ(choose_startup_project_legacy(legacy_), nullptr);
  EXPECT_THAT(journal_, ElementsAre("open /p/Last.db", "set-up dialog"));
  EXPECT_THAT(texts(),
              ElementsAre(QUESTION,
                          "warning|Project|Could not open last project:\ndatabase disk image is "
                          "malformed",
                          NO_PROJECT));
}

TEST_F(ChoiceTest, AnErrorOfTheSetUpDialogReachesStartUp) {
  legacy_.open_project_interactively = []() -> std::shared_ptr<ProjectDatabase> {
    throw std::runtime_error("disk full");
  };
  std::vector<std::string> failures;
  EXPECT_THROW(choose_startup_project(WelcomeLoader{}, legacy_, failures), std::runtime_error);
  EXPECT_EQ(failures.size(), 1u);
}

TEST(QuestionBoxTest, TheLastProjectQuestionOffersYesNoAndCancel) {
  auto box = build_question_box(nullptr, "Quorvane - Project", "Open the last project?", true);
  EXPECT_EQ(box->windowTitle(), "Quorvane - Project");
  EXPECT_EQ(box->text(), "Open the last project?");
  EXPECT_EQ(box->icon(), QMessageBox::Question);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
  EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Cancel));
  auto two = build_question_box(nullptr, "Database exists", "x", false);
  EXPECT_EQ(two->standardButtons(), QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(two->escapeButton(), two->button(QMessageBox::No));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(ProgramStartupTest, TheProgramsWindowShowsTheProjectAndTheWelcomeFailure) {
  testsupport::TempDir dir;
  auto prompts = std::make_shared<FakeProjectPrompts>();
  StartupServices s = program_startup_services();
  s.install_dialog_filter = [] {};  // the filter has tests of its own
  s.choose_project = [&](std::vector<std::string>& failures) {
    LegacyChoiceServices legacy;
    legacy.prompts = prompts;
    legacy.get_last_project = [] { return std::optional<std::string>(); };
    legacy.open_project_interactively = [&] {
      return std::make_shared<ProjectDatabase>((dir / "Block7.db").string());
    };
    return choose_startup_project(WelcomeLoader{}, legacy, failures);
  };
  QString title;
  QString log;
  s.exec = [&] {
    QWidget* window = QApplication::activeWindow();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle().startsWith("Quorvane v")) window = w;
    if (!window) return 3;
    title = window->windowTitle();
    auto* main = dynamic_cast<QuorvaneWindow*>(window);
    if (!main) return 4;
    main->app_log->flush_now();
    log = main->log_text->toPlainText();
    window->close();
    return 0;
  };
  EXPECT_EQ(run_startup_guarded(s), 0);
  EXPECT_EQ(title, "Quorvane v2.31.0  —  Project: Block7.db");
  EXPECT_TRUE(
      log.contains("⚠️ The welcome screen could not be shown; the previous start-up was "
                   "used instead:\nTraceback (most recent call last):\n"))
      << log.toStdString();
  EXPECT_TRUE(
      log.contains("qv::WelcomeUnavailable: the welcome screen is not built into this program"));
  EXPECT_EQ(settings_store::project_db()->db_path(), (dir / "Block7.db").string());
  settings_store::set_project_db(nullptr);
  uncaught::unregister_for_tests();
}

}  // namespace
}  // namespace qv
