// Fixed-width ASCII fields of the gun controller's records and the integer
// reading rules shared by the full decoder, the header-only readers and the
// file geometry, so that all three read the same bytes the same way.
// Pure functions; never throw except where noted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/common/pyjson.h"

namespace qv::segd_text {

// A section failure inside the decoder; caught by the section that raised it.
class DecodeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Characters [start, end) of `d` (clipped to what `d` holds; none when the
// range lies past it) as ASCII with every byte above 0x7F dropped, trimmed of
// white space (space, \t \n \v \f \r and 0x1C-0x1F; NUL is kept) when `strip`.
std::string ascii_field(std::span<const std::uint8_t> d, std::int64_t start, std::int64_t end,
                        bool strip);

// An optional sign followed by one or more decimal digits, nothing else.
// nullopt for any other text or a value beyond 18 digits.
std::optional<std::int64_t> parse_int_text(std::string_view text);

// The message of a failed integer conversion:
// "invalid literal for int() with base 10: '<text>'".
std::string invalid_int_message(std::string_view text);

// Appends `key` to the object `obj` (which must not hold it yet) without the
// lookup that operator[] makes: the decoder's records have fixed, distinct keys.
inline void put(Json& obj, const char* key, Json value) {
  obj.get_ref<Json::object_t&>().emplace_back(key, std::move(value));
}

// obj[key] when it is an integer, or a text that parse_int_text reads.
std::optional<std::int64_t> json_int(const Json& obj, std::string_view key);

}  // namespace qv::segd_text
