// The one definition of a bad shot. For every shot point that a source shot
// on a line it decides whether the shot is bad under the contract and why:
// enough guns out of tolerance, a dead source, a nav mask that matched no
// source, a broken firing rule, or a slot of the line's own shot-point grid on
// which nothing was recorded. The live warning, the End of Line verdict, SP
// Quality and the shot-management findings all classify through here.
//
// Pure functions over rows (`shot_data` rows as JSON objects); nothing is
// caught: a row without a column a step needs, or a shot point that is no
// number, fails the call (std::out_of_range / std::invalid_argument).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>

#include "core/qc/spec_check.h"
#include "core/qc/spec_check_rules.h"

namespace qv::spec_check {

// The rows that the classification reads of a line's gathered data.
struct LineRows {
  std::span<const Json> gun_rows;   // gun numbers from 1, in arrival order
  std::span<const Json> shot_rows;  // gun number 0, in arrival order: one entry each
};

// The source key of a shot row.
using RowSource = std::function<long long(const Json& row)>;

// Classifies every shot row of `data` per (line, source key), each sequence
// ascending by SP. Keys are configured source ids when any shot row carries a
// source id, else the stored nav masks. `config` is the merged setting; its
// `criteria` switch each reason. `source_key_map` (home source id -> stored
// key) replaces the derived one in mask space. A non-zero `sp_increment`
// fills in the missed slots of each line's own grid (as "missing" when that
// criterion is on); `planned` keeps slots the preplot does not plan out.
Classified classify_bad_shots(
    const LineRows& data, const SpecCheckConfig& config, const GunMap& gun_map = {},
    const std::optional<std::map<long long, long long>>& source_key_map = {},
    std::optional<double> sp_increment = std::nullopt, const PlannedFn& planned = {});

// Fills each line's sequences of `out` out to the line's own shot-point grid:
// one entry per slot without a shot row, charged to the source whose turn it
// was in the line's firing cycle, or to every source of the line when the
// cycle cannot say. The interval comes from the line's own SPs, never from
// `sp_increment`. A line whose grid would exceed MAX_GRID_SLOTS is left as it
// is and listed in `out.wide_grids`.
void _add_missing_slots(Classified& out, std::span<const Json> shot_rows,
                        std::optional<double> sp_increment, bool mark_bad,
                        const RowSource& row_source = {}, const PlannedFn& planned = {});

// The whole check of a line's gathered data: classification, then the verdict
// of every line.
std::map<std::string, LineVerdict> run_spec_check(
    const LineRows& data, const SpecCheckConfig& config, const GunMap& gun_map = {},
    const std::optional<std::map<long long, long long>>& source_key_map = {},
    std::optional<double> sp_increment = std::nullopt, const PlannedFn& planned = {});

}  // namespace qv::spec_check
