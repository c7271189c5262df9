// A fleet of sources and one shot of it as the shot store returns it, for
// benchmarks and tests that need realistic sizes: sources 1..n each with
// their own guns on two sub-arrays, every gun's row stored on every shot.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/db/project_db_schema.h"
#include "core/qc/drift_qc.h"

namespace qv::testsupport {

inline source_maps::GunRecord gun_record(long long subarray) {
  source_maps::GunRecord r;
  r.subarray = subarray;
  return r;
}

// Sources 1..n_sources, each with `guns` guns on two sub-arrays of its own.
inline drift_qc::HealthGunMap fleet(int n_sources, int guns) {
  drift_qc::HealthGunMap map;
  for (int s = 1; s <= n_sources; ++s) {
    IdMap<source_maps::GunRecord> g;
    for (int i = 0; i < guns; ++i)
      g.set((s - 1) * guns + i + 1, gun_record(2 * (s - 1) + 1 + i % 2));
    map.set(s, std::move(g));
  }
  return map;
}

// One shot as the shot store returns it: the shot row, then a row for every
// gun of every source; only the firing source's guns triggered.
inline std::vector<Json> fleet_shot(const std::string& line, double sp, int n_sources, int guns,
                                    int firing, int variant) {
  const long long mask = 3LL << (2 * (firing - 1));
  const std::string hex = fmt::format("{:04X}", mask);
  std::vector<Json> rows;
  rows.reserve(static_cast<std::size_t>(n_sources * guns + 1));
  const auto base = [&](long long gun) {
    Json r = Json::object();
    for (const auto c : project_db::SHOT_COLUMNS)
      pyjson::append_new_key(r, std::string(c), nullptr);
    r["line_name"] = line;
    r["shot_point"] = sp;
    r["source_number"] = mask;
    r["source_id"] = firing;
    r["gun_number"] = gun;
    r["navmask"] = hex;
    r["nav_mask_ok"] = 1;
    r["shot_time"] = "2026-10-15 03:41:07";
    r["inserted_utc"] = "2026-10-15T03:41:09.250000";
    r["filepath"] =
        "/data/segd/" + line + "/" + std::to_string(static_cast<long long>(sp)) + ".segd";
    return r;
  };
  rows.push_back(base(0));
  for (int s = 1; s <= n_sources; ++s) {
    for (int i = 0; i < guns; ++i) {
      const long long gun = (s - 1) * guns + i + 1;
      Json r = base(gun);
      const bool fired = s == firing;
      const double jitter = 0.1 * ((gun * 7 + variant) % 5) - 0.2;
      r["triggered"] = fired ? 1 : 0;
      r["gun_aim_point"] = 50.0;
      r["firing_time"] = fired ? 50.0 + jitter : 0.0;
      r["gun_error"] = fired ? jitter : 0.0;
      r["gun_error_limit"] = 1.0;
      r["depth"] = 6.0 + 0.05 * ((gun + variant) % 3);
      r["nominal_depth"] = 6.0;
      r["shallow_depth_tol"] = 1.0;
      r["deep_depth_tol"] = 1.0;
      r["pressure"] = 2000.0 + 5.0 * ((gun + variant) % 4);
      r["low_pressure_limit"] = 1800.0;
      r["high_pressure_limit"] = 2200.0;
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

}  // namespace qv::testsupport
