#include <gtest/gtest.h>

#include "core/config/nav_mask.h"

namespace qv::nav_mask {
namespace {

using std::nullopt;

// Sources 1, 2 and 3 on sub-arrays 1+2, 3+4 and 5+6.
const SourceMasks THREE = {{1, 0x0003}, {2, 0x000C}, {3, 0x0030}};

TEST(ResolveMask, TellsExactPartialDeadAndUnknownApart) {
  struct Case {
    Json mask;
    SourceMasks table;
    MaskResolution want;
  };
  const std::vector<Case> cases = {
      {3, THREE, {1, EXACT}},
      {1, THREE, {1, PARTIAL}},
      {4, THREE, {2, PARTIAL}},
      {0x30, THREE, {3, EXACT}},
      {0x10, THREE, {3, PARTIAL}},
      {0, THREE, {nullopt, DEAD}},
      {0, {}, {nullopt, DEAD}},
      {0x43, THREE, {nullopt, UNKNOWN}},  // a bit outside every source
      {0x40, THREE, {nullopt, UNKNOWN}},
      {0x0F, THREE, {nullopt, UNKNOWN}},  // spans two sources
      {nullptr, THREE, {nullopt, UNKNOWN}},
      {"abc", THREE, {nullopt, UNKNOWN}},
      {"12", THREE, {2, EXACT}},            // decimal text converts
      {"000C", THREE, {nullopt, UNKNOWN}},  // hexadecimal text does not
      {12.7, THREE, {2, EXACT}},            // a fraction is cut toward zero
      {3, {}, {nullopt, UNKNOWN}},
      // Overlapping full masks: a part of both is not guessed.
      {1, {{1, 0x0003}, {2, 0x0007}}, {nullopt, UNKNOWN}},
      {3, {{1, 0x0003}, {2, 0x0007}}, {1, EXACT}},
      {4, {{1, 0x0003}, {2, 0x0007}}, {2, PARTIAL}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_mask(c.mask, c.table), c.want) << c.mask.dump();
  }
  EXPECT_EQ(resolve_mask(std::optional<long long>{}, THREE), (MaskResolution{nullopt, UNKNOWN}));
  EXPECT_EQ(resolve_mask(3, THREE), (MaskResolution{1, EXACT}));
}

TEST(SourceLabel, FullMaskThenConfiguredIdThenPartialThenMask) {
  struct Case {
    Json key;
    SourceMasks table;
    bool prefer_id;
    std::string want;
  };
  const std::vector<Case> cases = {
      {3, THREE, false, "Source 1"},  // source 1's mask wins over id 3 by default
      {3, THREE, true, "Source 3"},
      {12, THREE, true, "Source 2"},  // not an id, but source 2's full mask
      {1, THREE, false, "Source 1"},  // configured ids come before the partial test
      {2, THREE, false, "Source 2"},
      {4, THREE, false, "Source 2"},  // partial of source 2
      {0x40, THREE, false, "Mask 0x0040"},
      {0, THREE, false, "Mask 0x0000"},
      {0x12345, THREE, false, "Mask 0x12345"},
      {0x0F, THREE, false, "Mask 0x000F"},  // a part of two sources names none
      {3, {}, false, "Src 3"},
      {3, {}, true, "Src 3"},
      {0, {}, false, "Src 0"},
      {"P2", THREE, false, "Source P2"},
      {"3", THREE, false, "Mask 0x0003"},  // a text never is an integer key
      {"3", THREE, true, "Mask 0x0003"},
      {"P2", {}, false, "Src P2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_label(c.key, c.table, c.prefer_id), c.want)
        << c.key.dump() << " prefer_id=" << c.prefer_id;
  }
}

TEST(MasksFromHex, ReadsTheMaskTableAndSkipsWhatDoesNotRead) {
  struct Case {
    Json table;
    SourceMasks want;
  };
  const std::vector<Case> cases = {
      {Json{{"0003", 1}, {"000C", 2}, {"zz", 3}, {"0030", "x"}}, {{1, 0x0003}, {2, 0x000C}}},
      {Json{{"0x0030", 3}}, {{3, 0x0030}}},
      {Json{{" 0X0003 ", "1"}, {"000c", 2.9}}, {{1, 0x0003}, {2, 0x000C}}},
      // A later entry of the same id replaces the earlier one in its place.
      {Json{{"0003", 1}, {"000C", 2}, {"0030", 1}}, {{1, 0x0030}, {2, 0x000C}}},
      {nullptr, {}},
      {Json::array({1, 2}), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(masks_from_hex(c.table), c.want) << c.table.dump();
  }
}

source_maps::GunRecord gun_on(long long subarray, bool subarray_active = true) {
  source_maps::GunRecord r;
  r.subarray = subarray;
  r.subarray_active = subarray_active;
  return r;
}

TEST(MasksFromGunMap, BitsComeFromActiveSubArraysWithGuns) {
  using Full = IdMap<IdMap<source_maps::GunRecord>>;
  const Full full = {
      {1, {{1, gun_on(1)}, {2, gun_on(2)}}},
      {2, {{3, gun_on(3)}, {4, gun_on(4, false)}}},  // sub-array 4 is off
      {3, {{5, gun_on(0)}, {6, gun_on(0)}}},         // no sub-array numbers: left out
      {4, {{7, gun_on(5, false)}}},                  // all its sub-arrays off: left out
      {5, {{8, gun_on(16)}}},
  };
  EXPECT_EQ(masks_from_gun_map(full), (SourceMasks{{1, 0x0003}, {2, 0x0004}, {5, 0x8000}}));

  // The short shape names no sub-array.
  const IdMap<std::vector<long long>> short_shape = {{1, {1, 2}}, {2, {3, 4}}};
  EXPECT_TRUE(masks_from_gun_map(short_shape).empty());
  EXPECT_TRUE(masks_from_gun_map(GunMap{}).empty());

  // Two sources with the same mask both stay; resolution answers the first.
  const Full twins = {{7, {{1, gun_on(1)}}}, {8, {{2, gun_on(1)}}}};
  const auto masks = masks_from_gun_map(twins);
  EXPECT_EQ(masks, (SourceMasks{{7, 0x1}, {8, 0x1}}));
  EXPECT_EQ(resolve_mask(1, masks), (MaskResolution{7, EXACT}));
}

TEST(MasksFromGunMap, ReadsTheJsonFormOfEitherShape) {
  const Json mixed = Json::parse(R"({
    "1": {"1": {"subarray": 1}, "2": {"subarray": 2, "subarray_active": false}},
    "2": [3, 4],
    "3": {"5": {"active": false, "subarray": 3}, "6": {"subarray": null}},
    "4": {}
  })");
  // A gun's own "active" flag plays no part: gun 5's sub-array still counts.
  EXPECT_EQ(masks_from_gun_map(mixed), (SourceMasks{{1, 0x0001}, {3, 0x0004}}));

  EXPECT_THROW(masks_from_gun_map(Json::parse(R"({"1": {"1": {"subarray": "2"}}})")),
               std::invalid_argument);
  EXPECT_THROW(masks_from_gun_map(Json::parse(R"({"1": {"1": {"subarray": 63}}})")),
               std::out_of_range);
  EXPECT_THROW(GunMap(Json::parse(R"({"one": [1]})")), std::invalid_argument);
}

}  // namespace
}  // namespace qv::nav_mask
