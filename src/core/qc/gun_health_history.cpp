// The history backfill and its background runner.
#include "core/qc/gun_health_history.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>

#include "core/common/thread_name.h"
#include "core/db/project_db.h"

namespace qv::gun_health {

HistoryStore history_store(std::shared_ptr<ProjectDatabase> db) {
  HistoryStore s;
  s.lines_without_history = [db] { return db->lines_without_history(); };
  s.lines_without_briefs = [db] { return db->lines_without_briefs(); };
  s.shot_rows_for_line = [db](const std::string& line) {
    return rows_from(db->shot_rows_for_line(line));
  };
  s.store_line_history = [db](const std::vector<Json>& guns, const std::vector<Json>& lines) {
    db->store_line_history(guns, lines);
  };
  s.store_shot_briefs = [db](const std::vector<Json>& briefs) { db->store_shot_briefs(briefs); };
  s.utcnow = [] { return project_db::_utc_iso(); };
  return s;
}

HistoryResult build_history(const HistoryStore& store, const std::optional<HealthGunMap>& gun_map,
                            const std::atomic<bool>& stop, const HistoryProgress& progress) {
  HistoryResult result;
  try {
    std::vector<std::pair<std::string, bool>> work;  // (line, whole)
    std::set<std::string> whole;
    for (auto& line : store.lines_without_history()) {
      whole.insert(line);
      work.emplace_back(std::move(line), true);
    }
    for (auto& line : store.lines_without_briefs()) {
      if (!whole.count(line)) work.emplace_back(std::move(line), false);
    }

    const auto total = static_cast<long long>(work.size());
    for (long long k = 0; k < total; ++k) {
      if (stop.load()) break;
      const auto& [line, is_whole] = work[static_cast<std::size_t>(k)];
      if (progress) progress(k, total, line);
      const std::vector<Json> rows = store.shot_rows_for_line(line);
      LineAccumulator acc = gun_map ? LineAccumulator(*gun_map) : LineAccumulator();
      acc.add_rows(rows);
      if (is_whole) {
        auto guns = acc.gun_records(line, store.utcnow());
        auto lines = acc.line_records(line, store.utcnow());
        store.store_line_history(guns, lines);
      }
      store.store_shot_briefs(acc.shot_records(line));
      result.done += 1;
    }
  } catch (...) {
    const auto e = std::current_exception();
    result.error = project_db::error_type_name(e) + ": " + project_db::error_message(e);
  }
  return result;
}

struct HistoryRunner::State {
  HistoryStore store;
  std::optional<HealthGunMap> gun_map;
  std::atomic<bool> stop{false};

  std::mutex report_mutex;  // held while a report runs, so close() can cut them off
  bool reports_on = true;
  HistoryProgress progress;
  Finished finished;

  std::mutex run_mutex;
  std::condition_variable run_cv;
  bool running = false;
  bool closed = false;
};

HistoryRunner::HistoryRunner(HistoryStore store, std::optional<HealthGunMap> gun_map)
    : state_(std::make_shared<State>()) {
  state_->store = std::move(store);
  state_->gun_map = std::move(gun_map);
}

HistoryRunner::~HistoryRunner() { close(); }

void HistoryRunner::set_progress(HistoryProgress progress) {
  std::lock_guard lock(state_->report_mutex);
  state_->progress = std::move(progress);
}

void HistoryRunner::set_finished(Finished finished) {
  std::lock_guard lock(state_->report_mutex);
  state_->finished = std::move(finished);
}

bool HistoryRunner::start() {
  {
    std::lock_guard lock(state_->run_mutex);
    if (state_->running || state_->closed) return false;
    state_->running = true;
  }
  if (thread_.joinable()) {
    // The previous pass has ended; its thread is at most finishing its report.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  state_->stop.store(false);
  thread_ = std::thread([st = state_] {
    name_this_thread("gun-history");
    const HistoryResult r = build_history(st->store, st->gun_map, st->stop,
                                          [&](long long k, long long n, const std::string& line) {
                                            std::lock_guard lock(st->report_mutex);
                                            if (st->reports_on && st->progress)
                                              st->progress(k, n, line);
                                          });
    {
      std::lock_guard lock(st->run_mutex);
      st->running = false;
    }
    st->run_cv.notify_all();
    std::lock_guard lock(st->report_mutex);
    if (st->reports_on && st->finished) {
      try {
        st->finished(r.done, r.error);
      } catch (...) {
        // Nothing may leave the thread.
      }
    }
  });
  return true;
}

void HistoryRunner::stop() { state_->stop.store(true); }

bool HistoryRunner::running() const {
  std::lock_guard lock(state_->run_mutex);
  return state_->running;
}

bool HistoryRunner::close(double seconds) {
  state_->stop.store(true);
  if (!thread_.joinable()) {
    std::lock_guard lock(state_->run_mutex);
    state_->closed = true;
    return !state_->running;  // no thread of ours to wait for
  }
  {
    std::lock_guard lock(state_->report_mutex);
    state_->reports_on = false;
  }
  bool ended = false;
  {
    std::unique_lock lock(state_->run_mutex);
    state_->closed = true;
    ended = state_->run_cv.wait_for(lock, std::chrono::duration<double>(seconds),
                                    [&] { return !state_->running; });
  }
  if (thread_.joinable()) {
    if (ended && thread_.get_id() != std::this_thread::get_id()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  return ended;
}

}  // namespace qv::gun_health
