#include "qt/app/monitoring_session.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "core/app/app_log.h"
#include "core/app/monitoring_texts.h"
#include "core/app/themes.h"
#include "core/common/pyjson.h"
#include "core/db/project_db.h"
#include "core/qc/farfield.h"
#include "core/reports/similarity_snapshot.h"
#include "core/session/far_field_summary.h"
#include "core/session/line_folders.h"
#include "core/session/start_sequence.h"
#include "core/session/stop_sequence.h"
#include "qt/app/auto_mode_controller.h"
#include "qt/app/quorvane_window.h"
#include "qt/app/shot_feeds_controller.h"
#include "qt/app/similarity_heatmap_canvas.h"
#include "qt/common/collapsible_tool_group.h"
#include "qt/common/notify_label.h"

namespace qv {

namespace fs = std::filesystem;

MonitoringSession::MonitoringSession(QuorvaneWindow& window)
    : QObject(&window), w_(window), auto_(new AutoModeController(window, *this)) {}

bool MonitoringSession::automatic() const { return auto_->on(); }

void MonitoringSession::set_controls_running(bool running) {
  w_.btn_start->setEnabled(!running);
  w_.btn_stop->setEnabled(running);
  for (QWidget* c :
       std::initializer_list<QWidget*>{w_.edit_folder, w_.radio_asc, w_.radio_desc,
                                       w_.spin_ac_start, w_.spin_ac_end, w_.btn_light_mode})
    if (c) c->setEnabled(!running);
  // The reference in use cannot change under a running session.
  if (w_.reference_group) w_.reference_group->_set_reference_locked(running);
}

bool MonitoringSession::start(bool automatic) {
  using namespace monitoring;
  WorkerPort* worker = w_.processor_thread.get();
  const auto log = [this](const std::string& m) { w_.append_log(m); };
  const std::string folder = w_.edit_folder->text().trimmed().toStdString();
  const auto [refnpz, ref_shared] = w_._active_reference();
  const bool ascending = w_._ref_direction() == "asc";

  StartHooks h;
  h.log = log;
  h.error_box = [this](const std::string& m) {
    w_.services().prompts->warning(&w_, "Error", QString::fromStdString(m));
  };
  h.stopping = [this, worker] { return stopping_ || (worker && worker->isRunning()); };
  h.inputs = [&] {
    StartInputs in;
    in.folder = folder;
    // Bounded: a drive that does not answer counts as not there.
    in.folder_exists = probe_is_folder(drive_, folder);
    in.direction = w_._ref_direction();
    in.refnpz = refnpz;
    in.ref_exists = probe_is_file(drive_, refnpz);
    in.start_ms = w_.spin_ac_start->value();
    in.end_ms = w_.spin_ac_end->value();
    return in;
  };
  h.reveal = [this](StartRefusal::Reveal) {
    if (w_.setup_panel) w_.setup_panel->setVisible(true);
  };
  h.light = [this] { return w_.btn_light_mode->isChecked(); };
  h.confirm_light = [this] {
    return w_.services().prompts->question(&w_, LIGHT_CONFIRM_TITLE,
                                           QString::fromStdString(std::string(LIGHT_CONFIRM_TEXT) +
                                                                  "\n\n" + LIGHT_CONFIRM_INFO),
                                           false) == ProjectPrompts::Answer::yes;
  };
  h.set_light_active = [this](bool light) { w_._light_mode_active = light; };
  h.has_project = w_.project_db != nullptr;
  FeedDatabase* db = w_.feed_db();
  h.sp_increment = [db]() -> std::optional<double> {
    const Json inc = db ? db->get_setting("sp_increment") : Json();
    if (inc.is_number() && inc.get<double>() > 0) return inc.get<double>();
    return std::nullopt;
  };
  h.shot_count = [this] { return w_.project_db->shot_count(); };
  // The folder's first shots, in the worker's order, suggest the increment.
  h.prescan = [this, &folder, ascending] { return prescan_sp_sequence(drive_, folder, ascending); };
  h.ask_sp_increment = [this](const SpIncrementQuestion& q) -> std::optional<double> {
    bool ok = false;
    const double v = QInputDialog::getDouble(
        &w_, SP_INCREMENT_TITLE, QString::fromStdString(q.label), q.initial, 0.1, 10000.0, 2, &ok);
    if (!ok) return std::nullopt;
    return v;
  };
  h.store_sp_increment = [db](double v) { db->set_setting("sp_increment", v); };
  h.said = &auto_->driver().said;
  h.automatic_mode_on = auto_->on();
  // A start by hand too: the pilot leaves a line it sees running alone.
  h.tell_pilot = [this, &folder] {
    if (auto_mode::Pilot* p = auto_->pilot()) p->on_started(folder);
  };
  h.reset_qc_and_load_preplot = [this] {
    w_._reset_qc_issue_tracking();
    w_.feeds().preplot.load(w_.project_db);
  };
  h.open_session_log = [this]() -> std::optional<std::string> {
    auto app_log = installed_app_log();
    if (!app_log) return std::nullopt;
    return app_log->start_session(w_.project_db->project_dir());
  };
  h.setup_spec_check = [this] {
    w_.feeds().start_spec_session();
    return w_.feeds()._spec_tracker.has_value();
  };
  h.update_qc_label = [this] { w_._update_qc_issues_label(); };
  h.project_side = [this] { w_.project_db->begin_session(); };
  h.npz_folder = [this, &folder]() -> std::optional<std::string> {
    const fs::path dir = w_.project_db->npz_dir_for_segd_folder(folder);
    fs::create_directories(dir);
    return dir.string();
  };
  h.configure_worker = [&, worker](const std::optional<std::string>& npz) {
    if (!worker) throw std::runtime_error("no worker in this build");
    worker->set_source_config(w_.source_config);
    worker->set_output_dir(npz);
    if (!worker->configure(folder, refnpz, ascending, w_.btn_light_mode->isChecked()))
      throw std::runtime_error("the worker refused the session (a previous run is ending)");
    npz_ = npz;
  };
  h.setup_far_field = [this, worker, &log](bool light) -> std::optional<std::string> {
    try {
      const Json stored = w_.project_db ? w_.project_db->get_setting("far_field") : Json();
      const Json ffc = farfield::merged_config(stored, log);
      shot_feeds::ClusterMap clusters;
      if (pyjson::truthy(ffc.value("enabled", Json(false))) && !light)
        clusters = w_.feeds()._far_field_clusters(ffc);
      worker->set_far_field_config(ffc, clusters);
      if (w_.graphs_panel) w_.graphs_panel->set_far_field_target(ShotFeeds::_far_field_target(ffc));
      if (clusters.empty()) return std::nullopt;
      long long n = 0;
      for (const auto& [source, list] : clusters) n += static_cast<long long>(list.size());
      return far_field_start_message(ffc.value("method", std::string()), n,
                                     static_cast<long long>(clusters.size()),
                                     ffc.value("window_ms", 0.0));
    } catch (...) {
      worker->set_far_field_config(Json(), {});
      throw;
    }
  };
  h.feeds_session = [this] {
    const bool light = w_._light_mode_active.value_or(false);
    w_.feeds()._configure_hydrophone_qc(light);
    w_.feeds()._configure_stack_window();
    w_.feeds()._refresh_expected_nav_masks();
    w_._push_active_guns_to_graphs();
    w_._health_session_start();
  };
  h.start_worker = [this, worker] {
    // A new line is a new memory for the neighbour watch.
    w_._neighbours_session_start();
    if (!worker->start_session()) throw std::runtime_error("the worker did not start");
  };
  h.lock_controls = [this] {
    running_ = true;
    set_controls_running(true);
    if (auto* hm = qobject_cast<SimilarityHeatmapCanvas*>(w_.canvas)) {
      hm->current_data.clear();
      hm->update_heatmaps();
    }
  };
  h.set_status = [this](const std::string& s) {
    w_.lbl_status->setText(QString::fromStdString(s));
  };
  h.banner = [&](const std::optional<std::string>& npz) {
    BannerInputs b;
    b.folder = folder;
    b.refnpz = refnpz;
    b.direction = w_._ref_direction();
    b.ref_shared = ref_shared;
    b.ascending = ascending;
    b.start_ms = w_.spin_ac_start->value();
    b.end_ms = w_.spin_ac_end->value();
    b.active_set = pyjson::get_int(w_.active_set, "id", 0);
    b.n_sources = static_cast<long long>(w_.source_config.sources.size());
    b.light = w_.btn_light_mode->isChecked();
    if (w_.project_db) b.db_path = w_.project_db->db_path();
    b.npz_dir = npz;
    return start_banner(b);
  };
  h.back_to_idle = [this, worker] {
    if (auto app_log = installed_app_log()) app_log->end_session();
    if (worker && worker->isRunning()) worker->stop();
    running_ = false;
    set_controls_running(false);
    w_.lbl_status->setText(STATUS_IDLE);
  };
  try {
    return run_start(h, automatic);
  } catch (const std::exception& e) {
    log(std::string("ERROR: Start failed: ") + e.what());
    if (!automatic)
      w_.services().prompts->warning(&w_, "Error",
                                     QString("Start failed: ") + QString::fromUtf8(e.what()));
    return false;
  }
}

void MonitoringSession::fill_heatmaps() {
  auto* hm = qobject_cast<SimilarityHeatmapCanvas*>(w_.canvas);
  if (!hm || !w_.processor_thread) return;
  HeatmapData data;
  for (auto& [mask, rec] : w_.processor_thread->similarity()) {
    HeatmapMask m;
    static_cast<SimilarityRecord&>(m) = std::move(rec);
    m.source_name = monitoring::mask_display_name(mask, w_.mask_to_source);
    data.emplace(mask, std::move(m));
  }
  hm->current_data = std::move(data);
}

void MonitoringSession::stop(bool automatic) {
  using namespace monitoring;
  if (!running_ || stopping_) return;
  stopping_ = true;
  WorkerPort* worker = w_.processor_thread.get();
  const bool light = w_._light_mode_active.value_or(false);
  w_.btn_stop->setEnabled(false);

  StopHooks h;
  h.log = [this](const std::string& m) { w_.append_log(m); };
  h.now = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  h.stop_graphs = [this] {
    if (w_.graphs_panel && w_.graphs_panel->is_monitoring()) {
      w_.graphs_panel->stop_monitoring();
      // The worker may send no further status: the line says the graphs stopped.
      w_.update_status_bar(w_.last_status_);
    }
  };
  h.request_worker_stop = [worker] {
    if (worker) worker->stop();
  };
  // The event loop turns while the worker ends; then its queued signals
  // (shots it decoded before ending) are handled before the flush.
  h.wait_worker = [this, worker](int ms) {
    if (!worker) return true;
    const QDeadlineTimer deadline(ms);
    while (worker->isRunning() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      worker->wait(20);
    }
    QCoreApplication::processEvents();
    const bool ended = !worker->isRunning();
    // The line's last rows are judged before the writer is flushed.
    if (ended) w_._neighbours_tick();
    return ended;
  };
  if (auto_->on())
    h.tell_pilot = [this, worker](bool manual) {
      if (auto_mode::Pilot* p = auto_->pilot(); p && worker)
        p->on_stopped(worker->folder_path(), worker->known_file_count(), manual);
    };
  h.has_db = w_.project_db != nullptr;
  h.light = light;
  h.flush_db = [this](double s) { return w_.project_db->flush(s); };
  h.session_lines = [this] { return w_.project_db->get_session_lines(); };
  h.shot_count = [this](const std::vector<std::string>& lines) {
    return w_.project_db->shot_count_for_lines(lines);
  };
  h.idle_controls = [this] {
    // The writer has been flushed: the line's gun summaries and open drift
    // alarms are stored now.
    w_._health_session_stop();
    running_ = false;
    set_controls_running(false);
    w_.lbl_status->setText(STATUS_STOPPED);
    w_.lbl_status->setStyleSheet(
        QString::fromStdString(themes::tstyle("color: {err}; font-weight: bold;")));
    auto_->refresh_status();
  };
  h.maybe_backup = [this] { w_._maybe_backup("line"); };
  // Which folder each line was recorded in; errors are dropped.
  h.remember_line_folders = [this](const std::vector<std::string>& lines) {
    if (!w_.project_db || !npz_) return;
    if (auto update = line_folders_update(w_.project_db->get_setting(LINE_FOLDERS_KEY), lines,
                                          session_folder_name(*npz_)))
      w_.project_db->set_setting(LINE_FOLDERS_KEY, *update);
  };
  h.after_idle = [this] {
    if (w_.btn_view_stacks) w_.btn_view_stacks->setEnabled(false);
  };
  h.far_field_summary = [this](const std::vector<std::string>& lines) {
    if (w_.project_db)
      log_far_field_summary(*w_.project_db, lines,
                            [this](const std::string& m) { w_.append_log(m); });
  };
  // A Light Mode session stored no shot rows: nothing to report on.
  h.eol_enabled = [this, light] {
    if (light || !w_.project_db) return false;
    try {
      return pyjson::truthy(w_.project_db->get_setting("eol_report_enabled", Json(true)));
    } catch (...) {
      return true;
    }
  };
  h.collapse_display_if_empty = [this] {
    auto* hm = qobject_cast<SimilarityHeatmapCanvas*>(w_.canvas);
    if ((!hm || hm->current_data.empty()) && w_._chip_display)
      w_._chip_display->set_expanded(false, false);
  };
  h.expand_similarity = [this] { fill_heatmaps(); };
  h.save_snapshot = [this]() -> std::optional<std::string> {
    auto* hm = qobject_cast<SimilarityHeatmapCanvas*>(w_.canvas);
    if (!npz_ || !hm) return std::nullopt;
    line_report_data::SnapshotData data;
    for (const auto& [mask, rec] : hm->current_data) {
      line_report_data::SnapshotMask m;
      m.rows = rec.rows;
      m.channels = rec.channels;
      m.files = rec.files;
      m.shot_points = rec.shot_points;
      m.n_files = rec.n_files;
      m.source_name = rec.source_name;
      m.channel_range = rec.channel_range;
      m.source_id = rec.source_id;
      data.emplace_back(mask, std::move(m));
    }
    const fs::path path = fs::path(*npz_) / line_report_data::SIMILARITY_SNAPSHOT_NAME;
    const line_report_data::ColourScale scale{w_.spin_vmin->value(), w_.spin_vmax->value()};
    if (!line_report_data::save_similarity_snapshot(path, data, scale)) return std::nullopt;
    return path.string();
  };
  h.end_session_log = [] {
    if (auto app_log = installed_app_log()) app_log->end_session();
  };
  try {
    run_stop(h, automatic);
  } catch (const std::exception& e) {
    w_.append_log(std::string("ERROR: Stop failed: ") + e.what());
    running_ = false;
    set_controls_running(false);
  }
  w_.refresh_plot();
  stopping_ = false;
}

void MonitoringSession::on_session_ended(const QString& reason) {
  w_.append_log(reason.toStdString());
  stop(false);
}

}  // namespace qv
