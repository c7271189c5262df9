// The legacy settings file is outside input: any bytes must give settings or
// a clean error. What loads is then taken through the views every consumer
// uses, so that a configuration the reader accepts never breaks them.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "core/config/channel_sets.h"
#include "core/config/source_maps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const qv::channel_sets::ProjectSettings s = qv::channel_sets::settings_from_legacy_text(text);
    (void)qv::source_maps::get_union_of_source_channels(s.source_config);
    (void)qv::source_maps::get_source_gun_map(s.source_config);
    (void)qv::source_maps::get_channel_to_guns_map(s.source_config);
    (void)qv::channel_sets::stored_form(s.channel_sets, s.active_set,
                                        qv::source_config::to_json(s.source_config));
  } catch (const std::exception&) {
    // Refused: the loader falls back to the defaults.
  }
  return 0;
}
