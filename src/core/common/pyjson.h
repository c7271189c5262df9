// JSON text exactly as the system writes and reads it (Python's json module):
// the one-line layout with ", " and ": ", the compact one with "," and ":", the
// indented ones, ASCII escapes by default, and the bare tokens NaN, Infinity and
// -Infinity both ways. Also Python truthiness and tolerant typed accessors for
// stored values that may lack keys or hold the wrong type.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qv {
using Json = nlohmann::ordered_json;
}

namespace qv::pyjson {

struct DumpOptions {
  int indent = -1;           // -1: one line; >= 0: newline-indented like json.dumps(indent=N)
  bool compact = false;      // separators (",", ":") instead of (", ", ": ")
  bool ensure_ascii = true;  // \uXXXX escapes (surrogate pairs above U+FFFF)
  bool sort_keys = false;
  // NaN and +-inf written as null instead of the bare tokens, which a strict
  // JSON reader refuses (and with them the whole text).
  bool nonfinite_as_null = false;
};

// json.dumps(value) with the options above. Floats are written as Python's repr
// ("1.0", "1e-05"), NaN/inf as NaN, Infinity, -Infinity. Bytes of a string that
// are not valid UTF-8 are written as U+FFFD; the result is always valid UTF-8.
std::string dumps(const Json& value, const DumpOptions& options = {});
// Shorthands: json.dumps(v), json.dumps(v, separators=(",", ":")), json.dumps(v, indent=n).
std::string dumps_compact(const Json& value);
std::string dumps_indent(const Json& value, int indent);
// A stored record: compact, with every non-finite figure written as null so
// that any JSON reader takes the whole record. loads() still reads the bare
// tokens that older records hold.
std::string dumps_record(const Json& value);

// json.loads(text): accepts NaN, Infinity, -Infinity; duplicate keys keep the
// first position and the last value (as a Python dict does). Throws
// std::runtime_error with Python's message ("Expecting value: line 1 column 1
// (char 0)") on bad text; nesting deeper than 512 is refused. Integers keep
// int64/uint64; beyond that they become the nearest double. A lone surrogate
// escape, or invalid UTF-8 inside a string, becomes U+FFFD (Python would keep
// a lone surrogate; UTF-8 cannot hold one).
Json loads(std::string_view text);
// The same, never throwing: nullopt on bad text.
std::optional<Json> try_loads(std::string_view text);

// Python bool(value): null, false, 0, 0.0, "", [] and {} are false; NaN is true.
bool truthy(const Json& value);

// Tolerant accessors: the value under `key` when `obj` is an object holding a
// value of a usable type, else `fallback`. Numbers convert between int and
// float; bools count as numbers (Python's bool is an int); text is never parsed.
double get_double(const Json& obj, std::string_view key, double fallback);
long long get_int(const Json& obj, std::string_view key, long long fallback);
bool get_bool(const Json& obj, std::string_view key, bool fallback);
std::string get_string(const Json& obj, std::string_view key, const std::string& fallback);

// Value forms of the same (for list elements and top-level values).
std::optional<double> as_double(const Json& value);
std::optional<long long> as_int(const Json& value);

// Python float(value) / int(value) of a stored value: as_double / as_int, and
// also a text that reads as a float (surrounding blanks, "nan", "inf") or as a
// decimal integer ("1.0" is not one). Null, lists and mappings: nullopt.
std::optional<double> py_float(const Json& value);
std::optional<long long> py_int(const Json& value);

// Lenient reading of a decoded header value (the gun controller writes
// numbers as digit text): a number, or a text that reads as one after its
// blanks are trimmed. Null, booleans, lists, mappings, NaN, empty text,
// "N/A", "NaN", "nan", "None" and unreadable text give `fallback`.
// safe_int cuts the fraction toward zero and gives `fallback` for a value
// that is not finite or has no long long.
std::optional<double> safe_float(const Json& value, std::optional<double> fallback = std::nullopt);
std::optional<long long> safe_int(const Json& value,
                                  std::optional<long long> fallback = std::nullopt);

// Appends `key` to the object `obj` (made an object when null) without
// looking for it first: for keys the caller knows to be new. An ordered_json
// object is a vector, so `obj[key] = v` in a loop over many keys is quadratic.
void append_new_key(Json& obj, std::string key, Json value);

// Python's str() / repr() of a stored value: text as it is (str) or quoted
// (repr), True/False, None, floats as repr ("1.0"), ints as digits, lists and
// mappings as Python prints them ("[1, 'a', None]", "{'k': 2.5}").
std::string py_str(const Json& value);
std::string py_repr(const Json& value);

}  // namespace qv::pyjson
