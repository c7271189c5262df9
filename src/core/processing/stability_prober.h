// Read-ahead of file stability: while the worker processes one file, a few
// prober threads probe the sizes of the paths that come next and leave one
// Verdict per path in a bounded, expiring cache; the worker takes a cached
// verdict instead of waiting, and works inline when there is none.
//
// It only annotates: it never touches the ingest queue, never processes a file
// and never reorders anything. It reaches the filesystem and the clock only
// through the probe, sleep and clock it is given (the join deadline of `stop`
// alone is measured on the system's monotonic clock).
//
// Threads: one mutex guards the cache, queue, in-flight set, thread list and
// the flags; no probe, sleep or join ever runs under it. `stop` waits for the
// workers PROBER_JOIN_S in all and then abandons any still blocked in a probe:
// they share ownership of the prober's state, so it stays valid until the last
// of them ends, and they store nothing once stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/processing/fs_inventory.h"

namespace qv::stability_prober {

inline constexpr int PROBER_WORKERS = 4;
inline constexpr int PROBER_READAHEAD = 8;
inline constexpr double PROBER_VERDICT_TTL_S = 60.0;
inline constexpr std::size_t PROBER_CACHE_CAP = 256;
inline constexpr double PROBER_JOIN_S = 2.0;

inline constexpr std::string_view STABLE = "stable";
inline constexpr std::string_view GROWING = "growing";
inline constexpr std::string_view ABSENT = "absent";
inline constexpr std::string_view UNKNOWN = "unknown";

// One stability conclusion about one path.
struct Verdict {
  std::string verdict;                       // STABLE, GROWING, ABSENT or UNKNOWN
  std::optional<std::int64_t> size;          // settled size (stable), last size (growing)
  double at = 0.0;                           // when concluded, on the prober's clock
  std::optional<std::string> probe_verdict;  // the probe's own verdict behind absent/unknown
  bool operator==(const Verdict&) const = default;
};

// The prober's settings, fixed at construction.
struct ProberOptions {
  double check_interval = 0.5;  // seconds between two size probes
  int stable_threshold = 3;     // equal successive sizes that make a file stable
  double timeout = 5.0;         // seconds of one evaluation
  int workers = PROBER_WORKERS;
  int readahead = PROBER_READAHEAD;
  double ttl = PROBER_VERDICT_TTL_S;
  std::size_t cap = PROBER_CACHE_CAP;
};

}  // namespace qv::stability_prober

namespace qv {

class StabilityProber {
 public:
  using Verdict = stability_prober::Verdict;
  using Probe = std::function<fs_inventory::SizeProbe(const std::string& path)>;
  using Sleep = std::function<void(double seconds)>;
  using Clock = std::function<double()>;

  using Options = stability_prober::ProberOptions;

  // Stores the collaborators; starts no thread. `sleep` defaults to the
  // system's sleep, `now` to the monotonic clock in seconds.
  explicit StabilityProber(Probe probe, Sleep sleep = {}, Clock now = {}, Options options = {});
  // Stops (bounded by PROBER_JOIN_S).
  ~StabilityProber();
  StabilityProber(const StabilityProber&) = delete;
  StabilityProber& operator=(const StabilityProber&) = delete;

  // Starts the worker threads once; does nothing after stop.
  void start();
  // Queues paths not yet known, up to the free read-ahead room; never blocks.
  int prime(const std::vector<std::string>& paths);
  // A fresh cached verdict, removed as it is read; none while paused.
  std::optional<Verdict> take(const std::string& path);
  // A fresh cached verdict, left in the cache (paused or not).
  std::optional<Verdict> peek(const std::string& path);
  // One evaluation on the calling thread: no thread, queue or cache. Errors of
  // the probe, sleep or clock reach the caller.
  Verdict check_once(const std::string& path) const;
  void pause();
  void resume();
  bool is_paused() const;
  int inflight_count() const;
  std::size_t cached_count() const;
  // Final: stops the workers and waits for them at most PROBER_JOIN_S in all.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace qv
