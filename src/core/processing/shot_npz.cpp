#include "core/processing/shot_npz.h"

#include <fmt/format.h>

#include <cmath>

#include "core/common/atomic_file.h"
#include "core/common/npy.h"
#include "core/common/pyfmt.h"
#include "core/db/project_db.h"

namespace qv::shot_npz {

std::string file_name(const std::string& line_name, std::optional<double> shot_point,
                      long long file_index, long long source_id, long long mask_id, int reshoot) {
  std::string shot;
  if (!shot_point) {
    shot = fmt::format("IDX{:06d}", file_index);
  } else if (std::isfinite(*shot_point) && *shot_point == std::trunc(*shot_point)) {
    // The minus sign of a negative shot point counts in the six characters.
    shot = fmt::format("SP{:06.0f}", *shot_point);
  } else {
    shot = "SP" + pyfmt::format_g(*shot_point, 6);
  }
  const std::string source =
      source_id != 0 ? fmt::format("Source{}", source_id) : fmt::format("Mask{:04X}", mask_id);
  std::string name = project_db::sanitize_line_for_filename(line_name) + "_" + shot + "_" + source;
  if (reshoot > 1) name += fmt::format("_R{}", reshoot);
  return name + ".npz";
}

Json metadata(const ShotNpz& shot) {
  Json meta = Json::object();
  meta["line_name"] = shot.line_name;
  meta["shot_point"] = shot.shot_point ? Json(*shot.shot_point) : Json();
  meta["source_id"] = shot.source_id;
  meta["mask_id"] = shot.mask_id;
  meta["dt_ms"] = shot.dt_ms;
  meta["ac_window_ms"] = Json::array({shot.ac_window_ms.first, shot.ac_window_ms.second});
  meta["stack_window_ms"] = shot.stack_window_ms;
  meta["segd_file"] = shot.segd_file;
  return meta;
}

void write(const std::filesystem::path& path, const ShotNpz& shot) {
  npy::NamedArrays arrays;
  if (shot.full_traces != nullptr) {
    arrays.reserve(shot.full_traces->size() + 2);
    for (const auto& [channel, trace] : *shot.full_traces)
      arrays.emplace_back(std::to_string(channel), npy::Array::from_float(trace));
  }
  arrays.emplace_back("metadata_json", npy::Array::from_bytes({pyjson::dumps(metadata(shot))}));
  if (shot.headers != nullptr && shot.headers->is_object() && !shot.headers->empty() &&
      !shot.headers->contains("error")) {
    arrays.emplace_back("headers_json", npy::Array::from_bytes({pyjson::dumps(*shot.headers)}));
  }
  atomic_file::write(path, npy::to_npz_bytes(arrays, npy::Compression::stored));
}

}  // namespace qv::shot_npz
