#include "qt/graphs/collector_live_store.h"

#include <optional>

namespace qv::live_graphs {

live_series::Snapshot to_live_snapshot(const CollectorSnapshot& snap) {
  live_series::Snapshot out;
  out.sp_numbers = snap.sp_numbers;
  out.source_names = snap.source_names;
  out.by_source.reserve(snap.by_source.size());
  for (const auto& [mask_id, src] : snap.by_source) {
    live_series::SourceData d;
    d.guns.reserve(src.gun_data.size());
    for (const auto& [number, g] : src.gun_data) {
      live_series::GunData gd;
      gd.gun = number;
      gd.sp_numbers = g.sp_numbers;
      gd.depths = g.depths;
      gd.pressures = g.pressures;
      gd.firing_times = g.firing_times;
      gd.nominal_depths = g.nominal_depths;
      gd.nominal_pressures = g.nominal_pressures;
      gd.gun_aim_point = g.gun_aim_point;
      gd.gun_errors = g.gun_errors;
      gd.volume = g.volume;
      gd.triggered = g.triggered;
      gd.string_number = g.string_number;
      gd.file_number = g.file_number;
      d.guns.push_back(std::move(gd));
    }
    d.limits = src.limits;
    d.stats = src.stats;
    // The collector already falls back on the shots' own list.
    d.sp_numbers = src.sp_numbers;
    d.vol_sp = src.volume_data.sp_numbers;
    d.vol_fired = src.volume_data.volume_fired;
    d.vol_ideal = src.volume_data.ideal_volume;
    d.vol_error = src.volume_data.absolute_error;
    d.pb_sp = src.peak_to_bubble.sp_numbers;
    d.pb_ratios = src.peak_to_bubble.ratios;
    d.ff_sp = src.far_field.sp_numbers;
    d.ff_p2p = src.far_field.p2p;
    d.ff_failed = src.far_field.n_failed;
    out.by_source.emplace_back(mask_id, std::move(d));
  }
  return out;
}

live_series::Snapshot CollectorLiveStore::get_data(std::size_t n) {
  return to_live_snapshot(collector_->get_data(n == 0 ? std::nullopt : std::optional(n)));
}

void CollectorLiveStore::clear_keeping_names(const std::map<long long, std::string>& names) {
  collector_->clear();
  const std::lock_guard lock(collector_->mutex);
  for (const auto& [id, name] : names) collector_->source_names[id] = name;
}

void CollectorLiveStore::set_mask_to_source_mapping(const std::map<long long, std::string>& names) {
  collector_->set_mask_to_source_mapping(names);
  // Names the collector held for other masks go with the old mapping.
  const std::lock_guard lock(collector_->mutex);
  collector_->source_names = names;
}

}  // namespace qv::live_graphs
