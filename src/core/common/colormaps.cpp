#include "core/common/colormaps.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qv::colormaps {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

double channel(std::string_view hex, std::size_t at) {
  const int hi = hex_digit(hex[at]);
  const int lo = hex_digit(hex[at + 1]);
  if (hi < 0 || lo < 0) throw std::invalid_argument(fmt::format("not a colour: {}", hex));
  return (hi * 16 + lo) / 255.0;
}

}  // namespace

Rgba parse_hex(std::string_view hex) {
  if (hex.size() != 7 && hex.size() != 9) throw std::invalid_argument("not a colour");
  if (hex[0] != '#') throw std::invalid_argument(fmt::format("not a colour: {}", hex));
  Rgba c{channel(hex, 1), channel(hex, 3), channel(hex, 5), 1.0};
  if (hex.size() == 9) c.a = channel(hex, 7);
  return c;
}

std::array<std::uint8_t, 4> to_bytes(const Rgba& c) {
  auto byte = [](double v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0);  // truncates
  };
  return {byte(c.r), byte(c.g), byte(c.b), byte(c.a)};
}

std::string to_hex(const Rgba& c) {
  const auto b = to_bytes(c);
  return fmt::format("#{:02x}{:02x}{:02x}", b[0], b[1], b[2]);
}

Colormap Colormap::from_list(std::string name,
                             const std::vector<std::pair<double, std::string>>& stops, int n) {
  std::vector<std::pair<double, Rgba>> parsed;
  parsed.reserve(stops.size());
  for (const auto& [pos, hex] : stops) parsed.emplace_back(pos, parse_hex(hex));
  return from_stops(std::move(name), std::move(parsed), n);
}

Colormap Colormap::from_stops(std::string name, std::vector<std::pair<double, Rgba>> stops, int n) {
  if (stops.size() < 2 || n < 2) throw std::invalid_argument("a colour map needs two stops");
  std::vector<double> x;
  for (const auto& stop : stops) {
    const double pos = stop.first;
    if (!(pos >= 0.0 && pos <= 1.0) || (!x.empty() && pos < x.back()))
      throw std::invalid_argument("colour stops out of order");
    x.push_back(pos);
  }
  if (x.front() != 0.0 || x.back() != 1.0)
    throw std::invalid_argument("colour stops must span 0 to 1");

  Colormap m;
  m.name_ = std::move(name);
  m.stops_ = std::move(stops);
  const auto& c = m.stops_;
  m.entries_.resize(static_cast<std::size_t>(n));
  auto lerp = [](double a, double b, double t) { return std::clamp(a + t * (b - a), 0.0, 1.0); };
  // Positions are i × step rather than i / (n - 1): the plotting library
  // spaces them so, and a last-bit difference can flip a truncated byte.
  const double step = 1.0 / (n - 1);
  m.entries_.front() = {c.front().second.r, c.front().second.g, c.front().second.b, 1.0};
  m.entries_.back() = {c.back().second.r, c.back().second.g, c.back().second.b, 1.0};
  for (int i = 1; i < n - 1; ++i) {
    const double xi = i * step;
    // The first stop at or beyond xi, interpolated from the one before it.
    const auto k = static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), xi) - x.begin());
    const double t = (xi - x[k - 1]) / (x[k] - x[k - 1]);
    const Rgba& a = c[k - 1].second;
    const Rgba& b = c[k].second;
    m.entries_[static_cast<std::size_t>(i)] = {lerp(a.r, b.r, t), lerp(a.g, b.g, t),
                                               lerp(a.b, b.b, t), 1.0};
  }
  return m;
}

Colormap Colormap::reversed(std::string name) const {
  std::vector<std::pair<double, Rgba>> mirrored(stops_.rbegin(), stops_.rend());
  for (auto& stop : mirrored) stop.first = 1.0 - stop.first;
  Colormap m = from_stops(std::move(name), std::move(mirrored), size());
  m.bad_ = bad_;
  return m;
}

int Colormap::index_of(double value, double vmin, double vmax) const {
  if (std::isnan(value)) return -1;
  const int n = size();
  const double p = vmax == vmin ? 0.0 : (value - vmin) / (vmax - vmin);
  if (p > 1.0) return n - 1;  // over
  double xa = p * n;
  if (xa == n) xa = n - 1;
  // Slightly negative positions truncate to the first entry, as far below
  // them falls on the under colour, which here is the first entry too.
  xa = std::max(xa, -1.0);
  return std::max(0, static_cast<int>(xa));
}

Rgba Colormap::colour_of(double value, double vmin, double vmax) const {
  const int i = index_of(value, vmin, vmax);
  return i < 0 ? bad_ : entries_[static_cast<std::size_t>(i)];
}

Colormap limit_cmap() {
  return Colormap::from_list(
      "quorvane_limit", {{0.0, "#F3F5F8"}, {0.4999, "#4F6D8A"}, {0.5, "#F07167"}, {1.0, "#7F1010"}},
      512);
}

Colormap coolwarm() {
  // The published 33-point table of the diverging cool-to-warm map, evenly
  // spaced at k / 32.
  static constexpr double kTable[33][3] = {
      {0.2298057, 0.298717966, 0.753683153},   {0.26623388, 0.353094838, 0.801466763},
      {0.30386891, 0.406535296, 0.84495867},   {0.342804478, 0.458757618, 0.883725899},
      {0.38301334, 0.50941904, 0.917387822},   {0.424369608, 0.558148092, 0.945619588},
      {0.46666708, 0.604562568, 0.968154911},  {0.509635204, 0.648280772, 0.98478814},
      {0.552953156, 0.688929332, 0.995375608}, {0.596262162, 0.726149107, 0.999836203},
      {0.639176211, 0.759599947, 0.998151185}, {0.681291281, 0.788964712, 0.990363227},
      {0.722193294, 0.813952739, 0.976574709}, {0.761464949, 0.834302879, 0.956945269},
      {0.798691636, 0.849786142, 0.931688648}, {0.833466556, 0.860207984, 0.901068838},
      {0.865395197, 0.86541021, 0.865395561},  {0.897787179, 0.848937047, 0.820880546},
      {0.924127593, 0.827384882, 0.774508472}, {0.944468518, 0.800927443, 0.726736146},
      {0.958852946, 0.769767752, 0.678007945}, {0.96732803, 0.734132809, 0.628751763},
      {0.969954137, 0.694266682, 0.579375448}, {0.966811177, 0.650421156, 0.530263762},
      {0.958003065, 0.602842431, 0.481775914}, {0.943660866, 0.551750968, 0.434243684},
      {0.923944917, 0.49730856, 0.387970225},  {0.89904617, 0.439559467, 0.343229596},
      {0.869186849, 0.378313092, 0.300267182}, {0.834620542, 0.312874446, 0.259301199},
      {0.795631745, 0.24128379, 0.220525627},  {0.752534934, 0.157246067, 0.184115123},
      {0.705673158, 0.01555616, 0.150232812},
  };
  std::vector<std::pair<double, Rgba>> stops;
  stops.reserve(33);
  for (int k = 0; k < 33; ++k)
    stops.emplace_back(k / 32.0, Rgba{kTable[k][0], kTable[k][1], kTable[k][2], 1.0});
  return Colormap::from_stops("coolwarm", std::move(stops), 256);
}

Colormap coolwarm_r() { return coolwarm().reversed("coolwarm_r"); }

}  // namespace qv::colormaps
