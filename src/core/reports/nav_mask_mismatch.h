// Shots whose nav mask matched no configured source: the report's list of
// them, and the same question asked live for one decoded file.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "core/common/pyjson.h"
#include "core/reports/line_report_data.h"

namespace qv::line_report_data {

// One record per shot row stored with nav_mask_ok = 0, in row order, with the
// keys line_name, filename, shot_point, shot_time, navmask. A row lacking one
// of the columns read throws std::invalid_argument.
std::vector<Json> gather_nav_mask_mismatches(const LineData& data);

// True exactly when there are configured masks, the shot has a readable mask
// and the mask is not one of them (0, nothing fired, is never configured).
bool check_nav_mask_mismatch(std::optional<long long> mask_id,
                             const std::set<long long>* expected_masks);

}  // namespace qv::line_report_data
