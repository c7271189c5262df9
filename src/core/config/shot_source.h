// The source of one shot: which source fired it, read from the nav mask of
// its decoded external header against the mask table of the source
// configuration (an exact full mask, else a partial one of exactly one
// source), and which hydrophone (NFH) channels belong to that source.
//
// A SegdGunDecoder is built from one configuration and never changes, so it
// may be shared read-only between threads. Resolving never throws: a shot that
// does not resolve carries the reason in its "error". Construction throws
// std::invalid_argument for a configuration whose mask table cannot be made.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/pyjson.h"
#include "core/config/source_config.h"

namespace qv {

// `SourceResolution`: the answer for one shot.
struct SourceResolution {
  std::optional<std::string> nav_mask;  // canonical text, when the mask was read
  std::vector<long long> hydrophone_numbers;
  std::string hydrophone_ranges;     // the same channels as "1-4, 7"
  std::optional<std::string> error;  // why the shot did not resolve
  std::optional<long long> source_id;
  std::optional<std::string> mask_kind;  // "exact" or "partial"
  bool operator==(const SourceResolution&) const = default;

  // The record as the system stores and shows it, keys in this order:
  // "nav_mask", "hydrophone_numbers", "hydrophone_ranges", "error",
  // "source_id", "mask_kind".
  Json to_json() const;
};

class SegdGunDecoder {
 public:
  // Decodes one SEG-D file's headers (the full header decoder's decode_all).
  using DecodeFn = std::function<Json(const std::string& path)>;

  // Normalises `source_config` and computes its mask table; with
  // `use_external_maps` the table comes from the gun map file's
  // "ACTIVE_SOURCE_MAP" instead. `decode` serves get_hydrophones_by_mask.
  explicit SegdGunDecoder(const Json& source_config, DecodeFn decode = {},
                          bool use_external_maps = false);

  // The source of a decoded shot (a DecodedHeaders record, or null).
  SourceResolution resolve_source_from_headers(const Json& headers) const;
  // Decodes `segd_file` with the decode function and resolves it.
  SourceResolution get_hydrophones_by_mask(const std::string& segd_file) const;

  const SourceConfig& source_config() const { return source_config_; }
  // {nav mask text: source id}.
  const Json& mask_to_source() const { return mask_to_source_; }

 private:
  SourceConfig source_config_;
  Json mask_to_source_;
  DecodeFn decode_;
};

}  // namespace qv
