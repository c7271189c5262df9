// The per-shot NPZ archive the worker leaves for every shot read with its full
// traces: one float32 array per channel (keyed by the channel number in
// decimal), then "metadata_json" and "headers_json", each a one-element byte
// string holding JSON. Stored, not deflated; NumPy opens it without pickles.
//
// The name carries the line, the shot point (or the row's file index) and the
// source (or the nav mask), so that readers find a line's files by name. The
// file is written under a temporary name and renamed, so no reader ever opens
// a half-written archive. Free functions, no state: any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/decoding/trace_readers.h"

namespace qv::shot_npz {

// "<line>_<shot>_<source>.npz": the line's file-name form, "SP" + the shot
// point (zero-padded whole number, or %g with a fraction) or "IDX" + the file
// index, "Source" + id (or "Mask" + four hex digits for source 0). A re-shot
// point of one session gets "_R<n>" (n from 2) before ".npz".
std::string file_name(const std::string& line_name, std::optional<double> shot_point,
                      long long file_index, long long source_id, long long mask_id,
                      int reshoot = 1);

// What one archive holds.
struct ShotNpz {
  std::string line_name;
  std::optional<double> shot_point;
  long long source_id = 0;
  long long mask_id = 0;
  const trace_readers::TraceMap* full_traces = nullptr;
  double dt_ms = 0.0;
  std::pair<double, double> ac_window_ms{0.0, 120.0};
  double stack_window_ms = 250.0;
  std::string segd_file;          // the SEG-D file's base name
  const Json* headers = nullptr;  // written when non-empty and without "error"
};

// The metadata record, keys in the order written.
Json metadata(const ShotNpz& shot);

// Writes the archive to `path` (its folder must exist), replacing any file of
// that name in one rename. Throws on any failure; the earlier file then stays
// as it was and no temporary file is left.
void write(const std::filesystem::path& path, const ShotNpz& shot);

}  // namespace qv::shot_npz
