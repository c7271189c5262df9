// The texts and stored states of the main window's folding panels: the
// setup summary chip (the SEG-D folder and the reference that Start will
// use, kept in view while the panel is folded), how a stored folded flag and
// the stored splitter sizes are read, and the first state of the setup panel
// on a screen of a given height. The reference of each processing direction
// is chosen by reference_choice, the same way for the chip and for Start. Pure
// functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/processing/reference_choice.h"

namespace qv::setup_panel {

// ---- the summary chip ----

inline constexpr std::string_view NO_FOLDER = "no folder";
inline constexpr std::string_view NO_REFERENCE = "no reference";
inline constexpr int FOLDER_ELIDE_PX = 80;
inline constexpr int REFERENCE_ELIDE_PX = 140;

// The folder as typed, without surrounding blanks and without any trailing
// "/" or "\".
std::string clean_folder(std::string_view text);
// The last component of a path ("/" and "\" both separate); the path itself
// when it has no separator.
std::string last_component(std::string_view path);
// "📂 " folder part "  •  " reference part. The parts come elided.
std::string summary_text(std::string_view folder_part, std::string_view reference_part);
// The arrow of the chosen direction, a blank and the (elided) file name, or
// "no reference" when there is no reference.
std::string reference_part(std::string_view direction, std::string_view elided_name,
                           bool has_reference);
// The chip's five tooltip lines joined by line breaks.
std::string summary_tooltip(std::string_view folder, const reference_choice::Slots& paths,
                            std::string_view active_path, bool shared);

// ---- stored states ----

// A stored folded flag, read by its text form: "true", "1" or "yes" in any
// case mean folded; anything else means open.
bool stored_flag_folded(std::string_view text);
// The setup panel's first state when nothing is stored: folded on a screen
// whose available height is below 820 px, open at 820 px or more and when the
// screen cannot be asked.
bool default_setup_folded(std::optional<int> available_height);
inline constexpr int TALL_SCREEN_PX = 820;

// The stored splitter sizes as integers (whole numbers or their text); none
// when absent, empty, not a list, or when any entry is not a whole number.
std::optional<std::vector<int>> splitter_sizes(const Json& stored);

}  // namespace qv::setup_panel
