// Theme tokens: the 24 named colours of a theme (colour texts such as
// "#188a4b") that every window receives from the application shell and
// styles itself from. A window copies the map it is given; a token it needs
// and does not find falls back to the window's own default.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace qv {

using ThemeTokens = std::map<std::string, std::string, std::less<>>;

inline constexpr std::array<std::string_view, 24> THEME_TOKEN_NAMES = {
    "bg",        "surface",     "surface2", "input",      "border",     "border_soft",
    "text",      "muted",       "accent",   "accent_hov", "accent_txt", "start",
    "start_hov", "stop",        "stop_hov", "sel",        "log_bg",     "log_fg",
    "title",     "group_title", "ok",       "err",        "warn",       "info"};

// The token `name`, or `fallback` when the map has none (or an empty one).
inline std::string token_or(const ThemeTokens& tokens, std::string_view name,
                            std::string_view fallback) {
  auto it = tokens.find(name);
  return it != tokens.end() && !it->second.empty() ? it->second : std::string(fallback);
}

}  // namespace qv
