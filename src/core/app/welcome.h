// The toolkit-free half of the welcome screen: what it says and in which
// order it offers the stored projects.
//
// - the greeting for the hour, the news of the running version and the PDF
//   manuals found beside the program;
// - the one rule for whether a window may animate (`motion_allowed`);
// - the order of the stored projects, the name a project is shown under, and
//   every text a project's details give a card or the Continue button;
// - the points of the greeting band's trace.
//
// Pure functions and constant tables, callable from any thread; only
// `find_manuals` and `manual_base_dirs` look at the file system, and only at
// the program's own folders, never at a project's.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/project_probe.h"

namespace qv::welcome {

// ---- greeting, news, manuals, motion ------------------------------------------

// "Good morning" (5 to 11), "Good afternoon" (12 to 17), else "Good evening".
std::string greeting_for(int hour);

// Bullets shown for one version at most.
inline constexpr std::size_t MAX_NEWS = 3;

struct NewsEntry {
  std::string_view key;  // "MAJOR.MINOR"
  std::vector<std::string_view> bullets;
};
// The news of each version, newest first.
const std::vector<NewsEntry>& whats_new_table();

struct News {
  std::string key;
  std::vector<std::string> bullets;  // at most MAX_NEWS, a fresh list
};
// The news of `version`'s MAJOR.MINOR ("2.31.0" -> "2.31"); nothing for a
// version without an entry (no fallback to an older one).
std::optional<News> whats_new(std::string_view version);

struct Manual {
  std::string_view label;  // the link's text
  std::string_view file_name;
};
inline constexpr std::array<Manual, 2> MANUALS = {{
    {"User Manual", "Quorvane_User_Manual.pdf"},
    {"Far-Field Guide", "Quorvane_FarField_Guide.pdf"},
}};

// The folders whose "docs" sub-folder may hold the manuals, in search order.
// Built (the default): the executable's folder, then, for an executable in
// an application bundle (".../X.app/Contents/MacOS"), the folder holding the
// bundle. Not built: the root of the source tree, two levels above `here`.
std::vector<std::string> manual_base_dirs(std::optional<bool> frozen = std::nullopt,
                                          std::optional<std::string> executable = std::nullopt,
                                          std::optional<std::string> here = std::nullopt);

// label -> path of each manual found in `<base>/docs/`, the first base that
// has it winning; a manual found nowhere (or a folder of its name) is absent.
// Iterate MANUALS for the table's order.
std::map<std::string, std::string> find_manuals(const std::vector<std::string>& base_dirs);

// Whether the program runs in a remote-desktop session, where every frame
// crosses the network. Only Windows can tell; false elsewhere.
bool remote_session();

// The one rule for whether a window may animate.
constexpr bool motion_allowed(bool reduce_motion, bool remote) { return !reduce_motion && !remote; }

// ---- project order and card texts ----------------------------------------------

// A local calendar date and time (the machine's zone).
struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const LocalDateTime&) const = default;
};
// The local date and time of `seconds` since the epoch.
LocalDateTime local_date_time(double seconds);
// The local date and time now.
LocalDateTime local_now();

// `last`, then `recent`, without empty entries and repeats (exact text).
std::vector<std::string> ordered_projects(const std::optional<std::string>& last,
                                          const std::vector<std::string>& recent);

// The stem of the file name: "/s/North Sea/project.db" -> "project"; a name
// that is all dots before its last dot (".db") keeps it whole.
std::string project_name(std::string_view path);

// "today 09:05" / "yesterday 23:59" ("today" / "yesterday" without `clock`),
// "28 Sep" in the year of `now`, "28 Sep 2025" otherwise; empty without a
// time. Only calendar dates are compared.
std::string when_text(std::optional<double> timestamp, const LocalDateTime& now, bool clock = true);

// "1 shot", else "{:,} shots".
std::string shots_text(long long n);

// The two lines of a project card (not read yet: both empty).
std::pair<std::string, std::string> card_lines(const std::optional<ProjectInfo>& info,
                                               const LocalDateTime& now);

// The Continue button's detail line, also the second line of a card's tooltip.
std::string continue_detail(const std::optional<ProjectInfo>& info, const LocalDateTime& now);

// ---- greeting band trace ------------------------------------------------------------

inline constexpr double TRACE_X0 = 30.0;
inline constexpr double TRACE_BASE_UP = 32.0;
inline constexpr double TRACE_AMP = 24.0;

struct TracePoint {
  double x = 0.0;
  double y = 0.0;
};
// The damped oscillation drawn across a band of `width` x `height`, left to
// right from (TRACE_X0, height - TRACE_BASE_UP), one point every `step`
// (positive) up to one step past the right edge. Empty when the band is
// narrower than TRACE_X0 - step.
std::vector<TracePoint> trace_points(double width, double height, double step = 3.0);

}  // namespace qv::welcome
