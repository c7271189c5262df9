// The live graphs' heat view of the Depth, Pressure and Timing pages, worked
// out without the toolkit: from a source's limit map and the size of the
// axes on screen, what the page shows (a notice, or the matrix pooled to the
// screen with its extent, ranges and tick labels), which cell lies under the
// pointer (the worst reading within about two pixels where cells outnumber
// pixels), and how a cell is worded.
//
// Pure functions; any thread (the panel calls them on the GUI thread).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/gun_heatmap.h"
#include "core/app/live_graph_pages.h"

namespace qv::live_graphs {

inline constexpr std::string_view HEAT_NO_LIMITS =
    "No limits in the SEG-D header for this metric - use the Lines view";
inline constexpr std::string_view HEAT_WAITING = "Waiting for data...";
// The colour of a cell with no judged reading.
inline constexpr std::string_view HEAT_NO_READING = "#9aa0a6";
// Most shot-point and gun labels on the heat axes.
inline constexpr int HEAT_MAX_X_TICKS = 12;
inline constexpr int HEAT_MAX_Y_TICKS = 12;

struct HeatTicks {
  std::vector<double> at;
  std::vector<std::string> labels;
};

struct HeatDrawing {
  // Nothing to colour: HEAT_NO_LIMITS when readings are present but none was
  // judged, else HEAT_WAITING; no image, no colour bar, no ticks.
  std::optional<std::string> message;
  gun_heatmap::Matrix shown;  // the closeness matrix pooled to the screen
  // The image always spans the unpooled index range, so row r and column c
  // of the map sit at y = r and x = c however it was pooled.
  double x0 = 0.0;
  double x1 = 0.0;
  double y_top = 0.0;
  double y_bottom = 0.0;
  Range xlim;
  Range ylim;        // lo is the bottom (the last gun), hi the top: y runs downwards
  HeatTicks xticks;  // shot points
  HeatTicks yticks;  // guns
};

// The drawing of `map` on heat axes of w × h pixels: pooled to at most
// h − 4 rows and w − 4 columns, margins of two pixels, first gun on top.
HeatDrawing heat_drawing(const gun_heatmap::LiveLimitMap& map, double w, double h);

// One cell of the map: its gun, shot point, reading and closeness (NaN where
// there is none).
struct HeatCell {
  long long gun = 0;
  double sp = 0.0;
  double value = 0.0;
  double closeness = 0.0;
};

// The cell under the pointer at data (x, y) on heat axes of w × h pixels, or
// nullopt off the grid. Where cells outnumber pixels, the worst reading of
// the cells within two pixels (the one that colours that part of the pooled
// image) is read instead; ties go to the upper, then the left cell.
std::optional<HeatCell> heat_cell(const gun_heatmap::LiveLimitMap& map, double x, double y,
                                  double w, double h);

// "Gun 7 | SP 1234 | 6.12 m | inside limits (43 % of the limit)".
std::string heat_cell_text(std::string_view metric, long long gun, double sp, double value,
                           double closeness);

}  // namespace qv::live_graphs
