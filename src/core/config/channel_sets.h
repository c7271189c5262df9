// Channel sets (trace count, record length and sample interval of each set of
// a SEG-D file), the application-wide active set, and the pure halves of the
// settings persistence: the stored JSON form of the three user settings
// (channel sets, active set, source configuration) and the reading of the
// legacy settings document.
//
// The application-wide pair (sets, active number) is replaced whole by the GUI
// thread and read as one snapshot by any thread; the functions here never block
// on anything but a short mutex. Loading and saving against the project
// database live in db/settings_store.
#pragma once

#include <string_view>

#include "core/common/pyjson.h"
#include "core/config/id_map.h"
#include "core/config/source_config.h"

namespace qv {

struct ChannelSet {
  long long channels = 0;  // traces of this set in each file; 0 = unconfigured
  double record_ms = 0.0;
  double dt_ms = 0.0;
  bool operator==(const ChannelSet&) const = default;
};

using ChannelSets = IdMap<ChannelSet>;

}  // namespace qv

namespace qv::channel_sets {

inline constexpr long long DEFAULT_ACTIVE_SET = 4;

ChannelSets default_channel_sets();

// `set_channel_set_config`: replaces the application-wide pair in one step.
// `active_set` is kept as given (normally an integer set number).
void set_channel_set_config(ChannelSets channel_sets, Json active_set);

// The active set, one rule for every reader of a shot (trace readers, file
// geometry, the worker): the pair's set named by its active number; when that
// names no set, the pair's own set 4; when the pair has no set 4 either, no
// active set at all (an empty record: no channels, no sample interval), so
// that every reader finds nothing rather than each guessing differently.
// Before any pair is set: the default active set of the default sets.

// `get_active_set`: the record of the active set under the rule above.
ChannelSet get_active_set();

// `get_all_sets`: the pair's sets, or the defaults before any pair is set.
ChannelSets get_all_sets();

// The sets and the active set taken from one pair, for readers that need both
// (trace layout) and for one shot read under one configuration.
struct ChannelSetSnapshot {
  ChannelSets sets;
  // The number whose record is `active` (DEFAULT_ACTIVE_SET when none is).
  long long active_number = DEFAULT_ACTIVE_SET;
  ChannelSet active;
  // False when the pair names no set and has no set 4: `active` is empty.
  bool active_configured = true;
};
ChannelSetSnapshot get_channel_set_snapshot();

// Forgets the pair (tests only: the application never clears it).
void reset_channel_set_config_for_tests();

// The three settings as loaded: sets, active number (as stored), configuration.
struct ProjectSettings {
  ChannelSets channel_sets;
  Json active_set;
  SourceConfig source_config;
};

// Defaults: the five default sets, active set 4 and the normalised default
// source configuration.
ProjectSettings default_settings();

// A stored "channel_sets" object -> sets: each key read as a whole number
// (blanks, sign and leading zeros allowed), each record read by name (a
// missing or non-numeric field reads as 0). Throws std::invalid_argument for a
// non-object or a key that is not a whole number.
ChannelSets channel_sets_from_json(const Json& stored);
Json channel_sets_to_json(const ChannelSets& sets);

// The stored form: {"channel_sets": {...}, "active_set": ..., "source_config":
// canonical with text ids}. Normalises `source_config` first (throws
// std::invalid_argument when the normaliser rejects it).
Json stored_form(const ChannelSets& sets, const Json& active_set, const Json& source_config);

// The legacy settings document (`monitor_settings.json`) as settings: each of
// the three keys when present, else its default; an empty source configuration
// becomes the default one. Throws (std::exception) for text that is not JSON, a
// top level that is not an object, a bad set key or a configuration the
// normaliser rejects: the caller then uses the defaults.
ProjectSettings settings_from_legacy_text(std::string_view text);

}  // namespace qv::channel_sets
