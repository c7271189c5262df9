// The gun controller's external header: fixed part, descriptor table and the
// fixed-width field reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "segd_test_util.h"

namespace qv {
namespace {

using segd_decoder::FieldType;
using segd_decoder::SEGDCompleteDecoder;
using testsupport::build_segd;
using testsupport::DataBlockSpec;
using testsupport::SegdFile;

SegdFile shot_file(int guns = 4) { return build_segd(testsupport::header_shot(guns)); }

Json external_of(const SegdFile& f) { return testsupport::decode_segd(f)["external"]; }

// The external header decoded from the file's bytes cut at `size`.
Json external_in_buffer(const SegdFile& f, std::size_t size) {
  SEGDCompleteDecoder d("<in-memory>");
  d.set_data(std::vector<std::uint8_t>(f.bytes.begin(),
                                       f.bytes.begin() + static_cast<std::ptrdiff_t>(size)));
  return d._decode_external_headers(f.layout.external_start);
}

TEST(SegdExternalHeader, FixedPartDecodesEveryField) {
  const Json ext = external_of(shot_file(24));
  ASSERT_FALSE(ext.contains("error")) << ext.dump();
  std::vector<std::string> top;
  for (const auto& [k, v] : ext.items()) top.push_back(k);
  EXPECT_THAT(top, ::testing::ElementsAre("general_info", "descriptors", "num_descriptors"));

  const Json& gi = ext["general_info"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : gi.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre(
                        "format_identifier", "version_code", "total_bytes", "offset_to_descriptors",
                        "line_name", "shot_point_number", "active_string_mask", "trigger_mode",
                        "fire_time_mode", "nominal_fire_time", "array_fire_mode",
                        "number_of_sub_sources", "sequence_number", "shot_aim_point_time",
                        "current_source_number", "number_of_installed_sub_arrays", "total_guns",
                        "guns_fired", "guns_with_fire_errors", "guns_with_auto_fire_reports",
                        "guns_miss_fired", "total_error_spread", "volume_fired", "ideal_volume",
                        "absolute_error", "standard_deviation_from_aim_point", "manifold_pressure",
                        "manifold_pressure_reading_status", "atmospheric_pressure",
                        "atmospheric_reading_status", "gun_error_limit", "shallow_depth_tolerance",
                        "deep_depth_tolerance", "low_pressure_limit", "high_pressure_limit",
                        "number_data_blocks", "size_in_bytes", "aim_point_gps"));
  EXPECT_EQ(gi["format_identifier"], "GCS90");
  EXPECT_EQ(gi["line_name"], "0001P1123");
  EXPECT_EQ(gi["shot_point_number"], 5001);
  EXPECT_EQ(gi["active_string_mask"], "0003");
  EXPECT_EQ(gi["number_of_installed_sub_arrays"], 3);
  EXPECT_EQ(gi["total_guns"], 24);
  EXPECT_EQ(gi["guns_fired"], 24);
  EXPECT_EQ(gi["guns_with_fire_errors"], "000");
  EXPECT_EQ(gi["atmospheric_pressure"], "014.70");
  EXPECT_EQ(gi["gun_error_limit"], "15");
  EXPECT_EQ(gi["high_pressure_limit"], "2200");
  EXPECT_EQ(gi["number_data_blocks"], "01");
  EXPECT_EQ(gi["shot_aim_point_time"], "2024-03-05T12:00:00.0000");
  EXPECT_EQ(gi["aim_point_gps"], gi["shot_aim_point_time"]);
  EXPECT_EQ(ext["num_descriptors"], 1);

  const Json& g_fire = ext["descriptors"]["G_FIRE"];
  std::vector<std::string> dkeys;
  for (const auto& [k, v] : g_fire.items()) dkeys.push_back(k);
  EXPECT_THAT(dkeys,
              ::testing::ElementsAre("block_size", "num_blocks", "first_offset", "format_rev"));
  EXPECT_EQ(g_fire["block_size"], 64);
  EXPECT_EQ(g_fire["num_blocks"], 24);
  EXPECT_EQ(g_fire["first_offset"], 154 + 20);
  EXPECT_EQ(g_fire["format_rev"], "1");
}

TEST(SegdExternalHeader, FieldTextRules) {
  struct Case {
    const char* what;
    std::int64_t offset;  // within the external header
    std::string text;
    const char* key;
    Json want;
  };
  const std::vector<Case> cases = {
      {"blanks before the shot point", 33, "      1234", "shot_point_number", 1234},
      {"blank shot point reads 0", 33, "          ", "shot_point_number", 0},
      {"signed shot point", 33, "     -1234", "shot_point_number", -1234},
      {"integer count keeps no leading zero", 89, "012", "guns_fired", 12},
      {"text count keeps its zero", 92, "012", "guns_with_fire_errors", "012"},
      {"blank integer field", 84, "  ", "number_of_installed_sub_arrays", 0},
      {"text kept as written", 136, "07", "gun_error_limit", "07"},
      {"surrounding blanks trimmed", 17, "  L1  " + std::string(10, ' '), "line_name", "L1"},
      {"tab and separator trimmed", 43, "\t03\x1f", "active_string_mask", "03"},
      {"NUL is not white space", 43, std::string("\0\0\0\0", 4), "active_string_mask",
       std::string("\0\0\0\0", 4)},
      {"byte above 0x7F dropped", 17,
       "AB\xB0"
       "CD" +
           std::string(11, ' '),
       "line_name", "ABCD"},
  };
  for (const auto& c : cases) {
    auto f = shot_file();
    f.patch_text(f.layout.external_start + c.offset, c.text);
    EXPECT_EQ(external_of(f)["general_info"][c.key], c.want) << c.what;
  }
}

TEST(SegdExternalHeader, UnreadableIntegerFieldFailsTheWholeHeader) {
  struct Case {
    std::int64_t offset;
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {33, "   1234.5 ",
       "External header decode error: invalid literal for int() with base 10: '1234.5'"},
      {86, "2x4", "External header decode error: invalid literal for int() with base 10: '2x4'"},
      {150, "AB", "External header decode error: invalid literal for int() with base 10: 'AB'"},
  };
  for (const auto& c : cases) {
    auto f = shot_file();
    f.patch_text(f.layout.external_start + c.offset, c.text);
    const Json h = testsupport::decode_segd(f);
    EXPECT_EQ(h["external"], (Json{{"error", c.message}}));
    EXPECT_TRUE(h["data_blocks"].empty());
  }
}

TEST(SegdExternalHeader, DescriptorCountField) {
  struct Case {
    const char* count;
    std::int64_t num_descriptors;
    std::size_t descriptors;
  };
  const std::vector<Case> cases = {{"01", 1, 1}, {"  ", 0, 0}, {"00", 0, 0}, {" 1", 1, 1}};
  for (const auto& c : cases) {
    auto f = shot_file();
    f.set_descriptor_count_text(c.count);
    const Json ext = external_of(f);
    EXPECT_EQ(ext["num_descriptors"], c.num_descriptors) << c.count;
    EXPECT_EQ(ext["descriptors"].size(), c.descriptors) << c.count;
    EXPECT_EQ(ext["general_info"]["line_name"], "0001P1123") << c.count;
  }
}

TEST(SegdExternalHeader, NegativeCountIsReportedAndKeepsTheFixedPart) {
  auto f = shot_file();
  f.set_descriptor_count_text("-1");
  const Json h = testsupport::decode_segd(f);
  const Json& ext = h["external"];
  EXPECT_EQ(ext["num_descriptors"], -1);
  EXPECT_TRUE(ext["descriptors"].empty());
  EXPECT_EQ(ext["descriptor_error"], "Negative descriptor count: -1");
  // The fields past character 134 are still read from the whole fixed part.
  EXPECT_EQ(ext["general_info"]["gun_error_limit"], "15");
  EXPECT_EQ(ext["general_info"]["high_pressure_limit"], "2200");
  EXPECT_TRUE(h["data_blocks"].empty());
}

TEST(SegdExternalHeader, TableCutShortByTheBuffer) {
  auto spec = testsupport::header_shot(0);
  spec.external.blocks.clear();
  for (const char* name : {"G_FIRE", "STRING", "PHONES"}) {
    DataBlockSpec b;
    b.name = name;
    b.blocks = {"x"};
    spec.external.blocks.push_back(b);
  }
  spec.external.descriptor_count_field = "05";
  const auto f = build_segd(spec);
  const Json ext =
      external_in_buffer(f, static_cast<std::size_t>(f.layout.descriptor_offset(3) + 10));
  EXPECT_EQ(ext["num_descriptors"], 5);
  EXPECT_EQ(ext["descriptors"].size(), 3u);
}

TEST(SegdExternalHeader, BufferEndingInTheFixedPartIsIncomplete) {
  const auto f = shot_file();
  for (std::int64_t cut : {std::int64_t{0}, std::int64_t{153}}) {
    const Json ext = external_in_buffer(f, static_cast<std::size_t>(f.layout.external_start + cut));
    EXPECT_EQ(ext, (Json{{"error", "Incomplete external header"}})) << cut;
  }
  EXPECT_FALSE(external_in_buffer(f, static_cast<std::size_t>(f.layout.external_start + 154))
                   .contains("error"));
}

TEST(SegdExternalHeader, DescriptorNumbersAreDigitsOnly) {
  struct Case {
    const char* field;
    std::int64_t want;
  };
  const std::vector<Case> cases = {{" 64  ", 64}, {"00064", 64}, {"6 4  ", 0}, {"+64  ", 0},
                                   {"-64  ", 0},  {"     ", 0},  {"64x  ", 0}};
  for (const auto& c : cases) {
    auto spec = testsupport::header_shot(2);
    spec.external.blocks[0].block_size_field = c.field;
    const Json ext = external_of(build_segd(spec));
    EXPECT_EQ(ext["descriptors"]["G_FIRE"]["block_size"], c.want) << c.field;
  }
}

TEST(SegdExternalHeader, RepeatedNameKeepsFirstPlaceWithLastNumbers) {
  auto spec = testsupport::header_shot(2);
  DataBlockSpec str;
  str.name = "STRING";
  str.blocks = {testsupport::string_block(1, 2000, 'V')};
  DataBlockSpec second;
  second.name = "G_FIRE";
  for (const auto& g : testsupport::default_guns(3))
    second.blocks.push_back(testsupport::gun_fire_block(g));
  DataBlockSpec unnamed;
  unnamed.name = "";
  unnamed.blocks = {"abc"};
  spec.external.blocks.push_back(str);
  spec.external.blocks.push_back(second);
  spec.external.blocks.push_back(unnamed);
  const auto f = build_segd(spec);
  const Json ext = external_of(f);
  std::vector<std::string> names;
  for (const auto& [k, v] : ext["descriptors"].items()) names.push_back(k);
  EXPECT_THAT(names, ::testing::ElementsAre("G_FIRE", "STRING"));
  EXPECT_EQ(ext["descriptors"]["G_FIRE"]["num_blocks"], 3);
  EXPECT_EQ(ext["num_descriptors"], 4);
}

TEST(SegdParseField, ConvertsOrFallsBack) {
  const std::string raw = "  42 4.2       nan 0x1A 1e2 -7 +7 - 7";
  const std::span<const std::uint8_t> block(reinterpret_cast<const std::uint8_t*>(raw.data()),
                                            raw.size());
  struct Case {
    std::int64_t start, end;
    FieldType type;
    Json want;
  };
  const std::vector<Case> cases = {
      {0, 5, FieldType::Integer, 42},
      {0, 5, FieldType::Text, "42"},
      {0, 5, FieldType::Float, 42.0},
      {5, 8, FieldType::Integer, 0},  // 4.2 is no integer
      {5, 8, FieldType::Float, 4.2},
      {9, 14, FieldType::Float, 0},   // blank: the integer 0
      {19, 23, FieldType::Float, 0},  // hexadecimal is not a number
      {24, 27, FieldType::Float, 100.0},
      {28, 30, FieldType::Integer, -7},
      {31, 33, FieldType::Integer, 7},
      {34, 37, FieldType::Integer, 0},  // sign apart from its digits
      {200, 210, FieldType::Text, ""},  // past the end
      {200, 210, FieldType::Integer, 0},
      {34, 60, FieldType::Text, "- 7"},  // partly past the end
  };
  for (const auto& c : cases) {
    const Json got = SEGDCompleteDecoder::_parse_field(block, c.start, c.end, c.type);
    EXPECT_EQ(got, c.want) << c.start << "-" << c.end;
    EXPECT_EQ(got.type(), c.want.type()) << c.start << "-" << c.end;
  }
  const Json nan = SEGDCompleteDecoder::_parse_field(block, 15, 18, FieldType::Float);
  ASSERT_TRUE(nan.is_number_float());
  EXPECT_TRUE(std::isnan(nan.get<double>()));
}

}  // namespace
}  // namespace qv
