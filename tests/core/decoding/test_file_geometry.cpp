// Where a file's traces lie, from one open and a few small reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/decoding/file_geometry.h"
#include "segd_test_util.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using file_geometry::file_geometry;
using testsupport::build_segd;
using testsupport::DataBlockSpec;
using testsupport::SegdFile;
using testsupport::SegdSpec;

FileGeometry geometry_of(const SegdFile& f) {
  return file_geometry("x.segd", testsupport::memory_opener(f.bytes));
}

// The file of the worked example: one additional general header block, four
// channel-set descriptors, 32 extended and 32 external header blocks (counts
// written as plain binary bytes), a G_FIRE record at 512 bytes into the
// external header whose aim field holds 500.
SegdFile worked_example() {
  SegdSpec spec = testsupport::header_shot(1);
  spec.general.extended_header_blocks = 32;
  spec.external_header_blocks = 32;
  spec.external.blocks[0].first_offset_field = "00512";
  auto f = build_segd(spec);
  f.patch_byte(11, 0x10).patch_byte(28, 4).patch_byte(30, 32).patch_byte(31, 32);
  testsupport::GunFireSpec gun;
  gun.aim_point = "500";
  f.patch_text(f.layout.external_start + 512, testsupport::gun_fire_block(gun));
  return f;
}

TEST(FileGeometry, WorkedExample) {
  const SegdFile f = worked_example();
  ASSERT_EQ(f.layout.external_start, 1216);
  ASSERT_EQ(f.layout.first_trace, 2240);
  // Set 1: 78 x (20 + 4 x 992), set 2: 90 x (20 + 4 x 5120), set 3: 1 x (20 + 4 x 5120).
  // 2240 + 311,064 + 1,845,000 + 20,500.
  EXPECT_EQ(geometry_of(f), (FileGeometry{2240, 20, 50.0, 2178804}));
  // The full decoder finds the first trace at the same offset.
  const Json h = testsupport::decode_segd(f);
  EXPECT_EQ(h["external_start"].get<std::int64_t>() +
                32 * h["general"]["External Header Length"].get<std::int64_t>(),
            2240);
}

TEST(FileGeometry, SingleValuesAgreeWithTheRecord) {
  std::vector<SegdFile> files = {worked_example(), build_segd(testsupport::header_shot(24))};
  SegdSpec with_extensions = testsupport::header_shot(3);
  with_extensions.trace_header_extensions = 3;
  with_extensions.write_traces = true;
  with_extensions.channel_sets = {{1, 2, 10.0, 0.5}, {4, 2, 10.0, 0.5}};
  files.push_back(build_segd(with_extensions));
  for (const auto& f : files) {
    const auto opener = testsupport::memory_opener(f.bytes);
    const FileGeometry g = file_geometry("x.segd", opener);
    EXPECT_EQ(file_geometry::get_first_trace_offset("x.segd", opener), g.first_trace_offset);
    EXPECT_EQ(file_geometry::get_file_trace_header_size("x.segd", opener), g.header_size);
    EXPECT_EQ(file_geometry::get_active_set_start_offset("x.segd", g.header_size, opener),
              g.active_set_start);
    EXPECT_EQ(file_geometry::_get_aim_time_from_file("x.segd", opener), g.aim_time_ms);
    EXPECT_EQ(g.first_trace_offset, f.layout.first_trace);
  }
  EXPECT_EQ(geometry_of(files[2]).header_size, 20 + 32 * 3);
}

TEST(FileGeometry, OneOpenAndSmallReads) {
  const auto f = build_segd(SegdSpec::shot(24));
  segd_io::IoCounters counters;
  const FileGeometry g = file_geometry(
      "x.segd", segd_io::counting_opener(counters, testsupport::memory_opener(f.bytes)));
  EXPECT_EQ(g.aim_time_ms, 50.0);
  EXPECT_EQ(counters.opens, 1u);
  EXPECT_LT(counters.bytes, 1000u);
}

TEST(FileGeometry, UnreadableFileGivesTheFailureValues) {
  testsupport::TempDir dir;
  const FileGeometry failed{0, 20, std::nullopt, 0};
  EXPECT_EQ(file_geometry((dir / "missing.segd").string()), failed);
  EXPECT_EQ(file_geometry(dir.path().string()), failed);
  EXPECT_EQ(file_geometry::get_first_trace_offset((dir / "missing.segd").string()), 0);
  EXPECT_EQ(file_geometry::get_file_trace_header_size((dir / "missing.segd").string()), 20);
  EXPECT_EQ(file_geometry::_get_aim_time_from_file((dir / "missing.segd").string()), std::nullopt);
}

TEST(FileGeometry, HeaderBlockCounts) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::int64_t, std::uint8_t>> bytes;
    std::size_t size;
    std::int64_t first_trace;
  };
  // Block 1 alone (one general header block) with no other counts: 32 bytes.
  const std::vector<Case> cases = {
      {"plain counts", {{11, 0x00}, {28, 4}, {30, 0}, {31, 10}}, 64, 32 * (1 + 4 + 0 + 10)},
      {"count in block 2",
       {{11, 0x10}, {28, 1}, {30, 255}, {31, 0}, {37, 0x01}, {38, 0x20}},
       64,
       32 * (2 + 1 + 288)},
      {"200 is taken as it is",
       {{11, 0x10}, {28, 1}, {30, 200}, {31, 0}, {37, 0x01}, {38, 0x20}},
       64,
       32 * (2 + 1 + 200)},
      {"channel sets in block 2",
       {{11, 0x10}, {28, 255}, {30, 0}, {31, 0}, {35, 0x00}, {36, 12}},
       64,
       32 * (2 + 12)},
      {"external in block 2",
       {{11, 0x10}, {28, 0}, {30, 0}, {31, 255}, {39, 0x00}, {40, 70}},
       64,
       32 * (2 + 70)},
      {"255 without block 2", {{28, 255}}, 63, 0},
      {"shorter than block 1", {}, 31, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.size, 0);
    for (const auto& [at, v] : c.bytes) {
      if (static_cast<std::size_t>(at) < bytes.size()) bytes[static_cast<std::size_t>(at)] = v;
    }
    const FileGeometry g = file_geometry("x.segd", testsupport::memory_opener(bytes));
    EXPECT_EQ(g.first_trace_offset, c.first_trace) << c.what;
    EXPECT_EQ(g.aim_time_ms, std::nullopt) << c.what;
  }
}

TEST(FileGeometry, TraceHeaderSizeFromTheFirstTrace) {
  auto f = build_segd(testsupport::header_shot(2));
  EXPECT_EQ(geometry_of(f).header_size, 20);  // no trace header there at all
  std::vector<std::uint8_t> header(20, 0);
  header[9] = 3;
  f.bytes.insert(f.bytes.end(), header.begin(), header.end());
  EXPECT_EQ(geometry_of(f).header_size, 116);
}

SegdSpec with_runs(std::vector<DataBlockSpec> runs) {
  SegdSpec spec = testsupport::header_shot(0);
  spec.external.blocks = std::move(runs);
  return spec;
}

DataBlockSpec gun_run(const std::string& name, const std::string& aim) {
  testsupport::GunFireSpec g;
  g.aim_point = aim;
  DataBlockSpec r;
  r.name = name;
  r.blocks = {testsupport::gun_fire_block(g)};
  return r;
}

TEST(FileGeometry, AimTimeWalk) {
  struct Case {
    const char* what;
    SegdSpec spec;
    std::optional<double> aim;
  };
  std::vector<Case> cases;
  cases.push_back({"aim of 500", with_runs({gun_run("G_FIRE", "500")}), 50.0});
  cases.push_back({"negative aim", with_runs({gun_run("G_FIRE", "-150")}), -15.0});
  cases.push_back({"blank aim", with_runs({gun_run("G_FIRE", "")}), std::nullopt});
  cases.push_back({"letters in the aim", with_runs({gun_run("G_FIRE", "5x0")}), std::nullopt});
  cases.push_back({"lower-case block type", with_runs({gun_run("g_fire", "500")}), std::nullopt});
  cases.push_back({"no G_FIRE", with_runs({}), std::nullopt});
  {
    auto zero = gun_run("G_FIRE", "300");
    zero.block_size_field = "00000";
    cases.push_back(
        {"block size 0 is passed over", with_runs({zero, gun_run("G_FIRE", "450")}), 45.0});
  }
  cases.push_back({"first usable G_FIRE wins",
                   with_runs({gun_run("G_FIRE", "460"), gun_run("G_FIRE", "470")}), 46.0});
  {
    auto short_block = gun_run("G_FIRE", "300");
    short_block.block_size = 26;
    cases.push_back(
        {"record shorter than 27 bytes", with_runs({short_block, gun_run("G_FIRE", "480")}), 48.0});
  }
  {
    auto bad = gun_run("G_FIRE", "500");
    bad.first_offset_field = "1x3  ";
    cases.push_back({"offset that is not a number", with_runs({bad}), std::nullopt});
  }
  {
    auto spec = with_runs({gun_run("G_FIRE", "500")});
    spec.external.descriptor_count_field = "  ";
    cases.push_back({"blank descriptor count", spec, std::nullopt});
  }
  {
    auto spec = with_runs({gun_run("G_FIRE", "500")});
    spec.external.descriptor_count_field = "-1";
    cases.push_back({"negative descriptor count", spec, std::nullopt});
  }
  for (auto& c : cases) {
    const FileGeometry g = geometry_of(build_segd(c.spec));
    EXPECT_EQ(g.aim_time_ms, c.aim) << c.what;
  }
}

TEST(FileGeometry, WalkStopsAtADescriptorPastTheEnd) {
  auto spec = with_runs({gun_run("STRING", "0"), gun_run("G_FIRE", "500")});
  auto f = build_segd(spec);
  ASSERT_EQ(geometry_of(f).aim_time_ms, 50.0);
  f.truncate(static_cast<std::size_t>(f.layout.descriptor_offset(1) + 19));
  EXPECT_EQ(geometry_of(f).aim_time_ms, std::nullopt);
}

TEST(FileGeometry, NegativeCountReadsNoMore) {
  auto f = build_segd(SegdSpec::shot(4));
  f.set_descriptor_count_text("-9");
  segd_io::IoCounters counters;
  const FileGeometry g = file_geometry(
      "x.segd", segd_io::counting_opener(counters, testsupport::memory_opener(f.bytes)));
  EXPECT_EQ(g.aim_time_ms, std::nullopt);
  EXPECT_LT(counters.bytes, 1000u);
}

TEST(FileGeometry, SetStartOffsets) {
  const ChannelSets sets{{1, {78, 99.2, 0.1}},  {2, {90, 512.0, 0.1}}, {3, {0, 512.0, 0.1}},
                         {5, {10, 100.0, 0.0}}, {6, {2, 99.95, 0.1}},  {8, {4, 10.0, -0.5}},
                         {9, {1, 10.0, 0.5}}};
  struct Case {
    std::int64_t set;
    std::int64_t want;
  };
  const std::int64_t s1 = 78 * (20 + 4 * 992);
  const std::int64_t s2 = 90 * (20 + 4 * 5120);
  const std::int64_t s6 = 2 * (20 + 4 * 999);  // 99.95 / 0.1 counts 999 samples
  const std::vector<Case> cases = {
      {1, 1000},
      {0, 1000},
      {-3, 1000},
      {2, 1000 + s1},
      {3, 1000 + s1 + s2},
      {4, 1000 + s1 + s2},  // set 3 has no channels and set 4 is missing
      {6, 1000 + s1 + s2},  // set 5 has a zero interval
      {7, 1000 + s1 + s2 + s6},
      {10, 1000 + s1 + s2 + s6 + 1 * (20 + 4 * 20)},  // set 8's negative interval takes no room
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_geometry::set_start_offset(1000, 20, c.set, sets), c.want) << c.set;
  }
  // Absurd layouts saturate instead of wrapping around.
  const ChannelSets huge{{1, {1'000'000'000'000LL, 1e12, 1e-3}}};
  EXPECT_EQ(file_geometry::set_start_offset(0, 20, 2, huge), INT64_MAX);
}

TEST(FileGeometry, ActiveSetStartFollowsTheConfiguration) {
  const auto f = worked_example();
  // No configuration installed: the default sets with set 4 active.
  EXPECT_EQ(geometry_of(f).active_set_start, 2178804);
  {
    testsupport::ScopedChannelSets config(ChannelSets{{1, {10, 100.0, 0.5}}, {2, {5, 50.0, 0.5}}},
                                          2);
    EXPECT_EQ(geometry_of(f).active_set_start, 2240 + 10 * (20 + 4 * 200));
  }
  {
    // An active number that names no set falls back to set 4.
    testsupport::ScopedChannelSets config(ChannelSets{{1, {10, 100.0, 0.5}}, {4, {5, 50.0, 0.5}}},
                                          7);
    EXPECT_EQ(geometry_of(f).active_set_start, 2240 + 10 * (20 + 4 * 200));
  }
}

}  // namespace
}  // namespace qv
