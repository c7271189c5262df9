// One source of a live-graphs snapshot that owns its lists, for tests and
// benchmarks of the drawing rules, read-outs and heat maps: fill the lists,
// then take view() (valid while the fixture lives and is not changed).
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "core/app/live_series.h"

namespace qv::testing {

using Opt = std::optional<double>;
inline constexpr std::nullopt_t none = std::nullopt;

using LiveGun = live_series::GunData;
using LiveSource = live_series::SourceData;

// Shot points first, first + 1, … (count of them).
inline std::vector<double> sp_run(double first, std::size_t count) {
  std::vector<double> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(first + static_cast<double>(i));
  return out;
}

}  // namespace qv::testing
