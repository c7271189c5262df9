#include "core/config/source_config.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/common/pyfmt.h"
#include "core/common/pyjson.h"
#include "core/config/channel_ranges.h"

namespace qv::source_config {
namespace {

// The oldest form's counts multiply out into sub-arrays; a count this large
// can only be a damaged file and would exhaust memory.
constexpr long long MAX_OLDEST_SOURCES = 10000;
constexpr long long MAX_OLDEST_SUBARRAYS = 1000000;

// Decimal integer text: Unicode blanks around, optional sign, ASCII digits.
std::optional<long long> parse_decimal(std::string_view text) {
  const std::string s = pyfmt::strip(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  long long value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::optional<long long> truncate_double(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  const double t = std::trunc(d);
  if (t < -9.2e18 || t > 9.2e18) return std::nullopt;
  return static_cast<long long>(t);
}

// A falsy value stands for "missing" in the stored forms (None, False, 0, "", [], {}).
bool is_empty_value(const Json& v) { return !pyjson::truthy(v); }

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

double read_volume(const Json* v) {
  if (v == nullptr || v->is_null()) return 0.0;
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s.empty()) return 0.0;
    return pyfmt::parse_float(s).value_or(0.0);
  }
  return 0.0;
}

bool read_active(const Json& record) {
  const Json* a = member(record, "active");
  return a == nullptr || pyjson::truthy(*a);
}

// A canonical-form child map ("subarrays", "guns"): falsy means none; anything
// else that is not a map cannot be read.
const Json* child_map(const Json& record, const char* key, long long owner_id) {
  const Json* v = member(record, key);
  if (v == nullptr || is_empty_value(*v)) return nullptr;
  if (!v->is_object()) {
    throw std::invalid_argument(std::string("source configuration: '") + key + "' of id " +
                                std::to_string(owner_id) + " is not a map");
  }
  return v;
}

GunConfig read_gun(const Json& g) {
  GunConfig gun;
  gun.active = read_active(g);
  if (const Json* list = member(g, "nfh_channels")) {
    gun.nfh_channels = coerce_int_list(*list);
  } else if (const Json* one = member(g, "nfh_channel")) {
    gun.nfh_channels = coerce_int_list(*one);
  }
  gun.volume = read_volume(member(g, "volume"));
  return gun;
}

SourceConfig read_canonical(const Json& sources) {
  SourceConfig out;
  for (const auto& [skey, svalue] : sources.items()) {
    const auto sid = coerce_int(Json(skey));
    if (!sid || !svalue.is_object()) continue;
    SourceEntry source;
    if (const Json* subs = child_map(svalue, "subarrays", *sid)) {
      for (const auto& [akey, avalue] : subs->items()) {
        const auto aid = coerce_int(Json(akey));
        if (!aid || !avalue.is_object()) continue;
        SubarrayConfig sub;
        sub.active = read_active(avalue);
        if (const Json* guns = child_map(avalue, "guns", *aid)) {
          for (const auto& [gkey, gvalue] : guns->items()) {
            const auto gid = coerce_int(Json(gkey));
            if (!gid || !gvalue.is_object()) continue;
            sub.guns.set(*gid, read_gun(gvalue));
          }
        }
        source.subarrays.set(*aid, std::move(sub));
      }
    }
    out.sources.set(*sid, std::move(source));
  }
  return out;
}

// Flat-form values are range text; an integer reads as its decimal text.
std::vector<long long> flat_numbers(const Json* v) {
  if (v == nullptr) return {};
  if (v->is_string()) return channel_ranges::parse_channel_range(v->get_ref<const std::string&>());
  if (v->is_number_integer() || v->is_number_unsigned()) {
    return channel_ranges::parse_channel_range(v->dump());
  }
  return {};
}

SourceConfig read_flat(const Json& sources) {
  SourceConfig out;
  for (const auto& [skey, svalue] : sources.items()) {
    const auto sid = coerce_int(Json(skey));
    if (!sid || !svalue.is_object()) continue;
    const std::vector<long long> subs = flat_numbers(member(svalue, "subarrays"));
    const std::vector<long long> chans = flat_numbers(member(svalue, "channels"));
    SourceEntry source;
    auto add = [&source](long long id, std::optional<long long> channel) {
      GunConfig gun;
      if (channel) gun.nfh_channels = {*channel};
      SubarrayConfig sub;
      sub.guns.set(id, std::move(gun));
      source.subarrays.set(id, std::move(sub));
    };
    for (std::size_t k = 0; k < subs.size(); ++k) {
      add(subs[k], k < chans.size() ? std::optional<long long>(chans[k]) : std::nullopt);
    }
    long long next_id = subs.empty() ? 1 : subs.back() + 1;
    for (std::size_t k = subs.size(); k < chans.size(); ++k) add(next_id++, chans[k]);
    out.sources.set(*sid, std::move(source));
  }
  return out;
}

long long oldest_count(const Json* v, const char* name) {
  if (v == nullptr || is_empty_value(*v)) return 0;
  std::optional<long long> n;
  if (v->is_boolean()) {
    n = v->get<bool>() ? 1 : 0;
  } else if (v->is_number_integer() || v->is_number_unsigned()) {
    n = coerce_int(*v);
  } else if (v->is_number_float()) {
    n = truncate_double(v->get<double>());
  } else if (v->is_string()) {
    n = parse_decimal(v->get_ref<const std::string&>());
  }
  if (!n)
    throw std::invalid_argument(std::string("source configuration: '") + name +
                                "' is not a whole number");
  return *n;
}

SourceConfig read_oldest(const Json& config);

SourceConfig normalize(const Json& config) {
  if (is_empty_value(config)) return {};
  if (!config.is_object()) throw std::invalid_argument("source configuration is not a map");
  const Json* sources = member(config, "sources");
  if (sources == nullptr || !sources->is_object()) return read_oldest(config);
  bool canonical = false;
  if (!sources->empty()) {
    const Json& first = sources->begin().value();
    const Json* subs = member(first, "subarrays");
    canonical = subs != nullptr && subs->is_object();
  }
  return canonical ? read_canonical(*sources) : read_flat(*sources);
}

SourceConfig read_oldest(const Json& config) {
  const long long n = oldest_count(member(config, "num_sources"), "num_sources");
  const long long m = oldest_count(member(config, "subarrays_per_source"), "subarrays_per_source");
  const Json* channel_map = member(config, "source_channels");
  if (channel_map != nullptr && !is_empty_value(*channel_map) && !channel_map->is_object()) {
    throw std::invalid_argument("source configuration: 'source_channels' is not a map");
  }
  if (n > MAX_OLDEST_SOURCES || (n > 0 && m > 0 && m > MAX_OLDEST_SUBARRAYS / n)) {
    throw std::invalid_argument("source configuration: source or sub-array count too large");
  }
  Json flat_sources = Json::object();
  for (long long i = 1; i <= n; ++i) {
    const std::string key = std::to_string(i);
    Json channels = "";
    if (channel_map != nullptr && channel_map->is_object()) {
      auto it = channel_map->find(key);
      if (it != channel_map->end()) channels = *it;
    }
    std::string sub_text;
    if (m > 0) {
      std::vector<long long> ids;
      for (long long s = (i - 1) * m + 1; s <= i * m; ++s) ids.push_back(s);
      sub_text = channel_ranges::format_channel_range(ids);
    }
    flat_sources[key] = Json{{"subarrays", sub_text}, {"channels", channels}};
  }
  Json flat = Json::object();
  flat["sources"] = std::move(flat_sources);
  return normalize(flat.at("sources").empty() ? Json() : flat);
}

}  // namespace

std::optional<long long> coerce_int(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const auto u = value.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      return std::nullopt;
    return static_cast<long long>(u);
  }
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) return truncate_double(value.get<double>());
  if (value.is_string()) return parse_decimal(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::vector<long long> coerce_int_list(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_array()) {
    std::vector<long long> out;
    for (const auto& item : value) {
      if (auto n = coerce_int(item)) out.push_back(*n);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  if (value.is_string())
    return channel_ranges::parse_channel_range(value.get_ref<const std::string&>());
  if (auto n = coerce_int(value)) return {*n};
  return {};
}

SourceConfig normalize_source_config(const Json& source_config) { return normalize(source_config); }

Json default_source_config_json() {
  Json sources = Json::object();
  long long sub = 1;
  long long gun = 1;
  for (long long s = 1; s <= 3; ++s) {
    Json subs = Json::object();
    for (int k = 0; k < 2; ++k, ++sub) {
      Json guns = Json::object();
      const Json channels = Json::array({gun, gun + 1});
      for (int g = 0; g < 2; ++g, ++gun) {
        guns[std::to_string(gun)] =
            Json{{"active", true}, {"nfh_channels", channels}, {"volume", 250}};
      }
      subs[std::to_string(sub)] = Json{{"active", true}, {"guns", std::move(guns)}};
    }
    sources[std::to_string(s)] = Json{{"subarrays", std::move(subs)}};
  }
  return Json{{"sources", std::move(sources)}};
}

SourceConfig default_source_config() {
  return normalize_source_config(default_source_config_json());
}

Json to_json(const SourceConfig& config) {
  Json sources = Json::object();
  for (const auto& [sid, source] : config.sources) {
    Json subs = Json::object();
    for (const auto& [aid, sub] : source.subarrays) {
      Json guns = Json::object();
      for (const auto& [gid, gun] : sub.guns) {
        Json channels = Json::array();
        for (long long c : gun.nfh_channels) channels.push_back(c);
        // Ids are unique in an IdMap: append without the linear key search.
        pyjson::append_new_key(guns, std::to_string(gid),
                               Json{{"active", gun.active},
                                    {"nfh_channels", std::move(channels)},
                                    {"volume", gun.volume}});
      }
      pyjson::append_new_key(subs, std::to_string(aid),
                             Json{{"active", sub.active}, {"guns", std::move(guns)}});
    }
    pyjson::append_new_key(sources, std::to_string(sid), Json{{"subarrays", std::move(subs)}});
  }
  return Json{{"sources", std::move(sources)}};
}

}  // namespace qv::source_config
