// Line name, shot point and shot time from a few small header reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/decoding/header_readers.h"
#include "segd_test_util.h"
#include "support/local_zone.h"

namespace qv {
namespace {

using header_readers::parse_shot_from_headers;
using header_readers::parse_sp_from_headers;
using testsupport::build_segd;
using testsupport::SegdFile;
using testsupport::SegdSpec;

std::optional<header_readers::LineAndShotPoint> sp_of(const SegdFile& f) {
  auto fh = segd_io::memory_file(f.bytes);
  return parse_sp_from_headers(*fh);
}

std::optional<header_readers::ShotPointAndTime> shot_of(const SegdFile& f) {
  auto fh = segd_io::memory_file(f.bytes);
  return parse_shot_from_headers(*fh);
}

using testsupport::LocalZone;

TEST(HeaderReaders, LineNameAndShotPoint) {
  const auto sp = sp_of(build_segd(testsupport::header_shot(24)));
  ASSERT_TRUE(sp.has_value());
  EXPECT_EQ(sp->line_name, "0001P1123");
  EXPECT_EQ(sp->shot_point, 5001.0);
}

TEST(HeaderReaders, AgreeWithTheFullDecode) {
  SegdSpec spec = testsupport::header_shot(24);
  spec.general.additional_gh_blocks = 2;  // a third general header block
  spec.general.extended_header_blocks = 40;
  spec.external.line_name = "LINE-0042";
  spec.external.shot_point_number = "    123456";
  const auto f = build_segd(spec);
  const Json full = testsupport::decode_segd(f);
  const auto sp = sp_of(f);
  ASSERT_TRUE(sp.has_value());
  EXPECT_EQ(sp->line_name, full["external"]["general_info"]["line_name"]);
  EXPECT_EQ(sp->shot_point, full["external"]["general_info"]["shot_point_number"].get<double>());
}

TEST(HeaderReaders, WhenThereIsNothingToGive) {
  struct Case {
    const char* what;
    SegdFile file;
  };
  std::vector<Case> cases;
  const auto base = build_segd(testsupport::header_shot(4));
  cases.push_back({"63 bytes", SegdFile(base).truncate(63)});
  cases.push_back({"external header cut short", SegdFile(base).truncate(static_cast<std::size_t>(
                                                    base.layout.external_start + 153))});
  {
    auto f = base;
    f.patch_byte(0, 0xFF);
    cases.push_back({"undecodable general header", f});
  }
  {
    auto spec = testsupport::header_shot(4);
    spec.external.shot_point_number = "0000000000";
    cases.push_back({"shot point 0", build_segd(spec)});
  }
  {
    auto f = base;
    f.set_descriptor_count_text("AB");
    cases.push_back({"count not a number", f});
  }
  {
    auto f = base;
    f.set_descriptor_count_text("-3");
    cases.push_back({"negative count", f});
  }
  {
    auto f = base;
    f.patch_text(f.layout.external_start + 86, "2x4");
    cases.push_back({"external header error", f});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(sp_of(c.file), std::nullopt) << c.what;
    EXPECT_EQ(shot_of(c.file), std::nullopt) << c.what;
  }
}

TEST(HeaderReaders, EmptyLineNameKeepsTheShotPoint) {
  auto spec = testsupport::header_shot(4);
  spec.external.line_name = "";
  const auto sp = sp_of(build_segd(spec));
  ASSERT_TRUE(sp.has_value());
  EXPECT_EQ(sp->line_name, std::nullopt);
  EXPECT_EQ(sp->shot_point, 5001.0);
}

TEST(HeaderReaders, NoDescriptorsStillGiveTheFixedPart) {
  auto f = build_segd(testsupport::header_shot(4));
  f.set_descriptor_count_text("00");
  const auto sp = sp_of(f);
  ASSERT_TRUE(sp.has_value());
  EXPECT_EQ(sp->shot_point, 5001.0);
}

TEST(HeaderReaders, ExternalStartBound) {
  // 32 x (2 general + 4 descriptors + E extended) bytes before the external header.
  struct Case {
    int extended_blocks;
    bool found;
  };
  for (const Case& c : std::vector<Case>{{1'000'000 / 32 - 6, true}, {1'000'000 / 32 - 5, false}}) {
    auto spec = testsupport::header_shot(1);
    spec.general.extended_header_blocks = c.extended_blocks;
    const auto f = build_segd(spec);
    ASSERT_EQ(f.layout.external_start, c.found ? 1'000'000 : 1'000'032);
    EXPECT_EQ(sp_of(f).has_value(), c.found) << f.layout.external_start;
  }
}

TEST(HeaderReaders, ReadsOnlyAFewHundredBytes) {
  const auto f = build_segd(SegdSpec::shot(24));
  segd_io::IoCounters counters;
  auto fh = segd_io::counting_opener(counters, testsupport::memory_opener(f.bytes))("x.segd");
  ASSERT_TRUE(parse_sp_from_headers(*fh).has_value());
  EXPECT_EQ(counters.bytes, 64u + 154u + 154u + 20u);
}

TEST(HeaderReaders, ShotTimeIsTheHeaderTimeInTheLocalZone) {
  auto spec = testsupport::header_shot(4);
  spec.general.year = 24;
  spec.general.julian_day = 65;  // 5 March 2024
  spec.general.hour = 12;
  const auto f = build_segd(spec);
  struct Case {
    const char* tz;
    double seconds;
  };
  // 2024-03-05 12:00:00 UTC is 1709640000; at UTC+5:30 the same wall time
  // came 19,800 s earlier, at UTC-3 10,800 s later.
  for (const Case& c : std::vector<Case>{
           {"UTC0", 1709640000.0}, {"XST-5:30", 1709620200.0}, {"XBT3", 1709650800.0}}) {
    LocalZone zone(c.tz);
    const auto shot = shot_of(f);
    ASSERT_TRUE(shot.has_value()) << c.tz;
    EXPECT_EQ(shot->shot_point, 5001.0);
    EXPECT_EQ(shot->shot_time, c.seconds) << c.tz;
  }
}

TEST(HeaderReaders, InvalidHeaderDateGivesNoShotTime) {
  auto spec = testsupport::header_shot(4);
  spec.general.julian_day = 0;
  const auto shot = shot_of(build_segd(spec));
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(shot->shot_point, 5001.0);
  EXPECT_EQ(shot->shot_time, std::nullopt);
}

}  // namespace
}  // namespace qv
