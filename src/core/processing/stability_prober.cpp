#include "core/processing/stability_prober.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/common/thread_name.h"

namespace qv {

using stability_prober::Verdict;
namespace sp = stability_prober;

struct StabilityProber::State {
  Probe probe;
  Sleep sleep;
  Clock now;
  Options opt;

  mutable std::mutex lock;
  std::condition_variable cv;
  // Oldest stored first; storing a path again moves it to the newest end.
  std::list<std::pair<std::string, Verdict>> cache;
  std::unordered_map<std::string, std::list<std::pair<std::string, Verdict>>::iterator> index;
  std::deque<std::string> queue;
  std::unordered_set<std::string> queued;
  std::unordered_set<std::string> inflight;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Worker> threads;
  std::atomic<bool> stopped{false};
  bool paused = false;

  // The freshness test; the caller holds `lock`.
  std::optional<Verdict> fresh(const std::string& path) {
    auto it = index.find(path);
    if (it == index.end()) return std::nullopt;
    if (now() - it->second->second.at > opt.ttl) {
      cache.erase(it->second);
      index.erase(it);
      return std::nullopt;
    }
    return it->second->second;
  }

  void store(const std::string& path, Verdict v) {
    std::lock_guard g(lock);
    if (auto it = index.find(path); it != index.end()) {
      cache.erase(it->second);
      index.erase(it);
    }
    cache.emplace_back(path, std::move(v));
    index[path] = std::prev(cache.end());
    while (cache.size() > opt.cap) {
      index.erase(cache.front().first);
      cache.pop_front();
    }
  }

  static void worker_loop(const std::shared_ptr<State>& s);

  Verdict check_once(const std::string& path) const {
    std::int64_t last = -1;
    int count = 0;
    const double start = now();
    for (;;) {
      const fs_inventory::SizeProbe p = probe(path);
      if (p.tag == sp::ABSENT) return Verdict{std::string(sp::ABSENT), std::nullopt, now(), p.tag};
      if (p.tag != fs_inventory::OK)
        return Verdict{std::string(sp::UNKNOWN), std::nullopt, now(), p.tag};
      const std::int64_t size = p.size.value_or(0);
      if (size == 0) return Verdict{std::string(sp::GROWING), 0, now(), std::nullopt};
      if (size == last) {
        if (++count >= opt.stable_threshold)
          return Verdict{std::string(sp::STABLE), size, now(), std::nullopt};
      } else {
        last = size;
        count = 0;
      }
      if (now() - start > opt.timeout) {
        // At the time-out two unchanged pauses are enough, whatever the threshold.
        if (count >= 2 && size > 0)
          return Verdict{std::string(sp::STABLE), size, now(), std::nullopt};
        return Verdict{std::string(sp::GROWING), size, now(), std::nullopt};
      }
      if (stopped.load()) return Verdict{std::string(sp::UNKNOWN), std::nullopt, now(), "stopped"};
      sleep(opt.check_interval);
    }
  }
};

void StabilityProber::State::worker_loop(const std::shared_ptr<State>& s) {
  for (;;) {
    std::string path;
    {
      std::unique_lock g(s->lock);
      while (s->queue.empty() && !s->stopped.load()) {
        s->cv.wait_for(g, std::chrono::milliseconds(100));
      }
      if (s->stopped.load()) return;
      path = std::move(s->queue.front());
      s->queue.pop_front();
      s->queued.erase(path);
      s->inflight.insert(path);
    }
    std::optional<Verdict> result;
    try {
      result = s->check_once(path);
    } catch (...) {
      // No verdict: the path may be primed again later.
    }
    {
      std::lock_guard g(s->lock);
      s->inflight.erase(path);
    }
    if (result && !s->stopped.load()) s->store(path, std::move(*result));
  }
}

namespace {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

StabilityProber::StabilityProber(Probe probe, Sleep sleep, Clock now, Options options)
    : s_(std::make_shared<State>()) {
  s_->probe = std::move(probe);
  s_->sleep = sleep ? std::move(sleep) : Sleep([](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  });
  s_->now = now ? std::move(now) : Clock(steady_seconds);
  s_->opt = options;
}

StabilityProber::~StabilityProber() { stop(); }

void StabilityProber::start() {
  std::lock_guard g(s_->lock);
  if (!s_->threads.empty() || s_->stopped.load()) return;
  // Started under the mutex and recorded once running, so a concurrent stop
  // never joins a thread that was not started; a worker's first act is to
  // wait for this same mutex.
  for (int i = 0; i < s_->opt.workers; ++i) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread t([state = s_, ended, i] {
      const std::string name = "segd-prober-" + std::to_string(i);
      name_this_thread(name.c_str());
      State::worker_loop(state);
      std::lock_guard g2(state->lock);
      ended->store(true);
      state->cv.notify_all();
    });
    s_->threads.push_back(State::Worker{std::move(t), std::move(ended)});
  }
}

int StabilityProber::prime(const std::vector<std::string>& paths) {
  int accepted = 0;
  {
    std::lock_guard g(s_->lock);
    if (s_->stopped.load() || s_->paused) return 0;
    long long room = s_->opt.readahead - static_cast<long long>(s_->queue.size()) -
                     static_cast<long long>(s_->inflight.size());
    for (const auto& p : paths) {
      if (room <= 0) break;
      if (s_->inflight.count(p) != 0 || s_->queued.count(p) != 0) continue;
      if (s_->fresh(p)) continue;
      s_->queue.push_back(p);
      s_->queued.insert(p);
      ++accepted;
      --room;
    }
  }
  if (accepted > 0) s_->cv.notify_all();
  return accepted;
}

std::optional<Verdict> StabilityProber::take(const std::string& path) {
  std::lock_guard g(s_->lock);
  if (s_->paused) return std::nullopt;
  auto v = s_->fresh(path);
  if (v) {
    auto it = s_->index.find(path);
    s_->cache.erase(it->second);
    s_->index.erase(it);
  }
  return v;
}

std::optional<Verdict> StabilityProber::peek(const std::string& path) {
  std::lock_guard g(s_->lock);
  return s_->fresh(path);
}

Verdict StabilityProber::check_once(const std::string& path) const { return s_->check_once(path); }

void StabilityProber::pause() {
  std::lock_guard g(s_->lock);
  s_->paused = true;
  s_->queue.clear();
  s_->queued.clear();
}

void StabilityProber::resume() {
  std::lock_guard g(s_->lock);
  s_->paused = false;
}

bool StabilityProber::is_paused() const {
  std::lock_guard g(s_->lock);
  return s_->paused;
}

int StabilityProber::inflight_count() const {
  std::lock_guard g(s_->lock);
  return static_cast<int>(s_->queue.size() + s_->inflight.size());
}

std::size_t StabilityProber::cached_count() const {
  std::lock_guard g(s_->lock);
  return s_->cache.size();
}

void StabilityProber::stop() {
  std::vector<State::Worker> threads;
  {
    std::lock_guard g(s_->lock);
    s_->stopped.store(true);
    s_->queue.clear();
    s_->queued.clear();
    threads = std::move(s_->threads);
    s_->threads.clear();
  }
  s_->cv.notify_all();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(sp::PROBER_JOIN_S));
  {
    // One deadline for all: a worker blocked in a hung probe costs the wait
    // once, not once per worker.
    std::unique_lock g(s_->lock);
    s_->cv.wait_until(g, deadline, [&] {
      for (const auto& w : threads) {
        if (!w.ended->load()) return false;
      }
      return true;
    });
  }
  for (auto& w : threads) {
    if (w.ended->load()) {
      w.thread.join();
    } else {
      w.thread.detach();  // blocked in a probe; it ends when the probe returns
    }
  }
}

}  // namespace qv
