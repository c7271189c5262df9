// The main window's construction, its worker and database wiring, its
// coalescing timers, closing and the key filter.
#include "qt/app/quorvane_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "core/app/app_info.h"
#include "core/app/app_log.h"
#include "core/app/monitoring_texts.h"
#include "core/app/themes.h"
#include "core/app/uncaught.h"
#include "core/common/pyfmt.h"
#include "core/config/channel_sets.h"
#include "core/config/source_config.h"
#include "core/config/source_maps.h"
#include "core/db/project_db.h"
#include "core/db/settings_store.h"
#include "qt/app/app_log_view.h"
#include "qt/app/auto_mode_controller.h"
#include "qt/app/help_manual.h"
#include "qt/app/lingering_threads.h"
#include "qt/app/monitoring_session.h"
#include "qt/app/program_parts.h"
#include "qt/app/project_setup_dialog.h"
#include "qt/app/similarity_heatmap_canvas.h"
#include "qt/app/tool_window_openers.h"
#include "qt/common/collapsible_tool_group.h"
#include "qt/common/guarded.h"
#include "qt/common/notify_label.h"
#include "qt/common/window_fit.h"

namespace qv {

namespace {

QString tstyled(const char* spec) { return QString::fromStdString(themes::tstyle(spec)); }

}  // namespace

QString main_window_title(const ProjectDatabase* db) {
  QString title = "Quorvane v" + QString::fromUtf8(app_info::APP_VERSION.data(),
                                                   static_cast<int>(app_info::APP_VERSION.size()));
  if (db) {
    title += "  —  Project: " +
             QString::fromStdString(std::filesystem::path(db->db_path()).filename().string());
  }
  return title;
}

// ---- construction ----

QuorvaneWindow::QuorvaneWindow(std::shared_ptr<ProjectDatabase> db, WindowServices services)
    : QMainWindow(nullptr), services_(std::move(services)) {
  register_json_metatype();
  // The worker's signals are connected by name, so the list type needs its name registered.
  qRegisterMetaType<QList<int>>("QList<int>");
  if (!services_.prompts) services_.prompts = qt_project_prompts();
  project_db = db ? std::move(db) : settings_store::project_db();
  feed_db_ = project_db && services_.feed_db ? services_.feed_db(project_db) : nullptr;

  connect(this, &QuorvaneWindow::db_writer_error, this,
          guard([this](const QString& m) { append_log(m.toStdString()); }));
  connect(this, &QuorvaneWindow::db_data_committed, this,
          guard([this](qlonglong v) { _on_db_data_committed(v); }));
  connect(this, &QuorvaneWindow::db_backup_done, this,
          guard([this](const Json& r) { _on_db_backup_done(r); }));

  _backup_running = false;
  BackupController::Hooks backup;
  backup.db = [this] { return project_db; };
  backup.monitoring = [this] { return processor_thread && processor_thread->isRunning(); };
  backup.log = [this](const std::string& m) { append_log(m); };
  backup_ = std::make_unique<BackupController>(std::move(backup), this);
  _backup_timer = backup_->repeat_timer();
  _backup_first = backup_->first_timer();

  _data_notify_timer = new QTimer(this);
  _data_notify_timer->setSingleShot(true);
  _data_notify_timer->setInterval(1000);
  connect(_data_notify_timer, &QTimer::timeout, this, guard0([this] { _fan_out_data_changed(); }));
  _pending_data_version = 0;
  _plot_refresh_timer = new QTimer(this);
  _plot_refresh_timer->setSingleShot(true);
  _plot_refresh_timer->setInterval(1000);
  connect(_plot_refresh_timer, &QTimer::timeout, this, guard0([this] { refresh_plot(); }));
  _notch_timer = new QTimer(this);
  _notch_timer->setSingleShot(true);
  _notch_timer->setInterval(1000);
  NotchFeed::Context notch;
  notch.db = [this] { return feed_db_.get(); };
  notch.mask_to_source = [this]() -> const std::map<long long, std::string>& {
    return mask_to_source;
  };
  notch.light_mode = [this] { return _light_mode_active.value_or(false); };
  notch.sync_layouts = [this] { _sync_layout_proxies(); };
  notch.log = [this](const std::string& m) { append_log(m); };
  notch.make_window = services_.make_notch_window;
  notch.parent = this;
  notch_ =
      std::make_unique<NotchFeed>(services_.tools.notch_depth_view, _notch_timer, std::move(notch));

  _wire_project_db();
  setWindowTitle(main_window_title(project_db.get()));
  setMinimumSize(760, 520);
  fit_window_to_screen(this, 1450, 880);

  FeedContext ctx;
  ctx.db = [this] { return feed_db_.get(); };
  ctx.graphs = [this] { return graphs_panel.get(); };
  ctx.worker = [this] { return processor_thread.get(); };
  ctx.log = [this](const std::string& m) { append_log(m); };
  ctx.update_qc_issues_label = [this] { _update_qc_issues_label(); };
  ctx.source_config = [this]() -> const SourceConfig& { return source_config; };
  ctx.mask_to_source = [this]() -> const std::map<long long, std::string>& {
    return mask_to_source;
  };
  ctx.notch_feed = [this](long long key, double sp, const Json& cluster_qc) {
    notch_->_notch_feed(key, sp, cluster_qc);
  };
  GunHealthFeed::Context health;
  health.db = [this] { return feed_db_.get(); };
  health.log = [this](const std::string& m) { append_log(m); };
  health.update_qc_issues_label = [this] { _update_qc_issues_label(); };
  health.gun_map = [this] { return source_maps::get_source_gun_map(source_config); };
  health_ = std::make_unique<GunHealthFeed>(std::move(health));
  if (services_.tools.gun_health || services_.tools.drift_qc) {
    ctx.health_feed = [this](const std::vector<Json>& rows) { health_->_health_feed(rows); };
  }
  feeds_ = std::make_unique<ShotFeeds>(std::move(ctx));

  _load_configuration();

  if (services_.make_worker) processor_thread = services_.make_worker();
  if (processor_thread) {
    processor_thread->set_source_config(source_config);
    _connect_worker();
  }

  layouts_ = std::make_unique<LayoutChoice>(services_.tools.main_layouts, nullptr,
                                            [this](const std::string& m) { append_log(m); });
  bar_ = std::make_unique<CommandBarScaler>([this] { return layouts_->_classic_layout_on(); });
  PanelControl::Widgets panel_widgets;
  panels_ = std::make_unique<PanelControl>(
      this, panel_widgets,
      [this] {
        const auto& paths = reference_group->_ref_paths;
        return std::make_pair(
            reference_choice::Slots{paths.at(std::string(reference_choice::ASC)).toStdString(),
                                    paths.at(std::string(reference_choice::DESC)).toStdString()},
            _ref_direction());
      },
      services_.prompts, services_.available_screen_height);
  _register_tool_windows();
  _make_project_switcher();
  _init_ui();
  _make_neighbour_check();
  // A command whose window is not part of this build is an absent tool.
  for (const auto& [button, name] : tool_commands_) {
    if (!_tool_command_present(name)) button->hide();
  }
  layouts_->set_combo(combo_layout);
  session_ = new MonitoringSession(*this);
  connect(btn_start, &QPushButton::clicked, this, guard0([this] { session_->start(); }));
  connect(btn_stop, &QPushButton::clicked, this, guard0([this] { session_->stop(); }));
  // The worker ending a session on its own (no reference, no watcher).
  if (processor_thread &&
      processor_thread->emitter()->metaObject()->indexOfSignal("session_ended(QString)") >= 0)
    connect(processor_thread->emitter(), SIGNAL(session_ended(QString)), session_,
            SLOT(on_session_ended(QString)), Qt::QueuedConnection);
  notch_->set_widgets(btn_notch_depth, _chip_analysis);
  _update_toolbar_scale();

  if (services_.tools.main_layouts) {
    try {
      if (!services_.make_layout_manager)
        throw std::runtime_error("no layout manager in this build");
      layout_manager_ = services_.make_layout_manager();
      layouts_->set_manager(layout_manager_.get());
    } catch (...) {
      layout_manager_.reset();
      layouts_->set_manager(nullptr);
      if (combo_layout) combo_layout->setEnabled(false);
      append_log("⚠️ Layouts are not available: " +
                 uncaught::message_of(std::current_exception()));
    }
  }
  append_log("Application ready. Configure folder & reference then press START.");
  installEventFilter(this);
}

QuorvaneWindow::~QuorvaneWindow() {
  // A worker still running here has already been handed to the lingering
  // threads by closeEvent; one that never ran is destroyed with us.
  if (processor_thread && processor_thread->isRunning()) lingering::keep(processor_thread);
}

void QuorvaneWindow::_connect_worker() {
  QObject* w = processor_thread->emitter();
  const auto must = [](bool ok, const char* what) {
    if (!ok) throw std::logic_error(std::string("worker signal not connected: ") + what);
  };
  const auto q = Qt::QueuedConnection;
  must(connect(w, SIGNAL(log_message(QString)), this, SLOT(on_log_message(QString)), q),
       "log_message");
  must(connect(w, SIGNAL(status_updated(qv::Json)), this, SLOT(update_status_bar(qv::Json)), q),
       "status_updated");
  must(connect(w, SIGNAL(plot_needs_update()), this, SLOT(on_worker_plot_needs_update()), q),
       "plot_needs_update");
  must(connect(w, SIGNAL(error_message(QString)), this, SLOT(show_error_dialog(QString)), q),
       "error_message");
  must(connect(w, SIGNAL(mask_mapping_updated(QList<int>)), this,
               SLOT(on_mask_mapping_updated(QList<int>)), q),
       "mask_mapping_updated");
  must(connect(w, SIGNAL(header_decoded(QString, qv::Json)), this,
               SLOT(on_header_decoded(QString, qv::Json)), q),
       "header_decoded");
  must(connect(w, SIGNAL(p_b_data_ready(int, double, double)), this,
               SLOT(on_p_b_data_ready(int, double, double)), q),
       "p_b_data_ready");
  must(connect(w, SIGNAL(far_field_ready(int, double, qv::Json)), this,
               SLOT(on_far_field_ready(int, double, qv::Json)), q),
       "far_field_ready");
  must(connect(w, SIGNAL(hydrophone_qc_ready(int, double, qv::Json)), this,
               SLOT(on_hydrophone_qc_ready(int, double, qv::Json)), q),
       "hydrophone_qc_ready");
}

void QuorvaneWindow::_wire_project_db() {
  if (!project_db) return;
  QPointer<QuorvaneWindow> self(this);
  // Both run on the writer thread: they only hand the news on, queued.
  project_db->set_on_writer_error([self](const std::string& message) {
    if (self) emit self->db_writer_error(QString::fromStdString(message));
  });
  project_db->set_on_data_committed([self](long long version) {
    if (self) emit self->db_data_committed(version);
  });
  if (graphs_panel) graphs_panel->set_project_db(project_db);
}

// ---- the log ----

void QuorvaneWindow::append_log(const std::string& message) { qv::append_log(message); }

// ---- the worker's signals ----

void QuorvaneWindow::on_log_message(const QString& message) {
  guarded([&] { append_log(message.toStdString()); });
}

void QuorvaneWindow::update_status_bar(const qv::Json& status) {
  guarded([&] {
    if (&status != &last_status_) last_status_ = status;
    monitoring::WorkerStatus st;
    st.processed = pyjson::get_int(status, "processed", 0);
    st.probes_hung = pyjson::get_int(status, "probes_hung", 0);
    st.fs_degraded = pyjson::get_bool(status, "fs_degraded", false);
    st.unreadable = pyjson::get_int(status, "unreadable", 0);
    bool counted_only = false;
    if (status.is_object() && status.contains("masks")) {
      const Json& masks = status["masks"];
      if (masks.is_object()) {
        for (const auto& [key, rec] : masks.items())
          if (const auto id = pyfmt::parse_int(key))
            st.masks.push_back(
                {*id, pyjson::get_int(rec, "files", 0), pyjson::get_int(rec, "channels", 0)});
      } else if (masks.is_number()) {  // a worker that reports the count alone
        st.masks.resize(static_cast<std::size_t>(std::max<long long>(0, masks.get<long long>())));
        counted_only = true;
      }
    }
    std::optional<monitoring::GraphsState> graphs;
    if (graphs_panel)
      graphs = monitoring::GraphsState{graphs_visible, graphs_panel->is_monitoring(), false};
    lbl_stats->setText(QString::fromStdString(monitoring::status_text(st, graphs)));
    const QString detail =
        counted_only ? QString()
                     : QString::fromStdString(monitoring::source_detail(st, mask_to_source));
    if (lbl_source_detail) lbl_source_detail->setText(detail);
    lbl_stats->setToolTip(detail);
  });
}

void QuorvaneWindow::on_worker_plot_needs_update() {
  guarded([&] { _on_plot_needs_update(); });
}

void QuorvaneWindow::show_error_dialog(const QString& message) {
  guarded([&] {
    append_log("ERROR: " + message.toStdString());
    // The automatic mode's tick never waits for a click: the line says it.
    if (session_ && session_->automatic()) return;
    services_.prompts->warning(this, "Error", message);
  });
}

void QuorvaneWindow::on_mask_mapping_updated(const QList<int>& mapping) {
  guarded([&] {
    mask_to_source =
        monitoring::mask_names_for(std::vector<long long>(mapping.begin(), mapping.end()));
    if (graphs_panel) {
      graphs_panel->set_mask_to_source_mapping(mask_to_source);
      if (graphs_panel->is_monitoring()) graphs_panel->refresh_all();
    }
    // The heat-map titles take the new names.
    if (auto* hm = qobject_cast<SimilarityHeatmapCanvas*>(canvas)) {
      for (auto& [id, rec] : hm->current_data)
        rec.source_name = monitoring::mask_display_name(id, mask_to_source);
    }
    refresh_plot();
  });
}

void QuorvaneWindow::on_header_decoded(const QString& filepath, const qv::Json& headers) {
  guarded([&] { feeds_->on_header_decoded(filepath, headers); });
  // The live graphs take every decoded shot; an error record is no shot.
  if (graphs_panel && !(headers.is_object() && headers.contains("error")))
    guarded([&] { graphs_panel->add_file(filepath.toStdString(), headers); });
}

void QuorvaneWindow::on_p_b_data_ready(int mask_id, double sp_number, double p_b_ratio) {
  guarded([&] { feeds_->on_p_b_data_ready(mask_id, sp_number, p_b_ratio); });
}

void QuorvaneWindow::on_far_field_ready(int key, double sp_number, const qv::Json& payload) {
  guarded([&] { feeds_->on_far_field_ready(key, sp_number, payload); });
}

void QuorvaneWindow::on_hydrophone_qc_ready(int key, double sp_number, const qv::Json& payload) {
  guarded([&] { feeds_->on_hydrophone_qc_ready(key, sp_number, payload); });
}

// ---- coalesced notices ----

void QuorvaneWindow::_on_db_data_committed(long long version) {
  _pending_data_version = version;
  if (!_data_notify_timer->isActive()) _data_notify_timer->start();
}

void QuorvaneWindow::_fan_out_data_changed() {
  // No open window of this program takes data-version notices yet.
}

void QuorvaneWindow::_on_plot_needs_update() {
  if (!_plot_refresh_timer->isActive()) _plot_refresh_timer->start();
}

void QuorvaneWindow::refresh_plot() {
  // The watcher judges the new rows before the maps are redrawn.
  if (neighbours_) _neighbours_tick();
  if (session_ && session_->running()) session_->fill_heatmaps();
  if (auto* hm = qobject_cast<SimilarityHeatmapCanvas*>(canvas))
    hm->update_heatmaps();
  else if (canvas)
    canvas->update();
}

// ---- the QC label ----

void QuorvaneWindow::_reset_qc_issue_tracking() { feeds_->_reset_qc_issue_tracking(); }

void QuorvaneWindow::_update_qc_issues_label() {
  monitoring::QcLabelExtras extras;
  if (project_db && project_db->journal_warning()) extras.journal_mode = project_db->journal_mode();
  extras.sync_fail_count = feeds_->sync_counter.sync_fail_count();
  extras.spread_fail_count = feeds_->sync_counter.spread_fail_count();
  extras.drift_open_events = health_->open_alarms();
  if (neighbours_) {
    const auto n = neighbours_->display().unacknowledged;
    if (n && *n > 0) extras.neighbours_unacknowledged = n;
  }
  if (feeds_->_spec_tracker) extras.spec_clause = shot_feeds::spec_clause(*feeds_->_spec_tracker);
  const std::string text = monitoring::qc_issues_text(feeds_->qc_tally, extras);
  lbl_qc_issues->setText(QString::fromStdString(text));
  if (!text.empty()) lbl_qc_issues->setStyleSheet(tstyled("color: {err}; font-weight: bold;"));
}

void QuorvaneWindow::_collapse_other_groups(CollapsibleToolGroup* keep) {
  for (CollapsibleToolGroup* g : _collapsible_groups) {
    if (g != keep) g->set_expanded(false, false);
  }
}

void QuorvaneWindow::_toggle_graphs(bool show) {
  graphs_visible = show;
  btn_graphs->setText(show ? "📈 Hide Graphs" : "📈 Graphs");
  if (!graphs_panel) return;
  if (show) {
    guarded([&] {
      graphs_panel->set_mask_to_source_mapping(mask_to_source);
      graphs_panel->set_active_guns(_active_gun_numbers());
      _reload_graphs_from_db();
      // Also after a failed reload: the worker feeds what the panel shows.
      if (processor_thread) processor_thread->set_collector(graphs_panel->collector());
      graphs_panel->set_log_callback([this](const std::string& m) { append_log(m); });
      graphs_panel->start_monitoring();
    });
    graphs_panel->widget()->show();
    content_splitter->setSizes({500, 500});
  } else {
    if (graphs_panel->is_monitoring()) graphs_panel->stop_monitoring();
    graphs_panel->widget()->hide();
    content_splitter->setSizes({800, 0});
  }
}

// ---- Light Mode ----

void QuorvaneWindow::_on_light_mode_toggled(bool checked) {
  if (feed_db_) {
    try {
      feed_db_->set_setting("light_mode", checked);
    } catch (...) {
      append_log("Could not save Light Mode setting: " +
                 uncaught::message_of(std::current_exception()));
    }
  }
  _apply_light_mode_ui();
  append_log(checked ? "⚡ Light Mode ON - cross-correlation only."
                     : "Light Mode OFF - full processing.");
}

void QuorvaneWindow::_apply_light_mode_ui() {
  const bool light = btn_light_mode->isChecked();
  if (light && light_saved_.empty()) {
    for (QPushButton* b : {btn_graphs, btn_view_stacks, btn_data_viewer, btn_db_viewer,
                           btn_spec_check, btn_line_report}) {
      light_saved_.emplace_back(b, b->toolTip(), b->isEnabled());
      b->setEnabled(false);
      b->setToolTip("Not available in Light Mode (cross-correlation only).");
    }
  } else if (!light) {
    for (const auto& [b, tip, enabled] : light_saved_) {
      b->setToolTip(tip);
      b->setEnabled(enabled);
    }
    light_saved_.clear();
  }
}

// ---- the per-project UI state ----

void QuorvaneWindow::_save_ui_state_to_db() {
  if (!feed_db_) return;
  const auto ref_slot = [this](const char* direction) {
    return reference_group->_ref_paths.at(direction).toStdString();
  };
  feed_db_->set_setting("ui_state", Json{{"segd_folder", edit_folder->text().toStdString()},
                                         {"reference_npz_asc", ref_slot("asc")},
                                         {"reference_npz_desc", ref_slot("desc")},
                                         {"ac_start", spin_ac_start->value()},
                                         {"ac_end", spin_ac_end->value()},
                                         {"sort_ascending", radio_asc->isChecked()}});
}

void QuorvaneWindow::_restore_ui_state_from_db() {
  if (!feed_db_) {
    if (neighbours_) _restore_neighbours_switch();
    return;
  }
  try {
    const Json state = feed_db_->get_setting("ui_state");
    if (state.is_object()) {
      edit_folder->setText(QString::fromStdString(pyjson::get_string(state, "segd_folder", "")));
      reference_group->restore_slots(reference_choice::reference_slots_from_ui(state));
      spin_ac_start->setValue(pyjson::get_double(state, "ac_start", spin_ac_start->value()));
      spin_ac_end->setValue(pyjson::get_double(state, "ac_end", spin_ac_end->value()));
      (pyjson::get_bool(state, "sort_ascending", true) ? radio_asc : radio_desc)->setChecked(true);
    }
    const QSignalBlocker block(btn_light_mode);
    btn_light_mode->setChecked(pyjson::truthy(feed_db_->get_setting("light_mode")));
    _apply_light_mode_ui();
  } catch (...) {
    append_log("Could not restore UI state: " + uncaught::message_of(std::current_exception()));
  }
  if (session_) session_->auto_mode().restore();
  if (neighbours_) _restore_neighbours_switch();
}

void QuorvaneWindow::_warn_if_not_wal() {
  if (!project_db) return;
  const auto& warning = project_db->journal_warning();
  if (!warning || warning->empty()) return;
  append_log("WARNING: " + *warning);
  _update_qc_issues_label();
  services_.prompts->warning(this, "Project database", QString::fromStdString(*warning));
}

void QuorvaneWindow::_offer_shot_setup() {
  // Shot management is not part of this program: there is nothing to set up.
}

bool QuorvaneWindow::_maybe_backup(const std::string& reason) {
  const bool started = backup_->maybe_backup(reason);
  _backup_running = backup_->running();
  return started;
}

void QuorvaneWindow::_on_db_backup_done(const Json&) { _backup_running = false; }

// ---- closing and keys ----

void QuorvaneWindow::closeEvent(QCloseEvent* event) {
  // The alarm's sound first, then the automatic mode goes off before the
  // worker stops.
  if (_nw_sounder) {
    try {
      _nw_sounder->stop();
    } catch (...) {
    }
  }
  if (detached_window) detached_window->close();
  if (session_) guarded([&] { session_->auto_mode().disarm(); });
  if (graphs_panel) {
    if (graphs_panel->is_monitoring()) graphs_panel->stop_monitoring();
    graphs_panel->widget()->close();
  }
  _stop_worker_for_close();
  // The counted shots' summaries, briefs and open alarms go to the writer
  // before the database closes; nothing else of Stop runs here.
  try {
    health_->_health_flush();
  } catch (...) {
    append_log("Line summaries not stored: " + uncaught::message_of(std::current_exception()));
  }
  // A running copy shares the database; it gets a bound, then goes on its own.
  backup_->release(std::chrono::seconds(5));
  if (project_db) {
    try {
      _save_ui_state_to_db();
    } catch (...) {
    }
    try {
      project_db->close();
    } catch (...) {
    }
  }
  QMainWindow::closeEvent(event);
}

void QuorvaneWindow::_stop_worker_for_close() {
  if (!processor_thread || !processor_thread->isRunning()) return;
  processor_thread->stop();
  if (processor_thread->wait(services_.close_wait_ms)) return;
  // The worker ignores its stop: nothing more of it reaches this window, and
  // it is kept, with what it uses, until it ends on its own.
  QObject::disconnect(processor_thread->emitter(), nullptr, this, nullptr);
  lingering::keep(processor_thread);
  append_log("⚠️ The processing thread did not stop within " +
             std::to_string(services_.close_wait_ms / 1000) +
             " s; it finishes on its own and the program exits once it has.");
}

bool QuorvaneWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F11 &&
      !detached_window) {
    guarded([&] { detach_plot(); });
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void QuorvaneWindow::_open_help_dialog() {
  if (services_.show_help) services_.show_help(this);
}

void QuorvaneWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (bar_) bar_->on_resize(event->size().width());
}

void QuorvaneWindow::_update_toolbar_scale(std::optional<int> window_width) {
  bar_->_update_toolbar_scale(window_width, width());
}

// ---- the detached heat maps ----

DetachedPlotWindow::DetachedPlotWindow(std::function<void()> on_close, QWidget* parent)
    : QMainWindow(parent), on_close_(std::move(on_close)) {
  setWindowTitle(QString::fromUtf8("Similarity Heatmaps – Detached"));
  installEventFilter(this);
}

bool DetachedPlotWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
      close();
      return true;
    }
    if (key == Qt::Key_F11) {
      isFullScreen() ? showNormal() : showFullScreen();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void DetachedPlotWindow::closeEvent(QCloseEvent* event) {
  if (on_close_) {
    auto f = std::move(on_close_);
    on_close_ = nullptr;
    guarded([&] { f(); });
  }
  QMainWindow::closeEvent(event);
}

void QuorvaneWindow::detach_plot() {
  auto* window = new DetachedPlotWindow([this] { reattach_plot(); }, this);
  window->setWindowFlag(Qt::Window, true);
  window->setAttribute(Qt::WA_DeleteOnClose);
  auto* holder = new QWidget(window);
  auto* layout = new QVBoxLayout(holder);
  if (toolbar) layout->addWidget(toolbar);
  layout->addWidget(canvas, 1);
  window->setCentralWidget(holder);
  plot_group->hide();
  window->resize(1200, 800);
  window->show();
  detached_window = window;
  append_log("Plot detached – use F11 for fullscreen, Esc to return.");
}

void QuorvaneWindow::reattach_plot() {
  if (toolbar) plot_layout->addWidget(toolbar);
  plot_layout->addWidget(canvas, 1);
  plot_group->show();
  detached_window = nullptr;
  append_log("Plot reattached to main window.");
}

// ---- the tool commands ----

namespace {

// The registry's key of each tool command whose window can be registered,
// and whether it is a modal review dialog rather than a tool window.
struct ToolCommand {
  const char* key;
  bool dialog;
};
const ToolCommand* registry_command(const std::string& command) {
  static const std::map<std::string, ToolCommand> keys = {
      {"settings", {TOOL_SETTINGS, true}},
      {"manage_lines", {TOOL_LINE_MANAGER, true}},
      {"spec_check", {TOOL_SPEC_CHECK, true}},
  };
  const auto it = keys.find(command);
  return it == keys.end() ? nullptr : &it->second;
}

// Commands the window serves itself rather than through a tool window.
bool own_command(const std::string& command) {
  return command == "start" || command == "stop" || command == "notch_depth" ||
         command == "project";
}

}  // namespace

void QuorvaneWindow::_register_tool_windows() {
  tool_windows_ = std::make_unique<ToolWindowRegistry>(
      this, [this] { return project_db; }, services_.prompts);
  MainWindowHooks h;
  h.monitoring = [this] { return processor_thread && processor_thread->isRunning(); };
  h.source_config = [this] { return source_config::to_json(source_config); };
  h.channel_sets = [this] { return channel_sets; };
  h.active_set = [this] { return active_set; };
  h.log = [this](const std::string& m) { append_log(m); };
  h.store_config = [this](const ChannelSets& sets, const Json& active, const Json& cfg) {
    channel_sets = sets;
    active_set = active;
    source_config = source_config::normalize_source_config(cfg);
  };
  h.refresh_expected_nav_masks = [this] { feeds_->_refresh_expected_nav_masks(); };
  h.worker_set_source_config = [this](const Json& cfg) {
    if (processor_thread)
      processor_thread->set_source_config(source_config::normalize_source_config(cfg));
  };
  h.push_active_guns = [this](const std::optional<std::set<long long>>& guns) {
    if (graphs_panel) graphs_panel->set_active_guns(guns);
  };
  h.apply_neighbour_sound = [this] {
    // A running watcher takes the stored sound switch at once.
    if (!neighbours_ || !neighbours_->watcher()) return;
    neighbours_->watcher()->cfg().sound = neighbours_->_neighbour_config().sound;
    _neighbours_show();
  };
  h.tokens = themes::theme_tokens();
  if (services_.register_tools) {
    services_.register_tools(*tool_windows_, h);
  } else {
    register_main_tools(*tool_windows_, std::move(h));
  }
}

bool QuorvaneWindow::_tool_command_present(const std::string& command) const {
  if (own_command(command)) return true;
  const ToolCommand* tool = registry_command(command);
  return tool && tool_windows_->available(tool->key);
}

void QuorvaneWindow::_load_configuration() {
  const ::qv::channel_sets::ProjectSettings settings =
      services_.load_settings ? services_.load_settings() : settings_store::load_settings();
  channel_sets = settings.channel_sets;
  active_set = settings.active_set;
  source_config = settings.source_config;
  ::qv::channel_sets::set_channel_set_config(channel_sets, active_set);
  feeds_->_refresh_expected_nav_masks();
  if (processor_thread) processor_thread->set_source_config(source_config);
  _push_active_guns_to_graphs();
}

void QuorvaneWindow::_make_project_switcher() {
  ProjectSwitcher::Hooks h;
  h.monitoring = [this] { return processor_thread && processor_thread->isRunning(); };
  h.current = [this] { return project_db; };
  h.choose = [this](QWidget* parent, const QString& current_path) -> ProjectSwitcher::Db {
    if (services_.choose_project) return services_.choose_project(parent, current_path);
    return open_project_interactively(
        parent, current_path.isEmpty() ? std::nullopt : std::optional(current_path.toStdString()));
  };
  h.save_ui_state = [this] { _save_ui_state_to_db(); };
  h.release_backup = [this] { backup_->release(std::chrono::seconds(5)); };
  h.close_windows = [this](const ProjectSwitcher::Db& db) { tool_windows_->close_windows_of(db); };
  h.set_current = [this](const ProjectSwitcher::Db& db) {
    project_db = db;
    feed_db_ = project_db && services_.feed_db ? services_.feed_db(project_db) : nullptr;
  };
  h.load_configuration = [this] { _load_configuration(); };
  h.restore_ui_state = [this] { _restore_ui_state_from_db(); };
  h.log = [this](const std::string& m) { append_log(m); };
  h.offer_shot_setup = [this] { _offer_shot_setup(); };
  h.graphs_set_db = [this](const ProjectSwitcher::Db& db) {
    if (graphs_panel) graphs_panel->set_project_db(db);
  };
  switcher_ = std::make_unique<ProjectSwitcher>(this, std::move(h), services_.prompts);
  // A switched-to database reports through the switcher's relay.
  connect(switcher_.get(), &ProjectSwitcher::db_writer_error, this,
          guard([this](const QString& m) { append_log(m.toStdString()); }));
  connect(switcher_.get(), &ProjectSwitcher::db_data_committed, this,
          guard([this](qint64 v) { _on_db_data_committed(v); }));
}

void QuorvaneWindow::_open_tool(const std::string& name) {
  if (name == "project") {
    switcher_->switch_project();
    return;
  }
  if (name == "notch_depth") {
    notch_->_open_notch_depth_window();
    return;
  }
  if (const ToolCommand* tool = registry_command(name)) {
    if (tool->dialog) {
      tool_windows_->open_dialog(tool->key);
    } else {
      tool_windows_->open_tool(tool->key);
    }
    return;
  }
  append_log("⚠️ " + name + ": not part of this program yet.");
}

// ---- the services of the program itself ----

WindowTools WindowTools::available() {
  using app_info::OptionalTool;
  WindowTools t;
  t.notch_depth_view = app_info::tool_available(OptionalTool::notch_depth_view);
  t.neighbour_watch = app_info::tool_available(OptionalTool::neighbour_watch);
  t.auto_run = app_info::tool_available(OptionalTool::auto_run);
  t.main_layouts = app_info::tool_available(OptionalTool::main_layouts);
  t.drop_test_window = app_info::tool_available(OptionalTool::drop_test_window);
  t.gun_health = app_info::tool_available(OptionalTool::gun_health);
  t.shift_handover = app_info::tool_available(OptionalTool::shift_handover);
  t.survey_board = app_info::tool_available(OptionalTool::survey_board);
  t.shot_control = app_info::tool_available(OptionalTool::shot_control);
  t.drift_qc = app_info::tool_available(OptionalTool::drift_qc);
  return t;
}

WindowServices WindowServices::program() {
  WindowServices s;
  s.tools = WindowTools::available();
  s.prompts = qt_project_prompts();
  s.show_help = [](QWidget* parent) { show_help_dialog(parent); };
  s.make_worker = make_program_worker;
  s.make_notch_window = make_program_notch_window;
  s.make_graphs_panel = make_program_graphs_panel;
  s.make_alarm_sounder = [](std::function<void(const std::string&)> log) {
    return std::unique_ptr<AlarmSounder>(std::make_unique<MorseSounder>(std::move(log)));
  };
  s.available_screen_height = []() -> std::optional<int> {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      return screen->availableGeometry().height();
    return std::nullopt;
  };
  return s;
}

}  // namespace qv
