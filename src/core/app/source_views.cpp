#include "core/app/source_views.h"

#include <exception>

#include "core/config/source_nav_masks.h"

namespace qv::source_views {

GunMapView bbt_gun_map(const Json& source_config) {
  try {
    return source_maps::get_source_gun_map(source_config);
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<std::set<long long>> active_gun_numbers(const Json& source_config) {
  try {
    return source_maps::active_gun_numbers(bbt_gun_map(source_config));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

nav_mask::SourceMasks source_masks(const Json& source_config) {
  try {
    return nav_mask::masks_from_hex(source_nav_masks::compute_nav_masks(source_config));
  } catch (const std::exception&) {
    return {};
  }
}

ConfigCounts config_counts(const SourceConfig& config) {
  ConfigCounts c;
  c.sources = config.sources.size();
  for (const auto& [sid, source] : config.sources)
    for (const auto& [sub_id, sub] : source.subarrays) c.guns += sub.guns.size();
  return c;
}

std::string design_applied_log(const ConfigCounts& c) {
  return "Applied source configuration from Array Designer: " + std::to_string(c.sources) +
         " source(s), " + std::to_string(c.guns) + " gun(s).";
}

std::string design_applied_text(const ConfigCounts& c) {
  return "Source configuration updated: " + std::to_string(c.sources) + " source(s), " +
         std::to_string(c.guns) +
         " gun(s).\nReview or fine-tune active flags and NFH channels in General Settings -> "
         "Source Configuration.";
}

}  // namespace qv::source_views
