// The trace stacker end to end on real files: cuts, columns and channel
// layout, the NPY and metadata files as NumPy and the viewers read them, the
// flush, listing and loading, and what survives a failed write, a torn append,
// a new session over the same folder and readers running beside the writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/common/npy.h"
#include "core/common/pyjson.h"
#include "core/processing/trace_stacker.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Sample k of channel ch in shot `shot`: unique, so every offset shows.
float sample(long long ch, int shot, std::size_t k) {
  return static_cast<float>(ch * 1000 + shot * 10) + static_cast<float>(k) / 1000.0f;
}

std::vector<float> trace(long long ch, int shot, std::size_t n) {
  std::vector<float> t(n);
  for (std::size_t k = 0; k < n; ++k) t[k] = sample(ch, shot, k);
  return t;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Element (row, col) of a stack read back.
struct Loaded {
  std::vector<std::size_t> shape;
  std::vector<float> values;  // row-major
  float at(std::size_t r, std::size_t c) const { return values[r * shape[1] + c]; }
};

Loaded load(const fs::path& p) {
  const npy::Array a = npy::read_npy(p);
  EXPECT_EQ(a.dtype, npy::DType::float32());
  return Loaded{a.shape, a.to_float()};
}

// "2026-10-15T03:41:07" or "2026-10-15T03:41:07.250000".
bool local_iso_form(const std::string& s) {
  const std::string shape = "dddd-dd-ddTdd:dd:dd";
  if (s.size() != shape.size() && s.size() != shape.size() + 7) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char want = i < shape.size() ? shape[i] : (i == shape.size() ? '.' : 'd');
    if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != want) return false;
  }
  return true;
}

Json meta_of(const fs::path& npy_path) {
  fs::path m = npy_path;
  m.replace_extension(".meta.json");
  return pyjson::loads(slurp(m));
}

class Stacker : public ::testing::Test {
 protected:
  // 40 samples per cut at 1 ms, 2 samples of padding.
  std::unique_ptr<TraceStacker> make(double window_ms = 40.0, double dt_ms = 1.0) {
    auto s = std::make_unique<TraceStacker>(dir.path(), window_ms, dt_ms);
    s->set_log_callback([this](const std::string& m) { logs.push_back(m); });
    s->set_sleep([this](double secs) { waits.push_back(secs); });
    return s;
  }
  // Adds one whole shot of the channels given.
  void shot(TraceStacker& s, long long source, const Json& sp,
            const std::vector<long long>& channels, int tag, std::size_t n = 40) {
    for (long long ch : channels) s.add_trace(source, sp, ch, trace(ch, tag, n));
  }
  fs::path stacks() const { return dir.path() / "trace_stacks"; }
  fs::path file(long long source, const char* label) const {
    return stacks() / ("Stack_Source" + std::to_string(source) + "_" + label + ".npy");
  }

  testsupport::TempDir dir;
  std::vector<std::string> logs;
  std::vector<double> waits;
};

TEST_F(Stacker, CutsEveryTraceToTheWindow) {
  auto s = make(250.0, 0.5);  // 500 samples per cut
  ASSERT_EQ(s->samples_per_trace(), 500u);
  s->set_source_channels(1, {1, 2, 3});
  s->add_trace(1, 7, 1, trace(1, 0, 700));
  s->add_trace(1, 7, 2, trace(2, 0, 500));
  s->add_trace(1, 7, 3, trace(3, 0, 300));
  s->flush_all();
  const Loaded all = load(file(1, "All_Channels"));
  ASSERT_THAT(all.shape, ElementsAre(3u * 500u + 2u * 25u, 1u));
  for (std::size_t k = 0; k < 500; ++k) {
    ASSERT_EQ(all.at(k, 0), sample(1, 0, k));
    ASSERT_EQ(all.at(525 + k, 0), sample(2, 0, k));
    ASSERT_EQ(all.at(1050 + k, 0), k < 300 ? sample(3, 0, k) : 0.0f) << k;
  }
  for (std::size_t k = 500; k < 525; ++k) ASSERT_EQ(all.at(k, 0), 0.0f);
}

TEST_F(Stacker, ShotsCloseOnTheNextShotPointOfTheSameSource) {
  auto s = make();
  s->set_source_channels(1, {1, 2});
  s->set_source_channels(2, {5});
  shot(*s, 1, 101, {1}, 1);
  EXPECT_FALSE(fs::exists(file(1, "All_Channels")));
  EXPECT_THAT(s->get_status().total_shots, IsEmpty());
  shot(*s, 1, 101, {2}, 1);     // joins shot 101
  shot(*s, 2, 500, {5}, 9);     // another source: closes nothing
  shot(*s, 1, 102, {1, 2}, 2);  // closes 101
  shot(*s, 2, 501, {5}, 10);    // closes source 2's 500
  shot(*s, 1, 101, {1, 2}, 3);  // 101 again: a new column, closes 102
  shot(*s, 1, 101, {2}, 4);     // same shot point: merges, channel 2 replaced
  EXPECT_EQ(meta_of(file(1, "All_Channels"))["sp_numbers"], Json::parse("[101, 102]"));
  EXPECT_EQ(s->get_status().total_shots, (std::map<long long, long long>{{1, 2}, {2, 1}}));
  s->flush_all();
  const Json meta = meta_of(file(1, "All_Channels"));
  EXPECT_EQ(meta["sp_numbers"], Json::parse("[101, 102, 101]"));
  EXPECT_EQ(meta["total_shots"], 3);
  const Loaded all = load(file(1, "All_Channels"));
  ASSERT_THAT(all.shape, ElementsAre(82u, 3u));
  EXPECT_EQ(all.at(0, 0), sample(1, 1, 0));
  EXPECT_EQ(all.at(42, 0), sample(2, 1, 0));
  EXPECT_EQ(all.at(0, 1), sample(1, 2, 0));
  EXPECT_EQ(all.at(0, 2), sample(1, 3, 0));
  EXPECT_EQ(all.at(42 + 39, 2), sample(2, 4, 39));  // the later cut of channel 2
  EXPECT_EQ(meta_of(file(2, "All_Channels"))["sp_numbers"], Json::parse("[500, 501]"));
}

TEST_F(Stacker, ChannelSelectionsGoByChannelNumber) {
  auto s = make();
  s->set_source_channels(4, {3, 8, 5, 10});
  EXPECT_THAT(s->_get_filtered_channels(4, "all"), ElementsAre(3, 8, 5, 10));
  EXPECT_THAT(s->_get_filtered_channels(4, "odd"), ElementsAre(3, 5));
  EXPECT_THAT(s->_get_filtered_channels(4, "even"), ElementsAre(8, 10));
  EXPECT_THAT(s->_get_filtered_channels(4, "middle"), IsEmpty());
  EXPECT_THAT(s->_get_filtered_channels(99, "all"), IsEmpty());
}

TEST_F(Stacker, MissingChannelIsZerosAndSelectionsGetTheirOwnFiles) {
  auto s = make();
  s->set_source_channels(12, {1, 2, 3, 4});
  shot(*s, 12, 1, {1, 2, 4}, 1);  // channel 3 missing
  s->flush_all();
  const Loaded all = load(file(12, "All_Channels"));
  ASSERT_THAT(all.shape, ElementsAre(4u * 40u + 3u * 2u, 1u));
  for (std::size_t k = 0; k < 40; ++k) {
    ASSERT_EQ(all.at(84 + k, 0), 0.0f);
    ASSERT_EQ(all.at(126 + k, 0), sample(4, 1, k));
  }
  const Loaded odd = load(stacks() / "Stack_Source12_Odd_Channels.npy");
  ASSERT_THAT(odd.shape, ElementsAre(82u, 1u));
  EXPECT_EQ(odd.at(0, 0), sample(1, 1, 0));
  EXPECT_EQ(odd.at(42, 0), 0.0f);
  EXPECT_TRUE(fs::exists(stacks() / "Stack_Source12_Odd_Channels.meta.json"));
  const Loaded even = load(file(12, "Even_Channels"));
  EXPECT_EQ(even.at(42 + 5, 0), sample(4, 1, 5));
  EXPECT_THAT(meta_of(file(12, "Even_Channels"))["channels"], ElementsAre(2, 4));

  // A source with even channels only gets no odd pair.
  s->set_source_channels(3, {2, 4, 6});
  shot(*s, 3, 1, {2, 4, 6}, 1);
  shot(*s, 3, 2, {2, 4, 6}, 2);
  EXPECT_TRUE(fs::exists(file(3, "All_Channels")));
  EXPECT_TRUE(fs::exists(file(3, "Even_Channels")));
  EXPECT_FALSE(fs::exists(file(3, "Odd_Channels")));
}

TEST_F(Stacker, SourceWithoutChannelListCountsButWritesNothing) {
  auto s = make();
  shot(*s, 7, 1, {1, 2}, 1);
  shot(*s, 7, 2, {1, 2}, 2);
  const auto st = s->get_status();
  EXPECT_EQ(st.total_shots.at(7), 1);
  EXPECT_THAT(st.dirty_sources, ElementsAre(7));
  EXPECT_THAT(st.sources, IsEmpty());
  EXPECT_TRUE(fs::is_empty(stacks()));
}

TEST_F(Stacker, ShortWindowsShrinkThePaddingAndTheColumns) {
  {
    auto s = make(19.0, 1.0);  // 19 samples: padding 0
    s->set_source_channels(1, {1, 2});
    shot(*s, 1, 1, {1, 2}, 1);
    s->flush_all();
    const Loaded all = load(file(1, "All_Channels"));
    ASSERT_THAT(all.shape, ElementsAre(38u, 1u));
    EXPECT_EQ(all.at(19, 0), sample(2, 1, 0));
  }
  {
    testsupport::TempDir other;
    TraceStacker s(other.path(), 0.4, 1.0);  // shorter than one sample
    EXPECT_EQ(s.samples_per_trace(), 0u);
    s.set_source_channels(1, {1, 2});
    s.add_trace(1, 1, 1, trace(1, 1, 10));
    s.flush_all();
    const npy::Array a =
        npy::read_npy(other.path() / "trace_stacks" / "Stack_Source1_All_Channels.npy");
    EXPECT_THAT(a.shape, ElementsAre(0u, 1u));
  }
}

TEST_F(Stacker, StackUpdatedLogComesForFirstShotsAndEveryTenth) {
  auto s = make();
  s->set_source_channels(1, {2});
  for (int sp = 1; sp <= 31; ++sp) shot(*s, 1, sp, {2}, sp);  // closes 30
  std::vector<std::string> expected;
  for (int n : {1, 2, 3, 4, 5, 10, 20, 30}) {
    expected.push_back("Stack updated: source_1_all (" + std::to_string(n) + " shots, 1 ch)");
    expected.push_back("Stack updated: source_1_even (" + std::to_string(n) + " shots, 1 ch)");
  }
  EXPECT_EQ(logs, expected);
}

TEST_F(Stacker, MetadataHasItsKeysInOrderAndItsTextLayout) {
  auto s = make(4.0, 1.0);
  s->set_source_channels(1, {1, 3});
  shot(*s, 1, 101, {1, 3}, 1, 4);
  shot(*s, 1, 102, {1, 3}, 2, 4);
  std::string text = slurp(stacks() / "Stack_Source1_Odd_Channels.meta.json");
  const std::string key = "\"last_update\": \"";
  const std::size_t from = text.find(key);
  ASSERT_NE(from, std::string::npos) << text;
  const std::size_t to = text.find('"', from + key.size());
  const std::string stamp = text.substr(from + key.size(), to - from - key.size());
  EXPECT_TRUE(local_iso_form(stamp)) << stamp;
  text.replace(from + key.size(), stamp.size(), "T");
  EXPECT_EQ(text,
            "{\n"
            "  \"source_id\": 1,\n"
            "  \"filter_type\": \"odd\",\n"
            "  \"sp_numbers\": [\n"
            "    101\n"
            "  ],\n"
            "  \"num_shots\": 1,\n"
            "  \"samples_per_shot\": 8,\n"
            "  \"window_ms\": 4.0,\n"
            "  \"dt_ms\": 1.0,\n"
            "  \"num_channels\": 2,\n"
            "  \"channels\": [\n"
            "    1,\n"
            "    3\n"
            "  ],\n"
            "  \"total_shots\": 1,\n"
            "  \"last_update\": \"T\",\n"
            "  \"is_complete\": false,\n"
            "  \"file_version\": 1\n"
            "}");
  EXPECT_FALSE(fs::exists(file(1, "Even_Channels")));
}

TEST_F(Stacker, FlushClosesOpenShotsAndMarksEveryStackComplete) {
  auto s = make();
  EXPECT_NO_THROW(s->flush_all());  // nothing received: nothing done, nothing said
  EXPECT_THAT(logs, IsEmpty());
  s->set_source_channels(1, {1, 2});
  shot(*s, 1, 1, {1, 2}, 1);
  shot(*s, 1, 2, {1, 2}, 2);
  logs.clear();
  s->flush_all();
  EXPECT_EQ(logs.back(), "Final stacks saved for Source 1 (2 total shots)");
  for (const char* label : {"All_Channels", "Odd_Channels", "Even_Channels"}) {
    const Json meta = meta_of(file(1, label));
    EXPECT_EQ(meta["num_shots"], 2) << label;
    EXPECT_EQ(meta["is_complete"], true);
    ASSERT_TRUE(meta.contains("completed_at"));
    EXPECT_EQ(meta.items().begin().key(), "source_id");
    EXPECT_EQ((--meta.end()).key(), "completed_at");
  }
  const std::string first = meta_of(file(1, "All_Channels"))["completed_at"];
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  logs.clear();
  s->flush_all();  // no open shot: only the marks again
  const Json again = meta_of(file(1, "All_Channels"));
  EXPECT_EQ(again["num_shots"], 2);
  EXPECT_GT(again["completed_at"].get<std::string>(), first);
  EXPECT_EQ((--again.end()).key(), "completed_at");
  EXPECT_THAT(logs, ElementsAre("Final stacks saved for Source 1 (2 total shots)"));

  // A save after the flush writes a fresh, incomplete record.
  shot(*s, 1, 3, {1, 2}, 3);
  shot(*s, 1, 4, {1, 2}, 4);
  const Json fresh = meta_of(file(1, "All_Channels"));
  EXPECT_EQ(fresh["is_complete"], false);
  EXPECT_FALSE(fresh.contains("completed_at"));
}

TEST_F(Stacker, FlushSkipsAMissingMetadataFile) {
  auto s = make();
  s->set_source_channels(1, {1, 2});
  shot(*s, 1, 1, {1, 2}, 1);
  shot(*s, 1, 2, {1, 2}, 2);
  // The odd metadata disappears right after the flush has written it.
  s->set_stack_updated_callback(
      [&](long long, const std::string& filter, const std::string& npy, const Json&) {
        if (filter == "odd") fs::remove(fs::path(npy).replace_extension(".meta.json"));
      });
  logs.clear();
  s->flush_all();
  EXPECT_EQ(meta_of(file(1, "All_Channels"))["is_complete"], true);
  EXPECT_EQ(meta_of(file(1, "Even_Channels"))["is_complete"], true);
  EXPECT_FALSE(fs::exists(stacks() / "Stack_Source1_Odd_Channels.meta.json"));
  EXPECT_EQ(logs.back(), "Final stacks saved for Source 1 (2 total shots)");
}

TEST_F(Stacker, FlushStopsAtAnInvalidMetadataFile) {
  auto s = make();
  for (long long src : {1, 2}) s->set_source_channels(src, {1, 2});
  for (int sp : {1, 2})
    for (long long src : {1, 2}) shot(*s, src, sp, {1, 2}, sp);
  s->set_stack_updated_callback(
      [&](long long src, const std::string& filter, const std::string& npy, const Json&) {
        if (src == 1 && filter == "odd")
          put(fs::path(npy).replace_extension(".meta.json"), "{\"source_id\": 1,");
      });
  logs.clear();
  EXPECT_ANY_THROW(s->flush_all());
  EXPECT_EQ(meta_of(file(1, "All_Channels"))["is_complete"], true);
  EXPECT_EQ(meta_of(file(1, "Even_Channels"))["is_complete"], false);
  EXPECT_EQ(meta_of(file(2, "All_Channels"))["is_complete"], false);
  for (const auto& line : logs) EXPECT_THAT(line, ::testing::Not(HasSubstr("Final stacks saved")));
  // The lock was released: the stacker goes on.
  EXPECT_NO_THROW(s->get_status());
}

TEST_F(Stacker, ThreeShotsOfTwelveChannelsLoadInNumpyWithTheirLayout) {
  auto s = make(250.0, 0.5);
  std::vector<long long> channels;
  for (long long ch = 1; ch <= 12; ++ch) channels.push_back(ch);
  s->set_source_channels(1, channels);
  for (int sp = 1001; sp <= 1003; ++sp) shot(*s, 1, sp, channels, sp - 1000, 520);
  s->flush_all();
  const Loaded all = load(file(1, "All_Channels"));
  ASSERT_THAT(all.shape, ElementsAre(6275u, 3u));
  for (std::size_t col = 0; col < 3; ++col)
    for (long long ch = 1; ch <= 12; ++ch)
      ASSERT_EQ(all.at(static_cast<std::size_t>(ch - 1) * 525 + 499, col),
                sample(ch, static_cast<int>(col) + 1, 499));
  EXPECT_THAT(load(file(1, "Odd_Channels")).shape, ElementsAre(3125u, 3u));

  if (testsupport::python_path().empty()) GTEST_SKIP() << "QV_PYTHON3 names no interpreter";
  const auto r = testsupport::run_python(R"(
import json, numpy as np
a = np.load('trace_stacks/Stack_Source1_All_Channels.npy')
assert a.shape == (6275, 3) and a.dtype == np.float32, (a.shape, a.dtype)
for col in range(3):
    for ch in range(1, 13):
        seg = a[(ch - 1) * 525:(ch - 1) * 525 + 500, col]
        want = np.float32(ch * 1000 + (col + 1) * 10) + np.arange(500, dtype=np.float32) / np.float32(1000)
        assert (seg == want).all(), (ch, col)
        if ch < 12:
            assert (a[(ch - 1) * 525 + 500:ch * 525, col] == 0).all()
m = json.load(open('trace_stacks/Stack_Source1_All_Channels.meta.json'))
assert list(m) == ['source_id', 'filter_type', 'sp_numbers', 'num_shots', 'samples_per_shot', 'window_ms',
                   'dt_ms', 'num_channels', 'channels', 'total_shots', 'last_update', 'is_complete',
                   'file_version', 'completed_at'], list(m)
assert m['sp_numbers'] == [1001, 1002, 1003] and m['num_shots'] == 3 and m['samples_per_shot'] == 6275
assert m['window_ms'] == 250.0 and m['dt_ms'] == 0.5 and m['channels'] == list(range(1, 13))
assert m['is_complete'] is True and m['file_version'] == 1 and m['total_shots'] == 3
e = np.load('trace_stacks/Stack_Source1_Even_Channels.npy')
assert e.shape == (3125, 3) and (e[:500, 2] == a[525:1025, 2]).all()
print('CHECKED')
)",
                                         dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("CHECKED"));
}

TEST_F(Stacker, ClosedShotsAreAppendedToTheSameFile) {
  auto s = make();
  s->set_source_channels(1, {1, 2});
  shot(*s, 1, 1, {1, 2}, 1);
  shot(*s, 1, 2, {1, 2}, 2);
  struct stat first {};
  ASSERT_EQ(::stat(file(1, "All_Channels").c_str(), &first), 0);
  for (int sp = 3; sp <= 12; ++sp) {
    shot(*s, 1, sp, {1, 2}, sp);
    struct stat now {};
    ASSERT_EQ(::stat(file(1, "All_Channels").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, first.st_ino);  // the same file, grown in place
    EXPECT_EQ(static_cast<std::size_t>(now.st_size),
              TraceStacker::HEADER_BYTES + 82u * 4u * static_cast<std::size_t>(sp - 1));
  }
  const Loaded all = load(file(1, "All_Channels"));
  ASSERT_THAT(all.shape, ElementsAre(82u, 11u));
  for (std::size_t col = 0; col < 11; ++col)
    ASSERT_EQ(all.at(81, col), sample(2, static_cast<int>(col) + 1, 39));
}

TEST_F(Stacker, LeftoverBytesOfAnInterruptedAppendAreDropped) {
  auto s = make();
  s->set_source_channels(1, {1});
  shot(*s, 1, 1, {1}, 1);
  shot(*s, 1, 2, {1}, 2);
  {
    std::ofstream junk(file(1, "All_Channels"), std::ios::binary | std::ios::app);
    junk << std::string(37, '\x7f');  // half a column, as a crash would leave it
  }
  EXPECT_THAT(load(file(1, "All_Channels")).shape, ElementsAre(40u, 1u));  // still loads
  shot(*s, 1, 3, {1}, 3);
  const Loaded all = load(file(1, "All_Channels"));
  ASSERT_THAT(all.shape, ElementsAre(40u, 2u));
  EXPECT_EQ(all.at(0, 1), sample(1, 2, 0));
  EXPECT_EQ(fs::file_size(file(1, "All_Channels")), TraceStacker::HEADER_BYTES + 2u * 40u * 4u);
}

TEST_F(Stacker, FailedSaveNeitherLosesNorRepeatsAShot) {
  auto s = make();
  s->set_source_channels(1, {1, 2});
  shot(*s, 1, 1, {1, 2}, 1);
  shot(*s, 1, 2, {1, 2}, 2);  // shot 1 written
  // The stacks folder becomes unwritable: a file stands where it was.
  const fs::path held = dir / "held";
  fs::rename(stacks(), held);
  put(stacks(), "not a folder");
  EXPECT_ANY_THROW(s->add_trace(1, 3, 1, trace(1, 3, 40)));  // closes shot 2, cannot write it
  s->add_trace(1, 3, 2, trace(2, 3, 40));                    // the rest of shot 3 comes in
  EXPECT_THAT(s->get_status().dirty_sources, ElementsAre(1));
  EXPECT_ANY_THROW(s->add_trace(1, 4, 1, trace(1, 4, 40)));  // shot 3 closed, still unwritable
  fs::remove(stacks());
  fs::rename(held, stacks());
  s->add_trace(1, 4, 2, trace(2, 4, 40));
  s->flush_all();  // closes shot 4 and writes 2, 3 and 4
  const Json meta = meta_of(file(1, "All_Channels"));
  EXPECT_EQ(meta["sp_numbers"], Json::parse("[1, 2, 3, 4]"));
  EXPECT_EQ(meta["total_shots"], 4);
  const Loaded all = load(file(1, "All_Channels"));
  ASSERT_THAT(all.shape, ElementsAre(82u, 4u));
  for (int col = 0; col < 4; ++col) {
    EXPECT_EQ(all.at(0, static_cast<std::size_t>(col)), sample(1, col + 1, 0));
    EXPECT_EQ(all.at(42, static_cast<std::size_t>(col)), sample(2, col + 1, 0));
  }
  EXPECT_THAT(s->get_status().dirty_sources, IsEmpty());
}

TEST_F(Stacker, StackFileRemovedBehindItsBackStartsAgain) {
  auto s = make();
  s->set_source_channels(1, {1});
  shot(*s, 1, 1, {1}, 1);
  shot(*s, 1, 2, {1}, 2);
  fs::remove(file(1, "All_Channels"));
  shot(*s, 1, 3, {1}, 3);
  const Loaded all = load(file(1, "All_Channels"));
  ASSERT_THAT(all.shape, ElementsAre(40u, 1u));
  EXPECT_EQ(all.at(0, 0), sample(1, 2, 0));
  const Json meta = meta_of(file(1, "All_Channels"));
  EXPECT_EQ(meta["sp_numbers"], Json::parse("[2]"));
  EXPECT_EQ(meta["total_shots"], 2);
}

TEST_F(Stacker, LongerChannelListPadsEarlierColumns) {
  auto s = make();
  s->set_source_channels(1, {1});
  shot(*s, 1, 1, {1}, 1);
  shot(*s, 1, 2, {1}, 2);
  s->set_source_channels(1, {1, 2});
  shot(*s, 1, 3, {1, 2}, 3);  // closes shot 2: still one channel
  shot(*s, 1, 4, {1, 2}, 4);  // closes shot 3: two channels
  const Loaded all = load(file(1, "All_Channels"));
  ASSERT_THAT(all.shape, ElementsAre(82u, 3u));
  EXPECT_EQ(all.at(39, 0), sample(1, 1, 39));
  EXPECT_EQ(all.at(42, 0), 0.0f);
  EXPECT_EQ(all.at(81, 1), 0.0f);
  EXPECT_EQ(all.at(42, 2), sample(2, 3, 0));
  EXPECT_THAT(meta_of(file(1, "All_Channels"))["channels"], ElementsAre(1, 2));
  shot(*s, 1, 5, {1, 2}, 5);  // and appends go on at the new length
  EXPECT_THAT(load(file(1, "All_Channels")).shape, ElementsAre(82u, 4u));
}

TEST_F(Stacker, CallbackErrorsArePrintedAndTheSaveGoesOn) {
  auto s = make();
  s->set_source_channels(1, {1, 2});
  int calls = 0;
  s->set_stack_updated_callback(
      [&](long long, const std::string&, const std::string&, const Json&) {
        ++calls;
        throw std::runtime_error("viewer gone");
      });
  shot(*s, 1, 1, {1, 2}, 1);
  ::testing::internal::CaptureStdout();
  shot(*s, 1, 2, {1, 2}, 2);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(out,
            "Error in stack update callback: viewer gone\n"
            "Error in stack update callback: viewer gone\n"
            "Error in stack update callback: viewer gone\n");
  for (const char* label : {"All_Channels", "Odd_Channels", "Even_Channels"})
    EXPECT_TRUE(fs::exists(file(1, label)));
  EXPECT_THAT(s->get_status().dirty_sources, IsEmpty());
  s->set_stack_updated_callback(nullptr);
  shot(*s, 1, 3, {1, 2}, 3);
  EXPECT_EQ(calls, 3);
}

TEST_F(Stacker, NewSessionKeepsTheEarlierSessionsStacks) {
  fs::create_directories(stacks());
  // An earlier session's 500-shot pair.
  std::vector<float> old(4 * 500, 1.5f);
  npy::write_npy(file(1, "All_Channels"), npy::Array::from_float(old, {4, 500}));
  put(stacks() / "Stack_Source1_All_Channels.meta.json",
      R"({"source_id": 1, "filter_type": "all", "num_shots": 500, "last_update": "2026-10-15T03:41:07.250000",
          "is_complete": true, "completed_at": "2026-10-15T04:00:09"})");
  auto s = make();
  const fs::path kept = stacks() / "session_20261015-040009";
  ASSERT_TRUE(fs::exists(kept / "Stack_Source1_All_Channels.npy"));
  EXPECT_EQ(npy::read_npy(kept / "Stack_Source1_All_Channels.npy").to_float(), old);
  EXPECT_EQ(pyjson::loads(slurp(kept / "Stack_Source1_All_Channels.meta.json"))["num_shots"], 500);
  EXPECT_THAT(s->get_stack_files(), IsEmpty());

  s->set_source_channels(1, {1});
  shot(*s, 1, 1, {1}, 1);
  shot(*s, 1, 2, {1}, 2);
  EXPECT_THAT(load(file(1, "All_Channels")).shape, ElementsAre(40u, 1u));
  EXPECT_EQ(meta_of(file(1, "All_Channels"))["is_complete"], false);

  // Clearing leaves the kept session alone.
  s->clear();
  EXPECT_TRUE(fs::exists(kept / "Stack_Source1_All_Channels.npy"));
  EXPECT_FALSE(fs::exists(file(1, "All_Channels")));

  // A third session keeps the second one's files beside the first.
  s->set_source_channels(1, {1});
  shot(*s, 1, 7, {1}, 7);
  shot(*s, 1, 8, {1}, 8);
  s.reset();
  auto third = make();
  int session_folders = 0;
  for (const auto& e : fs::directory_iterator(stacks())) session_folders += e.is_directory();
  EXPECT_EQ(session_folders, 2);
  EXPECT_THAT(third->get_stack_files(), IsEmpty());
}

// ---- listing and loading ----------------------------------------------------------------

class StackListing : public Stacker {
 protected:
  void SetUp() override { s = make(); }
  void pair(const std::string& name, const std::string& meta) {
    npy::write_npy(stacks() / (name + ".npy"),
                   npy::Array::from_float(std::vector<float>{1.0f, 2.0f}, {2, 1}));
    put(stacks() / (name + ".meta.json"), meta);
  }
  std::vector<std::string> names(const std::vector<TraceStackFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(fs::path(f.npy).stem().string());
    return out;
  }
  std::unique_ptr<TraceStacker> s;
};

TEST_F(StackListing, EmptyFolderListsNothing) {
  EXPECT_THAT(s->get_stack_files(), IsEmpty());
  EXPECT_FALSE(s->get_latest_stack().has_value());
}

TEST_F(StackListing, OrdersBySourceThenLastUpdateAndFilters) {
  pair("b", R"({"source_id": 2, "filter_type": "odd", "last_update": "2026-10-15T03:00:00"})");
  pair("a", R"({"source_id": 2, "filter_type": "all", "last_update": "2026-10-15T01:00:00"})");
  pair("c", R"({"source_id": 1, "filter_type": "all", "last_update": "2026-10-15T09:00:00"})");
  pair("nosource", R"({"filter_type": "even", "last_update": "2026-10-15T05:00:00"})");
  pair("nofilter", R"({"source_id": 3, "last_update": "2026-10-15T00:00:00"})");
  npy::write_npy(stacks() / "nometa.npy", npy::Array::from_float(std::vector<float>{1.0f}));
  EXPECT_THAT(names(s->get_stack_files()), ElementsAre("nosource", "c", "a", "b", "nofilter"));
  EXPECT_THAT(names(s->get_stack_files(2)), ElementsAre("a", "b"));
  EXPECT_THAT(names(s->get_stack_files(std::nullopt, "all")), ElementsAre("c", "a", "nofilter"));
  EXPECT_THAT(names(s->get_stack_files(2, "odd")), ElementsAre("b"));
  const auto files = s->get_stack_files(3);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filter_type, "all");
  EXPECT_EQ(files[0].last_update, "2026-10-15T00:00:00");
  EXPECT_EQ(files[0].meta["source_id"], 3);
  EXPECT_EQ(files[0].npy, (stacks() / "nofilter.npy").string());
  // Latest without filters: the highest source id, not the newest file.
  EXPECT_EQ(fs::path(s->get_latest_stack()->npy).stem(), "nofilter");
  EXPECT_EQ(fs::path(s->get_latest_stack(2)->npy).stem(), "b");
  EXPECT_THAT(waits, IsEmpty());
}

TEST_F(StackListing, UnreadableMetadataIsSkippedAfterItsRetries) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make_meta;
    std::size_t waits;
  };
  const std::vector<Case> cases = {
      {"empty", [](const fs::path& m) { put(m, "  \n"); }, 0},
      {"cut short", [](const fs::path& m) { put(m, "{\"source_id\": 1, \"filt"); }, 0},
      {"null", [](const fs::path& m) { put(m, "null"); }, 0},
      {"not UTF-8", [](const fs::path& m) { put(m, "{\"source_id\": 1, \"x\": \"\xff\"}"); }, 0},
      {"I/O error", [](const fs::path& m) { fs::create_directory(m); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    waits.clear();
    fs::remove_all(stacks());
    fs::create_directories(stacks());
    pair("good", R"({"source_id": 1, "filter_type": "all", "last_update": "x"})");
    npy::write_npy(stacks() / "bad.npy", npy::Array::from_float(std::vector<float>{1.0f}));
    c.make_meta(stacks() / "bad.meta.json");
    EXPECT_THAT(names(s->get_stack_files()), ElementsAre("good"));
    EXPECT_EQ(waits.size(), c.waits);
    for (double w : waits) EXPECT_EQ(w, 0.1);
  }
}

TEST_F(StackListing, GetStackDataReadsWhatThisStackerWrote) {
  s->set_source_channels(1, {1, 2});
  shot(*s, 1, 1, {1, 2}, 1);
  EXPECT_FALSE(s->get_stack_data(1).has_value());  // nothing closed yet
  shot(*s, 1, 2, {1, 2}, 2);
  const auto data = s->get_stack_data(1, "odd");
  ASSERT_TRUE(data.has_value());
  EXPECT_THAT(data->first.shape, ElementsAre(40u, 1u));
  EXPECT_EQ(data->first.to_float()[3], sample(1, 1, 3));
  EXPECT_EQ(data->second["filter_type"], "odd");
  EXPECT_FALSE(s->get_stack_data(1, "middle").has_value());
  EXPECT_FALSE(s->get_stack_data(9).has_value());
  fs::remove(file(1, "Even_Channels"));
  EXPECT_FALSE(s->get_stack_data(1, "even").has_value());
}

TEST_F(StackListing, LoadStackSaysWhatFailed) {
  pair("ok", R"({"source_id": 4})");
  const auto [array, meta] = s->load_stack(stacks() / "ok.npy");
  EXPECT_THAT(array.shape, ElementsAre(2u, 1u));
  EXPECT_EQ(meta["source_id"], 4);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
    std::size_t waits;
    std::string detail = "";
  };
  const fs::path npy_path = stacks() / "x.npy";
  const fs::path meta_path = stacks() / "x.meta.json";
  const std::vector<Case> cases = {
      {"missing array", [&] { fs::remove(npy_path); }, "Failed to load stack file: ", 0},
      {"object array",
       [&] {
         std::string h = npy::encode_header(npy::Header{npy::DType::float32(), {1}, false, 0});
         h.replace(h.find("<f4"), 3, "|O8");
         put(npy_path, h + std::string(8, '\0'));
       },
       "Failed to load stack file: ", 0, "object arrays are not supported"},
      {"missing metadata",
       [&] { npy::write_npy(npy_path, npy::Array::from_float(std::vector<float>{1.0f})); },
       "Failed to load metadata: ", 2},
      {"empty metadata",
       [&] {
         npy::write_npy(npy_path, npy::Array::from_float(std::vector<float>{1.0f}));
         put(meta_path, "");
       },
       "Failed to parse metadata: " + meta_path.string() + " - ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(npy_path);
    fs::remove(meta_path);
    waits.clear();
    c.arrange();
    try {
      s->load_stack(npy_path);
      ADD_FAILURE() << "loaded";
    } catch (const TraceStackError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      EXPECT_THAT(e.what(), HasSubstr(c.detail));
    }
    EXPECT_EQ(waits.size(), c.waits);
  }
}

TEST_F(StackListing, ClearEmptiesStateAndFolder) {
  s->set_source_channels(1, {1});
  shot(*s, 1, 1, {1}, 1);
  shot(*s, 1, 2, {1}, 2);
  logs.clear();
  s->clear();
  EXPECT_THAT(logs, ElementsAre("Trace stacks cleared"));
  EXPECT_TRUE(fs::is_empty(stacks()));
  const auto st = s->get_status();
  EXPECT_THAT(st.sources, IsEmpty());
  EXPECT_THAT(st.total_shots, IsEmpty());
  EXPECT_THAT(st.source_files, IsEmpty());
  EXPECT_THAT(st.dirty_sources, IsEmpty());
  EXPECT_EQ(st.pending_traces, 0);
  EXPECT_EQ(st.temp_dir, stacks().string());
  // Channel lists stay: the next shots start the stacks again from one column.
  shot(*s, 1, 3, {1}, 3);
  shot(*s, 1, 4, {1}, 4);
  EXPECT_EQ(meta_of(file(1, "All_Channels"))["sp_numbers"], Json::parse("[3]"));

  fs::remove_all(stacks());
  s->clear();
  EXPECT_FALSE(fs::exists(stacks()));
}

TEST_F(StackListing, StatusCountsColumnsAndFiles) {
  s->set_source_channels(2, {1, 2});
  s->set_source_channels(1, {1});
  shot(*s, 2, 1, {1, 2}, 1);
  shot(*s, 1, 1, {1}, 1);
  shot(*s, 1, 2, {1}, 2);
  shot(*s, 2, 2, {1, 2}, 2);
  shot(*s, 2, 3, {1, 2}, 3);
  const auto st = s->get_status();
  EXPECT_THAT(st.sources, ElementsAre(1, 2));
  EXPECT_EQ(st.total_shots, (std::map<long long, long long>{{1, 1}, {2, 2}}));
  EXPECT_EQ(st.pending_traces, 3);
  EXPECT_EQ(st.source_files.at(2).at("even"), file(2, "Even_Channels").string());
  EXPECT_EQ(st.source_files.at(1).count("even"), 0u);
  EXPECT_THAT(s->source_channel_lists().at(2), ElementsAre(1, 2));
  EXPECT_EQ(s->source_metadata().at(2).at("all")["num_shots"], 2);
}

TEST(TraceStackerConstruction, RefusesUnusableIntervalsAndFolders) {
  testsupport::TempDir dir;
  EXPECT_THROW(TraceStacker(dir.path(), 250.0, 0.0), std::invalid_argument);
  EXPECT_THROW(TraceStacker(dir.path(), 250.0, -0.5), std::invalid_argument);
  put(dir / "file", "x");
  EXPECT_ANY_THROW(TraceStacker(dir / "file", 250.0, 0.5));
}

// Readers on another thread, as the viewers and the report run: every array
// and metadata file they meet is whole, and the array is never behind the
// metadata.
TEST_F(Stacker, ReadersBesideTheWriterNeverMeetATornFile) {
  auto s = make(100.0, 0.5);
  std::vector<long long> channels = {1, 2, 3, 4, 5, 6};
  s->set_source_channels(1, channels);
  shot(*s, 1, 0, channels, 0, 200);
  shot(*s, 1, 1, channels, 1, 200);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string problem;
  std::thread reader([&] {
    while (!done && problem.empty()) {
      try {
        const Json meta = meta_of(file(1, "All_Channels"));
        const npy::Array a = npy::read_npy(file(1, "All_Channels"));
        if (a.shape.size() != 2 || a.shape[1] < meta["num_shots"].get<std::size_t>())
          problem = "array behind its metadata";
        ++reads;
      } catch (const std::exception& e) {
        problem = e.what();
      }
    }
  });
  for (int sp = 2; sp < 300; ++sp) shot(*s, 1, sp, channels, sp % 50, 200);
  done = true;
  reader.join();
  EXPECT_EQ(problem, "");
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace qv
