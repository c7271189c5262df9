// The main window's automatic mode: the Automatic row and its stored setting
// "auto_run", switching the mode on and off, the 5 s tick that asks the
// pilot and carries out its stop or start through the monitoring session,
// and the mode's status texts. The pilot (the decision maker) comes from
// the window's services; a program without one has no automatic mode, its
// row stays hidden and nothing here runs. GUI thread only.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "core/app/auto_mode.h"

namespace qv {

class QuorvaneWindow;
class MonitoringSession;

class AutoModeController : public QObject {
  Q_OBJECT
 public:
  AutoModeController(QuorvaneWindow& window, MonitoringSession& session);

  // The program has an automatic mode (a pilot to make, the row shown).
  bool available() const;
  // The mode is on (there is a pilot).
  bool on() const { return driver_.armed(); }
  auto_mode::Pilot* pilot() const { return driver_.pilot(); }
  auto_mode::AutoDriver& driver() { return driver_; }

  // The stored setting over its defaults; the defaults without a project.
  auto_mode::AutoConfig config() const;
  // Stores the row (with `enabled` when given) and returns what was stored.
  auto_mode::AutoConfig save(std::optional<bool> enabled = std::nullopt);
  // The row from the setting, without running its handlers; arms or disarms.
  void restore();
  void on_toggled(bool on);
  void on_edited();
  void arm();
  void disarm();
  void refresh_status();
  auto_mode::World world() const;
  // The lines root of the folder box.
  std::string root() const;
  // The monotonic clock (seconds) the hold-back of a failed start reads.
  void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }

 private:
  void set_status(const QString& text);
  QuorvaneWindow& w_;
  MonitoringSession& session_;
  std::function<double()> clock_;
  bool in_tick_ = false;
  auto_mode::AutoDriver driver_;
};

}  // namespace qv
