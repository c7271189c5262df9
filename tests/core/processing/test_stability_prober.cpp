// The stability read-ahead: one decision table with the inline check, a
// bounded expiring cache, a read-ahead that never exceeds its room, and a stop
// that never waits for a hung drive longer than its bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

#include "core/processing/stability_prober.h"
#include "support/gate.h"

namespace qv {
namespace {

using stability_prober::Verdict;
using testsupport::Gate;
using testsupport::wait_until;
using SizeProbe = fs_inventory::SizeProbe;

// A probe that answers from a script and a clock that only moves when the
// prober sleeps.
struct Script {
  std::deque<SizeProbe> answers;
  double clock = 0.0;
  double probe_cost = 0.0;  // clock seconds each probe takes
  std::vector<double> sleeps;
  int probes = 0;
};

StabilityProber scripted(const std::shared_ptr<Script>& s, StabilityProber::Options opt = {}) {
  return StabilityProber(
      [s](const std::string&) {
        ++s->probes;
        s->clock += s->probe_cost;
        SizeProbe p = s->answers.front();
        if (s->answers.size() > 1) s->answers.pop_front();
        return p;
      },
      [s](double seconds) {
        s->sleeps.push_back(seconds);
        s->clock += seconds;
      },
      [s] { return s->clock; }, opt);
}

SizeProbe ok(std::int64_t size) { return SizeProbe{"ok", size}; }

TEST(StabilityCheck, FollowsTheDecisionTable) {
  struct Case {
    const char* what;
    std::vector<SizeProbe> answers;
    double probe_cost;
    Verdict expected;
    int probes;
  };
  const std::vector<Case> cases = {
      {"gone at once", {SizeProbe{"absent", {}}}, 0.0, {"absent", {}, 0.0, "absent"}, 1},
      {"stalled drive", {SizeProbe{"stall", {}}}, 0.0, {"unknown", {}, 0.0, "stall"}, 1},
      {"refused", {SizeProbe{"config", {}}}, 0.0, {"unknown", {}, 0.0, "config"}, 1},
      {"empty file", {ok(0)}, 0.0, {"growing", 0, 0.0, {}}, 1},
      {"settled", {ok(100)}, 0.0, {"stable", 100, 1.5, {}}, 4},
      {"settled after a change", {ok(100), ok(100), ok(200)}, 0.0, {"stable", 200, 2.5, {}}, 6},
      // Slow probes: the time-out is looked at after each answered probe.
      {"time-out after two quiet pauses", {ok(500)}, 2.0, {"stable", 500, 7.0, {}}, 3},
      {"time-out after one quiet pause", {ok(500)}, 2.75, {"growing", 500, 6.0, {}}, 2},
      {"always changing",
       {ok(1), ok(2), ok(3), ok(4), ok(5), ok(6), ok(7), ok(8), ok(9), ok(10), ok(11), ok(12),
        ok(13)},
       0.0,
       {"growing", 12, 5.5, {}},
       12},
  };
  for (const auto& c : cases) {
    auto s = std::make_shared<Script>();
    s->answers.assign(c.answers.begin(), c.answers.end());
    s->probe_cost = c.probe_cost;
    const StabilityProber p = scripted(s);
    EXPECT_EQ(p.check_once("/d/x.segd"), c.expected) << c.what;
    EXPECT_EQ(s->probes, c.probes) << c.what;
    EXPECT_EQ(s->sleeps.size(), static_cast<std::size_t>(c.probes - 1)) << c.what;
  }
}

TEST(StabilityCheck, AStoppedProberProbesOnceAndNeverSleeps) {
  auto s = std::make_shared<Script>();
  s->answers = {ok(100)};
  StabilityProber p = scripted(s);
  p.stop();
  EXPECT_EQ(p.check_once("/d/x.segd"), (Verdict{"unknown", {}, 0.0, "stopped"}));
  EXPECT_EQ(s->probes, 1);
  EXPECT_TRUE(s->sleeps.empty());
}

// A prober whose workers are never started: the cache is filled by hand
// through a worker-less path, evaluated with check_once.
struct CacheFixture {
  std::shared_ptr<double> clock = std::make_shared<double>(1000.0);
  std::shared_ptr<std::atomic<int>> probes = std::make_shared<std::atomic<int>>(0);
  StabilityProber make(StabilityProber::Options opt = {}) {
    opt.stable_threshold = 1;
    return StabilityProber(
        [probes = probes](const std::string&) {
          ++*probes;
          return ok(100);
        },
        [](double) {}, [c = clock] { return *c; }, opt);
  }
};

TEST(StabilityCache, ServesAFreshVerdictOnceAndNothingOlderThanItsLifetime) {
  CacheFixture f;
  StabilityProber p = f.make();
  p.start();
  ASSERT_EQ(p.prime({"/d/a.segd", "/d/b.segd"}), 2);
  ASSERT_TRUE(wait_until([&] { return p.cached_count() == 2; }));
  // Concluded at t = 1000: still served at t + 60, never after.
  *f.clock += 60.0;
  EXPECT_EQ(p.peek("/d/a.segd"), (Verdict{"stable", 100, 1000.0, {}}));
  const auto first = p.take("/d/a.segd");
  EXPECT_TRUE(first);
  EXPECT_EQ(p.take("/d/a.segd"), std::nullopt) << "a verdict describes one moment";
  *f.clock += 0.001;
  EXPECT_EQ(p.cached_count(), 1u) << "an expired entry counts until a lookup drops it";
  EXPECT_EQ(p.peek("/d/b.segd"), std::nullopt);
  EXPECT_EQ(p.cached_count(), 0u);
  p.stop();
}

TEST(StabilityCache, PausedProbersServeNothingButKeepTheirVerdicts) {
  CacheFixture f;
  StabilityProber p = f.make();
  p.start();
  ASSERT_EQ(p.prime({"/d/a.segd"}), 1);
  ASSERT_TRUE(wait_until([&] { return p.cached_count() == 1; }));
  p.pause();
  EXPECT_TRUE(p.is_paused());
  EXPECT_EQ(p.take("/d/a.segd"), std::nullopt);
  EXPECT_EQ(p.prime({"/d/b.segd"}), 0);
  EXPECT_TRUE(p.peek("/d/a.segd")) << "peek ignores the pause";
  p.resume();
  EXPECT_TRUE(p.take("/d/a.segd"));
  p.stop();
  EXPECT_EQ(p.prime({"/d/c.segd"}), 0);
}

TEST(StabilityCache, KeepsTheNewestVerdictsUpToItsCap) {
  CacheFixture f;
  StabilityProber::Options opt;
  opt.readahead = 1000;
  StabilityProber p = f.make(opt);
  p.start();
  std::vector<std::string> paths;
  for (int i = 0; i < 257; ++i) paths.push_back("/d/" + std::to_string(i) + ".segd");
  // Primed one by one so that verdicts are stored in this order.
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(p.prime({paths[i]}), 1);
    ASSERT_TRUE(wait_until([&] { return p.cached_count() == static_cast<std::size_t>(i + 1); }));
  }
  // Storing path 0 again makes it the newest, so path 1 is the one evicted.
  ASSERT_TRUE(p.take(paths[0]));
  ASSERT_EQ(p.prime({paths[0]}), 1);
  ASSERT_TRUE(wait_until([&] { return p.peek(paths[0]).has_value(); }));
  ASSERT_EQ(p.prime({paths[256]}), 1);
  ASSERT_TRUE(wait_until([&] { return p.peek(paths[256]).has_value(); }));
  EXPECT_EQ(p.cached_count(), 256u);
  EXPECT_TRUE(p.peek(paths[0]));
  EXPECT_FALSE(p.peek(paths[1]));
  p.stop();
}

// Workers held in a hung probe until the gate opens.
struct HungDrive {
  std::shared_ptr<Gate> gate = Gate::make();
  std::shared_ptr<std::atomic<int>> probes = std::make_shared<std::atomic<int>>(0);
  StabilityProber make(int workers = 4) {
    StabilityProber::Options opt;
    opt.workers = workers;
    opt.stable_threshold = 1;
    return StabilityProber(
        [g = gate, n = probes](const std::string& path) {
          ++*n;
          if (path.find("raise") != std::string::npos) throw std::runtime_error("probe failed");
          g->wait();
          return ok(100);
        },
        [](double) {}, {}, opt);
  }
};

TEST(StabilityReadAhead, NeverHoldsMoreThanItsRoom) {
  HungDrive d;
  StabilityProber p = d.make();
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("/d/" + std::to_string(i) + ".segd");
  EXPECT_EQ(p.prime(ten), 8);
  EXPECT_EQ(p.prime(ten), 0) << "queued paths are not queued again";
  EXPECT_EQ(p.inflight_count(), 8);
  p.start();
  p.start();  // a second start adds no thread
  ASSERT_TRUE(d.gate->wait_for_waiters(4));
  EXPECT_EQ(d.probes->load(), 4);
  // Pausing empties the queue; the four evaluations under way go on.
  p.pause();
  EXPECT_EQ(p.inflight_count(), 4);
  d.gate->open();
  ASSERT_TRUE(wait_until([&] { return p.cached_count() == 4; }));
  p.resume();
  // Known verdicts are skipped; the room goes to the paths not yet known.
  EXPECT_EQ(p.prime(ten), 6);
  p.stop();
}

TEST(StabilityReadAhead, APathGivenTwiceIsQueuedOnceAndAFailedProbeLeavesNoVerdict) {
  HungDrive d;
  d.gate->open();
  StabilityProber p = d.make(1);
  EXPECT_EQ(p.prime({"/d/raise.segd", "/d/raise.segd", "/d/b.segd"}), 2);
  p.start();
  ASSERT_TRUE(wait_until([&] { return p.peek("/d/b.segd").has_value(); }));
  EXPECT_EQ(p.peek("/d/raise.segd"), std::nullopt);
  EXPECT_EQ(p.cached_count(), 1u);
  EXPECT_EQ(p.prime({"/d/raise.segd"}), 1) << "a failed path may be primed again";
  p.stop();
}

TEST(StabilityReadAhead, StopWaitsForHungWorkersTwoSecondsInAll) {
  HungDrive d;
  StabilityProber p = d.make();
  p.prime({"/d/1.segd", "/d/2.segd", "/d/3.segd", "/d/4.segd"});
  p.start();
  ASSERT_TRUE(d.gate->wait_for_waiters(4));
  const auto t0 = std::chrono::steady_clock::now();
  p.stop();
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(waited, 1.9);
  EXPECT_LT(waited, 4.0) << "one bound for all workers, not one per worker";
  // The abandoned workers store nothing when their probes return.
  d.gate->open();
  ASSERT_TRUE(wait_until([&] { return d.gate->waiting() == 0; }));
  EXPECT_EQ(p.cached_count(), 0u);

  HungDrive never;
  StabilityProber stopped = never.make();
  stopped.stop();
  stopped.start();
  EXPECT_EQ(stopped.prime({"/d/1.segd"}), 0);
  EXPECT_EQ(never.probes->load(), 0) << "start after stop starts nothing";
}

}  // namespace
}  // namespace qv
