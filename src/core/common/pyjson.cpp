#include "core/common/pyjson.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/common/pyfmt.h"

namespace qv::pyjson {

namespace {

// Deeper nesting than this is refused: the reader recurses once per level.
constexpr int MAX_DEPTH = 512;

// ---- writing ---------------------------------------------------------------------

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned v) {
  out += "\\u";
  for (int sh = 12; sh >= 0; sh -= 4) out.push_back(HEX[(v >> sh) & 0xF]);
}

// Decodes one UTF-8 sequence; an invalid one yields U+FFFD and consumes its
// maximal valid prefix (at least one byte).
char32_t next_cp(std::string_view s, std::size_t& pos) {
  const pyfmt::Utf8Char c = pyfmt::decode_utf8_at(s, pos);
  pos += c.size;
  return c.cp;
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    // Plain ASCII runs are the common case: copy them without decoding.
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = next_cp(s, pos);
    switch (cp) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\b':
        out += "\\b";
        continue;
      case U'\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (cp < 0x20) {
      append_u_escape(out, cp);
    } else if (!ensure_ascii) {
      if (cp == 0xFFFD && (pos - start != 3 || s.substr(start, 3) != "\xEF\xBF\xBD")) {
        pyfmt::append_utf8(out, 0xFFFD);  // an invalid sequence
      } else {
        out.append(s.substr(start, pos - start));
      }
    } else if (cp < 0x10000) {
      append_u_escape(out, cp);
    } else {
      const char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out.push_back('"');
}

void write_float(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
  } else if (std::isinf(x)) {
    out += x < 0 ? "-Infinity" : "Infinity";
  } else {
    out += pyfmt::repr_float(x);
  }
}

struct Writer {
  const DumpOptions& opt;
  std::string& out;
  std::string_view item_sep;
  std::string_view key_sep;

  void newline(int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(opt.indent) * static_cast<std::size_t>(level), ' ');
  }

  void write(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        out += "null";
        return;
      case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        return;
      case Json::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        return;
      case Json::value_t::number_float:
        if (opt.nonfinite_as_null && !std::isfinite(v.get<double>())) {
          out += "null";
        } else {
          write_float(out, v.get<double>());
        }
        return;
      case Json::value_t::string:
        write_string(out, v.get_ref<const std::string&>(), opt.ensure_ascii);
        return;
      case Json::value_t::binary: {
        // Not a JSON type: written as the list of its byte values.
        Json list = Json::array();
        for (auto b : v.get_binary()) list.push_back(static_cast<int>(b));
        write(list, level);
        return;
      }
      case Json::value_t::array:
        write_array(v, level);
        return;
      case Json::value_t::object:
        write_object(v, level);
        return;
    }
  }

  void write_array(const Json& v, int level) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += item_sep;
      first = false;
      if (opt.indent >= 0) newline(level + 1);
      write(item, level + 1);
    }
    if (opt.indent >= 0) newline(level);
    out.push_back(']');
  }

  void write_object(const Json& v, int level) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    std::vector<std::pair<const std::string*, const Json*>> items;
    items.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
    if (opt.sort_keys) {
      // UTF-8 byte order is code point order, which is how Python sorts str.
      std::stable_sort(items.begin(), items.end(),
                       [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : items) {
      if (!first) out += item_sep;
      first = false;
      if (opt.indent >= 0) newline(level + 1);
      write_string(out, *key, opt.ensure_ascii);
      out += key_sep;
      write(*value, level + 1);
    }
    if (opt.indent >= 0) newline(level);
    out.push_back('}');
  }
};

// ---- reading ----------------------------------------------------------------------

class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Json parse_document() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    skip_ws();
    Json v = parse_value(0);
    skip_ws();
    if (pos_ != s_.size()) fail("Extra data", pos_);
    return v;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;

  [[noreturn]] void fail(std::string_view msg, std::size_t at) const {
    // Python reports positions in characters, lines from 1.
    const std::string_view before = s_.substr(0, std::min(at, s_.size()));
    const std::size_t char_pos = pyfmt::len(before);
    const std::size_t line =
        static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const std::size_t nl = before.rfind('\n');
    const std::size_t col =
        nl == std::string_view::npos ? char_pos + 1 : pyfmt::len(before.substr(nl + 1)) + 1;
    throw ParseError(fmt::format("{}: line {} column {} (char {})", msg, line, col, char_pos));
  }

  void skip_ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool match(std::string_view word) {
    if (s_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  Json parse_value(int depth) {
    if (pos_ >= s_.size()) fail("Expecting value", pos_);
    const char c = s_[pos_];
    switch (c) {
      case '"':
        return Json(parse_string());
      case '{':
        return parse_object(depth + 1);
      case '[':
        return parse_array(depth + 1);
      case 'n':
        if (match("null")) return Json(nullptr);
        break;
      case 't':
        if (match("true")) return Json(true);
        break;
      case 'f':
        if (match("false")) return Json(false);
        break;
      case 'N':
        if (match("NaN")) return Json(std::numeric_limits<double>::quiet_NaN());
        break;
      case 'I':
        if (match("Infinity")) return Json(std::numeric_limits<double>::infinity());
        break;
      case '-':
        if (match("-Infinity")) return Json(-std::numeric_limits<double>::infinity());
        return parse_number();
      default:
        if (c >= '0' && c <= '9') return parse_number();
        break;
    }
    fail("Expecting value", pos_);
  }

  Json parse_number() {
    const std::size_t start = pos_;
    auto digit = [&](std::size_t p) { return p < s_.size() && s_[p] >= '0' && s_[p] <= '9'; };
    std::size_t p = pos_;
    if (s_[p] == '-') ++p;
    if (!digit(p)) fail("Expecting value", start);
    if (s_[p] == '0') {
      ++p;
    } else {
      while (digit(p)) ++p;
    }
    bool is_float = false;
    if (p < s_.size() && s_[p] == '.' && digit(p + 1)) {
      is_float = true;
      p += 1;
      while (digit(p)) ++p;
    }
    if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
      std::size_t q = p + 1;
      if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
      if (digit(q)) {
        is_float = true;
        p = q;
        while (digit(p)) ++p;
      }
    }
    pos_ = p;
    const std::string_view text = s_.substr(start, p - start);
    if (!is_float) {
      const bool neg = text[0] == '-';
      const std::string_view digits = neg ? text.substr(1) : text;
      std::uint64_t mag = 0;
      auto res = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
      if (res.ec == std::errc()) {
        if (!neg) {
          if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Json(static_cast<std::int64_t>(mag));
          }
          return Json(mag);
        }
        if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          return Json(static_cast<std::int64_t>(0 - mag));
        }
      }
      // Beyond 64 bits Python keeps an exact int; the nearest double is the
      // closest this side can hold.
    }
    double v = 0.0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc()) {
      const auto py = pyfmt::parse_float(text);  // handles overflow to inf / underflow to 0
      v = py ? *py : std::numeric_limits<double>::quiet_NaN();
    }
    return Json(v);
  }

  unsigned read_hex4(std::size_t at) {
    if (at + 4 > s_.size()) fail("Invalid \\uXXXX escape", at - 1);
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = s_[at + i];
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail("Invalid \\uXXXX escape", at - 1);
      }
      v = v * 16 + d;
    }
    return v;
  }

  std::string parse_string() {
    const std::size_t begin = pos_;  // at the opening quote
    ++pos_;
    std::string out;
    while (true) {
      // Copy the plain run up to the next quote, backslash or control byte.
      const std::size_t run_start = pos_;
      bool clean = true;
      while (pos_ < s_.size()) {
        const auto b = static_cast<unsigned char>(s_[pos_]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        if (b >= 0x80) clean = false;
        ++pos_;
      }
      const std::string_view run = s_.substr(run_start, pos_ - run_start);
      // Text that is not valid UTF-8 is kept readable with U+FFFD.
      out += clean ? std::string(run) : pyfmt::utf8_replace_invalid(run);
      if (pos_ >= s_.size()) fail("Unterminated string starting at", begin);
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') fail("Invalid control character at", pos_);
      const std::size_t esc_at = pos_;
      ++pos_;
      if (pos_ >= s_.size()) fail("Unterminated string starting at", begin);
      const char e = s_[pos_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          unsigned cp = read_hex4(pos_);
          pos_ += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
            const unsigned low = read_hex4(pos_ + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              pos_ += 6;
            }
          }
          // A lone surrogate cannot be held in UTF-8: it becomes U+FFFD.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          pyfmt::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          fail("Invalid \\escape", esc_at);
      }
    }
  }

  Json parse_object(int depth) {
    if (depth > MAX_DEPTH) fail("Nesting too deep", pos_);
    ++pos_;  // '{'
    Json obj = Json::object();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return obj;
    }
    // The ordered map is a vector underneath: appending to it directly avoids
    // its linear search, which would make large objects quadratic.
    using Items = std::vector<Json::object_t::value_type, Json::object_t::allocator_type>;
    auto& items = static_cast<Items&>(obj.get_ref<Json::object_t&>());
    // Keys seen so far, once the object is large.
    std::unordered_map<std::string, std::size_t> index;
    while (true) {
      if (pos_ >= s_.size() || s_[pos_] != '"') {
        fail("Expecting property name enclosed in double quotes", pos_);
      }
      std::string key = parse_string();
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') fail("Expecting ':' delimiter", pos_);
      ++pos_;
      skip_ws();
      Json value = parse_value(depth);
      // A repeated key keeps its first place and takes the last value.
      bool replaced = false;
      if (items.size() < 16) {
        for (auto& kv : items) {
          if (kv.first == key) {
            kv.second = std::move(value);
            replaced = true;
            break;
          }
        }
      } else {
        if (index.empty()) {
          for (std::size_t i = 0; i < items.size(); ++i) index.emplace(items[i].first, i);
        }
        auto it = index.find(key);
        if (it != index.end()) {
          items[it->second].second = std::move(value);
          replaced = true;
        } else {
          index.emplace(key, items.size());
        }
      }
      if (!replaced) items.emplace_back(std::move(key), std::move(value));
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return obj;
      }
      if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
      ++pos_;
      skip_ws();
    }
  }

  Json parse_array(int depth) {
    if (depth > MAX_DEPTH) fail("Nesting too deep", pos_);
    ++pos_;  // '['
    Json arr = Json::array();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return arr;
    }
    while (true) {
      arr.push_back(parse_value(depth));
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return arr;
      }
      if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
      ++pos_;
      skip_ws();
    }
  }
};

std::optional<double> number_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer:
      return static_cast<double>(v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return v.get<double>();
    case Json::value_t::boolean:
      return v.get<bool>() ? 1.0 : 0.0;
    default:
      return std::nullopt;
  }
}

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::string dumps(const Json& value, const DumpOptions& options) {
  std::string out;
  const std::string_view item_sep = (options.compact || options.indent >= 0) ? "," : ", ";
  const std::string_view key_sep = options.compact ? ":" : ": ";
  Writer w{options, out, item_sep, key_sep};
  w.write(value, 0);
  return out;
}

std::string dumps_compact(const Json& value) {
  DumpOptions o;
  o.compact = true;
  return dumps(value, o);
}

std::string dumps_indent(const Json& value, int indent) {
  DumpOptions o;
  o.indent = indent < 0 ? 0 : indent;
  return dumps(value, o);
}

std::string dumps_record(const Json& value) {
  DumpOptions o;
  o.compact = true;
  o.nonfinite_as_null = true;
  return dumps(value, o);
}

Json loads(std::string_view text) {
  Reader r(text);
  return r.parse_document();
}

std::optional<Json> try_loads(std::string_view text) {
  try {
    return loads(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0 || std::isnan(value.get<double>());
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::binary:
      return !value.get_binary().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
  }
  return false;
}

std::optional<double> as_double(const Json& value) { return number_of(value); }

std::optional<long long> as_int(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
        return std::nullopt;
      return static_cast<long long>(u);
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_float: {
      // int(x) truncates towards zero; NaN, inf and huge values have no long long.
      const double t = std::trunc(value.get<double>());
      if (!std::isfinite(t) || t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
        return std::nullopt;
      }
      return static_cast<long long>(t);
    }
    default:
      return std::nullopt;
  }
}

double get_double(const Json& obj, std::string_view key, double fallback) {
  const Json* v = member(obj, key);
  if (!v) return fallback;
  return as_double(*v).value_or(fallback);
}

long long get_int(const Json& obj, std::string_view key, long long fallback) {
  const Json* v = member(obj, key);
  if (!v) return fallback;
  return as_int(*v).value_or(fallback);
}

bool get_bool(const Json& obj, std::string_view key, bool fallback) {
  const Json* v = member(obj, key);
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return truthy(*v);
  return fallback;
}

std::string get_string(const Json& obj, std::string_view key, const std::string& fallback) {
  const Json* v = member(obj, key);
  if (!v || !v->is_string()) return fallback;
  return v->get<std::string>();
}

std::optional<double> py_float(const Json& value) {
  if (value.is_string()) return pyfmt::parse_float(value.get_ref<const std::string&>());
  return as_double(value);
}

std::optional<long long> py_int(const Json& value) {
  if (value.is_string()) return pyfmt::parse_int(value.get_ref<const std::string&>(), 10);
  return as_int(value);
}

std::optional<double> safe_float(const Json& value, std::optional<double> fallback) {
  if (value.is_number()) {
    const double d = value.get<double>();
    // str(nan) is "nan", one of the texts that mean "no value".
    if (std::isnan(d)) return fallback;
    return d;
  }
  if (!value.is_string()) return fallback;
  const std::string text = pyfmt::strip(value.get_ref<const std::string&>());
  if (text.empty() || text == "N/A" || text == "NaN" || text == "nan" || text == "None")
    return fallback;
  if (auto d = pyfmt::parse_float(text)) return *d;
  return fallback;
}

std::optional<long long> safe_int(const Json& value, std::optional<long long> fallback) {
  const auto d = safe_float(value);
  if (!d || !std::isfinite(*d)) return fallback;
  const double t = std::trunc(*d);
  if (t < -9.2e18 || t > 9.2e18) return fallback;
  return static_cast<long long>(t);
}

void append_new_key(Json& obj, std::string key, Json value) {
  if (obj.is_null()) obj = Json::object();
  auto& map = obj.get_ref<Json::object_t&>();
  // ordered_map is a std::vector of pairs; its own emplace searches first.
  using Base = std::vector<std::pair<const std::string, Json>>;
  static_cast<Base&>(map).emplace_back(std::move(key), std::move(value));
}

std::string py_repr(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return pyfmt::repr_str(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : value) {
        if (!first) out += ", ";
        first = false;
        out += py_repr(e);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += pyfmt::repr_str(k);
        out += ": ";
        out += py_repr(v);
      }
      return out + "}";
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "None";
    case Json::value_t::number_float:
      return pyfmt::repr_float(value.get<double>());
    case Json::value_t::binary:
      return "b''";
    default:
      return value.dump();  // integers
  }
}

std::string py_str(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return py_repr(value);
}

}  // namespace qv::pyjson
