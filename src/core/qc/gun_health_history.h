// The history backfill: lines recorded before the summary tables existed get
// their gun line rows, line row and per-shot records from their stored shot
// rows; lines summarised before the per-shot records existed get those
// records only. Each line goes through a fresh LineAccumulator, as the live
// feed does, so backfilled and live summaries follow one rule.
//
// `build_history` is one pass on the calling thread. `HistoryRunner` runs
// passes on a background thread of its own: one line at a time, reads on that
// thread's database connection, writes only queued for the database's writer.
// A stop is taken between two lines; closing waits a bounded time for the
// line in progress and otherwise leaves the thread to end by itself, with its
// reports cut off. The thread shares ownership of everything it touches.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/qc/gun_health.h"

namespace qv {
class ProjectDatabase;
}

namespace qv::gun_health {

// What the backfill uses of the project database.
struct HistoryStore {
  std::function<std::vector<std::string>()> lines_without_history;
  std::function<std::vector<std::string>()> lines_without_briefs;
  std::function<std::vector<Json>(const std::string&)> shot_rows_for_line;
  std::function<void(const std::vector<Json>&, const std::vector<Json>&)> store_line_history;
  std::function<void(const std::vector<Json>&)> store_shot_briefs;
  // The current time as naive-UTC ISO text.
  std::function<std::string()> utcnow;
};

// The store of a project database; the functions share ownership of it.
HistoryStore history_store(std::shared_ptr<ProjectDatabase> db);

struct HistoryResult {
  long long done = 0;  // lines whose writes were all queued
  std::string error;   // "" or "<kind>: <message>" of the failure that ended the pass
  bool operator==(const HistoryResult&) const = default;
};

// (index from 0, number of lines, line name), before each line.
using HistoryProgress = std::function<void(long long, long long, const std::string&)>;

// One pass over the lines still to do, ending early, between two lines, when
// `stop` is set. Any failure ends the pass; the lines after it are left for a
// later pass, which offers the failing line again.
HistoryResult build_history(const HistoryStore& store, const std::optional<HealthGunMap>& gun_map,
                            const std::atomic<bool>& stop, const HistoryProgress& progress = {});

// How long closing a project waits for the line in progress.
inline constexpr double HISTORY_CLOSE_WAIT_S = 5.0;

class HistoryRunner {
 public:
  using Finished = std::function<void(long long done, const std::string& error)>;

  explicit HistoryRunner(HistoryStore store, std::optional<HealthGunMap> gun_map = std::nullopt);
  // close() with its default bound.
  ~HistoryRunner();
  HistoryRunner(const HistoryRunner&) = delete;
  HistoryRunner& operator=(const HistoryRunner&) = delete;

  // Called on the background thread; set them before start().
  void set_progress(HistoryProgress progress);
  void set_finished(Finished finished);

  // Starts a pass, which reads its list of lines afresh; false, with nothing
  // started, while a pass is running or after close().
  bool start();
  // Asks the running pass to end after its current line; does not wait.
  void stop();
  bool running() const;
  // Stops the pass, cuts off its reports and waits up to `seconds` for its
  // thread. True when no thread is left; false when the line in progress is
  // still being read (its thread then ends by itself after that line).
  bool close(double seconds = HISTORY_CLOSE_WAIT_S);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace qv::gun_health
