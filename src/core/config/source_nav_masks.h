// The nav masks of a source configuration: the table that says which nav mask
// identifies which source (each source only by its full mask: every active
// sub-array firing together), and the plain-text report that the source tree's
// "Test Nav Masks" command shows.
//
// Pure functions: no state, no file, no toolkit; any thread may call them.
// They throw std::invalid_argument for a configuration whose active sub-array
// ids cannot form a nav mask (below 1, or above 64) and for the shapes the
// normaliser rejects.
#pragma once

#include <string>
#include <vector>

#include "core/common/pyjson.h"
#include "core/config/source_config.h"

namespace qv::source_nav_masks {

// Sub-array ids above this have no bit in any mask the system can hold.
constexpr long long MAX_SUBARRAY_ID = 64;

// `compute_nav_masks`: {nav mask text: source id}, one entry per source with
// an active sub-array, in configuration order; sources with the same full
// mask share one entry, named after the later source, at the earlier place.
// Keys are upper-case hexadecimal, at least four digits ("0003", "10000").
Json compute_nav_masks(const SourceConfig& config);
Json compute_nav_masks(const Json& source_config);

// `build_nav_mask_report`: the report's lines, without line terminators.
std::vector<std::string> build_nav_mask_report(const SourceConfig& config);
std::vector<std::string> build_nav_mask_report(const Json& source_config);

}  // namespace qv::source_nav_masks
