// Read-only views of one snapshot of the live graphs' collector, as the
// drawing rules, read-outs and heat maps read it: a source's per-gun series
// in the collector's gun order, its latest header limits and counts, and its
// per-shot volume, P/B and far-field series.
//
// A view borrows the lists of the snapshot it was made from and is valid as
// long as that snapshot lives and is not changed. Every list runs oldest
// first; a missing reading is std::nullopt.
//
// A Snapshot owns its lists: it is what the panel asks its data source for
// (the collector's last n shots, copied under the collector's lock), so the
// drawing never holds a lock and never sees a half-made update.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/app/header_data_collector.h"

namespace qv::live_series {

using Readings = std::span<const std::optional<double>>;

// One gun's index-aligned series.
struct GunView {
  long long gun = 0;
  std::span<const double> sp_numbers;
  Readings depths;             // m
  Readings pressures;          // psi
  Readings firing_times;       // ms
  Readings nominal_depths;     // m
  Readings nominal_pressures;  // psi
  Readings gun_aim_point;      // ms
  Readings gun_errors;         // the controller's gun error
  Readings volume;             // cu.in.
  std::span<const long long> triggered;
  std::span<const long long> string_number;  // the sub-array
  std::span<const std::optional<long long>> file_number;
};

struct VolumeView {
  std::span<const double> sp_numbers;
  std::span<const double> volume_fired;  // 0 where the shot had no usable volume
  std::span<const double> ideal_volume;
  std::span<const double> absolute_error;
};

struct PeakToBubbleView {
  std::span<const double> sp_numbers;
  std::span<const double> ratios;
};

struct FarFieldView {
  std::span<const double> sp_numbers;
  std::span<const double> p2p;  // bar·m
  std::span<const long long> n_failed;
};

// One source of a snapshot.
struct SourceView {
  std::vector<GunView> gun_data;  // the collector's gun order
  SourceSeries::Limits limits;    // 0: the header gives no such limit
  SourceSeries::Stats stats;      // counts of the source's latest shot
  // The source's own shot points; nullopt when the snapshot gave none, so
  // that the drawing falls back on the snapshot's.
  std::optional<std::span<const double>> sp_numbers;
  VolumeView volume_data;
  PeakToBubbleView peak_to_bubble;
  FarFieldView far_field;

  const GunView* find_gun(long long gun) const {
    for (const auto& g : gun_data)
      if (g.gun == gun) return &g;
    return nullptr;
  }
};

// ---- owned snapshot -------------------------------------------------------------

using Opt = std::optional<double>;

// One gun's series, owned; `view()` is valid while this lives unchanged.
struct GunData {
  long long gun = 0;
  std::vector<double> sp_numbers;
  std::vector<Opt> depths, pressures, firing_times, nominal_depths, nominal_pressures,
      gun_aim_point, gun_errors, volume;
  std::vector<long long> triggered, string_number;
  std::vector<std::optional<long long>> file_number;

  GunView view() const {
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

// One source's series, owned.
struct SourceData {
  std::vector<GunData> guns;  // the collector's gun order
  SourceSeries::Limits limits;
  SourceSeries::Stats stats;
  std::optional<std::vector<double>> sp_numbers;
  std::vector<double> vol_sp, vol_fired, vol_ideal, vol_error;
  std::vector<double> pb_sp, pb_ratios;
  std::vector<double> ff_sp, ff_p2p;
  std::vector<long long> ff_failed;

  // The gun's series, added empty at the end when new.
  GunData& gun(long long number) {
    for (auto& g : guns)
      if (g.gun == number) return g;
    guns.push_back(GunData{});
    guns.back().gun = number;
    return guns.back();
  }

  SourceView view() const {
    SourceView v;
    v.gun_data.reserve(guns.size());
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

// The last n shots of the live store.
struct Snapshot {
  std::vector<double> sp_numbers;                           // all sources, oldest first
  std::vector<std::pair<long long, SourceData>> by_source;  // the store's source order
  std::map<long long, std::string> source_names;            // mask id → display name

  const SourceData* find(long long mask_id) const {
    for (const auto& [id, s] : by_source)
      if (id == mask_id) return &s;
    return nullptr;
  }
};

// The live store as the panel reads it: the snapshot of the last n shots
// (n = 0: every shot held), taken consistently and without blocking the
// caller for long. The panel calls it on the GUI thread only.
using SnapshotSource = std::function<Snapshot(std::size_t n)>;

// Keeps only the guns in `active` of every source that has guns, in their
// order; nullopt keeps every gun, an empty set removes every gun.
inline void narrow_to_guns(Snapshot& snap, const std::optional<std::set<long long>>& active) {
  if (!active) return;
  for (auto& entry : snap.by_source) {
    auto& guns = entry.second.guns;
    if (guns.empty()) continue;
    std::erase_if(guns, [&](const GunData& g) { return !active->contains(g.gun); });
  }
}

}  // namespace qv::live_series
