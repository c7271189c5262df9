#include "core/app/heatmap_geometry.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "core/common/pyfmt.h"

namespace qv::heatmap {

std::size_t first_shown_row(std::size_t n_rows, bool full_range, std::size_t n_points) {
  if (full_range || n_rows <= n_points) return 0;
  return n_rows - n_points;
}

long long first_file_index(long long n_files, std::size_t n_shown) {
  return n_files - static_cast<long long>(n_shown);
}

long long cell_index(double coord) {
  return static_cast<long long>(std::nearbyint(coord));  // ties to even in the default mode
}

Badge badge_style(const std::vector<float>& valid) {
  double sum = 0.0;
  std::size_t below = 0;
  for (float v : valid) {
    sum += v;
    if (static_cast<double>(v) < PROBLEM_THRESHOLD) ++below;
  }
  return badge_style(sum, valid.size(), below);
}

Badge badge_style(double sum, std::size_t count, std::size_t below) {
  const double n = static_cast<double>(count);
  const double mean = count == 0 ? 0.0 : sum / n;
  const double pct = count == 0 ? 0.0 : static_cast<double>(below) / n * 100.0;
  Badge b;
  b.colour = pct < PROBLEM_PCT_WARNING ? BADGE_GREEN
             : pct < PROBLEM_PCT_ALERT ? BADGE_YELLOW
                                       : BADGE_RED;
  b.text = "Mean: " + pyfmt::format_fixed(mean, 3) + "\n< " +
           pyfmt::format_fixed(PROBLEM_THRESHOLD, 3) + ": " + pyfmt::format_fixed(pct, 3) + "%";
  return b;
}

std::string panel_title(const std::string& name, const std::string& channel_range,
                        std::size_t n_shown, long long n_files, std::size_t n_channels) {
  std::string count = static_cast<long long>(n_shown) == n_files
                          ? std::to_string(n_shown) + " files"
                          : std::to_string(n_shown) + "/" + std::to_string(n_files) + " files";
  return name + "   •   " + channel_range + "\n" + count + " • " + std::to_string(n_channels) +
         " ch";
}

std::vector<std::size_t> tick_positions(std::size_t count, std::size_t divisor) {
  std::vector<std::size_t> out;
  const std::size_t step = std::max<std::size_t>(1, count / divisor);
  for (std::size_t i = 0; i < count; i += step) out.push_back(i);
  return out;
}

std::string hover_text(const std::string& file, long long channel, double value) {
  return "File: " + file + "\nChannel: " + std::to_string(channel) +
         "\nSimilarity: " + pyfmt::format_fixed(value, 3);
}

std::vector<Run> row_runs(const std::vector<long long>& rows) {
  const std::set<long long> sorted(rows.begin(), rows.end());
  std::vector<Run> runs;
  for (long long v : sorted) {
    if (!runs.empty() && v == runs.back().last + 1)
      runs.back().last = v;
    else
      runs.push_back({v, v});
  }
  return runs;
}

namespace {
long long to_int(const Json& v, const char* what) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number() || v.is_boolean()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw std::invalid_argument(std::string("bad ") + what);
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_string()) {
    if (auto i = pyfmt::parse_int(pyfmt::strip(v.get<std::string>()))) return *i;
  }
  throw std::invalid_argument(std::string("bad ") + what);
}
}  // namespace

std::vector<Run> row_runs(const Json& rows) {
  std::vector<long long> values;
  if (rows.is_array())
    for (const auto& r : rows) values.push_back(to_int(r, "row"));
  return row_runs(values);
}

OutlineStyle outline_style(const Json& style) {
  const std::string s = style.is_string() ? style.get<std::string>() : "";
  if (s == "note") return {"#b7791f", 1.4, true, 3.4};
  if (s == "ignored") return {"#6b7280", 1.0, false, 2.2};
  return {"#000000", 2.2, false, 4.6};
}

std::vector<AreaCells> area_cells(const Json& areas, std::size_t n_shown, long long n_files) {
  std::vector<AreaCells> out;
  if (!areas.is_array()) return out;
  const long long first = first_file_index(n_files, n_shown);
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const Json& a = areas[i];
    if (!a.is_object() || !a.contains("start")) throw std::invalid_argument("area without start");
    if (!a.contains("end")) throw std::invalid_argument("area without end");
    const long long c0 = std::max<long long>(to_int(a["start"], "start") - first, 0);
    const long long c1 =
        std::min<long long>(to_int(a["end"], "end") - first, static_cast<long long>(n_shown) - 1);
    if (c1 < c0) continue;
    out.push_back({i, c0, c1, row_runs(a.contains("rows") ? a["rows"] : Json())});
  }
  return out;
}

std::optional<RectF> steam_rect(double xa, double ya, double xb, double yb, const RectF& box,
                                double scale, double widget_height) {
  if (!(scale > 0.0)) scale = 1.0;
  const double x0 = std::max(std::min(xa, xb), box.x);
  const double x1 = std::min(std::max(xa, xb), box.x + box.w);
  const double y0 = std::max(std::min(ya, yb), box.y);
  const double y1 = std::min(std::max(ya, yb), box.y + box.h);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return RectF{x0 / scale, widget_height - y1 / scale, (x1 - x0) / scale, (y1 - y0) / scale};
}

}  // namespace qv::heatmap
