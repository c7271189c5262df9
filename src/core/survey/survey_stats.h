// Primitives of the survey figures and the preplot: percentiles and the
// summary of a statistic card; line-name parts and the one key under which
// line and point numbers compare equal; header times read as UTC, hours spread
// over days, a line's grid gaps; the SPS preplot reader; the preplot index and
// its facts; and the preplot lookup that says whether a shot point is planned.
//
// Pure: no database, no file, no state shared between calls. Functions may run
// on any thread; a PreplotLookup is used by one thread at a time. Readers of
// outside text (parse_sps, to_utc, _num, num_key) never fail on any input.
//
// The survey figures keep their own off-line test (is_off_line below); the
// line-name rules of qv::line_naming have a different one on purpose.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/common/timefmt.h"

namespace qv::survey_stats {

using TimePoint = timefmt::TimePoint;

// ---- constants ---------------------------------------------------------------------

// A gap between two lines of at most this many hours is a line change, longer a stop.
inline constexpr double CHANGE_MAX_H = 4.0;
// A gap between shots of one line of at most this many seconds is shooting time.
inline constexpr double HOLD_MIN_S = 60.0;
// The latest line is being shot when its last shot is at most this old.
inline constexpr int LIVE_WITHIN_S = 1800;
// While the latest shot is at most this old, the survey's span runs on to now.
inline constexpr double OPEN_END_H = 12.0;
// A day with at least this many survey hours is a full day.
inline constexpr double FULL_DAY_H = 20.0;
// The share of the median by which the mean must differ to be shown beside it.
inline constexpr double SKEW_FRAC = 0.04;
// The project setting that describes the imported SPS preplot.
inline constexpr std::string_view PREPLOT_KEY = "preplot";
// The shot_brief columns the survey figures read, in the order they take them.
inline constexpr std::array<std::string_view, 9> BRIEF_COLUMNS = {
    "line_name",  "source_number", "shot_point",   "shot_time", "not_fired",
    "timing_bad", "depth_bad",     "pressure_bad", "autofires"};

// A gun finding a shot can carry: its letter, its bit in a shot's finding
// bits, and its word.
struct FindingLetter {
  std::string_view letter;
  int bit;
  std::string_view word;
};
inline constexpr std::array<FindingLetter, 5> LETTERS = {{
    {"n", 1, "Not fired"},
    {"t", 2, "Fire time"},
    {"d", 4, "Depth"},
    {"p", 8, "Pressure"},
    {"a", 16, "Autofire"},
}};

// The word of each line kind that has one; other letters have none.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> KIND_WORD = {{
    {"P", "Prime"},
    {"I", "Infill"},
    {"R", "Reshoot"},
}};
// The order in which line kinds are listed.
inline constexpr std::array<std::string_view, 4> LETTER_ORDER = {"P", "R", "N", "I"};

// The share of a SEG-D line's counted shots that must fall on preplot points
// for the preplot to be trusted for that line, and how many must be counted first.
inline constexpr double MATCH_TRUST = 0.5;
inline constexpr int MATCH_MIN_SHOTS = 2;

// ---- statistics ---------------------------------------------------------------------

// The q-th fraction (0..1) of the values by linear interpolation between
// neighbouring ranks; nullopt for no values. Throws std::invalid_argument
// for q outside 0..1.
std::optional<double> pct(std::span<const double> vals, double q);

// What a statistic card shows. Nothing is rounded; `values` keeps the input
// order.
struct StatSummary {
  double median = 0.0;
  double mean = 0.0;
  double p10 = 0.0;
  double p90 = 0.0;
  double min = 0.0;
  double max = 0.0;
  long long n = 0;
  std::vector<double> values;
};

// The summary of the present values; nullopt when none is present.
std::optional<StatSummary> summary(std::span<const std::optional<double>> vals);
// The same for stored values: numbers, numeric texts (blanks and exponent
// allowed) or nulls. Throws std::invalid_argument on any other entry.
std::optional<StatSummary> summary(const Json& vals);

// Whether the mean lies more than SKEW_FRAC of the median from it (n >= 3).
bool skewed(const std::optional<StatSummary>& s);

// ---- line-name parts ------------------------------------------------------------------

// One text key for a line or point number, so that 1329, 1329.0 and the text
// "1329.00" are one line: whole numbers in plain digits, others as %g; a
// text that is not a number is its stripped self; null is "None".
std::string num_key(double x);
std::string num_key(std::string_view text);
std::string num_key(const char* text);
std::string num_key(const std::string& text);
std::string num_key(const Json& value);

// The parts of a line name such as 1697P1544.
struct LineNameParts {
  std::string line;    // num_key of the source line digits: "1697"
  std::string letter;  // upper case: "P"
  std::string code;    // letter and code digit: "P1"
  std::string seq;     // the sequence digits as written: "544"
  bool operator==(const LineNameParts&) const = default;
};

// Names are stripped first; an absent name reads as the empty text.
std::optional<std::string> line_letter(std::optional<std::string_view> name);
// The source line key: the digits before the letter, or a name of digits only.
std::optional<std::string> line_number(std::optional<std::string_view> name);
std::optional<LineNameParts> line_parts(std::optional<std::string_view> name);
// "seq 544 (P1)", or "" when the name has no parts.
std::string seq_text(std::optional<std::string_view> name);
// "Prime", "Infill", "Reshoot", the bare letter, or "".
std::string kind_of(std::optional<std::string_view> name);
// The gun controller's off-line marker as the survey figures read it:
// "off-line" once lower-cased with "_" and " " read as "-" (so "off_line"
// and "OFF LINE" count, "offline" does not).
bool is_off_line(std::optional<std::string_view> name);

// ---- clock, spreads and grid gaps ----------------------------------------------------------

// A header time ("2026-10-15 03:41:07", also with "T", a fraction or a zone
// letter after the seconds) as naive UTC; with basis "local" (exactly) the
// time is this computer's local time and is converted. nullopt when unreadable.
std::optional<TimePoint> to_utc(std::optional<std::string_view> text,
                                std::string_view basis = "utc");

// Midnight of the time's day.
TimePoint _day_start(TimePoint t);

// Hours per key per day, days by their day start.
using DayHours = std::map<TimePoint, std::map<std::string, double>>;
// Adds the stretch a..b to `acc` under `key`, split at midnights. Nothing
// when a >= b.
void _spread(DayHours& acc, TimePoint a, TimePoint b, const std::string& key);

// Shot points missing inside a line on its own grid (the middle step of its
// sorted distinct points); 0 for fewer than 3 distinct points.
long long grid_missing(std::span<const double> points);

// A field read as a finite decimal number (sign, point, exponent; surrounding
// white space ignored), or nullopt: no commas, units, words, inf or NaN.
std::optional<double> _num(std::string_view s);
std::optional<double> _num(const Json& s);

// ---- SPS preplot reader --------------------------------------------------------------------

inline constexpr std::string_view SPS_NO_S_RECORDS = "no S (source point) records in the file";
inline constexpr std::string_view SPS_NONE_READABLE = "none of its S records could be read as SPS";
inline constexpr std::size_t SPS_MAX_HEADERS = 40;

// One planned source point: line key, point rounded to 3 decimals, easting, northing.
struct SpsPoint {
  std::string line;
  double point = 0.0;
  double easting = 0.0;
  double northing = 0.0;
  bool operator==(const SpsPoint&) const = default;
};

struct SpsReadResult {
  std::vector<SpsPoint> points;       // first occurrences, in file order
  std::optional<std::string> layout;  // "0" or "2.1": the layout most records were read in
  std::vector<std::pair<std::string, long long>>
      layouts;                       // records read per layout, in order first met
  long long records = 0;             // S records in the text
  long long skipped = 0;             // S records read in neither layout
  long long duplicates = 0;          // repeated (line, point), dropped
  std::vector<std::string> headers;  // the first 40 H records, trailing blanks removed
  std::optional<std::string> error;  // set when no point was read
};

// Reads the S records of an SPS file in the layout first adopted ("0") or
// revision 2.1 ("2.1"), trying 2.1 first when an H00 header mentions it.
// `latin1_text` is the file's bytes, one byte per character; the texts of the
// result (headers, line keys) are UTF-8. Never fails.
SpsReadResult parse_sps(std::string_view latin1_text);

// ---- preplot index and facts -------------------------------------------------------------

struct PreplotPoint {
  double point = 0.0;  // rounded to 3 decimals
  double easting = 0.0;
  double northing = 0.0;
  bool operator==(const PreplotPoint&) const = default;
};

struct PreplotLine {
  std::string key;                   // num_key of the source line
  std::vector<PreplotPoint> points;  // ascending by (point, easting, northing); never empty
  bool operator==(const PreplotLine&) const = default;
};

// The preplot by line, lines in first-seen order (which carries no meaning:
// use _sort_lines for the order of lines). Built once, then only read.
class PreplotIndex {
 public:
  PreplotIndex() = default;
  explicit PreplotIndex(std::vector<PreplotLine> lines);
  const std::vector<PreplotLine>& lines() const { return lines_; }
  const PreplotLine* find(std::string_view key) const;
  bool empty() const { return lines_.empty(); }
  std::size_t size() const { return lines_.size(); }

 private:
  std::vector<PreplotLine> lines_;
  std::unordered_map<std::string, std::size_t> by_key_;
};

// The index of the reader's points (lines keyed by num_key, points rounded
// and sorted per line; nothing merged or dropped).
PreplotIndex preplot_index(std::span<const SpsPoint> points);
// The same from stored rows: an array of [line, point, easting, northing]
// groups (numbers or numeric text). Throws std::invalid_argument on a group
// that is not four values or a value that is not a number.
PreplotIndex preplot_index(const Json& groups);

// Line keys in line order: numeric keys ascending by value, then the others
// by text.
std::vector<std::string> _sort_lines(std::span<const std::string> keys);

// Length in km of the path through the points in the given order.
double _line_km(std::span<const PreplotPoint> pts);

struct PreplotFacts {
  long long lines = 0;
  long long points = 0;
  std::optional<std::string> first_line;
  std::optional<std::string> last_line;
  std::optional<double> interval_m;  // median distance between consecutive points of a line
  std::optional<double> spacing_m;   // median distance between neighbouring lines
  std::pair<double, double> extent_km{0.0, 0.0};
  double km = 0.0;
};
PreplotFacts preplot_facts(const PreplotIndex& index);

// ---- preplot lookup ----------------------------------------------------------------------------

struct PreplotLineState {
  std::optional<std::string> line;  // the name's source line
  std::string state;                // "ok", "absent", "unmatched" or "unknown"
  long long matched = 0;
  long long total = 0;
  Json to_json() const;
  bool operator==(const PreplotLineState&) const = default;
};

// The one answer to whether a SEG-D line's shot point is planned. A SEG-D
// line's preplot line is its `line_number`; points match by number rounded to
// 3 decimals. The preplot is trusted for a line only once MATCH_MIN_SHOTS of
// its noted shots were counted and at least MATCH_TRUST of them matched;
// until then `planned` gives nullopt. Not thread-safe: one thread at a time.
class PreplotLookup {
 public:
  // No index, or an empty one, gives an empty lookup (false).
  explicit PreplotLookup(const PreplotIndex* index = nullptr);
  explicit operator bool() const { return !_pts.empty(); }

  // Whether the name's source line is a preplot line holding `sp`. Counts nothing.
  bool has_point(std::string_view line_name, double sp) const;
  // `sp` as text holding a number; throws std::invalid_argument when it is
  // not one (only when the name has a source line).
  bool has_point(std::string_view line_name, std::string_view sp) const;
  // Counts one recorded shot of the line (by its exact name); a shot without
  // a shot point is not counted.
  void note(std::string_view line_name, std::optional<double> sp);
  PreplotLookup& note_all(std::span<const std::pair<std::string, std::optional<double>>> shots);
  PreplotLineState state(std::string_view line_name) const;
  // true/false when the line's state is "ok", else nullopt.
  std::optional<bool> planned(std::string_view line_name, double sp) const;

 private:
  struct Counts {
    long long matched = 0;
    long long total = 0;
  };
  std::unordered_map<std::string, std::unordered_set<double>> _pts;
  std::unordered_map<std::string, Counts> _seen;
};

// Of the recorded shots (line name, shot point), how many fall on preplot
// points: (matched, total).
std::pair<long long, long long> match_share(const PreplotIndex& index,
                                            std::span<const std::pair<std::string, double>> shots);

}  // namespace qv::survey_stats
