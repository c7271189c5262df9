// The contract's bad-shot rules: consecutive bad shots, two sliding windows and
// the whole-line percentage. This module holds the judgement of one set of
// figures (`rule_states`), the figures over one source's shot sequence, the
// live tracker that keeps the same figures shot by shot, and the verdict of a
// classified line (`evaluate`). The live warning and the End of Line verdict
// judge a line by this one definition.
//
// Limits come from the typed, validated SpecCheckConfig (spec_check.h), never
// from the raw setting. A shot sequence is one source's entries on one line in
// ascending SP order, missed grid slots included; positions in it are the
// source's turns on the line's grid, never SP arithmetic.
//
// The free functions are pure; a LiveSpecTracker keeps state and takes no lock
// (one thread, the GUI thread's shot feed).
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/qc/spec_check.h"

namespace qv::spec_check {

// ---- entries and classified lines ----------------------------------------------------------

// One shot point of one source: bad under the contract, and why (reason keys,
// each once; empty when good).
struct BadShotEntry {
  double sp = 0.0;
  bool bad = false;
  std::vector<std::string> reasons;
  bool operator==(const BadShotEntry&) const = default;
};

// (line name, source key) of one shot sequence.
using SequenceKey = std::pair<std::string, long long>;

// A line whose missed grid slots were not filled in: its grid from the first
// to the last recorded SP would exceed MAX_GRID_SLOTS, which only a corrupt
// shot point makes.
struct WideGrid {
  std::string line_name;
  double first_sp = 0.0;
  double last_sp = 0.0;
  double interval = 0.0;
  double n_slots = 0.0;  // the grid's length at that interval
  bool operator==(const WideGrid&) const = default;
};

// The shot sequences of one or more lines, keyed by (line, source key), in the
// order each key was first made.
class Classified {
 public:
  // Lines whose missed slots could not be filled (see WideGrid), in line order.
  std::vector<WideGrid> wide_grids;

  using value_type = std::pair<SequenceKey, std::vector<BadShotEntry>>;

  // The sequence of `key`, made empty at the end when new.
  std::vector<BadShotEntry>& operator[](const SequenceKey& key);
  const std::vector<BadShotEntry>* find(const SequenceKey& key) const;
  std::size_t size() const { return seqs_.size(); }
  bool empty() const { return seqs_.empty(); }
  auto begin() { return seqs_.begin(); }
  auto end() { return seqs_.end(); }
  auto begin() const { return seqs_.begin(); }
  auto end() const { return seqs_.end(); }

 private:
  struct KeyHash {
    std::size_t operator()(const SequenceKey& k) const;
  };
  std::vector<value_type> seqs_;
  std::unordered_map<SequenceKey, std::size_t, KeyHash> index_;
};

// ---- figures over one sequence ----------------------------------------------------------------

// Inclusive position spans (first, last) into one sequence.
using Span = std::pair<long long, long long>;

// The three sliding rules, in the order that names a patch's rules.
inline constexpr std::array<std::string_view, 3> _RULE_ORDER = {"consecutive", "window1",
                                                                "window2"};

// The longest run of consecutive bad entries (0 for none).
long long _longest_bad_run(std::span<const BadShotEntry> seq);
// Every maximal run of bad entries of at least `threshold`, in order.
std::vector<Span> _runs_of_bad(std::span<const BadShotEntry> seq, long long threshold);
// The most bad entries in any window of `win_len` consecutive entries; a
// sequence shorter than the window is one window. A length below 1 counts as 1.
long long _max_bad_in_window(std::span<const BadShotEntry> seq, long long win_len);
// The windows holding at least `max_bad` bad entries, merged where they
// overlap or touch; none when `max_bad` is 0 or less.
std::vector<Span> _window_violations(std::span<const BadShotEntry> seq, long long win_len,
                                     long long max_bad);

struct RuleSpan {
  long long first = 0;
  long long last = 0;
  std::string rule;
};
struct RulePatch {
  long long first = 0;
  long long last = 0;
  std::vector<std::string> rules;  // in _RULE_ORDER order
  bool operator==(const RulePatch&) const = default;
};
// Rule spans merged across rules where they overlap or touch.
std::vector<RulePatch> _merge_rule_spans(std::vector<RuleSpan> spans);

// ---- judging the rules --------------------------------------------------------------------------

// The worst figures of the three sliding rules.
struct RuleFigures {
  long long consecutive = 0;
  long long window1 = 0;
  long long window2 = 0;
  bool operator==(const RuleFigures&) const = default;
};

// One rule's judgement.
struct RuleState {
  std::string rule;    // "consecutive", "window1", "window2" or "percent"
  double limit = 0.0;  // a count for the sliding rules, a percentage for "percent"
  double worst = 0.0;  // the figure; for "percent" rounded to 2 decimals
  bool passed = true;
  std::string detail;  // the operator's one-line explanation
  bool operator==(const RuleState&) const = default;
};

// The four rules, in the order consecutive, window1, window2, percent. A
// sliding rule passes while its figure is below its limit; the percentage
// passes at its limit, judged unrounded.
std::array<RuleState, 4> rule_states(const RuleFigures& worst, double bad_pct,
                                     const SpecCheckConfig& cfg);

// ---- the live tracker -------------------------------------------------------------------------

// A rule that broke or (the percentage only) recovered while a line was shot.
struct LiveSpecEvent {
  RuleState rule;
  std::string line;
  long long source = 0;      // the source of the entry whose recording raised it
  std::string state;         // "failed" or "recovered"
  std::optional<double> sp;  // set by the caller: the shot point of that entry
  bool operator==(const LiveSpecEvent&) const = default;
};

// Judges the four rules shot by shot. The sliding rules latch per line and
// source; the percentage rule stays silent until the line has more entries
// than 100 / limit, then fails and recovers with the line. Missing grid slots
// are charged to the source whose turn it was once the firing cycle has been
// seen LIVE_CYCLES_BEFORE_TRUST times, else to every source seen. Memory per
// line and source is bounded by the longer window.
class LiveSpecTracker {
 public:
  explicit LiveSpecTracker(const SpecCheckConfig& config = DEFAULT_CONFIG);
  // A stored `spec_check` value, merged first.
  explicit LiveSpecTracker(const Json& stored);

  void reset();
  // One classified shot that fired.
  std::vector<LiveSpecEvent> add(const std::string& line, long long source, bool bad);
  // `n` missing shots of one source (at most MAX_GAP_SLOTS are charged).
  std::vector<LiveSpecEvent> add_missing(const std::string& line, long long source, long long n);
  // `n` missing grid slots of a line, before the shot that revealed them (at
  // most MAX_GAP_SLOTS are charged: a wider gap is a corrupt shot point).
  std::vector<LiveSpecEvent> add_gap(const std::string& line, long long n);

  std::vector<std::string> failing_rules(const std::string& line) const;
  std::vector<std::string> failing_lines() const;

  const SpecCheckConfig& cfg() const { return cfg_; }
  long long window1() const { return w1_; }
  long long window2() const { return w2_; }
  double pct_floor() const { return pct_floor_; }
  // The line's firing history, oldest first (nullopt: a missing slot).
  std::vector<std::optional<long long>> history(const std::string& line) const;

 private:
  struct SourceState {
    std::string line;
    long long source = 0;
    std::deque<bool> ring;
    long long run = 0;
    RuleFigures worst;
    std::array<bool, 3> reported{};  // by _RULE_ORDER
  };
  struct LineState {
    long long n_shots = 0;
    long long n_bad = 0;
    bool percent_failing = false;
  };
  struct KeyHash {
    std::size_t operator()(const SequenceKey& k) const;
  };

  void _push_slot(const std::string& line, std::optional<long long> source);
  std::vector<LiveSpecEvent> _record(const std::string& line, long long source, bool bad);

  SpecCheckConfig cfg_;
  long long w1_ = 1;
  long long w2_ = 1;
  std::size_t maxlen_ = 1;
  double pct_floor_ = 1.0;
  std::vector<SourceState> src_;  // in creation order
  std::unordered_map<SequenceKey, std::size_t, KeyHash> src_index_;
  std::map<std::string, LineState> line_;
  std::vector<std::string> order_;
  std::map<std::string, std::deque<std::optional<long long>>> slots_;
};

// ---- the line verdict ---------------------------------------------------------------------------

struct RuleViolation {
  long long source = 0;
  std::string rule;
  double first_sp = 0.0;
  double last_sp = 0.0;
  long long n_bad = 0;
  bool operator==(const RuleViolation&) const = default;
};
struct ViolationPatch {
  long long source = 0;
  std::vector<std::string> rules;
  double first_sp = 0.0;
  double last_sp = 0.0;
  long long n_bad = 0;
  bool operator==(const ViolationPatch&) const = default;
};
struct AcceptableRange {
  long long source = 0;
  double first_sp = 0.0;
  double last_sp = 0.0;
  long long n_shots = 0;
  bool operator==(const AcceptableRange&) const = default;
};
struct SourceFigures {
  long long n_shots = 0;
  long long n_bad = 0;
  double bad_percent = 0.0;
  bool operator==(const SourceFigures&) const = default;
};

// One line judged against the four rules.
struct LineVerdict {
  bool passed = true;
  std::array<RuleState, 4> rules;
  std::vector<RuleViolation> violations;  // by (source, first SP)
  std::vector<ViolationPatch> violation_patches;
  std::vector<AcceptableRange> acceptable_ranges;  // by (first SP, source)
  double bad_percent = 0.0;                        // rounded to 2 decimals
  long long n_bad = 0;
  long long n_shots = 0;
  std::map<long long, SourceFigures> per_source;
};

// One verdict per line of the classification, lines by name.
std::map<std::string, LineVerdict> evaluate(const Classified& bad_by_source,
                                            const SpecCheckConfig& config = DEFAULT_CONFIG);

}  // namespace qv::spec_check
