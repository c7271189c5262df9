// SP Quality: where a line went out of the contract's bad-shot spec and which
// shot-point ranges remain acceptable. This is the half that does not touch
// the screen: the analysis of a line's gathered rows (classification and
// verdict in one pass), the bad shots by reason, and the plain-text summary
// the crew copies into a log. The database read that feeds it is
// `compute_line_analysis` (reports/line_analysis.h); the window is
// qt/qc/spec_check_viewer.
//
// Pure functions; any thread may call them.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/qc/spec_check_classify.h"
#include "core/qc/spec_check_rules.h"

namespace qv::spec_check {

// The viewer's colours and the number of tracks beyond which its figure grows
// no taller.
inline constexpr std::string_view _GOOD = "#81c784";
inline constexpr std::string_view _BAD = "#e57373";
inline constexpr std::string_view _TRACK = "#4fc3f7";
inline constexpr std::string_view _MISSING = "#ff8a65";
inline constexpr int _MAX_TRACKS_FOR_HEIGHT = 12;

// Reason key -> bad shots, in the order each reason was first met.
using ReasonCounts = std::vector<std::pair<std::string, long long>>;

// Everything the viewer draws of one line.
struct LineAnalysis {
  Classified classified;               // the whole classification, missed slots in place
  std::optional<LineVerdict> verdict;  // absent: the line has no shot data
  std::vector<long long> sources;      // the line's source keys, ascending
  std::vector<double> missing_sps;     // distinct SPs of "missing" entries, ascending
  ReasonCounts reason_counts;
  bool keys_are_ids = false;  // keys are configured source ids (else nav masks)
};

// Classifies the gathered rows once and judges `line` by the merged `cfg`
// (its `enabled` switch is not read). A non-zero `sp_increment` fills in the
// missed slots of the line's own grid; `planned` keeps unplanned ones out.
LineAnalysis analyse_line(const LineRows& data, const std::string& line, const SpecCheckConfig& cfg,
                          const GunMap& gun_map = {},
                          std::optional<double> sp_increment = std::nullopt,
                          const PlannedFn& planned = {});

// The line's bad shots by reason; a shot bad for two reasons counts under both.
ReasonCounts reason_counts(const Classified& classified, const std::string& line);

// A run of SPs with a constant step: (first, last, count).
struct ContiguousRange {
  double first = 0.0;
  double last = 0.0;
  long long count = 0;
  bool operator==(const ContiguousRange&) const = default;
};
// SPs (any order) cut greedily from the lowest into runs of a constant step.
std::vector<ContiguousRange> _contiguous_ranges(std::vector<double> sps);

// The display label of a source key; absent: "source <key>".
using SourceLabel = std::function<std::string(long long)>;

// The plain-text report of a line: verdict, the four rules, bad shots by
// reason, acceptable ranges, violations, missed shot points, and the lines
// whose missed shots could not be checked (a corrupt shot point). Lines joined
// by "\n", none after the last. "No shot data for this line." without a verdict.
std::string summary_text(const LineVerdict* verdict, long long min_good_run,
                         const std::vector<double>& missing_sps = {}, const SourceLabel& label = {},
                         const ReasonCounts* reason_counts = nullptr,
                         std::span<const WideGrid> unchecked = {});

}  // namespace qv::spec_check
