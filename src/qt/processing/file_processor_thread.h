// The pipeline's one worker thread. The main window makes it once and keeps
// it for the life of the program; each monitoring session configures it anew,
// starts it, and asks it to stop. The work itself is FileProcessor's (core);
// this class is its QThread and its signals.
//
// Threads: the signals are emitted on the worker thread (and, for the log
// lines of the setters, on the GUI thread); connected with the automatic
// connection, they reach the GUI queued, each payload the receiver's own copy.
// The GUI reads results only through the copies FileProcessor hands out. A new
// session is refused while a previous run has not finished, so nothing is
// ever configured under a running worker. The thread runs at low priority so
// that the windows stay responsive.
#pragma once

#include <QList>
#include <QString>
#include <QThread>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/processing/file_processor.h"
#include "qt/common/json_metatype.h"

namespace qv {

class FileProcessorThread : public QThread {
  Q_OBJECT

 public:
  explicit FileProcessorThread(QObject* parent = nullptr,
                               FileProcessorDeps deps = FileProcessorDeps::defaults());
  // Asks a running session to stop and waits for it a bounded time.
  ~FileProcessorThread() override;

  FileProcessor& core() { return *core_; }
  const FileProcessor& core() const { return *core_; }
  // Shared with whatever outlives a call on the GUI thread (the run body).
  std::shared_ptr<FileProcessor> shared_core() const { return core_; }

  // Whether a run of the worker is still going on (the thread, or the run
  // scope of its body).
  bool busy() const;

  // ---- a session (GUI thread); the setters are the core's ----
  // Refused (false, with a log line) while a previous run has not finished.
  bool configure(const QString& folder, const QString& ref_npz, bool ascending = true,
                 bool light_mode = false);
  // Starts the session's run at low priority; refused while one is going on.
  bool start_session();
  void request_stop();

 signals:
  void log_message(const QString& text);
  void status_updated(const qv::Json& status);
  void plot_needs_update();
  void error_message(const QString& text);
  void mask_mapping_updated(const QList<int>& masks);
  void header_decoded(const QString& path, const qv::Json& headers);
  void p_b_data_ready(int mask, double shot_point, double ratio);
  void far_field_ready(int mask, double shot_point, const qv::Json& result);
  void hydrophone_qc_ready(int mask, double shot_point, const qv::Json& record);

 private:
  class Signals;
  // Says and answers true when a previous run has not finished.
  bool refuse_if_busy();
  std::shared_ptr<FileProcessor> core_;
};

}  // namespace qv
