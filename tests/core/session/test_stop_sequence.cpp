// Stop's sequence: its lines in order, its phases, and the steps that a
// session without a database, in Light Mode or with the report off leaves out.
#include <gtest/gtest.h>

#include <deque>

#include "core/session/stop_sequence.h"

namespace qv::monitoring {
namespace {

struct FakeWindow {
  std::vector<std::string> log;   // on screen
  std::vector<std::string> file;  // the session log file, until it is closed
  bool file_open = true;
  double clock = 0.0;
  std::deque<bool> worker_waits{true};
  std::deque<bool> flushes{true};
  std::vector<std::string> lines{"1001P0001"};
  bool eol = true;
  std::optional<bool> pilot_manual;
  std::vector<std::string> reports;
  bool snapshot_throws = false;

  StopHooks hooks(bool has_db = true, bool light = false) {
    StopHooks h;
    h.log = [this](const std::string& m) {
      log.push_back(m);
      if (file_open) file.push_back(m);
    };
    h.now = [this] { return clock += 0.25; };
    h.request_worker_stop = [] {};
    h.wait_worker = [this](int) {
      bool ok = worker_waits.front();
      if (worker_waits.size() > 1) worker_waits.pop_front();
      return ok;
    };
    h.tell_pilot = [this](bool manual) { pilot_manual = manual; };
    h.has_db = has_db;
    h.light = light;
    h.flush_db = [this](double) {
      bool ok = flushes.front();
      if (flushes.size() > 1) flushes.pop_front();
      return ok;
    };
    h.session_lines = [this] { return lines; };
    h.shot_count = [](const std::vector<std::string>&) { return 250LL; };
    h.shots_after_stop = [](const std::vector<std::string>&) {
      throw std::runtime_error("no thread");
    };
    h.far_field_summary = [this](const std::vector<std::string>&) {
      log.push_back("🔊 Far field, line 1001P0001 — source 1: 250 shot(s), notional");
      file.push_back(log.back());
    };
    h.eol_enabled = [this] { return eol; };
    h.save_snapshot = [this]() -> std::optional<std::string> {
      if (snapshot_throws) throw std::runtime_error("disk full");
      return std::string("/p/npz/1001P0001/similarity_snapshot.npz");
    };
    h.end_session_log = [this] { file_open = false; };
    h.report = [this](const std::vector<std::string>& l, bool automatic) {
      reports.push_back(l.front() + (automatic ? " unattended" : " offered"));
      log.push_back("report");
    };
    return h;
  }
};

TEST(StopSequence, LinesInOrderAndTheTimingLineLastInTheFile) {
  FakeWindow w;
  w.worker_waits = {false, true};
  w.flushes = {false, false};
  const auto res = run_stop(w.hooks(), false);
  const std::vector<std::string> want = {
      "🛑 Stop requested",
      "Processor still stopping - waiting up to 30 s more...",
      "Database writer busy - waiting up to 30 s for all shots to be committed...",
      "WARNING: database flush timed out; stored shot count may lag behind.",
      "Project DB: 250 shots stored for 1001P0001.",
      "🎯 Shot management findings not started: no thread",
      "Monitoring stopped by user",
      "🔊 Far field, line 1001P0001 — source 1: 250 shot(s), notional",
      "Similarity snapshot saved: /p/npz/1001P0001/similarity_snapshot.npz",
  };
  ASSERT_EQ(w.log.size(), want.size() + 2);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(w.log[i], want[i]);
  EXPECT_EQ(w.log[want.size()].rfind("⏱ Stop took ", 0), 0u);
  EXPECT_NE(w.log[want.size()].find(" s — processor 0.25 s · database flush 0.25 s · shot count "
                                    "0.25 s · far-field summary 0.25 s · similarity save 0.25 s"),
            std::string::npos);
  EXPECT_EQ(w.file.back(), w.log[want.size()]);  // the report's lines reach the screen only
  EXPECT_EQ(w.log.back(), "report");
  EXPECT_EQ(w.reports, (std::vector<std::string>{"1001P0001 offered"}));
  EXPECT_EQ(w.pilot_manual, true);
  EXPECT_EQ(res.phases.size(), 5u);
}

TEST(StopSequence, WorkerThatNeverEndsAndAnAutomaticStop) {
  FakeWindow w;
  w.worker_waits = {false, false};
  w.snapshot_throws = true;
  run_stop(w.hooks(), true);
  EXPECT_EQ(w.log[1], "Processor still stopping - waiting up to 30 s more...");
  EXPECT_EQ(w.log[2],
            "WARNING: processor did not stop cleanly; the End-of-Line report may be incomplete.");
  EXPECT_NE(std::find(w.log.begin(), w.log.end(), "Similarity snapshot save failed: disk full"),
            w.log.end());
  EXPECT_EQ(w.reports, (std::vector<std::string>{"1001P0001 unattended"}));
  EXPECT_EQ(w.pilot_manual, false);
}

TEST(StopSequence, NoDatabaseLightModeAndReportOff) {
  struct Case {
    bool has_db, light, eol;
    bool says_off;
    std::string phases_end;
  };
  const std::vector<Case> cases = {
      {false, false, false, true, "processor 0.25 s · far-field summary 0.25 s"},
      {true, true, false, false, "far-field summary 0.25 s"},
      {true, false, false, true, "far-field summary 0.25 s"},
  };
  for (const auto& c : cases) {
    FakeWindow w;
    w.eol = c.eol;
    run_stop(w.hooks(c.has_db, c.light), false);
    const bool said = std::find(w.log.begin(), w.log.end(), STOP_EOL_OFF) != w.log.end();
    EXPECT_EQ(said, c.says_off);
    EXPECT_TRUE(w.reports.empty());
    EXPECT_EQ(std::count_if(w.log.begin(), w.log.end(),
                            [](const std::string& m) { return m.rfind("Project DB: ", 0) == 0; }),
              c.has_db && !c.light ? 1 : 0);
    const std::string& timing = w.log.back();
    EXPECT_EQ(timing.substr(timing.size() - c.phases_end.size()), c.phases_end);
    EXPECT_FALSE(w.file_open);
  }
}

TEST(StopSequence, NoLinesWrittenStillSavesTheSnapshotButOffersNoReport) {
  FakeWindow w;
  w.lines.clear();
  run_stop(w.hooks(), false);
  EXPECT_NE(std::find(w.log.begin(), w.log.end(),
                      "Similarity snapshot saved: /p/npz/1001P0001/similarity_snapshot.npz"),
            w.log.end());
  EXPECT_TRUE(w.reports.empty());
}

}  // namespace
}  // namespace qv::monitoring
