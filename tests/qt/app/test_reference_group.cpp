// The Reference group: what its rows show for the two slots, its menu
// commands (Browse…, View, Same as, Generate from shots…), the lock held
// from Start to Stop, and opening a row for Start.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <fstream>
#include <stdexcept>

#include "core/config/source_config.h"
#include "qt/app/reference_group.h"
#include "qt/processing/generate_reference_dialog.h"
#include "support/qt/fake_project_prompts.h"
#include "support/qt/wait_for.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeProjectPrompts;

struct ReferenceGroupTest : ::testing::Test {
  testsupport::TempDir dir;
  std::shared_ptr<FakeProjectPrompts> prompts = std::make_shared<FakeProjectPrompts>();
  QWidget window;
  QRadioButton* asc = new QRadioButton(QStringLiteral("Asc ↑"), &window);
  QRadioButton* desc = new QRadioButton(QStringLiteral("Desc ↓"), &window);
  QStringList viewed;
  QStringList logged;
  int changes = 0;
  int opened = 0;
  QString segd_folder;
  std::function<std::optional<fs::path>(const std::string&)> npz_dir = [](const std::string&) {
    return std::optional<fs::path>();
  };
  // What the Generate dialog held when it ran, and how it ends.
  std::function<int(GenerateReferenceDialog&)> run_dialog = [](GenerateReferenceDialog&) {
    return int(QDialog::Rejected);
  };
  std::unique_ptr<ReferenceGroup> group;

  ReferenceGroupTest() {
    asc->setChecked(true);
    ReferenceGroupServices s;
    s.source_config = [] { return source_config::default_source_config_json(); };
    s.segd_folder = [this] { return segd_folder; };
    s.ac_window = [] { return std::pair<double, double>{10.0, 90.0}; };
    s.npz_dir_for_segd_folder = [this](const std::string& f) { return npz_dir(f); };
    s.append_log = [this](const QString& m) { logged << m; };
    s.slots_changed = [this] { ++changes; };
    s.open_group = [this] { ++opened; };
    s.prompts = prompts;
    s.run_generate_dialog = [this](GenerateReferenceDialog& d) { return run_dialog(d); };
    s.open_viewer = [this](const QString& path, QWidget* parent) {
      EXPECT_EQ(parent, &window);
      viewed << path;
    };
    group = std::make_unique<ReferenceGroup>(asc, desc, std::move(s), &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(group->frame());
  }

  QString file(const std::string& name) {
    std::ofstream(dir / name) << "x";
    return QString::fromStdString((dir / name).string());
  }
  QLabel* label(const char* d) { return group->_ref_label.at(d); }
  bool muted(const char* d) { return label(d)->styleSheet().contains("color:"); }
  bool same_enabled(const char* d) { return group->_ref_same_action.at(d)->isEnabled(); }
};

TEST_F(ReferenceGroupTest, ANewGroupHasNoReferenceAndViewWarns) {
  EXPECT_EQ(group->frame()->objectName(), "toolGroup");
  for (const char* d : {"asc", "desc"}) {
    EXPECT_EQ(label(d)->text(), "no reference") << d;
    EXPECT_EQ(label(d)->toolTip(), "No reference yet: ⋯ → Browse… or Generate from shots…");
    EXPECT_TRUE(muted(d)) << d;
    EXPECT_FALSE(same_enabled(d)) << d;
    EXPECT_EQ(label(d)->width(), 200);
  }
  EXPECT_EQ(group->_ref_same_action.at("asc")->text(), "Same as Desc ↓");
  EXPECT_EQ(group->_ref_same_action.at("desc")->text(), "Same as Asc ↑");
  QStringList entries;
  for (QAction* a : group->_ref_menu_btn.at("asc")->menu()->actions()) entries << a->text();
  EXPECT_EQ(entries, (QStringList{"Browse…", "Generate from shots…", "View", "Same as Desc ↓"}));
  group->_ref_view("asc");
  group->_ref_view("desc");
  ASSERT_EQ(prompts->shown.size(), 2u);
  EXPECT_EQ(prompts->shown[0].title + "|" + prompts->shown[0].text,
            "No Reference|There is no valid reference for Asc ↑ yet.");
  EXPECT_EQ(prompts->shown[1].text, "There is no valid reference for Desc ↓ yet.");
  EXPECT_TRUE(viewed.isEmpty());
}

TEST_F(ReferenceGroupTest, RowsFollowTheSlotsAndAnEmptyRowSharesTheOther) {
  const QString asc_file = file("asc_ref.npz");
  group->set_reference("asc", "  " + asc_file + " ");
  EXPECT_EQ(group->_ref_paths.at("asc"), asc_file) << "stored trimmed";
  EXPECT_EQ(label("asc")->text(), "asc_ref.npz");
  EXPECT_EQ(label("asc")->toolTip(), asc_file);
  EXPECT_FALSE(muted("asc"));
  EXPECT_TRUE(same_enabled("asc"));
  EXPECT_EQ(label("desc")->text(), "same as Asc ↑");
  EXPECT_EQ(label("desc")->toolTip(), "No reference of its own - it uses the Asc ↑ one");
  EXPECT_TRUE(muted("desc"));
  EXPECT_FALSE(same_enabled("desc"));
  group->_ref_view("desc");
  EXPECT_EQ(viewed, QStringList{asc_file}) << "a sharing row views the other's file";
  EXPECT_EQ(group->_active_reference(), (reference_choice::Choice{asc_file.toStdString(), false}));
  desc->setChecked(true);
  EXPECT_EQ(group->_ref_direction(), "desc");
  EXPECT_EQ(group->_active_reference(), (reference_choice::Choice{asc_file.toStdString(), true}));

  const QString desc_file = file("desc_ref.npz");
  group->set_reference("desc", desc_file);
  group->_ref_same_action.at("asc")->trigger();
  EXPECT_TRUE(group->_ref_paths.at("asc").isEmpty());
  EXPECT_EQ(label("asc")->text(), "same as Desc ↓");
  EXPECT_EQ(label("desc")->text(), "desc_ref.npz");

  // A file removed after it was chosen still shows by name; View warns.
  fs::remove(desc_file.toStdString());
  EXPECT_EQ(label("desc")->text(), "desc_ref.npz");
  group->_refresh_reference_rows();
  EXPECT_FALSE(muted("desc"));
  group->_ref_view("desc");
  ASSERT_EQ(prompts->shown.size(), 1u);
  EXPECT_EQ(prompts->shown[0].text, "There is no valid reference for Desc ↓ yet.");
}

TEST_F(ReferenceGroupTest, ALongNameIsElidedInTheMiddleAndTheTooltipKeepsThePath) {
  const QString path =
      QString::fromStdString((dir / ("reference_" + std::string(80, 'L') + "_end.npz")).string());
  group->set_reference("asc", path);
  const QString shown = label("asc")->text();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("reference_"));
  EXPECT_TRUE(shown.endsWith("_end.npz"));
  EXPECT_LE(label("asc")->fontMetrics().horizontalAdvance(shown), 194);
  EXPECT_EQ(label("asc")->toolTip(), path);
}

TEST_F(ReferenceGroupTest, ChangingTheDirectionKeepsTheRowsAndTellsTheSummary) {
  group->set_reference("asc", file("a.npz"));
  const int before = changes;
  const QString asc_text = label("asc")->text(), desc_text = label("desc")->text();
  desc->setChecked(true);
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(label("asc")->text(), asc_text);
  EXPECT_EQ(label("desc")->text(), desc_text);
}

TEST_F(ReferenceGroupTest, TheLockCoversTheDirectionAndBothMenus) {
  group->_set_reference_locked(true);
  for (QWidget* w : {static_cast<QWidget*>(asc), static_cast<QWidget*>(desc),
                     static_cast<QWidget*>(group->_ref_menu_btn.at("asc")),
                     static_cast<QWidget*>(group->_ref_menu_btn.at("desc"))})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(label("asc")->isEnabled()) << "the labels stay as they are";
  group->_set_reference_locked(false);
  for (QWidget* w : {static_cast<QWidget*>(asc), static_cast<QWidget*>(desc),
                     static_cast<QWidget*>(group->_ref_menu_btn.at("asc")),
                     static_cast<QWidget*>(group->_ref_menu_btn.at("desc"))})
    EXPECT_TRUE(w->isEnabled());
}

TEST_F(ReferenceGroupTest, BrowseSetsTheChosenFileAndCancelChangesNothing) {
  prompts->chosen = {"/data/ref_desc.npz", ""};
  group->_ref_browse("desc");
  ASSERT_EQ(prompts->shown.size(), 1u);
  EXPECT_EQ(prompts->shown[0].kind + ":" + prompts->shown[0].title,
            "file:Select the Desc ↓ reference .npz");
  EXPECT_EQ(group->_ref_paths.at("desc"), "/data/ref_desc.npz");
  group->_ref_browse("desc");
  EXPECT_EQ(group->_ref_paths.at("desc"), "/data/ref_desc.npz");
}

TEST_F(ReferenceGroupTest, GenerateFillsTheDialogAndAppliesOnlyAnAcceptedFile) {
  struct Case {
    const char* name;
    QString folder;
    std::function<std::optional<fs::path>(const std::string&)> npz_dir;
    QString expected_output;  // empty: the dialog's own (empty) field
  };
  const fs::path npz = dir / "npz" / "Line12_2";
  const std::vector<Case> cases = {
      {"no folder", "",
       [](const std::string&) {
         ADD_FAILURE() << "no proposal without a folder";
         return std::optional<fs::path>();
       },
       ""},
      {"no project", "/mnt/shots/Line12",
       [](const std::string&) { return std::optional<fs::path>(); }, ""},
      {"project", " /mnt/shots/Line12/ ",
       [npz](const std::string& f) {
         EXPECT_EQ(f, "/mnt/shots/Line12/") << "asked with the folder trimmed";
         return std::optional<fs::path>(npz);
       },
       QString::fromStdString((npz / "reference_Line12_desc.npz").string())},
      {"no NPZ folder can be made", "/mnt/shots/Line12",
       [](const std::string&) -> std::optional<fs::path> {
         throw std::runtime_error("read-only project");
       },
       ""},
  };
  for (const Case& c : cases) {
    segd_folder = c.folder;
    npz_dir = c.npz_dir;
    bool ran = false;
    run_dialog = [&](GenerateReferenceDialog& d) {
      ran = true;
      EXPECT_EQ(d.windowTitle(), "Generate Reference NPZ - Desc ↓") << c.name;
      EXPECT_EQ(d.parentWidget(), &window);
      EXPECT_EQ(d.edit_input_folder->text(), c.folder) << c.name;
      EXPECT_EQ(d.edit_output_npz->text(), c.expected_output) << c.name;
      EXPECT_EQ(d.spin_start->value(), 10.0);
      EXPECT_EQ(d.spin_end->value(), 90.0);
      return int(QDialog::Rejected);
    };
    group->_open_generate_reference_dialog("desc");
    EXPECT_TRUE(ran) << c.name;
    EXPECT_TRUE(group->_ref_paths.at("desc").isEmpty()) << c.name;
    EXPECT_TRUE(logged.isEmpty()) << c.name;
  }

  // Accepted without a file changes nothing; with one, it is the slot.
  run_dialog = [](GenerateReferenceDialog&) { return int(QDialog::Accepted); };
  group->_open_generate_reference_dialog("desc");
  EXPECT_TRUE(group->_ref_paths.at("desc").isEmpty());
  run_dialog = [](GenerateReferenceDialog& d) {
    d.output_path = "/p/npz/reference_Line12_desc.npz";
    return int(QDialog::Accepted);
  };
  group->_open_generate_reference_dialog("desc");
  EXPECT_EQ(group->_ref_paths.at("desc"), "/p/npz/reference_Line12_desc.npz");
  EXPECT_EQ(logged,
            QStringList{"Reference generated for Desc ↓: /p/npz/reference_Line12_desc.npz"});
  EXPECT_TRUE(group->_ref_paths.at("asc").isEmpty());
}

TEST_F(ReferenceGroupTest, ShowingARowOpensTheGroupAndFocusesItsMenu) {
  window.show();
  window.activateWindow();
  ASSERT_TRUE(testsupport::wait_for([&] { return window.isActiveWindow(); }, 5000));
  group->_show_reference_row("asc");
  EXPECT_EQ(opened, 1);
  ASSERT_TRUE(testsupport::wait_for(
      [&] { return QApplication::focusWidget() == group->_ref_menu_btn.at("asc"); }, 5000));
}

}  // namespace
}  // namespace qv
