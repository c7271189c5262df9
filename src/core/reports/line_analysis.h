// SP Quality's reading of one stored line: the line's data gathered as the End
// of Line report gathers it, the project's plan lookup when an SP increment is
// set, and the spec check's analysis of the result. It lives with the report
// data because it reads the database through that gathering; the analysis
// itself is spec_check_viewer's.
//
// Reads only; runs on its caller's thread (the SP Quality viewer calls it on a
// worker thread). A failing database read reaches the caller.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/qc/spec_check_viewer.h"
#include "core/reports/line_report_data.h"

namespace qv {
class ProjectDatabase;
}

namespace qv::spec_check {

// The project's preplot test for the gathered lines, or an empty function when
// the project has no plan to ask. Called only when an SP increment is set.
using PlanLookupFor =
    std::function<PlannedFn(ProjectDatabase& db, const line_report_data::LineData& data)>;

// Gathers `line` (guns that triggered at least once), classifies it with the
// merged `cfg` and judges it. `sp_increment` set and not zero fills in the
// missed slots of the line's own grid, asking `plan_for` which are planned.
LineAnalysis compute_line_analysis(ProjectDatabase& db, const std::string& line,
                                   const SpecCheckConfig& cfg, const GunMap& gun_map = {},
                                   std::optional<double> sp_increment = std::nullopt,
                                   const PlanLookupFor& plan_for = {});

}  // namespace qv::spec_check
