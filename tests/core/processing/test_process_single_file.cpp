// One attempt at one SEG-D file, end to end on synthetic shots: what a good
// shot leaves behind, and every way the attempt can end otherwise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/common/pyjson.h"
#include "core/processing/shot_npz.h"
#include "support/processing_line.h"
#include "support/python.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using file_processor::INGEST_OK;
using file_processor::INGEST_REJECTED;
using file_processor::INGEST_RETRY;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::Line;
using testsupport::ShotSpec;

TEST(ProcessSingleFile, AGoodShotLeavesItsRowArchiveAndSignals) {
  Line line;
  line.with_far_field();
  line.with_hydrophone_qc();
  line.with_stacks();
  const std::string path = line.shot("L001_1001.segd");
  ASSERT_EQ(line.proc->process_single_file(path), INGEST_OK);

  EXPECT_THAT(line.events->decoded, ElementsAre(path));
  EXPECT_THAT(line.events->mask_mappings, ElementsAre(std::vector<long long>{3}));
  const auto results = line.proc->snapshot_results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, 3) << "the row goes under the nav mask, not the source";
  const SimilarityRecord& rec = results[0].second;
  EXPECT_EQ(rec.channels, (std::vector<long long>{1, 2, 3, 4}));
  EXPECT_EQ(rec.channel_range, "1-4");
  EXPECT_EQ(rec.source_id, 1);
  EXPECT_EQ(rec.files, (std::vector<std::string>{"L001_1001.segd"}));
  EXPECT_EQ(rec.shot_points, (std::vector<std::optional<double>>{1001.0}));
  ASSERT_EQ(rec.rows.size(), 1u);
  for (float s : *rec.rows[0]) EXPECT_NEAR(s, 1.0, 1e-4) << "the shot is its own reference";

  // P/B, far field: one of each, keyed by the mask.
  ASSERT_EQ(line.events->pbs.size(), 1u);
  const auto [pb_mask, pb_sp, ratio] = line.events->pbs[0];
  EXPECT_EQ(pb_mask, 3);
  EXPECT_EQ(pb_sp, 1001.0);
  EXPECT_GT(ratio, 1.0);
  EXPECT_EQ(line.events->count_logs("P/B (Far-Field) Mask 0003, SP 1001: "), 1);
  ASSERT_EQ(line.events->far_fields.size(), 1u);
  const Json& ff = std::get<2>(line.events->far_fields[0]);
  EXPECT_EQ(ff["source_id"], 1);
  EXPECT_EQ(ff["method"], "notional");
  EXPECT_TRUE(ff["far_field"].is_array());
  EXPECT_THAT(ff["notional_qc"]["status"].get<std::string>(),
              ::testing::AnyOf("PASS", "WARNING", "FAIL"));
  EXPECT_EQ(ff["cluster_qc"]["source"], 1);
  EXPECT_EQ(ff["cluster_qc"]["as_acquired"]["h_odd"], 0.9);
  ASSERT_EQ(line.events->hydrophone_qcs.size(), 1u);
  const auto& [hq_mask, hq_sp, hq] = line.events->hydrophone_qcs[0];
  EXPECT_EQ(hq_mask, 3);
  EXPECT_EQ(hq_sp, 1001.0);
  EXPECT_EQ(hq["source_id"], 1);
  EXPECT_EQ(hq["record"]["dt"], 0.5);
  for (const char* ch : {"1", "2", "3", "4"}) {
    ASSERT_TRUE(hq["record"]["ch"].contains(ch)) << ch;
    EXPECT_GT(hq["record"]["ch"][ch][0].get<double>(), 0.0) << "peak-to-peak of channel " << ch;
  }

  // The archive, as NumPy reads it.
  const auto npz_path = line.proc->npz_path_of(3, 0);
  ASSERT_TRUE(npz_path);
  EXPECT_EQ(fs::path(*npz_path), line.npz / "shots" / "L001_SP001001_Source1.npz");
  if (testsupport::python_path().empty()) GTEST_SKIP() << "no python3 with NumPy here";
  const auto py = testsupport::run_python(R"(
import json, numpy as np
z = np.load(")" + *npz_path + R"(", allow_pickle=False)
print(list(z.keys()))
print(z["1"].dtype, z["1"].shape)
m = json.loads(z["metadata_json"][0].decode("utf-8"))
print(m)
h = json.loads(z["headers_json"][0].decode("utf-8"))
print(h["external"]["general_info"]["line_name"])
)",
                                          line.dir.path());
  ASSERT_EQ(py.status, 0) << py.output;
  EXPECT_THAT(py.output, HasSubstr("['1', '2', '3', '4', 'metadata_json', 'headers_json']"));
  EXPECT_THAT(py.output, HasSubstr("float32 (1200,)"));
  EXPECT_THAT(py.output,
              HasSubstr("{'line_name': 'L001', 'shot_point': 1001.0, 'source_id': 1, 'mask_id': "
                        "3, 'dt_ms': 0.5, 'ac_window_ms': [0.0, 120.0], 'stack_window_ms': "
                        "250.0, 'segd_file': 'L001_1001.segd'}"));
  EXPECT_THAT(py.output, HasSubstr("\nL001\n"));
}

TEST(ProcessSingleFile, AttemptsThatCannotFinishAreRetried) {
  Line line;
  const std::string good = line.shot("L001_1001.segd");
  // Cut in the traces: headers decode, no trace data can be read yet.
  auto cut = testsupport::build_segd(testsupport::segd_spec(ShotSpec{}));
  cut.truncate(static_cast<std::size_t>(cut.layout.first_trace + 10))
      .write((line.segd / "cut.segd").string());
  std::ofstream(line.segd / "tiny.segd") << "SEG";

  struct Case {
    const char* what;
    std::string path;
  };
  for (const auto& c :
       std::vector<Case>{{"truncated in the traces", (line.segd / "cut.segd").string()},
                         {"too small to decode", (line.segd / "tiny.segd").string()},
                         {"not there", (line.segd / "gone.segd").string()},
                         {"a folder", line.segd.string()}}) {
    EXPECT_EQ(line.proc->process_single_file(c.path), INGEST_RETRY) << c.what;
  }
  EXPECT_TRUE(line.proc->snapshot_results().empty()) << "no row for an attempt that did not finish";

  ASSERT_EQ(line.proc->process_single_file(good), INGEST_OK);
  const auto decoded = line.events->decoded.size();
  EXPECT_EQ(line.proc->process_single_file(good), INGEST_RETRY) << "already processed";
  EXPECT_EQ(line.events->decoded.size(), decoded) << "a processed file is not decoded again";
  line.proc->request_stop();
  EXPECT_EQ(line.proc->process_single_file(line.shot("L001_1002.segd", testsupport::shot_at(1002))),
            INGEST_RETRY);
}

TEST(ProcessSingleFile, ShotsTheConfigurationCannotTakeAreRejectedWithTheirReason) {
  Line line;
  struct Case {
    const char* what;
    ShotSpec spec;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"unknown mask", testsupport::shot_at(1001, "0040"), "nav mask matches no configured source"},
      {"no mask at all", testsupport::shot_at(1001, ""), "nav mask matches no configured source"},
      {"channels not in the reference", testsupport::shot_at(1001, "000C"),
       "source 2's channels are not in the reference"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = line.shot("r" + std::to_string(i++) + ".segd", c.spec);
    EXPECT_EQ(line.proc->process_single_file(path), INGEST_REJECTED) << c.what;
    EXPECT_EQ(line.proc->reject_reason(path), c.reason) << c.what;
  }
  EXPECT_EQ(line.events->decoded.size(), cases.size())
      << "the headers of a refused shot are still handed on: its gun records count";
  EXPECT_TRUE(line.proc->snapshot_results().empty());
  EXPECT_TRUE(line.events->pbs.empty());

  // A source without channels.
  line.proc->set_source_config(Json::parse(
      R"({"sources": {"1": {"subarrays": {"1": {"active": true, "guns": {"1": {"active": true,
          "nfh_channels": [], "volume": 150}}}, "2": {"active": true, "guns": {}}}}}})"));
  const std::string path = line.shot("nochan.segd");
  EXPECT_EQ(line.proc->process_single_file(path), INGEST_REJECTED);
  EXPECT_EQ(line.proc->reject_reason(path), "no channel range defined for source 1");
}

TEST(ProcessSingleFile, APartialMaskKeepsItsOwnRecordAndLightModeOnlyMeasures) {
  Line line;
  line.with_far_field();
  line.with_stacks();
  ASSERT_TRUE(line.proc->configure(line.segd.string(), line.reference.string(), true, true));
  ASSERT_EQ(line.proc->process_single_file(line.shot("a.segd")), INGEST_OK);
  ASSERT_EQ(line.proc->process_single_file(line.shot("b.segd", testsupport::shot_at(1002, "0001"))),
            INGEST_OK);
  const auto results = line.proc->snapshot_results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].first, 3);
  EXPECT_EQ(results[1].first, 1);
  EXPECT_EQ(results[1].second.source_id, 1) << "a partial mask resolves to its source";
  EXPECT_EQ(results[1].second.n_files, 1) << "each mask counts its rows from 0";
  // Light Mode: similarity only.
  EXPECT_TRUE(line.events->decoded.empty());
  EXPECT_TRUE(line.events->pbs.empty());
  EXPECT_TRUE(line.events->far_fields.empty());
  EXPECT_EQ(line.proc->npz_path_of(3, 0), std::nullopt);
  EXPECT_FALSE(fs::exists(line.npz / "shots"));
  EXPECT_TRUE(line.proc->trace_stacker()->get_status().sources.empty());
}

TEST(ProcessSingleFile, NamesOfArchivesFollowLineShotPointAndSource) {
  using shot_npz::file_name;
  struct Case {
    std::string line;
    std::optional<double> sp;
    long long index, source, mask;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"L-1001/A", 1234.0, 0, 2, 3, "L-1001_A_SP001234_Source2.npz"},
      {"L1 north/2", 7.0, 0, 1, 3, "L1_north_2_SP000007_Source1.npz"},
      {"L1", 1234567.0, 0, 1, 3, "L1_SP1234567_Source1.npz"},
      {"L1", -5.0, 0, 1, 3, "L1_SP-00005_Source1.npz"},
      {"L-1001/A", 1234.5, 0, 2, 3, "L-1001_A_SP1234.5_Source2.npz"},
      {"L1", 1234567.5, 0, 1, 3, "L1_SP1.23457e+06_Source1.npz"},
      {"L-1001/A", std::nullopt, 7, 2, 3, "L-1001_A_IDX000007_Source2.npz"},
      {"UNKNOWN", 5.0, 0, 0, 3, "UNKNOWN_SP000005_Mask0003.npz"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_name(c.line, c.sp, c.index, c.source, c.mask), c.expected) << c.expected;
  EXPECT_EQ(file_name("L1", 5.0, 0, 1, 3, 2), "L1_SP000005_Source1_R2.npz");
}

}  // namespace
}  // namespace qv
