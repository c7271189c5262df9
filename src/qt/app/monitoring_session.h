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

#include "core/session/start_probe.h"

namespace qv {

class QuorvaneWindow;
class AutoModeController;

class MonitoringSession : public QObject {
  Q_OBJECT
 public:
  explicit MonitoringSession(QuorvaneWindow& window);

  // True when the session started.
  bool start(bool automatic = false);
  void stop(bool automatic = false);
  bool running() const { return running_; }
  // The automatic mode, which drives this same Start and Stop.
  AutoModeController& auto_mode() { return *auto_; }
  // The automatic mode is on: nothing may wait for a click.
  bool automatic() const;
  bool stopping() const { return stopping_; }
  // The NPZ folder of the running or last session.
  const std::optional<std::string>& npz_folder() const { return npz_; }

  // The heat maps from the worker's similarity, named by the window's masks.
  void fill_heatmaps();

  // What Start asks of the drive (the folder, the reference, the prescan),
  // each bounded; tests hand in a drive that never answers.
  void set_drive(monitoring::StartDrive drive) { drive_ = std::move(drive); }

 public slots:
  void on_session_ended(const QString& reason);

 private:
  void set_controls_running(bool running);
  QuorvaneWindow& w_;
  bool running_ = false;
  bool stopping_ = false;
  std::optional<std::string> npz_;
  AutoModeController* auto_ = nullptr;
  monitoring::StartDrive drive_ = monitoring::StartDrive::system();
};

}  // namespace qv
