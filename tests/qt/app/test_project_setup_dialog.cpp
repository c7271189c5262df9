// The project set-up dialog and open_project_interactively: what each way of
// closing the dialog yields, the checks of the create flow, and the opening
// and settings import that follow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextDocument>
#include <filesystem>
#include <fstream>

#include "core/db/project_db.h"
#include "qt/app/project_setup_dialog.h"
#include "support/qt/fake_project_prompts.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using testsupport::FakeProjectPrompts;
using Answer = ProjectPrompts::Answer;

class ProjectSetupTest : public ::testing::Test {
 protected:
  std::unique_ptr<ProjectSetupDialog> make(std::optional<std::string> current = std::nullopt,
                                           bool create_only = false,
                                           std::vector<std::string> recent = {}) {
    return std::make_unique<ProjectSetupDialog>(nullptr, current, create_only, prompts_,
                                                [recent] { return recent; });
  }
  QStringList group_titles(const QDialog& d) const {
    QStringList out;
    for (auto* g : d.findChildren<QGroupBox*>()) out << g->title();
    return out;
  }
  std::string folder() const { return dir_.path().string(); }

  testsupport::TempDir dir_;
  std::shared_ptr<FakeProjectPrompts> prompts_ = std::make_shared<FakeProjectPrompts>();
};

TEST_F(ProjectSetupTest, TheFullAndTheCreateOnlyForms) {
  auto full = make(std::nullopt, false, {"/p/a.db", "/p/b.db"});
  EXPECT_EQ(full->windowTitle(), "Quorvane - Project");
  EXPECT_EQ(full->size(), QSize(620, 420));
  EXPECT_EQ(group_titles(*full),
            (QStringList{"Create NEW project", "Open EXISTING project database"}));
  ASSERT_NE(full->list_recent, nullptr);
  ASSERT_EQ(full->list_recent->count(), 2);
  EXPECT_EQ(full->list_recent->item(1)->text(), "/p/b.db");
  EXPECT_EQ(full->current_label, nullptr);
  EXPECT_EQ(full->edit_name->placeholderText(), "e.g. Survey_2026_Block7");
  EXPECT_EQ(full->edit_import->placeholderText(), "another project's .db file…");
  EXPECT_EQ(full->btn_open_existing->text(), "Browse for .db file…");
  EXPECT_FALSE(full->selected_db_path());
  EXPECT_FALSE(full->import_from());

  // With no recent project that still exists, only the browse row.
  auto empty = make(std::string(), false, {});
  EXPECT_EQ(empty->list_recent, nullptr);
  EXPECT_EQ(empty->current_label, nullptr);  // an empty current project shows no line
  bool hint = false;
  for (auto* l : empty->findChildren<QLabel*>())
    hint |= l->text() == "Recent projects (double-click to open):";
  EXPECT_FALSE(hint);

  auto create_only = make(std::nullopt, true, {"/p/a.db"});
  EXPECT_EQ(create_only->windowTitle(), "Quorvane - New Project");
  EXPECT_EQ(create_only->size(), QSize(620, 240));
  EXPECT_EQ(group_titles(*create_only), (QStringList{"Create NEW project"}));
  EXPECT_EQ(create_only->list_recent, nullptr);
}

TEST_F(ProjectSetupTest, TheCurrentProjectsPathIsShownAsTextNeverAsMarkup) {
  const std::string path = "/data/<b>bold</b> & <i>co</i>/p.db";
  auto d = make(path);
  ASSERT_NE(d->current_label, nullptr);
  d->current_label->adjustSize();
  // The caption is bold markup; the path's own angle brackets stay visible.
  EXPECT_EQ(d->current_label->textFormat(), Qt::RichText);
  QTextDocument doc;
  doc.setHtml(d->current_label->text());
  EXPECT_EQ(doc.toPlainText().toStdString(), "Current project: " + path);
}

TEST_F(ProjectSetupTest, TheCreateFlowChecksItsFieldsAndKeepsTheDialogOpen) {
  std::filesystem::create_directories(dir_ / "taken.db");
  struct Case {
    std::string folder;
    std::string name;
    std::string title;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", "Survey", "Project directory", "Please select a valid project directory."},
      {"   ", "Survey", "Project directory", "Please select a valid project directory."},
      {folder() + "/missing", "Survey", "Project directory",
       "Please select a valid project directory."},
      {folder(), "  ", "Database name", "Please give the project database a name."},
      {folder(), "taken", "Database name",
       folder() + "/taken.db\nis a folder, not a project database. Please give the project "
                  "database another name."},
  };
  for (const auto& c : cases) {
    auto d = make();
    d->edit_dir->setText(QString::fromStdString(c.folder));
    d->edit_name->setText(QString::fromStdString(c.name));
    prompts_->shown.clear();
    d->_create();
    ASSERT_EQ(prompts_->shown.size(), 1u) << c.folder << " " << c.name;
    EXPECT_EQ(prompts_->shown[0].kind, "warning");
    EXPECT_EQ(prompts_->shown[0].title, c.title);
    EXPECT_EQ(prompts_->shown[0].text, c.text);
    EXPECT_TRUE(prompts_->shown[0].parented);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_FALSE(d->selected_db_path());
    EXPECT_EQ(d->edit_name->text().toStdString(), c.name);  // the fields stay as they were
  }
}

TEST_F(ProjectSetupTest, TheNameGetsItsExtensionOnlyWhenItLacksOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Survey", "Survey.db"},
      {" Survey.DB ", "Survey.DB"},
      {"x.sqlite", "x.sqlite.db"},
  };
  for (const auto& [name, file] : cases) {
    auto d = make();
    d->edit_dir->setText(QString::fromStdString(" " + folder() + " "));
    d->edit_name->setText(QString::fromStdString(name));
    d->_create();
    EXPECT_EQ(d->result(), QDialog::Accepted) << name;
    EXPECT_EQ(d->selected_db_path(), folder() + "/" + file);
    EXPECT_EQ(d->import_from(), std::nullopt);
  }
  EXPECT_TRUE(prompts_->shown.empty());
  // The dialog created nothing.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(ProjectSetupTest, AnExistingDatabaseIsOpenedOnlyAfterYes) {
  std::ofstream(dir_ / "Block7.db") << "x";
  auto d = make();
  d->edit_dir->setText(QString::fromStdString(folder()));
  d->edit_name->setText("Block7");
  d->edit_import->setText("  /other/project.db  ");

  prompts_->answers = {Answer::no};
  d->_create();
  EXPECT_EQ(d->result(), QDialog::Rejected);
  EXPECT_FALSE(d->selected_db_path());
  EXPECT_EQ(d->edit_import->text(), "  /other/project.db  ");

  prompts_->answers = {Answer::yes};
  d->_create();
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(d->selected_db_path(), folder() + "/Block7.db");
  EXPECT_EQ(d->import_from(), "/other/project.db");
  ASSERT_EQ(prompts_->shown.size(), 2u);
  EXPECT_EQ(prompts_->shown[0].title, "Database exists");
  EXPECT_EQ(prompts_->shown[0].text,
            folder() + "/Block7.db\nalready exists. Open it instead? [Yes|No]");
}

TEST_F(ProjectSetupTest, OpeningAnExistingDatabaseNeverImports) {
  {  // a recent project, double-clicked
    auto d = make(std::nullopt, false, {"/p/a.db", "/p/b.db"});
    d->edit_import->setText("/other.db");
    emit d->list_recent->itemDoubleClicked(d->list_recent->item(1));
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->selected_db_path(), "/p/b.db");
    EXPECT_EQ(d->import_from(), std::nullopt);
  }
  {  // "Browse for .db file…", cancelled and then chosen
    auto d = make();
    d->edit_import->setText("/other.db");
    d->_open_existing();
    EXPECT_EQ(d->result(), QDialog::Rejected);
    prompts_->chosen = {"/q/c.db"};
    d->btn_open_existing->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->selected_db_path(), "/q/c.db");
    EXPECT_EQ(d->import_from(), std::nullopt);
    EXPECT_EQ(prompts_->shown.back().title, "Open project database");
    EXPECT_EQ(prompts_->shown.back().text, "SQLite DB (*.db *.sqlite *.sqlite3);;All files (*)");
  }
}

TEST_F(ProjectSetupTest, TheBrowseButtonsFillTheirFieldsUnlessCancelled) {
  auto d = make();
  d->edit_dir->setText("/before");
  d->_browse_dir();
  EXPECT_EQ(d->edit_dir->text(), "/before");
  prompts_->chosen = {"/chosen/folder", "/chosen/other.db"};
  d->_browse_dir();
  d->_browse_import();
  EXPECT_EQ(d->edit_dir->text(), "/chosen/folder");
  EXPECT_EQ(d->edit_import->text(), "/chosen/other.db");
  EXPECT_THAT(
      prompts_->kinds(),
      ElementsAre("directory:Select project directory", "directory:Select project directory",
                  "file:Select project database to import settings from"));
}

// ---- open_project_interactively ----

class OpenInteractivelyTest : public ProjectSetupTest {
 protected:
  // Runs the dialog by filling the create group and pressing Create, then
  // Cancel if the dialog is still open.
  ProjectSetupRun create(std::string name, std::string import_from = {}) {
    ProjectSetupRun how;
    how.prompts = prompts_;
    how.recent = [] { return std::vector<std::string>{}; };
    how.run = [this, name, import_from](ProjectSetupDialog& d) {
      d.edit_dir->setText(QString::fromStdString(folder()));
      d.edit_name->setText(QString::fromStdString(name));
      d.edit_import->setText(QString::fromStdString(import_from));
      d.btn_create->click();
      if (d.result() != QDialog::Accepted) d.btn_cancel->click();
      return d.result();
    };
    return how;
  }
};

TEST_F(OpenInteractivelyTest, CancelOpensAndCreatesNothing) {
  ProjectSetupRun how;
  how.prompts = prompts_;
  how.recent = [] { return std::vector<std::string>{}; };
  how.run = [](ProjectSetupDialog& d) {
    d.edit_dir->setText("/nowhere");
    d.btn_cancel->click();
    return d.result();
  };
  EXPECT_EQ(open_project_interactively(nullptr, std::nullopt, how), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  EXPECT_TRUE(prompts_->shown.empty());
}

TEST_F(OpenInteractivelyTest, ANewProjectIsCreatedAndOpened) {
  auto db = open_project_interactively(nullptr, std::nullopt, create("Survey"));
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->db_path(), folder() + "/Survey.db");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "Survey.db"));
  EXPECT_TRUE(prompts_->shown.empty());
}

TEST_F(OpenInteractivelyTest, ANewProjectNamedLikeAFolderIsRefusedWithoutAnError) {
  std::filesystem::create_directories(dir_ / "Survey.db");
  prompts_->answers = {Answer::yes};  // were it asked whether to open what is there
  std::shared_ptr<ProjectDatabase> db;
  EXPECT_NO_THROW(db = open_project_interactively(nullptr, std::nullopt, create("Survey")));
  EXPECT_EQ(db, nullptr);
  EXPECT_THAT(prompts_->kinds(), ElementsAre("warning:Database name"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "Survey.db"));
}

TEST_F(OpenInteractivelyTest, SettingsAreImportedFromAnotherProject) {
  const std::string other = (dir_ / "other" / "Old.db").string();
  {
    ProjectDatabase old(other);
    old.set_setting("sp_increment", 2);
    ASSERT_TRUE(old.flush());
  }
  auto db = open_project_interactively(nullptr, std::nullopt, create("New", other));
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->get_setting("sp_increment"), Json(2));
  ASSERT_EQ(prompts_->shown.size(), 1u);
  EXPECT_EQ(prompts_->shown[0].kind, "information");
  EXPECT_EQ(prompts_->shown[0].title, "Settings imported");
  EXPECT_THAT(prompts_->shown[0].text, MatchesRegex("Imported [0-9]+ setting\\(s\\) from\n.*"));
  EXPECT_TRUE(prompts_->shown[0].text.ends_with("from\n" + other));
}

TEST_F(OpenInteractivelyTest, AMissingImportSourceIsSkippedAndAFailedImportIsSaid) {
  {
    auto db =
        open_project_interactively(nullptr, std::nullopt, create("A", folder() + "/not-there.db"));
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(prompts_->shown.empty());
  }
  std::ofstream(dir_ / "junk.db") << "this is not a database";
  auto db = open_project_interactively(nullptr, std::nullopt, create("B", folder() + "/junk.db"));
  ASSERT_NE(db, nullptr);  // the project opens without the import
  ASSERT_EQ(prompts_->shown.size(), 1u);
  EXPECT_EQ(prompts_->shown[0].kind, "warning");
  EXPECT_EQ(prompts_->shown[0].title, "Import failed");
  EXPECT_FALSE(prompts_->shown[0].text.empty());
}

TEST_F(OpenInteractivelyTest, ADatabaseThatCannotBeOpenedReachesTheCaller) {
  std::ofstream(dir_ / "junk.db") << "this is not a database, and long enough to be read as one";
  prompts_->answers = {Answer::yes};  // "Database exists": open it
  EXPECT_ANY_THROW(open_project_interactively(nullptr, std::nullopt, create("junk")));
}

}  // namespace
}  // namespace qv
