// Shot sequences for the contract-rule tests: one character per entry, 'X'
// bad and '.' good, at SPs first, first + step, ...
#pragma once

#include <string_view>
#include <vector>

#include "core/qc/spec_check_rules.h"

namespace qv::spec_check::testing {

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
