// The gun map file is outside input: any bytes must give maps or a clean
// error, never a crash, an evaluation or unbounded memory.
#include "core/config/gun_map.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const qv::gun_map::GunMaps maps = qv::gun_map::parse_gun_map_text(text);
    for (const auto& [name, value] : maps) {
      if (value.kind == qv::gun_map::GunMapValue::Kind::Map) {
        (void)value.find(1);
        (void)value.find(std::string_view("0000"));
      }
    }
  } catch (const std::exception&) {
    // A refused file is the expected outcome for most inputs.
  }
  return 0;
}
