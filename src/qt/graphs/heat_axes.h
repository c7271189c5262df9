// The gun × shot-point heat axes, drawn alike wherever a live limit map is
// shown: on a Depth, Pressure or Timing page of the live graphs panel and in
// a source's gun heat-map window. What is drawn (pooling, extent, ticks, the
// notice when nothing can be coloured) is the core's heat drawing; this turns
// it into the plot's image, colour bar, ticks and message. GUI thread only.
#pragma once

#include <optional>

#include "core/app/gun_heatmap.h"
#include "core/app/live_heat_view.h"
#include "qt/common/plotkit.h"

namespace qv::live_graphs {

// The heat axes of one figure and their parts (owned by the figure).
struct HeatAxes {
  plotkit::Figure* fig = nullptr;
  plotkit::Axes* ax = nullptr;
  QCPColorMap* image = nullptr;
  QCPColorScale* cbar = nullptr;
  QCPItemText* message = nullptr;
};

// Adds the heat axes to `fig`: the limit colour map with its "no reading"
// colour, the colour bar marked nominal / limit / 2 × limit, and a hidden
// centre message.
HeatAxes make_heat_axes(plotkit::Figure* fig);

// Draws `map` on `heat` at the axes' present size (laid out first if they
// never were). With `set_ranges` false the axes keep the ranges they show,
// so an operator's zoom survives new data. Does not replot.
void draw_heat(const HeatAxes& heat, const gun_heatmap::LiveLimitMap& map, bool set_ranges = true);

// The cell of `map` under a pointer event on `heat`, or none.
std::optional<HeatCell> heat_cell_at(const HeatAxes& heat, const gun_heatmap::LiveLimitMap& map,
                                     const plotkit::PlotEvent& ev);

}  // namespace qv::live_graphs
