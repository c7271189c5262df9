#include "core/common/timefmt.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace qv::timefmt {

namespace {

using std::chrono::days;
using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::microseconds;
using std::chrono::seconds;

constexpr long long MICROS_PER_SECOND = 1000000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `n` ASCII digits at `pos`.
std::optional<int> digits_at(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

struct Ymd {
  int year, month, day;
};

std::optional<std::chrono::sys_days> to_sys_days(const Ymd& d) {
  if (d.year < 1 || d.year > 9999) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{d.year},
                                        std::chrono::month{static_cast<unsigned>(d.month)},
                                        std::chrono::day{static_cast<unsigned>(d.day)}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

// Monday of ISO week `week` (1..53) of `year`, plus `day_of_week - 1` days.
std::optional<std::chrono::sys_days> iso_week_date(int year, int week, int day_of_week) {
  using namespace std::chrono;
  if (year < 1 || year > 9999 || day_of_week < 1 || day_of_week > 7) return std::nullopt;
  const sys_days jan4{year_month_day{std::chrono::year{year}, January, day{4}}};
  const weekday wd4{jan4};
  const sys_days week1_monday = jan4 - days{(wd4.iso_encoding() - 1)};
  if (week < 1 || week > 53) return std::nullopt;
  if (week == 53) {
    // Only years starting on a Thursday, or leap years starting on a Wednesday.
    const weekday jan1{sys_days{year_month_day{std::chrono::year{year}, January, day{1}}}};
    const bool leap = std::chrono::year{year}.is_leap();
    if (!(jan1 == Thursday || (jan1 == Wednesday && leap))) return std::nullopt;
  }
  return week1_monday + days{(week - 1) * 7 + (day_of_week - 1)};
}

// Length of the date part, following the separator rules of fromisoformat.
std::optional<std::size_t> date_length(std::string_view s) {
  const std::size_t n = s.size();
  if (n < 7) return std::nullopt;
  if (n == 7) return 7;
  if (s[4] == '-') {
    if (s[5] == 'W') {
      if (n > 8 && s[8] == '-') {
        if (n == 9) return std::nullopt;
        if (n > 10 && is_digit(s[10])) return 8;
        return 10;
      }
      return 8;
    }
    return 10;
  }
  if (s[4] == 'W') {
    std::size_t idx = 7;
    while (idx < n && is_digit(s[idx])) ++idx;
    if (idx < 9) return idx;
    return idx % 2 == 0 ? 7 : 8;
  }
  return 8;
}

std::optional<std::chrono::sys_days> parse_date(std::string_view s) {
  if (s.size() != 7 && s.size() != 8 && s.size() != 10) return std::nullopt;
  const auto year = digits_at(s, 0, 4);
  if (!year) return std::nullopt;
  const bool has_sep = s[4] == '-';
  std::size_t pos = 4 + (has_sep ? 1 : 0);
  if (pos < s.size() && s[pos] == 'W') {
    ++pos;
    const auto week = digits_at(s, pos, 2);
    if (!week) return std::nullopt;
    pos += 2;
    int weekday = 1;
    if (pos < s.size()) {
      if ((s[pos] == '-') != has_sep) return std::nullopt;
      pos += has_sep ? 1 : 0;
      const auto d = digits_at(s, pos, 1);
      if (!d) return std::nullopt;
      weekday = *d;
      pos += 1;
    }
    if (pos != s.size()) return std::nullopt;
    return iso_week_date(*year, *week, weekday);
  }
  const auto month = digits_at(s, pos, 2);
  if (!month) return std::nullopt;
  pos += 2;
  if (pos >= s.size() || (s[pos] == '-') != has_sep) return std::nullopt;
  pos += has_sep ? 1 : 0;
  const auto day = digits_at(s, pos, 2);
  if (!day) return std::nullopt;
  if (pos + 2 != s.size()) return std::nullopt;
  return to_sys_days({*year, *month, *day});
}

struct TimeParts {
  int hour = 0, minute = 0, second = 0, micro = 0;
};

// HH[:?MM[:?SS[{.,}f+]]]: the separator use must be consistent.
std::optional<TimeParts> parse_hh_mm_ss_ff(std::string_view s) {
  int comps[3] = {0, 0, 0};
  std::size_t pos = 0;
  bool has_sep = false;
  for (int comp = 0; comp < 3; ++comp) {
    const auto v = digits_at(s, pos, 2);
    if (!v) return std::nullopt;
    comps[comp] = *v;
    pos += 2;
    if (pos >= s.size() || comp >= 2) break;
    const char next = s[pos];
    if (comp == 0) has_sep = next == ':';
    if (has_sep && next != ':') {
      if (next == '.' || next == ',') break;
      return std::nullopt;
    }
    if (!has_sep && !is_digit(next)) break;
    pos += has_sep ? 1 : 0;
  }
  TimeParts t{comps[0], comps[1], comps[2], 0};
  if (pos < s.size()) {
    if (s[pos] != '.' && s[pos] != ',') return std::nullopt;
    ++pos;
    const std::size_t remainder = s.size() - pos;
    if (remainder == 0) return std::nullopt;
    int micro = 0;
    for (std::size_t i = 0; i < remainder; ++i) {
      const char c = s[pos + i];
      if (!is_digit(c)) return std::nullopt;
      if (i < 6) micro = micro * 10 + (c - '0');  // digits past the sixth are dropped
    }
    for (std::size_t i = remainder; i < 6; ++i) micro *= 10;
    t.micro = micro;
  }
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

// Time and zone: returns the time of day and the zone's offset east of UTC.
std::optional<std::pair<microseconds, microseconds>> parse_time(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  std::size_t tz = s.find('-');
  if (tz == std::string_view::npos) tz = s.find('+');
  if (tz == std::string_view::npos) tz = s.find('Z');
  const auto t = parse_hh_mm_ss_ff(s.substr(0, tz));
  if (!t) return std::nullopt;
  const microseconds tod = std::chrono::hours{t->hour} + std::chrono::minutes{t->minute} +
                           seconds{t->second} + microseconds{t->micro};
  microseconds offset{0};
  if (tz != std::string_view::npos) {
    if (s[tz] == 'Z') {
      if (tz + 1 != s.size()) return std::nullopt;
    } else {
      const std::string_view zs = s.substr(tz + 1);
      if (zs.size() == 0 || zs.size() == 1 || zs.size() == 3) return std::nullopt;
      const auto z = parse_hh_mm_ss_ff(zs);
      if (!z) return std::nullopt;
      offset = std::chrono::hours{z->hour} + std::chrono::minutes{z->minute} + seconds{z->second} +
               microseconds{z->micro};
      if (s[tz] == '-') offset = -offset;
    }
  }
  return std::make_pair(tod, offset);
}

// Replaces %f (microseconds), and in UTC %z and %Z, which strftime cannot know.
std::string expand_python_codes(std::string_view fmt, long long micros, bool utc) {
  std::string out;
  out.reserve(fmt.size() + 8);
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    const char c = fmt[i];
    if (c != '%' || i + 1 >= fmt.size()) {
      out.push_back(c);
      continue;
    }
    const char code = fmt[i + 1];
    ++i;
    if (code == 'f') {
      out += fmt::format("{:06d}", micros);
    } else if (utc && code == 'z') {
      out += "+0000";
    } else if (utc && code == 'Z') {
      out += "UTC";
    } else {
      out.push_back('%');
      out.push_back(code);
    }
  }
  return out;
}

std::string strftime_tm(const std::tm& tm, const std::string& pattern) {
  if (pattern.empty()) return {};
  // A trailing mark tells an empty expansion from a buffer that was too small.
  const std::string marked = pattern + "\x01";
  std::string buf(pattern.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::size_t n = std::strftime(buf.data(), buf.size(), marked.c_str(), &tm);
    if (n > 0) {
      buf.resize(n - 1);
      return buf;
    }
    buf.resize(buf.size() * 4);
  }
  return {};
}

std::string format_with(TimePoint t, std::string_view fmt, bool utc) {
  const auto secs = floor<seconds>(t);
  const long long micros = (t - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  const bool ok = utc ? gmtime_r(&tt, &tm) != nullptr : localtime_r(&tt, &tm) != nullptr;
  if (!ok) return {};
  return strftime_tm(tm, expand_python_codes(fmt, micros, utc));
}

}  // namespace

std::string utc_iso(TimePoint t) {
  const auto day_point = floor<days>(t);
  const std::chrono::year_month_day ymd{day_point};
  const std::chrono::hh_mm_ss<microseconds> hms{t - day_point};
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  const long long micro = hms.subseconds().count();
  if (micro != 0) out += fmt::format(".{:06d}", micro);
  return out;
}

std::string utc_iso_now() { return utc_iso(now()); }

TimePoint now() { return std::chrono::time_point_cast<microseconds>(Clock::now()); }

std::optional<TimePoint> parse_iso(std::string_view text) {
  if (text.size() < 7) return std::nullopt;
  // The date part is ASCII; a non-ASCII byte there cannot be valid.
  const auto dlen = date_length(text);
  if (!dlen || *dlen > text.size()) return std::nullopt;
  const auto date = parse_date(text.substr(0, *dlen));
  if (!date) return std::nullopt;
  TimePoint tp{std::chrono::time_point_cast<microseconds>(*date)};
  if (*dlen == text.size()) return tp;
  // The separator is any one character, which may take several UTF-8 bytes.
  std::size_t sep_len = 1;
  const auto lead = static_cast<unsigned char>(text[*dlen]);
  if (lead >= 0xF0) {
    sep_len = 4;
  } else if (lead >= 0xE0) {
    sep_len = 3;
  } else if (lead >= 0xC0) {
    sep_len = 2;
  }
  if (*dlen + sep_len > text.size()) return std::nullopt;
  const std::string_view tstr = text.substr(*dlen + sep_len);
  const auto time = parse_time(tstr);
  if (!time) return std::nullopt;
  return tp + time->first - time->second;
}

std::string format_utc(TimePoint t, std::string_view fmt) { return format_with(t, fmt, true); }

std::string format_local(TimePoint t, std::string_view fmt) { return format_with(t, fmt, false); }

double to_seconds(TimePoint t) {
  return static_cast<double>(t.time_since_epoch().count()) / static_cast<double>(MICROS_PER_SECOND);
}

TimePoint from_seconds(double secs) {
  if (!std::isfinite(secs)) return TimePoint{};
  // Clamped so that the microseconds fit a long long; the range of datetime
  // (years 1..9999, about 2.5e11 s either side) is well inside.
  constexpr double LIMIT = 9e12;
  if (secs > LIMIT) secs = LIMIT;
  if (secs < -LIMIT) secs = -LIMIT;
  double int_part = 0.0;
  double frac = std::modf(secs, &int_part) * 1e6;
  // Microseconds round half to even, as datetime.fromtimestamp does.
  double r = std::round(frac);
  if (std::fabs(frac - r) == 0.5) r = 2.0 * std::round(frac / 2.0);
  if (r >= 1e6) {
    r -= 1e6;
    int_part += 1.0;
  } else if (r < 0) {
    r += 1e6;
    int_part -= 1.0;
  }
  const long long total =
      static_cast<long long>(int_part) * MICROS_PER_SECOND + static_cast<long long>(r);
  return TimePoint{microseconds{total}};
}

std::string local_iso(TimePoint t) {
  const auto micro = (t - floor<seconds>(t)).count();
  return format_local(t, micro != 0 ? "%Y-%m-%dT%H:%M:%S.%f" : "%Y-%m-%dT%H:%M:%S");
}

std::optional<double> local_seconds_from_text(std::string_view text) {
  std::size_t pos = 0;
  // One field of one or two digits (greedy), as strptime's %m %d %H %M %S read.
  auto field = [&](std::size_t min_digits, std::size_t max_digits) -> std::optional<int> {
    std::size_t n = 0;
    int v = 0;
    while (n < max_digits && pos + n < text.size() && is_digit(text[pos + n])) {
      v = v * 10 + (text[pos + n] - '0');
      ++n;
    }
    if (n < min_digits) return std::nullopt;
    pos += n;
    return v;
  };
  auto expect = [&](char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  const auto year = field(4, 4);
  if (!year || !expect('-')) return std::nullopt;
  const auto month = field(1, 2);
  if (!month || !expect('-')) return std::nullopt;
  const auto day = field(1, 2);
  if (!day || !expect(' ')) return std::nullopt;
  const auto hour = field(1, 2);
  if (!hour || !expect(':')) return std::nullopt;
  const auto minute = field(1, 2);
  if (!minute || !expect(':')) return std::nullopt;
  const auto second = field(1, 2);
  if (!second || pos != text.size()) return std::nullopt;
  if (*year < 1 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{*year},
                                        std::chrono::month{static_cast<unsigned>(*month)},
                                        std::chrono::day{static_cast<unsigned>(*day)}};
  if (!ymd.ok()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) &&
      !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) {
    return std::nullopt;
  }
  return static_cast<double>(t);
}

namespace {

bool is_space_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Fields {
  int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The readings of one numeric directive at `pos`, in the order Python's
// strptime pattern tries them: (value, characters used).
int candidates(char directive, std::string_view s, std::size_t pos, std::pair<int, int> out[2]) {
  const auto d = [&](std::size_t i) -> int {
    return pos + i < s.size() && is_digit(s[pos + i]) ? s[pos + i] - '0' : -1;
  };
  int n = 0;
  const int a = d(0);
  const int b = d(1);
  switch (directive) {
    case 'Y':
      if (a >= 0 && b >= 0 && d(2) >= 0 && d(3) >= 0)
        out[n++] = {((a * 10 + b) * 10 + d(2)) * 10 + d(3), 4};
      return n;
    case 'm':  // 1[0-2]|0[1-9]|[1-9]
      if (a >= 0 && b >= 0 && ((a == 1 && b <= 2) || (a == 0 && b >= 1)))
        out[n++] = {a * 10 + b, 2};
      if (a >= 1) out[n++] = {a, 1};
      return n;
    case 'd':  // 3[01]|[12]\d|0[1-9]|[1-9]| [1-9]
      if (a >= 0 && b >= 0 && ((a == 3 && b <= 1) || a == 1 || a == 2 || (a == 0 && b >= 1)))
        out[n++] = {a * 10 + b, 2};
      if (a >= 1) out[n++] = {a, 1};
      if (pos < s.size() && s[pos] == ' ' && b >= 1) out[n++] = {b, 2};
      return n;
    case 'H':  // 2[0-3]|[0-1]\d|\d
      if (a >= 0 && b >= 0 && ((a == 2 && b <= 3) || a <= 1)) out[n++] = {a * 10 + b, 2};
      if (a >= 0) out[n++] = {a, 1};
      return n;
    case 'M':  // [0-5]\d|\d
      if (a >= 0 && b >= 0 && a <= 5) out[n++] = {a * 10 + b, 2};
      if (a >= 0) out[n++] = {a, 1};
      return n;
    case 'S':  // 6[0-1]|[0-5]\d|\d
      if (a >= 0 && b >= 0 && ((a == 6 && b <= 1) || a <= 5)) out[n++] = {a * 10 + b, 2};
      if (a >= 0) out[n++] = {a, 1};
      return n;
    default:
      return -1;
  }
}

// Backtracking match of format[fi..] against text[ti..].
bool match_from(std::string_view text, std::size_t ti, std::string_view fmt, std::size_t fi,
                Fields& f) {
  while (fi < fmt.size()) {
    const char c = fmt[fi];
    if (c == '%' && fi + 1 < fmt.size() && fmt[fi + 1] != '%') {
      std::pair<int, int> cand[2];
      const int n = candidates(fmt[fi + 1], text, ti, cand);
      if (n < 0) return false;
      for (int i = 0; i < n; ++i) {
        Fields trial = f;
        int* slot = nullptr;
        switch (fmt[fi + 1]) {
          case 'Y':
            slot = &trial.year;
            break;
          case 'm':
            slot = &trial.month;
            break;
          case 'd':
            slot = &trial.day;
            break;
          case 'H':
            slot = &trial.hour;
            break;
          case 'M':
            slot = &trial.minute;
            break;
          default:
            slot = &trial.second;
            break;
        }
        *slot = cand[i].first;
        if (match_from(text, ti + static_cast<std::size_t>(cand[i].second), fmt, fi + 2, trial)) {
          f = trial;
          return true;
        }
      }
      return false;
    }
    if (is_space_char(c)) {
      // A run of white space in the format matches one or more in the text.
      while (fi < fmt.size() && is_space_char(fmt[fi])) ++fi;
      if (ti >= text.size() || !is_space_char(text[ti])) return false;
      std::size_t end = ti;
      while (end < text.size() && is_space_char(text[end])) ++end;
      // Greedy, with backtracking to shorter runs.
      for (std::size_t stop = end; stop > ti; --stop) {
        Fields trial = f;
        if (match_from(text, stop, fmt, fi, trial)) {
          f = trial;
          return true;
        }
      }
      return false;
    }
    const std::size_t step = c == '%' ? 2 : 1;  // "%%" is a literal percent sign
    if (ti >= text.size() || ascii_lower(text[ti]) != ascii_lower(c)) return false;
    ++ti;
    fi += step;
  }
  return ti == text.size();
}

}  // namespace

std::optional<TimePoint> strptime(std::string_view text, std::string_view format) {
  Fields f;
  if (!match_from(text, 0, format, 0, f)) return std::nullopt;
  const auto date = to_sys_days({f.year, f.month, f.day});
  if (!date || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  const auto since_midnight =
      std::chrono::hours{f.hour} + std::chrono::minutes{f.minute} + seconds{f.second};
  return TimePoint{duration_cast<microseconds>(date->time_since_epoch() + since_midnight)};
}

}  // namespace qv::timefmt
