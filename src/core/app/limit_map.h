// How far each gun reading sits towards its limit (its closeness: 0 at
// nominal, 1 at the limit, above 1 outside), and the gun × shot-point matrix
// of one source's readings judged that way, the limit map that the End of
// Line report draws per source and metric and that the live heat view builds
// from the readings on view, so that a live and a stored reading are judged
// by one rule. The side of 1 a reading falls on is decided by the spec_check
// tolerance predicates alone; the closeness only sets how far from 0
// or 1 it lies.
//
// Pure functions; any thread. Metric kinds are "timing", "depth" and
// "pressure"; another kind is an invalid argument to the map and the
// subtitle (std::invalid_argument) and has no closeness.
#pragma once

#include <Eigen/Core>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::limit_map {

// Rows are guns, columns shot points; NaN is an empty cell.
using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// One gun's reading of one shot with the limits its header gave, in the
// names of a stored gun row. A limit of nullopt or 0 is not set; a reading
// of nullopt is none (depth and pressure also at 0 or below).
struct LimitRow {
  std::string line_name;  // "" for none
  double shot_point = 0.0;
  long long gun_number = 0;
  std::optional<double> gun_error;        // ms, signed
  std::optional<double> gun_error_limit;  // ms
  std::optional<double> depth;            // m
  std::optional<double> nominal_depth;    // m
  std::optional<double> shallow_depth_tol;
  std::optional<double> deep_depth_tol;
  std::optional<double> pressure;  // psi
  std::optional<double> low_pressure_limit;
  std::optional<double> high_pressure_limit;
};

struct Worst {
  long long gun = 0;
  double sp = 0.0;
  double c = 0.0;           // closeness, not clipped
  double outside_by = 0.0;  // signed distance beyond the broken limit
};

struct Nearest {
  long long gun = 0;
  double sp = 0.0;
  double c = 0.0;
};

struct LimitMap {
  std::vector<long long> guns;      // ascending; row i is guns[i]
  std::vector<double> shot_points;  // column order: by line name, then shot point
  Matrix values;                    // drawn closeness; NaN where nothing was judged
  long long n = 0;                  // readings judged
  long long n_bad = 0;              // of those, outside the limits
  std::optional<Worst> worst;       // the bad reading furthest out
  std::optional<Nearest> nearest;   // the good reading nearest its limit
};

// Closeness of a good reading is drawn at most at this, of a bad one at least
// at OUTSIDE_FLOOR (and at most LIMIT_CLIP), so that the colour scale's step
// at 1 always tells the two apart.
inline constexpr double INSIDE_CEIL = 0.999999;
inline constexpr double OUTSIDE_FLOOR = 1.000001;

// The depth band (lo, hi) in m that the depth predicate judges with.
std::pair<double, double> _depth_band(const LimitRow& row);

// Closeness of one reading, or nullopt where there is no reading or no limit
// to measure against (and for an unknown kind).
std::optional<double> limit_closeness(const LimitRow& row, std::string_view kind);

// Signed distance beyond the limit that a bad reading broke, in the metric's
// unit: late, deep and high positive; early, shallow and low negative.
double _outside_by(const LimitRow& row, std::string_view kind);

// Whether the metric's predicate calls the row's reading bad.
bool limit_bad(const LimitRow& row, std::string_view kind);

// The map of one source's rows. Every gun and every (line, shot point) of
// the rows has its row and column, judged or not; a later row for the same
// cell overwrites the earlier value, and both are counted.
LimitMap gun_limit_map(std::span<const LimitRow> rows, std::string_view kind);

// The summary line under a limit heat map: "3 of 120 readings outside limits
// · worst +0.25 m (G4, SP 1200)" or "all 120 readings inside limits · nearest
// a limit: 85 % of it (G2, SP 1234)".
std::string _gun_limit_subtitle(const LimitMap& m, std::string_view kind);

// Gun numbers as a range ("1-3", for more than two consecutive numbers), a
// list ("11, 12") or "–" for none.
std::string _gun_range_text(std::vector<long long> guns);

}  // namespace qv::limit_map
