// QuorvaneWindow: the application's main window and the composition root of
// its behaviour. It builds the command bar, the SEG-D folder and log panels
// and the content area (the similarity heat maps above the live graphs),
// makes the one worker thread of the program's life and takes its nine
// signals queued, every slot guarded, and hands each group of behaviour to a
// controller that keeps the operations' names: the layout choice, the
// command-bar scaling, the folding panels, the per-shot feeds, the notch
// depth and the gun health. The parts it does not own come through
// WindowServices, so that each plugs in as it lands and tests use fakes.
//
// Closing stops what runs on its own in a fixed order, stores the gun-health
// session, saves the UI state and closes the project database. A worker that
// ignores its stop is not destroyed: it goes to the lingering threads, which
// keep it (and whatever it uses) alive until it ends; the program's exit
// waits for them with a last bound. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/app/neighbour_check.h"
#include "core/app/setup_panel.h"
#include "core/common/pyjson.h"
#include "core/config/channel_sets.h"
#include "qt/app/alarm_sounder.h"
#include "qt/app/backup_controller.h"
#include "qt/app/command_bar_scaler.h"
#include "qt/app/gun_health_feed.h"
#include "qt/app/layout_choice.h"
#include "qt/app/notch_feed.h"
#include "qt/app/panel_control.h"
#include "qt/app/project_switcher.h"
#include "qt/app/reference_group.h"
#include "qt/app/shot_feeds_controller.h"
#include "qt/app/startup.h"
#include "qt/app/tool_windows.h"
#include "qt/app/window_ports.h"
#include "qt/common/json_metatype.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShortcut;
class QSpinBox;
class QSplitter;
class QTextEdit;
class QTimer;
class QVBoxLayout;

namespace qv {

class AppLogView;
class CollapsibleToolGroup;
class DetachedPlotWindow;
class NotifyLabel;
class MonitoringSession;

class QuorvaneWindow : public QMainWindow, public StartupMainWindow {
  Q_OBJECT

 public:
  // `project_db` none: the program's current project database, if any.
  explicit QuorvaneWindow(std::shared_ptr<ProjectDatabase> project_db = nullptr,
                          WindowServices services = WindowServices::program());
  ~QuorvaneWindow() override;

  // ---- what start-up asks of the window ----
  QWidget* widget() override { return this; }
  void append_log(const std::string& message) override;
  void restore_ui_state_from_db() override { _restore_ui_state_from_db(); }
  void warn_if_not_wal() override { _warn_if_not_wal(); }
  void apply_saved_layout() override { layouts_->apply_saved_layout(); }
  void offer_shot_setup() override { _offer_shot_setup(); }

  // ---- state (the constructor's fields, in its order) ----
  std::shared_ptr<ProjectDatabase> project_db;
  bool _backup_running = false;
  long long _pending_data_version = 0;
  QTimer* _backup_timer = nullptr;
  QTimer* _backup_first = nullptr;
  QTimer* _data_notify_timer = nullptr;
  QTimer* _plot_refresh_timer = nullptr;
  QTimer* _notch_timer = nullptr;
  bool _report_running = false;
  std::optional<bool> _light_mode_active;
  ChannelSets channel_sets;
  Json active_set;
  SourceConfig source_config;
  std::shared_ptr<WorkerPort> processor_thread;
  QPointer<DetachedPlotWindow> detached_window;
  std::map<long long, std::string> mask_to_source;
  bool graphs_visible = false;

  // ---- widgets: the setup panel and the direction buttons ----
  QFrame* setup_panel = nullptr;
  QLineEdit* edit_folder = nullptr;
  QCheckBox* chk_auto_run = nullptr;
  QSpinBox* spin_auto_idle = nullptr;
  QLineEdit* edit_auto_letters = nullptr;
  QLabel* lbl_auto_state = nullptr;
  QLabel* _auto_row_label = nullptr;
  QTimer* _auto_timer = nullptr;
  QRadioButton* radio_asc = nullptr;
  QRadioButton* radio_desc = nullptr;

  // ---- widgets: the command bar's controls ----
  QDoubleSpinBox* spin_vmin = nullptr;
  QDoubleSpinBox* spin_vmax = nullptr;
  QSpinBox* spin_heatmap_points = nullptr;
  QCheckBox* chk_heatmap_full_range = nullptr;
  QDoubleSpinBox* spin_ac_start = nullptr;
  QDoubleSpinBox* spin_ac_end = nullptr;
  QPushButton* btn_neighbours = nullptr;
  QFrame* _display_group = nullptr;
  QFrame* _reference_group = nullptr;
  QPushButton* btn_start = nullptr;
  QPushButton* btn_stop = nullptr;
  QPushButton* btn_light_mode = nullptr;
  QPushButton* btn_settings = nullptr;
  QPushButton* btn_help = nullptr;
  QPushButton* btn_array_designer = nullptr;
  QPushButton* btn_view_headers = nullptr;
  QPushButton* btn_graphs = nullptr;
  QPushButton* btn_view_stacks = nullptr;
  QPushButton* btn_inspect_npz = nullptr;
  QPushButton* btn_data_viewer = nullptr;
  QPushButton* btn_seismic_viewer = nullptr;
  QPushButton* btn_bbt = nullptr;
  QPushButton* btn_drop_test = nullptr;
  QPushButton* btn_db_viewer = nullptr;
  QPushButton* btn_spec_check = nullptr;
  QPushButton* btn_notch_depth = nullptr;
  QPushButton* btn_gun_health = nullptr;
  QPushButton* btn_handover = nullptr;
  QPushButton* btn_survey = nullptr;
  QPushButton* btn_shots = nullptr;
  QPushButton* btn_manage_lines = nullptr;
  QPushButton* btn_line_report = nullptr;
  QPushButton* btn_project = nullptr;
  QPushButton* btn_branding = nullptr;
  QComboBox* combo_theme = nullptr;
  QCheckBox* chk_reduce_motion = nullptr;
  QComboBox* combo_layout = nullptr;

  // ---- widgets: the bar's groups and status area ----
  QPushButton* btn_setup_toggle = nullptr;
  NotifyLabel* lbl_setup_summary = nullptr;
  QPushButton* btn_log_toggle = nullptr;
  QPushButton* btn_log_folder = nullptr;
  QPushButton* btn_log_save = nullptr;
  NotifyLabel* lbl_status = nullptr;
  NotifyLabel* lbl_stats = nullptr;
  NotifyLabel* lbl_qc_issues = nullptr;
  std::vector<CollapsibleToolGroup*> _collapsible_groups;
  CollapsibleToolGroup* _chip_inspect = nullptr;
  CollapsibleToolGroup* _chip_analysis = nullptr;
  CollapsibleToolGroup* _chip_reference = nullptr;
  CollapsibleToolGroup* _chip_display = nullptr;
  CollapsibleToolGroup* _chip_setup = nullptr;
  std::vector<QWidget*> _toolbar_groups;
  QWidget* toolbar_widget = nullptr;
  QShortcut* shortcut_help = nullptr;

  // ---- widgets: the content area ----
  QSplitter* content_splitter = nullptr;
  QGroupBox* plot_group = nullptr;
  QVBoxLayout* plot_layout = nullptr;
  QFrame* neighbour_bar = nullptr;
  QLabel* lbl_neighbour_alarm = nullptr;
  QPushButton* btn_neighbour_noticed = nullptr;
  QPushButton* btn_neighbour_ignore = nullptr;
  QWidget* canvas = nullptr;
  QWidget* toolbar = nullptr;
  std::unique_ptr<GraphsPanelPort> graphs_panel;
  QFrame* log_panel = nullptr;
  NotifyLabel* lbl_source_detail = nullptr;
  QTextEdit* log_text = nullptr;
  AppLogView* app_log = nullptr;

  // ---- the controllers ----
  LayoutChoice& layouts() { return *layouts_; }
  CommandBarScaler& bar() { return *bar_; }
  PanelControl& panels() { return *panels_; }
  ShotFeeds& feeds() { return *feeds_; }
  NotchFeed& notch() { return *notch_; }
  FeedDatabase* feed_db() const { return feed_db_.get(); }
  // START and STOP.
  MonitoringSession& session() { return *session_; }
  const WindowServices& services() const { return services_; }
  LayoutManagerPort* layout_manager() const { return layout_manager_.get(); }
  GunHealthFeed& health() { return *health_; }
  ToolWindowRegistry& tool_windows() { return *tool_windows_; }
  BackupController& backups() { return *backup_; }
  ProjectSwitcher& switcher() { return *switcher_; }

  // The gun-health session: Start opens it before the worker starts, Stop
  // ends it after the writer was flushed.
  void _health_session_start() { health_->_health_session_start(); }
  void _health_session_stop() { health_->_health_session_stop(); }

  // ---- window operations ----
  bool eventFilter(QObject* watched, QEvent* event) override;
  void _open_help_dialog();
  // The log panel's buttons: the folder of session logs in the desktop's
  // file browser, and the on-screen log saved as a text file.
  void _open_log_folder();
  void _save_log_as();
  void _update_toolbar_scale(std::optional<int> window_width = std::nullopt);
  void _set_layout_locked(bool locked) { layouts_->_set_layout_locked(locked); }
  void _sync_layout_proxies() { layouts_->_sync_layout_proxies(); }
  std::string main_layout() const { return layouts_->main_layout(); }
  bool set_main_layout(const std::string& name, bool save = true) {
    return layouts_->set_main_layout(name, save);
  }

  // The REFERENCE group: each direction's reference, the generator and
  // the viewer; the window's UI state stores its slots.
  ReferenceGroup* reference_group = nullptr;
  std::string _ref_direction() const { return reference_group->_ref_direction(); }
  reference_choice::Choice _active_reference() const {
    return reference_group->_active_reference();
  }

  // A heat-map cell's menu and its viewers. The canvas gives the file's
  // place in the mask's list of the session.
  HeatmapCellMenu& cell_menu() { return *cell_menu_; }
  void on_heatmap_right_click(long long mask_id, long long file_index, long long channel) {
    cell_menu_->on_heatmap_right_click(mask_id, file_index, channel);
  }

  // Watch your neighbours: the switch, the tick of every heat-map refresh
  // and the alarm's display, sound and answers.
  neighbour_watch::NeighbourCheck& neighbours() { return *neighbours_; }
  void _restore_neighbours_switch();
  void _on_neighbours_toggled(bool checked) { neighbours_->on_toggled(checked); }
  void _neighbours_session_start();
  void _neighbours_tick() { neighbours_->_neighbours_tick(); }
  void _neighbours_show();
  std::string _neighbour_source_name(long long mask_id) const;
  AlarmSounder* _neighbour_sounder();
  bool _motion_allowed() const;
  void _on_neighbours_noticed() { neighbours_->on_noticed(); }
  void _on_neighbours_ignore() { neighbours_->on_ignore(); }
  // Made the first time a sound is wanted, then kept for the window's life.
  std::unique_ptr<AlarmSounder> _nw_sounder;

  // The heat maps in a window of their own, and back.
  void detach_plot();
  void reattach_plot();

  // The session's QC label and its counters.
  void _update_qc_issues_label();
  void _reset_qc_issue_tracking();
  void _collapse_other_groups(CollapsibleToolGroup* keep);
  void _toggle_graphs(bool show);
  // Rebuilds the graphs' collector from the project database for the lines
  // of this run and installs it in the panel and the worker; logs the count.
  void _reload_graphs_from_db();
  // The guns in service of the source configuration (none: every gun).
  std::optional<std::set<long long>> _active_gun_numbers() const;
  void _push_active_guns_to_graphs();
  void _on_db_data_committed(long long version);
  void _fan_out_data_changed();
  void _on_plot_needs_update();
  void refresh_plot();

  // Light Mode: the switch stored per project, the tools it has no data for
  // greyed out.
  void _on_light_mode_toggled(bool checked);
  void _apply_light_mode_ui();

  // The per-project UI state.
  void _save_ui_state_to_db();
  void _restore_ui_state_from_db();
  void _warn_if_not_wal();
  void _offer_shot_setup();
  void _wire_project_db();
  bool _maybe_backup(const std::string& reason);
  // The worker's last status, drawn again when only the graphs' state changed.
  qv::Json last_status_ = qv::Json::object();

 signals:
  void db_writer_error(const QString& message);
  void db_data_committed(qlonglong version);
  void db_backup_done(const qv::Json& result);

 public slots:
  // The worker's nine signals, each guarded.
  void on_log_message(const QString& message);
  void update_status_bar(const qv::Json& status);
  void on_worker_plot_needs_update();
  void show_error_dialog(const QString& message);
  void on_mask_mapping_updated(const QList<int>& mapping);
  void on_header_decoded(const QString& filepath, const qv::Json& headers);
  void on_p_b_data_ready(int mask_id, double sp_number, double p_b_ratio);
  void on_far_field_ready(int key, double sp_number, const qv::Json& payload);
  void on_hydrophone_qc_ready(int key, double sp_number, const qv::Json& payload);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _init_ui();
  void _build_setup_panel(QVBoxLayout* outer);
  std::vector<QComboBox*> _build_controls();
  void _build_reference_group();
  void _build_command_bar(QVBoxLayout* outer, const std::vector<QComboBox*>& layout_boxes);
  void _build_content_area(QVBoxLayout* outer);
  void _connect_worker();
  void _stop_worker_for_close();
  void _open_tool(const std::string& name);
  void _on_db_backup_done(const Json& result);

  WindowServices services_;
  std::shared_ptr<FeedDatabase> feed_db_;
  std::unique_ptr<LayoutChoice> layouts_;
  std::unique_ptr<LayoutManagerPort> layout_manager_;
  std::unique_ptr<CommandBarScaler> bar_;
  std::unique_ptr<PanelControl> panels_;
  std::unique_ptr<ShotFeeds> feeds_;
  std::unique_ptr<NotchFeed> notch_;
  std::unique_ptr<GunHealthFeed> health_;
  std::unique_ptr<ToolWindowRegistry> tool_windows_;
  std::unique_ptr<BackupController> backup_;
  std::unique_ptr<ProjectSwitcher> switcher_;
  void _make_project_switcher();
  // The project's channel sets and source configuration, taken up by the
  // feeds and the worker.
  void _load_configuration();
  // Each tool button and the command it gives.
  std::vector<std::pair<QPushButton*, std::string>> tool_commands_;
  void _register_tool_windows();
  bool _tool_command_present(const std::string& command) const;
  MonitoringSession* session_ = nullptr;
  HeatmapCellMenu* cell_menu_ = nullptr;
  std::unique_ptr<neighbour_watch::NeighbourCheck> neighbours_;
  void _make_neighbour_check();
  QVBoxLayout* outer_ = nullptr;
  // Each Light Mode button's tooltip and enabled state before Light Mode.
  std::vector<std::tuple<QPushButton*, QString, bool>> light_saved_;
};

// The detached heat maps: Escape closes the window, which gives them back;
// F11 switches between full screen and normal.
class DetachedPlotWindow : public QMainWindow {
  Q_OBJECT
 public:
  DetachedPlotWindow(std::function<void()> on_close, QWidget* parent = nullptr);
  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> on_close_;
};

// "Quorvane v2.31.0  —  Project: <file name>", or without the project part.
QString main_window_title(const ProjectDatabase* db);

}  // namespace qv
