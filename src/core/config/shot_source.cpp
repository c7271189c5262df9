#include "core/config/shot_source.h"

#include "core/common/pyfmt.h"
#include "core/config/channel_ranges.h"
#include "core/config/gun_map.h"
#include "core/config/nav_mask.h"
#include "core/config/source_maps.h"
#include "core/config/source_nav_masks.h"

namespace qv {

namespace {

// {nav mask text: source number} from the gun map file's ACTIVE_SOURCE_MAP
// (source number -> nav mask text).
Json table_from_gun_map() {
  Json table = Json::object();
  const auto maps = gun_map::load_gun_maps();
  const gun_map::GunMapValue* active = gun_map::find_map(maps, "ACTIVE_SOURCE_MAP");
  if (!active) return table;
  for (std::size_t i = 0; i < active->keys.size() && i < active->values.size(); ++i) {
    const auto& key = active->keys[i];
    const auto& value = active->values[i];
    if (value.kind != gun_map::GunMapValue::Kind::Text) continue;
    std::optional<long long> id;
    if (!key.is_text) {
      id = key.integer;
    } else {
      id = pyfmt::parse_int(key.text);
    }
    if (id) table[value.text] = *id;
  }
  return table;
}

// The raw mask as the messages quote it (Python's repr of a text).
std::string quoted(const std::string& raw) {
  return pyfmt::repr_str(pyfmt::utf8_replace_invalid(raw));
}

}  // namespace

Json SourceResolution::to_json() const {
  Json j = Json::object();
  j["nav_mask"] = nav_mask ? Json(*nav_mask) : Json(nullptr);
  j["hydrophone_numbers"] = hydrophone_numbers;
  j["hydrophone_ranges"] = hydrophone_ranges;
  j["error"] = error ? Json(*error) : Json(nullptr);
  j["source_id"] = source_id ? Json(*source_id) : Json(nullptr);
  j["mask_kind"] = mask_kind ? Json(*mask_kind) : Json(nullptr);
  return j;
}

SegdGunDecoder::SegdGunDecoder(const Json& source_config, DecodeFn decode, bool use_external_maps)
    : source_config_(source_config::normalize_source_config(source_config)),
      decode_(std::move(decode)) {
  mask_to_source_ = use_external_maps ? table_from_gun_map()
                                      : source_nav_masks::compute_nav_masks(source_config_);
}

SourceResolution SegdGunDecoder::resolve_source_from_headers(const Json& headers) const {
  SourceResolution r;
  if (headers.is_null() || (headers.is_object() && headers.empty()) || !headers.is_object()) {
    r.error = "No headers";
    return r;
  }
  if (headers.contains("error")) {
    const Json& e = headers["error"];
    r.error = e.is_string() ? e.get<std::string>() : e.dump();
    return r;
  }
  Json info = Json::object();
  if (headers.contains("external") && headers["external"].is_object() &&
      headers["external"].contains("general_info") &&
      headers["external"]["general_info"].is_object()) {
    info = headers["external"]["general_info"];
  }
  const Json raw_value =
      info.contains("active_string_mask") ? info["active_string_mask"] : Json("");
  const std::string raw = raw_value.is_string() ? raw_value.get<std::string>()
                          : raw_value.is_null() ? std::string()
                                                : raw_value.dump();
  if (raw.empty()) {
    r.error = "No nav mask found in external header";
    return r;
  }
  const auto canonical = nav_mask::normalize_nav_mask_hex(std::optional<std::string_view>(raw));
  if (!canonical) {
    r.error = "Could not parse nav mask value: " + quoted(raw);
    return r;
  }
  r.nav_mask = *canonical;

  std::optional<long long> source;
  std::optional<std::string> kind;
  if (mask_to_source_.contains(*canonical) && mask_to_source_[*canonical].is_number_integer()) {
    source = mask_to_source_[*canonical].get<long long>();
    kind = std::string(nav_mask::EXACT);
  } else {
    try {
      // A canonical text beyond 64 bits names no source.
      const auto value = pyfmt::parse_int(*canonical, 16);
      if (value) {
        const auto resolution =
            nav_mask::resolve_mask(*value, nav_mask::masks_from_hex(mask_to_source_));
        if (resolution.source_id) {
          source = resolution.source_id;
          kind = std::string(resolution.kind);
        }
      }
    } catch (const std::exception&) {
      source.reset();
    }
  }
  if (!source) {
    r.error = "No source defined for nav mask: " + *canonical + " (raw: " + quoted(raw) + ")";
    return r;
  }
  r.source_id = source;
  r.mask_kind = kind;
  r.hydrophone_numbers = source_maps::get_active_channels_for_source(source_config_, *source);
  r.hydrophone_ranges = channel_ranges::format_channel_range(r.hydrophone_numbers);
  return r;
}

SourceResolution SegdGunDecoder::get_hydrophones_by_mask(const std::string& segd_file) const {
  try {
    if (!decode_) {
      SourceResolution r;
      r.error = "No SEG-D decoder given";
      return r;
    }
    return resolve_source_from_headers(decode_(segd_file));
  } catch (const std::exception& e) {
    SourceResolution r;
    r.error = e.what();
    return r;
  }
}

}  // namespace qv
