// The colour tables that windows and reports share, so that one value reads
// in one colour everywhere: the program's own limit scale (closeness to a
// limit, shared by the live heat view and the End of Line report) and the
// plotting library's default colour cycle that line plots take their series
// colours from, and the library's diverging cool-to-warm map (both ways
// round) for similarity and deviation heat maps.
//
// A colour map is a table of N colours built by linear interpolation between
// stops, looked up as the plotting library does: a value is normalised over
// [vmin, vmax], position p takes entry floor(p × N) (p = 1 takes the last),
// below 0 the under colour (the first entry), above 1 the over colour (the
// last entry), NaN the bad colour. Every call of a map maker returns a new
// object that the caller owns. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::colormaps {

// The closeness at which the limit scale saturates: twice the limit distance.
// Limit maps are drawn over 0 to LIMIT_CLIP, so the limit (1) sits at the
// middle of the scale.
inline constexpr double LIMIT_CLIP = 2.0;

// A colour with channels from 0 to 1.
struct Rgba {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
  double a = 1.0;

  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// "#RRGGBB" (or "#RRGGBBAA") as a colour; std::invalid_argument otherwise.
Rgba parse_hex(std::string_view hex);
// The channels as bytes, truncated toward zero as the plotting library's
// rasters do (channel × 255, not rounded).
std::array<std::uint8_t, 4> to_bytes(const Rgba& c);
// "#rrggbb" of the colour's bytes.
std::string to_hex(const Rgba& c);

class Colormap {
 public:
  // A linear map through `stops` (position 0..1 ascending, "#RRGGBB"),
  // `n` entries; std::invalid_argument for fewer than two stops, positions
  // out of order or outside 0..1, or n < 2.
  static Colormap from_list(std::string name,
                            const std::vector<std::pair<double, std::string>>& stops, int n);
  // The same from colours given by their channels, for tables published at
  // more precision than a byte.
  static Colormap from_stops(std::string name, std::vector<std::pair<double, Rgba>> stops, int n);

  // The map read the other way under `name`: its stops mirrored (position
  // 1 - x) and the entries rebuilt from them, as the plotting library's
  // reversed maps are. The bad colour is kept.
  Colormap reversed(std::string name) const;

  const std::string& name() const { return name_; }
  int size() const { return static_cast<int>(entries_.size()); }
  const std::vector<Rgba>& entries() const { return entries_; }
  const std::vector<std::pair<double, Rgba>>& stops() const { return stops_; }

  // The colour of empty cells; transparent black until set.
  const Rgba& bad() const { return bad_; }
  void set_bad(const Rgba& c) { bad_ = c; }

  // The entry `value` takes over [vmin, vmax]: 0 .. size()-1, or -1 for NaN
  // (the bad colour). vmin == vmax puts every value on entry 0.
  int index_of(double value, double vmin, double vmax) const;
  Rgba colour_of(double value, double vmin, double vmax) const;

 private:
  std::string name_;
  std::vector<std::pair<double, Rgba>> stops_;
  std::vector<Rgba> entries_;
  Rgba bad_{0.0, 0.0, 0.0, 0.0};
};

// "quorvane_limit": 512 entries from near-white at nominal through blue-grey
// deepening up to the limit, a step to salmon red exactly at the limit, then
// to dark red at twice the limit (drawn over 0 to LIMIT_CLIP).
Colormap limit_cmap();

// "coolwarm": the plotting library's diverging map, 256 entries from cool
// blue through a pale middle to warm red.
Colormap coolwarm();
// "coolwarm_r": the same reversed; the low end reads red and the high end
// blue, so a low similarity stands out red.
Colormap coolwarm_r();

// The plotting library's default colour cycle, in order; series take these
// by position and repeat after the tenth.
inline constexpr std::array<std::string_view, 10> DEFAULT_CYCLE = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
    "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

}  // namespace qv::colormaps
