// The main window's layout names: Classic (the command bar across the top),
// Rail (a menu down the left side) and Focus (one slim bar, the plots over
// the whole window), and how any name given is brought to one of them. Pure
// functions; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace qv::main_layouts {

inline constexpr std::string_view LAYOUT_CLASSIC = "Classic";
inline constexpr std::array<std::string_view, 3> LAYOUTS = {"Classic", "Rail", "Focus"};
// The per-user settings key of the saved choice.
inline constexpr std::string_view MAIN_LAYOUT_KEY = "main_layout";

// One of LAYOUTS: the name trimmed and compared without regard to case;
// anything else is "Classic".
std::string normalize_layout(std::string_view name);

// The (folder, reference) parts of the setup summary chip's text: split at
// its first "•", each part stripped of surrounding blanks; the reference part
// is empty when there is no "•".
std::pair<std::string, std::string> summary_parts(std::string_view text);

}  // namespace qv::main_layouts
