// The history backfill: its work list, its stop and failure rules, its
// background runner with a bounded close, and a pass over a real project
// database whose results equal the live summaries of the same shots.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "core/qc/gun_health_history.h"
#include "gun_health_fixtures.h"
#include "support/line_db.h"
#include "support/project_builder.h"

namespace qv::gun_health {
namespace {

using namespace testing;

// A store in memory that records every call. Each line has two shots of
// guns 1 and 2 of source 1.
struct FakeStore {
  std::vector<std::string> without_history, without_briefs;
  std::string failing_line;
  std::function<void(const std::string&)> on_read;
  std::vector<std::string> calls;
  std::vector<std::pair<std::vector<Json>, std::vector<Json>>> histories;
  int clock = 0;

  HistoryStore store() {
    HistoryStore s;
    s.lines_without_history = [this] { return without_history; };
    s.lines_without_briefs = [this] { return without_briefs; };
    s.shot_rows_for_line = [this](const std::string& line) {
      calls.push_back("read " + line);
      if (on_read) on_read(line);
      if (line == failing_line) throw std::runtime_error("disk gone");
      return std::vector<Json>{shot_row(line, 1), gun_row(line, 1, 1), gun_row(line, 1, 2),
                               shot_row(line, 2), gun_row(line, 2, 1), gun_row(line, 2, 2)};
    };
    s.store_line_history = [this](const std::vector<Json>& g, const std::vector<Json>& l) {
      calls.push_back("history " + l.at(0)["line_name"].get<std::string>());
      histories.emplace_back(g, l);
    };
    s.store_shot_briefs = [this](const std::vector<Json>& b) {
      calls.push_back("briefs " + b.at(0)["line_name"].get<std::string>() + " x" +
                      std::to_string(b.size()));
    };
    s.utcnow = [this] { return "T" + std::to_string(++clock); };
    return s;
  }
};

using Progress = std::vector<std::tuple<long long, long long, std::string>>;

HistoryResult run(FakeStore& fake, Progress* progress = nullptr,
                  const std::atomic<bool>* stop_flag = nullptr) {
  std::atomic<bool> never{false};
  return build_history(fake.store(), one_source(2), stop_flag ? *stop_flag : never,
                       [&](long long k, long long n, const std::string& line) {
                         if (progress) progress->emplace_back(k, n, line);
                       });
}

TEST(HistoryBuilder, NothingToDo) {
  FakeStore fake;
  Progress progress;
  EXPECT_EQ(run(fake, &progress), (HistoryResult{0, ""}));
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(fake.calls.empty());
}

TEST(HistoryBuilder, WholeLinesFirstThenLinesMissingOnlyTheirShotRecords) {
  FakeStore fake;
  fake.without_history = {"L1", "L2"};
  fake.without_briefs = {"L2", "L3"};  // L2 is done once, as a whole line
  Progress progress;
  EXPECT_EQ(run(fake, &progress), (HistoryResult{3, ""}));
  EXPECT_EQ(progress, (Progress{{0, 3, "L1"}, {1, 3, "L2"}, {2, 3, "L3"}}));
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"read L1", "history L1", "briefs L1 x2", "read L2",
                                      "history L2", "briefs L2 x2", "read L3", "briefs L3 x2"}));
  // Gun rows and the line row each take their own reading of the clock.
  const auto& [guns, lines] = fake.histories.at(0);
  ASSERT_EQ(guns.size(), 2u);
  EXPECT_EQ(guns[0]["updated_utc"], "T1");
  EXPECT_EQ(guns[0]["n_shots"], 2);
  EXPECT_EQ(lines.at(0)["updated_utc"], "T2");
  EXPECT_EQ(lines.at(0)["drift_events"], 0);
}

TEST(HistoryBuilder, FailureEndsThePassAndNamesItsKind) {
  FakeStore fake;
  for (int i = 1; i <= 10; ++i) fake.without_history.push_back("L" + std::to_string(i));
  fake.failing_line = "L5";
  EXPECT_EQ(run(fake), (HistoryResult{4, "std::runtime_error: disk gone"}));
  EXPECT_EQ(fake.calls.back(), "read L5");
  EXPECT_EQ(std::count_if(fake.calls.begin(), fake.calls.end(),
                          [](const std::string& c) { return c.rfind("read", 0) == 0; }),
            5);
}

TEST(HistoryBuilder, StopIsTakenAfterTheLineInProgress) {
  FakeStore fake;
  for (int i = 1; i <= 10; ++i) fake.without_history.push_back("L" + std::to_string(i));
  std::atomic<bool> stop{false};
  fake.on_read = [&](const std::string& line) {
    if (line == "L3") stop = true;
  };
  EXPECT_EQ(run(fake, nullptr, &stop), (HistoryResult{3, ""}));
  EXPECT_EQ(fake.calls.back(), "briefs L3 x2");
}

// ---- the background runner ----------------------------------------------------------------

// A read that waits until the test lets it go.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = false, done = false;
  void enter_and_wait() {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  template <class P>
  bool wait_for(P pred) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), pred);
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

struct Reports {
  std::mutex m;
  std::condition_variable cv;
  Progress progress;
  std::vector<HistoryResult> finished;
  void attach(HistoryRunner& r) {
    r.set_progress([this](long long k, long long n, const std::string& line) {
      std::lock_guard lock(m);
      progress.emplace_back(k, n, line);
    });
    r.set_finished([this](long long done, const std::string& error) {
      std::lock_guard lock(m);
      finished.push_back({done, error});
      cv.notify_all();
    });
  }
  bool wait_finished(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished.size() >= n; });
  }
};

TEST(HistoryRunner, RunsPassesInTheBackgroundAndStopsBetweenLines) {
  auto fake = std::make_shared<FakeStore>();
  for (int i = 1; i <= 10; ++i) fake->without_history.push_back("L" + std::to_string(i));
  auto gate = std::make_shared<Gate>();
  fake->on_read = [gate](const std::string& line) {
    if (line == "L3") gate->enter_and_wait();
  };
  HistoryRunner runner(fake->store(), one_source(2));
  Reports reports;
  reports.attach(runner);

  ASSERT_TRUE(runner.start());
  ASSERT_TRUE(gate->wait_for([&] { return gate->entered; }));
  EXPECT_TRUE(runner.running());
  EXPECT_FALSE(runner.start());  // one pass at a time
  runner.stop();
  gate->release();
  ASSERT_TRUE(reports.wait_finished(1));
  EXPECT_EQ(reports.finished[0], (HistoryResult{3, ""}));
  EXPECT_EQ(reports.progress.back(), (std::tuple<long long, long long, std::string>{2, 10, "L3"}));

  // After its report, a new pass reads its work list afresh.
  fake->on_read = nullptr;
  fake->without_history = {"L9"};
  ASSERT_TRUE(runner.start());
  ASSERT_TRUE(reports.wait_finished(2));
  EXPECT_EQ(reports.finished[1], (HistoryResult{1, ""}));
}

// Closing the project must not wait for a line whose rows a stalled drive
// still delivers, nor hear from that pass afterwards.
TEST(HistoryRunner, CloseWaitsABoundedTimeAndCutsOffTheReports) {
  auto fake = std::make_shared<FakeStore>();
  fake->without_history = {"L1", "L2"};
  auto gate = std::make_shared<Gate>();
  auto briefs_stored = std::make_shared<std::atomic<int>>(0);
  fake->on_read = [gate](const std::string&) { gate->enter_and_wait(); };
  HistoryStore store = fake->store();
  store.store_shot_briefs = [briefs_stored, gate](const std::vector<Json>&) {
    ++*briefs_stored;
    std::lock_guard lock(gate->m);
    gate->done = true;
    gate->cv.notify_all();
  };

  Reports reports;
  {
    HistoryRunner runner(store, one_source(2));
    reports.attach(runner);
    ASSERT_TRUE(runner.start());
    ASSERT_TRUE(gate->wait_for([&] { return gate->entered; }));
    EXPECT_FALSE(runner.close(0.05));  // the read is still held
    EXPECT_FALSE(runner.start());      // closed for good
  }                                    // destroyed while its thread still reads
  gate->release();
  ASSERT_TRUE(gate->wait_for([&] { return gate->done; }));
  // The line in progress completes its writes; the next one is not started.
  EXPECT_EQ(*briefs_stored, 1);
  std::lock_guard lock(reports.m);
  EXPECT_TRUE(reports.finished.empty());
}

// ---- against a real project database --------------------------------------------------------

struct StoredShots {
  reporttest::LineDb db;
  LineAccumulator live{one_source(4)};

  // Stores the shot through add_shot and feeds its returned rows to `live`.
  void shoot(const std::string& line, double sp, std::function<bool(int)> fired = {}) {
    testsupport::ShotSpec s;
    s.line = line;
    s.shot_point = sp;
    s.current_source = 1;
    s.nav_mask = "0001";
    s.fired = std::move(fired);
    s.date_time = "2024-03-05T12:00:" + std::to_string(10 + static_cast<int>(sp) % 40);
    const auto rows = db.db().add_shot("/data/" + line + ".segd", testsupport::shot_headers(s),
                                       std::nullopt, std::map<long long, long long>{{1, 1}});
    live.add_rows(rows_from(rows));
  }
};

std::vector<Json> sorted(std::vector<Json> rows) {
  for (Json& r : rows) r.erase("updated_utc");
  std::sort(rows.begin(), rows.end(),
            [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
  return rows;
}

TEST(HistoryBuilder, BackfillFromStoredShotsEqualsTheLiveSummaries) {
  StoredShots shots;
  for (double sp : {101, 102, 103})
    shots.shoot("1001P1", sp, [&](int g) { return g != 2 || sp != 102; });
  shots.shoot("1002P1", 201);
  shots.shoot("Off-Line", 5);
  ASSERT_TRUE(shots.db.db().flush());
  // 1002P1 was summarised before per-shot records existed.
  shots.db.db().store_line_history({}, shots.live.line_records("1002P1", "2024-03-06T00:00:00"));
  ASSERT_TRUE(shots.db.db().flush());

  auto db = std::shared_ptr<ProjectDatabase>(&shots.db.db(), [](ProjectDatabase*) {});
  std::atomic<bool> stop{false};
  EXPECT_EQ(build_history(history_store(db), one_source(4), stop), (HistoryResult{2, ""}));
  ASSERT_TRUE(db->flush());

  EXPECT_EQ(sorted(db->gun_line_stats()), sorted(shots.live.gun_records("1001P1")));
  const auto lines = db->line_summaries();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(sorted({only(lines, "line_name", "1001P1")}),
            sorted(shots.live.line_records("1001P1")));
  EXPECT_EQ(only(lines, "line_name", "1002P1")["updated_utc"], "2024-03-06T00:00:00");  // kept
  EXPECT_EQ(sorted(db->shot_briefs({"1001P1", "1002P1"})), sorted(shots.live.shot_records()));
  const Json shot102 = only(db->shot_briefs({"1001P1"}), "shot_point", 102.0);
  EXPECT_EQ(shot102["guns"], R"({"2": "n"})");

  EXPECT_TRUE(db->lines_without_history().empty());
  EXPECT_TRUE(db->lines_without_briefs().empty());
}

TEST(HistoryBuilder, LineThatFailedIsOfferedAgainByTheNextPass) {
  StoredShots shots;
  for (const char* line : {"A", "B", "C"}) shots.shoot(line, 1);
  ASSERT_TRUE(shots.db.db().flush());
  auto db = std::shared_ptr<ProjectDatabase>(&shots.db.db(), [](ProjectDatabase*) {});
  HistoryStore store = history_store(db);
  const auto read = store.shot_rows_for_line;
  store.shot_rows_for_line = [read](const std::string& line) {
    if (line == "B") throw std::runtime_error("network share lost");
    return read(line);
  };
  std::atomic<bool> stop{false};
  EXPECT_EQ(build_history(store, one_source(4), stop),
            (HistoryResult{1, "std::runtime_error: network share lost"}));
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(db->lines_without_history(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(build_history(history_store(db), one_source(4), stop), (HistoryResult{2, ""}));
}

}  // namespace
}  // namespace qv::gun_health
