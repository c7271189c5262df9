// The main window as built: its title, size, timers and first log line, the
// state of every control, the worker's nine signals taken queued on the GUI
// thread, closing in its fixed order (with a worker that ignores its stop),
// the key filter and the help.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

#include "qt/app/lingering_threads.h"
#include "qt/common/collapsible_tool_group.h"
#include "qt/common/notify_label.h"
#include "window_fixture.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using testsupport::WindowFixture;
using testsupport::WindowOptions;

TEST(QuorvaneWindowTest, ABuiltWindowIsIdleWithOnlyTheBackupTimersRunning) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  EXPECT_EQ(w.windowTitle(), "Quorvane v2.31.0  —  Project: Survey 7.db");
  EXPECT_EQ(w.minimumSize(), QSize(760, 520));
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  // On a screen smaller than the minimum, the minimum wins.
  EXPECT_LE(w.width(), std::max(760, std::min(1450, static_cast<int>(avail.width() * 0.94))));
  EXPECT_LE(w.height(), std::max(520, std::min(880, static_cast<int>(avail.height() * 0.94))));
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.processor_thread->isRunning());
  EXPECT_EQ(f.worker->source_configs, 1);
  EXPECT_TRUE(w._backup_timer->isActive());
  EXPECT_FALSE(w._backup_timer->isSingleShot());
  EXPECT_EQ(w._backup_timer->interval(), 600000);
  EXPECT_TRUE(w._backup_first->isActive());
  EXPECT_TRUE(w._backup_first->isSingleShot());
  EXPECT_EQ(w._backup_first->interval(), 120000);
  for (QTimer* t : {w._data_notify_timer, w._plot_refresh_timer, w._notch_timer}) {
    EXPECT_FALSE(t->isActive());
    EXPECT_TRUE(t->isSingleShot());
    EXPECT_EQ(t->interval(), 1000);
  }
  EXPECT_FALSE(w._auto_timer->isActive());
  const auto log = f.log();
  EXPECT_EQ(log.back(), "Application ready. Configure folder & reference then press START.");
}

TEST(QuorvaneWindowTest, WithoutAProjectTheTitleHasNoProjectAndClosingSavesNothing) {
  WindowFixture f(WindowOptions{.with_db = false});
  QuorvaneWindow& w = f.make();
  EXPECT_EQ(w.project_db, nullptr);
  EXPECT_EQ(w.windowTitle(), "Quorvane v2.31.0");
  w.close();
  EXPECT_TRUE(f.rec->calls.empty());
}

TEST(QuorvaneWindowTest, AFreshWindowShowsEveryControlInItsFirstState) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  EXPECT_FALSE(w.btn_stop->isEnabled());
  EXPECT_FALSE(w.btn_view_stacks->isEnabled());
  for (QPushButton* b :
       {w.btn_start, w.btn_light_mode, w.btn_settings, w.btn_help, w.btn_array_designer,
        w.btn_view_headers, w.btn_graphs, w.btn_inspect_npz, w.btn_data_viewer,
        w.btn_seismic_viewer, w.btn_bbt, w.btn_db_viewer, w.btn_spec_check, w.btn_manage_lines,
        w.btn_line_report, w.btn_project, w.btn_branding})
    EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
  for (QPushButton* b : {w.btn_neighbours, w.btn_light_mode, w.btn_graphs}) {
    EXPECT_TRUE(b->isCheckable());
    EXPECT_FALSE(b->isChecked());
  }
  EXPECT_EQ(w.btn_neighbours->text(), "👁 Neighbours");
  EXPECT_EQ(w.btn_light_mode->text(), "⚡ Light");
  EXPECT_EQ(w.btn_graphs->text(), "📈 Graphs");
  EXPECT_EQ(w.btn_start->text(), "▶  Start");
  EXPECT_EQ(w.btn_start->objectName(), "start");
  EXPECT_EQ(w.btn_stop->objectName(), "stop");
  EXPECT_EQ(w.btn_view_stacks->text(), "📊 Stacks");
  EXPECT_EQ(w.spin_vmin->text(), "min 0.900");
  EXPECT_EQ(w.spin_vmax->text(), "max 1.000");
  EXPECT_EQ(w.spin_heatmap_points->value(), 100);
  EXPECT_EQ(w.spin_heatmap_points->text(), "Points: 100");
  EXPECT_FALSE(w.chk_heatmap_full_range->isChecked());
  EXPECT_EQ(w.spin_ac_start->text(), "from 0.0 ms");
  EXPECT_EQ(w.spin_ac_end->text(), "to 120.0 ms");
  EXPECT_EQ(w.lbl_status->text(), "Idle");
  EXPECT_TRUE(w.lbl_status->styleSheet().contains("font-weight: bold;"));
  EXPECT_EQ(w.lbl_stats->text(), "Files: 0   |   Masks: 0");
  EXPECT_EQ(w.lbl_qc_issues->text(), "");
  EXPECT_EQ(w.edit_folder->text(), "");
  EXPECT_EQ(w.edit_folder->placeholderText(), "Select folder with SEG-D files…");
  EXPECT_TRUE(w.radio_asc->isChecked());
  EXPECT_FALSE(w.radio_desc->isChecked());
  EXPECT_EQ(w.spin_auto_idle->value(), 5);
  EXPECT_EQ(w.edit_auto_letters->text(), "N P I R");
  EXPECT_EQ(w.combo_theme->count(), 3);
  EXPECT_EQ(w.combo_theme->itemText(0), "Deep Slate");
  EXPECT_EQ(w.combo_theme->itemText(1), "Arctic Light");
  EXPECT_EQ(w.combo_theme->itemText(2), "Ocean Petrel");
  // Filling the boxes at construction wrote no per-user value.
  EXPECT_FALSE(QSettings(UI_SETTINGS_ORG, UI_SETTINGS_APP).contains("theme"));
  EXPECT_FALSE(QSettings(UI_SETTINGS_ORG, UI_SETTINGS_APP).contains("reduce_motion"));

  // The bar: nine groups in order, five of them chips, all folded.
  std::vector<QString> titles;
  for (QWidget* g : w._toolbar_groups) {
    if (auto* chip = qobject_cast<CollapsibleToolGroup*>(g)) {
      titles.push_back(chip->chip->text().section(' ', 0, 0));
      EXPECT_FALSE(chip->expanded());
      EXPECT_FALSE(chip->content->isVisible());
    } else {
      titles.push_back(g->findChild<QLabel*>("toolGroupTitle")->text());
    }
  }
  EXPECT_THAT(titles, ElementsAre("SOURCE", "Reference", "MONITORING", "STATUS", "Display",
                                  "Inspect", "Analysis", "Setup", "LOG"));
  EXPECT_EQ(w._collapsible_groups.size(), 5u);

  // Every optional tool off: its command hidden, no automatic row, no Layout box.
  for (QPushButton* b : {w.btn_neighbours, w.btn_drop_test, w.btn_notch_depth, w.btn_gun_health,
                         w.btn_handover, w.btn_survey, w.btn_shots})
    EXPECT_TRUE(b->isHidden()) << b->text().toStdString();
  for (QWidget* x :
       std::initializer_list<QWidget*>{w._auto_row_label, w.chk_auto_run, w.spin_auto_idle,
                                       w.edit_auto_letters, w.lbl_auto_state})
    EXPECT_TRUE(x->isHidden());
  EXPECT_EQ(w.combo_layout, nullptr);
  EXPECT_EQ(w.main_layout(), "Classic");

  // The content area: neighbour bar hidden, graphs hidden, the log panel folded.
  EXPECT_TRUE(w.neighbour_bar->isHidden());
  EXPECT_EQ(w.plot_group->title(), "Similarity Heatmaps");
  EXPECT_TRUE(f.graphs->widget()->isHidden());
  EXPECT_EQ(w.btn_log_toggle->text(), "📋 Log ▸");
  EXPECT_TRUE(w.log_text->isReadOnly());
}

TEST(QuorvaneWindowTest, WorkerSignalsFromItsOwnThreadRunTheirSlotsOnTheGuiThread) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  f.rec->rows_for["*"] = {{{"gun_number", 0}, {"line_name", "L1"}, {"shot_point", 1001}}};
  std::thread worker([&] {
    emit f.worker->log_message("📥 hello from the worker");
    emit f.worker->status_updated(Json{{"processed", 12}, {"masks", 2}});
    emit f.worker->mask_mapping_updated({5, 3});
    emit f.worker->header_decoded("/d/a.segd", Json::object());
    emit f.worker->p_b_data_ready(3, 1001.0, 12.5);
    emit f.worker->far_field_ready(3, 1001.0, Json::object());
    emit f.worker->hydrophone_qc_ready(3, 1001.0, Json{{"record", {{"dt", 0.5}}}});
    emit f.worker->plot_needs_update();
  });
  worker.join();
  // Nothing ran on the worker's thread: every slot waits for the event loop.
  EXPECT_TRUE(f.rec->calls.empty());
  ASSERT_TRUE(testsupport::wait_for([&] { return !f.rec->calls_of("add_hydrophone_qc").empty(); }));
  std::vector<std::string> ops;
  for (const auto& c : f.rec->calls) ops.push_back(c.op);
  EXPECT_THAT(ops, ElementsAre("add_shot", "add_pb", "add_far_field", "add_hydrophone_qc"));
  EXPECT_EQ(w.lbl_stats->text(), "Files: 12   |   Masks: 2");
  EXPECT_EQ(w.mask_to_source, (std::map<long long, std::string>{{5, "Source 1"}, {3, "Source 2"}}));
  EXPECT_TRUE(w._plot_refresh_timer->isActive());
  EXPECT_EQ(f.logged("📥 hello from the worker"), 1);
}

TEST(QuorvaneWindowTest, BurstsOfCommitsAndRedrawsCostOneNoticeEach) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  emit w.db_data_committed(7);
  ASSERT_TRUE(testsupport::wait_for([&] { return w._data_notify_timer->isActive(); }));
  const int left = w._data_notify_timer->remainingTime();
  emit w.db_data_committed(8);
  emit w.db_data_committed(9);
  QApplication::processEvents();
  EXPECT_EQ(w._pending_data_version, 9);
  // Not restarted by the later commits: the notice comes 1 s after the first.
  EXPECT_LE(w._data_notify_timer->remainingTime(), left);
  for (int i = 0; i < 3; ++i) emit f.worker->plot_needs_update();
  ASSERT_TRUE(testsupport::wait_for([&] { return w._plot_refresh_timer->isActive(); }));
  EXPECT_TRUE(w._plot_refresh_timer->isSingleShot());
}

TEST(QuorvaneWindowTest, ClosingStopsThingsInOrderSavesTheUiStateAndClosesTheDatabase) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w.edit_folder->setText("/data/L1001");
  w.radio_desc->setChecked(true);
  f.graphs->monitoring = true;
  f.worker->start_running();
  w.close();
  EXPECT_THAT(f.graphs->journal, ElementsAre("stop_monitoring"));
  EXPECT_THAT(f.worker->journal, ElementsAre("set_source_config", "stop"));
  EXPECT_THAT(f.worker->waits, ElementsAre(5000));
  ASSERT_EQ(f.rec->calls_of("set_setting").size(), 1u);
  const Json state = f.rec->settings.at("ui_state");
  EXPECT_EQ(state["segd_folder"], "/data/L1001");
  EXPECT_EQ(state["sort_ascending"], false);
  EXPECT_EQ(f.logged("Graph monitoring stopped"), 1);
  // The database is closed: a late write is refused, not queued.
  f.db->set_setting("late", 1);
  EXPECT_FALSE(f.db->flush(0.1));
}

TEST(QuorvaneWindowTest, AWorkerThatIgnoresStopNeitherHoldsTheWindowNorIsDestroyed) {
  WindowFixture f(WindowOptions{.close_wait_ms = 100});
  QuorvaneWindow& w = f.make();
  f.worker->start_running();
  f.worker->ignore_stop = true;
  // Rows queued before the close are stored by it.
  std::vector<ShotRowMap> rows(3);
  for (int i = 0; i < 3; ++i)
    rows[i]
        .set("line_name", std::string("L1"))
        .set("shot_point", 1001.0 + i)
        .set("source_number", 3LL)
        .set("gun_number", 0LL);
  f.db->enqueue(WriterMessage{"insert", std::move(rows)});
  QElapsedTimer t;
  t.start();
  w.close();
  EXPECT_LT(t.elapsed(), 3000);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(f.worker->stops, 1);
  EXPECT_EQ(f.db->shot_count(), 3);
  // The worker now belongs to the lingering threads: destroying the window
  // leaves it alone, and nothing it still says reaches the gone window.
  std::weak_ptr<testsupport::FakeWorker> alive = f.worker;
  f.window.reset();
  emit f.worker->log_message("late");
  QApplication::processEvents();
  f.worker.reset();
  EXPECT_FALSE(alive.expired());
  EXPECT_EQ(lingering::running(), 1u);
  EXPECT_FALSE(lingering::wait_all(50));
  alive.lock()->finish();  // the worker ends on its own
  EXPECT_TRUE(lingering::wait_all(1000));
  EXPECT_TRUE(alive.expired());
}

TEST(QuorvaneWindowTest, F11DetachesTheHeatMapsOnceAndEscapeGivesThemBack) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w.show();
  QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
  EXPECT_TRUE(QApplication::sendEvent(&w, &f11) || w.detached_window);
  ASSERT_TRUE(w.detached_window);
  EXPECT_TRUE(w.plot_group->isHidden());
  EXPECT_EQ(f.logged("Plot detached – use F11 for fullscreen, Esc to return."), 1);
  QPointer<DetachedPlotWindow> first = w.detached_window;
  QKeyEvent again(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
  QApplication::sendEvent(&w, &again);
  EXPECT_EQ(w.detached_window, first);  // detached already: nothing more
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(first, &esc);
  ASSERT_TRUE(testsupport::wait_for([&] { return !first; }));
  EXPECT_FALSE(w.detached_window);
  EXPECT_FALSE(w.plot_group->isHidden());
  EXPECT_EQ(w.plot_layout->indexOf(w.neighbour_bar), 0);
  EXPECT_EQ(w.plot_layout->indexOf(w.canvas), w.plot_layout->count() - 1);
  EXPECT_EQ(f.logged("Plot reattached to main window."), 1);
  QKeyEvent other(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
  EXPECT_FALSE(w.eventFilter(&w, &other));
  w.close();
}

TEST(QuorvaneWindowTest, HelpComesFromTheButtonAndF1) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w.btn_help->click();
  EXPECT_EQ(f.help_requests, 1);
  emit w.shortcut_help->activated();
  EXPECT_EQ(f.help_requests, 2);
  EXPECT_EQ(w.shortcut_help->key(), QKeySequence(Qt::Key_F1));
}

TEST(QuorvaneWindowTest, ADatabaseOutsideWalModeIsSaidInTheLogTheLabelAndABox) {
  testsupport::TempDir dir;
  ProjectDatabase::Options options;
  options.journal_mode_request = "DELETE";
  WindowFixture f;
  f.db = std::make_shared<ProjectDatabase>((dir / "Net.db").string(), options);
  ASSERT_TRUE(f.db->journal_warning());
  QuorvaneWindow& w = f.make();
  w.warn_if_not_wal();
  EXPECT_EQ(f.logged("WARNING: " + *f.db->journal_warning()), 1);
  ASSERT_EQ(f.prompts->shown.size(), 1u);
  EXPECT_EQ(f.prompts->shown[0].title, "Project database");
  EXPECT_TRUE(f.prompts->shown[0].parented);
  EXPECT_TRUE(w.lbl_qc_issues->text().contains("(not WAL)"));
}

}  // namespace
}  // namespace qv
