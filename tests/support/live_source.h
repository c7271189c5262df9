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

struct LiveGun {
  long long gun = 0;
  std::vector<double> sp_numbers;
  std::vector<Opt> depths, pressures, firing_times, nominal_depths, nominal_pressures,
      gun_aim_point, gun_errors, volume;
  std::vector<long long> triggered, string_number;
  std::vector<std::optional<long long>> file_number;

  live_series::GunView view() const {
    return {gun,
            sp_numbers,
            depths,
            pressures,
            firing_times,
            nominal_depths,
            nominal_pressures,
            gun_aim_point,
            gun_errors,
            volume,
            triggered,
            string_number,
            file_number};
  }
};

struct LiveSource {
  std::vector<LiveGun> guns;
  SourceSeries::Limits limits;
  SourceSeries::Stats stats;
  std::optional<std::vector<double>> sp_numbers;
  std::vector<double> vol_sp, vol_fired, vol_ideal, vol_error;
  std::vector<double> pb_sp, pb_ratios;
  std::vector<double> ff_sp, ff_p2p;
  std::vector<long long> ff_failed;

  LiveGun& gun(long long number) {
    for (auto& g : guns)
      if (g.gun == number) return g;
    guns.push_back(LiveGun{});
    guns.back().gun = number;
    return guns.back();
  }

  live_series::SourceView view() const {
    live_series::SourceView v;
    for (const auto& g : guns) v.gun_data.push_back(g.view());
    v.limits = limits;
    v.stats = stats;
    if (sp_numbers) v.sp_numbers = std::span<const double>(*sp_numbers);
    v.volume_data = {vol_sp, vol_fired, vol_ideal, vol_error};
    v.peak_to_bubble = {pb_sp, pb_ratios};
    v.far_field = {ff_sp, ff_p2p, ff_failed};
    return v;
  }
};

// Shot points first, first + 1, … (count of them).
inline std::vector<double> sp_run(double first, std::size_t count) {
  std::vector<double> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(first + static_cast<double>(i));
  return out;
}

}  // namespace qv::testing
