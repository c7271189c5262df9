// Nav masks of a source configuration: the mask table, the canonical mask
// text and the "Test Nav Masks" report.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/nav_mask.h"
#include "core/config/source_nav_masks.h"

namespace qv {
namespace {

using source_nav_masks::build_nav_mask_report;
using source_nav_masks::compute_nav_masks;

// A canonical configuration from a compact description:
// {source id: [(sub-array id, active, [gun channels...])]}.
struct Sub {
  long long id;
  bool active;
  std::vector<std::vector<long long>> guns;  // each gun's channels
  std::vector<bool> gun_active = {};
};

Json config(const std::vector<std::pair<long long, std::vector<Sub>>>& sources) {
  Json srcs = Json::object();
  long long gun_id = 1;
  for (const auto& [sid, subs] : sources) {
    Json subarrays = Json::object();
    for (const auto& s : subs) {
      Json guns = Json::object();
      for (std::size_t g = 0; g < s.guns.size(); ++g) {
        const bool active = g < s.gun_active.size() ? s.gun_active[g] : true;
        guns[std::to_string(gun_id++)] =
            Json{{"active", active}, {"nfh_channels", s.guns[g]}, {"volume", 150}};
      }
      subarrays[std::to_string(s.id)] = Json{{"active", s.active}, {"guns", guns}};
    }
    srcs[std::to_string(sid)] = Json{{"subarrays", subarrays}};
  }
  return Json{{"sources", srcs}};
}

TEST(ComputeNavMasks, FullMaskOfTheActiveSubarrays) {
  struct Case {
    const char* what;
    Json cfg;
    Json want;
  };
  std::vector<Sub> all16;
  for (long long i = 1; i <= 16; ++i) all16.push_back({i, true, {{i}}});
  const std::vector<Case> cases = {
      {"no sources", Json{{"sources", Json::object()}}, Json::object()},
      {"empty input", Json::object(), Json::object()},
      {"sub-arrays 1, 2 and 4",
       config({{1, {{1, true, {{1}}}, {2, true, {{2}}}, {4, true, {{3}}}}}}), Json{{"000B", 1}}},
      {"inactive gun changes nothing",
       config({{1, {{1, true, {{1}, {2}}, {true, false}}, {2, true, {{3}}}}}}), Json{{"0003", 1}}},
      {"inactive sub-array left out", config({{1, {{1, true, {{1}}}, {2, false, {{2}}}}}}),
       Json{{"0001", 1}}},
      {"no active sub-array, no entry", config({{1, {{1, false, {{1}}}}}, {2, {{2, true, {{2}}}}}}),
       Json{{"0002", 2}}},
      {"sub-array 16 alone", config({{1, {{16, true, {{1}}}}}}), Json{{"8000", 1}}},
      {"sub-arrays 1 to 16", config({{1, all16}}), Json{{"FFFF", 1}}},
      {"sub-array 17 alone", config({{1, {{17, true, {{1}}}}}}), Json{{"10000", 1}}},
      {"sub-arrays 1 and 17", config({{1, {{1, true, {{1}}}, {17, true, {{2}}}}}}),
       Json{{"10001", 1}}},
      {"inactive sub-array 0 is never used", config({{1, {{0, false, {{1}}}, {3, true, {{2}}}}}}),
       Json{{"0004", 1}}},
      {"same mask: later source at the earlier place",
       config({{1, {{1, true, {{1}}}, {2, true, {{2}}}}},
               {2, {{3, true, {{3}}}}},
               {3, {{1, true, {{4}}}, {2, true, {{5}}}}}}),
       Json{{"0003", 3}, {"0004", 2}}},
      {"older flat form", Json{{"sources", {{"1", {{"subarrays", "1-2"}, {"channels", "5-6"}}}}}},
       Json{{"0003", 1}}},
  };
  for (const auto& c : cases) {
    const Json got = compute_nav_masks(c.cfg);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(got.dump(), c.want.dump()) << c.what << " (order)";
  }
}

TEST(ComputeNavMasks, SubarrayIdsWithoutABit) {
  for (long long id : {0LL, -2LL, 65LL}) {
    EXPECT_THROW(compute_nav_masks(config({{1, {{id, true, {{1}}}}}})), std::invalid_argument)
        << id;
    EXPECT_THROW(build_nav_mask_report(config({{1, {{id, true, {{1}}}}}})), std::invalid_argument)
        << id;
  }
  EXPECT_EQ(compute_nav_masks(config({{1, {{64, true, {{1}}}}}})), (Json{{"8000000000000000", 1}}));
}

TEST(NormalizeNavMaskHex, OneTextForm) {
  struct Case {
    std::optional<std::string> raw;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"3", "0003"},
      {"03", "0003"},
      {"0x3", "0003"},
      {"0X0003", "0003"},
      {" 0003", "0003"},
      {"0003 ", "0003"},
      {std::string("0003\0\0", 6), "0003"},
      {std::string("\0 0003 \0", 8), "0003"},
      {"00ab", "00AB"},
      {"00 03", "0003"},
      {"1ABCD", "1ABCD"},
      {"000003", "0003"},
      {"0x0x3", "0003"},  // a further x is dropped like any other character
      {"0", "0000"},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"0x", std::nullopt},
      {"zz", std::nullopt},
      {std::string("\0\0\0\0", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = c.raw
                         ? nav_mask::normalize_nav_mask_hex(std::optional<std::string_view>(*c.raw))
                         : nav_mask::normalize_nav_mask_hex(std::optional<std::string_view>());
    EXPECT_EQ(got, c.want) << (c.raw ? *c.raw : "none");
  }
  EXPECT_EQ(nav_mask::normalize_nav_mask_hex(Json(12)), "0012");  // str(12) read as hex
  EXPECT_EQ(nav_mask::normalize_nav_mask_hex(Json(nullptr)), std::nullopt);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(NavMaskReport, WorkedExample) {
  const Json cfg = config({
      {1, {{1, true, {{1, 2}, {3, 4}}}, {2, true, {{3}}}, {3, false, {{9}}}}},
      {2, {{4, true, {{}}}, {5, true, {{}}}}},
      {3, {{6, false, {{5}}}}},
  });
  const std::string want =
      "NAV MASK TEST RESULTS\n"
      "============================================================\n"
      "\n"
      "Source 1:\n"
      "  Active sub-arrays : 1, 2\n"
      "  Active channels   : 4  (1-4)\n"
      "  Recognized nav mask (all active sub-arrays must fire together):\n"
      "    0x0003   (sub-arrays 1+2)\n"
      "\n"
      "Source 2:\n"
      "  Active sub-arrays : 4, 5\n"
      "  Active channels   : 0  \u26A0 no NFH channels assigned - check gun config\n"
      "  Recognized nav mask (all active sub-arrays must fire together):\n"
      "    0x0018   (sub-arrays 4+5)\n"
      "\n"
      "Source 3:\n"
      "  \u26A0 INACTIVE - no active sub-arrays. Shots from this source will NOT be recognized.\n"
      "\n"
      "------------------------------------------------------------\n"
      "Total recognized masks: 2 across 3 source(s)\n";
  EXPECT_EQ(joined(build_nav_mask_report(cfg)), want);
}

TEST(NavMaskReport, EmptyConfiguration) {
  EXPECT_THAT(
      build_nav_mask_report(Json{{"sources", Json::object()}}),
      ::testing::ElementsAre("NAV MASK TEST RESULTS", std::string(60, '='), "",
                             std::string(60, '-'), "Total recognized masks: 0 across 0 source(s)"));
}

TEST(NavMaskReport, OrderSharedMasksAndWideMasks) {
  const Json cfg = config({
      {7, {{4, true, {{1}}}, {1, true, {{2}}}}},
      {3, {{1, true, {{3}}}, {4, true, {{4}}}}},
      {5, {{1, true, {{5}}}, {17, true, {{6}}}}},
  });
  const auto lines = build_nav_mask_report(cfg);
  const std::string text = joined(lines);
  // Sources in ascending order; sub-arrays listed ascending.
  EXPECT_LT(text.find("Source 3:"), text.find("Source 5:"));
  EXPECT_LT(text.find("Source 5:"), text.find("Source 7:"));
  // 3 and 7 share 0009: the entry names 3 (later in the configuration), and
  // source 7 shows its heading line followed directly by the empty line.
  EXPECT_THAT(text, ::testing::HasSubstr(
                        "Source 3:\n  Active sub-arrays : 1, 4\n  Active channels   : 2  (3-4)\n"
                        "  Recognized nav mask (all active sub-arrays must fire together):\n"
                        "    0x0009   (sub-arrays 1+4)\n\n"));
  EXPECT_THAT(text, ::testing::HasSubstr(
                        "Source 7:\n  Active sub-arrays : 1, 4\n  Active channels   : 2  (1-2)\n"
                        "  Recognized nav mask (all active sub-arrays must fire together):\n\n"));
  // Sub-array 17 has no bit in the 16-bit word: the mask line names 1 alone.
  EXPECT_THAT(text, ::testing::HasSubstr("  Active sub-arrays : 1, 17\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("    0x10001   (sub-arrays 1)\n"));
  EXPECT_EQ(lines.back(), "Total recognized masks: 2 across 3 source(s)");
}

}  // namespace
}  // namespace qv
