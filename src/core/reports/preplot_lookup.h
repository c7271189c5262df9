// The project's plan lookup: its SPS preplot as a PreplotLookup on which the
// recorded shots of the report's lines (or none, for the live feed) are
// noted. No lookup when the project has no preplot or it cannot be read.
#pragma once

#include <functional>
#include <optional>

#include "core/common/pyjson.h"
#include "core/reports/line_report_data.h"
#include "core/survey/survey_stats.h"

namespace qv::line_report_data {

// `meta`: the stored "preplot" setting (its "points" count gates the read);
// `read_points`: the stored points as [[line, point, easting, northing], ...],
// or none when the database offers none. Any error gives no lookup.
std::optional<survey_stats::PreplotLookup> preplot_lookup_from(
    const Json& meta, const std::function<Json()>& read_points, const LineData* data);

std::optional<survey_stats::PreplotLookup> preplot_lookup(ProjectDatabase& db,
                                                          const LineData* data = nullptr);

}  // namespace qv::line_report_data
