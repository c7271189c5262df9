// Views of the running source configuration that the main window hands to
// other windows as plain data, computed afresh at every call: the gun map,
// the guns in service and each source's full nav mask; and the counts and
// texts of applying a configuration from the settings dialog or the designer.
//
// Never throw: a configuration that cannot be read gives the empty view.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "core/common/pyjson.h"
#include "core/config/nav_mask.h"
#include "core/config/source_config.h"
#include "core/config/source_maps.h"

namespace qv::source_views {

using GunMapView = IdMap<IdMap<source_maps::GunRecord>>;

// `_bbt_gun_map`: source id -> gun id -> record; empty on any error.
GunMapView bbt_gun_map(const Json& source_config);
// `_active_gun_numbers`: no value for no filtering (an empty gun map or any
// error); an empty set when a configuration exists and no gun is in service.
std::optional<std::set<long long>> active_gun_numbers(const Json& source_config);
// `_source_masks` (and shot management's sources): source id -> full nav
// mask, always from the configuration; empty on any error.
nav_mask::SourceMasks source_masks(const Json& source_config);

struct ConfigCounts {
  std::size_t sources = 0;
  std::size_t guns = 0;  // every gun, in service or not
  bool operator==(const ConfigCounts&) const = default;
};
ConfigCounts config_counts(const SourceConfig& config);

inline constexpr const char* SETTINGS_APPLIED_LOG = "Settings updated and saved.";
inline constexpr const char* DESIGN_APPLIED_TITLE = "Source Configuration Applied";
std::string design_applied_log(const ConfigCounts& counts);
std::string design_applied_text(const ConfigCounts& counts);

}  // namespace qv::source_views
