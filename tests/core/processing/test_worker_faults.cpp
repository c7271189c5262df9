// What the worker must never do: leave a half-written archive, let a re-shot
// overwrite an earlier shot's archive, measure a shot it then refuses, send a
// shot's P/B or QC twice, retry an unreadable file for ever, or read one shot
// under two channel-set layouts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/common/npy.h"
#include "support/file_size_limit.h"
#include "support/processing_line.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using file_processor::INGEST_OK;
using file_processor::INGEST_REJECTED;
using file_processor::INGEST_RETRY;
using testsupport::FileSizeLimit;
using testsupport::Line;
using testsupport::shot_at;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

long long file_count(const fs::path& dir) {
  return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

TEST(WorkerFaults, AFailedArchiveWriteLeavesNoHalfFileAndItsRetrySignalsOnce) {
  Line line;
  line.with_far_field();
  const fs::path archive = line.npz / "shots" / "L001_SP001001_Source1.npz";
  fs::create_directories(archive.parent_path());
  std::ofstream(archive) << "an earlier session's archive";
  const std::string path = line.shot("L001_1001.segd");
  {
    FileSizeLimit full_disk(8 * 1024);  // the archive needs about 25 KB
    EXPECT_THROW(line.proc->process_single_file(path), std::system_error);
  }
  EXPECT_EQ(read_bytes(archive), "an earlier session's archive") << "never a half-written archive";
  EXPECT_EQ(file_count(archive.parent_path()), 1) << "no temporary file left behind";
  EXPECT_TRUE(line.events->pbs.empty()) << "nothing is sent for a shot that was not stored";
  EXPECT_TRUE(line.events->far_fields.empty());
  EXPECT_EQ(line.proc->snapshot_results().at(0).second.n_files, 0);

  ASSERT_EQ(line.proc->process_single_file(path), INGEST_OK);
  EXPECT_EQ(line.events->pbs.size(), 1u) << "the retry sends the shot's P/B once";
  EXPECT_EQ(line.events->far_fields.size(), 1u);
  EXPECT_EQ(npy::read_npz(archive).size(), 6u) << "four traces, metadata and headers";
}

TEST(WorkerFaults, AReShotPointKeepsBothArchives) {
  Line line;
  const std::string first = line.shot("L001_1001.segd");
  const std::string again = line.shot("L001_1001_reshoot.segd");
  ASSERT_EQ(line.proc->process_single_file(first), INGEST_OK);
  {
    // The re-shot's first attempt fails; its retry must not take a third name.
    FileSizeLimit full_disk(8 * 1024);
    EXPECT_THROW(line.proc->process_single_file(again), std::system_error);
  }
  ASSERT_EQ(line.proc->process_single_file(again), INGEST_OK);
  const auto row0 = line.proc->npz_path_of(3, 0);
  const auto row1 = line.proc->npz_path_of(3, 1);
  ASSERT_TRUE(row0 && row1);
  EXPECT_EQ(fs::path(*row0).filename(), "L001_SP001001_Source1.npz");
  EXPECT_EQ(fs::path(*row1).filename(), "L001_SP001001_Source1_R2.npz");
  EXPECT_EQ(file_count(line.npz / "shots"), 2);
  for (const auto& [p, segd] :
       {std::pair{*row0, "L001_1001.segd"}, {*row1, "L001_1001_reshoot.segd"}}) {
    const auto meta = npy::read_npz_array(p, "metadata_json");
    ASSERT_TRUE(meta);
    EXPECT_EQ(pyjson::loads(meta->to_strings().at(0))["segd_file"], segd)
        << "each row points at its own file";
  }
}

TEST(WorkerFaults, AShotRefusedAtTheReferenceCheckHasFedNothing) {
  Line line;
  line.with_far_field();
  line.with_stacks();
  // A reference that holds none of source 1's channels.
  npy::write_npz(line.reference,
                 {{"ref_9", npy::Array::from_float(testsupport::synthetic_traces()[0])}});
  ASSERT_TRUE(line.proc->load_reference_data());
  const std::string path = line.shot("L001_1001.segd");
  ASSERT_EQ(line.proc->process_single_file(path), INGEST_REJECTED);
  EXPECT_EQ(line.proc->reject_reason(path), "source 1's channels are not in the reference");
  EXPECT_TRUE(line.events->pbs.empty());
  EXPECT_TRUE(line.events->far_fields.empty());
  EXPECT_TRUE(line.proc->trace_stacker()->get_status().sources.empty()) << "nothing stacked";
  EXPECT_FALSE(fs::exists(line.npz / "shots"));
  EXPECT_TRUE(line.proc->snapshot_results().empty());
}

TEST(WorkerFaults, AnUnreadableFileIsSaidOnceAndCountedFailedAfterItsRetries) {
  Line line(testsupport::quick_deps());
  const std::string path = (line.segd / "garbled.segd").string();
  std::ofstream(path) << "SEG-D header lost";
  std::vector<FileOutcome> outcomes;
  for (int i = 0; i < file_processor::UNREADABLE_ATTEMPT_CAP; ++i)
    outcomes.push_back(line.proc->_process_file(path));
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), FileOutcome::retry),
            file_processor::UNREADABLE_ATTEMPT_CAP - 1);
  EXPECT_EQ(outcomes.back(), FileOutcome::rejected);
  EXPECT_EQ(line.events->count_logs("⚠️ Failed to process, will retry: garbled.segd"), 1);
  EXPECT_EQ(line.events->count_logs(
                "⛔ Cannot process garbled.segd: still unreadable after 10 attempts (no headers "
                "could be decoded: File too small) - not retrying."),
            1);
  // Counted as a file present but unreadable, and closed for the session.
  const auto failed = line.proc->inventory()->failed_entries();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].verdict, "permanent");
  EXPECT_FALSE(line.proc->ingest()->add(path));
}

TEST(WorkerFaults, OneShotIsReadUnderOneChannelSetRule) {
  // The file holds set 1 (silent) and set 4 (the shot); the installed active
  // number names no set.
  Line line;
  testsupport::SegdSpec spec = testsupport::segd_spec(testsupport::ShotSpec{});
  spec.channel_sets.push_back(testsupport::ChannelSetSpec{
      4, testsupport::CHANNELS, testsupport::RECORD_MS, testsupport::DT_MS});
  const auto base = spec.sample_value;
  spec.sample_value = [base](int set, int ch, std::int64_t k) {
    return set == 4 ? base(set, ch, k) : 0.0f;
  };
  const std::string path = (line.segd / "both.segd").string();
  testsupport::build_segd(spec).write(path);
  const ChannelSet layout{testsupport::CHANNELS, testsupport::RECORD_MS, testsupport::DT_MS};

  // With a set 4: every reader falls back to it.
  channel_sets::set_channel_set_config(ChannelSets{{1, layout}, {4, layout}}, Json(9));
  ASSERT_EQ(line.proc->process_single_file(path), INGEST_OK);
  for (float s : *line.proc->snapshot_results().at(0).second.rows.at(0)) EXPECT_NEAR(s, 1.0, 1e-4);
  EXPECT_EQ(line.events->pbs.size(), 1u);

  // Without one: the shot is refused with one clear reason, never read by a
  // reader that guessed another layout.
  channel_sets::set_channel_set_config(ChannelSets{{1, layout}}, Json(9));
  const std::string other = line.shot("other.segd", shot_at(1002));
  EXPECT_EQ(line.proc->process_single_file(other), INGEST_REJECTED);
  EXPECT_EQ(line.proc->reject_reason(other),
            "the active channel set is not configured and there is no set 4 to fall back on");
}

}  // namespace
}  // namespace qv
