// Channel-range texts ("1-4, 7") and the natural order of file names.
//
// parse_channel_range reads the text that users type for channel lists and
// sub-array ids: bad tokens are skipped silently, never reported;
// first_unreadable_part names the part it would skip.
// format_channel_range writes a list as compact runs. natural_sort_key orders
// SEG-D file names with their digit runs compared by value, so "shot_9" comes
// before "shot_10". Pure functions: no state, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::channel_ranges {

// A token spanning more channels than this is skipped as a typing accident, and
// parsing stops adding channels once the result would exceed MAX_RANGE_TOTAL.
inline constexpr long long MAX_RANGE_SPAN = 100000;
inline constexpr long long MAX_RANGE_TOTAL = 1000000;

// "1-4,5-8" -> 1..8. Ascending, each channel once; absent, empty or blank text
// gives an empty list.
std::vector<long long> parse_channel_range(std::optional<std::string_view> range_str);

// The first non-empty part (trimmed) that parse_channel_range would skip: not
// a channel number or an ascending range "a-b", or a range wider than
// MAX_RANGE_SPAN. nullopt when every part reads. For refusing typed text
// instead of losing part of it.
std::optional<std::string> first_unreadable_part(std::string_view range_str);

// The list's runs in the order given, joined by ", ": {1,2,3,4,7} -> "1-4, 7".
std::string format_channel_range(const std::vector<long long>& channels);

// Alternating lower-case text pieces and digit runs; digit runs compare by
// value (any length), text pieces by code unit. Starts and ends with a text
// piece, either of which may be empty.
class NaturalSortKey {
 public:
  explicit NaturalSortKey(std::vector<std::string> parts) : parts_(std::move(parts)) {}
  const std::vector<std::string>& parts() const { return parts_; }

  friend bool operator==(const NaturalSortKey& a, const NaturalSortKey& b) {
    return a.parts_ == b.parts_;
  }
  friend bool operator<(const NaturalSortKey& a, const NaturalSortKey& b) {
    return a.compare(b) < 0;
  }
  int compare(const NaturalSortKey& other) const;

 private:
  // Even positions: text pieces; odd positions: digit runs without leading zeros.
  std::vector<std::string> parts_;
};

// The key of a file's base name ("Shot_007.SEGD" -> "shot_", 7, ".segd").
// Letters are lower-cased in ASCII; other bytes are kept as they are.
NaturalSortKey natural_sort_key(std::string_view name);

}  // namespace qv::channel_ranges
