// Read-only views of a source configuration: which NFH channels belong to which
// source, and which guns stand behind them.
//
// A gun's channels count only when the gun and its sub-array are active; the
// gun map is the one view that lists every gun with its flags. The Json
// overloads normalise their argument first (any stored form is accepted and
// std::invalid_argument from the normaliser reaches the caller); the
// SourceConfig overloads take an already canonical record. Pure functions, safe
// on any thread; every result is a new container.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/common/pyjson.h"
#include "core/config/source_config.h"

namespace qv::source_maps {

// The record the gun map holds for each gun.
struct GunRecord {
  bool active = true;
  std::vector<long long> nfh_channels;
  double volume = 0.0;
  long long subarray = 0;
  bool subarray_active = true;
  bool operator==(const GunRecord&) const = default;
};

// Active channels of one source, ascending, each once; empty for an unknown
// source. The Json form of `source_id` accepts an integer or a text of digits
// and throws std::invalid_argument for anything else.
std::vector<long long> get_active_channels_for_source(const SourceConfig& config,
                                                      long long source_id);
std::vector<long long> get_active_channels_for_source(const Json& config, const Json& source_id);

// Active channels of all sources, ascending, each once.
std::vector<long long> get_union_of_source_channels(const SourceConfig& config);
std::vector<long long> get_union_of_source_channels(const Json& config);

// Channel -> source id; a channel active under two sources maps to the later one.
std::map<long long, long long> build_channel_to_source_map(const SourceConfig& config);
std::map<long long, long long> build_channel_to_source_map(const Json& config);

// Source id -> its active channels; every source has an entry.
IdMap<std::vector<long long>> get_source_channel_lists(const SourceConfig& config);
IdMap<std::vector<long long>> get_source_channel_lists(const Json& config);

// Source id -> gun id -> record, for every gun active or not; a gun id in two
// sub-arrays of one source keeps the later sub-array's record.
IdMap<IdMap<GunRecord>> get_source_gun_map(const SourceConfig& config);
IdMap<IdMap<GunRecord>> get_source_gun_map(const Json& config);

// Guns switched on (with their sub-array) under at least one source; nullopt
// for an empty map, which means no filtering. An empty set: none is on.
std::optional<std::set<long long>> active_gun_numbers(const IdMap<IdMap<GunRecord>>& gun_map);

// Channel -> ids of the active guns that use it, in configuration order.
std::map<long long, std::vector<long long>> get_channel_to_guns_map(const SourceConfig& config);
std::map<long long, std::vector<long long>> get_channel_to_guns_map(const Json& config);

}  // namespace qv::source_maps
