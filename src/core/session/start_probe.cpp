#include "core/session/start_probe.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <utility>

#include "core/decoding/header_readers.h"
#include "core/processing/ingest_queue.h"

namespace qv::monitoring {

namespace {
bool bounded_bool(const std::function<bool(const std::string&)>& fn, const std::string& path,
                  double timeout) {
  if (path.empty() || !fn) return false;
  try {
    return fs_inventory::_call_with_timeout([fn, path] { return fn(path); }, timeout);
  } catch (...) {
    return false;
  }
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

StartDrive StartDrive::system() {
  StartDrive d;
  d.is_folder = [](const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
  };
  d.is_file = [](const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
  };
  return d;
}

bool probe_is_folder(const StartDrive& drive, const std::string& path) {
  return bounded_bool(drive.is_folder, path, drive.timeout_s);
}

bool probe_is_file(const StartDrive& drive, const std::string& path) {
  return bounded_bool(drive.is_file, path, drive.timeout_s);
}

std::vector<double> prescan_sp_sequence(const StartDrive& drive, const std::string& folder,
                                        bool ascending, int limit) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                           std::chrono::duration<double>(drive.timeout_s));
  const auto remaining = [&] {
    return std::chrono::duration<double>(deadline - clock::now()).count();
  };
  const fs_inventory::ScanResult listing =
      fs_inventory::scan_segd_folder(folder, drive.timeout_s, drive.listing);

  // The ingest queue's own order: natural key of the base name, then the path.
  const auto key_of = IngestQueue::natural_key_of_base_name();
  std::vector<std::pair<channel_ranges::NaturalSortKey, std::string>> keyed;
  std::set<std::string> seen;
  for (const auto& path : listing.files) {
    const std::string name = base_name(path);
    if (name.empty() || name.front() == '.' || !seen.insert(path).second) continue;
    keyed.emplace_back(key_of(path), path);
  }
  std::sort(keyed.begin(), keyed.end());
  if (!ascending) std::reverse(keyed.begin(), keyed.end());
  if (limit >= 0 && keyed.size() > static_cast<std::size_t>(limit))
    keyed.erase(keyed.begin() + limit, keyed.end());

  std::vector<double> sps;
  for (const auto& [key, path] : keyed) {
    const double left = remaining();
    if (left <= 0) break;  // a drive that stalled mid-way: what was read so far
    const auto sp = fs_inventory::read_sp_only<double>(
        path,
        [](segd_io::RandomAccessFile& fh) -> std::optional<double> {
          if (auto s = header_readers::parse_shot_from_headers(fh)) return s->shot_point;
          return std::nullopt;
        },
        left, drive.opener);
    if (sp) sps.push_back(*sp);
  }
  return sps;
}

}  // namespace qv::monitoring
