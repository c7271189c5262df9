// Stop's fixed sequence, without the window: the bounded waits for the worker
// and the database writer, the post-line jobs, the far-field summary, the
// similarity snapshot, the timing line and the close of the session log, in
// this order and with these messages. The window supplies each step as a
// hook; its waits keep the event loop turning while the controls are locked,
// so the window never freezes. Hooks left empty are steps that do not apply.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app/monitoring_texts.h"

namespace qv::monitoring {

inline constexpr int WORKER_FIRST_WAIT_MS = 8000;
inline constexpr int WORKER_SECOND_WAIT_MS = 30000;
inline constexpr double DB_FIRST_WAIT_S = 5.0;
inline constexpr double DB_SECOND_WAIT_S = 30.0;

struct StopHooks {
  std::function<void(const std::string&)> log;
  std::function<double()> now;  // monotonic seconds
  std::function<void()> stop_graphs;
  std::function<void()> request_worker_stop;
  std::function<bool(int ms)> wait_worker;  // true when the worker ended in time
  std::function<void()> neighbours_tick;
  std::function<void(bool manual)> tell_pilot;  // the automatic mode's pilot, when on
  bool has_db = false;
  bool light = false;
  std::function<bool(double s)> flush_db;
  std::function<std::vector<std::string>()> session_lines;
  std::function<long long(const std::vector<std::string>&)> shot_count;
  std::function<void()> idle_controls;  // buttons, locks, "STOPPED", auto status, feeds' stop
  std::function<void(const std::vector<std::string>&)> shots_after_stop;
  std::function<void()> maybe_backup;
  std::function<void(const std::vector<std::string>&)> remember_line_folders;
  std::function<void()> after_idle;  // stacks button off, autocorrelation spins free
  std::function<void()> collapse_display_if_empty;
  std::function<void(const std::vector<std::string>&)> far_field_summary;
  std::function<bool()> eol_enabled;
  std::function<void()> expand_similarity;  // the whole line's rows into the canvas
  // The snapshot's path when one was saved, nullopt when there was nothing to save.
  std::function<std::optional<std::string>()> save_snapshot;
  std::function<void()> end_session_log;
  std::function<void(const std::vector<std::string>&, bool automatic)> report;
};

struct StopResult {
  std::vector<std::string> session_lines;
  std::vector<StopPhase> phases;
  bool report_offered = false;
};

StopResult run_stop(const StopHooks& h, bool automatic);

}  // namespace qv::monitoring
