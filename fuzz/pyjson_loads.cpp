// Arbitrary bytes into the JSON reader. Whatever it accepts must be written
// as valid UTF-8 and read back to the same value (NaN equal to NaN, the sign
// of zero kept, int and float kinds kept, key order kept).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/common/pyfmt.h"
#include "core/common/pyjson.h"

namespace {

bool same(const qv::Json& a, const qv::Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case qv::Json::value_t::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
      return x == y && std::signbit(x) == std::signbit(y);
    }
    case qv::Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
      }
      return true;
    }
    case qv::Json::value_t::object: {
      if (a.size() != b.size()) return false;
      auto ib = b.begin();
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !same(ia.value(), ib.value())) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

void check_round_trip(const qv::Json& value, const qv::pyjson::DumpOptions& options) {
  const std::string text = qv::pyjson::dumps(value, options);
  if (qv::pyfmt::utf8_replace_invalid(text) != text) std::abort();
  const auto again = qv::pyjson::try_loads(text);
  if (!again || !same(value, *again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = qv::pyjson::try_loads(text);
  if (!value) return 0;
  check_round_trip(*value, {});
  qv::pyjson::DumpOptions indented;
  indented.indent = 2;
  indented.ensure_ascii = false;
  check_round_trip(*value, indented);
  qv::pyjson::DumpOptions compact;
  compact.compact = true;
  compact.sort_keys = true;
  // Sorting changes key order, so only check that the text reads back.
  if (!qv::pyjson::try_loads(qv::pyjson::dumps(*value, compact))) std::abort();
  (void)qv::pyjson::truthy(*value);
  return 0;
}
