#include "core/app/header_data_collector.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace qv {

GunSeries::GunSeries(std::size_t maxlen)
    : depths(maxlen),
      pressures(maxlen),
      firing_times(maxlen),
      nominal_depths(maxlen),
      nominal_pressures(maxlen),
      gun_aim_point(maxlen),
      gun_errors(maxlen),
      triggered(maxlen),
      auto_fire(maxlen),
      volume(maxlen),
      string_number(maxlen),
      cluster_number(maxlen),
      sp_numbers(maxlen),
      file_number(maxlen) {}

SourceSeries::SourceSeries(std::size_t maxlen_in)
    : maxlen(maxlen_in), volume_data(maxlen_in), peak_to_bubble(maxlen_in), far_field(maxlen_in) {}

GunSeries& SourceSeries::gun(long long gun_number) {
  return gun_data.get_or_create(gun_number, [this] { return GunSeries(maxlen); });
}

HeaderDataCollector::HeaderDataCollector(std::size_t maxlen)
    : sp_numbers(maxlen == 0 ? 1 : maxlen), maxlen_(maxlen == 0 ? 1 : maxlen) {}

SourceSeries& HeaderDataCollector::source(long long mask_id) {
  return source_data.get_or_create(mask_id, [this] { return SourceSeries(maxlen_); });
}

void HeaderDataCollector::add_p_b_data(long long mask_id, double sp_number,
                                       std::optional<double> p_b_ratio,
                                       std::optional<double> now_s) {
  if (!p_b_ratio || !std::isfinite(*p_b_ratio)) return;
  const double t =
      now_s ? *now_s
            : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
  std::lock_guard lock(mutex);
  auto& pb = source(mask_id).peak_to_bubble;
  pb.sp_numbers.append(sp_number);
  pb.ratios.append(*p_b_ratio);
  pb.avg_ratios.append(*p_b_ratio);
  pb.timestamps.append(t);
}

void HeaderDataCollector::clear() {
  std::lock_guard lock(mutex);
  sp_numbers.clear();
  source_data.clear();
  active_sources.clear();
  source_names.clear();
  current_navmask.reset();
  mask_to_source_display = {};
}

std::string HeaderDataCollector::default_source_name(long long mask_id) {
  return fmt::format("Mask {:04X}", mask_id);
}

}  // namespace qv
