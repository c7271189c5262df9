#include "core/decoding/segd_text.h"

#include <algorithm>

#include "core/common/pyfmt.h"

namespace qv::segd_text {

namespace {

bool is_space(unsigned char c) {
  return c == ' ' || (c >= 9 && c <= 13) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string ascii_field(std::span<const std::uint8_t> d, std::int64_t start, std::int64_t end,
                        bool strip) {
  const auto size = static_cast<std::int64_t>(d.size());
  const std::int64_t a = std::clamp<std::int64_t>(start, 0, size);
  const std::int64_t b = std::clamp<std::int64_t>(end, a, size);
  std::string out;
  out.reserve(static_cast<std::size_t>(b - a));
  for (std::int64_t i = a; i < b; ++i) {
    if (d[static_cast<std::size_t>(i)] <= 0x7F) {
      out.push_back(static_cast<char>(d[static_cast<std::size_t>(i)]));
    }
  }
  if (!strip) {
    return out;
  }
  std::size_t lo = 0;
  std::size_t hi = out.size();
  while (lo < hi && is_space(static_cast<unsigned char>(out[lo]))) {
    ++lo;
  }
  while (hi > lo && is_space(static_cast<unsigned char>(out[hi - 1]))) {
    --hi;
  }
  return out.substr(lo, hi - lo);
}

std::optional<std::int64_t> parse_int_text(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size() || text.size() - i > 18) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::string invalid_int_message(std::string_view text) {
  return "invalid literal for int() with base 10: " + pyfmt::repr_str(std::string(text));
}

std::optional<std::int64_t> json_int(const Json& obj, std::string_view key) {
  if (!obj.is_object()) {
    return std::nullopt;
  }
  const auto it = obj.find(std::string(key));
  if (it == obj.end()) {
    return std::nullopt;
  }
  if (it->is_number_integer()) {
    return it->get<std::int64_t>();
  }
  if (it->is_string()) {
    return parse_int_text(it->get_ref<const std::string&>());
  }
  return std::nullopt;
}

}  // namespace qv::segd_text
