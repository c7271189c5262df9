// Per-shot NPZ read-back and the removal of a session's temporary storage.
#include "core/processing/npz_readback.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "core/common/npy.h"
#include "core/common/pyfmt.h"

namespace qv::npz_readback {

namespace fs = std::filesystem;

namespace {

// The archive's path when something exists there; quietly nothing else (a
// shot of Light Mode, another session's index, a removed temporary folder).
std::optional<fs::path> present(const std::optional<fs::path>& npz_path) {
  if (!npz_path) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(*npz_path, ec)) return std::nullopt;
  return npz_path;
}

template <class F>
auto guarded_read(const Log& log, const char* what, F read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception& e) {
    if (log) log(std::string(what) + e.what());
  } catch (...) {
    if (log) log(std::string(what) + "unknown error");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<float>> get_trace(const std::optional<fs::path>& npz_path,
                                            const Json& channel, const Log& log) {
  const auto path = present(npz_path);
  if (!path) return std::nullopt;
  return guarded_read(log,
                      "Error loading trace from NPZ: ", [&]() -> std::optional<std::vector<float>> {
                        const auto arr = npy::read_npz_array(*path, pyjson::py_str(channel));
                        if (!arr) return std::nullopt;
                        return arr->to_float();
                      });
}

std::optional<std::map<long long, std::vector<float>>> get_all_traces_for_file(
    const std::optional<fs::path>& npz_path, const Log& log) {
  const auto path = present(npz_path);
  if (!path) return std::nullopt;
  return guarded_read(log, "Error loading traces from NPZ: ",
                      [&]() -> std::optional<std::map<long long, std::vector<float>>> {
                        std::map<long long, std::vector<float>> out;
                        for (const auto& [name, arr] : npy::read_npz(*path)) {
                          if (name == "headers_json") continue;
                          const auto channel = pyfmt::parse_int(name);
                          if (!channel) continue;
                          try {
                            out[*channel] = arr.to_float();
                          } catch (const npy::NpyError&) {
                            // Not numeric: no trace.
                          }
                        }
                        return out;
                      });
}

std::optional<Json> get_headers_from_npz(const std::optional<fs::path>& npz_path, const Log& log) {
  const auto path = present(npz_path);
  if (!path) return std::nullopt;
  return guarded_read(log, "Error loading headers from NPZ: ", [&]() -> std::optional<Json> {
    const auto arr = npy::read_npz_array(*path, "headers_json");
    if (!arr) return std::nullopt;
    const auto texts = arr->to_strings();
    if (texts.empty()) throw std::runtime_error("headers_json holds no element");
    return pyjson::loads(texts.front());
  });
}

// ---- temporary storage ----------------------------------------------------------------------

CleanupDeps CleanupDeps::defaults() {
  CleanupDeps d;
  d.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  d.remove_entry = [](const fs::path& p, std::error_code& ec) { return fs::remove(p, ec); };
  return d;
}

namespace {

// One pass over the folder, deepest entries first, passing over what cannot
// be removed. Throws when the folder cannot be listed, or when entries stay.
void remove_tree(const fs::path& dir, const CleanupDeps& deps) {
  std::error_code gone;
  if (!fs::exists(dir, gone) && !gone) return;
  std::vector<fs::path> entries;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it)
    entries.push_back(it->path());
  // Deepest first, so that each folder is empty when its turn comes.
  std::stable_sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  entries.push_back(dir);

  std::size_t left = 0;
  std::string first_error;
  for (const fs::path& p : entries) {
    std::error_code ec;
    if (!deps.remove_entry(p, ec) && ec) {
      if (p == dir) continue;  // counted through its entries
      if (left++ == 0) first_error = p.string() + ": " + ec.message();
    }
  }
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    throw std::runtime_error(std::to_string(left) + " item(s) could not be removed from " +
                             dir.string() + (first_error.empty() ? "" : " (" + first_error + ")"));
  }
}

}  // namespace

bool _cleanup_temp_dir(const fs::path& temp_dir, const Log& log, int max_attempts,
                       const CleanupDeps& deps) {
  for (int attempt = 1; attempt <= max_attempts; ++attempt) {
    try {
      remove_tree(temp_dir, deps);
      if (log) log("Temporary NPZ storage cleaned up: " + temp_dir.string());
      return true;
    } catch (const std::exception& e) {
      if (attempt < max_attempts) {
        if (log)
          log("Cleanup attempt " + std::to_string(attempt) + "/" + std::to_string(max_attempts) +
              " failed, retrying...");
        deps.sleep(1.0);
      } else if (log) {
        log(std::string("Warning: Could not clean up temp dir: ") + e.what());
      }
    }
  }
  return false;
}

}  // namespace qv::npz_readback
