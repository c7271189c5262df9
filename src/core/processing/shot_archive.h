// One shot kept in a single NPZ archive and read back: one "trace_<channel>"
// array per channel, the decoded headers as JSON text ("headers_json", every
// data block reduced to its row count and first row) and an optional metadata
// record ("metadata_json"). The archive is a plain numpy.savez file (entries
// stored), written atomically; NumPy opens it without pickles.
//
// Static operations, no state: safe from any thread. Errors are thrown
// (std::invalid_argument for unusable input, npy::NpyError for a missing or
// malformed archive); a save that fails before writing leaves no file.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "core/common/npy.h"
#include "core/common/pyjson.h"

namespace qv {

// Channel key (normally the integer channel number; a text or other number is
// written as its text form) and the channel's samples, in archive order.
using ShotArchiveTraces = std::vector<std::pair<Json, npy::Array>>;

struct ShotArchive {
  std::vector<std::pair<long long, npy::Array>> traces;  // by channel, in archive order
  Json headers = Json::object();                         // empty when the archive has none
  Json metadata = Json::object();                        // empty when the archive has none
};

class EnhancedNPZSaver {
 public:
  // Writes the archive; ".npz" is appended to a path that does not end in it.
  // Throws std::invalid_argument when `headers` is not a record.
  static void save_with_headers(const std::filesystem::path& filepath,
                                const ShotArchiveTraces& traces, const Json& headers,
                                const std::optional<Json>& metadata = std::nullopt);

  // Reads an archive written by save_with_headers (or by NumPy in that form).
  // Throws when the file is missing or no NPZ archive, a "trace_" name has no
  // integer channel, a JSON entry is not UTF-8 JSON, or an entry holds objects.
  static ShotArchive load_with_headers(const std::filesystem::path& filepath);

  // The decoded headers with every "data_blocks" block that is a list of rows
  // reduced to {"count": rows, "sample": first row or {}}, and any other block
  // value to its text. Every other section is copied unchanged.
  static Json _headers_to_json(const Json& headers);
};

}  // namespace qv
