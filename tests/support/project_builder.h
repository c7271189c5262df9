// A synthetic project for tests and benchmarks: N lines x M shots x G guns
// stored through the real path (ProjectDatabase::add_shot and its writer).
//
// `shot_headers` makes a decoded-header record of the decoder's shape (the
// external header's "general_info", the "general" header and the "g_fire"
// block), so a test states the values it stores; `decoded_segd_shot` builds
// a real SEG-D file with the SEG-D builder and decodes it, for tests that
// must start from a file. Header-only: the tests and benchmarks that include
// it link the database and decoding areas themselves.
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/common/pyjson.h"
#include "core/db/project_db.h"
#include "core/decoding/segd_decoder.h"
#include "support/segd_builder.h"

namespace qv::testsupport {

// One shot's values as the gun controller writes them (tenths where the
// header has tenths).
struct ShotSpec {
  std::string line = "1001P1";
  double shot_point = 1001.0;
  int file_number = 1;
  std::string nav_mask = "0003";
  int current_source = 1;
  int guns = 4;
  int depth_dm = 60;           // GunDepth, decimetres
  int fire_time_tenths = 502;  // MeasuredGunFireTime
  int pressure_psi = 2000;
  // Which guns fired (by number); empty: all of them.
  std::function<bool(int gun)> fired;
  std::string date_time = "2024-03-05T12:00:00";
};

// The decoded-header record of one shot.
inline Json shot_headers(const ShotSpec& s) {
  Json info = Json::object();
  info["line_name"] = s.line;
  info["shot_point_number"] = s.shot_point;
  info["active_string_mask"] = s.nav_mask;
  info["current_source_number"] = s.current_source;
  info["volume_fired"] = 3600;
  info["ideal_volume"] = 3600;
  info["absolute_error"] = 12;
  info["high_pressure_limit"] = 2200;
  info["low_pressure_limit"] = 1800;
  info["shallow_depth_tolerance"] = 10;
  info["deep_depth_tolerance"] = 10;
  info["gun_error_limit"] = 15;
  info["File Number"] = s.file_number;
  Json general = Json::object();
  general["SP Number"] = s.shot_point;
  general["File Number"] = s.file_number;
  general["DateTime"] = s.date_time;
  Json guns = Json::array();
  for (int g = 1; g <= s.guns; ++g) {
    const bool fired = !s.fired || s.fired(g);
    Json row = Json::object();
    row["GunNumber"] = g;
    row["StringNumber"] = (g - 1) / 8 + 1;
    row["ClusterNumber"] = (g - 1) / 2 + 1;
    row["VolumeCuIn"] = 150;
    row["AutoFireDetected"] = 0;
    row["Triggered"] = fired ? 1 : 0;
    row["GunAimPoint"] = "500";
    row["MeasuredGunFireTime"] = fired ? s.fire_time_tenths : 0;
    row["GunError"] = fired ? s.fire_time_tenths - 500 : 0;
    row["GunDepth"] = fired ? s.depth_dm : 0;
    row["NominalDepth"] = 60;
    row["GunPressure"] = s.pressure_psi;
    row["NominalPressure"] = 2000;
    row["FFID"] = s.file_number;
    guns.push_back(std::move(row));
  }
  Json headers = Json::object();
  headers["general"] = std::move(general);
  headers["external"] = Json::object({{"general_info", std::move(info)}});
  headers["data_blocks"] = Json::object({{"g_fire", std::move(guns)}});
  headers["file_info"] = Json::object();
  return headers;
}

// The decoded headers of a real SEG-D file written to `path`: `guns` guns,
// line, shot point text (ten digits as the controller writes) and mask.
inline Json decoded_segd_shot(const std::string& path, const std::string& line,
                              const std::string& shot_point_text, const std::string& mask, int guns,
                              const std::function<void(SegdSpec&)>& tweak = {}) {
  SegdSpec spec = SegdSpec::shot(guns);
  spec.write_traces = false;
  spec.external.line_name = line;
  spec.external.shot_point_number = shot_point_text;
  spec.external.active_string_mask = mask;
  if (tweak) tweak(spec);
  build_segd(spec).write(path);
  return segd_decoder::decode_file(path);
}

// The shape of a synthetic project.
struct ProjectShape {
  int lines = 2;
  int shots_per_line = 10;
  int guns = 4;
  int sources = 1;  // sources alternate shot by shot (masks 1, 2, 4 ...)
  double first_shot_point = 1001.0;
  int first_sequence = 1;         // line names "<seq>P1" counting up, 4 digits
  std::size_t flush_every = 500;  // shots between flushes: the writer's queue stays short
};

inline std::string synthetic_line_name(const ProjectShape& shape, int index) {
  return fmt::format("{:04d}P1", shape.first_sequence + index);
}

// Stores the project through add_shot and waits until the writer has it all.
// Returns the number of shots stored.
inline long long build_project(ProjectDatabase& db, const ProjectShape& shape,
                               const std::function<void(ShotSpec&)>& tweak = {}) {
  long long stored = 0;
  int file_number = 1;
  for (int l = 0; l < shape.lines; ++l) {
    for (int s = 0; s < shape.shots_per_line; ++s) {
      ShotSpec spec;
      spec.line = synthetic_line_name(shape, l);
      spec.shot_point = shape.first_shot_point + s;
      spec.file_number = file_number++ % 10000;
      const int source = shape.sources > 1 ? s % shape.sources : 0;
      spec.nav_mask = fmt::format("{:04X}", 1 << source);
      spec.current_source = source + 1;
      spec.guns = shape.guns;
      spec.depth_dm = 55 + (s % 11);
      if (tweak) tweak(spec);
      if (!db.add_shot("/segd/" + spec.line + "/" + std::to_string(spec.file_number) + ".segd",
                       shot_headers(spec))
               .empty())
        ++stored;
      if (shape.flush_every != 0 && stored % static_cast<long long>(shape.flush_every) == 0)
        db.flush(600.0);
    }
  }
  db.flush(600.0);
  return stored;
}

}  // namespace qv::testsupport
