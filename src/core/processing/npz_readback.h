// Reading back the worker's per-shot NPZ archives for the heat map's views
// (one channel of a shot, every channel of a shot, the shot's decoded
// headers), and removing a session's temporary NPZ folder.
//
// The caller looks the archive up (under the worker's mutex) and hands its
// path here; the archive is read without any lock, since it never changes
// once listed. No reader throws: a missing archive, channel or header entry
// gives nothing quietly; a damaged archive gives nothing with one message.
// Every entry is read as a plain array: an archive holding pickled objects is
// refused as damaged.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/common/pyjson.h"

namespace qv::npz_readback {

using Log = std::function<void(const std::string& text)>;

// One channel's samples as 32-bit floats, a new array; the channel is a
// number or its decimal text (12 and "12" name the same entry).
std::optional<std::vector<float>> get_trace(const std::optional<std::filesystem::path>& npz_path,
                                            const Json& channel, const Log& log);
// Every channel of the shot by channel number (possibly none); entries whose
// name is no whole number ("metadata_json") or whose data is no number are
// left out.
std::optional<std::map<long long, std::vector<float>>> get_all_traces_for_file(
    const std::optional<std::filesystem::path>& npz_path, const Log& log);
// The decoded headers stored with the shot; nothing when the archive holds none.
std::optional<Json> get_headers_from_npz(const std::optional<std::filesystem::path>& npz_path,
                                         const Log& log);

// The collaborators of the clean-up, replaceable in tests.
struct CleanupDeps {
  std::function<void(double seconds)> sleep;
  // Removes one file or empty folder; false with `ec` set when it could not.
  std::function<bool(const std::filesystem::path&, std::error_code& ec)> remove_entry;
  static CleanupDeps defaults();
};

inline constexpr int CLEANUP_ATTEMPTS = 5;

// Removes `temp_dir` with everything in it, in up to `max_attempts` attempts
// 1 s apart. Entries that cannot be removed are passed over, and an attempt
// that leaves any behind has failed: the last one says what stays ("Warning:
// Could not clean up temp dir: ..."). True when the folder is gone.
bool _cleanup_temp_dir(const std::filesystem::path& temp_dir, const Log& log,
                       int max_attempts = CLEANUP_ATTEMPTS,
                       const CleanupDeps& deps = CleanupDeps::defaults());

}  // namespace qv::npz_readback
