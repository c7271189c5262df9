// The help texts that are part of the program: the in-app quick-reference
// manual and the "Choosing k" help of the Bubble Test, both Markdown, built
// once and never changed. The customary k values live in one table, so the
// manual, the "Choosing k" window and the Default k tooltip always agree.
// Pure; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qv::help_manual {

struct CustomaryK {
  std::string_view gun_type;
  double k;
};

// The customary starting k per gun type; Bolt's is where the Bubble Test's
// Default k box starts.
inline constexpr std::array<CustomaryK, 5> CUSTOMARY_K = {{
    {"Sleeve", 5.1},
    {"Bolt", 4.9},
    {"G-gun", 5.05},
    {"G-gun 40", 5.2},
    {"G-gun 20", 5.6},
}};

// "| Gun type | Customary k |", "|---|---|", then "| Sleeve | 5.1 |" … one
// line per row, k in "%g" form; no line break after the last line.
std::string customary_k_table();
// "Sleeve 5.1 · Bolt 4.9 · G-gun 5.05 · G-gun 40 5.2 · G-gun 20 5.6".
std::string customary_k_line();
// The "Choosing k" help: a level-3 section around the table.
const std::string& k_value_help();
// The whole manual, with k_value_help() closing its section 7.
const std::string& manual_markdown();

}  // namespace qv::help_manual
