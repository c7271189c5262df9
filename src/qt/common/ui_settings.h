// The per-user settings store of the user interface (theme, reduce motion,
// layout, the command bar's tool groups): organisation "Velmora",
// application "ui". It is per user and machine, never per project.
#pragma once

namespace qv {

inline constexpr const char* UI_SETTINGS_ORG = "Velmora";
inline constexpr const char* UI_SETTINGS_APP = "ui";

}  // namespace qv
