#include "core/config/channel_sets.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/common/pyfmt.h"

namespace qv::channel_sets {
namespace {

struct Pair {
  ChannelSets sets;
  Json active;
};

std::mutex g_pair_mutex;
std::shared_ptr<const Pair> g_pair;  // guarded by g_pair_mutex; the pair itself is immutable

std::shared_ptr<const Pair> current_pair() {
  std::lock_guard lock(g_pair_mutex);
  return g_pair;
}

// A set number as the dict lookup would see it: integers, integral floats and
// booleans name a set; anything else names none.
std::optional<long long> set_number(const Json& active) {
  if (active.is_boolean()) return active.get<bool>() ? 1 : 0;
  if (active.is_number_integer() || active.is_number_unsigned())
    return source_config::coerce_int(active);
  if (active.is_number_float()) {
    const double d = active.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e18)
      return static_cast<long long>(d);
  }
  return std::nullopt;
}

ChannelSet read_record(const Json& rec) {
  ChannelSet cs;
  cs.channels = pyjson::get_int(rec, "channels", 0);
  cs.record_ms = pyjson::get_double(rec, "record_ms", 0.0);
  cs.dt_ms = pyjson::get_double(rec, "dt_ms", 0.0);
  return cs;
}

}  // namespace

ChannelSets default_channel_sets() {
  return ChannelSets{{1, {78, 99.2, 0.1}},
                     {2, {90, 512.0, 0.1}},
                     {3, {1, 512.0, 0.1}},
                     {4, {90, 10240.0, 0.5}},
                     {5, {0, 0.0, 0.0}}};
}

void set_channel_set_config(ChannelSets channel_sets, Json active_set) {
  auto pair = std::make_shared<const Pair>(Pair{std::move(channel_sets), std::move(active_set)});
  std::lock_guard lock(g_pair_mutex);
  g_pair = std::move(pair);
}

namespace {

struct ActiveSet {
  long long number = DEFAULT_ACTIVE_SET;
  ChannelSet record;
  bool configured = true;
};

// The one rule for the active set of a pair (see the header).
ActiveSet resolve_active(const Pair* pair) {
  if (pair == nullptr)
    return ActiveSet{DEFAULT_ACTIVE_SET, *default_channel_sets().find(DEFAULT_ACTIVE_SET), true};
  if (auto n = set_number(pair->active)) {
    if (const ChannelSet* cs = pair->sets.find(*n)) return ActiveSet{*n, *cs, true};
  }
  if (const ChannelSet* cs = pair->sets.find(DEFAULT_ACTIVE_SET))
    return ActiveSet{DEFAULT_ACTIVE_SET, *cs, true};
  return ActiveSet{DEFAULT_ACTIVE_SET, ChannelSet{}, false};
}

}  // namespace

ChannelSetSnapshot get_channel_set_snapshot() {
  const auto pair = current_pair();
  ActiveSet a = resolve_active(pair.get());
  return ChannelSetSnapshot{pair ? pair->sets : default_channel_sets(), a.number, a.record,
                            a.configured};
}

ChannelSet get_active_set() { return resolve_active(current_pair().get()).record; }

ChannelSets get_all_sets() {
  const auto pair = current_pair();
  return pair ? pair->sets : default_channel_sets();
}

void reset_channel_set_config_for_tests() {
  std::lock_guard lock(g_pair_mutex);
  g_pair.reset();
}

ProjectSettings default_settings() {
  return ProjectSettings{default_channel_sets(), Json(DEFAULT_ACTIVE_SET),
                         source_config::default_source_config()};
}

ChannelSets channel_sets_from_json(const Json& stored) {
  if (!stored.is_object()) throw std::invalid_argument("channel_sets is not an object");
  ChannelSets sets;
  for (const auto& [key, value] : stored.items()) {
    const auto n = pyfmt::parse_int(key);
    if (!n)
      throw std::invalid_argument("invalid literal for int() with base 10: " +
                                  pyfmt::repr_str(key));
    sets.set(*n, read_record(value));
  }
  return sets;
}

Json channel_sets_to_json(const ChannelSets& sets) {
  Json out = Json::object();
  for (const auto& [n, cs] : sets) {
    out[std::to_string(n)] =
        Json{{"channels", cs.channels}, {"record_ms", cs.record_ms}, {"dt_ms", cs.dt_ms}};
  }
  return out;
}

Json stored_form(const ChannelSets& sets, const Json& active_set, const Json& source_config) {
  const SourceConfig canonical = source_config::normalize_source_config(source_config);
  Json out = Json::object();
  out["channel_sets"] = channel_sets_to_json(sets);
  out["active_set"] = active_set;
  out["source_config"] = source_config::to_json(canonical);
  return out;
}

ProjectSettings settings_from_legacy_text(std::string_view text) {
  const Json doc = pyjson::loads(text);
  if (!doc.is_object()) throw std::invalid_argument("settings file is not a JSON object");
  ProjectSettings out = default_settings();
  if (auto it = doc.find("channel_sets"); it != doc.end())
    out.channel_sets = channel_sets_from_json(*it);
  if (auto it = doc.find("active_set"); it != doc.end()) out.active_set = *it;
  const Json config = doc.contains("source_config") ? doc.at("source_config")
                                                    : source_config::default_source_config_json();
  SourceConfig normalised = source_config::normalize_source_config(config);
  if (!normalised.sources.empty()) out.source_config = std::move(normalised);
  return out;
}

}  // namespace qv::channel_sets
