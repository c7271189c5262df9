// The window's monitoring session: START and STOP run the fixed Start and
// Stop sequences over the window's controls, its project and the worker.
// Stop's waits turn the event loop with the controls locked, so the window
// never freezes, and the worker's queued shots reach the feeds before the
// database flush. A session the worker ends on its own (no reference, no
// watcher) goes through the same Stop.
#pragma once

#include <QObject>
#include <optional>
#include <set>
#include <string>

namespace qv {

class QuorvaneWindow;

class MonitoringSession : public QObject {
  Q_OBJECT
 public:
  explicit MonitoringSession(QuorvaneWindow& window);

  // True when the session started.
  bool start(bool automatic = false);
  void stop(bool automatic = false);
  bool running() const { return running_; }
  bool stopping() const { return stopping_; }
  // The NPZ folder of the running or last session.
  const std::optional<std::string>& npz_folder() const { return npz_; }

  // The heat maps from the worker's similarity, named by the window's masks.
  void fill_heatmaps();

 public slots:
  void on_session_ended(const QString& reason);

 private:
  void set_controls_running(bool running);
  QuorvaneWindow& w_;
  bool running_ = false;
  bool stopping_ = false;
  std::optional<std::string> npz_;
  std::set<std::string> said_;
};

}  // namespace qv
