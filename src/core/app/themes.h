// The three colour themes of the application: their 24 tokens, the
// application stylesheet built from one template per theme, the name of the
// theme in force, and the two readers every window styles itself with:
// `theme_tokens` (the current map) and `tstyle` (an inline style with token
// names in braces filled in).
//
// The tables and stylesheets are fixed for the life of the program and built
// once, on first use. The only state is the current theme's name, which only
// the theme switch (qt/app/theme: apply_app_theme) writes. Reading is safe
// from any thread; an inline style filled before a theme switch keeps the
// colours it was filled with.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/theme_tokens.h"

namespace qv::themes {

inline constexpr std::string_view DEFAULT_THEME = "Deep Slate";
// Theme pickers list the themes in this order.
inline constexpr std::array<std::string_view, 3> THEME_NAMES = {"Deep Slate", "Arctic Light",
                                                                "Ocean Petrel"};

// The stylesheet template: `$token` placeholders, one rule per line.
extern const std::string_view QSS_TEMPLATE;

// True exactly for a name of THEME_NAMES (case and blanks count).
bool is_theme(std::string_view name);

// The token map of theme `name`; throws std::out_of_range for another name.
const ThemeTokens& tokens_of(std::string_view name);

// The complete application stylesheet of theme `name` (THEMES); throws
// std::out_of_range for another name.
const std::string& stylesheet(std::string_view name);

// Replaces every `$name` of `templ` (the name runs over letters, digits and
// underscores as far as they go) by its token. A placeholder that names no
// token, or a dollar sign with no name, throws std::out_of_range: no
// stylesheet is ever built with a hole.
std::string fill_template(std::string_view templ, const ThemeTokens& tokens);

// The theme in force: DEFAULT_THEME until the first set_current_theme.
std::string_view current_theme();
// Makes `name` the theme in force; a name that is not a theme makes it
// DEFAULT_THEME. Returns the name now in force.
std::string_view set_current_theme(std::string_view name);

// The current theme's token map (the stored map itself; callers only read).
const ThemeTokens& theme_tokens();

// `spec` with every `{name}` replaced by that token of the current theme (or
// of `tokens`); "{{" and "}}" give literal braces. A name that is not a
// token, an empty or positional field, throws std::out_of_range; an unpaired
// brace throws std::invalid_argument. Nothing is filled in half.
std::string tstyle(std::string_view spec);
std::string tstyle(std::string_view spec, const ThemeTokens& tokens);

}  // namespace qv::themes
