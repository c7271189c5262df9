// Building a reference from a folder of shots: which files are taken, which
// shots and channels count, what is said along the way, how a run ends, and
// the file it writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/common/npy.h"
#include "core/config/channel_sets.h"
#include "core/config/source_config.h"
#include "core/processing/reference_generator.h"
#include "core/processing/reference_signature.h"
#include "support/python.h"
#include "support/segd_builder.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using trace_readers::TraceMap;

constexpr std::size_t N = 40;  // window samples of the fake shots

// A trace of N samples, all `value`, with a little shape so that its
// autocorrelation is defined.
std::vector<float> trace(float value) {
  std::vector<float> t(N, value);
  t[3] += 1.0f;
  return t;
}

// Shots by path: the nav mask its header gives (none: the decoder fails)
// and the traces of its window.
struct Shot {
  std::optional<std::string> mask;
  TraceMap traces;
};

struct Fixture {
  std::map<std::string, Shot> shots;
  std::vector<std::string> logs;
  std::vector<std::pair<int, int>> progress;
  std::optional<std::string> finished;
  std::optional<std::string> error;

  ReferenceGenerator::Events events() {
    return {[this](int d, int t) { progress.emplace_back(d, t); },
            [this](const std::string& l) { logs.push_back(l); },
            [this](const std::string& p) { finished = p; },
            [this](const std::string& e) { error = e; }};
  }
  ReferenceGenerator::Io io() {
    ReferenceGenerator::Io io;
    io.list_files = [this](const std::string&) {
      std::vector<std::string> out;
      for (const auto& [p, s] : shots) out.push_back(p);
      return out;
    };
    io.decode = [this](const std::string& p) -> Json {
      const Shot& s = shots.at(p);
      if (!s.mask) return {{"error", "Not a SEG-D file"}};
      return {{"external", {{"general_info", {{"active_string_mask", *s.mask}}}}}};
    };
    io.read_traces = [this](const std::string& p, double, double) { return shots.at(p).traces; };
    io.active_set = [] { return ChannelSet{90, 512.0, 0.1}; };
    io.echo = [](const std::string&) {};
    return io;
  }
  long long count_logs(const std::string& prefix) const {
    return std::count_if(logs.begin(), logs.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
};

// The default configuration: sources 1, 2, 3 with masks 0003, 000C, 0030 and
// channels 1-4, 5-8, 9-12.
Json default_config() { return source_config::default_source_config_json(); }

TEST(ReferenceGeneratorFiles, SegdFilesOfOneFolderLevelInTextOrder) {
  testsupport::TempDir dir;
  for (const char* name : {"A.SEGD", "b.segd", "c.SeGd", "._d.segd", "notes.txt", "shot10.segd",
                           "shot2.segd", ".segd"})
    std::ofstream(dir / name) << "x";
  fs::create_directories(dir / "sub.segd");
  std::ofstream(dir / "sub.segd" / "inner.segd") << "x";
  std::vector<std::string> names;
  for (const auto& p : list_segd_files(dir.path().string()))
    names.push_back(fs::path(p).filename().string());
  EXPECT_THAT(names, ElementsAre("A.SEGD", "b.segd", "c.SeGd", "shot10.segd", "shot2.segd"));
  EXPECT_TRUE(list_segd_files((dir / "missing").string()).empty());
}

TEST(ReferenceGeneratorFiles, TheRunCountsTheFilesItFound) {
  testsupport::TempDir dir;
  for (const char* name : {"A.SEGD", "b.segd", "c.SeGd", "._d.segd", "notes.txt"})
    std::ofstream(dir / name) << "not a SEG-D file";
  Fixture f;
  ReferenceGenerator::Io io;
  io.echo = [](const std::string&) {};
  ReferenceGenerator gen(f.events(), io);
  gen.configure(dir.path().string(), (dir / "ref").string(), 0, 120, default_config());
  gen.run();
  EXPECT_THAT(f.logs, Contains("Found 3 SEG-D files. Processing..."));
  EXPECT_THAT(f.logs, Contains("Will include channels: 1-12"));
  EXPECT_THAT(f.logs, Contains("Checking each file's nav mask against: 0x0003 -> Source 1, "
                               "0x000C -> Source 2, 0x0030 -> Source 3"));
  EXPECT_EQ(f.count_logs("[1/3] A.SEGD: nav mask none - NOT matched ("), 1)
      << "the decoder's own failure is the reason";
  EXPECT_EQ(f.error, "No valid files with active gun mask found.");
  EXPECT_FALSE(fs::exists(dir / "ref.npz"));
}

TEST(ReferenceGeneratorRun, ConfigureSaysWhichNavMasksItKnows) {
  Fixture f;
  ReferenceGenerator gen(f.events(), f.io());
  gen.configure("/x", "/y", 0, 120, default_config());
  EXPECT_THAT(f.logs, ElementsAre("Nav masks from Source Configuration (3 source(s)): 0x0003, "
                                  "0x000C, 0x0030"));
  Json off = default_config();
  for (auto& [sid, src] : off["sources"].items())
    for (auto& [aid, sub] : src["subarrays"].items()) sub["active"] = false;
  f.logs.clear();
  gen.configure("/x", "/y", 0, 120, off);
  EXPECT_THAT(f.logs, ElementsAre("⚠ Source Configuration has 3 source(s) but computed 0 active "
                                  "nav masks - every source needs at least one ACTIVE sub-array "
                                  "(General Settings -> Source Configuration)."));
}

TEST(ReferenceGeneratorRun, RunsThatEndBeforeAnyFileIsRead) {
  const std::string nav_error =
      "No active nav masks computed from Source Configuration. Check General Settings -> Source "
      "Configuration: every source needs at least one ACTIVE sub-array, or use 'Test Nav Masks' "
      "there to verify.";
  Json off = default_config();
  for (auto& [sid, src] : off["sources"].items())
    for (auto& [aid, sub] : src["subarrays"].items()) sub["active"] = false;
  Json no_channels = default_config();
  for (auto& [sid, src] : no_channels["sources"].items())
    for (auto& [aid, sub] : src["subarrays"].items())
      for (auto& [gid, g] : sub["guns"].items()) g["nfh_channels"] = Json::array();
  struct Case {
    const char* name;
    std::optional<Json> config;  // none: never configured
    bool with_file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not configured", std::nullopt, true, nav_error},
      {"no active mask, even for an empty folder", off, false, nav_error},
      {"empty folder", default_config(), false, "No SEG-D files found in the selected folder."},
      {"no channels", no_channels, true, "No channel ranges defined in source configuration."},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.with_file) f.shots["/l/a.segd"] = {"0003", {{1, trace(1)}}};
    ReferenceGenerator gen(f.events(), f.io());
    if (c.config) gen.configure("/l", "/l/ref.npz", 0, 120, *c.config);
    gen.run();
    EXPECT_EQ(f.error, c.error) << c.name;
    EXPECT_FALSE(f.finished) << c.name;
    EXPECT_EQ(f.count_logs("Found "), 0) << c.name;
  }
}

TEST(ReferenceGeneratorRun, AStopEndsTheRunBeforeTheNextFileWithoutAResult) {
  testsupport::TempDir dir;
  Fixture f;
  for (int i = 1; i <= 3; ++i)
    f.shots["/l/s" + std::to_string(i) + ".segd"] = {"0003", {{1, trace(1)}}};

  // Asked before the start: nothing is read.
  ReferenceGenerator gen(f.events(), f.io());
  gen.configure("/l", (dir / "ref").string(), 0, 120, default_config());
  gen.request_stop();
  gen.run();
  EXPECT_THAT(f.logs, ElementsAre(HasSubstr("Nav masks"), "Reference generation cancelled."));
  EXPECT_FALSE(f.finished || f.error);

  // Asked while the second file is handled: the third is never read.
  ReferenceGenerator* self = nullptr;
  ReferenceGenerator::Events e = f.events();
  e.progress = [&](int done, int) {
    if (done == 2) self->request_stop();
  };
  ReferenceGenerator stopping(e, f.io());
  self = &stopping;
  stopping.configure("/l", (dir / "ref").string(), 0, 120, default_config());
  f.logs.clear();
  stopping.run();
  EXPECT_EQ(f.logs.back(), "Reference generation cancelled.");
  EXPECT_EQ(f.count_logs("[3/3]"), 0);
  EXPECT_FALSE(f.finished || f.error);
  EXPECT_FALSE(fs::exists(dir / "ref.npz")) << "nothing is written";

  // Only configure clears the flag.
  stopping.run();
  EXPECT_EQ(f.logs.back(), "Reference generation cancelled.");
  gen.configure("/l", (dir / "ref").string(), 0, 120, default_config());
  gen.run();
  EXPECT_TRUE(f.finished);
}

TEST(ReferenceGeneratorRun, EachChannelIsTheMeanOfTheShotsThatCarriedIt) {
  testsupport::TempDir dir;
  Fixture f;
  // Source 2 (channels 5-8): channel 5 in all ten shots, channel 6 in eight.
  for (int i = 0; i < 10; ++i) {
    TraceMap t = {{5, trace(static_cast<float>(i))}};
    if (i < 8) t[6] = trace(10.0f * static_cast<float>(i));
    t[1] = trace(1000.0f);  // source 1's channel in a source 2 shot: ignored
    f.shots["/l/s" + std::to_string(i) + ".segd"] = {"000C", t};
  }
  ReferenceGenerator gen(f.events(), f.io());
  gen.configure("/l", (dir / "ref").string(), 0, 120, default_config());
  gen.run();
  ASSERT_TRUE(f.finished) << (f.error ? *f.error : "");
  EXPECT_EQ(*f.finished, (dir / "ref.npz").string());
  EXPECT_EQ(f.logs.back(), "Reference saved to " + *f.finished);
  EXPECT_THAT(f.logs, Contains("Finished scanning: 10/10 files matched a known nav mask and "
                               "contributed to the reference."));
  EXPECT_THAT(f.logs, Contains("Warning: Channel 7 had no data"));
  EXPECT_THAT(f.logs, Contains("Warning: Channel 1 had no data"));
  const auto ref = reference_signature::read_reference(*f.finished);
  ASSERT_THAT(npy::npz_names(*f.finished), ElementsAre("ref_5", "ref_6", "acorr_5", "acorr_6"));
  EXPECT_FLOAT_EQ(ref.traces.at(5)[0], 4.5f);   // (0 + ... + 9) / 10
  EXPECT_FLOAT_EQ(ref.traces.at(6)[0], 35.0f);  // (0 + 10 + ... + 70) / 8
  EXPECT_FLOAT_EQ(ref.traces.at(6)[3], 36.0f);
  EXPECT_EQ(ref.autocorrelations.at(5).size(), 2 * (N / 2) + 1);
  EXPECT_FLOAT_EQ(ref.autocorrelations.at(5)[N / 2], 1.0f);
  EXPECT_EQ(f.progress.back(), std::make_pair(10, 10));
}

TEST(ReferenceGeneratorRun, PartialMasksCountAndUnknownMasksDoNot) {
  testsupport::TempDir dir;
  Fixture f;
  f.shots["/l/a.segd"] = {"0004", {{5, trace(2)}}};  // sub-array 3 of source 2 alone
  f.shots["/l/b.segd"] = {"0100", {{5, trace(9)}}};  // no source has that bit
  f.shots["/l/c.segd"] = {std::nullopt, {}};
  ReferenceGenerator gen(f.events(), f.io());
  gen.configure("/l", (dir / "ref").string(), 0, 120, default_config());
  gen.run();
  EXPECT_THAT(f.logs, Contains("[1/3] a.segd: nav mask 0x0004 -> Source 2 ✓"));
  EXPECT_THAT(f.logs, Contains("[2/3] b.segd: nav mask 0x0100 - NOT matched (No source defined "
                               "for nav mask: 0100 (raw: '0100'))"));
  EXPECT_THAT(f.logs, Contains("[3/3] c.segd: nav mask none - NOT matched (Not a SEG-D file)"));
  EXPECT_EQ(f.progress, (std::vector<std::pair<int, int>>{{1, 3}}))
      << "skipped files signal no progress";
  ASSERT_TRUE(f.finished);
  EXPECT_FLOAT_EQ(reference_signature::read_reference(*f.finished).traces.at(5)[0], 2.0f);
}

TEST(ReferenceGeneratorRun, WarningsAboutTracesStopOnceAFileContributed) {
  testsupport::TempDir dir;
  Fixture f;
  f.shots["/l/1.segd"] = {"0003", {}};
  f.shots["/l/2.segd"] = {"0003", {}};
  f.shots["/l/3.segd"] = {"0003", {{50, trace(1)}, {51, trace(1)}}};
  f.shots["/l/4.segd"] = {"0003", {{5, trace(1)}}};  // sets the window; source 1 has none
  f.shots["/l/5.segd"] = {"0003", {}};
  f.shots["/l/6.segd"] = {"0003", {{1, trace(1)}}};
  f.shots["/l/7.segd"] = {"0003", {}};
  f.shots["/l/8.segd"] = {"0003", {{5, trace(1)}}};
  ReferenceGenerator gen(f.events(), f.io());
  gen.configure("/l", (dir / "ref").string(), 0, 120, default_config());
  gen.run();
  EXPECT_EQ(f.count_logs("    ⚠ No trace data read for this file."), 3);
  EXPECT_THAT(f.logs, Contains("    ⚠ No trace data read for this file. Active Channel Set is "
                               "configured as 90 channels / 512.0ms record / 0.1ms sample "
                               "interval - check General Settings -> Channel Set matches what "
                               "this file actually contains (see 'View Headers' for the file's "
                               "real channel-set layout)."));
  EXPECT_THAT(f.logs, Contains("    ⚠ Trace data was read (2 channel(s): 50-51), but none of it "
                               "overlaps the channels defined in Source Configuration (1-12). "
                               "Check that Source Configuration's NFH channel numbers match the "
                               "active Channel Set."));
  EXPECT_THAT(f.logs, Contains("    ⚠ Source 1's channels (1-4) were not found among the 1 "
                               "channel(s) actually read (5). Missing: 1-4."));
  EXPECT_EQ(f.count_logs("    ⚠ Source 1's channels"), 1) << "silent after the first contribution";
  EXPECT_EQ(f.progress, (std::vector<std::pair<int, int>>{{4, 8}, {6, 8}, {8, 8}}));
  ASSERT_TRUE(f.finished);
}

TEST(ReferenceGeneratorRun, EveryRunStartsFromEmptySums) {
  testsupport::TempDir dir;
  Fixture f;
  f.shots["/l/a.segd"] = {"0003", {{1, trace(10)}}};
  ReferenceGenerator gen(f.events(), f.io());
  gen.configure("/l", (dir / "one").string(), 0, 120, default_config());
  gen.run();
  f.shots["/l/a.segd"] = {"0003", {{1, trace(2)}}};
  gen.configure("/l", (dir / "two").string(), 0, 120, default_config());
  gen.run();
  ASSERT_TRUE(f.finished);
  EXPECT_FLOAT_EQ(reference_signature::read_reference(*f.finished).traces.at(1)[0], 2.0f);
}

TEST(ReferenceGeneratorRun, AFileThatCannotBeWrittenIsAnError) {
  testsupport::TempDir dir;
  Fixture f;
  f.shots["/l/a.segd"] = {"0003", {{1, trace(1)}}};
  ReferenceGenerator gen(f.events(), f.io());
  gen.configure("/l", (dir / "no" / "such" / "folder" / "ref").string(), 0, 120, default_config());
  gen.run();
  ASSERT_TRUE(f.error);
  EXPECT_THAT(*f.error, HasSubstr("Failed to save NPZ: "));
  EXPECT_FALSE(f.finished);
}

// End to end: real SEG-D files through the real decoder and trace reader.
TEST(ReferenceGeneratorRun, AZeroTo120MsReferenceAtATenthOfAMillisecond) {
  testsupport::TempDir dir;
  channel_sets::set_channel_set_config(ChannelSets{{1, {12, 130.0, 0.1}}}, 1);
  struct Reset {
    ~Reset() { channel_sets::reset_channel_set_config_for_tests(); }
  } reset;
  for (int i = 0; i < 3; ++i) {
    testsupport::SegdSpec spec = testsupport::SegdSpec::shot(4);
    spec.channel_sets = {testsupport::ChannelSetSpec{1, 12, 130.0, 0.1}};
    spec.sample_value = [i](int, int channel, std::int64_t k) {
      return static_cast<float>(channel) * std::sin(0.05f * static_cast<float>(k)) +
             static_cast<float>(i);
    };
    testsupport::build_segd(spec).write((dir / ("shot" + std::to_string(i) + ".segd")).string());
  }
  Fixture f;
  ReferenceGenerator::Io io;
  io.echo = [](const std::string&) {};
  ReferenceGenerator gen(f.events(), io);
  gen.configure(dir.path().string(), (dir / "ref").string(), 0.0, 120.0, default_config());
  gen.run();
  ASSERT_TRUE(f.finished) << (f.error ? *f.error : "");
  const auto ref = reference_signature::read_reference(*f.finished);
  ASSERT_EQ(ref.traces.size(), 4u) << "source 1 (mask 0003) owns channels 1-4";
  EXPECT_EQ(ref.traces.at(1).size(), 1200u);
  EXPECT_EQ(ref.autocorrelations.at(1).size(), 1201u);
  EXPECT_FLOAT_EQ(ref.autocorrelations.at(1)[600], 1.0f);
  EXPECT_NEAR(ref.traces.at(2)[10], 2.0 * std::sin(0.5) + 1.0, 1e-5) << "mean of 0, 1 and 2";

  if (testsupport::python_path().empty()) GTEST_SKIP() << "QV_PYTHON3 names no interpreter";
  const auto r = testsupport::run_python(R"(
import numpy as np
z = np.load('ref.npz', allow_pickle=False)
assert z.files == ['ref_1', 'ref_2', 'ref_3', 'ref_4', 'acorr_1', 'acorr_2', 'acorr_3', 'acorr_4'], z.files
assert z['ref_1'].shape == (1200,) and z['acorr_1'].shape == (1201,)
assert z['acorr_4'][600] == np.float32(1.0)
assert np.allclose(z['acorr_2'], z['acorr_2'][::-1], atol=1e-6)
print('CHECKED')
)",
                                         dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("CHECKED"));
}

}  // namespace
}  // namespace qv
