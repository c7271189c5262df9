// A stored gun row as ProjectDatabase::add_shot hands it back: triggered and
// within every limit (timing, depth, pressure) unless the caller changes a
// field.
#pragma once

#include <string>

#include "core/common/pyjson.h"

namespace qv::testsupport {

inline Json good_gun_row(const std::string& line, double sp, long long source_number, long long gun,
                         double firing_time = 50.0, double aim = 50.0) {
  return {{"line_name", line},
          {"shot_point", sp},
          {"source_number", source_number},
          {"gun_number", gun},
          {"triggered", 1},
          {"gun_error", 0.2},
          {"gun_error_limit", 1.5},
          {"depth", 6.0},
          {"nominal_depth", 6.0},
          {"shallow_depth_tol", 1.0},
          {"deep_depth_tol", 1.0},
          {"pressure", 2000},
          {"low_pressure_limit", 1800},
          {"high_pressure_limit", 2200},
          {"firing_time", firing_time},
          {"gun_aim_point", aim}};
}

}  // namespace qv::testsupport
