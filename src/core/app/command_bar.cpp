#include "core/app/command_bar.h"

#include <algorithm>

#include "core/common/pyfmt.h"

namespace qv::command_bar {

namespace {

// Python's round(): half to even. The values here are small and finite.
long long round_even(double x) { return pyfmt::round_int(x).value_or(0); }

}  // namespace

Cell tool_group_cell(int index, int rows) { return {index % rows, index / rows}; }

double next_scale(double scale, double min_scale) {
  return std::max(min_scale, pyfmt::round_to(scale - SCALE_STEP, 3));
}

double scaled_point_size(double base_pt, double scale) {
  return std::max(MIN_FONT_PT, base_pt * scale);
}

int scaled_pixel_size(int base_px, double scale, int dpi) {
  const long long floor_px = round_even(MIN_FONT_PT * dpi / 72.0);
  return static_cast<int>(std::max(floor_px, round_even(base_px * scale)));
}

int scaled_fixed_height(int base_px, double scale) {
  return static_cast<int>(std::max<long long>(MIN_FIXED_HEIGHT, round_even(base_px * scale)));
}

Paddings toolbar_paddings(double scale) {
  return {static_cast<int>(std::max<long long>(1, round_even(6 * scale))),
          static_cast<int>(std::max<long long>(2, round_even(10 * scale))),
          static_cast<int>(std::max<long long>(1, round_even(5 * scale))),
          static_cast<int>(std::max<long long>(2, round_even(6 * scale)))};
}

std::string toolbar_style_sheet(double scale) {
  const Paddings p = toolbar_paddings(scale);
  return "QPushButton { padding: " + std::to_string(p.button_v) + "px " +
         std::to_string(p.button_h) +
         "px; }QDoubleSpinBox, QSpinBox, QComboBox { padding: " + std::to_string(p.field_v) +
         "px " + std::to_string(p.field_h) + "px; }";
}

std::optional<int> scale_pass_width(int window_width, std::optional<int>& last_available) {
  const int available = window_width - SIDE_MARGINS;
  if (available <= 0) return std::nullopt;
  if (last_available == available) return std::nullopt;
  last_available = available;
  return available;
}

double fit_scale(const std::function<int(double scale)>& apply_and_measure, int available,
                 double min_scale) {
  double scale = 1.0;
  int width = apply_and_measure(scale);
  while (width > available && scale > min_scale) {
    scale = next_scale(scale, min_scale);
    width = apply_and_measure(scale);
  }
  return scale;
}

}  // namespace qv::command_bar
