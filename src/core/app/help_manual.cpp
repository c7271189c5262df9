#include "core/app/help_manual.h"

#include <fmt/format.h>

#include "core/app/embedded_resources.h"
#include "core/common/pyfmt.h"

namespace qv::help_manual {

namespace {

constexpr std::string_view K_HELP_HEAD = R"(
### Choosing k

*k* is the constant in the relation that the Bubble Test checks every gun against:

    T = k × (P × V)^(1/3) / (1 + 0.1 × D)^(5/6)

T is the bubble period in ms, P the pressure in bar, V the gun volume in cu.in and D the gun depth in m. Solved for k, every test gives a measured k for each gun: the *k meas* column of the Bubble Test window.

There is no single k. It depends on the gun type and design (how fast the air is released) and on the water (temperature, sound velocity, salinity), and the result is very sensitive to it.

**At the start of a project, before a k has been computed**

The customary starting figure for each gun type:

)";

constexpr std::string_view K_HELP_TAIL = R"(

1. **Default k**: take the table's figure for the gun type (the box starts at the Bolt figure, 4.9) or the manufacturer's figure. This is a global k: the bubble period calculated with it is good to about ±50 cm of gun depth only, so it must not serve for an absolute depth check.
2. **Ideal Depth** and **Ideal Pressure**: set them to the depth and pressure the array is meant to run at, make sure the guns really are there, and run the first Bubble Test.
3. **k meas**: for guns of one type the values should agree closely. Their average without the extremes is the project's k, good for every gun to about ±5 cm of depth.
4. A gun whose k stands apart has a fault in its volume or its depth: check the gun before its k is trusted.

A check on the same data: for guns of one type and design the bubble period rises in a straight line with the cube root of the gun volume, and a gun off that line is the same warning as a k that stands apart.

**What the app does with it**

On a gun's first test its k is computed from the measured bubble period at the Ideal Depth and Ideal Pressure, and stored with the project when the test is saved. Every later test of that gun is judged against the stored value (*k used*). Default k serves only a gun whose first test gave no bubble period. The first test therefore fixes k for the rest of the project and belongs at a checked depth and pressure. `🔧 Edit k Values…` shows the stored table: there you replace a k from a bad first test (with the average of step 3, say) or set k before the first test.
)";

}  // namespace

std::string customary_k_table() {
  std::string out = "| Gun type | Customary k |\n|---|---|";
  for (const auto& row : CUSTOMARY_K)
    out += fmt::format("\n| {} | {} |", row.gun_type, pyfmt::format_g(row.k));
  return out;
}

std::string customary_k_line() {
  std::string out;
  for (const auto& row : CUSTOMARY_K) {
    if (!out.empty()) out += " · ";
    out += fmt::format("{} {}", row.gun_type, pyfmt::format_g(row.k));
  }
  return out;
}

const std::string& k_value_help() {
  static const std::string text =
      std::string(K_HELP_HEAD) + customary_k_table() + std::string(K_HELP_TAIL);
  return text;
}

const std::string& manual_markdown() {
  static const std::string text = std::string(embedded::manual_head_md()) + k_value_help() +
                                  std::string(embedded::manual_tail_md());
  return text;
}

}  // namespace qv::help_manual
