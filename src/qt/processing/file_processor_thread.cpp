#include "qt/processing/file_processor_thread.h"

#include <mutex>

namespace qv {

// Turns the core's events into the thread object's signals. The core may
// outlive the thread object (a run left behind at exit holds it): once the
// object is gone, events are dropped instead of reaching a dead receiver.
class FileProcessorThread::Signals : public FileProcessorEvents {
 public:
  explicit Signals(FileProcessorThread* owner) : owner_(owner) {}

  void detach() {
    std::lock_guard lock(mutex_);
    owner_ = nullptr;
  }

  void log_message(const std::string& text) override {
    emit_([&](FileProcessorThread* t) { emit t->log_message(QString::fromStdString(text)); });
  }
  void status_updated(const Json& status) override {
    emit_([&](FileProcessorThread* t) { emit t->status_updated(status); });
  }
  void plot_needs_update() override {
    emit_([&](FileProcessorThread* t) { emit t->plot_needs_update(); });
  }
  void error_message(const std::string& text) override {
    emit_([&](FileProcessorThread* t) { emit t->error_message(QString::fromStdString(text)); });
  }
  void mask_mapping_updated(const std::vector<long long>& masks) override {
    QList<int> list;
    list.reserve(static_cast<qsizetype>(masks.size()));
    for (long long m : masks) list.append(static_cast<int>(m));
    emit_([&](FileProcessorThread* t) { emit t->mask_mapping_updated(list); });
  }
  void header_decoded(const std::string& path, const Json& headers) override {
    emit_([&](FileProcessorThread* t) {
      emit t->header_decoded(QString::fromStdString(path), headers);
    });
  }
  void p_b_data_ready(long long mask, double sp, double ratio) override {
    emit_(
        [&](FileProcessorThread* t) { emit t->p_b_data_ready(static_cast<int>(mask), sp, ratio); });
  }
  void far_field_ready(long long mask, double sp, const Json& result) override {
    emit_([&](FileProcessorThread* t) {
      emit t->far_field_ready(static_cast<int>(mask), sp, result);
    });
  }
  void hydrophone_qc_ready(long long mask, double sp, const Json& record) override {
    emit_([&](FileProcessorThread* t) {
      emit t->hydrophone_qc_ready(static_cast<int>(mask), sp, record);
    });
  }

 private:
  template <class F>
  void emit_(F f) {
    std::lock_guard lock(mutex_);
    if (owner_ != nullptr) f(owner_);
  }

  std::mutex mutex_;
  FileProcessorThread* owner_;
};

FileProcessorThread::FileProcessorThread(QObject* parent, FileProcessorDeps deps)
    : QThread(parent) {
  register_json_metatype();
  auto signals_ = std::make_shared<Signals>(this);
  core_ = std::make_shared<FileProcessor>(signals_, std::move(deps));
}

FileProcessorThread::~FileProcessorThread() {
  core_->request_stop();
  // The main window has already waited for the run; this is the last bound.
  wait(QDeadlineTimer(5000));
  static_cast<Signals&>(core_->events()).detach();
}

bool FileProcessorThread::busy() const { return isRunning() || core_->run_active(); }

bool FileProcessorThread::refuse_if_busy() {
  if (!busy()) return false;
  core_->events().log_message(std::string(file_processor::START_REFUSED));
  return true;
}

bool FileProcessorThread::configure(const QString& folder, const QString& ref_npz, bool ascending,
                                    bool light_mode) {
  if (refuse_if_busy()) return false;
  return core_->configure(folder.toStdString(), ref_npz.toStdString(), ascending, light_mode);
}

bool FileProcessorThread::start_session() {
  if (refuse_if_busy()) return false;
  start(QThread::LowPriority);
  return true;
}

void FileProcessorThread::request_stop() { core_->request_stop(); }

}  // namespace qv
