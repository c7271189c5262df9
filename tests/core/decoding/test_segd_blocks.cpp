// The gun controller's data blocks: dispatch, G_FIRE gun rows and the
// STRING, PHONES, PRESSR, MULTIP and SUBSRC rows.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "segd_test_util.h"

namespace qv {
namespace {

using testsupport::build_segd;
using testsupport::DataBlockSpec;
using testsupport::GunFireSpec;
using testsupport::SegdFile;
using testsupport::SegdSpec;

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

DataBlockSpec block_run(const std::string& name, std::vector<std::string> blocks,
                        std::int64_t size = 0) {
  DataBlockSpec b;
  b.name = name;
  b.blocks = std::move(blocks);
  b.block_size = size;
  return b;
}

SegdSpec spec_with(std::vector<DataBlockSpec> runs) {
  SegdSpec spec = testsupport::header_shot(0);
  spec.external.blocks = std::move(runs);
  return spec;
}

Json blocks_of(const SegdSpec& spec) {
  return testsupport::decode_segd(build_segd(spec))["data_blocks"];
}

// ---- G_FIRE --------------------------------------------------------------------------------

TEST(SegdGunBlocks, TwentyFourGunsDecodeEveryField) {
  const auto guns = testsupport::default_guns(24);
  const Json rows =
      testsupport::decode_segd(build_segd(testsupport::header_shot(24)))["data_blocks"]["g_fire"];
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_THAT(
      keys_of(rows[0]),
      ::testing::ElementsAre(
          "GunNumber", "StringNumber", "ClusterNumber", "GunOnCluster", "Spare", "DetectionMode",
          "VolumeCuIn", "SequenceNumber", "SubSourceNumber", "AutoFireDetected", "Triggered",
          "GunAimPoint", "SensorDelay", "BeamSteerDelay", "GunDelay", "MeasuredGunFireTime",
          "GunError", "GunDepth", "NominalDepth", "DepthMeasurementStatus", "GunDepthErrorStatus",
          "GunPressure", "NominalPressure", "PressureMeasurementStatus", "PressureErrorStatus",
          "ShotPoint", "LineName", "FFID", "NavMask", "Volume_Fired", "Total_fired_guns"));
  for (std::size_t i = 0; i < guns.size(); ++i) {
    const GunFireSpec& g = guns[i];
    const Json& r = rows[i];
    EXPECT_EQ(r["GunNumber"], g.gun_number);
    EXPECT_EQ(r["StringNumber"], g.string_number);
    EXPECT_EQ(r["ClusterNumber"], g.cluster_number);
    EXPECT_EQ(r["GunOnCluster"], g.gun_on_cluster);
    EXPECT_EQ(r["Spare"], 0);
    EXPECT_EQ(r["DetectionMode"], "HY");
    EXPECT_EQ(r["VolumeCuIn"], g.volume_cuin);
    EXPECT_EQ(r["SequenceNumber"], 1);
    EXPECT_EQ(r["SubSourceNumber"], 1);
    EXPECT_EQ(r["AutoFireDetected"], 0);  // written "N"
    EXPECT_EQ(r["Triggered"], 1);         // written "Y"
    EXPECT_EQ(r["GunAimPoint"], "500");   // text, tenths of a millisecond
    EXPECT_EQ(r["MeasuredGunFireTime"], g.measured_fire_time);
    EXPECT_EQ(r["GunError"], g.gun_error);
    EXPECT_EQ(r["GunDepth"], g.gun_depth);  // decimetres
    EXPECT_EQ(r["NominalDepth"], 60);
    EXPECT_EQ(r["DepthMeasurementStatus"], "V");
    EXPECT_EQ(r["GunDepthErrorStatus"], 0);
    EXPECT_EQ(r["GunPressure"], g.gun_pressure);
    EXPECT_EQ(r["NominalPressure"], 2000);
    EXPECT_EQ(r["PressureMeasurementStatus"], "V");
    EXPECT_EQ(r["PressureErrorStatus"], 0);
    EXPECT_EQ(r["ShotPoint"], 5001);
    EXPECT_EQ(r["LineName"], "0001");
    EXPECT_EQ(r["FFID"], 1234);
    EXPECT_EQ(r["NavMask"], "0003");
    EXPECT_EQ(r["Volume_Fired"], "03600");
    EXPECT_EQ(r["Total_fired_guns"], 24);
  }
}

TEST(SegdGunBlocks, FlagsAndSignedFields) {
  struct Case {
    const char* what;
    std::int64_t pos;
    std::string text;
    const char* key;
    Json want;
  };
  const std::vector<Case> cases = {
      {"triggered Y", 20, "Y", "Triggered", 1},
      {"triggered blank", 20, " ", "Triggered", 0},
      {"triggered other letter", 20, "T", "Triggered", 0},
      {"triggered lower-case y", 20, "y", "Triggered", 0},
      {"spare S", 8, "S", "Spare", 1},
      {"auto-fire Y", 19, "Y", "AutoFireDetected", 1},
      {"depth error E", 53, "E", "GunDepthErrorStatus", 1},
      {"pressure error E", 63, "E", "PressureErrorStatus", 1},
      {"negative gun error", 43, "-12", "GunError", -12},
      {"blank depth", 46, "   ", "GunDepth", 0},
      {"aim text kept", 21, " -0150", "GunAimPoint", "-0150"},
      {"unreadable volume", 11, "1x50", "VolumeCuIn", 0},
  };
  for (const auto& c : cases) {
    auto f = build_segd(testsupport::header_shot(2));
    f.patch_text(f.layout.block_starts.at("G_FIRE") + c.pos, c.text);
    EXPECT_EQ(testsupport::decode_segd(f)["data_blocks"]["g_fire"][0][c.key], c.want) << c.what;
  }
}

TEST(SegdGunBlocks, ShortBlocksReadOnlyTheirOwnCharacters) {
  const std::string full = testsupport::gun_fire_block(GunFireSpec{});
  const Json rows = blocks_of(spec_with({block_run("G_FIRE", {full.substr(0, 37)}, 37)}))["g_fire"];
  ASSERT_EQ(rows.size(), 1u);
  const Json& r = rows[0];
  EXPECT_EQ(r["GunDelay"], 0);
  EXPECT_EQ(r["GunNumber"], 1);
  for (const char* key :
       {"MeasuredGunFireTime", "GunError", "GunDepth", "NominalDepth", "GunPressure",
        "NominalPressure", "GunDepthErrorStatus", "PressureErrorStatus"}) {
    EXPECT_EQ(r[key], 0) << key;
  }
  EXPECT_EQ(r["DepthMeasurementStatus"], "");
  EXPECT_EQ(r["PressureMeasurementStatus"], "");
}

TEST(SegdGunBlocks, LongerBlockDecodesLikeItsLayout) {
  const std::string full = testsupport::gun_fire_block(GunFireSpec{});
  const Json exact = blocks_of(spec_with({block_run("G_FIRE", {full})}))["g_fire"];
  const Json longer =
      blocks_of(spec_with({block_run("G_FIRE", {full + "JUNKJUNKJUNK"}, 80)}))["g_fire"];
  EXPECT_EQ(exact, longer);
}

TEST(SegdGunBlocks, LineNameIsCutToFourCharacters) {
  for (const auto& [name, want] : std::vector<std::pair<std::string, std::string>>{
           {"LN1234", "LN12"}, {"L12", "L12"}, {"", ""}}) {
    auto spec = testsupport::header_shot(2);
    spec.external.line_name = name;
    const Json rows = blocks_of(spec)["g_fire"];
    EXPECT_EQ(rows[0]["LineName"], want);
    EXPECT_EQ(rows[1]["LineName"], want);
  }
}

TEST(SegdGunBlocks, FfidIsTheGeneralHeaderFileNumber) {
  auto spec = testsupport::header_shot(3);
  spec.general.file_number = 4321;
  const Json rows = blocks_of(spec)["g_fire"];
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) EXPECT_EQ(row["FFID"], 4321);
}

TEST(SegdGunBlocks, TruncatedFileKeepsWholeBlocksAndSaysSo) {
  auto f = build_segd(testsupport::header_shot(24));
  f.truncate(static_cast<std::size_t>(f.layout.block_starts.at("G_FIRE") + 20 * 64 + 30));
  const Json blocks = testsupport::decode_segd(f)["data_blocks"];
  EXPECT_EQ(blocks["g_fire"].size(), 20u);
  EXPECT_EQ(blocks["G_FIRE_error"],
            "Data blocks run past the end of the file: 24 announced, 20 complete");
}

TEST(SegdDataBlocks, DispatchSkipsWhatItCannotDecode) {
  const std::string gun = testsupport::gun_fire_block(GunFireSpec{});
  struct Case {
    const char* what;
    DataBlockSpec run;
  };
  std::vector<Case> cases;
  {
    auto r = block_run("G_FIRE", {gun});
    r.block_size_field = "00000";
    cases.push_back({"block size 0", r});
  }
  {
    auto r = block_run("G_FIRE", {gun});
    r.num_blocks_field = "000";
    cases.push_back({"no blocks", r});
  }
  cases.push_back({"lower-case name", block_run("g_fire", {gun})});
  cases.push_back({"unknown kind", block_run("XYZABC", {gun})});
  for (const auto& c : cases) {
    EXPECT_TRUE(blocks_of(spec_with({c.run})).empty()) << c.what;
  }
}

TEST(SegdDataBlocks, KeysFollowTheDescriptorTable) {
  const Json blocks = blocks_of(spec_with({
      block_run("SUBSRC", {testsupport::subsource_block({})}),
      block_run("G_FIRE", {testsupport::gun_fire_block(GunFireSpec{})}),
      block_run("STRING", {testsupport::string_block(1, 950, 'V')}),
  }));
  EXPECT_THAT(keys_of(blocks), ::testing::ElementsAre("subsrc", "g_fire", "string"));
}

TEST(SegdDataBlocks, ErrorExternalHeaderGivesNoBlocks) {
  auto f = build_segd(testsupport::header_shot(4));
  f.set_descriptor_count_text("AB");
  EXPECT_EQ(testsupport::decode_segd(f)["data_blocks"], Json::object());
  segd_decoder::SEGDCompleteDecoder d("<in-memory>");
  d.set_data(f.bytes);
  EXPECT_EQ(d._decode_data_blocks(0, Json{{"error", "Incomplete external header"}}, 7),
            Json::object());
}

// ---- STRING, PHONES, PRESSR -------------------------------------------------------------

TEST(SegdStringBlocks, PressureAndStatusAsWritten) {
  struct Case {
    std::string block;
    Json number, psi, status;
  };
  const std::vector<Case> cases = {
      {"010950V ", 1, 950, "V"},
      {"01    V ", 1, 0, "V"},
      {"010950  ", 1, 950, ""},
      {"120950x ", 12, 950, "x"},  // the letter is not translated
  };
  for (const auto& c : cases) {
    auto spec = spec_with({block_run("STRING", {c.block})});
    spec.external.line_name = "LN1234X";
    const Json rows = blocks_of(spec)["string"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_THAT(
        keys_of(rows[0]),
        ::testing::ElementsAre("StringNumber", "PressurePSI", "PressureStatus", "ShotPoint",
                               "LineName", "FFID", "NavMask", "LowPressure", "HighPressure"));
    EXPECT_EQ(rows[0]["StringNumber"], c.number) << c.block;
    EXPECT_EQ(rows[0]["PressurePSI"], c.psi) << c.block;
    EXPECT_EQ(rows[0]["PressureStatus"], c.status) << c.block;
    EXPECT_EQ(rows[0]["LineName"], "LN1234X");  // the whole name
    EXPECT_EQ(rows[0]["NavMask"], "0003");
    EXPECT_EQ(rows[0]["LowPressure"], "1800");
    EXPECT_EQ(rows[0]["HighPressure"], "2200");
    EXPECT_EQ(rows[0]["ShotPoint"], 5001);
  }
}

TEST(SegdStringBlocks, BufferEndingInsideTheThirdBlockGivesTwoRows) {
  const auto f = build_segd(spec_with({block_run("STRING", {"010950V ", "021000V ", "031050V "})}));
  segd_decoder::SEGDCompleteDecoder d("<in-memory>");
  const std::int64_t start = f.layout.block_starts.at("STRING");
  d.set_data(std::vector<std::uint8_t>(f.bytes.begin(), f.bytes.begin() + start + 2 * 8 + 5));
  const Json rows = d._decode_string_blocks(start, 8, 3, Json::object());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["PressurePSI"], 1000);
  EXPECT_EQ(rows[1]["LineName"], "");  // no line name given
}

TEST(SegdPressureBlocks, StatusWordsAndInlineOffset) {
  struct Case {
    char letter;
    std::string offset;
    const char* word;
    const char* code;
    double inline_m;
  };
  const std::vector<Case> cases = {
      {'V', "0125", "Valid", "V", 12.5},   {'K', "-050", "Known Issue", "K", -5.0},
      {'D', "    ", "Doubtful", "D", 0.0}, {'v', "0010", "Unknown", "v", 1.0},
      {'X', "abcd", "Unknown", "X", 0.0},  {' ', "0000", "Unknown", "", 0.0},
  };
  for (const auto& c : cases) {
    testsupport::PressureSpec p;
    p.status = c.letter;
    p.inline_offset = c.offset;
    auto spec = spec_with({block_run("PRESSR", {testsupport::pressure_block(p)})});
    spec.external.line_name = "LN1234X";
    const Json row = blocks_of(spec)["pressr"][0];
    EXPECT_THAT(keys_of(row),
                ::testing::ElementsAre("TransducerNumber", "StringNumber", "ClusterNumber",
                                       "GunIndex", "InlineOffset", "PressurePSI", "PressureStatus",
                                       "StatusCode", "ShotPoint", "LineName", "FFID"));
    EXPECT_EQ(row["PressureStatus"], c.word) << c.letter;
    EXPECT_EQ(row["StatusCode"], c.code) << c.letter;
    ASSERT_TRUE(row["InlineOffset"].is_number_float()) << c.offset;
    EXPECT_DOUBLE_EQ(row["InlineOffset"].get<double>(), c.inline_m) << c.offset;
    EXPECT_EQ(row["LineName"], "LN12");
    EXPECT_EQ(row["PressurePSI"], 2000);
  }
}

TEST(SegdPhoneBlocks, SerialNumberFromSerialData) {
  struct Case {
    std::string serial;
    const char* data;
    std::int64_t number;
  };
  const std::vector<Case> cases = {
      {"1234567890", "1234567890", 123456},
      {"12345     ", "12345", 12345},
      {"123456AB  ", "123456AB", 12345},
      {"AB123456  ", "AB123456", 0},
      {"          ", "", 0},
      {"0012345678", "0012345678", 1234},
      {"1234      ", "1234", 1234},
  };
  for (const auto& c : cases) {
    testsupport::PhoneSpec p;
    p.serial_data = c.serial;
    const Json row =
        blocks_of(spec_with({block_run("PHONES", {testsupport::phone_block(p)})}))["phones"][0];
    EXPECT_EQ(row["SerialData"], c.data) << c.serial;
    EXPECT_EQ(row["SerialNumber"], c.number) << c.serial;
  }
}

TEST(SegdPhoneBlocks, FieldsAndShortBlocks) {
  const std::string block = testsupport::phone_block({});
  const Json row = blocks_of(spec_with({block_run("PHONES", {block})}))["phones"][0];
  EXPECT_THAT(keys_of(row),
              ::testing::ElementsAre("PhoneNumber", "Sensitivity", "Temperature", "CompensatedCap",
                                     "EffectiveVBar", "SerialData", "SerialNumber", "Flag",
                                     "NominalCapacitance", "NominalVBar", "CalibrationTemperature",
                                     "Status", "ShotPoint", "FFID"));
  EXPECT_EQ(row["PhoneNumber"], 1);
  EXPECT_EQ(row["Sensitivity"], 12345);
  EXPECT_EQ(row["Temperature"], 21);
  EXPECT_EQ(row["EffectiveVBar"], "0.98");
  EXPECT_EQ(row["NominalVBar"], 99);
  EXPECT_EQ(row["CalibrationTemperature"], "20.5");
  EXPECT_EQ(row["Status"], "V");
  EXPECT_EQ(row["Flag"], "N");

  const Json short_row =
      blocks_of(spec_with({block_run("PHONES", {block.substr(0, 39)}, 39)}))["phones"][0];
  EXPECT_EQ(short_row["CalibrationTemperature"], "");
  EXPECT_EQ(short_row["Status"], "");
  EXPECT_EQ(short_row["NominalVBar"], 99);
}

// ---- MULTIP ---------------------------------------------------------------------------

DataBlockSpec multip(const std::string& block, int announced) {
  auto r = block_run("MULTIP", {block});
  r.num_blocks_field = fmt::format("{:03d}", announced);
  return r;
}

TEST(SegdMultiPointBlocks, ParametersEntriesAndSummary) {
  const std::string block = testsupport::multipoint_block(
      1, 'G', 25, 3, 17, {{1, 250, 260}, {2, 300, 300}, {95, 251, 0}});
  auto spec = spec_with({multip(block, 3)});
  spec.external.line_name = "LN1234X";
  const Json rows = blocks_of(spec)["multip"];
  ASSERT_EQ(rows.size(), 4u);
  const Json& summary = rows[0];
  EXPECT_THAT(
      keys_of(summary),
      ::testing::ElementsAre("_is_summary", "Summary_TotalGuns", "Summary_Triggered",
                             "Summary_WithJitter", "Summary_TriggerRate", "Summary_AvgProgrammed",
                             "Summary_AvgActual", "Summary_AvgJitter", "Summary_MaxJitter"));
  EXPECT_EQ(summary["_is_summary"], true);
  EXPECT_EQ(summary["Summary_TotalGuns"], 3);
  EXPECT_EQ(summary["Summary_Triggered"], 2);
  EXPECT_EQ(summary["Summary_WithJitter"], 2);  // 1.0 and 25.1
  EXPECT_EQ(summary["Summary_TriggerRate"], "66.7%");
  EXPECT_EQ(summary["Summary_AvgProgrammed"], "26.70 ms");  // (25 + 30 + 25.1) / 3
  EXPECT_EQ(summary["Summary_AvgActual"], "18.67 ms");      // (26 + 30 + 0) / 3
  EXPECT_EQ(summary["Summary_AvgJitter"], "8.70 ms");       // (1 + 0 + 25.1) / 3
  EXPECT_EQ(summary["Summary_MaxJitter"], "25.10 ms");

  const Json& g1 = rows[1];
  EXPECT_THAT(keys_of(g1),
              ::testing::ElementsAre(
                  "SequenceNumber", "SpecificationMode", "SpecificationModeCode", "MaxRandomJitter",
                  "NumberOfGuns", "EntrySize", "ActiveChannels", "ShotPoint", "LineName", "FFID",
                  "NavMask", "GunNumber", "ChannelNumber", "ProgrammedOffset", "ActualOffset",
                  "JitterApplied", "IsTriggered", "DelayMs", "RawEntry"));
  EXPECT_EQ(g1["SequenceNumber"], 1);
  EXPECT_EQ(g1["SpecificationModeCode"], "G");
  EXPECT_EQ(g1["SpecificationMode"], "Per Gun");
  EXPECT_DOUBLE_EQ(g1["MaxRandomJitter"].get<double>(), 2.5);
  EXPECT_EQ(g1["NumberOfGuns"], 3);
  EXPECT_EQ(g1["EntrySize"], 17);
  EXPECT_EQ(g1["ActiveChannels"], 90);  // the default active set
  EXPECT_EQ(g1["LineName"], "LN12");
  EXPECT_EQ(g1["NavMask"], "0003");
  EXPECT_EQ(g1["GunNumber"], 1);
  EXPECT_EQ(g1["ChannelNumber"], 1);
  EXPECT_DOUBLE_EQ(g1["ProgrammedOffset"].get<double>(), 25.0);
  EXPECT_DOUBLE_EQ(g1["ActualOffset"].get<double>(), 26.0);
  EXPECT_DOUBLE_EQ(g1["JitterApplied"].get<double>(), 1.0);
  EXPECT_EQ(g1["IsTriggered"], true);
  EXPECT_DOUBLE_EQ(g1["DelayMs"].get<double>(), 26.0);
  // "001" "0000250" "0000260": the first 15 characters in hex, then "...".
  EXPECT_EQ(g1["RawEntry"], "303031303030303235303030303032...");
  EXPECT_EQ(rows[3]["ChannelNumber"], 5);  // gun 95 wraps onto 90 channels
  EXPECT_EQ(rows[3]["IsTriggered"], false);
}

TEST(SegdMultiPointBlocks, ModeLettersAndEntryLimits) {
  struct Case {
    const char* what;
    char mode;
    int guns;
    int announced;
    int entry_size;
    const char* mode_text;
    std::size_t rows;  // including the summary row
  };
  const std::vector<Case> cases = {
      {"per cluster", 'C', 2, 2, 17, "Per Cluster", 3},
      {"other letter", 'X', 2, 2, 17, "X", 3},
      {"blank letter", ' ', 2, 2, 17, "", 3},
      {"fewer blocks than guns", 'G', 3, 2, 17, "Per Gun", 3},
      {"no guns", 'G', 0, 3, 17, "", 0},
      {"entry of 15 bytes", 'G', 1, 1, 15, "Per Gun", 2},
  };
  for (const auto& c : cases) {
    std::vector<testsupport::MultiPointEntry> entries(
        static_cast<std::size_t>(std::max(c.guns, 1)));
    const Json rows = blocks_of(spec_with(
        {multip(testsupport::multipoint_block(1, c.mode, 25, c.guns, c.entry_size, entries),
                c.announced)}))["multip"];
    ASSERT_EQ(rows.size(), c.rows) << c.what;
    if (c.rows == 0) continue;
    EXPECT_EQ(rows[1]["SpecificationMode"], c.mode_text) << c.what;
    EXPECT_EQ(rows[1]["SpecificationModeCode"],
              std::string(c.mode == ' ' ? "" : std::string(1, c.mode)))
        << c.what;
    EXPECT_EQ(rows[0]["Summary_TotalGuns"], c.rows - 1) << c.what;
  }
  // A 15-byte entry shows all of it, without the ellipsis: "001" "0000250" "00002".
  const Json rows = blocks_of(
      spec_with({multip(testsupport::multipoint_block(1, 'G', 25, 1, 15, {{}}), 1)}))["multip"];
  EXPECT_EQ(rows[1]["RawEntry"], "303031303030303235303030303032");
}

TEST(SegdMultiPointBlocks, JitterJustAboveAndBelowATenth) {
  // 25.0 vs 25.1 ms lies just above 0.1 in double precision; 0.3 vs 0.2 just below.
  const Json rows = blocks_of(spec_with({multip(
      testsupport::multipoint_block(1, 'G', 0, 2, 17, {{1, 250, 251}, {2, 3, 2}}), 2)}))["multip"];
  EXPECT_EQ(rows[0]["Summary_WithJitter"], 1);
  EXPECT_GT(rows[1]["JitterApplied"].get<double>(), 0.1);
  EXPECT_LT(rows[2]["JitterApplied"].get<double>(), 0.1);
}

TEST(SegdMultiPointBlocks, GunNumbersWrapOntoTheActiveChannels) {
  struct Case {
    int gun;
    int channel;
  };
  for (const Case& c : std::vector<Case>{{95, 5}, {180, 90}, {181, 1}, {90, 90}, {1, 1}}) {
    const Json rows = blocks_of(spec_with(
        {multip(testsupport::multipoint_block(1, 'G', 0, 1, 17, {{c.gun, 1, 1}}), 1)}))["multip"];
    EXPECT_EQ(rows[1]["ChannelNumber"], c.channel) << c.gun;
  }
}

TEST(SegdMultiPointBlocks, ErrorRows) {
  const std::string block = testsupport::multipoint_block(1, 'G', 25, 1, 17, {{}});
  {
    testsupport::ScopedChannelSets sets(ChannelSets{{4, ChannelSet{0, 0.0, 0.0}}}, 4);
    EXPECT_EQ(blocks_of(spec_with({multip(block, 1)}))["multip"],
              Json::array({Json{{"error", "No active channel set configured"}}}));
  }
  const auto f = build_segd(spec_with({multip(block, 1)}));
  segd_decoder::SEGDCompleteDecoder d("<in-memory>");
  const std::int64_t start = f.layout.block_starts.at("MULTIP");
  d.set_data(std::vector<std::uint8_t>(f.bytes.begin(), f.bytes.begin() + start + 11));
  EXPECT_EQ(d._decode_multipoint_blocks(start, 29, 1, Json::object()),
            Json::array({Json{{"error", "Incomplete Multi-Point parameter block"}}}));
}

TEST(SegdMultiPointBlocks, EntrySizeZeroGivesRowsOfZeros) {
  const Json rows = blocks_of(
      spec_with({multip(testsupport::multipoint_block(1, 'G', 0, 2, 0, {}), 2)}))["multip"];
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(rows[i]["GunNumber"], 0);
    EXPECT_EQ(rows[i]["ChannelNumber"], 0);
    EXPECT_EQ(rows[i]["IsTriggered"], false);
    EXPECT_EQ(rows[i]["RawEntry"], "");
  }
}

// ---- SUBSRC ------------------------------------------------------------------------------

TEST(SegdSubSourceBlocks, ModesDistributionsAndOffsets) {
  struct Case {
    const char* what;
    std::string patch;  // bytes 2-3 (mode, distribution) or 19-24 (offset)
    std::size_t at;
    const char* key;
    Json want;
  };
  const std::vector<Case> cases = {
      {"mode 4", "4", 2, "Mode", "unknown"},
      {"mode 4 code", "4", 2, "ModeCode", 4},
      {"blank mode", " ", 2, "Mode", "unknown"},
      {"blank mode code", " ", 2, "ModeCode", 0},
      {"fixed delay", "1", 2, "Mode", "fixed delay"},
      {"walking", "3", 2, "Mode", "walking (incremental)"},
      {"reserved distribution", "2", 3, "DistributionType", "reserved"},
      {"zero distribution", "0", 3, "DistributionType", "unknown"},
      {"zero offset", "000000", 19, "ShouldFire", false},
      {"blank offset", "      ", 19, "ActualOffset", 0.0},
      {"blank offset does not fire", "      ", 19, "ShouldFire", false},
      {"negative offset", "-00010", 19, "ActualOffset", -1.0},
      {"negative offset fires", "-00010", 19, "ShouldFire", true},
  };
  for (const auto& c : cases) {
    std::string block = testsupport::subsource_block({});
    block.replace(c.at, c.patch.size(), c.patch);
    const Json row = blocks_of(spec_with({block_run("SUBSRC", {block})}))["subsrc"][0];
    EXPECT_EQ(row[c.key], c.want) << c.what;
  }
}

TEST(SegdSubSourceBlocks, ExampleBlock) {
  auto spec = spec_with(
      {block_run("SUBSRC", {testsupport::subsource_block({}), testsupport::subsource_block({})})});
  spec.external.line_name = "LN1234X";
  const Json rows = blocks_of(spec)["subsrc"];
  ASSERT_EQ(rows.size(), 2u);
  const Json& r = rows[0];
  EXPECT_THAT(keys_of(r), ::testing::ElementsAre(
                              "SubSourceNumber", "Mode", "ModeCode", "DistributionType",
                              "DistributionCode", "LowerLimit", "UpperLimit", "NominalDepth",
                              "ActualOffset", "ShouldFire", "ShotPoint", "LineName", "FFID"));
  EXPECT_EQ(r["SubSourceNumber"], 1);
  EXPECT_EQ(r["Mode"], "random delay between limits");
  EXPECT_EQ(r["ModeCode"], 2);
  EXPECT_EQ(r["DistributionType"], "equal probability across range");
  EXPECT_EQ(r["DistributionCode"], 1);
  EXPECT_DOUBLE_EQ(r["LowerLimit"].get<double>(), 5.0);
  EXPECT_DOUBLE_EQ(r["UpperLimit"].get<double>(), 10.0);
  EXPECT_DOUBLE_EQ(r["NominalDepth"].get<double>(), 6.0);
  EXPECT_DOUBLE_EQ(r["ActualOffset"].get<double>(), 7.5);
  EXPECT_EQ(r["ShouldFire"], true);
  EXPECT_EQ(r["LineName"], "LN12");
  EXPECT_EQ(r["FFID"], 1234);
}

}  // namespace
}  // namespace qv
