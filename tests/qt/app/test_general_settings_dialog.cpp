// The General Settings dialog offscreen: its frame and tabs, what OK writes
// and in which order, what Cancel leaves alone, the checks that keep it open,
// the report of settings that could not be saved, and what it hands back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include "core/app/app_info.h"
#include "core/common/pyjson.h"
#include "core/qc/drift_qc.h"
#include "general_settings_fixture.h"
#include "qt/app/backup_settings_group.h"
#include "qt/app/channel_sets_page.h"
#include "qt/app/general_settings_dialog.h"
#include "qt/app/hydrophone_qc_page.h"

namespace qv {
namespace {

using testsupport::Box;
using testsupport::FakeSettingsDialogs;
using testsupport::RecordingStore;

Json J(const char* text) { return pyjson::loads(text); }

// The drift QC's settings reader, as the program has it when the tool is used.
Json drift_reader(const Json& stored) { return drift_qc::merged_config(stored).to_json(); }

ChannelSets four_sets() {
  ChannelSets sets;
  sets.set(1, {48, 6000.0, 0.5});
  sets.set(2, {90, 512.0, 0.1});
  sets.set(3, {0, 0.0, 0.0});
  sets.set(4, {24, 4000.0, 1.0});
  return sets;
}

// Source 1 > Subarray 1 > guns 1 and 2; Subarray 2 > gun 3.
const char* const SOURCE_CONFIG =
    R"({"sources": {"1": {"subarrays": {"1": {"guns": {"1": {"nfh_channels": [1]}, )"
    R"("2": {"nfh_channels": [2]}}}, "2": {"guns": {"3": {"nfh_channels": [3]}}}}}}})";
// An older, flat form: one gun per sub-array.
const char* const OLD_SOURCE_CONFIG =
    R"({"sources": {"1": {"subarrays": "1-2", "channels": "5, 6"}}})";

class GeneralSettingsDialogTest : public ::testing::Test {
 protected:
  std::unique_ptr<GeneralSettingsDialog> make(std::shared_ptr<ProjectDatabase> db = nullptr,
                                              GeneralSettingsServices services = {},
                                              const ChannelSets& sets = four_sets(),
                                              const Json& active = 4, const Json& source = Json()) {
    services.dialogs = dialogs;
    return std::make_unique<GeneralSettingsDialog>(sets, active, source, nullptr, std::move(db),
                                                   std::move(services));
  }
  std::shared_ptr<ProjectDatabase> project() {
    return testsupport::open_project(dir / "survey.db");
  }
  static void press_ok(GeneralSettingsDialog& d) {
    d.buttons->button(QDialogButtonBox::Ok)->click();
  }
  std::vector<Box> warnings() const {
    std::vector<Box> out;
    for (const auto& b : dialogs->boxes)
      if (b.kind == "warning") out.push_back(b);
    return out;
  }

  testsupport::TempDir dir{"qv-settings-dialog"};
  std::shared_ptr<FakeSettingsDialogs> dialogs = std::make_shared<FakeSettingsDialogs>();
};

TEST_F(GeneralSettingsDialogTest, FiveTabsInOrderOpeningOnChannelSets) {
  auto d = make();
  EXPECT_EQ(d->windowTitle(), "General Settings");
  EXPECT_EQ(d->minimumWidth(), 640);
  EXPECT_TRUE(d->isModal());
  QStringList titles;
  for (int i = 0; i < d->tabs->count(); ++i) titles << d->tabs->tabText(i);
  EXPECT_EQ(titles, QStringList({"Channel Sets", "Source Configuration", "Shot Points",
                                 "Performance", "Hydrophone QC"}));
  EXPECT_EQ(d->tabs->currentIndex(), 0);
  // Performance is the one page that scrolls.
  EXPECT_NE(qobject_cast<QScrollArea*>(d->tabs->widget(3)), nullptr);
  for (int i : {0, 1, 2, 4}) EXPECT_EQ(qobject_cast<QScrollArea*>(d->tabs->widget(i)), nullptr);
  // The light-mode note closes the Performance page.
  bool note = false;
  for (auto* l : d->performance_page->findChildren<QLabel*>())
    note |= l->text().startsWith(QString::fromUtf8("Light Mode (the \u26A1 Light button"));
  EXPECT_TRUE(note);
}

TEST_F(GeneralSettingsDialogTest, WithoutADatabaseOkWritesNothingAndAccepts) {
  GeneralSettingsServices s;
  s.drift_qc = drift_reader;
  auto d = make(nullptr, s);
  // Every page shows its defaults.
  EXPECT_TRUE(d->performance_page->drift_group->isEnabled());
  EXPECT_TRUE(d->performance_page->chk_drift_enabled->isChecked());
  EXPECT_EQ(d->performance_page->spin_drift_fraction->value(), 30);
  EXPECT_EQ(d->performance_page->spin_drift_baseline->value(), 30);
  EXPECT_FALSE(d->performance_page->backup_group->isEnabled());
  d->open();
  press_ok(*d);
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_FALSE(d->isVisible());
  EXPECT_TRUE(d->failed_settings().empty());
  EXPECT_TRUE(dialogs->boxes.empty());
  // The three values still come back for the main window.
  const auto config = d->get_config();
  EXPECT_EQ(config.active_set, 4);
  EXPECT_EQ(config.channel_sets.size(), 5u);
}

TEST_F(GeneralSettingsDialogTest, OkWritesTheKeysInTheirFixedOrder) {
  struct Case {
    const char* what;
    bool services;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"services in the build",
       true,
       {"hydrophone_qc", "bbt_window", "sp_increment", "spec_check", "eol_report_enabled",
        "graphs_refresh_interval_s", "neighbour_watch", "db_backup", "drift_qc"}},
      {"neighbour watch and drift absent",
       false,
       {"hydrophone_qc", "bbt_window", "sp_increment", "spec_check", "eol_report_enabled",
        "graphs_refresh_interval_s", "db_backup"}},
  };
  for (const auto& c : cases) {
    auto db = project();
    db->set_setting("far_field", J(R"({"mode": "kept"})"));
    RecordingStore store;
    store.inner = testsupport::db_access(db);
    GeneralSettingsServices s;
    s.settings = store.access();
    if (c.services) {
      s.neighbour_watch = testsupport::fake_neighbour_merged;
      s.drift_qc = drift_reader;
    } else {
      s.neighbour_watch = MergedConfigFn();
      s.drift_qc = MergedConfigFn();
    }
    auto d = make(db, s);
    press_ok(*d);
    EXPECT_EQ(d->result(), QDialog::Accepted) << c.what;
    EXPECT_EQ(store.writes, c.keys) << c.what;
    // The Far Field page is not part of this build: its value stays as stored.
    EXPECT_EQ(db->get_setting("far_field"), J(R"({"mode": "kept"})")) << c.what;
    d.reset();
    db.reset();
  }
}

TEST_F(GeneralSettingsDialogTest, OkStoresWhatTheDefaultsShow) {
  auto db = project();
  GeneralSettingsServices s;
  s.drift_qc = drift_reader;
  s.neighbour_watch = MergedConfigFn();
  auto d = make(db, s);
  press_ok(*d);
  ASSERT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(pyjson::dumps(db->get_setting("hydrophone_qc")),
            R"({"enabled": false, "channel_set": null, "scale_pct": {"peak_to_peak": 20.0, )"
            R"("zero_to_peak": 20.0, "bubble_period_ms": 5.0}})");
  EXPECT_EQ(pyjson::dumps(db->get_setting("bbt_window")),
            R"({"start_ms": 0.0, "end_ms": 200.0, "min_sep_ms": 20.0, "polarity": "seg"})");
  EXPECT_EQ(db->get_setting("sp_increment"), Json(1.0));
  EXPECT_FALSE(db->get_setting("spec_check")["criteria"].contains("missing"));
  EXPECT_EQ(db->get_setting("eol_report_enabled"), Json(true));
  EXPECT_EQ(db->get_setting("graphs_refresh_interval_s"), Json(2));
  EXPECT_EQ(pyjson::dumps(db->get_setting("db_backup")),
            R"({"enabled": true, "folder": "", "keep": 5, "every_hours": 12, "after_line": true})");
  EXPECT_EQ(pyjson::dumps(db->get_setting("drift_qc")),
            R"({"enabled": true, "lam": 0.2, "L": 3.0, "k": 0.5, "h": 5.0, "baseline_shots": 30, )"
            R"("min_fraction": 0.3, "recover_shots": 20})");
  // Without the neighbour watch in the build its value is not written.
  EXPECT_TRUE(db->get_setting("neighbour_watch").is_null());
  // And the writes reach the file.
  ASSERT_TRUE(db->flush(5.0));
  SQLite::Database raw((dir / "survey.db").string(), SQLite::OPEN_READONLY, 5000);
  SQLite::Statement q(raw,
                      "SELECT COUNT(*) FROM settings WHERE key IN ('sp_increment', "
                      "'spec_check', 'db_backup', 'bbt_window')");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getInt(), 4);
}

TEST_F(GeneralSettingsDialogTest, ByDefaultTheDriftGroupFollowsWhetherTheProgramUsesTheTool) {
  using app_info::OptionalTool;
  const bool was = app_info::tool_available(OptionalTool::drift_qc);
  for (const bool on : {false, true}) {
    const bool available = app_info::set_tool_available(OptionalTool::drift_qc, on);
    RecordingStore store;
    store.values["drift_qc"] = J(R"({"enabled": false, "min_fraction": 0.5})");
    GeneralSettingsServices s;
    s.settings = store.access();
    auto d = make(nullptr, s);
    PerformancePage& p = *d->performance_page;
    EXPECT_EQ(p.drift_group->isEnabled(), available);
    EXPECT_EQ(p.chk_drift_enabled->isChecked(), false);
    EXPECT_EQ(p.spin_drift_fraction->value(), available ? 50 : 30);
    press_ok(*d);
    // Unused, the stored value stays as it was; used, it is completed and written back.
    EXPECT_EQ(store.values["drift_qc"].contains("lam"), available);
    EXPECT_EQ(store.values["drift_qc"]["min_fraction"], Json(0.5));
    EXPECT_EQ(std::count(store.writes.begin(), store.writes.end(), "drift_qc"), available ? 1 : 0);
    // The neighbour watch is not in this build: never written.
    EXPECT_EQ(std::count(store.writes.begin(), store.writes.end(), "neighbour_watch"), 0);
  }
  app_info::set_tool_available(OptionalTool::drift_qc, was);
}

TEST_F(GeneralSettingsDialogTest, CancelEscapeAndClosingWriteNothing) {
  const std::vector<std::pair<const char*, std::function<void(GeneralSettingsDialog&)>>> ways = {
      {"Cancel",
       [](GeneralSettingsDialog& d) { d.buttons->button(QDialogButtonBox::Cancel)->click(); }},
      {"Escape",
       [](GeneralSettingsDialog& d) {
         QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&d, &key);
       }},
      {"close", [](GeneralSettingsDialog& d) { d.close(); }},
  };
  for (const auto& [what, leave] : ways) {
    RecordingStore store;
    GeneralSettingsServices s;
    s.settings = store.access();
    auto d = make(nullptr, s);
    d->open();
    d->shot_points_page->spin_sp_increment->setValue(25.0);
    d->performance_page->chk_eol_enabled->setChecked(false);
    leave(*d);
    EXPECT_EQ(d->result(), QDialog::Rejected) << what;
    EXPECT_FALSE(d->isVisible()) << what;
    EXPECT_TRUE(store.writes.empty()) << what;
  }
}

TEST_F(GeneralSettingsDialogTest, ABubbleWindowThatDoesNotEndAfterItStartsKeepsTheDialogOpen) {
  RecordingStore store;
  GeneralSettingsServices s;
  s.settings = store.access();
  auto d = make(nullptr, s);
  d->open();
  d->tabs->setCurrentIndex(2);
  d->hydrophone_qc_page->spin_hq_w0->setValue(120.0);
  d->hydrophone_qc_page->spin_hq_w1->setValue(120.0);
  press_ok(*d);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].title, "Hydrophone QC");
  EXPECT_EQ(warnings()[0].text, "The bubble-pick window must end after it starts.");
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(store.writes.empty());
  EXPECT_EQ(d->tabs->currentIndex(), 2);  // on the tab that was showing
  EXPECT_EQ(d->hydrophone_qc_page->spin_hq_w0->value(), 120.0);

  d->hydrophone_qc_page->spin_hq_w1->setValue(120.1);
  press_ok(*d);
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(store.values["bbt_window"]["end_ms"], Json(120.1));
}

TEST_F(GeneralSettingsDialogTest, ASourceEntryThatWouldBeLostIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    int column;
    QString typed;
    QString message;
  };
  // The tree: Source 1 > Subarray 1 > guns 1 and 2; Subarray 2 > gun 3.
  const std::vector<Case> cases = {
      {"a gun ID with letters", SourceConfigTree::ID, "7a",
       QString::fromUtf8("The gun ID \"7a\" under Source 1 \u203A Subarray 1 is not a whole "
                         "number. Give it one, or remove the gun.")},
      {"two guns of one sub-array", SourceConfigTree::ID, "1",
       QString::fromUtf8("Two guns under Source 1 \u203A Subarray 1 have the ID 1. Give each its "
                         "own ID.")},
      {"an unreadable channel", SourceConfigTree::NFH, "2, x",
       QString::fromUtf8("Source 1 \u203A Subarray 1 \u203A Gun 2: \"x\" in NFH Channels is "
                         "neither a channel number nor a range such as 1-4.")},
  };
  for (const auto& c : cases) {
    dialogs->boxes.clear();
    RecordingStore store;
    GeneralSettingsServices s;
    s.settings = store.access();
    auto d = make(nullptr, s, four_sets(), 4, J(SOURCE_CONFIG));
    d->open();
    QTreeWidget* tree = d->source_page->source_tree();
    QTreeWidgetItem* gun2 = tree->topLevelItem(0)->child(0)->child(1);
    gun2->setText(c.column, c.typed);

    press_ok(*d);
    ASSERT_EQ(warnings().size(), 1u) << c.what;
    EXPECT_EQ(warnings()[0].title, "Source Configuration") << c.what;
    EXPECT_EQ(warnings()[0].text, c.message) << c.what;
    EXPECT_TRUE(d->isVisible()) << c.what;
    EXPECT_TRUE(store.writes.empty()) << c.what;
    // The page and the entry are shown for mending.
    EXPECT_EQ(d->tabs->currentWidget(), d->source_page) << c.what;
    EXPECT_EQ(tree->currentItem(), gun2) << c.what;

    gun2->setText(SourceConfigTree::ID, "2");
    gun2->setText(SourceConfigTree::NFH, "2");
    press_ok(*d);
    EXPECT_EQ(d->result(), QDialog::Accepted) << c.what;
    const auto config = d->get_config();
    const auto& subs = config.source_config.sources.find(1)->subarrays;
    EXPECT_EQ(subs.find(1)->guns.size(), 2u) << c.what;
    EXPECT_EQ(subs.find(2)->guns.size(), 1u) << c.what;
  }
}

TEST_F(GeneralSettingsDialogTest, ASettingThatCannotBeWrittenIsReportedWithItsKey) {
  RecordingStore store;
  store.refuse = {"spec_check", "bbt_window"};
  GeneralSettingsServices s;
  s.settings = store.access();
  s.drift_qc = drift_reader;
  auto d = make(nullptr, s);
  press_ok(*d);
  // The others are written, the dialog closes, and the caller learns of it.
  EXPECT_EQ(store.writes,
            std::vector<std::string>({"hydrophone_qc", "sp_increment", "eol_report_enabled",
                                      "graphs_refresh_interval_s", "db_backup", "drift_qc"}));
  EXPECT_EQ(d->result(), QDialog::Accepted);
  ASSERT_EQ(d->failed_settings().size(), 2u);
  EXPECT_EQ(d->failed_settings()[0].key, "bbt_window");
  EXPECT_EQ(d->failed_settings()[1].key, "spec_check");
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].title, "Settings Not Saved");
  EXPECT_EQ(warnings()[0].text,
            "These settings were not saved; the others were:\n"
            "\nbbt_window: the store refused bbt_window"
            "\nspec_check: the store refused spec_check");
}

TEST_F(GeneralSettingsDialogTest, GetConfigReturnsSetsOneToFiveTheActiveSetAndTheTreeCanonical) {
  ChannelSets sets = four_sets();
  sets.set(7, {8, 100.0, 1.0});
  auto d = make(nullptr, {}, sets, 4, J(OLD_SOURCE_CONFIG));
  EXPECT_EQ(d->channel_page->combo_active->currentIndex(), 3);
  auto config = d->get_config();
  ASSERT_EQ(config.channel_sets.size(), 5u);
  for (long long n = 1; n <= 5; ++n) EXPECT_TRUE(config.channel_sets.contains(n)) << n;
  EXPECT_EQ(*config.channel_sets.find(2), (ChannelSet{90, 512.0, 0.1}));
  EXPECT_EQ(*config.channel_sets.find(5), (ChannelSet{0, 0, 0.0}));
  EXPECT_EQ(config.active_set, 4);
  // The older stored form comes back canonical, unchanged otherwise.
  EXPECT_EQ(pyjson::dumps(source_config::to_json(config.source_config)),
            pyjson::dumps(source_config::to_json(
                source_config::normalize_source_config(J(OLD_SOURCE_CONFIG)))));

  d->channel_page->combo_active->setCurrentIndex(1);
  EXPECT_EQ(d->get_config().active_set, 2);
  d->channel_page->combo_active->setCurrentIndex(0);
  EXPECT_EQ(d->get_config().active_set, 1);

  // An active set that names no row shows the default active set.
  for (const Json& odd : {Json(0), Json(9), Json("two"), Json()}) {
    auto other = make(nullptr, {}, sets, odd);
    EXPECT_EQ(other->get_config().active_set, channel_sets::DEFAULT_ACTIVE_SET) << odd.dump();
  }
}

TEST_F(GeneralSettingsDialogTest, ASetTheTableCannotShowIsReturnedAsGivenUnlessEdited) {
  ChannelSets sets;
  sets.set(1, {1200, 30000.0, 0.1234});
  auto d = make(nullptr, {}, sets);
  QTableWidget* table = d->channel_page->table;
  auto* channels = static_cast<QSpinBox*>(table->cellWidget(0, ChannelSetsPage::CHANNELS));
  auto* record = static_cast<QDoubleSpinBox*>(table->cellWidget(0, ChannelSetsPage::RECORD_MS));
  auto* dt = static_cast<QDoubleSpinBox*>(table->cellWidget(0, ChannelSetsPage::DT_MS));
  EXPECT_EQ(channels->value(), 999);
  EXPECT_EQ(record->text(), "20000.0");
  EXPECT_EQ(dt->text(), "0.123");
  EXPECT_EQ(*d->get_config().channel_sets.find(1), (ChannelSet{1200, 30000.0, 0.1234}));

  dt->setValue(0.5);
  EXPECT_EQ(*d->get_config().channel_sets.find(1), (ChannelSet{1200, 30000.0, 0.5}));
  channels->setValue(96);
  EXPECT_EQ(*d->get_config().channel_sets.find(1), (ChannelSet{96, 30000.0, 0.5}));
}

TEST_F(GeneralSettingsDialogTest, ChannelTableShowsFiveRowsExactly) {
  auto d = make();
  QTableWidget* table = d->channel_page->table;
  ASSERT_EQ(table->rowCount(), 5);
  QStringList headers;
  for (int c = 0; c < table->columnCount(); ++c) headers << table->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers, QStringList({"Set", "Channels", "Record (ms)", "dt (ms)"}));
  EXPECT_FALSE(table->verticalHeader()->isVisible());
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(table->item(r, 0)->text(), QString::number(r + 1));
    EXPECT_FALSE(table->item(r, 0)->flags() & Qt::ItemIsEditable);
  }
  int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth();
  for (int r = 0; r < 5; ++r) height += table->rowHeight(r);
  EXPECT_EQ(table->maximumHeight(), height);
  QStringList entries;
  for (int i = 0; i < d->channel_page->combo_active->count(); ++i)
    entries << d->channel_page->combo_active->itemText(i);
  EXPECT_EQ(entries, QStringList({"Set 1", "Set 2", "Set 3", "Set 4", "Set 5"}));
}

TEST_F(GeneralSettingsDialogTest, SourcePageAsksForASourceFirst) {
  auto d = make(nullptr, {}, four_sets(), 4, J(R"({"sources": {}})"));
  EXPECT_EQ(d->source_page->source_tree()->topLevelItemCount(), 0);
  d->source_page->button("Add Subarray")->click();
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].kind, "information");
  EXPECT_EQ(dialogs->boxes[0].title, "Select a Source");
}

}  // namespace
}  // namespace qv
