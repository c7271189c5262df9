#include "core/session/stop_sequence.h"

#include <exception>

namespace qv::monitoring {

StopResult run_stop(const StopHooks& h, bool automatic) {
  StopResult res;
  h.log(STOP_REQUESTED);
  const double t0 = h.now();
  double last = t0;
  auto mark = [&](const char* name) {
    const double t = h.now();
    res.phases.push_back({name, t - last});
    last = t;
  };
  auto guarded = [&](const std::function<void()>& step, const std::string& prefix) {
    try {
      step();
    } catch (const std::exception& e) {
      if (!prefix.empty()) h.log(prefix + e.what());
    }
  };

  if (h.stop_graphs) h.stop_graphs();
  h.request_worker_stop();
  if (!h.wait_worker(WORKER_FIRST_WAIT_MS)) {
    h.log(STOP_PROCESSOR_WAIT);
    if (!h.wait_worker(WORKER_SECOND_WAIT_MS)) h.log(STOP_PROCESSOR_UNCLEAN);
  }
  mark("processor");
  if (h.neighbours_tick) h.neighbours_tick();
  if (h.tell_pilot) guarded([&] { h.tell_pilot(!automatic); }, "");

  if (h.has_db) {
    if (!h.flush_db(DB_FIRST_WAIT_S)) {
      h.log(STOP_DB_WAIT);
      if (!h.flush_db(DB_SECOND_WAIT_S)) h.log(STOP_DB_TIMEOUT);
    }
    mark("database flush");
    guarded(
        [&] {
          res.session_lines = h.session_lines();
          if (!res.session_lines.empty() && !h.light)
            h.log(shots_stored_line(h.shot_count(res.session_lines), res.session_lines));
        },
        "");
    mark("shot count");
  }

  if (h.idle_controls) h.idle_controls();
  if (h.shots_after_stop)
    guarded([&] { h.shots_after_stop(res.session_lines); },
            "🎯 Shot management findings not started: ");
  if (h.maybe_backup) guarded([&] { h.maybe_backup(); }, "💾 Database backup not started: ");
  if (h.remember_line_folders) guarded([&] { h.remember_line_folders(res.session_lines); }, "");
  if (h.after_idle) h.after_idle();
  h.log(STOP_BY_USER);
  if (h.collapse_display_if_empty) h.collapse_display_if_empty();
  if (h.far_field_summary && h.has_db)
    guarded([&] { h.far_field_summary(res.session_lines); }, "Far-field summary not logged: ");
  mark("far-field summary");

  auto finish = [&] {
    h.log(stop_took_line(h.now() - t0, res.phases));
    if (h.end_session_log) guarded([&] { h.end_session_log(); }, "");
  };
  const bool eol = h.eol_enabled ? h.eol_enabled() : false;
  if (!eol) {
    if (!h.light) h.log(STOP_EOL_OFF);
    finish();
    return res;
  }
  if (h.expand_similarity)
    guarded([&] { h.expand_similarity(); }, "Could not expand similarity data: ");
  if (h.save_snapshot)
    guarded(
        [&] {
          if (auto path = h.save_snapshot()) h.log("Similarity snapshot saved: " + *path);
        },
        "Similarity snapshot save failed: ");
  mark("similarity save");
  finish();
  if (h.has_db && !res.session_lines.empty() && h.report) {
    h.report(res.session_lines, automatic);
    res.report_offered = true;
  }
  return res;
}

}  // namespace qv::monitoring
