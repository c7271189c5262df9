// The far-field summary logged at Stop: per line, first each source's
// notional-QC verdict counts with their reasons, then each source's measured
// median of every reported far-field metric against its target, so that a
// target the operator set is visibly used.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/pyjson.h"

namespace qv {
class ProjectDatabase;
struct FarFieldRecord;
}  // namespace qv

namespace qv::monitoring {

// One stored far-field row as the far-field and notional-QC summaries read it.
Json far_field_row_json(const FarFieldRecord& rec);

// One metric's line: "     label 61.50 unit | target 60 ±10 % → +2.5 % within tolerance".
// Without figures but with a target: "... — not measured on this line | target ...".
struct MetricFigures {
  std::optional<double> median;
  std::optional<double> target_value;
  double target_tol = 0.0;
  bool target_percent = true;
  std::vector<double> expected_notch;  // "notch_hz" only
};
std::optional<std::string> far_field_metric_line(const std::string& metric, const MetricFigures& f);

// Logs the summary of `line_names` through `log` line by line; nothing when
// far field is off. `rows_of` gives a line's rows (far_field_row_json form).
// An error other than a failing notional-QC summary ends it; lines already
// logged stay.
void far_field_summary(const std::vector<std::string>& line_names, const Json& stored_far_field,
                       const std::function<std::vector<Json>(const std::string&)>& rows_of,
                       const std::function<void(const std::string&)>& log);

// The same over the project database.
void log_far_field_summary(ProjectDatabase& db, const std::vector<std::string>& line_names,
                           const std::function<void(const std::string&)>& log);

}  // namespace qv::monitoring
