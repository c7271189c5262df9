#include "core/config/source_maps.h"

#include <set>
#include <stdexcept>

namespace qv::source_maps {

std::vector<long long> get_active_channels_for_source(const SourceConfig& config,
                                                      long long source_id) {
  const SourceEntry* source = config.sources.find(source_id);
  if (source == nullptr) return {};
  std::set<long long> channels;
  for (const auto& [aid, sub] : source->subarrays) {
    if (!sub.active) continue;
    for (const auto& [gid, gun] : sub.guns) {
      if (!gun.active) continue;
      channels.insert(gun.nfh_channels.begin(), gun.nfh_channels.end());
    }
  }
  return {channels.begin(), channels.end()};
}

std::vector<long long> get_active_channels_for_source(const Json& config, const Json& source_id) {
  std::optional<long long> id;
  if (source_id.is_number_integer() || source_id.is_number_unsigned() || source_id.is_string()) {
    id = source_config::coerce_int(source_id);
  }
  if (!id) throw std::invalid_argument("source id is not an integer: " + source_id.dump());
  return get_active_channels_for_source(source_config::normalize_source_config(config), *id);
}

std::vector<long long> get_union_of_source_channels(const SourceConfig& config) {
  std::set<long long> all;
  for (const auto& [sid, source] : config.sources) {
    const auto channels = get_active_channels_for_source(config, sid);
    all.insert(channels.begin(), channels.end());
  }
  return {all.begin(), all.end()};
}

std::vector<long long> get_union_of_source_channels(const Json& config) {
  return get_union_of_source_channels(source_config::normalize_source_config(config));
}

std::map<long long, long long> build_channel_to_source_map(const SourceConfig& config) {
  std::map<long long, long long> out;
  for (const auto& [sid, source] : config.sources) {
    for (long long c : get_active_channels_for_source(config, sid)) out[c] = sid;
  }
  return out;
}

std::map<long long, long long> build_channel_to_source_map(const Json& config) {
  return build_channel_to_source_map(source_config::normalize_source_config(config));
}

IdMap<std::vector<long long>> get_source_channel_lists(const SourceConfig& config) {
  IdMap<std::vector<long long>> out;
  for (const auto& [sid, source] : config.sources)
    out.set(sid, get_active_channels_for_source(config, sid));
  return out;
}

IdMap<std::vector<long long>> get_source_channel_lists(const Json& config) {
  return get_source_channel_lists(source_config::normalize_source_config(config));
}

IdMap<IdMap<GunRecord>> get_source_gun_map(const SourceConfig& config) {
  IdMap<IdMap<GunRecord>> out;
  for (const auto& [sid, source] : config.sources) {
    IdMap<GunRecord> guns;
    for (const auto& [aid, sub] : source.subarrays) {
      for (const auto& [gid, gun] : sub.guns) {
        guns.set(gid, GunRecord{gun.active, gun.nfh_channels, gun.volume, aid, sub.active});
      }
    }
    out.set(sid, std::move(guns));
  }
  return out;
}

IdMap<IdMap<GunRecord>> get_source_gun_map(const Json& config) {
  return get_source_gun_map(source_config::normalize_source_config(config));
}

std::map<long long, std::vector<long long>> get_channel_to_guns_map(const SourceConfig& config) {
  std::map<long long, std::vector<long long>> out;
  for (const auto& [sid, source] : config.sources) {
    for (const auto& [aid, sub] : source.subarrays) {
      if (!sub.active) continue;
      for (const auto& [gid, gun] : sub.guns) {
        if (!gun.active) continue;
        for (long long c : gun.nfh_channels) out[c].push_back(gid);
      }
    }
  }
  return out;
}

std::map<long long, std::vector<long long>> get_channel_to_guns_map(const Json& config) {
  return get_channel_to_guns_map(source_config::normalize_source_config(config));
}

std::optional<std::set<long long>> active_gun_numbers(const IdMap<IdMap<GunRecord>>& gun_map) {
  if (gun_map.empty()) return std::nullopt;
  std::set<long long> out;
  for (const auto& [source, guns] : gun_map) {
    for (const auto& [gun, rec] : guns) {
      if (rec.active && rec.subarray_active) out.insert(gun);
    }
  }
  return out;
}

}  // namespace qv::source_maps
