#include "qt/app/auto_mode_controller.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <chrono>

#include "core/app/monitoring_texts.h"
#include "core/app/themes.h"
#include "core/app/uncaught.h"
#include "qt/app/monitoring_session.h"
#include "qt/app/quorvane_window.h"
#include "qt/common/notify_label.h"

namespace qv {

using namespace auto_mode;

namespace {
double monotonic_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

AutoModeController::AutoModeController(QuorvaneWindow& window, MonitoringSession& session)
    : QObject(&session), w_(window), session_(session), clock_(monotonic_s), driver_([this] {
        AutoHooks h;
        h.modal_open = [] { return QApplication::activeModalWidget() != nullptr; };
        h.root = [this] { return root(); };
        h.world = [this](const std::optional<Scan>& scan) {
          World wd = world();
          wd.scan = scan;
          return wd;
        };
        h.stop_line = [this] { session_.stop(true); };
        h.set_folder = [this](const std::string& f) {
          w_.edit_folder->setText(QString::fromStdString(f));
        };
        h.selected_direction = [this] { return w_._ref_direction(); };
        h.select_direction = [this](const std::string& d) {
          const bool asc = d == "asc";
          w_.radio_asc->setChecked(asc);
          w_.radio_desc->setChecked(!asc);
        };
        h.start_line = [this] { return session_.start(true); };
        h.refresh_status = [this] { refresh_status(); };
        h.log = [this](const std::string& m) { w_.append_log(m); };
        h.now = [this] { return clock_(); };
        return h;
      }()) {
  if (!available()) return;
  // Stop turns the event loop while it waits: a tick that fires inside it does nothing.
  connect(w_._auto_timer, &QTimer::timeout, this, [this] {
    if (in_tick_) return;
    in_tick_ = true;
    try {
      driver_.tick();  // says its own faults, once
    } catch (...) {
    }
    in_tick_ = false;
  });
  connect(w_.chk_auto_run, &QCheckBox::toggled, this,
          [this](bool checked) { on_toggled(checked); });
  connect(w_.spin_auto_idle, qOverload<int>(&QSpinBox::valueChanged), this,
          [this](int) { on_edited(); });
  connect(w_.edit_auto_letters, &QLineEdit::editingFinished, this, [this] { on_edited(); });
}

bool AutoModeController::available() const {
  return w_.services().tools.auto_run && static_cast<bool>(w_.services().make_auto_pilot);
}

std::string AutoModeController::root() const {
  return lines_root(w_.edit_folder->text().toStdString());
}

AutoConfig AutoModeController::config() const {
  Json stored;
  if (FeedDatabase* db = w_.feed_db()) {
    try {
      stored = db->get_setting("auto_run");
    } catch (...) {
      stored = Json();
    }
  }
  return merged_config(stored);
}

AutoConfig AutoModeController::save(std::optional<bool> enabled) {
  Json rec = config().to_json();
  if (enabled) rec["enabled"] = *enabled;
  rec["idle_minutes"] = w_.spin_auto_idle->value();
  rec["letters"] = w_.edit_auto_letters->text().toStdString();
  const AutoConfig merged = merged_config(rec);
  if (FeedDatabase* db = w_.feed_db()) {
    try {
      db->set_setting("auto_run", merged.to_json());
    } catch (...) {
      w_.append_log("Could not save the Automatic setting: " +
                    uncaught::message_of(std::current_exception()));
    }
  }
  return merged;
}

void AutoModeController::restore() {
  if (!available()) return;
  const AutoConfig c = config();
  {
    const QSignalBlocker b1(w_.chk_auto_run);
    w_.chk_auto_run->setChecked(c.enabled);
  }
  {
    const QSignalBlocker b2(w_.spin_auto_idle);
    w_.spin_auto_idle->setValue(static_cast<int>(c.idle_minutes));
  }
  {
    const QSignalBlocker b3(w_.edit_auto_letters);
    w_.edit_auto_letters->setText(QString::fromStdString(letters_text(c.letters)));
  }
  if (c.enabled)
    arm();
  else
    disarm();
}

void AutoModeController::on_toggled(bool checked) {
  if (!available()) return;
  const AutoConfig c = save(checked);
  if (checked) {
    arm();
    w_.append_log("🤖 Automatic mode ON - a line is stopped after " +
                  std::to_string(c.idle_minutes) +
                  " min without a new file and reported; a new line folder whose letter is " +
                  letters_words(c.letters) + " is started. Lines already there are not.");
  } else {
    disarm();
    w_.append_log("Automatic mode OFF.");
  }
}

void AutoModeController::on_edited() {
  if (!available()) return;
  const AutoConfig c = save();
  const QString shown = QString::fromStdString(letters_text(c.letters));
  if (w_.edit_auto_letters->text() != shown) {
    const QSignalBlocker b(w_.edit_auto_letters);
    w_.edit_auto_letters->setText(shown);
  }
  // The pilot keeps its baseline; its next decision uses the new quiet time.
  if (Pilot* p = driver_.pilot()) p->cfg = c;
}

void AutoModeController::arm() {
  try {
    driver_.arm(w_.services().make_auto_pilot(config()));
    if (WorkerPort* worker = w_.processor_thread.get(); worker && worker->isRunning()) {
      driver_.pilot()->on_started(worker->folder_path());
      set_status(QString::fromStdString(
          monitoring::monitoring_status_text(w_._light_mode_active.value_or(false), true)));
    }
    w_._auto_timer->start();
  } catch (...) {
    driver_.disarm();
    w_.append_log("Automatic mode unavailable: " + uncaught::message_of(std::current_exception()));
  }
  refresh_status();
}

void AutoModeController::disarm() {
  const bool was_on = driver_.armed();
  driver_.disarm();
  w_._auto_timer->stop();
  w_.lbl_auto_state->clear();
  if (!was_on) return;
  if (WorkerPort* worker = w_.processor_thread.get(); worker && worker->isRunning()) {
    set_status(QString::fromStdString(
        monitoring::monitoring_status_text(w_._light_mode_active.value_or(false), false)));
  } else if (w_.lbl_status->text().startsWith("AUTO")) {
    set_status(monitoring::STATUS_IDLE);
  }
}

World AutoModeController::world() const {
  World wd;
  WorkerPort* worker = w_.processor_thread.get();
  if (worker && worker->isRunning()) {
    wd.monitoring = true;
    wd.folder = worker->folder_path();
    wd.processed = worker->processed_in_current_session();
    wd.idle_s = worker->idle_seconds();
  } else {
    wd.folder = w_.edit_folder->text().trimmed().toStdString();
  }
  wd.report_busy = driver_.report_busy;
  wd.scan = driver_.scan();
  return wd;
}

void AutoModeController::refresh_status() {
  Pilot* p = driver_.pilot();
  if (!p) return;
  try {
    const World wd = world();
    if (!wd.monitoring) set_status(QString::fromStdString(state_text(wd)));
    const std::string r = root();
    std::string text;
    if (r.empty())
      text = "choose the SEG-D folder: the main folder that holds the lines, or one line in it";
    else if (const auto n = p->baseline_size(); !n)
      text = "taking a first look at " + r;
    else
      text = "watching for new line folders in " + r + " - " + std::to_string(*n) +
             " already there are left alone";
    w_.lbl_auto_state->setText(QString::fromStdString(text));
  } catch (...) {  // the labels keep what they had
  }
}

void AutoModeController::set_status(const QString& text) {
  w_.lbl_status->setText(text);
  w_.lbl_status->setStyleSheet(
      QString::fromStdString(themes::tstyle("color: {ok}; font-weight: bold;")));
}

}  // namespace qv
