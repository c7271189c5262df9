// The session's similarity matrices saved at Stop and read back by the End of
// Line report: one compressed NPZ file per NPZ folder holding, per nav mask,
// its rows, channels, file names and shot points, and a JSON record of the
// names, counts and colour scale. Every array is plain numeric or text, so
// the file opens in NumPy with pickled objects refused.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::line_report_data {

inline constexpr const char* SIMILARITY_SNAPSHOT_NAME = "similarity_snapshot.npz";

// One nav mask's similarity. Rows are shared with whoever made them and never
// changed. Absent fields take the writer's defaults.
struct SnapshotMask {
  std::vector<std::shared_ptr<const std::vector<float>>> rows;
  std::vector<long long> channels;
  std::vector<std::string> files;
  std::vector<std::optional<double>> shot_points;
  std::optional<long long> n_files;
  std::optional<std::string> source_name;
  std::optional<std::string> channel_range;
  std::optional<long long> source_id;
};
// Mask id -> record, in the caller's order.
using SnapshotData = std::vector<std::pair<long long, SnapshotMask>>;
using ColourScale = std::pair<double, double>;

// Writes the masks that have rows; false (and no file touched) when none has.
// Rows of unequal length within a mask throw before anything is written; a
// write error throws too.
bool save_similarity_snapshot(const std::filesystem::path& path, const SnapshotData& data,
                              const std::optional<ColourScale>& scale = std::nullopt);

// The masks with every field filled in, and the scale; (nullopt, nullopt) for
// a file that is missing or cannot be read in full. An empty mask list gives
// (nullopt, scale).
std::pair<std::optional<SnapshotData>, std::optional<ColourScale>> load_similarity_snapshot(
    const std::filesystem::path& path);

}  // namespace qv::line_report_data
