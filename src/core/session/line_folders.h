// The project's memory of which folder each line was recorded in (setting
// "line_folders", {line: folder name}), kept at Stop so that a line's files
// can be found again after the folder box has moved on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/pyjson.h"

namespace qv::monitoring {

inline constexpr const char* LINE_FOLDERS_KEY = "line_folders";

// `stored` with every real line of `lines` (off-line markers left out)
// pointing at `folder_name`; none when no entry changed (nothing to write).
// A stored value that is not a record starts afresh.
std::optional<Json> line_folders_update(const Json& stored, const std::vector<std::string>& lines,
                                        const std::string& folder_name);

// The folder name of a session's NPZ folder: its last path component.
std::string session_folder_name(const std::string& npz_dir);

}  // namespace qv::monitoring
