// One reference signature per shooting direction. A line is shot ascending
// ("asc") or descending ("desc"); each direction has a slot that either names
// its own reference file or is empty, and an empty slot uses the other
// direction's file. `reference_for` is the one rule that says which file a
// direction uses; Start, its log line, the setup summary and View all go
// through it. The rule never looks at the disk: a slot naming a missing file
// still wins, and the caller refuses it.
//
// Also here: the slots read back from a stored `ui_state` record (older
// projects held a single `reference_npz`), what a row of the Reference group
// shows, and the file name proposed for a generated reference.
// Pure functions; any thread.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/pyjson.h"

namespace qv::reference_choice {

inline constexpr std::string_view ASC = "asc";
inline constexpr std::string_view DESC = "desc";
// Every per-direction loop and the rows of the Reference group follow this order.
inline constexpr std::array<std::string_view, 2> REF_DIRECTIONS = {ASC, DESC};
// Fixed width of a slot's label in the Reference group, in pixels.
inline constexpr int REF_LABEL_PX = 200;

// "asc" is "Asc ↑"; any other direction is "Desc ↓".
std::string_view ref_label(std::string_view direction);
// "asc" is "↑"; any other direction is "↓".
std::string_view ref_arrow(std::string_view direction);
// "desc" for "asc", "asc" for any other text.
std::string_view other_direction(std::string_view direction);

struct Choice {
  std::string path;     // empty: no reference at all
  bool shared = false;  // the path is the other direction's
  bool operator==(const Choice&) const = default;
};

// The file a direction uses: its own slot (trimmed) when not empty, else the
// other slot (trimmed, shared), else none. Only "asc" exactly is ascending.
Choice reference_for(std::string_view direction, const std::string& asc, const std::string& desc);

struct Slots {
  std::string asc;
  std::string desc;
  bool operator==(const Slots&) const = default;
};

// The two slots of a stored `ui_state` record. With either new key present
// (whatever its value) the new keys are read and `reference_npz` is ignored;
// otherwise the old single reference becomes the asc slot and desc shares
// it. Null, false, zero, empty text and absent keys read as empty; other
// values as their text. Values are not trimmed.
Slots reference_slots_from_ui(const Json& ui);

// What one row of the Reference group shows for its own and the other slot.
struct Row {
  std::string text;  // the file's base name (to be elided), or a muted note
  bool is_file = false;
  std::string tooltip;
  bool muted = false;
  bool same_as_enabled = false;  // only a row with a file of its own can give it up
  bool operator==(const Row&) const = default;
};
Row reference_row(std::string_view direction, const std::string& own, const std::string& other);

// The row menu's texts: "Same as Desc ↓" on the asc row, and the "⋯" tooltip.
std::string same_as_text(std::string_view direction);
std::string menu_tooltip(std::string_view direction);

// The proposed output of "Generate from shots…": in the project's NPZ folder
// for the SEG-D folder, "reference_" + the SEG-D folder's own name (its last
// component, a trailing separator ignored) + "_" + direction + ".npz". The
// NPZ folder's name can differ (a second "Line12" elsewhere gets "Line12_2").
std::filesystem::path proposed_reference_file(const std::filesystem::path& npz_dir,
                                              const std::string& segd_folder,
                                              std::string_view direction);

}  // namespace qv::reference_choice
