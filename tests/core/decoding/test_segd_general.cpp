// General header, channel-set descriptors and the external-header offset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "segd_test_util.h"

namespace qv {
namespace {

using segd_decoder::SEGDCompleteDecoder;
using testsupport::build_segd;
using testsupport::SegdSpec;

// General header blocks 1 and 2 of a builder-made file, for byte patching.
std::vector<std::uint8_t> general_bytes() {
  SegdSpec spec;
  spec.with_external = false;
  spec.write_traces = false;
  auto file = build_segd(spec);
  return {file.bytes.begin(), file.bytes.begin() + 64};
}

Json decode_general(const std::vector<std::uint8_t>& bytes) {
  SEGDCompleteDecoder d("<in-memory>");
  d.set_data(bytes);
  return d._decode_general_headers();
}

TEST(SegdBcd, DigitsAreReadWithoutCheck) {
  struct Case {
    int b;
    int want;
  };
  for (const Case& c :
       std::vector<Case>{{0x12, 12}, {0x00, 0}, {0x99, 99}, {0xFF, 165}, {0x1A, 20}}) {
    EXPECT_EQ(segd_decoder::bcd_to_int(c.b), c.want) << c.b;
  }
  EXPECT_EQ(segd_decoder::bcd2_to_int(0x12, 0x34), 1234);
  EXPECT_EQ(segd_decoder::bcd2_to_int(0x00, 0x78), 78);
  EXPECT_EQ(segd_decoder::bcd2_to_int(0xFF, 0xFF), 15 * 1000 + 15 * 100 + 15 * 10 + 15);
}

TEST(SegdGeneralHeader, StandardHeaderDecodesEveryFieldInOrder) {
  const Json gh = decode_general(general_bytes());
  std::vector<std::string> keys;
  for (const auto& [k, v] : gh.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("File Number", "Format Code", "SP Number",
                                           "Additional GH Blocks", "Total GH Blocks", "Year",
                                           "Julian Day", "Hour", "Minute", "Second", "M Factor",
                                           "Number of Channel Sets", "Scan Count", "Record Type",
                                           "Record Length (seconds)", "Scan Types per Record",
                                           "Channel Sets per Scan Type", "Skew Fields (32-byte)",
                                           "Extended Header Length", "External Header Length",
                                           "Base Scan Interval", "Polarity", "DateTime"));
  EXPECT_EQ(gh["File Number"], 1234);
  EXPECT_EQ(gh["Format Code"], "8058");
  EXPECT_EQ(gh["SP Number"], 5001);
  EXPECT_EQ(gh["Additional GH Blocks"], 1);
  EXPECT_EQ(gh["Total GH Blocks"], 2);
  EXPECT_EQ(gh["Year"], 24);
  EXPECT_EQ(gh["Julian Day"], 65);
  EXPECT_EQ(gh["Hour"], 12);
  EXPECT_EQ(gh["M Factor"], "20");
  EXPECT_EQ(gh["Number of Channel Sets"], 4);
  EXPECT_EQ(gh["Channel Sets per Scan Type"], 4);
  EXPECT_EQ(gh["Record Type"], "Normal record");
  EXPECT_TRUE(gh["Record Length (seconds)"].is_null());
  EXPECT_EQ(gh["Scan Types per Record"], 1);
  EXPECT_EQ(gh["Extended Header Length"], 0);
  EXPECT_EQ(gh["External Header Length"], 0);
  EXPECT_DOUBLE_EQ(gh["Base Scan Interval"].get<double>(), 8 * 6.25e-05);
  EXPECT_EQ(gh["DateTime"], "2024-03-05 12:00:00");  // day 65 of a leap year
}

struct Patch {
  std::size_t at;
  std::vector<std::uint8_t> bytes;
};

struct FieldCase {
  const char* what;
  std::vector<Patch> patches;
  const char* key;
  Json want;
};

TEST(SegdGeneralHeader, FieldsFollowTheirByteRules) {
  const std::vector<FieldCase> cases = {
      {"file number BCD read as decimal", {{0, {0x98, 0x76}}}, "File Number", 9876},
      {"format code is hex text", {{2, {0x80, 0x58}}}, "Format Code", "8058"},
      {"twelve-digit shot point",
       {{4, {0x00, 0x00, 0x01, 0x23, 0x45, 0x67}}},
       "SP Number",
       1234567},
      {"block count in high nibble", {{11, {0x12}}, {12, {0x34}}}, "Additional GH Blocks", 1},
      {"total blocks", {{11, {0x12}}, {12, {0x34}}}, "Total GH Blocks", 2},
      {"julian day hundreds in low nibble", {{11, {0x12}}, {12, {0x34}}}, "Julian Day", 234},
      {"normal record type", {{25, {0x80}}, {26, {0x60}}}, "Record Type", "Normal record"},
      {"record length tenths of 1.024 s",
       {{25, {0x80}}, {26, {0x60}}},
       "Record Length (seconds)",
       60 * 0.1024},
      {"record length all F is null",
       {{25, {0x8F}}, {26, {0xFF}}},
       "Record Length (seconds)",
       nullptr},
      {"unknown record type", {{25, {0x30}}}, "Record Type", "Unknown"},
      {"test record", {{25, {0x20}}}, "Record Type", "Test record"},
      {"extended length above 99 from block 2",
       {{30, {0xFF}}, {37, {0x01, 0x2C}}},
       "Extended Header Length",
       300},
      {"extended length 99 ignores block 2",
       {{30, {99}}, {37, {0x01, 0x2C}}},
       "Extended Header Length",
       99},
      {"external length above 99 from block 2",
       {{31, {200}}, {39, {0x00, 0x48}}},
       "External Header Length",
       72},
      {"channel set count read as BCD", {{28, {0x12}}}, "Number of Channel Sets", 12},
      {"channel set count read as binary", {{28, {0x12}}}, "Channel Sets per Scan Type", 18},
      {"base scan interval in sixteenths of a ms",
       {{22, {16}}},
       "Base Scan Interval",
       16 * 6.25e-05},
      {"polarity high nibble", {{23, {0xA3}}}, "Polarity", 10},
      {"scan count BCD", {{24, {0x15}}}, "Scan Count", 15},
      {"skew blocks", {{29, {3}}}, "Skew Fields (32-byte)", 3},
  };
  for (const auto& c : cases) {
    auto bytes = general_bytes();
    for (const auto& p : c.patches) std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + p.at);
    const Json gh = decode_general(bytes);
    ASSERT_FALSE(gh.contains("error")) << c.what << ": " << gh.dump();
    if (c.want.is_number_float()) {
      EXPECT_DOUBLE_EQ(gh[c.key].get<double>(), c.want.get<double>()) << c.what;
    } else {
      EXPECT_EQ(gh[c.key], c.want) << c.what;
    }
  }
}

TEST(SegdGeneralHeader, UnreadableHeaderBecomesErrorRecord) {
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"hex digit in file number", {{0, {0xFF, 0xFF}}}, 64},
      {"hex digit in shot point", {{6, {0x0A}}}, 64},
      {"hex digit in day", {{12, {0x3A}}}, 64},
      {"buffer shorter than block 1", {}, 31},
      {"empty buffer", {}, 0},
  };
  for (const auto& c : cases) {
    auto bytes = general_bytes();
    for (const auto& p : c.patches) std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + p.at);
    bytes.resize(c.size);
    const Json gh = decode_general(bytes);
    ASSERT_EQ(gh.size(), 1u) << c.what;
    EXPECT_THAT(gh["error"].get<std::string>(),
                ::testing::StartsWith("General header decode error: "))
        << c.what;
  }
}

TEST(SegdGeneralHeader, BlockTwoFieldsReadOnlyWhatTheBufferHolds) {
  auto bytes = general_bytes();
  bytes[30] = 0xFF;
  bytes[37] = 0x01;
  bytes.resize(38);  // only the high byte of the block-2 count is there
  EXPECT_EQ(decode_general(bytes)["Extended Header Length"], 1);
  bytes.resize(35);
  EXPECT_EQ(decode_general(bytes)["Extended Header Length"], 0);
}

TEST(SegdGeneralHeader, DateTimeFromYearDayAndTime) {
  struct Case {
    std::uint8_t year, b11_low, b12, h, m, s;
    const char* want;
  };
  const std::vector<Case> cases = {
      {0x24, 0, 0x60, 0x12, 0x00, 0x05, "2024-02-29 12:00:05"},
      {0x23, 3, 0x66, 0x00, 0x00, 0x00, "2024-01-01 00:00:00"},  // day 366 of a 365-day year
      {0x24, 3, 0x66, 0x23, 0x59, 0x59, "2024-12-31 23:59:59"},
      {0x23, 0, 0x01, 0x01, 0x02, 0x03, "2023-01-01 01:02:03"},
      {0x00, 0, 0x60, 0x00, 0x00, 0x00, "2000-02-29 00:00:00"},
      {0xFF, 0, 0x10, 0x01, 0x02, 0x03, "INVALID(y=165,jd=10) 01:02:03"},
      {0x24, 0, 0x00, 0x01, 0x02, 0x03, "INVALID(y=24,jd=0) 01:02:03"},
      {0x24, 3, 0x67, 0x01, 0x02, 0x03, "INVALID(y=24,jd=367) 01:02:03"},
      {0x24, 0, 0x60, 0x99, 0x99, 0x99, "2024-02-29 99:99:99"},  // time is not checked
  };
  for (const auto& c : cases) {
    auto bytes = general_bytes();
    bytes[10] = c.year;
    bytes[11] = static_cast<std::uint8_t>((bytes[11] & 0xF0) | c.b11_low);
    bytes[12] = c.b12;
    bytes[13] = c.h;
    bytes[14] = c.m;
    bytes[15] = c.s;
    EXPECT_EQ(decode_general(bytes)["DateTime"], c.want);
  }
}

TEST(SegdChannelSets, DescriptorsOfTheBuiltSets) {
  const Json headers = testsupport::decode_segd(build_segd(SegdSpec::shot(4)));
  const Json& sets = headers["channel_sets"];
  ASSERT_EQ(sets.size(), 4u);
  const std::vector<int> channels = {78, 90, 1, 90};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sets[i]["Channel Set Number"], i + 1);
    EXPECT_EQ(sets[i]["Number of Channels"], channels[i]);
    EXPECT_EQ(sets[i]["Channel Type"], "9 (Signature (Filtered))");
    EXPECT_EQ(sets[i]["Scan Type Number"], 1);
  }
  // End time in 2 ms units of the record length.
  EXPECT_EQ(sets[3]["Channel Set End Time (2 ms units)"], 5120);
  EXPECT_EQ(sets[0].size(), 21u);
}

TEST(SegdChannelSets, DescriptorFieldsFollowTheirByteRules) {
  struct Case {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
    const char* key;
    Json want;
  };
  const std::vector<Case> cases = {
      {"no set number", 1, {0xFF}, "Channel Set Number", nullptr},
      {"BCD set number", 1, {0x12}, "Channel Set Number", 12},
      {"BCD channel count", 8, {0x01, 0x23}, "Number of Channels", 123},
      {"filtered signature", 10, {0x90}, "Channel Type", "9 (Signature (Filtered))"},
      {"seismic", 10, {0x10}, "Channel Type", "1 (Seis)"},
      {"unknown type", 10, {0xA0}, "Channel Type", "10 (Unknown)"},
      {"trailer type", 10, {0xC0}, "Channel Type", "12 (Auxiliary Data Trailer)"},
      {"subscan exponent", 11, {0x03}, "Subscan Exponent (S/C)", 3},
      {"subscans", 11, {0x03}, "Number of Subscans", 8},
      {"alias filter binary", 12, {0x01, 0x00}, "Alias Filter Frequency", 256},
      {"alias slope BCD", 14, {0x00, 0x18}, "Alias Filter Slope", 18},
      {"extended set number", 26, {0x01, 0x02}, "Extended Channel Set", 258},
      {"extended header flag", 28, {0x50}, "Extended Header Flag", 5},
      {"array forming", 31, {7}, "Array Forming", 7},
  };
  for (const auto& c : cases) {
    auto file = build_segd(testsupport::header_shot(1));
    file.patch(64 + c.at, c.bytes);  // first descriptor
    const Json sets = testsupport::decode_segd(file)["channel_sets"];
    EXPECT_EQ(sets[0][c.key], c.want) << c.what;
  }
}

TEST(SegdChannelSets, ListStopsAtTheEndOfTheBuffer) {
  auto bytes = build_segd(testsupport::header_shot(1)).bytes;
  bytes.resize(64 + 2 * 32 + 10);  // four announced, two whole
  SEGDCompleteDecoder d("<in-memory>");
  d.set_data(bytes);
  const Json sets = d._decode_channel_set_headers(d._decode_general_headers());
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_FALSE(sets[1].contains("error"));
  EXPECT_EQ(sets[1]["Number of Channels"], 90);
}

TEST(SegdChannelSets, ErrorGeneralRecordGivesNoDescriptors) {
  SEGDCompleteDecoder d("<in-memory>");
  d.set_data(build_segd(testsupport::header_shot(1)).bytes);
  EXPECT_TRUE(d._decode_channel_set_headers(Json{{"error", "x"}}).empty());
}

TEST(SegdExternalStart, GeneralBlocksDescriptorsAndExtendedHeader) {
  struct Case {
    Json gh;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {Json{{"Total GH Blocks", 2},
            {"Channel Sets per Scan Type", 3},
            {"Extended Header Length", 5}},
       320},
      {Json{{"Total GH Blocks", 3},
            {"Channel Sets per Scan Type", 18},
            {"Extended Header Length", 0}},
       672},
      {Json{{"error", "General header decode error: x"}}, 64},
      {Json::object(), 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SEGDCompleteDecoder::_calculate_external_start(c.gh), c.want) << c.gh.dump();
  }
}

TEST(SegdExternalStart, BuiltFileWithExtendedHeaderAndManyBlocks) {
  SegdSpec spec = SegdSpec::shot(24);
  spec.general.extended_header_blocks = 12;  // above 9: 0xFF and block 2
  const auto file = build_segd(spec);
  const Json headers = testsupport::decode_segd(file);
  EXPECT_EQ(headers["general"]["Extended Header Length"], 12);
  EXPECT_EQ(headers["external_start"], file.layout.external_start);
  EXPECT_EQ(headers["general"]["External Header Length"], file.layout.external_length / 32);
}

}  // namespace
}  // namespace qv
