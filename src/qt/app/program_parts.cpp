#include "qt/app/program_parts.h"

#include <QDeadlineTimer>

#include "core/config/source_config.h"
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

}  // namespace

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
