#include <gtest/gtest.h>

#include <algorithm>

#include "core/config/channel_ranges.h"

namespace qv::channel_ranges {
namespace {

using List = std::vector<long long>;

TEST(ParseChannelRange, ReadsTokensAndSkipsBadOnesSilently) {
  struct Case {
    std::optional<std::string> text;
    List expected;
  };
  const std::vector<Case> cases = {
      {"1-4,5-8", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"8-5", {}},
      {"5-5", {5}},
      {"1-4, 7, x, 9-", {1, 2, 3, 4, 7}},
      {"3, 1 - 2 ,3", {1, 2, 3}},
      {"01-03", {1, 2, 3}},
      {"-3", {}},
      {"1-2-3", {}},
      {"1,,2", {1, 2}},
      {"1 2", {}},
      {"0", {0}},
      {"1.5, 2", {2}},
      {std::nullopt, {}},
      {"", {}},
      {"   ", {}},
      {"9, 2-3, 3", {2, 3, 9}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_channel_range(c.text), c.expected) << (c.text ? *c.text : "<absent>");
  }
}

TEST(ParseChannelRange, RefusesAbsurdSpansInsteadOfExhaustingMemory) {
  EXPECT_EQ(parse_channel_range("1-1000000000, 5"), List{5});
  EXPECT_EQ(parse_channel_range("99999999999999999999999"), List{});
  // A span at the bound is still read.
  EXPECT_EQ(parse_channel_range("1-100000").size(), 100000u);
}

// The strict reading names exactly the parts that the parser would drop, so a
// typed list is refused rather than read with channels missing.
TEST(FirstUnreadablePart, NamesThePartTheParserWouldSkip) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1, 2", std::nullopt},
      {"1-4, 7", std::nullopt},
      {"3, 1 - 2 ,3", std::nullopt},
      {"1,,2", std::nullopt},  // an empty part loses nothing
      {"1, 2,", std::nullopt},
      {"1, x", "x"},
      {"1-4, 7, x, 9-", "x"},
      {"9-", "9-"},
      {"8-5", "8-5"},
      {"-3", "-3"},
      {"1-2-3", "1-2-3"},
      {"1 2", "1 2"},
      {"1.5, 2", "1.5"},
      {"1-1000000000", "1-1000000000"},
      {"99999999999999999999999", "99999999999999999999999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_unreadable_part(c.text), c.expected) << c.text;
  }
}

TEST(FormatChannelRange, WritesRunsInGivenOrder) {
  struct Case {
    List channels;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6, 7, 8}, "1-8"},
      {{1, 2, 3, 4, 7}, "1-4, 7"},
      {{7, 8}, "7-8"},
      {{1, 3, 5}, "1, 3, 5"},
      {{3, 1, 2}, "3, 1-2"},
      {{1, 1, 2}, "1, 1-2"},
      {{}, ""},
      {{12}, "12"},
      {{5, 0, 1, 2}, "5, 0-2"},
      {{4, 3, 2}, "4, 3, 2"},
      {{2, 2}, "2, 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_channel_range(c.channels), c.expected);
}

TEST(FormatChannelRange, ParsingTheTextGivesTheAscendingListBack) {
  const List list = {0, 1, 2, 5, 9, 10, 11, 40};
  EXPECT_EQ(parse_channel_range(format_channel_range(list)), list);
}

TEST(NaturalSortKey, OrdersDigitRunsByValueAndIgnoresCase) {
  EXPECT_LT(natural_sort_key("shot_9.segd"), natural_sort_key("shot_10.segd"));
  EXPECT_FALSE(natural_sort_key("shot_10.segd") < natural_sort_key("shot_9.segd"));
  EXPECT_EQ(natural_sort_key("Shot_9.SEGD"), natural_sort_key("shot_9.segd"));
  EXPECT_EQ(natural_sort_key("shot_007.segd"), natural_sort_key("shot_7.segd"));
  EXPECT_LT(natural_sort_key("10.segd"), natural_sort_key("a.segd"));
  EXPECT_LT(natural_sort_key("a"), natural_sort_key("a1"));
  // 25 digits compare by value with a shorter run.
  EXPECT_LT(natural_sort_key("f999"), natural_sort_key("f1000000000000000000000000"));
  EXPECT_LT(natural_sort_key("f0000000000000000000000009"), natural_sort_key("f10"));
}

TEST(NaturalSortKey, KeysAlternateTextAndNumbers) {
  struct Case {
    std::string name;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"shot_9.segd", {"shot_", "9", ".segd"}},
      {"10.segd", {"", "10", ".segd"}},
      {"123", {"", "123", ""}},
      {"", {""}},
      {"a", {"a"}},
      {"x00y", {"x", "0", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(natural_sort_key(c.name).parts(), c.parts) << c.name;
}

TEST(NaturalSortKey, SortsAFolderListingInShotOrder) {
  std::vector<std::string> names = {"shot_10.segd", "shot_9.segd", "Shot_100.segd", "shot_1.segd",
                                    "shot_02.segd"};
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return natural_sort_key(a) < natural_sort_key(b);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"shot_1.segd", "shot_02.segd", "shot_9.segd",
                                             "shot_10.segd", "Shot_100.segd"}));
}

}  // namespace
}  // namespace qv::channel_ranges
