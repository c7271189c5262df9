// Fixtures of the spec-check tests: a three-source gun map, and shot
// sequences of one character per entry, 'X' bad and '.' good, at SPs first,
// first + step, ...
#pragma once

#include <string_view>
#include <vector>

#include "core/qc/spec_check_rules.h"

namespace qv::spec_check::testing {

inline source_maps::GunRecord on(long long subarray) {
  source_maps::GunRecord r;
  r.subarray = subarray;
  return r;
}

// Sources 1, 2 and 3 on sub-arrays 1+2, 3+4 and 5+6; guns 1-2, 3-4 and 5-6.
// Their stored keys (full masks) are 3, 12 and 48.
inline const IdMap<IdMap<source_maps::GunRecord>> THREE_SOURCES = {
    {1, {{1, on(1)}, {2, on(2)}}},
    {2, {{3, on(3)}, {4, on(4)}}},
    {3, {{5, on(5)}, {6, on(6)}}},
};

inline std::vector<BadShotEntry> seq_of(std::string_view marks, double first = 1001.0,
                                        double step = 1.0) {
  std::vector<BadShotEntry> out;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const bool bad = marks[i] == 'X';
    out.push_back({first + step * static_cast<double>(i), bad,
                   bad ? std::vector<std::string>{"timing"} : std::vector<std::string>{}});
  }
  return out;
}

// n good entries with bad ones at the given positions.
inline std::vector<BadShotEntry> seq_with_bad(std::size_t n, std::vector<std::size_t> bad,
                                              double first = 1001.0, double step = 1.0) {
  std::string marks(n, '.');
  for (std::size_t i : bad) marks[i] = 'X';
  return seq_of(marks, first, step);
}

}  // namespace qv::spec_check::testing
