// Shot rows for the gun health tests, shaped as add_shot returns them: every
// column the accumulator and the limit rules read, with in-limit values that
// a test then changes where its case needs it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/qc/gun_health.h"

namespace qv::gun_health::testing {

// Guns 1..n of source 1, all active, no sub-array.
inline HealthGunMap one_source(int guns, long long source = 1) {
  IdMap<source_maps::GunRecord> g;
  for (int i = 1; i <= guns; ++i) g.set(i, source_maps::GunRecord{});
  HealthGunMap map;
  map.set(source, g);
  return map;
}

inline Json shot_row(const std::string& line, Json sp, long long source = 1,
                     const std::string& inserted = "2024-05-01T10:00:00.000001",
                     const std::string& shot_time = "2024-05-01 10:00:00") {
  return Json{{"line_name", line},       {"shot_point", std::move(sp)},
              {"source_number", source}, {"source_id", source},
              {"gun_number", 0},         {"navmask", "1"},
              {"shot_time", shot_time},  {"inserted_utc", inserted}};
}

inline Json gun_row(const std::string& line, Json sp, long long gun, long long source = 1,
                    const std::string& inserted = "2024-05-01T10:00:00.000001") {
  Json r = shot_row(line, std::move(sp), source, inserted);
  r["gun_number"] = gun;
  r["triggered"] = 1;
  r["auto_fire"] = 0;
  r["firing_time"] = 10.0;
  r["gun_aim_point"] = 10.0;
  r["gun_error"] = 0.0;
  r["gun_error_limit"] = 1.0;
  r["depth"] = 6.0;
  r["nominal_depth"] = 6.0;
  r["shallow_depth_tol"] = 1.0;
  r["deep_depth_tol"] = 1.0;
  r["pressure"] = 2000.0;
  r["low_pressure_limit"] = 1800.0;
  r["high_pressure_limit"] = 2200.0;
  r["volume"] = 150.0;
  return r;
}

// Out-of-limit readings of a gun row.
inline Json& late(Json& r) {
  r["firing_time"] = 12.0;
  r["gun_error"] = 2.0;
  return r;
}
inline Json& deep(Json& r) { return r["depth"] = 9.0, r; }
inline Json& low_pressure(Json& r) { return r["pressure"] = 1500.0, r; }

// The one record of `records` whose `key` field equals `value`.
inline const Json& only(const std::vector<Json>& records, const std::string& key,
                        const Json& value) {
  const Json* hit = nullptr;
  for (const Json& r : records) {
    if (r.contains(key) && r[key] == value) {
      if (hit) throw std::logic_error("two records with " + key + " " + value.dump());
      hit = &r;
    }
  }
  if (!hit) throw std::logic_error("no record with " + key + " " + value.dump());
  return *hit;
}

}  // namespace qv::gun_health::testing
