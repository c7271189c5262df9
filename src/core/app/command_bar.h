// The command bar's arithmetic: where a control of a tool group stands, and
// the scale-to-fit that shrinks the bar's fonts, fixed heights and paddings
// in steps of 0.03 down to half size, just far enough that every group fits
// on one row. Everything is computed from the scale-1 values, so a wider
// window grows the bar back. Pure functions; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qv::command_bar {

inline constexpr double SCALE_STEP = 0.03;
inline constexpr double MIN_SCALE = 0.5;
inline constexpr double MIN_FONT_PT = 6.0;
inline constexpr int MIN_FIXED_HEIGHT = 14;
// The central area's margins on the left and on the right of the bar, px.
inline constexpr int SIDE_MARGINS = 16;

// The cell of the i-th control (from 0) of a group `rows` rows tall, filled
// column by column.
struct Cell {
  int row = 0;
  int column = 0;
  bool operator==(const Cell&) const = default;
};
Cell tool_group_cell(int index, int rows = 2);

// The scale tried after `scale`: 0.03 less rounded to three decimals (half
// to even), never below `min_scale`.
double next_scale(double scale, double min_scale = MIN_SCALE);

// A base font at a scale: base × scale, never below 6 pt; not rounded.
double scaled_point_size(double base_pt, double scale);
// A base font sized in pixels (a style sheet's) at a scale: base × scale
// rounded half to even, never below the 6 pt floor at `dpi` dots per inch.
int scaled_pixel_size(int base_px, double scale, int dpi);
// A base fixed height at a scale: base × scale rounded half to even, never
// below 14 px.
int scaled_fixed_height(int base_px, double scale);

// The bar's paddings at a scale, px.
struct Paddings {
  int button_v = 0;
  int button_h = 0;
  int field_v = 0;
  int field_h = 0;
  bool operator==(const Paddings&) const = default;
};
Paddings toolbar_paddings(double scale);
// The bar's whole style sheet at a scale.
std::string toolbar_style_sheet(double scale);

// The available width of a pass for a window width, or none when the pass
// stops there: no width left (16 px or less), or the same width as the last
// pass that ran. A width that runs is recorded in `last_available` before
// anything is measured.
std::optional<int> scale_pass_width(int window_width, std::optional<int>& last_available);

// The scale a pass ends on: 1.0 first, then each next scale while the bar
// measured after applying the scale is wider than `available`, down to
// `min_scale`. `apply_and_measure` applies a scale and returns the bar's
// width at it.
double fit_scale(const std::function<int(double scale)>& apply_and_measure, int available,
                 double min_scale = MIN_SCALE);

}  // namespace qv::command_bar
