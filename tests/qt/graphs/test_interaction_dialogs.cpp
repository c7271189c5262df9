// The Shot Detail and Select Guns dialogs as the crew sees them: texts,
// table, colours, size, buttons and what Apply hands back. With
// QV_SHOTS_DIR set, each dialog is also saved as a picture.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <cstdlib>

#include "qt/graphs/select_guns_dialog.h"
#include "qt/graphs/shot_detail_dialog.h"

namespace qv {
namespace {

namespace lgi = live_graph_interaction;

void save_shot(QWidget& w, const char* name) {
  if (const char* dir = std::getenv("QV_SHOTS_DIR")) {
    w.show();
    w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
  }
}

lgi::GunReading reading(long long gun, long long sub, double depth, double err) {
  lgi::GunReading r;
  r.gun = gun;
  r.subarray = sub;
  r.depth = depth;
  r.pressure = 2000.4;
  r.firing_time = 10.0 + err;
  r.aim_point = 10.0;
  r.timing_error = err;
  r.file_number = 5120;
  return r;
}

TEST(ShotDetailDialogTest, ShowsTheGunsOfTheShotPointWithColoursAndFooter) {
  std::vector<lgi::GunReading> rows;
  for (int g = 1; g <= 12; ++g)
    rows.push_back(reading(g, (g - 1) / 4 + 1, 6.0 + 0.05 * g, 0.3 * (g - 6)));
  lgi::DepthAverages avg;
  for (int g = 1; g <= 12; ++g) avg.by_gun[g] = {6.0 + 0.05 * g, 100};
  avg.sp_min = 1001;
  avg.sp_max = 1400;
  const auto content = lgi::shot_detail("Source 1", 1234.0, rows, avg, 1.5);
  ShotDetailDialog d(QStringLiteral("Source 1"), content);
  EXPECT_EQ(d.windowTitle(), "Shot Detail - Source 1");
  EXPECT_EQ(d.size(), QSize(640, 520));
  EXPECT_EQ(d.sp_label->text(), "<b>SP Number:</b> 1234.0");
  EXPECT_EQ(d.file_label->text(), "<b>File Number:</b> 5120");
  EXPECT_EQ(d.source_label->textFormat(), Qt::RichText);
  ASSERT_EQ(d.table->rowCount(), 12);
  ASSERT_EQ(d.table->columnCount(), 8);
  EXPECT_EQ(d.table->horizontalHeaderItem(7)->text(), "Timing Error");
  EXPECT_FALSE(d.table->verticalHeader()->isVisible());
  EXPECT_EQ(d.table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
  // Gun 1: error -1.5 (equal to the limit) is green; gun 12: 1.8 is red.
  EXPECT_EQ(d.table->item(0, 7)->text(), "-1.50");
  EXPECT_EQ(d.table->item(0, 7)->foreground().color(), QColor("#55cc55"));
  EXPECT_EQ(d.table->item(11, 7)->foreground().color(), QColor("#ff5555"));
  EXPECT_EQ(d.table->item(0, 4)->text(), "2000");
  EXPECT_EQ(d.footer_label->text(),
            "Average gun depth (12 guns shown, SP 1001-1400, 1200 readings): 6.33 m");
  ASSERT_NE(d.tolerance_label, nullptr);
  EXPECT_EQ(d.tolerance_label->text(), "Timing tolerance: ±1.5 ms");
  save_shot(d, "shot_detail");
  d.btn_close->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(ShotDetailDialogTest, NoLimitNoToleranceLineAndDefaultColour) {
  const auto content = lgi::shot_detail("S", 7.0, {reading(3, 0, 6.1, 4.0)}, std::nullopt, 0.0);
  ShotDetailDialog d(QStringLiteral("S"), content);
  EXPECT_EQ(d.size(), QSize(640, 190));
  EXPECT_EQ(d.tolerance_label, nullptr);
  EXPECT_EQ(d.table->item(0, 1)->text(), "-");
  EXPECT_EQ(d.table->item(0, 7)->foreground().style(), Qt::NoBrush);
  EXPECT_EQ(d.footer_label->text(), "Average gun depth: N/A (project database unavailable)");
}

const std::vector<lgi::KnownGun> SIX{{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 0}};

std::vector<bool> checks(const SelectGunsDialog& d) {
  std::vector<bool> out;
  for (int i = 0; i < d.tree->topLevelItemCount(); ++i)
    out.push_back(d.tree->topLevelItem(i)->checkState(0) == Qt::Checked);
  return out;
}

TEST(SelectGunsDialogTest, OpensOnTheSelectionAndSelectsBySubarray) {
  std::optional<lgi::GunSelection> applied;
  SelectGunsDialog d(QStringLiteral("Source 1"), SIX, std::nullopt,
                     [&](const lgi::GunSelection& s) { applied = s; });
  EXPECT_EQ(d.windowTitle(), "Select Guns - Source 1");
  EXPECT_EQ(d.size(), QSize(360, 480));
  EXPECT_EQ(checks(d), (std::vector<bool>(6, true)));
  ASSERT_NE(d.subarray_combo, nullptr);
  ASSERT_EQ(d.subarray_combo->count(), 2);
  EXPECT_EQ(d.subarray_combo->itemText(1), "Sub-array 2");
  EXPECT_EQ(d.tree->topLevelItem(5)->text(1), "-");
  EXPECT_EQ(d.tree->topLevelItem(0)->text(0), "Gun 1");
  save_shot(d, "select_guns");
  d.subarray_combo->setCurrentIndex(1);
  d.btn_select->click();
  EXPECT_EQ(checks(d), (std::vector<bool>{false, false, false, true, true, false}));
  d.btn_apply->click();
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied, (std::set<long long>{4, 5}));
  EXPECT_EQ(lgi::selection_label(*applied, SIX.size()),
            "Showing: 2 of 6 guns  (click a legend entry to toggle)");
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(SelectGunsDialogTest, AllNoneCancelAndNoSubarrays) {
  std::vector<lgi::GunSelection> applied;
  auto sink = [&](const lgi::GunSelection& s) { applied.push_back(s); };
  {
    SelectGunsDialog d(QStringLiteral("S"), SIX, std::set<long long>{2, 3}, sink);
    EXPECT_EQ(checks(d), (std::vector<bool>{false, true, true, false, false, false}));
    d.btn_all->click();
    d.btn_apply->click();
  }
  {
    SelectGunsDialog d(QStringLiteral("S"), SIX, std::set<long long>{}, sink);
    EXPECT_EQ(checks(d), (std::vector<bool>(6, false)));
    d.btn_all->click();
    d.btn_none->click();
    d.btn_apply->click();
  }
  {
    SelectGunsDialog d(QStringLiteral("S"), SIX, std::nullopt, sink);
    d.btn_none->click();
    d.btn_cancel->click();  // nothing is handed back
    EXPECT_EQ(d.result(), QDialog::Rejected);
  }
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_FALSE(applied[0]);  // every listed gun: all guns
  ASSERT_TRUE(applied[1]);
  EXPECT_TRUE(applied[1]->empty());

  SelectGunsDialog bare(QStringLiteral("S"), {{1, 0}, {2, 0}}, std::nullopt, sink);
  EXPECT_EQ(bare.subarray_combo, nullptr);
  EXPECT_EQ(bare.btn_select, nullptr);
  EXPECT_TRUE(bare.findChildren<QLabel*>().size() == 1);  // only the explanation
}

}  // namespace
}  // namespace qv
