// Line names: which sequence number a line name carries, the one order in which
// every list of the project's lines is shown (newest sequence first), the
// off-line marker, the line an off-line shot belongs to, and the keys of End of
// Line report files.
//
// Pure functions on names and setting values; no state, callable from any thread.
// Nothing here fails on any name: an absent, empty or odd name reads as "no
// sequence number" / "not off-line".
//
// The survey figures keep a narrower off-line test of their own
// (qv::survey_stats::is_off_line); the two rules are different on purpose and
// never stand in for each other.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/common/timefmt.h"

namespace qv::line_naming {

// Where the sequence number sits in a line name. `mode` is "auto", "first" or
// "last" (any other word behaves as "auto"); `length` is only meaningful with
// "first"/"last": absent, 0 or below means 4.
struct SeqFormat {
  std::string mode = "auto";
  std::optional<int> length;
  bool operator==(const SeqFormat&) const = default;
};

// The forms of the off-line marker, lower case.
inline constexpr std::array<std::string_view, 3> OFF_LINE_NAMES = {"offline", "off-line",
                                                                   "off line"};
// How many of a line's shot intervals an off-line shot may lie from the line's
// span and still join it.
inline constexpr int OFF_LINE_MAX_INTERVALS = 10;
// The shot interval taken for a line whose cadence is unknown or 0, in seconds.
inline constexpr double OFF_LINE_FALLBACK_INTERVAL_S = 10.0;
// First characters of every End of Line report file name.
inline constexpr std::string_view REPORT_PREFIX = "EndOfLine_";

// The stored `bbt_seq_format` setting ("auto", "first3", "last4", ...) as a
// format. Never fails: null, non-text, empty or malformed values mean auto.
SeqFormat parse_seq_mode(const Json& key);

// The sequence number a name carries (0: none). A digit run too long for 64
// bits reads as UINT64_MAX; `sort_lines` still orders such names by their full
// digits.
std::uint64_t seq_of(std::optional<std::string_view> name,
                     const std::optional<SeqFormat>& seq_format = std::nullopt);

// The names in display order: highest sequence number first, ties by name text
// (code point order). Names stay whole; duplicates and off-line markers stay.
std::vector<std::string> sort_lines(const std::vector<std::string>& names,
                                    const std::optional<SeqFormat>& seq_format = std::nullopt);

// Whether the name is the off-line marker ("Off-Line", "OFFLINE", "off line",
// with white space around and any letter case).
bool is_off_line(std::optional<std::string_view> name);

// The names without off-line markers, in order; all of them when only markers
// are left (a report of off-line shots alone still names its marker).
std::vector<std::string> real_lines(const std::vector<std::string>& names);

// ---- off-line shots --------------------------------------------------------

using TimePoint = timefmt::TimePoint;

// A line's time span: the times of its first and last shot.
struct LineSpan {
  std::string line_name;
  TimePoint first;
  TimePoint last;
};

// The line an off-line shot at time `t` joins, or nullopt. `spans` holds every
// real line of the project in tie-breaking order; `cadence` the seconds per
// shot of each line (missing or 0: OFF_LINE_FALLBACK_INTERVAL_S); only lines in
// `requested` are joined. The shot joins the nearest line in time when that
// line is requested and lies within OFF_LINE_MAX_INTERVALS cadences.
std::optional<std::string> off_line_target(std::optional<TimePoint> t,
                                           const std::vector<LineSpan>& spans,
                                           const std::map<std::string, double>& cadence,
                                           const std::set<std::string>& requested);

// Which requested line each off-line shot (key, time) belongs to, by time alone
// (the order of the shots plays no part). Shots that join nothing are left out;
// a key given twice ends with the line of its last joining occurrence.
template <class Key>
std::map<Key, std::string> assign_off_line_shots(
    const std::vector<std::pair<Key, std::optional<TimePoint>>>& shots,
    const std::vector<LineSpan>& spans, const std::map<std::string, double>& cadence,
    const std::set<std::string>& requested) {
  std::map<Key, std::string> result;
  if (spans.empty() || requested.empty()) return result;
  for (const auto& [key, t] : shots) {
    if (auto line = off_line_target(t, spans, cadence, requested)) result[key] = std::move(*line);
  }
  return result;
}

// ---- End of Line report keys --------------------------------------------------

// The report's real lines joined by "_", with every character that is not a
// Unicode letter or number, "-" or "_" replaced by one "_". No lines: "".
std::string report_key(const std::vector<std::string>& line_names);

// The names among `filenames` that are older reports of the same key:
// REPORT_PREFIX + key (taken literally) + "_" + 8 digits + "_" + 6 digits +
// ".pdf", nothing more, and not equal to `keep`. Touches nothing on disk.
std::vector<std::string> superseded_reports(const std::vector<std::string>& filenames,
                                            std::string_view key, std::string_view keep);

}  // namespace qv::line_naming
