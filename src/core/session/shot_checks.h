// The per-shot checks of the live feed that need no window: the shot's nav
// mask against the configured sources (a partial mask is counted apart from a
// mismatch, each file once per session), then its shot point against the
// line's earlier shots for missed shots, with the preplot deciding which of
// the skipped points were planned at all.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/app/monitoring_texts.h"
#include "core/common/pyjson.h"
#include "core/survey/survey_stats.h"

namespace qv::monitoring {

struct ShotCheckContext {
  std::set<long long> expected_nav_masks;
  // Nav mask id -> source id, as the source configuration maps full masks.
  std::vector<std::pair<long long, long long>> mask_to_source;
  // The project's `sp_increment`: the tracking runs only when it is set and non-zero.
  std::optional<double> sp_increment;
  // The loaded preplot, or none (not loaded yet, or the project has none).
  survey_stats::PreplotLookup* preplot = nullptr;
};

struct ShotCheckOutcome {
  std::vector<std::string> log;  // in the order said
  bool label_changed = false;
  // Missed shots left after the preplot, on `line`; 0 for none.
  long long missed = 0;
  std::string line;
};

// The mask id of the decoded headers' "external" → "general_info" →
// "active_string_mask", or nullopt.
std::optional<long long> header_mask_id(const Json& headers);

// Runs the mask and shot-point checks of one decoded file on the session's tally.
ShotCheckOutcome check_shot(QcTally& tally, const std::string& filepath, const Json& headers,
                            const ShotCheckContext& ctx);

}  // namespace qv::monitoring
