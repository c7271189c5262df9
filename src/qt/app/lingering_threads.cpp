#include "qt/app/lingering_threads.h"

#include <QElapsedTimer>
#include <algorithm>
#include <mutex>
#include <vector>

#include "qt/app/window_ports.h"

namespace qv::lingering {

namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

// Never destroyed: a worker still running at exit is left alone with it.
std::vector<std::shared_ptr<WorkerPort>>& kept() {
  static auto* v = new std::vector<std::shared_ptr<WorkerPort>>();
  return *v;
}

// Lets go of the ended workers (outside the lock: destroying one may take
// the objects it held with it).
std::size_t prune() {
  std::vector<std::shared_ptr<WorkerPort>> ended;
  std::size_t left = 0;
  {
    std::lock_guard g(lock());
    auto& v = kept();
    auto keep_end =
        std::stable_partition(v.begin(), v.end(), [](const auto& w) { return w->isRunning(); });
    std::move(keep_end, v.end(), std::back_inserter(ended));
    v.erase(keep_end, v.end());
    left = v.size();
  }
  return left;
}

}  // namespace

void keep(std::shared_ptr<WorkerPort> worker) {
  if (!worker) return;
  std::lock_guard g(lock());
  auto& v = kept();
  if (std::find(v.begin(), v.end(), worker) == v.end()) v.push_back(std::move(worker));
}

std::size_t running() { return prune(); }

bool wait_all(int bound_ms) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    std::vector<std::shared_ptr<WorkerPort>> snapshot;
    {
      std::lock_guard g(lock());
      snapshot = kept();
    }
    for (const auto& w : snapshot) {
      const qint64 left = bound_ms - t.elapsed();
      if (left <= 0) break;
      w->wait(static_cast<int>(left));
    }
    if (prune() == 0) return true;
    if (t.elapsed() >= bound_ms) return false;
  }
}

}  // namespace qv::lingering
