// One shot as the shot ingestion hands it to the project database's writer,
// for benchmarks that store shots: a shot-level row and one row per gun.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/db/project_db.h"

namespace qv::testsupport {

// One shot as the shot ingestion builds it: a shot-level row and one row per gun.
inline qv::WriterMessage shot_message(const std::string& line, double sp, int guns) {
  std::vector<qv::ShotRowMap> rows;
  rows.reserve(static_cast<std::size_t>(guns) + 1);
  for (int g = 0; g <= guns; ++g) {
    qv::ShotRowMap r;
    r.set("line_name", line).set("shot_point", sp).set("source_number", 3LL).set("source_id", 1LL);
    r.set("gun_number", static_cast<long long>(g))
        .set("sub_string", static_cast<long long>(g % 3 + 1));
    r.set("cluster_number", static_cast<long long>(g / 2 + 1)).set("firing_time", 10.2 + g * 0.01);
    r.set("depth", 6.1)
        .set("pressure", 2005.0)
        .set("nominal_depth", 6.0)
        .set("nominal_pressure", 2000.0);
    r.set("gun_aim_point", 10.0).set("gun_error", 0.2).set("triggered", 1LL).set("auto_fire", 0LL);
    r.set("volume", 150.0).set("navmask", std::string("0003")).set("nav_mask_ok", 1LL);
    r.set("high_pressure_limit", 2200.0)
        .set("low_pressure_limit", 1800.0)
        .set("shallow_depth_tol", 1.0);
    r.set("deep_depth_tol", 1.0)
        .set("gun_error_limit", 1.5)
        .set("file_number", static_cast<long long>(sp));
    r.set("filepath", std::string("/Volumes/SEGD/Seq0042/0042_") +
                          std::to_string(static_cast<int>(sp)) + ".segd");
    r.set("shot_time", std::string("2026-10-15 03:41:07"))
        .set("inserted_utc", std::string("2026-10-15T03:41:08.123456"));
    rows.push_back(std::move(r));
  }
  return qv::WriterMessage{"insert", std::move(rows)};
}

}  // namespace qv::testsupport
