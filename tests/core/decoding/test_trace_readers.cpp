// Trace samples read by arithmetic and lined up on the aim point.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/decoding/trace_readers.h"
#include "segd_test_util.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using testsupport::build_segd;
using testsupport::ChannelSetSpec;
using testsupport::default_sample_value;
using testsupport::SegdFile;
using testsupport::SegdSpec;
using trace_readers::TraceMap;

// Set 1: 4 channels of 100 ms at 0.5 ms (200 samples); set 2: 3 channels of
// 10 ms (20 samples); set 3: 5 channels of 20 ms (40 samples).
ChannelSets test_sets() {
  return ChannelSets{{1, {4, 100.0, 0.5}}, {2, {3, 10.0, 0.5}}, {3, {5, 20.0, 0.5}}};
}

SegdFile shot_with_aim(const std::string& aim) {
  SegdSpec spec = SegdSpec::shot(2);
  for (auto& blk : spec.external.blocks[0].blocks)
    blk.replace(21, 6, std::string(6 - aim.size(), ' ') + aim);
  spec.channel_sets = {ChannelSetSpec{1, 4, 100.0, 0.5}, ChannelSetSpec{2, 3, 10.0, 0.5},
                       ChannelSetSpec{3, 5, 20.0, 0.5}};
  return build_segd(spec);
}

// Samples [from, to) of `channel` of `set` as the builder wrote them.
std::vector<float> written(int set, int channel, std::int64_t from, std::int64_t to) {
  std::vector<float> v;
  for (std::int64_t k = from; k < to; ++k) v.push_back(default_sample_value(set, channel, k));
  return v;
}

// `v` moved by `s` samples with zeros filling in, worked out element by element.
std::vector<float> moved(const std::vector<float>& v, std::int64_t s) {
  const auto n = static_cast<std::int64_t>(v.size());
  std::vector<float> out(v.size(), 0.0f);
  for (std::int64_t k = 0; k < n; ++k) {
    const std::int64_t from = k - s;
    if (from >= 0 && from < n) out[static_cast<std::size_t>(k)] = v[static_cast<std::size_t>(from)];
  }
  return out;
}

std::vector<std::int64_t> channels_of(const TraceMap& m) {
  std::vector<std::int64_t> out;
  for (const auto& [ch, trace] : m) out.push_back(ch);
  return out;
}

class TraceReaders : public ::testing::Test {
 protected:
  testsupport::ScopedChannelSets config_{test_sets(), 1};
};

// ---- the shift ---------------------------------------------------------------------------

TEST(AimTimeShift, MovesTheAimPointTo50Ms) {
  const std::vector<float> trace = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                    11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  struct Case {
    const char* what;
    double aim, dt;
    std::int64_t shift;
  };
  const std::vector<Case> cases = {
      {"aim at 50", 50.0, 0.5, 0},
      {"aim 0 leaves the trace", 0.0, 0.5, 0},
      {"aim 45 at 0.5 ms", 45.0, 0.5, 10},
      {"aim 55 at 0.5 ms", 55.0, 0.5, -10},
      {"half a sample rounds to even 0", 49.5, 1.0, 0},
      {"one and a half rounds to 2", 48.5, 1.0, 2},
      {"minus half rounds to 0", 50.5, 1.0, 0},
      {"minus one and a half", 51.5, 1.0, -2},
      {"whole trace", 30.0, 1.0, 20},
      {"beyond the trace", 100.0, 0.5, -100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trace_readers::apply_aim_time_shift(trace, c.aim, c.dt), moved(trace, c.shift))
        << c.what;
  }
  EXPECT_TRUE(trace_readers::apply_aim_time_shift({}, 45.0, 0.5).empty());
}

TEST(AimTimeShift, RejectsWhatCannotBeASampleShift) {
  const std::vector<float> trace(10, 1.0f);
  for (const auto& [aim, dt] :
       std::vector<std::pair<double, double>>{{std::nan(""), 0.5},
                                              {std::numeric_limits<double>::infinity(), 0.5},
                                              {45.0, 0.0},
                                              {45.0, -0.5},
                                              {45.0, std::nan("")}}) {
    EXPECT_THROW(trace_readers::apply_aim_time_shift(trace, aim, dt), std::invalid_argument)
        << aim << " " << dt;
  }
}

// ---- aim time from headers ---------------------------------------------------------------

TEST(AimTimeFromHeaders, FirstGunRecordOnly) {
  struct Case {
    const char* what;
    Json headers;
    std::optional<double> want;
  };
  const std::vector<Case> cases = {
      {"empty record", Json::object(), std::nullopt},
      {"no data blocks", Json{{"general", Json::object()}}, std::nullopt},
      {"no g_fire", Json{{"data_blocks", Json::object()}}, std::nullopt},
      {"empty g_fire", Json{{"data_blocks", {{"g_fire", Json::array()}}}}, std::nullopt},
      {"g_fire not a list", Json{{"data_blocks", {{"g_fire", "x"}}}}, std::nullopt},
      {"row without aim", Json{{"data_blocks", {{"g_fire", {Json::object()}}}}}, 0.0},
      {"empty aim", Json{{"data_blocks", {{"g_fire", {{{"GunAimPoint", ""}}}}}}}, 0.0},
      {"unreadable aim", Json{{"data_blocks", {{"g_fire", {{{"GunAimPoint", "5x"}}}}}}}, 0.0},
      {"blanks then 500", Json{{"data_blocks", {{"g_fire", {{{"GunAimPoint", "  500"}}}}}}}, 50.0},
      {"457",
       Json{{"data_blocks", {{"g_fire", {{{"GunAimPoint", "457"}}, {{"GunAimPoint", "999"}}}}}}},
       45.7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trace_readers::extract_aim_time_from_headers(c.headers), c.want) << c.what;
  }
}

TEST(AimTimeFromHeaders, ThroughAFullDecode) {
  testsupport::TempDir dir;
  const auto f = shot_with_aim("457");
  f.write((dir / "a.segd").string());
  EXPECT_EQ(trace_readers::get_aim_time_for_file((dir / "a.segd").string()), 45.7);
  EXPECT_EQ(trace_readers::get_aim_time_for_file((dir / "missing.segd").string()), std::nullopt);
  auto tiny = f;
  tiny.truncate(40).write((dir / "tiny.segd").string());
  EXPECT_EQ(trace_readers::get_aim_time_for_file((dir / "tiny.segd").string()), std::nullopt);
}

// ---- window of the active set -------------------------------------------------------------

TEST_F(TraceReaders, WindowIsShiftedByTheAimTime) {
  struct Case {
    const char* aim;
    std::int64_t shift;
  };
  for (const Case& c : std::vector<Case>{{"450", 10}, {"550", -10}, {"500", 0}, {"0", 0}}) {
    const auto f = shot_with_aim(c.aim);
    const TraceMap m = trace_readers::read_active_set_traces_fast(
        "x.segd", 0.0, 120.0, std::nullopt, testsupport::memory_opener(f.bytes));
    ASSERT_THAT(channels_of(m), ::testing::ElementsAre(1, 2, 3, 4)) << c.aim;
    for (const auto& [ch, trace] : m) {
      // The window is cut at the record's 200 samples.
      EXPECT_EQ(trace, moved(written(1, static_cast<int>(ch), 0, 200), c.shift))
          << c.aim << " ch " << ch;
    }
  }
}

TEST_F(TraceReaders, WindowSamplesAndLimits) {
  const auto f = shot_with_aim("500");
  const auto opener = testsupport::memory_opener(f.bytes);
  struct Case {
    double start, end;
    std::int64_t from, to;  // samples read; from == to: nothing
  };
  const std::vector<Case> cases = {
      {0.0, 9.5, 0, 0},                               // 19 samples
      {0.0, 10.0, 0, 20},                             // 20 samples
      {5.0, 15.0, 10, 30},  {90.0, 500.0, 180, 200},  // cut at the record's end: 20 samples
      {91.0, 500.0, 0, 0},                            // 18 samples after the cut
      {100.0, 200.0, 0, 0},                           // starts at the record's end
      {20.0, 10.0, 0, 0},                             // end before start
      {-5.0, 20.0, 0, 0},                             // negative start
  };
  for (const auto& c : cases) {
    const TraceMap m =
        trace_readers::read_active_set_traces_fast("x.segd", c.start, c.end, std::nullopt, opener);
    if (c.from == c.to) {
      EXPECT_TRUE(m.empty()) << c.start << "-" << c.end;
      continue;
    }
    ASSERT_EQ(m.size(), 4u) << c.start << "-" << c.end;
    EXPECT_EQ(m.at(3), written(1, 3, c.from, c.to)) << c.start << "-" << c.end;
  }
}

TEST_F(TraceReaders, WindowOfATruncatedFileStopsBeforeTheShortChannel) {
  auto f = shot_with_aim("500");
  // Channel 3's window (samples 0-39) is cut inside.
  f.truncate(static_cast<std::size_t>(f.layout.sample_offset(1, 3) + 4 * 39));
  const TraceMap m = trace_readers::read_active_set_traces_fast(
      "x.segd", 0.0, 20.0, std::nullopt, testsupport::memory_opener(f.bytes));
  EXPECT_THAT(channels_of(m), ::testing::ElementsAre(1, 2));
}

TEST_F(TraceReaders, WindowReadsOnlyTheWindow) {
  const auto f = shot_with_aim("500");
  const FileGeometry g =
      file_geometry::file_geometry("x.segd", testsupport::memory_opener(f.bytes));
  segd_io::IoCounters counters;
  const TraceMap m = trace_readers::read_active_set_traces_fast(
      "x.segd", 0.0, 20.0, g,
      segd_io::counting_opener(counters, testsupport::memory_opener(f.bytes)));
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(counters.opens, 1u);
  EXPECT_EQ(counters.bytes, 4u * 40u * 4u);
}

TEST_F(TraceReaders, WindowGivesNothingForUnusableInputs) {
  struct Case {
    const char* what;
    std::optional<ChannelSets> sets;
    std::optional<FileGeometry> geom;
    std::string path;
  };
  const auto f = shot_with_aim("500");
  const FileGeometry good =
      file_geometry::file_geometry("x.segd", testsupport::memory_opener(f.bytes));
  std::vector<Case> cases = {
      {"active set of no channels", ChannelSets{{1, {0, 100.0, 0.5}}}, std::nullopt, "x.segd"},
      {"zero sample interval", ChannelSets{{1, {4, 100.0, 0.0}}}, std::nullopt, "x.segd"},
      {"negative sample interval", ChannelSets{{1, {4, 100.0, -0.5}}}, std::nullopt, "x.segd"},
      {"aim time not a number", std::nullopt,
       FileGeometry{good.first_trace_offset, 20, std::nan(""), good.active_set_start}, "x.segd"},
      {"aim time beyond the record", std::nullopt,
       FileGeometry{good.first_trace_offset, 20, 9000.0, good.active_set_start}, "x.segd"},
      {"missing file", std::nullopt, std::nullopt, "missing"},
  };
  for (const auto& c : cases) {
    testsupport::ScopedChannelSets config(c.sets ? *c.sets : test_sets(), 1);
    const auto opener =
        c.path == "missing" ? segd_io::system_opener() : testsupport::memory_opener(f.bytes);
    EXPECT_TRUE(trace_readers::read_active_set_traces_fast("/nonexistent/" + c.path, 0.0, 50.0,
                                                           c.geom, opener)
                    .empty())
        << c.what;
  }
}

// ---- chosen channels of a set --------------------------------------------------------------

TEST_F(TraceReaders, ChosenChannelsOfAnySet) {
  const auto f = shot_with_aim("450");  // +10 samples
  const auto opener = testsupport::memory_opener(f.bytes);
  struct Case {
    const char* what;
    std::int64_t set;
    std::optional<std::vector<std::int64_t>> channels;
    std::optional<std::int64_t> max_samples;
    std::vector<std::int64_t> want_channels;
    std::int64_t samples;
  };
  const std::vector<Case> cases = {
      {"all of set 3", 3, std::nullopt, std::nullopt, {1, 2, 3, 4, 5}, 40},
      {"repeats and strays", 3, std::vector<std::int64_t>{3, 1, 3, 99}, std::nullopt, {1, 3}, 40},
      {"first samples only", 2, std::vector<std::int64_t>{2}, 15, {2}, 15},
      {"more than the record", 2, std::nullopt, 1000, {1, 2, 3}, 20},
      {"no samples", 2, std::nullopt, 0, {}, 0},
      {"negative samples", 2, std::nullopt, -4, {}, 0},
      {"unconfigured set", 7, std::nullopt, std::nullopt, {}, 0},
      {"empty channel list", 3, std::vector<std::int64_t>{}, std::nullopt, {}, 0},
  };
  for (const auto& c : cases) {
    const TraceMap m = trace_readers::read_traces_for_set("x.segd", c.set, c.channels,
                                                          c.max_samples, std::nullopt, opener);
    ASSERT_EQ(channels_of(m), c.want_channels) << c.what;
    const int set = static_cast<int>(c.set);
    for (const auto& [ch, trace] : m) {
      EXPECT_EQ(trace, moved(written(set, static_cast<int>(ch), 0, c.samples), 10))
          << c.what << " ch " << ch;
    }
  }
}

TEST_F(TraceReaders, SetsWithoutALayoutGiveNothing) {
  const auto f = shot_with_aim("500");
  for (const ChannelSet& bad :
       {ChannelSet{0, 10.0, 0.5}, ChannelSet{3, 10.0, 0.0}, ChannelSet{3, -10.0, 0.5}}) {
    testsupport::ScopedChannelSets config(ChannelSets{{1, {4, 100.0, 0.5}}, {2, bad}}, 1);
    EXPECT_TRUE(trace_readers::read_traces_for_set("x.segd", 2, std::nullopt, std::nullopt,
                                                   std::nullopt,
                                                   testsupport::memory_opener(f.bytes))
                    .empty());
  }
}

TEST_F(TraceReaders, SetReadRefusesAnAimTimeThatIsNoSampleShift) {
  const auto f = shot_with_aim("500");
  const FileGeometry good =
      file_geometry::file_geometry("x.segd", testsupport::memory_opener(f.bytes));
  for (const double aim : {std::nan(""), std::numeric_limits<double>::infinity(), -5000.0}) {
    const FileGeometry g{good.first_trace_offset, good.header_size, aim, good.active_set_start};
    EXPECT_TRUE(trace_readers::read_traces_for_set("x.segd", 3, std::nullopt, std::nullopt, g,
                                                   testsupport::memory_opener(f.bytes))
                    .empty())
        << aim;
  }
}

TEST_F(TraceReaders, SetReadStopsAtTheFirstShortChannel) {
  auto f = shot_with_aim("500");
  f.truncate(static_cast<std::size_t>(f.layout.sample_offset(3, 4) + 4 * 10));
  const TraceMap m = trace_readers::read_traces_for_set(
      "x.segd", 3, std::vector<std::int64_t>{1, 3, 4, 5}, std::nullopt, std::nullopt,
      testsupport::memory_opener(f.bytes));
  EXPECT_THAT(channels_of(m), ::testing::ElementsAre(1, 3));
  // A shorter read of the same channel still fits.
  EXPECT_EQ(trace_readers::read_traces_for_set("x.segd", 3, std::vector<std::int64_t>{4}, 10,
                                               std::nullopt, testsupport::memory_opener(f.bytes))
                .size(),
            1u);
}

TEST_F(TraceReaders, GivenGeometryIsUsedAsItIs) {
  const auto f = shot_with_aim("450");
  FileGeometry g = file_geometry::file_geometry("x.segd", testsupport::memory_opener(f.bytes));
  ASSERT_EQ(g.aim_time_ms, 45.0);
  g.aim_time_ms.reset();  // no aim time: the traces stay where they are
  segd_io::IoCounters counters;
  const TraceMap m = trace_readers::read_full_traces_for_file(
      "x.segd", std::vector<std::int64_t>{2}, g,
      segd_io::counting_opener(counters, testsupport::memory_opener(f.bytes)));
  EXPECT_EQ(m.at(2), written(1, 2, 0, 200));
  EXPECT_EQ(counters.opens, 1u);
  EXPECT_EQ(counters.bytes, 200u * 4u);
}

TEST_F(TraceReaders, FullTracesOfTheActiveSet) {
  const auto f = shot_with_aim("550");
  const auto opener = testsupport::memory_opener(f.bytes);
  const TraceMap m =
      trace_readers::read_full_traces_for_file("x.segd", std::nullopt, std::nullopt, opener);
  ASSERT_THAT(channels_of(m), ::testing::ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(m.at(4), moved(written(1, 4, 0, 200), -10));
  testsupport::ScopedChannelSets set3(test_sets(), 3);
  const TraceMap m3 = trace_readers::read_full_traces_for_file(
      "x.segd", std::vector<std::int64_t>{5}, std::nullopt, opener);
  EXPECT_EQ(m3.at(5), moved(written(3, 5, 0, 40), -10));
}

TEST_F(TraceReaders, OneWholeTrace) {
  testsupport::TempDir dir;
  const auto f = shot_with_aim("450");
  const std::string path = (dir / "one.segd").string();
  f.write(path);
  EXPECT_EQ(trace_readers::read_full_trace_for_channel(path, 3), moved(written(1, 3, 0, 200), 10));
  for (std::int64_t bad : {0, 5, -1}) {
    EXPECT_EQ(trace_readers::read_full_trace_for_channel(path, bad), std::nullopt) << bad;
  }
  EXPECT_EQ(trace_readers::read_full_trace_for_channel((dir / "missing.segd").string(), 1),
            std::nullopt);
  auto cut = f;
  cut.truncate(static_cast<std::size_t>(f.layout.sample_offset(1, 2) + 100)).write(path);
  EXPECT_EQ(trace_readers::read_full_trace_for_channel(path, 2), std::nullopt);
  EXPECT_TRUE(trace_readers::read_full_trace_for_channel(path, 1).has_value());
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Every reader of one shot under an installed configuration whose active
// number names no set: all read the configuration's set 4 when it has one, and
// all find nothing when it has none (no reader falls back to a built-in layout
// that the others do not use).
TEST(ActiveSetFallback, EveryReaderOfAShotFollowsTheSameRule) {
  SegdSpec spec = SegdSpec::shot(2);
  spec.channel_sets = {ChannelSetSpec{1, 2, 10.0, 0.5}, ChannelSetSpec{2, 3, 10.0, 0.5},
                       ChannelSetSpec{3, 1, 10.0, 0.5}, ChannelSetSpec{4, 4, 100.0, 0.5}};
  const SegdFile f = build_segd(spec);
  testsupport::TempDir dir;
  const std::string path = (dir / "shot.segd").string();
  f.write(path);
  const ChannelSets with_four{
      {1, {2, 10.0, 0.5}}, {2, {3, 10.0, 0.5}}, {3, {1, 10.0, 0.5}}, {4, {4, 100.0, 0.5}}};
  const ChannelSets without_four{{1, {2, 10.0, 0.5}}, {2, {3, 10.0, 0.5}}, {3, {1, 10.0, 0.5}}};
  // The shot's aim point (50.0 ms) needs no shift.
  {
    testsupport::ScopedChannelSets config(with_four, 9);
    EXPECT_EQ(file_geometry::file_geometry(path).active_set_start, f.layout.set_starts.at(4));
    const TraceMap window = trace_readers::read_active_set_traces_fast(path, 0.0, 20.0);
    ASSERT_THAT(channels_of(window), ::testing::ElementsAre(1, 2, 3, 4));
    EXPECT_EQ(window.at(4), written(4, 4, 0, 40));
    const TraceMap full = trace_readers::read_full_traces_for_file(path);
    ASSERT_THAT(channels_of(full), ::testing::ElementsAre(1, 2, 3, 4));
    EXPECT_EQ(full.at(2), written(4, 2, 0, 200));
    EXPECT_EQ(trace_readers::read_full_trace_for_channel(path, 3), written(4, 3, 0, 200));
  }
  {
    testsupport::ScopedChannelSets config(without_four, 9);
    EXPECT_TRUE(trace_readers::read_active_set_traces_fast(path, 0.0, 20.0).empty());
    EXPECT_TRUE(trace_readers::read_full_traces_for_file(path).empty());
    EXPECT_EQ(trace_readers::read_full_trace_for_channel(path, 1), std::nullopt);
    EXPECT_FALSE(channel_sets::get_channel_set_snapshot().active_configured);
  }
}

}  // namespace
}  // namespace qv
