// The source configuration tree of the General Settings dialog: filling,
// reading back, and the commands of its buttons, offscreen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/common/pyjson.h"
#include "qt/config/source_config_tree.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using ::testing::ElementsAre;

struct Shown {
  std::string box;  // "information", "warning", "critical"
  QString title;
  QString text;
};

struct ReportSeen {
  QString title;
  QSize size;
  QString style_sheet;
  QStringList labels;
  QString report;
  QString report_style;
  bool report_read_only = false;
  QStringList buttons;
};

// Answers the page's questions from queues and records what it showed.
class FakeDialogs : public SourceTreeDialogs {
 public:
  std::vector<Shown>* shown;
  std::deque<QString>* answers;
  std::vector<QString>* open_dirs;
  std::vector<ReportSeen>* reports;
  std::vector<QString>* uncaught_messages;

  void information(QWidget*, const QString& t, const QString& x) override {
    shown->push_back({"information", t, x});
  }
  void warning(QWidget*, const QString& t, const QString& x) override {
    shown->push_back({"warning", t, x});
  }
  void critical(QWidget*, const QString& t, const QString& x) override {
    shown->push_back({"critical", t, x});
  }
  QString open_file(QWidget*, const QString& caption, const QString& dir,
                    const QString& filter) override {
    EXPECT_EQ(caption, "Load Source Config JSON");
    EXPECT_EQ(filter, "JSON Files (*.json);;All Files (*)");
    open_dirs->push_back(dir);
    return next();
  }
  QString save_file(QWidget*, const QString& caption, const QString& suggested,
                    const QString& filter) override {
    EXPECT_EQ(caption, "Save Source Config JSON");
    EXPECT_EQ(suggested, "source_config.json");
    EXPECT_EQ(filter, "JSON Files (*.json)");
    return next();
  }
  void exec(QDialog& dialog) override {
    ReportSeen seen;
    seen.title = dialog.windowTitle();
    seen.size = dialog.size();
    seen.style_sheet = dialog.styleSheet();
    for (auto* l : dialog.findChildren<QLabel*>()) seen.labels << l->text();
    for (auto* t : dialog.findChildren<QPlainTextEdit*>()) {
      seen.report = t->toPlainText();
      seen.report_style = t->styleSheet();
      seen.report_read_only = t->isReadOnly();
    }
    for (auto* b : dialog.findChildren<QPushButton*>()) seen.buttons << b->text();
    reports->push_back(seen);
  }
  void uncaught(const QString& message) override { uncaught_messages->push_back(message); }

 private:
  QString next() {
    if (answers->empty()) return {};
    QString a = answers->front();
    answers->pop_front();
    return a;
  }
};

class SourceTree : public ::testing::Test {
 protected:
  std::unique_ptr<SourceConfigTree> make(const Json& config,
                                         std::optional<std::string> project = std::nullopt,
                                         DesignerDirFn designer = default_designer_output_dir) {
    auto dialogs = std::make_unique<FakeDialogs>();
    dialogs->shown = &shown;
    dialogs->answers = &answers;
    dialogs->open_dirs = &open_dirs;
    dialogs->reports = &reports;
    dialogs->uncaught_messages = &uncaught;
    return std::make_unique<SourceConfigTree>(
        config, [project] { return project; }, std::move(dialogs), std::move(designer));
  }

  static void click(SourceConfigTree& page, const char* text) {
    QPushButton* b = page.button(QString::fromUtf8(text));
    ASSERT_NE(b, nullptr) << text;
    b->click();
  }

  std::vector<Shown> shown;
  std::deque<QString> answers;
  std::vector<QString> open_dirs;
  std::vector<ReportSeen> reports;
  std::vector<QString> uncaught;
};

const Json TWO_SOURCES = Json::parse(R"({"sources": {
  "2": {"subarrays": {"3": {"active": false, "guns": {"5": {"active": true, "nfh_channels": [5], "volume": 0.25}}}}},
  "1": {"subarrays": {"2": {"active": true, "guns": {"4": {"active": false, "nfh_channels": [], "volume": 90}}},
                      "1": {"active": true, "guns": {"2": {"active": true, "nfh_channels": [2, 1], "volume": 150.0},
                                                     "1": {"active": true, "nfh_channels": [3], "volume": 1e7}}}}}}})");

// A configuration as comparable text: equal configurations whatever the order
// of their ids (the tree lists ids in ascending order).
std::string same(const SourceConfig& c) {
  pyjson::DumpOptions o;
  o.sort_keys = true;
  return pyjson::dumps(source_config::to_json(c), o);
}

std::vector<std::string> row(QTreeWidgetItem* item) {
  std::vector<std::string> out;
  for (int c = 0; c < 5; ++c) out.push_back(item->text(c).toStdString());
  return out;
}

TEST_F(SourceTree, FillsTheTreeInAscendingIdOrder) {
  auto page = make(TWO_SOURCES);
  QTreeWidget* tree = page->source_tree();
  ASSERT_EQ(tree->columnCount(), 5);
  QStringList headers;
  for (int c = 0; c < 5; ++c) headers << tree->headerItem()->text(c);
  EXPECT_EQ(headers, QStringList({"Type", "ID", "Active", "NFH Channels", "Volume"}));
  EXPECT_EQ(tree->header()->sectionResizeMode(3), QHeaderView::Stretch);
  EXPECT_EQ(tree->header()->sectionResizeMode(1), QHeaderView::ResizeToContents);

  ASSERT_EQ(tree->topLevelItemCount(), 2);
  QTreeWidgetItem* s1 = tree->topLevelItem(0);
  EXPECT_THAT(row(s1), ElementsAre("Source", "1", "", "", ""));
  EXPECT_FALSE(s1->data(2, Qt::CheckStateRole).isValid());  // no check box
  EXPECT_EQ(s1->data(0, Qt::UserRole).toString(), "source");
  EXPECT_TRUE(s1->flags() & Qt::ItemIsEditable);
  ASSERT_EQ(s1->childCount(), 2);
  QTreeWidgetItem* a1 = s1->child(0);
  EXPECT_THAT(row(a1), ElementsAre("Subarray", "1", "", "", ""));
  EXPECT_EQ(a1->checkState(2), Qt::Checked);
  EXPECT_TRUE(a1->flags() & Qt::ItemIsUserCheckable);
  EXPECT_THAT(row(a1->child(0)), ElementsAre("Gun", "1", "", "3", "1e+07"));
  EXPECT_THAT(row(a1->child(1)), ElementsAre("Gun", "2", "", "1, 2", "150"));
  EXPECT_THAT(row(s1->child(1)->child(0)), ElementsAre("Gun", "4", "", "", "90"));
  EXPECT_EQ(s1->child(1)->child(0)->checkState(2), Qt::Unchecked);
  QTreeWidgetItem* a3 = tree->topLevelItem(1)->child(0);
  EXPECT_EQ(a3->checkState(2), Qt::Unchecked);
  EXPECT_THAT(row(a3->child(0)), ElementsAre("Gun", "5", "", "5", "0.25"));
  EXPECT_TRUE(s1->isExpanded());
  EXPECT_TRUE(a1->isExpanded());
  EXPECT_TRUE(a3->isExpanded());
}

TEST_F(SourceTree, ReadsBackWhatItShows) {
  auto page = make(TWO_SOURCES);
  EXPECT_EQ(same(page->config_from_tree()), same(page->source_config()));
  auto empty = make(Json::object());
  EXPECT_EQ(empty->source_tree()->topLevelItemCount(), 0);
  EXPECT_TRUE(empty->config_from_tree().sources.empty());
}

TEST_F(SourceTree, ReadsEditedCellsLeniently) {
  struct Case {
    const char* what;
    int column;
    QString text;
    std::vector<long long> channels;
    double volume;
  };
  const std::vector<Case> cases = {
      {"two ranges", 3, "1-4,5-8", {1, 2, 3, 4, 5, 6, 7, 8}, 150.0},
      {"a bad piece is dropped", 3, "1, x", {1}, 150.0},
      {"a backward range names none", 3, "4-2", {}, 150.0},
      {"letters as volume", 4, "abc", {1, 2}, 0.0},
      {"empty volume", 4, "", {1, 2}, 0.0},
      {"blanks around a volume", 4, " 120 ", {1, 2}, 120.0},
  };
  for (const auto& c : cases) {
    auto page = make(TWO_SOURCES);
    QTreeWidgetItem* g2 = page->source_tree()->topLevelItem(0)->child(0)->child(1);
    g2->setText(c.column, c.text);
    const SourceConfig config = page->config_from_tree();
    const GunConfig& read = *config.sources.find(1)->subarrays.find(1)->guns.find(2);
    EXPECT_EQ(read.nfh_channels, c.channels) << c.what;
    EXPECT_EQ(read.volume, c.volume) << c.what;
  }
}

TEST_F(SourceTree, UnreadableIdsDropTheirItems) {
  auto page = make(TWO_SOURCES);
  QTreeWidget* tree = page->source_tree();
  tree->topLevelItem(0)->child(0)->child(0)->setText(1, "1.5");  // gun 1: dropped alone
  tree->topLevelItem(0)->child(1)->setText(1, "02 ");            // sub-array 2 reads as 2
  tree->topLevelItem(0)->setText(0, "Gun");                      // the Type text is display only
  tree->topLevelItem(1)->setText(1, "");  // source 2 with everything under it
  const SourceConfig c = page->config_from_tree();
  ASSERT_EQ(c.sources.size(), 1u);
  const SourceEntry& s1 = *c.sources.find(1);
  ASSERT_TRUE(s1.subarrays.contains(2));
  EXPECT_FALSE(s1.subarrays.find(1)->guns.contains(1));
  EXPECT_TRUE(s1.subarrays.find(1)->guns.contains(2));
}

TEST_F(SourceTree, RepeatedIdsAndStates) {
  const Json cfg = Json::parse(R"({"sources": {
    "1": {"subarrays": {"1": {"active": true, "guns": {"3": {"nfh_channels": [1]}, "4": {"nfh_channels": [2]}}}}},
    "2": {"subarrays": {"5": {"active": true, "guns": {}}}}}})");
  auto page = make(cfg);
  QTreeWidget* tree = page->source_tree();
  QTreeWidgetItem* sub = tree->topLevelItem(0)->child(0);
  sub->child(1)->setText(1, "3");                    // two guns with id 3
  tree->topLevelItem(1)->child(0)->setText(1, "1");  // sub-array 1 under source 2 too
  sub->setCheckState(2, Qt::Unchecked);
  const SourceConfig c = page->config_from_tree();
  const SubarrayConfig& s = *c.sources.find(1)->subarrays.find(1);
  EXPECT_FALSE(s.active);
  ASSERT_EQ(s.guns.size(), 1u);
  EXPECT_EQ(s.guns.find(3)->nfh_channels, std::vector<long long>{2});  // the second gun's values
  EXPECT_TRUE(s.guns.find(3)->active);                                 // guns keep their own state
  EXPECT_TRUE(c.sources.find(2)->subarrays.contains(1));
  EXPECT_TRUE(c.sources.find(2)->subarrays.find(1)->guns.empty());
}

TEST_F(SourceTree, AddingItemsTakesTreeWideIds) {
  const Json cfg = Json::parse(R"({"sources": {
    "1": {"subarrays": {"1": {"guns": {"1": {}, "2": {}}}, "2": {"guns": {"4": {}}}}},
    "2": {"subarrays": {"3": {"guns": {"6": {}}}}}}})");
  auto page = make(cfg);
  QTreeWidget* tree = page->source_tree();
  tree->setCurrentItem(tree->topLevelItem(1)->child(0)->child(0));  // gun 6 of source 2
  click(*page, "Add Subarray");
  QTreeWidgetItem* added = tree->currentItem();
  EXPECT_THAT(row(added), ElementsAre("Subarray", "4", "", "", ""));
  EXPECT_EQ(added->parent(), tree->topLevelItem(1));
  EXPECT_EQ(added->checkState(2), Qt::Checked);

  click(*page, "Add Gun");  // under the new sub-array
  EXPECT_THAT(row(tree->currentItem()), ElementsAre("Gun", "3", "", "3", "0"));
  EXPECT_EQ(tree->currentItem()->checkState(2), Qt::Checked);
  EXPECT_EQ(tree->currentItem()->parent(), added);

  tree->setCurrentItem(tree->topLevelItem(0)->child(1));  // sub-array 2
  click(*page, "Remove Selected");
  tree->setCurrentItem(tree->topLevelItem(0));
  click(*page, "Add Subarray");
  EXPECT_EQ(tree->currentItem()->text(1), "2");  // the freed id

  click(*page, "Add Source");
  EXPECT_THAT(row(tree->currentItem()), ElementsAre("Source", "3", "", "", ""));
  EXPECT_EQ(tree->indexOfTopLevelItem(tree->currentItem()), 2);
  EXPECT_TRUE(shown.empty());
}

TEST_F(SourceTree, NewGunGoesAfterTheLastOne) {
  const Json cfg = Json::parse(R"({"sources": {"1": {"subarrays": {"1": {"guns": {
      "1": {}, "2": {}, "3": {}, "4": {}, "5": {}, "6": {}}}}}}})");
  auto page = make(cfg);
  QTreeWidget* tree = page->source_tree();
  tree->setCurrentItem(tree->topLevelItem(0)->child(0)->child(2));  // a gun selects its sub-array
  click(*page, "Add Gun");
  QTreeWidgetItem* sub = tree->topLevelItem(0)->child(0);
  ASSERT_EQ(sub->childCount(), 7);
  EXPECT_THAT(row(sub->child(6)), ElementsAre("Gun", "7", "", "7", "0"));
  const SourceConfig config = page->config_from_tree();
  const GunConfig& g = *config.sources.find(1)->subarrays.find(1)->guns.find(7);
  EXPECT_EQ(g.volume, 0.0);
  EXPECT_EQ(g.nfh_channels, std::vector<long long>{7});
}

TEST_F(SourceTree, AddingWithoutTheRightSelectionExplains) {
  auto page = make(TWO_SOURCES);
  QTreeWidget* tree = page->source_tree();
  tree->setCurrentItem(tree->topLevelItem(0));  // a source
  click(*page, "Add Gun");
  tree->setCurrentItem(nullptr);
  click(*page, "Add Subarray");
  click(*page, "Remove Selected");  // nothing selected: nothing happens
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].box, "information");
  EXPECT_EQ(shown[0].title, "Select a Subarray");
  EXPECT_EQ(shown[0].text, "Select a subarray (or one of its guns) first.");
  EXPECT_EQ(shown[1].title, "Select a Source");
  EXPECT_EQ(shown[1].text, "Select a source (or one of its subarrays/guns) first.");
  EXPECT_EQ(same(page->config_from_tree()), same(page->source_config()));
}

TEST_F(SourceTree, RemovingASourceTakesEverythingUnderIt) {
  auto page = make(TWO_SOURCES);
  QTreeWidget* tree = page->source_tree();
  tree->setCurrentItem(tree->topLevelItem(0));
  click(*page, "Remove Selected");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->text(1), "2");
  tree->setCurrentItem(tree->topLevelItem(0)->child(0));
  click(*page, "Add Gun");
  EXPECT_EQ(tree->currentItem()->text(1), "1");  // gun ids 1, 2 and 4 are free again
  tree->setCurrentItem(tree->topLevelItem(0));
  click(*page, "Add Subarray");
  EXPECT_EQ(tree->currentItem()->text(1), "1");
}

TEST_F(SourceTree, AutoNumberingGivesEveryGunOneChannel) {
  Json cfg = Json::parse(R"({"sources": {}})");
  long long gun_id = 1;
  for (int s = 1; s <= 2; ++s) {
    Json subs = Json::object();
    for (int a = 1; a <= 2; ++a) {
      Json guns = Json::object();
      for (int g = 0; g < 3; ++g, ++gun_id) {
        guns[std::to_string(gun_id)] = {{"active", gun_id % 2 == 0}, {"nfh_channels", {1, 2}}};
      }
      subs[std::to_string(s * 10 + a)] = {{"active", a == 1}, {"guns", guns}};
    }
    cfg["sources"][std::to_string(s)] = {{"subarrays", subs}};
  }
  auto page = make(cfg);
  click(*page, "Auto-number NFH Channels");
  std::vector<long long> numbers;
  for (const auto& [sid, source] : page->config_from_tree().sources) {
    for (const auto& [aid, sub] : source.subarrays) {
      for (const auto& [gid, g] : sub.guns) {
        ASSERT_EQ(g.nfh_channels.size(), 1u);
        numbers.push_back(g.nfh_channels[0]);
      }
    }
  }
  EXPECT_THAT(numbers, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12));
  EXPECT_TRUE(shown.empty());
}

TEST_F(SourceTree, ActivateAndDeactivateAll) {
  auto page = make(TWO_SOURCES);
  auto states = [&] {
    std::vector<bool> out;
    for (const auto& [sid, source] : page->config_from_tree().sources) {
      for (const auto& [aid, sub] : source.subarrays) {
        out.push_back(sub.active);
        for (const auto& [gid, g] : sub.guns) out.push_back(g.active);
      }
    }
    return out;
  };
  click(*page, "Deactivate All");
  EXPECT_THAT(states(), ::testing::Each(false));
  EXPECT_FALSE(page->source_tree()->topLevelItem(0)->data(2, Qt::CheckStateRole).isValid());
  click(*page, "Activate All");
  EXPECT_THAT(states(), ::testing::Each(true));
  EXPECT_EQ(states().size(), 7u);
}

TEST_F(SourceTree, TestNavMasksShowsTheReportOfTheEditedTree) {
  auto page = make(TWO_SOURCES);
  page->setStyleSheet("QWidget { color: #123456; }");
  page->source_tree()->topLevelItem(1)->child(0)->setCheckState(2, Qt::Checked);  // unsaved edit
  click(*page, "\U0001F9EA Test Nav Masks");
  ASSERT_EQ(reports.size(), 1u);
  const ReportSeen& r = reports[0];
  EXPECT_EQ(r.title, "Test Nav Masks");
  EXPECT_EQ(r.size, QSize(600, 550));
  EXPECT_EQ(r.style_sheet, "QWidget { color: #123456; }");
  EXPECT_EQ(r.labels, QStringList({"Computed from the current (unsaved) tree state:"}));
  EXPECT_EQ(r.buttons, QStringList({"Close"}));
  EXPECT_TRUE(r.report_read_only);
  EXPECT_EQ(r.report_style, "font-family: Consolas, monospace; font-size: 11pt;");
  EXPECT_TRUE(
      r.report.startsWith("NAV MASK TEST RESULTS\n" + QString(60, '=') + "\n\nSource 1:\n"));
  EXPECT_TRUE(r.report.contains("    0x0004   (sub-arrays 3)\n"));  // source 2 now active
  EXPECT_TRUE(r.report.endsWith("Total recognized masks: 2 across 2 source(s)"));
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(same(page->source_config()), same(source_config::normalize_source_config(TWO_SOURCES)));
}

TEST_F(SourceTree, TestNavMasksOnNothingOrOnBadIds) {
  auto page = make(Json::object());
  click(*page, "\U0001F9EA Test Nav Masks");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Test Nav Masks");
  EXPECT_EQ(shown[0].text, "No sources are defined yet.");
  EXPECT_TRUE(reports.empty());

  auto bad = make(TWO_SOURCES);
  bad->source_tree()->topLevelItem(0)->child(0)->setText(1, "0");  // active sub-array 0 has no bit
  click(*bad, "\U0001F9EA Test Nav Masks");
  EXPECT_TRUE(reports.empty());
  ASSERT_EQ(uncaught.size(), 1u);
  EXPECT_EQ(bad->source_tree()->topLevelItem(0)->child(0)->text(1), "0");
}

std::string write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(SourceTree, LoadReplacesTheWholeTree) {
  testsupport::TempDir dir;
  const Json one = Json::parse(R"({"sources": {"7": {"subarrays": {
      "2": {"active": true, "guns": {"1": {}, "2": {}, "3": {}, "4": {"active": false}}},
      "1": {"active": true, "guns": {"5": {}, "6": {}, "7": {}, "8": {}}}}}}})");
  const std::string path = write_text(dir / "source_config.json", one.dump());
  auto page = make(TWO_SOURCES);
  answers.push_back(QString::fromStdString(path));
  click(*page, "\U0001F4C2 Load Source Config JSON");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].box, "information");
  EXPECT_EQ(shown[0].title, "Loaded");
  EXPECT_EQ(shown[0].text, "Loaded 1 source(s), 8 gun(s) from source_config.json.");
  QTreeWidget* tree = page->source_tree();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(1), "1");  // ascending, whatever the file's order
  EXPECT_EQ(same(page->source_config()), same(source_config::normalize_source_config(one)));
  EXPECT_EQ(same(page->config_from_tree()), same(page->source_config()));
}

TEST_F(SourceTree, LoadThatFindsNothingChangesNothing) {
  testsupport::TempDir dir;
  struct Case {
    const char* content;
    const char* box;
    const char* title;
  };
  const std::vector<Case> cases = {
      {"{}", "warning", "Nothing to Load"},
      {"[]", "warning", "Nothing to Load"},
      {"null", "warning", "Nothing to Load"},
      {R"({"sources": {"a": {"subarrays": {}}, "b": {"subarrays": {}}}})", "warning",
       "Nothing to Load"},
      {"{not json", "critical", "Load Error"},
      {"[1, 2]", "critical", "Load Error"},
  };
  for (const auto& c : cases) {
    shown.clear();
    auto page = make(TWO_SOURCES);
    answers.push_back(QString::fromStdString(write_text(dir / "f.json", c.content)));
    click(*page, "\U0001F4C2 Load Source Config JSON");
    ASSERT_EQ(shown.size(), 1u) << c.content;
    EXPECT_EQ(shown[0].box, c.box) << c.content;
    EXPECT_EQ(shown[0].title, c.title) << c.content;
    if (std::string(c.box) == "warning") {
      EXPECT_EQ(shown[0].text, "No sources found in that file.");
    } else {
      EXPECT_TRUE(shown[0].text.startsWith("Failed to load source config:\n"))
          << shown[0].text.toStdString();
      EXPECT_GT(shown[0].text.size(), QString("Failed to load source config:\n").size());
    }
    EXPECT_EQ(same(page->source_config()),
              same(source_config::normalize_source_config(TWO_SOURCES)))
        << c.content;
    EXPECT_EQ(same(page->config_from_tree()), same(page->source_config())) << c.content;
  }
  shown.clear();
  auto page = make(TWO_SOURCES);
  answers.push_back(QString::fromStdString((dir / "missing.json").string()));
  click(*page, "\U0001F4C2 Load Source Config JSON");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.contains("No such file or directory"));
  shown.clear();
  click(*page, "\U0001F4C2 Load Source Config JSON");  // cancelled: no answer queued
  EXPECT_TRUE(shown.empty());
}

TEST_F(SourceTree, LoadStartsInTheDesignerFolderWhenThereIsOne) {
  testsupport::TempDir dir;
  const std::string project = (dir / "project").string();
  std::filesystem::create_directories(project);
  auto with_project = make(TWO_SOURCES, project);
  click(*with_project, "\U0001F4C2 Load Source Config JSON");
  std::filesystem::create_directories(dir / "project" / "source_designer");
  click(*with_project, "\U0001F4C2 Load Source Config JSON");
  auto without = make(TWO_SOURCES);
  click(*without, "\U0001F4C2 Load Source Config JSON");
  EXPECT_THAT(open_dirs,
              ElementsAre(QString::fromStdString(project),
                          QString::fromStdString((dir / "project" / "source_designer").string()),
                          QString()));
}

TEST_F(SourceTree, SaveWritesTheTreeAndLoadGivesItBack) {
  testsupport::TempDir dir;
  const std::string path = (dir / "saved.json").string();
  auto page = make(TWO_SOURCES);
  page->source_tree()->topLevelItem(0)->child(0)->child(1)->setText(4, "175.5");  // unsaved edit
  answers.push_back(QString::fromStdString(path));
  click(*page, "\U0001F4BE Save Source Config JSON");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Saved");
  EXPECT_EQ(shown[0].text, QString::fromStdString("Saved to " + path));
  const Json saved = pyjson::loads(read_text(path));
  EXPECT_EQ(saved["sources"]["1"]["subarrays"]["1"]["guns"]["2"]["volume"], 175.5);
  EXPECT_EQ(same(page->source_config()),
            same(source_config::normalize_source_config(TWO_SOURCES)));  // not the working copy

  auto other = make(Json::object());
  answers.push_back(QString::fromStdString(path));
  click(*other, "\U0001F4C2 Load Source Config JSON");
  EXPECT_EQ(same(other->config_from_tree()), same(page->config_from_tree()));
}

TEST_F(SourceTree, SavedFileLayout) {
  testsupport::TempDir dir;
  const std::string path = (dir / "one.json").string();
  auto page =
      make(Json::parse(R"({"sources": {"1": {"subarrays": {"1": {"guns": {"1": {"nfh_channels": [1],
      "volume": 150}}}}}}})"));
  answers.push_back(QString::fromStdString(path));
  click(*page, "\U0001F4BE Save Source Config JSON");
  EXPECT_EQ(read_text(path),
            "{\n  \"sources\": {\n    \"1\": {\n      \"subarrays\": {\n        \"1\": {\n         "
            " \"active\": true,\n"
            "          \"guns\": {\n            \"1\": {\n              \"active\": true,\n"
            "              \"nfh_channels\": [\n                1\n              ],\n"
            "              \"volume\": 150.0\n            }\n          }\n        }\n      }\n    "
            "}\n  }\n}");

  auto empty = make(Json::object());
  answers.push_back(QString::fromStdString(path));
  click(*empty, "\U0001F4BE Save Source Config JSON");
  EXPECT_EQ(read_text(path), "{\n  \"sources\": {}\n}");
}

TEST_F(SourceTree, SaveFailureIsReported) {
  testsupport::TempDir dir;
  auto page = make(TWO_SOURCES);
  answers.push_back(QString::fromStdString((dir / "no" / "such" / "folder.json").string()));
  click(*page, "\U0001F4BE Save Source Config JSON");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].box, "critical");
  EXPECT_EQ(shown[0].title, "Save Error");
  EXPECT_TRUE(shown[0].text.startsWith(
      "Failed to save source config:\n[Errno 2] No such file or directory"))
      << shown[0].text.toStdString();
  shown.clear();
  click(*page, "\U0001F4BE Save Source Config JSON");  // cancelled
  EXPECT_TRUE(shown.empty());
}

TEST_F(SourceTree, ButtonsAndTooltips) {
  auto page = make(Json::object());
  struct Case {
    const char* text;
    const char* tooltip;
  };
  for (const Case& c : std::vector<Case>{
           {"Add Source", ""},
           {"Add Subarray", "Adds a subarray to the selected source"},
           {"Add Gun", "Adds a gun to the selected subarray"},
           {"Remove Selected", ""},
           {"Auto-number NFH Channels",
            "Assigns sequential NFH channel numbers to every gun, in tree order"},
           {"\U0001F4C2 Load Source Config JSON",
            "Load a source_config_from_designer.json (or any file in this schema)"},
           {"\U0001F4BE Save Source Config JSON", ""},
           {"Activate All", "Marks every subarray and gun as active"},
           {"Deactivate All", ""},
           {"\U0001F9EA Test Nav Masks",
            "Compute nav masks from the current source configuration and show the results"},
       }) {
    QPushButton* b = page->button(QString::fromUtf8(c.text));
    ASSERT_NE(b, nullptr) << c.text;
    EXPECT_EQ(b->toolTip(), QString::fromUtf8(c.tooltip)) << c.text;
  }
}

}  // namespace
}  // namespace qv
