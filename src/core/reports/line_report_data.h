// The data of one or more survey lines as the End of Line report, the spec
// check's SP Quality analysis and the shot management read it: the stored gun
// rows and shot-level rows, the Off-Line shots that belong to those lines
// folded in, and the figures every reader needs first (shot points, guns,
// sources, counts, first and last shot).
//
// Every call reads the database afresh through the caller's thread's read
// connection and keeps nothing; any thread may call. A failing read of the
// lines' own rows reaches the caller; a failing read of the Off-Line shots
// only leaves them out.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/common/timefmt.h"
#include "core/config/id_map.h"
#include "core/config/source_maps.h"
#include "core/qc/spec_check_classify.h"

namespace qv {
class ProjectDatabase;
}

namespace qv::line_report_data {

// The stored rows of the named lines and their first figures. Rows are
// `shot_data` rows with every column, keyed by column name.
struct LineData {
  std::vector<Json> gun_rows;   // gun number > 0, in storage order, then the folded Off-Line rows
  std::vector<Json> shot_rows;  // gun number 0, the same way; never filtered by gun
  std::vector<double> shot_points;  // distinct, ascending, over both lists
  std::vector<long long> guns;      // distinct gun numbers of gun_rows, ascending
  std::vector<long long> sources;   // distinct stored source keys over both lists, ascending
  long long n_shots = 0;            // distinct (line, shot point) pairs
  long long n_gun_fires = 0;        // gun rows with triggered = 1
  std::string first_time;           // the stored shot_time of the first shot, or ""
  std::string last_time;
  std::optional<double> first_sp;
  std::optional<double> last_sp;

  // The two lists as the bad-shot classification reads them.
  spec_check::LineRows rows() const { return {gun_rows, shot_rows}; }
};

// The rows of `line_names` (off-line markers dropped unless they are all there
// is), with the Off-Line shots that belong to them folded in, relabelled.
// With `active_guns`, only those guns' rows stay in gun_rows. An empty list of
// names reads nothing.
LineData gather_line_data(ProjectDatabase& db, const std::vector<std::string>& line_names,
                          const std::optional<std::set<long long>>& active_guns = std::nullopt);

// The same, with gun_rows and guns limited to the guns that triggered at least
// once among the lines' gun rows; every other figure is the unrestricted one.
LineData gather_line_data_triggered(ProjectDatabase& db,
                                    const std::vector<std::string>& line_names);

// Guns switched on (with their sub-array) under at least one source; nullopt
// for an absent or empty map, which means no filtering.
std::optional<std::set<long long>> active_gun_numbers(
    const IdMap<IdMap<source_maps::GunRecord>>& gun_map);

// The guns of rows whose `triggered` equals 1.
std::set<long long> triggered_gun_numbers(std::span<const Json> gun_rows);

// A stored shot time as a time point: ISO 8601 first, then the header forms
// "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y/%m/%d %H:%M:%S",
// "%d-%m-%Y %H:%M:%S", "%d/%m/%Y %H:%M:%S" and "%Y%m%d %H%M%S" (day first in
// the fourth and fifth). A time with a UTC offset is taken at that instant.
// nullopt for null, empty, blank or 0 values and for text that is no time.
std::optional<timefmt::TimePoint> _parse_shot_time(const Json& s);

// The project's Off-Line shots whose time puts them on one of `line_names`,
// relabelled with that line: (gun rows, shot rows). Two empty lists when the
// project has no Off-Line shot or when reading them fails.
std::pair<std::vector<Json>, std::vector<Json>> _off_line_rows_for(
    ProjectDatabase& db, const std::vector<std::string>& line_names);

}  // namespace qv::line_report_data
