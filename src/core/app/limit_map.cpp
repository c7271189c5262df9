#include "core/app/limit_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "core/common/colormaps.h"
#include "core/common/pyfmt.h"
#include "core/qc/spec_check.h"

namespace qv::limit_map {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool is_set(const std::optional<double>& v) { return v && *v != 0.0; }

enum class Kind { timing, depth, pressure };

std::optional<Kind> kind_of(std::string_view kind) {
  if (kind == "timing") return Kind::timing;
  if (kind == "depth") return Kind::depth;
  if (kind == "pressure") return Kind::pressure;
  return std::nullopt;
}

Kind required_kind(std::string_view kind) {
  if (auto k = kind_of(kind)) return *k;
  throw std::invalid_argument("unknown limit metric " + pyfmt::repr_str(kind));
}

const char* unit_of(Kind k) {
  switch (k) {
    case Kind::timing:
      return "ms";
    case Kind::depth:
      return "m";
    case Kind::pressure:
      return "psi";
  }
  return "";
}

// The signed distance as the subtitle shows it: two decimals for timing and
// depth, none for pressure, the sign always written.
std::string fmt_signed(double v, Kind k) {
  return pyfmt::format_fixed_signed(v, k == Kind::pressure ? 0 : 2);
}

bool bad_of(const LimitRow& row, Kind k) {
  switch (k) {
    case Kind::timing:
      return spec_check::timing_bad(row.gun_error, row.gun_error_limit);
    case Kind::depth:
      return spec_check::depth_bad(row.depth, row.nominal_depth, row.shallow_depth_tol,
                                   row.deep_depth_tol);
    case Kind::pressure:
      return spec_check::pressure_bad(row.pressure, row.low_pressure_limit,
                                      row.high_pressure_limit);
  }
  return false;
}

}  // namespace

std::pair<double, double> _depth_band(const LimitRow& row) {
  return spec_check::depth_band(row.nominal_depth.value_or(0.0), row.shallow_depth_tol,
                                row.deep_depth_tol);
}

std::optional<double> limit_closeness(const LimitRow& row, std::string_view kind) {
  const auto k = kind_of(kind);
  if (!k) return std::nullopt;
  switch (*k) {
    case Kind::timing: {
      if (!is_set(row.gun_error_limit) || !row.gun_error) return std::nullopt;
      return std::fabs(*row.gun_error) / *row.gun_error_limit;
    }
    case Kind::depth: {
      if (!is_set(row.nominal_depth) || !is_set(row.depth) || *row.depth <= 0) return std::nullopt;
      const double nd = *row.nominal_depth;
      const double d = *row.depth;
      const auto [lo, hi] = _depth_band(row);
      const double span = d >= nd ? hi - nd : nd - lo;
      if (!(span > 0)) return std::nullopt;
      return std::fabs(d - nd) / span;
    }
    case Kind::pressure: {
      if (!row.pressure || *row.pressure <= 0) return std::nullopt;
      const bool lo_set = is_set(row.low_pressure_limit);
      const bool hi_set = is_set(row.high_pressure_limit);
      if (!lo_set && !hi_set) return std::nullopt;
      const double p = *row.pressure;
      const double lo = row.low_pressure_limit.value_or(0.0);
      const double hi = row.high_pressure_limit.value_or(0.0);
      if (lo_set && hi_set && hi > lo) return std::fabs(p - (lo + hi) / 2.0) / ((hi - lo) / 2.0);
      // One limit (or two in the wrong order): no nominal to measure from, so
      // inside reads 0 and outside grows by the tenth of the limit.
      const double lim = lo_set ? lo : hi;
      const bool outside = (lo_set && p < lo) || (hi_set && p > hi);
      if (!outside) return 0.0;
      return 1.0 + std::fabs(p - lim) / (0.1 * std::fabs(lim));
    }
  }
  return std::nullopt;
}

double _outside_by(const LimitRow& row, std::string_view kind) {
  switch (required_kind(kind)) {
    case Kind::timing: {
      const double err = row.gun_error.value_or(NaN);
      const double lim = row.gun_error_limit.value_or(NaN);
      return err > 0 ? err - lim : err + lim;
    }
    case Kind::depth: {
      const auto [lo, hi] = _depth_band(row);
      const double d = row.depth.value_or(NaN);
      return d > hi ? d - hi : d - lo;
    }
    case Kind::pressure: {
      const double p = row.pressure.value_or(NaN);
      if (is_set(row.low_pressure_limit) && p < *row.low_pressure_limit)
        return p - *row.low_pressure_limit;
      return p - row.high_pressure_limit.value_or(0.0);
    }
  }
  return NaN;
}

bool limit_bad(const LimitRow& row, std::string_view kind) {
  return bad_of(row, required_kind(kind));
}

LimitMap gun_limit_map(std::span<const LimitRow> rows, std::string_view kind) {
  const Kind k = required_kind(kind);
  LimitMap out;

  // Rows and columns: the distinct guns ascending, the distinct (line, shot
  // point) pairs by line name (byte order) and then shot point.
  std::vector<std::pair<std::string_view, double>> cols;
  cols.reserve(rows.size());
  for (const auto& r : rows) {
    out.guns.push_back(r.gun_number);
    cols.emplace_back(r.line_name, r.shot_point);
  }
  std::sort(out.guns.begin(), out.guns.end());
  out.guns.erase(std::unique(out.guns.begin(), out.guns.end()), out.guns.end());
  auto col_less = [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;
  };
  std::sort(cols.begin(), cols.end(), col_less);
  cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
  out.shot_points.reserve(cols.size());
  for (const auto& c : cols) out.shot_points.push_back(c.second);

  std::unordered_map<long long, Eigen::Index> gun_index;
  for (std::size_t i = 0; i < out.guns.size(); ++i)
    gun_index.emplace(out.guns[i], static_cast<Eigen::Index>(i));
  out.values = Matrix::Constant(static_cast<Eigen::Index>(out.guns.size()),
                                static_cast<Eigen::Index>(cols.size()), NaN);

  for (const auto& r : rows) {
    const auto c = limit_closeness(r, kind);
    if (!c) continue;
    ++out.n;
    double v;
    if (bad_of(r, k)) {
      ++out.n_bad;
      v = std::min(std::max(*c, OUTSIDE_FLOOR), colormaps::LIMIT_CLIP);
      if (!out.worst || *c > out.worst->c)
        out.worst = Worst{r.gun_number, r.shot_point, *c, _outside_by(r, kind)};
    } else {
      v = std::min(*c, INSIDE_CEIL);
      if (!out.nearest || *c > out.nearest->c)
        out.nearest = Nearest{r.gun_number, r.shot_point, *c};
    }
    const auto col =
        std::lower_bound(cols.begin(), cols.end(),
                         std::pair<std::string_view, double>(r.line_name, r.shot_point), col_less) -
        cols.begin();
    out.values(gun_index.at(r.gun_number), static_cast<Eigen::Index>(col)) = v;
  }
  return out;
}

std::string _gun_limit_subtitle(const LimitMap& m, std::string_view kind) {
  const Kind k = required_kind(kind);
  const std::string unit = unit_of(k);
  if (m.n_bad != 0 && m.worst) {
    const Worst& w = *m.worst;
    return fmt::format("{} of {} readings outside limits · worst {} {} (G{}, SP {})", m.n_bad, m.n,
                       fmt_signed(w.outside_by, k), unit, w.gun, pyfmt::format_g(w.sp, 6));
  }
  std::string text = fmt::format("all {} readings inside limits", m.n);
  if (m.nearest) {
    const Nearest& near = *m.nearest;
    text += fmt::format(" · nearest a limit: {} % of it (G{}, SP {})",
                        pyfmt::format_fixed(std::min(near.c, 1.0) * 100.0, 0), near.gun,
                        pyfmt::format_g(near.sp, 6));
  }
  return text;
}

std::string _gun_range_text(std::vector<long long> guns) {
  std::sort(guns.begin(), guns.end());
  if (guns.empty()) return "–";
  bool run = guns.size() > 2;
  for (std::size_t i = 1; run && i < guns.size(); ++i) run = guns[i] == guns[i - 1] + 1;
  if (run) return fmt::format("{}-{}", guns.front(), guns.back());
  std::string out;
  for (std::size_t i = 0; i < guns.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(guns[i]);
  }
  return out;
}

}  // namespace qv::limit_map
