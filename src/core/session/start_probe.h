// What Start asks of the watched drive, each call bounded: whether the folder
// and the reference are there, and the prescan of the folder's first shot
// points from which the shot-point increment is suggested. Every call runs on
// the program's probe pool; a drive that does not answer within the bound
// counts as "not there" (the refusal follows after the bound, never a hang),
// and a prescan that runs out of time gives the shot points read so far.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/decoding/segd_io.h"
#include "core/processing/fs_inventory.h"

namespace qv::monitoring {

// Longest wait of one Start check, and of the whole prescan.
inline constexpr double START_PROBE_TIMEOUT_S = 5.0;
// Files read by the shot-point increment prescan.
inline constexpr int PRESCAN_LIMIT = 40;

// The drive as Start sees it; tests hand in drives of their own (one that
// never answers among them).
struct StartDrive {
  std::function<bool(const std::string& path)> is_folder;  // may block
  std::function<bool(const std::string& path)> is_file;    // may block
  fs_inventory::ListingOps listing = fs_inventory::system_listing_ops();
  segd_io::FileOpener opener = segd_io::system_opener();
  double timeout_s = START_PROBE_TIMEOUT_S;
  static StartDrive system();
};

// False for a path that is not there, cannot be read, or does not answer in time.
bool probe_is_folder(const StartDrive& drive, const std::string& path);
bool probe_is_file(const StartDrive& drive, const std::string& path);

// The shot points of the first `limit` SEG-D files of `folder` (not its
// sub-folders; hidden names left out) in the worker's own processing order
// (natural order of the file name, reversed when descending), read from
// their headers only. A file without a readable shot point adds nothing.
std::vector<double> prescan_sp_sequence(const StartDrive& drive, const std::string& folder,
                                        bool ascending, int limit = PRESCAN_LIMIT);

}  // namespace qv::monitoring
