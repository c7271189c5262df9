// The source of a shot: resolving a decoded shot's nav mask to its source and
// hydrophone channels, or to the reason why it does not resolve.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/config/gun_map.h"
#include "core/config/shot_source.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Source id -> sub-array id -> gun channel lists (every gun active).
Json sources(
    const std::vector<std::pair<
        long long, std::vector<std::pair<long long, std::vector<std::vector<long long>>>>>>& spec) {
  Json srcs = Json::object();
  long long gun = 1;
  for (const auto& [sid, subs] : spec) {
    Json subarrays = Json::object();
    for (const auto& [sub, guns] : subs) {
      Json g = Json::object();
      for (const auto& chans : guns)
        g[std::to_string(gun++)] = Json{{"active", true}, {"nfh_channels", chans}, {"volume", 100}};
      subarrays[std::to_string(sub)] = Json{{"active", true}, {"guns", g}};
    }
    srcs[std::to_string(sid)] = Json{{"subarrays", subarrays}};
  }
  return Json{{"sources", srcs}};
}

Json shot(const Json& mask) {
  return Json{
      {"general", Json::object()},
      {"external", {{"general_info", {{"line_name", "L1"}, {"active_string_mask", mask}}}}}};
}

// Source 1: sub-arrays 1 (channels 1, 2) and 2 (3, 4): full mask 0003.
const Json ONE_SOURCE = sources({{1, {{1, {{1}, {2}}}, {2, {{3}, {4}}}}}});

TEST(ShotSource, ResolvesExactAndPartialMasks) {
  struct Case {
    const char* what;
    Json config;
    std::string mask;
    long long source;
    const char* kind;
    const char* canonical;
    std::vector<long long> hydrophones;
  };
  const Json two_sources = sources({{1, {{1, {{1}}}, {2, {{2}}}}}, {2, {{3, {{3}}}, {4, {{4}}}}}});
  const std::vector<Case> cases = {
      {"0x03", ONE_SOURCE, "0x03", 1, "exact", "0003", {1, 2, 3, 4}},
      {"3", ONE_SOURCE, "3", 1, "exact", "0003", {1, 2, 3, 4}},
      {"0003", ONE_SOURCE, "0003", 1, "exact", "0003", {1, 2, 3, 4}},
      {"partial keeps every channel", ONE_SOURCE, "0001", 1, "partial", "0001", {1, 2, 3, 4}},
      {"partial of the second source", two_sources, "0004", 2, "partial", "0004", {3, 4}},
      {"exact second source", two_sources, "000C", 2, "exact", "000C", {3, 4}},
  };
  const SegdGunDecoder decoder_one(ONE_SOURCE);
  const SegdGunDecoder decoder_two(two_sources);
  for (const auto& c : cases) {
    const auto& decoder = c.config == ONE_SOURCE ? decoder_one : decoder_two;
    const SourceResolution r = decoder.resolve_source_from_headers(shot(c.mask));
    EXPECT_EQ(r.error, std::nullopt) << c.what;
    EXPECT_EQ(r.source_id, c.source) << c.what;
    EXPECT_EQ(r.mask_kind, c.kind) << c.what;
    EXPECT_EQ(r.nav_mask, c.canonical) << c.what;
    EXPECT_EQ(r.hydrophone_numbers, c.hydrophones) << c.what;
  }
}

TEST(ShotSource, ReasonsWhyAShotDoesNotResolve) {
  struct Case {
    const char* what;
    Json config;
    Json headers;
    const char* error;
    std::optional<std::string> nav_mask;
  };
  const Json overlapping = sources({{1, {{1, {{1}}}, {2, {{2}}}}}, {2, {{1, {{3}}}, {3, {{4}}}}}});
  const std::vector<Case> cases = {
      {"no record", ONE_SOURCE, Json(nullptr), "No headers", std::nullopt},
      {"empty record", ONE_SOURCE, Json::object(), "No headers", std::nullopt},
      {"failed decode", ONE_SOURCE, Json{{"error", "File too small"}}, "File too small",
       std::nullopt},
      {"no external", ONE_SOURCE, Json{{"general", Json::object()}},
       "No nav mask found in external header", std::nullopt},
      {"external in error", ONE_SOURCE,
       Json{{"external", {{"error", "Incomplete external header"}}}},
       "No nav mask found in external header", std::nullopt},
      {"empty mask", ONE_SOURCE, shot(""), "No nav mask found in external header", std::nullopt},
      {"four blanks", ONE_SOURCE, shot("    "), "Could not parse nav mask value: '    '",
       std::nullopt},
      {"four NULs", ONE_SOURCE, shot(std::string(4, '\0')),
       "Could not parse nav mask value: '\\x00\\x00\\x00\\x00'", std::nullopt},
      {"a quote", ONE_SOURCE, shot("'"), "Could not parse nav mask value: \"'\"", std::nullopt},
      {"tab and unit separator", ONE_SOURCE, shot("x\tx\x1f"),
       "Could not parse nav mask value: 'x\\tx\\x1f'", std::nullopt},
      {"mask of no source", ONE_SOURCE, shot("0x0005"),
       "No source defined for nav mask: 0005 (raw: '0x0005')", "0005"},
      {"bit outside every source", ONE_SOURCE, shot("0007"),
       "No source defined for nav mask: 0007 (raw: '0007')", "0007"},
      {"dead mask", ONE_SOURCE, shot("0000"), "No source defined for nav mask: 0000 (raw: '0000')",
       "0000"},
      {"part of two sources", overlapping, shot("0001"),
       "No source defined for nav mask: 0001 (raw: '0001')", "0001"},
      {"wider than any mask", ONE_SOURCE, shot("123456789ABCDEF012"),
       "No source defined for nav mask: 123456789ABCDEF012 (raw: '123456789ABCDEF012')",
       "123456789ABCDEF012"},
  };
  for (const auto& c : cases) {
    const SourceResolution r = SegdGunDecoder(c.config).resolve_source_from_headers(c.headers);
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(r.nav_mask, c.nav_mask) << c.what;
    EXPECT_EQ(r.source_id, std::nullopt) << c.what;
    EXPECT_EQ(r.mask_kind, std::nullopt) << c.what;
    EXPECT_TRUE(r.hydrophone_numbers.empty()) << c.what;
    EXPECT_EQ(r.hydrophone_ranges, "") << c.what;
  }
}

TEST(ShotSource, HydrophonesOfTheSource) {
  // Guns sharing channels 1 and 2, further guns on 3, 4 and 7.
  const Json shared = sources({{1, {{1, {{1, 2}, {1, 2}}}, {2, {{3, 4}, {7}}}}}});
  const SourceResolution r = SegdGunDecoder(shared).resolve_source_from_headers(shot("0003"));
  EXPECT_EQ(r.hydrophone_numbers, (std::vector<long long>{1, 2, 3, 4, 7}));
  EXPECT_EQ(r.hydrophone_ranges, "1-4, 7");

  const Json silent = sources({{1, {{1, {{}}}}}});
  const SourceResolution none = SegdGunDecoder(silent).resolve_source_from_headers(shot("0001"));
  EXPECT_EQ(none.source_id, 1);
  EXPECT_TRUE(none.hydrophone_numbers.empty());
  EXPECT_EQ(none.hydrophone_ranges, "");
}

TEST(ShotSource, RecordKeysInOrder) {
  const Json j = SegdGunDecoder(ONE_SOURCE).resolve_source_from_headers(shot("1")).to_json();
  EXPECT_EQ(
      j.dump(),
      R"({"nav_mask":"0001","hydrophone_numbers":[1,2,3,4],"hydrophone_ranges":"1-4","error":null,)"
      R"("source_id":1,"mask_kind":"partial"})");
  EXPECT_EQ(
      SegdGunDecoder(ONE_SOURCE).resolve_source_from_headers(Json{{"error", "x"}}).to_json().dump(),
      R"({"nav_mask":null,"hydrophone_numbers":[],"hydrophone_ranges":"","error":"x","source_id":null,)"
      R"("mask_kind":null})");
}

TEST(ShotSource, MaskTableOfTheConfiguration) {
  const SegdGunDecoder decoder(sources({{2, {{3, {{1}}}}}, {1, {{1, {{2}}}, {2, {{3}}}}}}));
  EXPECT_EQ(decoder.mask_to_source().dump(), R"({"0004":2,"0003":1})");
  EXPECT_EQ(decoder.source_config().sources.size(), 2u);
}

TEST(ShotSource, ConfigurationWithoutAMaskTableCannotBuildADecoder) {
  EXPECT_THROW(SegdGunDecoder(sources({{1, {{0, {{1}}}}}})), std::invalid_argument);
}

TEST(ShotSource, DecodingAFileThroughTheGivenDecoder) {
  std::string seen;
  const SegdGunDecoder decoder(ONE_SOURCE, [&](const std::string& path) {
    seen = path;
    return shot("0002");
  });
  const SourceResolution r = decoder.get_hydrophones_by_mask("/data/shot.segd");
  EXPECT_EQ(seen, "/data/shot.segd");
  EXPECT_EQ(r.source_id, 1);
  EXPECT_EQ(r.mask_kind, "partial");

  const SegdGunDecoder failing(
      ONE_SOURCE, [](const std::string&) -> Json { throw std::runtime_error("disk gone"); });
  EXPECT_EQ(failing.get_hydrophones_by_mask("x").error, "disk gone");
  EXPECT_EQ(SegdGunDecoder(ONE_SOURCE,
                           [](const std::string&) {
                             return Json{{"error", "File too small"}};
                           })
                .get_hydrophones_by_mask("x")
                .error,
            "File too small");
}

TEST(ShotSource, MaskTableFromTheGunMapFileWhenAsked) {
  testsupport::TempDir dir;
  const auto old_dir = gun_map::script_dir();
  gun_map::set_script_dir(dir.path());
  std::ofstream(dir / "gun_map.txt") << "ACTIVE_SOURCE_MAP = {1: '0003', 2: '000C'}\n";
  const SegdGunDecoder from_file(ONE_SOURCE, {}, true);
  const SegdGunDecoder from_config(ONE_SOURCE);
  gun_map::set_script_dir(old_dir);
  EXPECT_EQ(from_file.mask_to_source().dump(), R"({"0003":1,"000C":2})");
  EXPECT_EQ(from_config.mask_to_source().dump(), R"({"0003":1})");
  EXPECT_EQ(from_file.resolve_source_from_headers(shot("0004")).source_id, 2);
}

}  // namespace
}  // namespace qv
