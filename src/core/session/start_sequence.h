// Start's fixed sequence, without the window: the checks and their refusals
// (by hand an error box, automatically a log line), the Light Mode question,
// the shot-point increment question or note, the session log, the live spec
// check and the far field (each guarded: logged, and the start goes on), the
// worker's configuration and start, the locked controls, the status and the
// banner. The window supplies each step as a hook.
//
// Two things Start adds to a bare sequence: it is refused while the previous
// line is still stopping, and a step that is not guarded and fails puts the
// window back to idle (session log closed, controls free, worker stopped)
// before the error goes on to the caller.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app/monitoring_texts.h"

namespace qv::monitoring {

struct StartHooks {
  std::function<void(const std::string&)> log;
  std::function<void(const std::string&)> error_box;  // a start by hand only
  std::function<bool()> stopping;                     // the previous line is still stopping
  std::function<StartInputs()>
      inputs;  // folder, reference, window (checks read the drive, bounded)
  std::function<void(StartRefusal::Reveal)> reveal;
  std::function<bool()> light;          // the switch now
  std::function<bool()> confirm_light;  // the question; by hand only
  std::function<void(bool)> set_light_active;
  bool has_project = false;
  std::function<std::optional<double>()> sp_increment;
  std::function<long long()> shot_count;
  std::function<std::vector<double>()> prescan;
  // The question; nullopt on Cancel.
  std::function<std::optional<double>(const SpIncrementQuestion&)> ask_sp_increment;
  std::function<void(double)> store_sp_increment;
  std::set<std::string>* said = nullptr;  // automatic-mode notes said once
  std::function<void()> reset_qc_and_load_preplot;
  // The session log's path; nullopt when the folder is not writable; throws on error.
  std::function<std::optional<std::string>()> open_session_log;
  std::function<bool()> setup_spec_check;  // true when the live check is on; throws
  std::function<void()> update_qc_label;
  std::function<void()> project_side;                      // ui state, begin_session
  std::function<std::optional<std::string>()> npz_folder;  // throws when it cannot be made
  std::function<void(const std::optional<std::string>& npz)> configure_worker;
  std::function<std::optional<std::string>(bool light)> setup_far_field;  // its log line; throws
  std::function<void()> feeds_session;
  std::function<void()> start_worker;
  std::function<void()> lock_controls;
  std::function<void()> tell_pilot;  // when the automatic mode is on
  std::function<void(const std::string&)> set_status;
  std::function<std::vector<std::string>(const std::optional<std::string>& npz)> banner;
  bool automatic_mode_on = false;
  // Putting the window back to idle after a failed step.
  std::function<void()> back_to_idle;
};

// True when the session started.
bool run_start(const StartHooks& h, bool automatic);

}  // namespace qv::monitoring
