// The toolkit-free half of the General Settings dialog: how stored values
// become what its controls show, how the controls become the stored values
// that OK writes, the texts the dialog composes, and the checks that refuse
// an entry before anything is written.
//
// Pure functions over values handed in: no database, no file, no state; any
// thread may call them. Composed records keep the field order in which they
// are stored.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/pyjson.h"
#include "core/config/channel_sets.h"
#include "core/qc/spec_check.h"

namespace qv::general_settings {

// ---- plain stored values as a control shows them -----------------------------------

// A stored number (or numeric text) as a real; `fallback` for anything else.
double stored_real(const Json& stored, double fallback);
// The same cut to a whole number and held within lo..hi (a spin box's range).
int stored_whole(const Json& stored, int fallback, int lo, int hi);

// ---- Channel Sets ----------------------------------------------------------------------

// The table's rows: set numbers 1 to SET_COUNT.
inline constexpr int SET_COUNT = 5;

// What OK returns for one table row. A field the user did not change (its
// control shows what it showed when the dialog opened) comes back as given,
// even when the control could not show it (1200 channels in a box that ends
// at 999); a changed field comes back as the control shows it now.
ChannelSet returned_channel_set(const ChannelSet& given, const ChannelSet& shown_at_open,
                                const ChannelSet& shown_now);

// ---- Hydrophone QC choices -----------------------------------------------------------

// One entry of a choice box: its text and its data (none: the active set).
struct SetChoice {
  std::string text;
  std::optional<long long> set;
  bool operator==(const SetChoice&) const = default;
};

// "Active set", then every set with channels and a sample interval, in
// ascending set number: "2 — 90 ch, 512 ms, 0.1 ms".
std::vector<SetChoice> hq_set_choices(const ChannelSets& sets);
// The entry whose data is `stored`; 0 ("Active set") when none is.
std::size_t choice_index(const std::vector<SetChoice>& choices, std::optional<long long> stored);

struct PolarityChoice {
  std::string_view text;
  std::string_view polarity;
};
inline constexpr std::array<PolarityChoice, 3> POLARITY_CHOICES = {{
    {"SEG marine (negative)", "seg"},
    {"Positive", "positive"},
    {"Auto", "auto"},
}};
// The entry of the exact polarity text; 0 for any other.
std::size_t polarity_index(std::string_view polarity);

// ---- composed stored values ---------------------------------------------------------

// The "spec_check" value of the Shot Points tab: thirteen fields, the
// criteria without "missing" (every reader takes it as true). `shown` holds
// the controls: its criteria tb_sync / fire_spread are the "Count as bad
// shot" ticks, which count only while their rule is shown.
Json spec_check_value(const spec_check::SpecCheckConfig& shown);

// The neighbour-watch controls.
struct NeighbourWatchEdit {
  long long lookback_shots = 5;
  long long listen_shots = 5;
  long long share_pct = 50;
  bool sound = true;
  bool operator==(const NeighbourWatchEdit&) const = default;
};
// What the group shows while the neighbour watch is not part of the system.
inline constexpr NeighbourWatchEdit NEIGHBOUR_FALLBACK{};
// The controls of a merged "neighbour_watch" value.
NeighbourWatchEdit neighbour_shown(const Json& merged);
// The merged value with the four edited fields replaced; "enabled" and
// anything else of `merged` stay.
Json neighbour_watch_value(Json merged, const NeighbourWatchEdit& edit);

// The drift QC controls: the share of a gun's limit in whole percent.
struct DriftEdit {
  bool enabled = false;
  long long percent = 30;
  long long baseline_shots = 30;
  bool operator==(const DriftEdit&) const = default;
};
// What the group shows while the drift service is not part of the system.
inline constexpr DriftEdit DRIFT_FALLBACK{};
// A fraction as the nearest whole percent, an exact half to the even one
// (0.125 -> 12); 0 for a value that is not a finite number.
long long percent_of_fraction(double fraction);
// The controls of a merged "drift_qc" value.
DriftEdit drift_shown(const Json& merged);
// The merged value with "enabled", "min_fraction" (percent / 100) and
// "baseline_shots" replaced; the tuning fields stay.
Json drift_qc_value(Json merged, const DriftEdit& edit);

// ---- texts ------------------------------------------------------------------------------

// "Last backup: 2025-03-01 14:05 UTC, 2.5 MB" from a "db_backup_last"
// record, or "Last backup: none yet".
std::string last_backup_text(const Json& last);

inline constexpr std::string_view DETECT_TITLE = "Detect SP Increment";
inline constexpr std::string_view DETECT_NO_DATABASE = "No project database is open.";
inline constexpr std::string_view DETECT_NO_LINES = "No shot data recorded yet for this project.";
inline constexpr std::string_view DETECT_NOT_ENOUGH =
    "Not enough consistent data to detect an increment.";
// The statement that reads the shot-level shot points of `lines` lines in
// storage order, one "?" per line.
std::string sp_points_sql(std::size_t lines);
// The message of a detection: the increment and direction, or DETECT_NOT_ENOUGH.
std::string detect_sp_message(const std::optional<spec_check::SpInterval>& detected);

// ---- the source tree check ----------------------------------------------------------

// One item of the source tree as typed: its kind ("source", "subarray",
// "gun"), its ID text, its NFH Channels text (guns) and the items below it.
struct TreeEntry {
  std::string kind;
  std::string id_text;
  std::string nfh_text;
  std::vector<TreeEntry> children;
};

// The first entry, in tree order, that reading the tree would drop or
// misread, with the child indices leading to it from the top level.
struct TreeProblem {
  std::vector<std::size_t> path;
  std::string message;
  bool operator==(const TreeProblem&) const = default;
};

inline constexpr std::string_view TREE_CHECK_TITLE = "Source Configuration";

// An ID that is not a whole number, two items of one parent with the same
// ID, or an NFH Channels part that is neither a channel number nor a range:
// each would lose or merge an item silently when the tree is read.
std::optional<TreeProblem> check_source_tree(const std::vector<TreeEntry>& sources);

}  // namespace qv::general_settings
