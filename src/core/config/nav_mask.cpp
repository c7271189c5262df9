#include "core/config/nav_mask.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/common/pyjson.h"

namespace qv::nav_mask {
namespace {

// Python int() of a stored value: integers unchanged, decimal text read,
// fractions cut toward zero (bool counts as 0/1). nullopt when it does not convert.
std::optional<long long> to_int(const Json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() &&
        v.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
      return std::nullopt;
    }
    return v.get<long long>();
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_string()) return pyfmt::parse_int(v.get_ref<const std::string&>(), 10);
  return std::nullopt;
}
void set_mask(SourceMasks& masks, long long id, long long mask) {
  for (auto& [sid, m] : masks) {
    if (sid == id) {
      m = mask;
      return;
    }
  }
  masks.emplace_back(id, mask);
}

std::string hex_label(long long value) { return "Mask 0x" + fmt::format("{:04X}", value); }

std::string source_text(long long id) { return "Source " + std::to_string(id); }

}  // namespace

SourceMasks masks_from_hex(const Json& mask_to_source) {
  SourceMasks out;
  if (!mask_to_source.is_object()) return out;
  for (const auto& [text, id_value] : mask_to_source.items()) {
    const auto mask = pyfmt::parse_int(text, 16);
    const auto id = to_int(id_value);
    if (!mask || !id) continue;  // a malformed configuration entry must not stop ingest
    set_mask(out, *id, *mask);
  }
  return out;
}

GunMap::GunMap(const IdMap<IdMap<source_maps::GunRecord>>& full) {
  for (const auto& [source_id, guns] : full) {
    Source src{source_id, true, {}};
    for (const auto& [gun_id, rec] : guns)
      src.guns.push_back(Gun{gun_id, true, rec.subarray, rec.subarray_active, {}});
    sources_.push_back(std::move(src));
  }
}

GunMap::GunMap(const IdMap<std::vector<long long>>& short_shape) {
  for (const auto& [source_id, numbers] : short_shape) {
    Source src{source_id, false, {}};
    for (long long n : numbers) src.guns.push_back(Gun{n, false, 0, true, {}});
    sources_.push_back(std::move(src));
  }
}

GunMap::GunMap(const Json& gun_map) {
  if (!gun_map.is_object()) return;
  for (const auto& [source_key, guns] : gun_map.items()) {
    const auto id = pyfmt::parse_int(source_key, 10);
    if (!id)
      throw std::invalid_argument("gun map source id '" + source_key + "' is not an integer");
    Source src{*id, guns.is_object(), {}};
    if (guns.is_object()) {
      for (const auto& [gun_key, rec] : guns.items()) {
        const auto number = pyfmt::parse_int(gun_key, 10);
        if (!number)
          throw std::invalid_argument("gun map gun id '" + gun_key + "' is not an integer");
        Gun gun{*number, rec.is_object(), 0, true, {}};
        if (rec.is_object()) {
          if (auto it = rec.find("subarray"); it != rec.end() && pyjson::truthy(*it)) {
            const Json& v = *it;
            const bool whole_float = v.is_number_float() && std::isfinite(v.get<double>()) &&
                                     v.get<double>() == std::trunc(v.get<double>()) &&
                                     std::fabs(v.get<double>()) < 9.2e18;
            if (v.is_number_integer() || v.is_boolean() || whole_float)
              gun.subarray = to_int(v).value_or(0);
            else
              gun.bad_subarray = pyjson::py_str(v);
          }
          if (auto it = rec.find("subarray_active"); it != rec.end())
            gun.subarray_active = pyjson::truthy(*it);
        }
        src.guns.push_back(std::move(gun));
      }
    } else if (guns.is_array()) {
      for (const auto& g : guns) {
        const auto number = g.is_number_integer() ? to_int(g) : std::nullopt;
        if (!number)
          throw std::invalid_argument("gun map gun number " + g.dump() + " is not an integer");
        src.guns.push_back(Gun{*number, false, 0, true, {}});
      }
    }
    sources_.push_back(std::move(src));
  }
}

SourceMasks masks_from_gun_map(const GunMap& gun_map) {
  SourceMasks out;
  for (const auto& src : gun_map.sources()) {
    long long mask = 0;
    for (const auto& gun : src.guns) {
      if (!gun.is_record) continue;  // a bare gun number names no sub-array
      if (!gun.bad_subarray.empty()) {
        throw std::invalid_argument("gun " + std::to_string(gun.number) + " of source " +
                                    std::to_string(src.id) + ": sub-array " + gun.bad_subarray +
                                    " is not a whole number");
      }
      if (gun.subarray >= 1 && gun.subarray_active) {
        if (gun.subarray > 62) {
          throw std::out_of_range("gun " + std::to_string(gun.number) + " of source " +
                                  std::to_string(src.id) + ": sub-array " +
                                  std::to_string(gun.subarray) + " has no bit in a nav mask");
        }
        mask |= 1LL << (gun.subarray - 1);
      }
    }
    if (mask != 0) set_mask(out, src.id, mask);
  }
  return out;
}

MaskResolution resolve_mask(long long mask_id, const SourceMasks& source_masks) {
  if (mask_id == 0) return {std::nullopt, DEAD};
  for (const auto& [id, full] : source_masks) {
    if (full == mask_id) return {id, EXACT};
  }
  std::optional<long long> only;
  int found = 0;
  for (const auto& [id, full] : source_masks) {
    if (full != 0 && (mask_id & ~full) == 0) {
      if (++found == 1) only = id;
    }
  }
  if (found == 1) return {only, PARTIAL};
  return {std::nullopt, UNKNOWN};
}

MaskResolution resolve_mask(std::optional<long long> mask_id, const SourceMasks& source_masks) {
  if (!mask_id) return {std::nullopt, UNKNOWN};
  return resolve_mask(*mask_id, source_masks);
}

MaskResolution resolve_mask(const Json& mask_id, const SourceMasks& source_masks) {
  if (mask_id.is_null()) return {std::nullopt, UNKNOWN};
  return resolve_mask(to_int(mask_id), source_masks);
}

std::string source_label(long long key, const SourceMasks& source_masks, bool prefer_id) {
  return source_label(Json(key), source_masks, prefer_id);
}

std::string source_label(const Json& key, const SourceMasks& source_masks, bool prefer_id) {
  // Only a true integer is an integer key; a text never is.
  std::optional<long long> int_key;
  if (key.is_number_integer() || key.is_boolean()) int_key = to_int(key);

  auto full_mask_rule = [&]() -> std::optional<std::string> {
    if (!int_key) return std::nullopt;
    for (const auto& [id, full] : source_masks) {
      if (full == *int_key) return source_text(id);
    }
    return std::nullopt;
  };
  auto configured_id_rule = [&]() -> std::optional<std::string> {
    if (!key.is_number() && !key.is_boolean()) return std::nullopt;
    const double as_number = key.is_boolean() ? (key.get<bool>() ? 1.0 : 0.0) : key.get<double>();
    for (const auto& [id, full] : source_masks) {
      const bool same = int_key ? (*int_key == id) : (as_number == static_cast<double>(id));
      if (same) return "Source " + (int_key ? std::to_string(*int_key) : pyjson::py_str(key));
    }
    return std::nullopt;
  };

  auto first = prefer_id ? configured_id_rule() : full_mask_rule();
  if (first) return *first;
  auto second = prefer_id ? full_mask_rule() : configured_id_rule();
  if (second) return *second;

  // A partial of exactly one source; 0 resolves as dead and names no source.
  if (const auto r = resolve_mask(int_key, source_masks); r.source_id)
    return source_text(*r.source_id);

  if (source_masks.empty()) {
    // Without a configuration nothing says whether the key is an id or a mask.
    return "Src " + (int_key ? std::to_string(*int_key) : pyjson::py_str(key));
  }
  if (const auto as_int = to_int(key)) return hex_label(*as_int);
  return "Source " + pyjson::py_str(key);
}

std::optional<std::string> normalize_nav_mask_hex(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  std::string text = pyfmt::strip(*raw);
  const std::size_t first = text.find_first_not_of('\0');
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of('\0') - first + 1);
  std::string_view rest = text;
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
    rest.remove_prefix(2);
  std::string digits;
  for (const char c : rest) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      digits.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    }
  }
  if (digits.empty()) return std::nullopt;
  // The value's digits without leading zeros, then padded to four: the text
  // of any width of mask, with no integer to overflow.
  const std::size_t lead = std::min(digits.find_first_not_of('0'), digits.size());
  digits.erase(0, lead);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

std::optional<std::string> normalize_nav_mask_hex(const Json& raw) {
  if (raw.is_null()) return std::nullopt;
  return normalize_nav_mask_hex(std::optional<std::string_view>(pyjson::py_str(raw)));
}

}  // namespace qv::nav_mask
