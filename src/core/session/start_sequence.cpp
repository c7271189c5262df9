#include "core/session/start_sequence.h"

#include <exception>

namespace qv::monitoring {

namespace {
void refuse(const StartHooks& h, bool automatic, const std::string& message) {
  if (automatic)
    h.log(message);
  else
    h.error_box(message);
}
}  // namespace

bool run_start(const StartHooks& h, bool automatic) {
  if (h.stopping && h.stopping()) {
    refuse(h, automatic, still_stopping_message(automatic));
    return false;
  }
  const StartInputs in = [&] {
    StartInputs i = h.inputs();
    i.automatic = automatic;
    return i;
  }();
  if (auto r = start_refusal(in)) {
    if (!automatic && h.reveal) h.reveal(r->reveal);
    refuse(h, automatic, r->message);
    return false;
  }
  const bool light = h.light();
  if (light && !automatic && !h.confirm_light()) return false;
  h.set_light_active(light);

  if (h.has_project && !h.sp_increment()) {
    if (automatic) {
      if (h.said && !h.said->contains("sp_increment")) {
        h.said->insert("sp_increment");
        h.log(SP_INCREMENT_AUTO_NOTE);
      }
    } else if (h.shot_count() == 0) {
      const auto answer = h.ask_sp_increment(sp_increment_question(h.prescan()));
      if (!answer) return false;
      h.store_sp_increment(*answer);
      h.log(sp_increment_set_message(*answer));
    }
  }

  try {
    h.reset_qc_and_load_preplot();
    if (h.has_project) {
      try {
        if (auto path = h.open_session_log()) {
          h.log("📝 Session log: " + *path);
        } else {
          h.log(
              "📝 Session log unavailable (log folder not writable) - the on-screen log still "
              "works");
        }
      } catch (const std::exception& e) {
        h.log(std::string("Session log unavailable: ") + e.what());
      }
    }
    try {
      if (h.setup_spec_check()) h.log("Live spec check active for this session.");
    } catch (const std::exception& e) {
      h.log(std::string("Live spec check unavailable: ") + e.what());
    }
    h.update_qc_label();
    std::optional<std::string> npz;
    if (h.has_project) {
      h.project_side();
      try {
        npz = h.npz_folder();
      } catch (const std::exception& e) {
        h.log(std::string("Could not create project NPZ folder: ") + e.what());
      }
    }
    h.configure_worker(npz);
    try {
      if (auto line = h.setup_far_field(light)) h.log(*line);
    } catch (const std::exception& e) {
      h.log(std::string("Far field disabled for this session: ") + e.what());
    }
    h.feeds_session();
    h.start_worker();
    h.lock_controls();
    if (h.automatic_mode_on && h.tell_pilot) h.tell_pilot();
    h.set_status(monitoring_status_text(light, h.automatic_mode_on));
    for (const auto& line : h.banner(npz)) h.log(line);
  } catch (...) {
    if (h.back_to_idle) h.back_to_idle();
    throw;
  }
  return true;
}

}  // namespace qv::monitoring
