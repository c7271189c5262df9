// The gun map file (`gun_map.txt`): named maps of guns and nav masks, written by
// the source designer. The file is read as literal data only: assignments of
// maps, lists, numbers, texts, True/False/None and range(...) calls. Nothing
// is ever evaluated; any other statement makes the whole load fail.
//
// load_gun_maps never fails towards its caller: a missing file gives the
// documented defaults, an unreadable or malformed one the failure defaults,
// each with one line on standard output. Stateless apart from the application
// folder, which the start-up sets once; safe on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::gun_map {

// A map key: an integer or a text literal.
struct GunMapKey {
  bool is_text = false;
  long long integer = 0;
  std::string text;
  bool operator==(const GunMapKey&) const = default;
};

// One literal value.
struct GunMapValue {
  enum class Kind { None, Bool, Int, Float, Text, List, Map };
  Kind kind = Kind::None;
  bool boolean = false;
  long long integer = 0;
  double real = 0.0;
  std::string text;
  std::vector<GunMapValue> items;   // List
  std::vector<GunMapKey> keys;      // Map: keys in first-assignment order
  std::vector<GunMapValue> values;  // Map: values, parallel to keys
  bool operator==(const GunMapValue&) const = default;

  // Map lookups; nullptr when absent or when this is not a map.
  const GunMapValue* find(long long key) const;
  const GunMapValue* find(std::string_view key) const;
};

// Name -> map, in the order of each name's first assignment.
using GunMaps = std::vector<std::pair<std::string, GunMapValue>>;

const GunMapValue* find_map(const GunMaps& maps, std::string_view name);

// Literal-only parse of a whole file's text: every assignment, whatever its
// value, in order. Throws std::runtime_error with the line of the problem.
// Bounded: nesting depth, range lengths and total elements are capped.
GunMaps parse_gun_map_text(std::string_view text);

// The defaults of a missing file and of a failed load.
GunMaps missing_file_defaults();
GunMaps failed_load_defaults();

// The application's program folder (`script_dir`), fixed once at start-up.
void set_script_dir(std::filesystem::path dir);
std::filesystem::path script_dir();

// `load_gun_maps`: the maps of the file at `path` (default: script_dir() /
// "gun_map.txt") whose value is a map and whose name does not begin with "__".
GunMaps load_gun_maps(const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace qv::gun_map
