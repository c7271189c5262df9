// Read-only views of one snapshot of the live graphs' collector, as the
// drawing rules, read-outs and heat maps read it: a source's per-gun series
// in the collector's gun order, its latest header limits and counts, and its
// per-shot volume, P/B and far-field series.
//
// A view borrows the lists of the snapshot it was made from and is valid as
// long as that snapshot lives; nothing here copies or changes data. Every
// list runs oldest first; a missing reading is std::nullopt.
#pragma once

#include <optional>
#include <span>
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

}  // namespace qv::live_series
