// The figures of the Survey window, worked out from the per-shot summaries
// (shot briefs) and the line summaries alone: every line's shooting time,
// holds, counts and status; the line changes and stops between lines; the day
// by day figures; the statistic cards, totals and the line being shot; with
// an SPS preplot, the coverage of the preplot, the runs of points still to
// shoot (and their CSV text) and the times at which holes were left.
//
// Pure: no database, file, clock or window; the present time comes in as
// `now`. Every call builds new records and changes none of its arguments, so
// any thread may call it, several at once. Times are naive UTC throughout.
// Only malformed rows (a shot brief that is not nine values, a shot point that
// is not a number) throw std::invalid_argument.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/common/timefmt.h"
#include "core/survey/survey_stats.h"

namespace qv::survey_figures {

using TimePoint = timefmt::TimePoint;
using survey_stats::PreplotIndex;
using survey_stats::PreplotPoint;
using survey_stats::StatSummary;

// ---- inputs -----------------------------------------------------------------------------

// One shot brief as `_brief` reads it (the columns of survey_stats::BRIEF_COLUMNS).
struct ShotBrief {
  std::optional<std::string> line_name;  // a number is kept as its text form
  Json source_number;                    // as the brief gives it
  std::optional<double> shot_point;
  Json shot_time;  // the header time, read by survey_stats::to_utc
  // Finding flags: the count was present and not zero (n, t, d, p, a).
  std::array<bool, 5> findings{};
};

// A row as a record by column name (a missing column reads as no value) or
// as the nine values in column order. Throws std::invalid_argument for any
// other row or a shot point that is not a number.
ShotBrief _brief(const Json& row);

// What each shot counts as under shot management ("production",
// "not_counted" or "reshoot"), by (line name, shot point rounded to 3 places).
using StatusMap = std::map<std::pair<std::string, double>, std::string>;
// Points agreed never to be shot, by preplot line key (rounded to 3 places).
using WaivedPoints = std::map<std::string, std::set<double>>;

struct Options {
  std::string basis = "utc";  // "local": header times are this computer's local time
  std::optional<std::set<std::string>> ntbp;  // lines marked not to be processed
  const PreplotIndex* preplot = nullptr;      // the imported preplot, or none
  double change_max_h = survey_stats::CHANGE_MAX_H;
  double hold_min_s = survey_stats::HOLD_MIN_S;
  const StatusMap* status = nullptr;  // shot management's status map, or none
  const WaivedPoints* waived = nullptr;
};

// ---- the result ----------------------------------------------------------------------------

// One timed shot of a line.
struct SurveyShot {
  TimePoint time;
  double shot_point = 0.0;  // rounded to 3 places
  int bits = 0;             // finding bits, 0..31
  Json source_number;
  std::optional<std::string> counts_as;
};

struct SurveyLine {
  std::string name;
  std::optional<std::string> letter;
  std::string kind;
  std::optional<std::string> number;  // its preplot line key
  std::string seq;
  TimePoint start;
  TimePoint end;
  double sp_first = 0.0;
  double sp_last = 0.0;
  long long n_shots = 0;
  long long clean = 0;
  long long rejected = 0;
  long long extra = 0;
  std::array<long long, 5> counts{};  // by finding letter, in the order of survey_stats::LETTERS
  double shoot_h = 0.0;
  std::vector<std::pair<TimePoint, TimePoint>> holds;
  std::optional<double> interval_s;
  long long missing = 0;
  bool ntbp = false;
  bool report = false;
  std::string report_file;
  bool deleted = false;
  std::string status;  // "NTBP", "Running" or "Done"
  double took_h = 0.0;
};

struct SurveyGap {
  TimePoint from;
  TimePoint to;
  double hours = 0.0;
  std::string after;
  std::string before;
  std::string kind;  // "change" or "stop"
};

struct SurveyDay {
  TimePoint date;
  long long shots = 0;
  long long clean = 0;
  long long rejected = 0;
  long long extra = 0;
  long long n_lines = 0;
  double elapsed_h = 0.0;
  double shoot_h = 0.0;
  double change_h = 0.0;
  double stop_h = 0.0;
  double hold_h = 0.0;
  bool full = false;
  bool today = false;
  long long lines_done = 0;
  double on_line = 0.0;
  std::optional<double> clean_pct;
  std::optional<double> med7;
};

struct SurveyStats {
  std::optional<StatSummary> day_shots;
  std::optional<StatSummary> day_on_line;
  std::optional<StatSummary> change_h;
  std::optional<StatSummary> line_h;
  std::optional<StatSummary> line_clean;
  std::optional<StatSummary> interval_s;
};

struct SurveyTotals {
  long long shots = 0;
  long long clean = 0;
  std::optional<double> clean_pct;
  long long rejected = 0;
  long long extra = 0;
  bool production = false;
  std::array<long long, 5> issues{};  // by finding letter, LETTERS order
  long long lines = 0;
  long long done = 0;
  long long running = 0;
  long long ntbp = 0;
  std::array<long long, 4> by_letter{};  // LETTER_ORDER: P, R, N, I
  double elapsed_h = 0.0;
  double shoot_h = 0.0;
  std::optional<double> on_line;
  double change_h = 0.0;
  double stop_h = 0.0;
  double hold_h = 0.0;
  long long stops = 0;
  long long holds = 0;
  std::vector<std::string> reports_due;
  long long untimed = 0;
  std::optional<TimePoint> first;
  std::optional<TimePoint> last;
  std::optional<double> km;
};

struct PreplotSequence {
  std::string name;
  std::optional<std::string> letter;
  TimePoint start;
  TimePoint end;
  long long n_shots = 0;
  long long on_pre = 0;
  bool ntbp = false;
  double sp_first = 0.0;
  double sp_last = 0.0;
};

struct Hole {
  double first = 0.0;
  double last = 0.0;
  long long count = 0;
  bool operator==(const Hole&) const = default;
};

struct FirstCover {
  TimePoint time;
  std::string line;  // the SEG-D line
};

struct PreplotLineCoverage {
  std::string line;
  std::vector<PreplotPoint> points;
  long long n = 0;
  long long covered = 0;
  std::string status;  // "running", "complete", "holes" or "todo"
  long long waived = 0;
  std::vector<std::pair<std::size_t, std::size_t>> covered_runs;
  std::vector<Hole> holes;
  long long n_holes = 0;
  double km = 0.0;
  double pct = 0.0;
  long long left = 0;
  double left_km = 0.0;
  std::map<double, FirstCover> first;  // by point number
  std::optional<TimePoint> first_t;
  std::optional<TimePoint> last_t;
  std::vector<PreplotSequence> seqs;
};

struct CurrentPreplotLine {
  std::string pre_line;
  long long pre_n = 0;
  long long pre_done = 0;
  double pre_pct = 0.0;
  std::optional<double> to_end_h;
  std::optional<std::pair<double, double>> position;  // (easting, northing)
  bool rising = true;
};

// Rows per state, always all four keys in this order.
struct CoverageStates {
  long long complete = 0;
  long long holes = 0;
  long long todo = 0;
  long long running = 0;
};

struct PreplotCoverage {
  std::vector<PreplotLineCoverage> lines;
  long long planned = 0;
  long long covered = 0;
  long long waived = 0;
  double pct = 0.0;
  CoverageStates status;
  long long holes_pts = 0;
  std::vector<long long> cum;
  long long matched = 0;
  long long total_shots = 0;
  double km_planned = 0.0;
  double km_done = 0.0;
  std::optional<CurrentPreplotLine> current;
};

// The running line with its rates and, with a preplot, its place on its
// preplot line.
struct CurrentLine {
  SurveyLine line;  // a copy; status "Running"
  std::optional<double> change_before_h;
  std::optional<double> rate_h;  // shots per hour
  std::optional<CurrentPreplotLine> pre;
};

struct SurveyFigures {
  std::vector<SurveyLine> lines;
  std::vector<SurveyGap> gaps;
  std::vector<SurveyDay> days;
  SurveyStats stats;
  SurveyTotals totals;
  std::optional<CurrentLine> current;
  std::optional<PreplotCoverage> pre;
  TimePoint now;
  std::string basis;
};

// ---- operations -------------------------------------------------------------------------------

// The clean-shot rule: a shot with a counts-as word is clean when it is
// "production"; one without, when it has no finding.
bool good(const SurveyShot& shot);

// `lines` are line_summary records (line_name, report_utc, report_file,
// deleted_utc are read); `briefs` are read once, in order.
SurveyFigures survey_figures(std::span<const Json> lines, std::span<const ShotBrief> briefs,
                             TimePoint now, const Options& options = {});
// The same with raw rows, each read through `_brief`.
SurveyFigures survey_figures(std::span<const Json> lines, std::span<const Json> briefs,
                             TimePoint now, const Options& options = {});

// (first, last) index pairs of the runs of true flags.
std::vector<std::pair<std::size_t, std::size_t>> _runs(const std::vector<bool>& flags);

// The preplot coverage from the figures' line records and shot lists (by
// line name); `days` give the dates of the cumulative counts.
PreplotCoverage _coverage(const PreplotIndex& index, const std::vector<SurveyLine>& out_lines,
                          const std::map<std::string, std::vector<SurveyShot>>& per,
                          const std::vector<SurveyDay>& days, const SurveyLine* running,
                          const WaivedPoints* waived = nullptr);

// One run of consecutive preplot points not shot yet.
struct ToShootRun {
  std::string line;
  std::string kind;  // "to shoot", "hole" or "ahead"
  double first_sp = 0.0;
  double last_sp = 0.0;
  long long points = 0;
  double km = 0.0;
  double first_e = 0.0;
  double first_n = 0.0;
  double last_e = 0.0;
  double last_n = 0.0;
};

std::vector<ToShootRun> still_to_shoot(const std::optional<PreplotCoverage>& pre);
// The CSV text the preplot window saves: a header line, one line per run,
// each ending in a line feed; a field holding a comma, a quote or a line break
// is quoted.
std::string to_shoot_csv(const std::optional<PreplotCoverage>& pre);

// Hours as "1 h 05 m" or "45 m"; "–" for no value (or one that is not finite).
std::string fmt_hm(std::optional<double> h);

// When each hole of the preplot was left: one (time, pass) per pass over a
// hole's middle point, by time then line name.
std::vector<std::pair<TimePoint, std::string>> hole_times(const SurveyFigures& figs);

}  // namespace qv::survey_figures
