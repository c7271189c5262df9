// The source configuration: sources -> sub-arrays -> guns, with each gun's NFH
// channels and volume and the active flags of guns and sub-arrays.
//
// normalize_source_config turns any stored form (canonical, single-channel,
// flat, oldest; ids as text or numbers) into the one canonical record. It is
// pure: it keeps no state, never changes its input and may run on any thread.
// It throws std::invalid_argument for the shapes it cannot read; every caller
// decides what that means (the settings loader falls back to the default).
#pragma once

#include <optional>
#include <vector>

#include "core/common/pyjson.h"
#include "core/config/id_map.h"

namespace qv {

struct GunConfig {
  bool active = true;
  std::vector<long long> nfh_channels;  // ascending, no repeats
  double volume = 0.0;                  // cubic inches
  bool operator==(const GunConfig&) const = default;
};

struct SubarrayConfig {
  bool active = true;
  IdMap<GunConfig> guns;
  bool operator==(const SubarrayConfig&) const = default;
};

struct SourceEntry {
  IdMap<SubarrayConfig> subarrays;
  bool operator==(const SourceEntry&) const = default;
};

// The canonical record (`SourceConfig`). Ids keep the order of the input.
struct SourceConfig {
  IdMap<SourceEntry> sources;
  bool operator==(const SourceConfig&) const = default;
};

}  // namespace qv

namespace qv::source_config {

// The configuration used when nothing usable is stored: three sources, six
// sub-arrays, twelve guns, all active, volume 250, the two guns of a sub-array
// sharing its two channels. In its raw JSON form (volumes as integers).
Json default_source_config_json();
// The same, normalised.
SourceConfig default_source_config();

// `_coerce_int`: one id or channel number; nullopt when the value is none.
std::optional<long long> coerce_int(const Json& value);
// `_coerce_int_list`: a channel list given as a list, range text or one number.
std::vector<long long> coerce_int_list(const Json& value);

// Any form -> the canonical record. Throws std::invalid_argument.
SourceConfig normalize_source_config(const Json& source_config);

// The canonical record as JSON: every id as decimal text, keys in record order
// ("active", "guns"; "active", "nfh_channels", "volume"), volumes as floats.
Json to_json(const SourceConfig& config);

}  // namespace qv::source_config
