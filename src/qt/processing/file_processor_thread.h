// The pipeline's one worker thread. The main window makes it once and keeps
// it for the life of the program; each monitoring session configures it anew,
// starts it, and asks it to stop. The work itself is the core's (WorkerRun's
// session over FileProcessor's per-file work); this class is its QThread and
// its signals.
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
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/processing/file_processor.h"
#include "core/processing/worker_run.h"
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
  // A window drives a session so:
  //   core().set_source_config(...), core().set_output_dir(...), ...;
  //   configure(folder, reference) -> false while a previous run ends;
  //   start_session()              -> the run goes on on this thread;
  //   stop()                       -> asks it to end, never waits;
  //   QThread::finished            -> the run has returned (after a stop,
  //                                   or on its own: see session_ended).
  // Refused (false, with a log line) while a previous run has not finished.
  bool configure(const QString& folder, const QString& ref_npz, bool ascending = true,
                 bool light_mode = false);

 public slots:
  // Starts the session's run at low priority; refused (false, with a log
  // line) while one is going on.
  bool start_session();
  // Sets the stop request, marks the phase "stopping", stops the read-ahead
  // and empties the queue; the run sees it before its next file.
  void request_stop();
  // The public way to end a session: request_stop, without waiting.
  void stop() { request_stop(); }

 public:
  // The collaborators of the next sessions (tests: short polls and waits).
  void set_run_deps(WorkerRunDeps deps);

  // ---- the session's per-shot NPZ archives, read back (GUI thread) ----
  // Nothing, quietly, for a mask or index the session does not hold, a shot
  // of Light Mode, or an archive removed with the temporary folder; nothing
  // with one log line for a damaged archive.
  std::optional<std::vector<float>> get_trace(long long mask_id, long long file_idx,
                                              const Json& channel) const;
  std::optional<std::map<long long, std::vector<float>>> get_all_traces_for_file(
      long long mask_id, long long file_idx) const;
  std::optional<Json> get_headers_from_npz(long long mask_id, long long file_idx) const;

 signals:
  // Every progress line of the session, for the log pane.
  void log_message(const QString& text);
  // After each batch that published a file: "processed", "queued",
  // "deferred", "state", "caught_up", "fs_degraded", "unreadable",
  // "probes_hung" and "masks" (nav mask -> "files", "channels", "range").
  void status_updated(const qv::Json& status);
  // After each batch that published a file, following status_updated.
  void plot_needs_update();
  // For an error dialog: a reference that cannot be loaded, a watcher that
  // cannot start.
  void error_message(const QString& text);
  void mask_mapping_updated(const QList<int>& masks);
  // One decoded shot, to be stored in the project database.
  void header_decoded(const QString& path, const qv::Json& headers);
  void p_b_data_ready(int mask, double shot_point, double ratio);
  void far_field_ready(int mask, double shot_point, const qv::Json& result);
  void hydrophone_qc_ready(int mask, double shot_point, const qv::Json& record);
  // The session ended without a stop request (no reference, no watcher, a
  // failed step); `reason` says why. What it started has been stopped, so
  // the window goes back to its stopped state. Followed by finished().
  void session_ended(const QString& reason);

 protected:
  // One monitoring session (WorkerRun); never lets an error out.
  void run() override;

 private:
  class Signals;
  std::optional<std::filesystem::path> npz_of(long long mask_id, long long file_idx) const;
  npz_readback::Log log_sink() const;
  // Says and answers true when a previous run has not finished.
  bool refuse_if_busy();
  std::shared_ptr<FileProcessor> core_;
  std::shared_ptr<const WorkerRunDeps> run_deps_;
};

}  // namespace qv
