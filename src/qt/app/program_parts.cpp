#include "qt/app/program_parts.h"

#include <QDeadlineTimer>
#include <QPointer>

#include "core/app/header_data_collector.h"
#include "core/config/source_config.h"
#include "qt/graphs/collector_live_store.h"
#include "qt/graphs/graph_interaction.h"
#include "qt/graphs/live_graphs_panel.h"
#include "qt/processing/file_processor_thread.h"
#include "qt/qc/notch_depth_window.h"

namespace qv {

namespace {

class ProgramWorker final : public WorkerPort {
 public:
  ProgramWorker() : thread_(std::make_unique<FileProcessorThread>()) {}
  FileProcessorThread& thread() { return *thread_; }

  QObject* emitter() override { return thread_.get(); }
  bool isRunning() const override { return thread_->busy(); }
  void stop() override { thread_->request_stop(); }
  bool wait(int ms) override { return thread_->wait(QDeadlineTimer(ms)) && !thread_->busy(); }
  void set_source_config(const SourceConfig& config) override {
    thread_->core().set_source_config(source_config::to_json(config));
  }
  void set_far_field_config(const Json& cfg, const shot_feeds::ClusterMap& clusters) override {
    thread_->core().set_far_field_config(cfg.is_null() ? std::nullopt : std::optional<Json>(cfg),
                                         clusters);
  }
  void set_hydrophone_qc_config(const std::optional<hydrophone_qc::HydrophoneQcConfig>& cfg,
                                const std::optional<hydrophone_qc::BbtPickWindow>& window,
                                const shot_feeds::HydrophoneMap& hydrophones) override {
    thread_->core().set_hydrophone_qc_config(
        cfg ? std::optional<Json>(cfg->to_json()) : std::nullopt,
        window ? window->to_json() : Json(), hydrophones);
  }
  double stack_window_ms() const override {
    return thread_->core().session_config()->stack_window_ms;
  }
  void set_stack_window_ms(double ms) override { thread_->core().set_stack_window_ms(ms); }
  void set_output_dir(const std::optional<std::string>& dir) override {
    thread_->core().set_output_dir(dir);
  }
  bool configure(const std::string& folder, const std::string& ref_npz, bool ascending,
                 bool light) override {
    return thread_->configure(QString::fromStdString(folder), QString::fromStdString(ref_npz),
                              ascending, light);
  }
  bool start_session() override { return thread_->start_session(); }
  SimilarityResults similarity() const override { return thread_->core().snapshot_results(); }
  std::string folder_path() const override {
    const auto cfg = thread_->core().session_config();
    return cfg && cfg->folder_path ? *cfg->folder_path : std::string();
  }
  long long processed_in_current_session() const override {
    return thread_->core().processed_in_current_session();
  }
  std::optional<double> idle_seconds() const override { return thread_->core().idle_seconds(); }
  long long known_file_count() const override { return thread_->core().known_file_count(); }
  void set_collector(std::shared_ptr<HeaderDataCollector> collector) override {
    thread_->core().set_collector(std::move(collector));
  }
  std::vector<std::pair<long long, NewSimilarityRows>> rows_since(
      const std::map<long long, std::optional<long long>>& seen) const override {
    return thread_->core().rows_since(seen);
  }
  std::optional<std::pair<std::vector<std::string>, long long>> mask_files(
      long long mask) const override {
    return thread_->core().mask_files(mask);
  }
  std::optional<std::vector<float>> get_trace(long long mask, long long file_index,
                                              long long channel) const override {
    return thread_->get_trace(mask, file_index, Json(channel));
  }
  std::optional<std::map<long long, std::vector<float>>> get_all_traces_for_file(
      long long mask, long long file_index) const override {
    return thread_->get_all_traces_for_file(mask, file_index);
  }

 private:
  std::unique_ptr<FileProcessorThread> thread_;
};

class ProgramNotchWindow final : public NotchDepthWindow, public NotchWindowPort {
 public:
  explicit ProgramNotchWindow(NotchWindowArgs args)
      : NotchDepthWindow(
            std::move(args.store),
            [name = std::move(args.source_name)](long long key) {
              return name ? QString::fromStdString(name(key)) : QString();
            },
            std::move(args.on_close), args.tokens, args.parent) {
    setAttribute(Qt::WA_DeleteOnClose);
  }
  QWidget* widget() override { return this; }
  void set_state(const notch_depth_view::NotchState& state, bool force) override {
    NotchDepthWindow::set_state(state, force);
  }
};

// The panel, its collector and the store between them. The collector's one
// writer is this port, on the GUI thread; each shot asks the panel for a
// refresh within its refresh interval.
class ProgramGraphsPanel final : public GraphsPanelPort {
 public:
  explicit ProgramGraphsPanel(QWidget* parent)
      : collector_(std::make_shared<HeaderDataCollector>()),
        store_(std::make_shared<live_graphs::CollectorLiveStore>(collector_)),
        panel_(new RealTimeGraphsPanel(store_, ThemeTokens{}, parent)),
        interaction_(new GraphInteraction(panel_)) {}

  QWidget* widget() override { return panel_; }
  bool is_monitoring() const override { return panel_->is_monitoring(); }
  void start_monitoring() override { panel_->start_monitoring(); }
  void stop_monitoring() override { panel_->stop_monitoring(); }
  void set_log_callback(std::function<void(const std::string&)> log) override {
    panel_->set_log_callback(std::move(log));
  }
  void set_project_db(std::shared_ptr<ProjectDatabase> db) override {
    db_ = std::move(db);
    if (interaction_) interaction_->set_project_db(db_);
  }
  void add_file(const std::string& filepath, const Json& headers) override {
    collector_->add_file(filepath, headers);
    panel_->notify_new_data();
  }
  void add_far_field_data(long long key, double sp, const Json& payload) override {
    collector_->add_far_field_data(key, sp, payload);
    panel_->notify_new_data();
  }
  void add_p_b_data(long long key, double sp, double ratio) override {
    collector_->add_p_b_data(key, sp, ratio);
    panel_->notify_new_data();
  }
  bool has_source_name(long long key) const override {
    return collector_->source_names_copy().count(key) > 0;
  }
  void set_source_name(long long key, const std::string& name) override {
    {
      const std::lock_guard lock(collector_->mutex);
      collector_->source_names[key] = name;
    }
    panel_->set_source_names(collector_->source_names_copy());
  }
  void set_sync_limits(std::optional<double> tb_sync_limit,
                       std::optional<double> fire_spread_limit) override {
    panel_->set_tb_sync_limit(tb_sync_limit);
    panel_->set_fire_spread_limit(fire_spread_limit);
  }
  void set_far_field_target(const std::optional<shot_feeds::FarFieldTarget>& target) override {
    if (!target) return panel_->set_far_field_target(std::nullopt);
    panel_->set_far_field_target(
        live_graphs::FarFieldTarget{target->value, target->tol, target->percent});
  }
  void set_mask_to_source_mapping(const std::map<long long, std::string>& names) override {
    panel_->set_mask_to_source_mapping(names);
  }
  void set_active_guns(const std::optional<std::set<long long>>& guns) override {
    panel_->set_active_guns(guns);
  }
  void refresh_all() override { panel_->refresh_all(); }
  std::shared_ptr<HeaderDataCollector> collector() const override { return collector_; }
  void install_collector(std::shared_ptr<HeaderDataCollector> collector) override {
    collector_ = std::move(collector);
    store_->set_collector(collector_);
    panel_->set_source_names(collector_->source_names_copy());
  }

 private:
  std::shared_ptr<HeaderDataCollector> collector_;
  std::shared_ptr<live_graphs::CollectorLiveStore> store_;
  QPointer<RealTimeGraphsPanel> panel_;     // owned by its parent widget
  QPointer<GraphInteraction> interaction_;  // a child of the panel
  std::shared_ptr<ProjectDatabase> db_;
};

}  // namespace

std::unique_ptr<GraphsPanelPort> make_program_graphs_panel(QWidget* parent) {
  return std::make_unique<ProgramGraphsPanel>(parent);
}

std::shared_ptr<WorkerPort> make_program_worker() { return std::make_shared<ProgramWorker>(); }

std::shared_ptr<WorkerPort> make_tuned_program_worker(
    const std::function<void(FileProcessorThread&)>& tune) {
  auto worker = std::make_shared<ProgramWorker>();
  tune(worker->thread());
  return worker;
}

NotchWindowPort* make_program_notch_window(NotchWindowArgs args) {
  return new ProgramNotchWindow(std::move(args));
}

}  // namespace qv
