// The worker's ingest: a stalled or refused drive is never a missing file,
// the sweep brings back every file on disk that is not ingested, carried
// failures are re-checked within a budget, and a file is attempted only once
// its size has settled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/gate.h"
#include "support/processing_line.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using fs_inventory::ScanResult;
using fs_inventory::SizeProbe;
using testsupport::Line;
using Paths = std::vector<std::string>;

// Hand-driven collaborators: a steady clock that moves only when the worker
// pauses or a probe takes time, scripted listings and scripted size probes.
struct Drive {
  std::shared_ptr<double> clock = std::make_shared<double>(500.0);
  std::shared_ptr<std::deque<ScanResult>> listings = std::make_shared<std::deque<ScanResult>>();
  std::shared_ptr<std::map<std::string, std::deque<SizeProbe>>> sizes =
      std::make_shared<std::map<std::string, std::deque<SizeProbe>>>();
  std::shared_ptr<double> probe_cost = std::make_shared<double>(0.0);
  std::shared_ptr<int> probes = std::make_shared<int>(0);
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();  // prober threads probe too

  FileProcessorDeps deps() const {
    FileProcessorDeps d = FileProcessorDeps::defaults();
    d.steady_now = [c = clock] { return *c; };
    d.idle_wait = [c = clock](double s) {
      *c += s;
      return false;
    };
    d.scan = [l = listings](const std::string&) {
      ScanResult r = l->front();
      if (l->size() > 1) l->pop_front();
      return r;
    };
    d.probe = [s = sizes, c = clock, cost = probe_cost, n = probes,
               m = mutex](const std::string& path) {
      std::lock_guard lock(*m);
      ++*n;
      *c += *cost;
      auto& q = (*s)[path];
      if (q.empty()) return SizeProbe{"absent", std::nullopt};
      SizeProbe p = q.front();
      if (q.size() > 1) q.pop_front();
      return p;
    };
    return d;
  }
  void answer(const std::string& path, std::vector<SizeProbe> answers) const {
    std::lock_guard lock(*mutex);
    (*sizes)[path] = std::deque<SizeProbe>(answers.begin(), answers.end());
  }
};

// Pauses that ask the worker for a stop, as a Stop pressed meanwhile.
struct StopAtPause {
  std::shared_ptr<FileProcessor*> worker = std::make_shared<FileProcessor*>(nullptr);
  FileProcessorDeps deps(FileProcessorDeps d) const {
    d.idle_wait = [w = worker](double) {
      (*w)->request_stop();
      return true;
    };
    return d;
  }
  void attach(const Line& line) const { *worker = line.proc.get(); }
};

SizeProbe ok(std::int64_t n) { return SizeProbe{"ok", n}; }
ScanResult listing(std::string_view status, Paths files,
                   std::vector<std::pair<std::string, std::string>> errors = {}) {
  return ScanResult{std::string(status), std::move(files), std::move(errors)};
}

TEST(WorkerIngest, FilesComeInNaturalOrderOnceEach) {
  Line line;
  const Paths given = {"/d/L1_10.segd", "/d/l1_8.segd", "/d/L1_9.segd", "/d/L1_10.segd"};
  EXPECT_EQ(line.proc->_sort_files(given),
            (Paths{"/d/l1_8.segd", "/d/L1_9.segd", "/d/L1_10.segd"}));
  ASSERT_TRUE(line.proc->configure(line.segd.string(), line.reference.string(), false));
  EXPECT_EQ(line.proc->_sort_files(given),
            (Paths{"/d/L1_10.segd", "/d/L1_9.segd", "/d/l1_8.segd"}));
}

TEST(WorkerIngest, AnIncompleteListingBacksTheSweepOffAndPausesTheReadAhead) {
  Drive drive;
  Line line(drive.deps());
  *drive.listings = {
      listing("unavailable", {}, {{"/d", "stall"}, {"/d/a", "stall"}, {"/d/b", "config"}}),
      listing("partial", {}), listing("unavailable", {}, {{"/d", "stall"}}), listing("ok", {}),
      listing("ok", {})};
  line.proc->start_readahead();
  std::vector<double> periods;
  for (int i = 0; i < 5; ++i) {
    line.proc->_scan_folder();
    periods.push_back(line.proc->sweep_interval());
    if (i == 0) {
      EXPECT_TRUE(line.proc->prober()->is_paused());
    }
  }
  EXPECT_EQ(periods, (std::vector<double>{60, 120, 120, 30, 30}));
  EXPECT_EQ(
      line.events->count_logs(
          "⚠️ Drive stalled - folder listing unavailable (config, stall); retrying in 60s. "
          "File counts are NOT authoritative while this persists."),
      1);
  EXPECT_EQ(line.events->count_logs("⚠️ Drive stalled - folder listing partial (unknown); "
                                    "retrying in 120s."),
            1);
  EXPECT_EQ(line.events->count_logs("⚠️ Drive stalled - folder listing"), 3);
  EXPECT_EQ(line.events->count_logs("✅ Drive responsive again - folder listing complete"), 1);
  EXPECT_FALSE(line.proc->fs_degraded());
  EXPECT_FALSE(line.proc->prober()->is_paused());
  line.proc->stop_readahead();
}

TEST(WorkerIngest, SweepsBringBackFilesOnDiskButOnlyTrustCompleteListings) {
  Drive drive;
  Line line(drive.deps());
  line.proc->set_output_dir(line.npz.string());
  const auto inv = line.proc->inventory();
  const auto queue = line.proc->ingest();

  *drive.listings = {listing("partial", {"/d/1.segd"})};
  EXPECT_EQ(line.proc->_reconcile_sweep(100.0), 0);
  EXPECT_EQ(line.proc->last_sweep(), 100.0);
  EXPECT_EQ(inv->state_of("/d/1.segd"), "seen") << "a new file becomes known all the same";
  EXPECT_EQ(queue->size(), 0u);
  EXPECT_FALSE(fs::exists(line.npz / ".segd_inventory.json"));

  // A complete listing: the unknown and the failed come back, the rejected
  // do not, a processed one still held as seen is closed without a count.
  line.proc->set_processing_state(file_processor::ProcessingState::monitoring);
  const std::string done = line.shot("done.segd");
  ASSERT_EQ(line.proc->process_single_file(done), file_processor::INGEST_OK);
  inv->mark_failed("/d/2.segd", "stall");
  inv->mark_failed("/d/3.segd", "permanent");
  queue->reject("/d/3.segd");
  *drive.listings = {listing("ok", {"/d/1.segd", "/d/2.segd", "/d/3.segd", done})};
  EXPECT_EQ(line.proc->_reconcile_sweep(), 2);
  EXPECT_EQ(queue->snapshot(), (Paths{"/d/1.segd", "/d/2.segd"}));
  EXPECT_EQ(inv->state_of(done), "ingested");
  EXPECT_EQ(line.events->count_logs(
                "🔁 Reconciliation sweep re-queued 2 file(s) present on disk but not yet ingested"),
            1);
  EXPECT_TRUE(fs::exists(line.npz / ".segd_inventory.json"));

  // Nothing new: the side file is written, nothing is said.
  const auto logged = line.events->logs.size();
  EXPECT_EQ(line.proc->_reconcile_sweep(), 0);
  EXPECT_EQ(line.events->logs.size(), logged);
}

TEST(WorkerIngest, ASideFileThatCannotBeWrittenIsSaidOncePerSession) {
  Drive drive;
  Line line(drive.deps());
  *drive.listings = {listing("ok", {})};
  line.proc->_reconcile_sweep();  // no output folder: nothing written, nothing said
  line.proc->set_output_dir((line.dir / "no" / "such" / "folder").string());
  line.proc->_reconcile_sweep();
  line.proc->_reconcile_sweep();
  const std::string warning = "⚠️ Could not write inventory sidecar";
  EXPECT_EQ(line.events->count_logs(warning), 1);
  line.proc->reset_session_state();
  line.proc->_reconcile_sweep();
  EXPECT_EQ(line.events->count_logs(warning), 2);
}

TEST(WorkerIngest, CarriedFailuresAreRecheckedWithinABudget) {
  Drive drive;
  Line line(drive.deps());
  const auto inv = line.proc->inventory();
  for (const char* p : {"/d/back.segd", "/d/gone.segd", "/d/stalled.segd"}) {
    for (int i = 0; i < 6; ++i) inv->mark_failed(p, "stall", 7.0, "L1");
  }
  drive.answer("/d/back.segd", {ok(100)});
  drive.answer("/d/stalled.segd", {SizeProbe{"stall", std::nullopt}});
  line.proc->ingest()->add("/d/gone.segd");
  EXPECT_EQ(line.proc->_reprobe_carried_failures(), std::make_tuple(1, 1, 1));
  EXPECT_EQ(line.events->count_logs("🔍 Re-checked 3 carried-over unreadable file(s): 1 recovered, "
                                    "1 gone, 1 still unreadable"),
            1);
  EXPECT_EQ(line.proc->ingest()->snapshot(), (Paths{"/d/back.segd"}));
  EXPECT_EQ(inv->state_of("/d/back.segd"), "seen");
  EXPECT_EQ(inv->state_of("/d/gone.segd"), "seen");
  const auto failed = inv->failed_entries();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].path, "/d/stalled.segd") << "a stall never counts as gone";
  EXPECT_TRUE(inv->due("/d/stalled.segd"));

  // Slow probes: the budget runs out after two of five entries.
  Drive slow;
  Line other(slow.deps());
  *slow.probe_cost = 8.0;
  for (int i = 0; i < 5; ++i) {
    other.proc->inventory()->mark_failed("/d/" + std::to_string(i), "stall");
    slow.answer("/d/" + std::to_string(i), {SizeProbe{"stall", std::nullopt}});
  }
  const auto before = other.proc->inventory()->failed_entries();
  other.proc->_reprobe_carried_failures();
  EXPECT_EQ(*slow.probes, 2);
  EXPECT_EQ(
      other.events->count_logs("🔍 3 carried-over unreadable file(s) not re-checked (startup "
                               "budget reached) - the reconciliation sweep will revisit them"),
      1);
  const auto after = other.proc->inventory()->failed_entries();
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[0].attempts, 0) << "probed and still unreadable: due at once";
  for (int i = 2; i < 5; ++i)
    EXPECT_EQ(after[i], before[i]) << "skipped entries keep their retry time";

  // A stop before the re-check: nothing is probed, only the skipped line.
  Drive stopped;
  Line third(stopped.deps());
  third.proc->inventory()->mark_failed("/d/x", "stall");
  third.proc->request_stop();
  third.proc->_reprobe_carried_failures();
  EXPECT_EQ(*stopped.probes, 0);
  EXPECT_EQ(third.events->count_logs("🔍 1 carried-over unreadable file(s) not re-checked"), 1);
  EXPECT_EQ(third.events->count_logs("Re-checked"), 0);
}

TEST(WorkerIngest, AFailureIsRecordedWithTheShotPointItsHeaderGives) {
  Line line;
  const std::string path = line.shot("L001_1234.segd", testsupport::shot_at(1234));
  line.proc->_record_ingest_failure(path);
  std::ofstream(path, std::ios::trunc) << "garbled";
  line.proc->_record_ingest_failure(path, fs_inventory::PERMANENT);
  const auto failed = line.proc->inventory()->failed_entries();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].verdict, "permanent");
  EXPECT_EQ(failed[0].attempts, 2);
  EXPECT_EQ(failed[0].sp, 1234.0);
  EXPECT_EQ(failed[0].line_name, "L001");
}

TEST(StabilityVerdict, TheInlineCheckFollowsTheDecisionTable) {
  struct Case {
    const char* what;
    std::vector<SizeProbe> answers;
    double probe_cost;
    std::string verdict;
    int probes;
  };
  const std::vector<Case> cases = {
      {"settles after a change", {ok(100), ok(200)}, 0.0, "stable", 5},
      {"keeps growing",
       {ok(1), ok(2), ok(3), ok(4), ok(5), ok(6), ok(7), ok(8), ok(9), ok(10), ok(11), ok(12),
        ok(13)},
       0.0,
       "growing",
       12},
      {"slow probes, third answer past the time-out", {ok(500)}, 2.0, "stable", 3},
      {"slow probes, second answer past the time-out", {ok(500)}, 2.75, "growing", 2},
      {"empty", {ok(0)}, 0.0, "growing", 1},
      {"deleted", {SizeProbe{"absent", std::nullopt}}, 0.0, "absent", 1},
  };
  for (const auto& c : cases) {
    Drive drive;
    Line line(drive.deps());
    drive.answer("/d/x.segd", c.answers);
    *drive.probe_cost = c.probe_cost;
    EXPECT_EQ(line.proc->_check_file_stability("/d/x.segd"), c.verdict) << c.what;
    EXPECT_EQ(*drive.probes, c.probes) << c.what;
  }
}

TEST(StabilityVerdict, ADriveThatDoesNotAnswerIsUnknownAndSaysWhy) {
  Drive drive;
  Line line(drive.deps());
  drive.answer("/d/refused.segd", {SizeProbe{"config", std::nullopt}});
  EXPECT_EQ(line.proc->_check_file_stability("/d/refused.segd"), "unknown");
  EXPECT_EQ(line.proc->last_probe_verdict(), "config");
  drive.answer("/d/hung.segd", {SizeProbe{"unknown", std::nullopt}});
  EXPECT_EQ(line.proc->_check_file_stability("/d/hung.segd"), "unknown");
  EXPECT_EQ(line.proc->last_probe_verdict(), "unknown");
  // A stop during a pause ends the check before the next probe.
  drive.answer("/d/x.segd", {ok(10)});
  StopAtPause stop;
  Line with_stop(stop.deps(drive.deps()));
  stop.attach(with_stop);
  const int before = *drive.probes;
  EXPECT_EQ(with_stop.proc->_check_file_stability("/d/x.segd"), "unknown");
  EXPECT_EQ(*drive.probes, before + 1);
  EXPECT_EQ(with_stop.proc->last_probe_verdict(), "stall") << "a stop says nothing of the drive";
}

TEST(StabilityVerdict, ACachedVerdictIsTrustedOnlyAsFarAsItGoes) {
  Drive drive;
  Line line(drive.deps());
  drive.answer("/d/same.segd", {ok(1000)});
  drive.answer("/d/moved.segd", {ok(1000)});
  drive.answer("/d/refused.segd", {SizeProbe{"config", std::nullopt}});
  line.proc->set_stability_timing(0.001, 5.0);
  line.proc->start_readahead();
  const auto prober = line.proc->prober();
  ASSERT_EQ(prober->prime({"/d/same.segd", "/d/moved.segd", "/d/refused.segd"}), 3);
  ASSERT_TRUE(testsupport::wait_until([&] { return prober->cached_count() == 3; }));

  int before = *drive.probes;  // the prober's threads are idle now
  EXPECT_EQ(line.proc->_stability_verdict("/d/same.segd"), "stable");
  EXPECT_EQ(*drive.probes, before + 1) << "one confirming probe instead of four";
  drive.answer("/d/moved.segd", {ok(1200)});
  before = *drive.probes;
  EXPECT_EQ(line.proc->_stability_verdict("/d/moved.segd"), "stable");
  EXPECT_EQ(*drive.probes, before + 1 + 4) << "a size that moved is checked inline afresh";
  EXPECT_EQ(line.proc->_stability_verdict("/d/refused.segd"), "unknown");
  EXPECT_EQ(line.proc->last_probe_verdict(), "config");
  before = *drive.probes;
  line.proc->_stability_verdict("/d/same.segd");
  EXPECT_EQ(*drive.probes, before + 4) << "a cached verdict is never served twice";

  // A degraded drive pauses the read-ahead: every verdict is inline.
  line.proc->_apply_fs_degraded(true);
  EXPECT_TRUE(prober->is_paused());
  EXPECT_EQ(prober->prime({"/d/other.segd"}), 0);
  line.proc->stop_readahead();
  EXPECT_EQ(line.proc->prober(), nullptr);

  line.proc->set_readahead_enabled(false);
  line.proc->start_readahead();
  EXPECT_EQ(line.proc->prober(), nullptr);
  line.proc->_apply_fs_degraded(true);
  EXPECT_TRUE(line.proc->fs_degraded());
}

TEST(StabilityVerdict, AGroupOfFilesSharesItsPausesAndEachIsConfirmedAtItsTurn) {
  Drive drive;
  Line line(drive.deps());
  line.proc->set_readahead_enabled(false);
  drive.answer("/d/a.segd", {ok(100)});
  drive.answer("/d/b.segd", {ok(200)});
  drive.answer("/d/moved.segd", {ok(300), ok(300), ok(300), ok(300), ok(350)});
  std::vector<SizeProbe> growing;
  for (int n = 1; n <= 40; ++n) growing.push_back(ok(n));
  drive.answer("/d/growing.segd", growing);
  drive.answer("/d/empty.segd", {ok(0)});
  const Paths group = {"/d/a.segd",       "/d/b.segd",     "/d/moved.segd",
                       "/d/growing.segd", "/d/empty.segd", "/d/gone.segd"};

  const double t0 = *drive.clock;
  EXPECT_EQ(line.proc->_settle_group(group), 3);
  EXPECT_DOUBLE_EQ(*drive.clock - t0, 1.5) << "three pauses for the whole group, not per file";
  EXPECT_EQ(*drive.probes, 4 * 4 + 1 + 1) << "four probes a file; empty and gone once";
  EXPECT_EQ(line.proc->_settle_group({"/d/a.segd", "/d/b.segd"}), 0);
  EXPECT_EQ(*drive.probes, 4 * 4 + 1 + 1) << "settled paths are not probed again";
  drive.answer("/d/later.segd", {ok(900)});
  EXPECT_EQ(line.proc->_settle_group({"/d/a.segd"}, {"/d/later.segd"}), 0);
  EXPECT_EQ(*drive.probes, 4 * 4 + 1 + 1) << "paths further on wait for a batch that needs them";

  struct Turn {
    const char* path;
    std::string verdict;
    int probes;
  };
  const std::vector<Turn> turns = {
      {"/d/a.segd", "stable", 1},         {"/d/b.segd", "stable", 1},
      {"/d/moved.segd", "stable", 1 + 4},  // its size moved: the inline check afresh
      {"/d/growing.segd", "growing", 12},  // the inline check's own 5 s
      {"/d/empty.segd", "growing", 1},    {"/d/gone.segd", "absent", 1},
      {"/d/a.segd", "stable", 4},  // a settled size serves one turn only
  };
  for (const auto& t : turns) {
    const int before = *drive.probes;
    EXPECT_EQ(line.proc->_stability_verdict(t.path), t.verdict) << t.path;
    EXPECT_EQ(*drive.probes - before, t.probes) << t.path;
  }

  // A settled size older than a cached verdict may be is checked afresh.
  drive.answer("/d/old.segd", {ok(700)});
  drive.answer("/d/old2.segd", {ok(700)});
  ASSERT_EQ(line.proc->_settle_group({"/d/old.segd", "/d/old2.segd"}), 2);
  *drive.clock += stability_prober::PROBER_VERDICT_TTL_S + 1.0;
  const int before = *drive.probes;
  EXPECT_EQ(line.proc->_stability_verdict("/d/old.segd"), "stable");
  EXPECT_EQ(*drive.probes - before, 4);
}

TEST(StabilityVerdict, AGroupEndsAtADriveThatDoesNotAnswerOrAStop) {
  Drive drive;
  Line line(drive.deps());
  line.proc->set_readahead_enabled(false);
  drive.answer("/d/a.segd", {ok(100)});
  drive.answer("/d/hung.segd", {SizeProbe{"stall", std::nullopt}});
  drive.answer("/d/c.segd", {ok(100)});
  const double t0 = *drive.clock;
  EXPECT_EQ(line.proc->_settle_group({"/d/a.segd", "/d/hung.segd", "/d/c.segd"}), 0);
  EXPECT_EQ(*drive.probes, 2) << "no probe after the one that did not answer";
  EXPECT_EQ(*drive.clock, t0) << "and no pause";
  EXPECT_TRUE(line.proc->inventory()->failed_entries().empty())
      << "the turn records, not the group";

  StopAtPause stop;
  Line stopping(stop.deps(drive.deps()));
  stop.attach(stopping);
  const int before = *drive.probes;
  EXPECT_EQ(stopping.proc->_settle_group({"/d/a.segd", "/d/c.segd"}), 0);
  EXPECT_EQ(*drive.probes - before, 2) << "one round, then the stop";
}

TEST(StabilityVerdict, AStopDuringTheWaitIsNeitherAFailureNorAStall) {
  // Stop while a file's size is being watched: nothing is known of the file,
  // so it must not show as unreadable nor as a stalled drive.
  Drive drive;
  StopAtPause stop;
  Line line(stop.deps(drive.deps()));
  stop.attach(line);
  line.proc->set_readahead_enabled(false);
  const std::string path = line.shot("L001_1001.segd");
  drive.answer(path, {ok(100)});
  line.proc->ingest()->add(path);
  const auto batch = line.proc->ingest()->next_batch(
      10, [](const std::string&) { return true; }, [](const std::string&) { return true; });
  ASSERT_EQ(batch, Paths{path});
  EXPECT_EQ(line.proc->_process_file(path), FileOutcome::deferred);
  EXPECT_TRUE(line.proc->inventory()->failed_entries().empty());
  EXPECT_FALSE(line.proc->ingest()->contains(path)) << "left as a path the batch never reached";
  EXPECT_EQ(line.events->count_logs("📊 Processing: L001_1001.segd"), 0);

  // A drive that really stalls is still recorded after a stop-cut check.
  line.proc->_clear_stop();
  drive.answer(path, {SizeProbe{"stall", std::nullopt}});
  EXPECT_EQ(line.proc->_process_file(path), FileOutcome::stalled);
  EXPECT_EQ(line.proc->inventory()->failed_entries().size(), 1u);
}

TEST(StabilityVerdict, AStalledDriveGivesAStallAndARetryNeverAnAbsentFile) {
  // The real bounded probe on a drive that hangs until released.
  auto gate = testsupport::Gate::make();
  FileProcessorDeps d = FileProcessorDeps::defaults();
  d.probe = [gate](const std::string& path) {
    return fs_inventory::probe_size(path, 0.05, [gate](const std::string&) -> std::int64_t {
      gate->wait();
      return 0;
    });
  };
  Line hung(d);
  const std::string path = hung.shot("L001_1001.segd");
  EXPECT_EQ(hung.proc->_process_file(path), FileOutcome::stalled);
  EXPECT_EQ(hung.events->count_logs("🗑️"), 0);
  EXPECT_TRUE(hung.proc->ingest()->contains(path)) << "put back for a later try";
  ASSERT_EQ(hung.proc->inventory()->failed_entries().size(), 1u);
  EXPECT_EQ(hung.proc->inventory()->failed_entries()[0].verdict, "unknown");
  gate->open();

  Drive drive;
  Line stalled(drive.deps());
  const std::string p2 = stalled.shot("L001_1001.segd");
  drive.answer(p2, {SizeProbe{"stall", std::nullopt}});
  EXPECT_EQ(stalled.proc->_process_file(p2), FileOutcome::stalled);
  EXPECT_EQ(stalled.proc->inventory()->failed_entries().at(0).verdict, "stall");

  // A refused access needs an operator: said once, still never dropped.
  drive.answer(p2, {SizeProbe{"config", std::nullopt}});
  EXPECT_EQ(stalled.proc->_process_file(p2), FileOutcome::stalled);
  EXPECT_EQ(stalled.proc->_process_file(p2), FileOutcome::stalled);
  EXPECT_EQ(stalled.events->count_logs("🔒 Permission denied reading L001_1001.segd - this will "
                                       "not clear on its own; check share credentials and access "
                                       "rights"),
            1);
  EXPECT_TRUE(stalled.proc->ingest()->contains(p2));

  // Gone for real: dropped without an attempt, queue and inventory untouched.
  drive.answer(p2, {SizeProbe{"absent", std::nullopt}});
  EXPECT_EQ(stalled.proc->_process_file(p2), FileOutcome::absent);
  EXPECT_EQ(stalled.events->count_logs("🗑️ File no longer on disk, dropping: L001_1001.segd"),
            1);
}

}  // namespace
}  // namespace qv
