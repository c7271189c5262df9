// The main window's shell: the folding panels and their stored states, the
// setup summary chip, the splitter sizes, the command bar's chips and its
// scale-to-fit, and the layout choice over a fake layout manager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <functional>

#include "core/app/themes.h"
#include "qt/app/theme.h"
#include "qt/common/collapsible_tool_group.h"
#include "qt/common/notify_label.h"
#include "window_fixture.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using testsupport::WindowFixture;
using testsupport::WindowOptions;

void store(const char* key, const QVariant& value) {
  QSettings s(UI_SETTINGS_ORG, UI_SETTINGS_APP);
  s.setValue(key, value);
  s.sync();
}

QVariant stored(const char* key) { return QSettings(UI_SETTINGS_ORG, UI_SETTINGS_APP).value(key); }

// ---- the folding panels ----

TEST(WindowPanelsTest, AFirstLaunchFoldsTheSetupPanelOnlyOnAShortScreen) {
  struct Case {
    std::optional<int> height;
    const char* text;
    bool folded;
  };
  for (const Case& c : std::vector<Case>{{800, "📂 SEG-D Folder ▸", true},
                                         {820, "📂 SEG-D Folder ▾", false},
                                         {std::nullopt, "📂 SEG-D Folder ▾", false}}) {
    WindowFixture f(WindowOptions{.screen_height = c.height});
    QuorvaneWindow& w = f.make();
    EXPECT_EQ(w.btn_setup_toggle->text(), c.text);
    EXPECT_EQ(w.btn_setup_toggle->isChecked(), !c.folded);
    EXPECT_EQ(w.setup_panel->maximumHeight(), c.folded ? 0 : QWIDGETSIZE_UNCAPPED);
    EXPECT_EQ(w.btn_log_toggle->text(), "📋 Log ▸");  // the log always starts folded
    EXPECT_EQ(w.log_panel->maximumHeight(), 0);
    EXPECT_FALSE(w.setup_panel->isHidden());  // folded, never hidden
    // Building the window stored nothing.
    EXPECT_FALSE(stored("setup_collapsed").isValid());
    EXPECT_FALSE(stored("log_collapsed").isValid());
  }
}

TEST(WindowPanelsTest, AStoredStateWinsOverTheScreenRule) {
  struct Case {
    QVariant value;
    bool folded;
  };
  for (const Case& c : std::vector<Case>{{true, true},
                                         {"Yes", true},
                                         {"1", true},
                                         {"TRUE", true},
                                         {false, false},
                                         {"no", false},
                                         {"0", false},
                                         {"maybe", false}}) {
    WindowFixture f(WindowOptions{.screen_height = 1200});
    store("setup_collapsed", c.value);
    store("log_collapsed", c.value);
    QuorvaneWindow& w = f.make();
    EXPECT_EQ(w.panels()._setup_collapsed, c.folded) << c.value.toString().toStdString();
    EXPECT_EQ(w.panels()._log_collapsed, c.folded) << c.value.toString().toStdString();
  }
}

TEST(WindowPanelsTest, TheTogglesFoldAnimatedAndRememberStartsFoldIsNotRemembered) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w.show();
  const int open_height = w.setup_panel->height();
  w.btn_setup_toggle->click();  // the user folds
  EXPECT_EQ(w.btn_setup_toggle->text(), "📂 SEG-D Folder ▸");
  QPropertyAnimation* anim = w.panels()._setup_anim;
  EXPECT_EQ(anim->state(), QAbstractAnimation::Running);
  EXPECT_EQ(anim->duration(), 180);
  EXPECT_EQ(anim->easingCurve().type(), QEasingCurve::InOutCubic);
  // Folding an uncapped panel starts from its height, not from 16777215.
  EXPECT_EQ(anim->startValue().toInt(), open_height);
  EXPECT_TRUE(stored("setup_collapsed").toBool());
  ASSERT_TRUE(testsupport::wait_for([&] { return anim->state() == QAbstractAnimation::Stopped; }));
  EXPECT_EQ(w.setup_panel->maximumHeight(), 0);
  EXPECT_TRUE(w.setup_panel->isVisible());

  w.btn_setup_toggle->click();  // and opens it again
  ASSERT_TRUE(testsupport::wait_for([&] { return anim->state() == QAbstractAnimation::Stopped; }));
  EXPECT_EQ(w.setup_panel->maximumHeight(), QWIDGETSIZE_UNCAPPED);
  EXPECT_FALSE(stored("setup_collapsed").toBool());

  // A second click while the fold runs stops it and goes back from where it is.
  w.btn_setup_toggle->click();
  QApplication::processEvents();
  w.btn_setup_toggle->click();
  EXPECT_EQ(anim->state(), QAbstractAnimation::Running);
  EXPECT_EQ(anim->endValue().toInt(), w.setup_panel->sizeHint().height());
  ASSERT_TRUE(testsupport::wait_for([&] { return anim->state() == QAbstractAnimation::Stopped; }));

  // Start's fold is animated but not remembered.
  w.panels()._set_setup_collapsed(true, true, false);
  EXPECT_FALSE(stored("setup_collapsed").toBool());
  EXPECT_EQ(w.btn_setup_toggle->text(), "📂 SEG-D Folder ▸");

  // A press on the summary chip opens the panel and is remembered; a press
  // on an open panel changes nothing.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(w.lbl_setup_summary, &press);
  EXPECT_FALSE(w.panels()._setup_collapsed);
  EXPECT_TRUE(w.btn_setup_toggle->isChecked());
  EXPECT_FALSE(stored("setup_collapsed").toBool());
  store("setup_collapsed", "untouched");
  QApplication::sendEvent(w.lbl_setup_summary, &press);
  EXPECT_EQ(stored("setup_collapsed").toString(), "untouched");

  w.btn_log_toggle->click();
  EXPECT_EQ(w.btn_log_toggle->text(), "📋 Log ▾");
  EXPECT_FALSE(stored("log_collapsed").toBool());
  w.close();
}

TEST(WindowPanelsTest, TheSummaryChipFollowsTheFolderAndTheReference) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  EXPECT_EQ(w.lbl_setup_summary->text(), "📂 no folder  •  no reference");
  QStringList changes;
  QObject::connect(w.lbl_setup_summary, &NotifyLabel::text_changed,
                   [&](const QString& t) { changes << t; });
  w.edit_folder->setText("  /data/L1001/ ");
  EXPECT_EQ(w.lbl_setup_summary->text(), "📂 L1001  •  no reference");
  EXPECT_TRUE(w.lbl_setup_summary->toolTip().startsWith("SEG-D folder: /data/L1001\n"));
  EXPECT_EQ(changes.size(), 1);
  w.reference_group->set_reference("asc", QString("/refs/ref_asc.npz"));
  w.radio_desc->setChecked(true);  // a reference only for ascending, descending chosen
  EXPECT_EQ(w.lbl_setup_summary->text(), "📂 L1001  •  ↓ ref_asc.npz");
  EXPECT_TRUE(
      w.lbl_setup_summary->toolTip().contains("\nStart will use: /refs/ref_asc.npz (shared)\n"));
  w.edit_folder->setText("///");
  EXPECT_EQ(w.lbl_setup_summary->text(), "📂 no folder  •  ↓ ref_asc.npz");
  EXPECT_TRUE(w.lbl_setup_summary->toolTip().startsWith("SEG-D folder: —\n"));
  // A name wider than its room is cut in the middle.
  w.edit_folder->setText("/data/" + QString(60, 'W') + "_END");
  EXPECT_TRUE(w.lbl_setup_summary->text().contains("…"));
  EXPECT_FALSE(w.lbl_setup_summary->text().contains(QString(60, 'W')));
}

TEST(WindowPanelsTest, BrowseWritesTheChosenFolderACancelChangesNothing) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w.edit_folder->setText("/old");
  w.panels()._browse_folder();  // cancelled
  EXPECT_EQ(w.edit_folder->text(), "/old");
  f.prompts->chosen.push_back("/data/L1002");
  w.panels()._browse_folder();
  EXPECT_EQ(w.edit_folder->text(), "/data/L1002");
  EXPECT_EQ(f.prompts->shown.back().title, "Select SEG-D folder");
  EXPECT_EQ(w.lbl_setup_summary->text(), "📂 L1002  •  no reference");
}

TEST(WindowPanelsTest, SplitterSizesAreRestoredOnlyFromAWholeList) {
  struct Case {
    QVariant value;
    bool applied;
  };
  // Stored 1:2 against the built-in 2:1, so that the two tell apart.
  for (const Case& c : std::vector<Case>{{QVariantList{300, 600}, true},
                                         {QStringList{"300", "600"}, true},
                                         {QStringList{"300", "wide"}, false},
                                         {QVariantList{}, false},
                                         {600, false}}) {
    WindowFixture f;
    store("content_splitter_sizes", c.value);
    QuorvaneWindow& w = f.make();
    // Tall enough that neither pane meets its minimum (the heat map keeps 240 px).
    w.resize(1200, 1400);
    w.show();
    f.graphs->widget()->show();
    QApplication::processEvents();
    const QList<int> sizes = w.content_splitter->sizes();
    ASSERT_EQ(sizes.size(), 2);
    // The splitter rounds each pane to whole pixels.
    if (c.applied) {
      EXPECT_LE(std::abs(sizes[0] * 2 - sizes[1]), 2) << sizes[0] << "/" << sizes[1];
    } else {
      EXPECT_LE(std::abs(sizes[0] - sizes[1] * 2), 2) << sizes[0] << "/" << sizes[1];
    }
    // Restoring stored nothing new.
    EXPECT_EQ(stored("content_splitter_sizes"), c.value);
    w.close();
  }
}

// ---- the command bar ----

TEST(WindowCommandBarTest, OpeningAChipClosesTheOthersWithoutStoringThem) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w.show();
  w._chip_display->chip->click();
  EXPECT_TRUE(w._chip_display->expanded());
  EXPECT_EQ(stored("display_collapsed").toBool(), false);
  w._chip_analysis->chip->click();
  EXPECT_TRUE(w._chip_analysis->expanded());
  EXPECT_FALSE(w._chip_display->expanded());
  EXPECT_EQ(stored("display_collapsed").toBool(), false);  // folded by program: not stored
  w._chip_setup->set_expanded(true, false);                // by program: the others stay open
  EXPECT_TRUE(w._chip_analysis->expanded());
  // The Setup overlay holds eight controls without layouts, ending with Reduce motion.
  auto* setup = qobject_cast<ToolGroupFrame*>(w._chip_setup->content);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->widgets().size(), 8u);
  EXPECT_EQ(setup->widgets().back(), static_cast<QWidget*>(w.chk_reduce_motion));
  w.close();
}

TEST(WindowCommandBarTest, TheBarShrinksToFitAndGrowsBack) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w.show();
  CommandBarScaler& bar = w.bar();
  w.resize(4000, 800);
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(bar.scale(), 1.0);
  EXPECT_TRUE(w.toolbar_widget->styleSheet().contains("QPushButton { padding: 6px 10px; }"));
  // The row height read at construction, before the bar's own style sheet.
  const int row = w.lbl_status->height();

  w.resize(770, 800);  // too narrow even at half size
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(bar.scale(), 0.5);
  EXPECT_EQ(w.toolbar_widget->styleSheet(),
            "QPushButton { padding: 3px 5px; }QDoubleSpinBox, QSpinBox, QComboBox { padding: "
            "2px 3px; }");
  // Rows shrink towards half height, but never below what their text needs.
  EXPECT_LT(w.lbl_status->height(), row);
  EXPECT_GE(w.lbl_status->height(), command_bar::scaled_fixed_height(row, 0.5));
  EXPECT_GE(w.lbl_status->height(), w.lbl_status->fontMetrics().height());
  EXPECT_GE(w.lbl_setup_summary->height(), row_content_height(w.lbl_setup_summary));
  for (const auto& [widget, base] : bar.base_fonts()) {
    // A style sheet's pixel size wins over any font set in code.
    if (base.pointSizeF() > 0 && widget->font().pixelSize() <= 0) {
      EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), std::max(6.0, base.pointSizeF() * 0.5));
    }
  }
  // The same width again costs nothing; a wider window grows the bar back.
  const int passes = bar.passes();
  w._update_toolbar_scale(770);
  EXPECT_EQ(bar.passes(), passes);
  w.resize(4000, 800);
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(bar.scale(), 1.0);
  EXPECT_EQ(w.lbl_status->height(), row);
  // In a width where the bar fits only partly shrunk, it stops at the first
  // scale that fits.
  const int full = bar._toolbar_groups_total_width();
  w.resize(full + 16 - 40, 800);
  QApplication::processEvents();
  EXPECT_LT(bar.scale(), 1.0);
  EXPECT_GT(bar.scale(), 0.5);
  EXPECT_LE(bar._toolbar_groups_total_width(), full - 40);
  w.close();
}

// A pass measures each distinct set of paddings and font sizes once and lays
// the bar out only at the scale it ends on; what it ends on, and the bar it
// leaves on view, must be those of the plain search that applies every scale
// whole. Checked with fonts in points (no theme) and in pixels (the themes).
TEST(WindowCommandBarTest, APassEndsWhereThePlainSearchEndsAndLeavesTheSameBar) {
  const QString app_sheet = qApp->styleSheet();
  struct BarState {
    double scale;
    int width;
    QString sheet;
    std::vector<int> heights;
  };
  for (const char* theme : {"", "Deep Slate", "Ocean Petrel"}) {
    if (*theme) {
      apply_app_theme(theme, false);
    } else {
      qApp->setStyleSheet(QString());
    }
    WindowFixture f;
    QuorvaneWindow& w = f.make();
    w.show();
    CommandBarScaler& bar = w.bar();
    const auto state = [&] {
      BarState s{
          bar.scale(), bar._toolbar_groups_total_width(), w.toolbar_widget->styleSheet(), {}};
      for (const auto& [widget, base] : bar.base_fixed_heights())
        s.heights.push_back(widget->height());
      return s;
    };
    const auto pass_and_plain_search = [&](int available, const std::string& what) {
      bar.forget_last_width();
      w._update_toolbar_scale(available + command_bar::SIDE_MARGINS);
      const BarState pass = state();
      // Going down from a bar at half size, every scale applied whole.
      bar._apply_toolbar_scale(0.5);
      const double plain = command_bar::fit_scale(
          [&](double s) {
            bar._apply_toolbar_scale(s);
            return bar._toolbar_groups_total_width();
          },
          available);
      const BarState reference = state();
      EXPECT_DOUBLE_EQ(pass.scale, plain) << theme << " " << what << " " << available;
      EXPECT_EQ(pass.width, reference.width) << theme << " " << what << " " << available;
      EXPECT_EQ(pass.sheet, reference.sheet) << theme << " " << what << " " << available;
      EXPECT_EQ(pass.heights, reference.heights) << theme << " " << what << " " << available;
    };
    bar._apply_toolbar_scale(1.0);
    const int full = bar._toolbar_groups_total_width();
    for (const int available : {full + 40, full, full - 1, full - 25, full - 70, full - 140, 300})
      pass_and_plain_search(available, "");
    // What the bar shows changes between two passes at one width.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"longer status",
         [&] { w.lbl_stats->setText("Files: 123456   |   Masks: 12   |   Unreadable: 7"); }},
        {"Logs hidden", [&] { w.btn_log_folder->hide(); }},
        {"Logs back, short status",
         [&] {
           w.btn_log_folder->show();
           w.lbl_stats->setText("Files: 1");
         }},
        {"chip badge", [&] { w._chip_analysis->chip->setText("Analysis · 3 ▾"); }},
    };
    for (const auto& [what, change] : changes) {
      pass_and_plain_search(full - 25, what);
      change();
      pass_and_plain_search(full - 25, what);
    }
    w.close();
  }
  qApp->setStyleSheet(app_sheet);
}

// ---- the layout choice ----

TEST(WindowLayoutsTest, WithoutLayoutsEverythingAnswersClassic) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  EXPECT_EQ(w.main_layout(), "Classic");
  EXPECT_TRUE(w.layouts()._classic_layout_on());
  EXPECT_FALSE(w.set_main_layout("Rail"));
  EXPECT_FALSE(w.set_main_layout("Classic"));
  store("main_layout", "Focus");
  w.apply_saved_layout();
  EXPECT_EQ(w.main_layout(), "Classic");
  w._set_layout_locked(true);
  EXPECT_TRUE(w.layouts()._layout_locked);
}

TEST(WindowLayoutsTest, ChoosingSavingLockingAndFailingLayouts) {
  WindowFixture f(WindowOptions{.layouts = true});
  QuorvaneWindow& w = f.make();
  ASSERT_NE(w.combo_layout, nullptr);
  EXPECT_EQ(w.combo_layout->count(), 3);
  EXPECT_EQ(w.combo_layout->itemText(1), "Layout: Rail");
  EXPECT_EQ(w.combo_layout->itemData(1).toString(), "Rail");
  EXPECT_EQ(w.combo_layout->currentIndex(), 0);
  // The row height, at full size: a shrunk bar keeps each row as high as
  // its own content needs.
  w.bar()._apply_toolbar_scale(1.0);
  EXPECT_EQ(w.combo_layout->height(), w.lbl_status->height());
  // The Setup overlay ends with the Layout box.
  EXPECT_EQ(qobject_cast<ToolGroupFrame*>(w._chip_setup->content)->widgets().back(),
            static_cast<QWidget*>(w.combo_layout));

  EXPECT_TRUE(w.set_main_layout(" rail "));
  EXPECT_EQ(f.layouts->current(), "Rail");
  EXPECT_EQ(stored("main_layout").toString(), "Rail");
  EXPECT_EQ(w.combo_layout->currentIndex(), 1);
  EXPECT_FALSE(w.layouts()._classic_layout_on());

  // Locked: the layout on view is fine, another is refused even from code.
  w._set_layout_locked(true);
  EXPECT_FALSE(w.combo_layout->isEnabled());
  EXPECT_TRUE(w.set_main_layout("Rail"));
  EXPECT_FALSE(w.set_main_layout("Focus"));
  EXPECT_EQ(f.logged("Layout: fixed while monitoring - press Stop to change it"), 1);
  EXPECT_EQ(f.layouts->current(), "Rail");
  w._set_layout_locked(false);
  EXPECT_TRUE(w.combo_layout->isEnabled());

  // The box chooses through set_main_layout and saves.
  w.combo_layout->setCurrentIndex(2);
  EXPECT_EQ(f.layouts->current(), "Focus");
  EXPECT_EQ(stored("main_layout").toString(), "Focus");

  // A layout that fails half way: Classic again, the box on Classic, the saved choice kept.
  f.layouts->fail_apply = {"Rail"};
  EXPECT_FALSE(w.set_main_layout("Rail"));
  EXPECT_EQ(f.layouts->current(), "Classic");
  EXPECT_EQ(w.combo_layout->currentIndex(), 0);
  EXPECT_EQ(stored("main_layout").toString(), "Focus");
  EXPECT_EQ(f.logged("⚠️ Layout Rail could not be shown (the Rail shell could not be built) - "
                     "back to Classic"),
            1);
  f.layouts->fail_apply = {"Focus"};
  f.layouts->fail_restore = true;
  EXPECT_FALSE(w.set_main_layout("Focus"));
  EXPECT_EQ(f.logged("⚠️ Layout: restore failed"), 1);

  // An unknown name means Classic; the sync's failure is silent.
  f.layouts->fail_restore = false;
  f.layouts->restore_classic();
  EXPECT_TRUE(w.set_main_layout("Grid"));
  f.layouts->fail_sync = true;
  w._sync_layout_proxies();
  EXPECT_EQ(f.layouts->syncs, 1);
}

TEST(WindowLayoutsTest, TheSavedLayoutIsShownAtStartUpWithoutStoringItAgain) {
  WindowFixture f(WindowOptions{.layouts = true});
  store("main_layout", "Focus");
  QuorvaneWindow& w = f.make();
  EXPECT_EQ(w.main_layout(), "Classic");  // built Classic
  store("main_layout", "focus");          // as stored, not as normalised
  w.apply_saved_layout();
  EXPECT_EQ(w.main_layout(), "Focus");
  EXPECT_EQ(stored("main_layout").toString(), "focus");
  // Setting the box by program never chooses a layout: the box's signal stays quiet.
  EXPECT_THAT(f.layouts->journal, ElementsAre("apply Focus"));
}

TEST(WindowLayoutsTest, AManagerThatCannotBeMadeLeavesTheBoxDisabledAndSaysSo) {
  WindowFixture f(WindowOptions{.layouts = true, .layout_manager_fails = true});
  QuorvaneWindow& w = f.make();
  ASSERT_NE(w.combo_layout, nullptr);
  EXPECT_FALSE(w.combo_layout->isEnabled());
  w._set_layout_locked(false);
  EXPECT_FALSE(w.combo_layout->isEnabled());
  const auto log = f.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "⚠️ Layouts are not available: no shells");
  EXPECT_EQ(log.back(), "Application ready. Configure folder & reference then press START.");
}

}  // namespace
}  // namespace qv
