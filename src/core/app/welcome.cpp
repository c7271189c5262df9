#include "core/app/welcome.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <set>

#include "core/common/pyfmt.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::welcome {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view SEP = " \u00b7 ";

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string join_parts(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + std::string(SEP) + second;
}

std::string running_executable() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

}  // namespace

// ---- greeting, news, manuals, motion ------------------------------------------

std::string greeting_for(int hour) {
  if (hour >= 5 && hour < 12) return "Good morning";
  if (hour >= 12 && hour < 18) return "Good afternoon";
  return "Good evening";
}

const std::vector<NewsEntry>& whats_new_table() {
  static const std::vector<NewsEntry> table = {
      {"2.31",
       {"Line Record (Survey > Line Record): one source line and every sequence that shot it in "
        "one PDF - the map, what is still to shoot, the overlaps, each sequence day by day, speed "
        "and gun findings - with or without an SPS preplot",
        "NTBP sequences are counted apart in it: their shots, time and gun findings count, their "
        "shot points stay to shoot"}},
      {"2.30",
       {"Shot management (Analysis > Shots): every shot point classified by the project's own "
        "classes and codes, each with a flag - the app's findings and the crew's marks; overlaps "
        "after a circle found by themselves; points agreed never to be shot leave the plan",
        "Sign a line's QC off and write its clean SPS - the production shots only - with the full "
        "shot list beside it",
        "Each source line's history (attempts, produced, left to shoot) and production a day; the "
        "Survey, the End of Line report and the handover count production once it is set up"}},
      {"2.29",
       {"Survey (Analysis): the whole survey on two pages - shots a day, line changes and clean "
        "shots as medians with their spread, and every line on a timeline; with an SPS preplot, "
        "its share shot, holes and a map to explore, and a gap the preplot never planned is not a "
        "missed shot",
        "Drop test (Analysis): each sub-array's air pressure, tied to the record's time and shot "
        "point, from records taken with the guns not firing - a history, and a PDF and CSV in the "
        "project's droptest folder",
        "Source Designer: lay out the sub-arrays, then fill each cluster - guns, volume and "
        "hydrophones; gun numbers follow the drawing and a checklist says what is left before "
        "Apply",
        "End of Line report: every flagged gun gets a full-page health passport - its score and "
        "the reasons, its last lines, drift alarms and Bubble Tests",
        "Gun Health redesigned: a tile per gun by sub-array or every widget on one screen; shift "
        "handover in each person's own shift profile"}},
      {"2.28",
       {"Shift handover (Analysis): one per shift - its lines, gun problems and open drift alarms "
        "from the data, refreshed without touching your notes",
        "Drift QC: a gun drifting in fire time, depth or pressure is flagged before it breaks its "
        "limit - in the status bar, the log and the handover",
        "Gun Health: every gun's passport across lines, with a score that names its reasons - "
        "kept even when a line is deleted"}},
      {"2.27",
       {"End of Line report redesigned in the website's look: a cover that says the line's story "
        "in plain words, a How to Read page, and a line of explanation on every chart page",
        "Volume page: full-volume count, short shots as a table with the guns that did not fire, "
        "the delivered volume as a band",
        "Trace stacks: one row per hydrophone - its record in colour, its median pulse, its "
        "figures and a verdict"}},
      {"2.26",
       {"Automatic mode (SEG-D folder panel): a line is stopped after a quiet time, reported "
        "without questions, and the next line folder is started",
        "Line Report works while monitoring, for the other lines - that is how a report gets its "
        "comments afterwards",
        "One End of Line report per line: a new one replaces the older ones"}},
      {"2.25",
       {"A Neighbours alarm is heard and seen: AIRLEAK in Morse, and steam over its area, until "
        "it is answered",
        "Two answers on the alarm bar: Noticed (keep monitoring - it calls again only if it "
        "spreads) or Ignore",
        "The sound has a tick box in Settings \u2192 Performance; the steam follows Reduce "
        "motion"}},
      {"2.24",
       {"Display \u2192 \U0001F441 Neighbours: when a hydrophone stays at or below the "
        "colour-scale min, the hydrophones next to it are checked",
        "They changed too: an alarm, outlined on the similarity map, with Ignore. They did not: a "
        "note - one hydrophone, not the source",
        "It can be switched on and off while monitoring, and starts from that shot"}},
      {"2.23",
       {"Setup \u2192 Layout: the main window as Classic, Rail (a menu down the left side) or "
        "Focus (the plots over the whole window)",
        "Ctrl K opens a command palette in any layout: every tool by name",
        "Every layout has the same tools, plots and log; the choice is remembered per user"}},
      {"2.22",
       {"Seismic viewer: a Source list, so Previous / Next step between one source's "
        "neighbouring shots",
        "Graphs: View switches Depth, Pressure and Timing between lines and a heat map coloured "
        "as in the End of Line report",
        "End of Line report: mark a line NTBP (not to be processed), with a reason, and it is "
        "printed on the first page"}},
      {"2.21",
       {"The toolbar runs in the order of work: Source, Reference, Monitoring, Status, Display",
        "Session state and the QC counters have a Status group of their own",
        "A \u2753 beside Default k in the Bubble Test explains how to choose k"}},
      {"2.20",
       {"A welcome screen on every start: Enter continues the last project",
        "Recent projects show their last line and shot count",
        "A Reduce motion switch beside the theme selector"}},
      {"2.19",
       {"Timing, depth and pressure report pages are gun \u00d7 shot-point heat maps",
        "The report cover lists every finding with its count",
        "On a limit heat map, red means outside the limits and nothing else"}},
  };
  return table;
}

std::optional<News> whats_new(std::string_view version) {
  // The key is the first two dot-separated parts, whatever follows.
  std::string key;
  int parts = 0;
  std::size_t start = 0;
  while (parts < 2) {
    const std::size_t dot = version.find('.', start);
    const std::string_view part =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (parts > 0) key += '.';
    key += part;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (const NewsEntry& entry : whats_new_table()) {
    if (entry.key != key) continue;
    if (entry.bullets.empty()) return std::nullopt;
    News news{key, {}};
    for (std::size_t i = 0; i < entry.bullets.size() && i < MAX_NEWS; ++i)
      news.bullets.emplace_back(entry.bullets[i]);
    return news;
  }
  return std::nullopt;
}

std::vector<std::string> manual_base_dirs(std::optional<bool> frozen,
                                          std::optional<std::string> executable,
                                          std::optional<std::string> here) {
  // This program only ever runs built; a run from the source tree is what a
  // caller states by passing frozen = false.
  if (!frozen.value_or(true)) {
    const std::string source = here && !here->empty() ? *here : std::string(__FILE__);
    return {fs::path(source).parent_path().parent_path().string()};
  }
  std::string exe = executable && !executable->empty() ? *executable : running_executable();
  std::error_code ec;
  const fs::path absolute = fs::absolute(exe, ec);
  const fs::path exe_dir = (ec ? fs::path(exe) : absolute).parent_path();
  std::vector<std::string> dirs = {exe_dir.string()};
  const fs::path bundle = exe_dir.parent_path().parent_path();
  const std::string bundle_name = bundle.filename().string();
  if (exe_dir.filename() == "MacOS" && bundle_name.size() >= 4 &&
      bundle_name.compare(bundle_name.size() - 4, 4, ".app") == 0)
    dirs.push_back(bundle.parent_path().string());
  return dirs;
}

std::map<std::string, std::string> find_manuals(const std::vector<std::string>& base_dirs) {
  std::map<std::string, std::string> found;
  for (const Manual& manual : MANUALS) {
    for (const std::string& base : base_dirs) {
      const fs::path candidate = fs::path(base) / "docs" / manual.file_name;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) {
        found.emplace(manual.label, candidate.string());
        break;
      }
    }
  }
  return found;
}

bool remote_session() {
#ifdef _WIN32
  return GetSystemMetrics(SM_REMOTESESSION) != 0;
#else
  return false;
#endif
}

// ---- project order and card texts ----------------------------------------------

LocalDateTime local_date_time(double seconds) {
  const std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm tm{};
  localtime_r(&whole, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

LocalDateTime local_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return local_date_time(std::chrono::duration<double>(now).count());
}

std::vector<std::string> ordered_projects(const std::optional<std::string>& last,
                                          const std::vector<std::string>& recent) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  auto take = [&](const std::string& path) {
    if (!path.empty() && taken.insert(path).second) out.push_back(path);
  };
  if (last) take(*last);
  for (const std::string& path : recent) take(path);
  return out;
}

std::string project_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos)
    return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string when_text(std::optional<double> timestamp, const LocalDateTime& now, bool clock) {
  if (!timestamp) return {};
  const LocalDateTime d = local_date_time(*timestamp);
  const long long days =
      days_from_civil(now.year, now.month, now.day) - days_from_civil(d.year, d.month, d.day);
  if (days == 0 || days == 1) {
    const std::string word = days == 0 ? "today" : "yesterday";
    if (!clock) return word;
    char buf[16];
    std::snprintf(buf, sizeof buf, " %02d:%02d", d.hour, d.minute);
    return word + buf;
  }
  std::string text = std::to_string(d.day) + " " + std::string(MONTHS[d.month - 1]);
  if (d.year == now.year) return text;
  return text + " " + std::to_string(d.year);
}

std::string shots_text(long long n) {
  if (n == 1) return "1 shot";
  return pyfmt::format_thousands(n) + " shots";
}

std::pair<std::string, std::string> card_lines(const std::optional<ProjectInfo>& info,
                                               const LocalDateTime& now) {
  if (!info) return {};
  if (info->state == INFO_MISSING) return {"Not found", ""};
  const std::string when = when_text(info->modified, now, false);
  if (info->state == INFO_OK)
    return {info->last_line.value_or(""), join_parts(shots_text(info->n_shots.value_or(0)), when)};
  if (info->state == INFO_EMPTY) return {"No lines yet", when};
  return {"Details unavailable", when};
}

std::string continue_detail(const std::optional<ProjectInfo>& info, const LocalDateTime& now) {
  if (!info) return {};
  if (info->state == INFO_MISSING) return "Not found";
  const std::string when = when_text(info->modified, now, true);
  std::string first;
  if (info->state == INFO_OK) {
    first = "Last line " + info->last_line.value_or("") + std::string(SEP) +
            shots_text(info->n_shots.value_or(0));
  } else if (info->state == INFO_EMPTY) {
    first = "No lines yet";
  } else {
    first = "Details unavailable";
  }
  return join_parts(first, when);
}

// ---- greeting band trace ------------------------------------------------------------

std::vector<TracePoint> trace_points(double width, double height, double step) {
  std::vector<TracePoint> points;
  // A step that does not move forward would never end.
  if (!(step > 0.0)) return points;
  const double base = height - TRACE_BASE_UP;
  const double span = std::max(1.0, width - TRACE_X0);
  for (double x = TRACE_X0; x <= width + step; x += step) {
    const double t = (x - TRACE_X0) / span;
    const double y =
        base - TRACE_AMP * std::exp(-3.0 * t) * std::sin(2.0 * std::numbers::pi * 6.5 * t);
    points.push_back({x, y});
  }
  return points;
}

}  // namespace qv::welcome
