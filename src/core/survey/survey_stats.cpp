#include "core/survey/survey_stats.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>
#include <stdexcept>

#include "core/common/pyfmt.h"

namespace qv::survey_stats {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The whole text is a finite decimal number: [+-] digits [. digits] [(e|E) [+-] digits],
// with at least one digit on one side of the point. Checked before conversion so
// that nothing else (inf, nan, "1_000", hex) reads as a number.
bool decimal_grammar(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// A text that passed decimal_grammar as a finite double, or nullopt when it
// overflows.
std::optional<double> convert_decimal(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc() && ptr == body.data() + body.size()) {
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  // Out of range (overflow or underflow): the Python reading decides.
  const auto py = pyfmt::parse_float(s);
  if (py && std::isfinite(*py)) return py;
  return std::nullopt;
}

// Strip the way Python strips a str, then read the number.
std::optional<double> num_text(std::string_view text) {
  const std::string stripped = pyfmt::strip(text);
  if (!decimal_grammar(stripped)) return std::nullopt;
  return convert_decimal(stripped);
}

// The short shape "^(\d+)([A-Za-z])(\d+)$": (digits, letter, digits after).
struct ShortShape {
  std::string_view digits;
  char letter;
  std::string_view rest;
};

std::optional<ShortShape> short_shape(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == 0 || i + 2 > s.size() || !is_ascii_letter(s[i])) return std::nullopt;
  const std::string_view rest = s.substr(i + 1);
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), is_digit)) return std::nullopt;
  return ShortShape{s.substr(0, i), s[i], rest};
}

std::string normalised(std::optional<std::string_view> name) {
  return pyfmt::strip(name.value_or(""));
}

long long days_in(int y, unsigned m) {
  using namespace std::chrono;
  return static_cast<unsigned>(year_month_day_last(year(y), month_day_last(month(m))).day());
}

// Reads "YYYY-M-D H:M:S" (1-2 digit fields, blanks between date and time).
struct Civil {
  int y;
  unsigned mo, d, h, mi, s;
};

std::optional<Civil> read_header_time(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&](std::size_t lo, std::size_t hi) -> std::optional<unsigned> {
    std::size_t n = 0;
    unsigned v = 0;
    while (i < s.size() && n < hi && is_digit(s[i]))
      v = v * 10 + static_cast<unsigned>(s[i++] - '0'), ++n;
    if (n < lo) return std::nullopt;
    return v;
  };
  auto expect = [&](char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  const auto y = digits(4, 4);
  if (!y || !expect('-')) return std::nullopt;
  const auto mo = digits(1, 2);
  if (!mo || !expect('-')) return std::nullopt;
  const auto d = digits(1, 2);
  if (!d) return std::nullopt;
  std::size_t blanks = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                          s[i] == '\f' || s[i] == '\v'))
    ++i, ++blanks;
  if (blanks == 0) return std::nullopt;
  const auto h = digits(1, 2);
  if (!h || !expect(':')) return std::nullopt;
  const auto mi = digits(1, 2);
  if (!mi || !expect(':')) return std::nullopt;
  const auto sec = digits(1, 2);
  if (!sec || i != s.size()) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in(static_cast<int>(*y), *mo) || *h > 23 ||
      *mi > 59 || *sec > 59) {
    return std::nullopt;
  }
  return Civil{static_cast<int>(*y), *mo, *d, *h, *mi, *sec};
}

}  // namespace

// ---- statistics ----------------------------------------------------------------------

std::optional<double> pct(std::span<const double> vals, double q) {
  if (!(q >= 0.0 && q <= 1.0)) throw std::invalid_argument("percentile fraction must lie in 0..1");
  if (vals.empty()) return std::nullopt;
  std::vector<double> v(vals.begin(), vals.end());
  std::sort(v.begin(), v.end(), [](double a, double b) {
    // NaN sorts last so that the order stays strict.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  const double k = static_cast<double>(v.size() - 1) * q;
  const auto lo = static_cast<std::size_t>(std::floor(k));
  const auto hi = static_cast<std::size_t>(std::ceil(k));
  return v[lo] + (v[hi] - v[lo]) * (k - static_cast<double>(lo));
}

std::optional<StatSummary> summary(std::span<const std::optional<double>> vals) {
  std::vector<double> xs;
  xs.reserve(vals.size());
  for (const auto& v : vals) {
    if (v) xs.push_back(*v);
  }
  if (xs.empty()) return std::nullopt;
  StatSummary s;
  s.median = *pct(xs, 0.5);
  double sum = 0.0;
  for (double x : xs) sum += x;
  s.mean = sum / static_cast<double>(xs.size());
  s.p10 = *pct(xs, 0.1);
  s.p90 = *pct(xs, 0.9);
  s.min = *std::min_element(xs.begin(), xs.end());
  s.max = *std::max_element(xs.begin(), xs.end());
  s.n = static_cast<long long>(xs.size());
  s.values = std::move(xs);
  return s;
}

std::optional<StatSummary> summary(const Json& vals) {
  if (!vals.is_array()) throw std::invalid_argument("summary takes a list of values");
  std::vector<std::optional<double>> xs;
  xs.reserve(vals.size());
  for (const Json& v : vals) {
    if (v.is_null()) {
      xs.emplace_back(std::nullopt);
    } else if (v.is_number()) {
      xs.emplace_back(v.get<double>());
    } else if (v.is_boolean()) {
      xs.emplace_back(v.get<bool>() ? 1.0 : 0.0);
    } else if (v.is_string()) {
      const auto d = pyfmt::parse_float(v.get_ref<const std::string&>());
      if (!d) throw std::invalid_argument("summary value " + v.dump() + " is not a number");
      xs.emplace_back(*d);
    } else {
      throw std::invalid_argument("summary value " + v.dump() + " is not a number");
    }
  }
  return summary(std::span<const std::optional<double>>(xs));
}

bool skewed(const std::optional<StatSummary>& s) {
  if (!s || s->n < 3) return false;
  return std::fabs(s->mean - s->median) > SKEW_FRAC * std::max(std::fabs(s->median), 1e-09);
}

// ---- line-name parts ---------------------------------------------------------------------

std::string num_key(double x) {
  if (std::isfinite(x) && x == std::trunc(x)) {
    if (x == 0.0) return "0";  // no sign for zero
    if (std::fabs(x) < 9.0e18) return std::to_string(static_cast<long long>(x));
    return pyfmt::format_fixed(x, 0);  // exact digits of a large whole float
  }
  return pyfmt::format_g(x, 6);
}

std::string num_key(std::string_view text) {
  // Plain digit runs (the usual line and point texts) need no float reading:
  // up to 15 digits a double holds them exactly.
  if (!text.empty() && text.size() <= 15 && std::all_of(text.begin(), text.end(), is_digit)) {
    const std::size_t nz = text.find_first_not_of('0');
    return nz == std::string_view::npos ? "0" : std::string(text.substr(nz));
  }
  std::string stripped = pyfmt::strip(text);
  if (const auto v = pyfmt::parse_float(stripped)) return num_key(*v);
  return stripped;
}

std::string num_key(const char* text) { return num_key(std::string_view(text ? text : "")); }

std::string num_key(const std::string& text) { return num_key(std::string_view(text)); }

std::string num_key(const Json& value) {
  if (value.is_null()) return "None";
  if (value.is_string()) return num_key(std::string_view(value.get_ref<const std::string&>()));
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number()) return num_key(value.get<double>());
  return pyfmt::strip(value.dump());
}

std::optional<std::string> line_letter(std::optional<std::string_view> name) {
  const std::string s = normalised(name);
  const auto shape = short_shape(s);
  if (!shape) return std::nullopt;
  return std::string(1, upper(shape->letter));
}

std::optional<std::string> line_number(std::optional<std::string_view> name) {
  const std::string s = normalised(name);
  if (const auto shape = short_shape(s)) return num_key(shape->digits);
  if (!s.empty() && std::all_of(s.begin(), s.end(), is_digit)) return num_key(std::string_view(s));
  return std::nullopt;
}

std::optional<LineNameParts> line_parts(std::optional<std::string_view> name) {
  const std::string s = normalised(name);
  const auto shape = short_shape(s);
  // The full shape: a code digit 1-9 and at least one sequence digit after the letter.
  if (!shape || shape->rest.size() < 2 || shape->rest[0] == '0') return std::nullopt;
  const std::string letter(1, upper(shape->letter));
  return LineNameParts{num_key(shape->digits), letter, letter + shape->rest[0],
                       std::string(shape->rest.substr(1))};
}

std::string seq_text(std::optional<std::string_view> name) {
  const auto parts = line_parts(name);
  if (!parts) return "";
  return "seq " + parts->seq + " (" + parts->code + ")";
}

std::string kind_of(std::optional<std::string_view> name) {
  const auto letter = line_letter(name);
  if (!letter) return "";
  for (const auto& [l, word] : KIND_WORD) {
    if (l == *letter) return std::string(word);
  }
  return *letter;
}

bool is_off_line(std::optional<std::string_view> name) {
  std::string s = pyfmt::lower(normalised(name));
  std::replace(s.begin(), s.end(), '_', '-');
  std::replace(s.begin(), s.end(), ' ', '-');
  return s == "off-line";
}

// ---- clock, spreads and grid gaps -------------------------------------------------------------

std::optional<TimePoint> to_utc(std::optional<std::string_view> text, std::string_view basis) {
  if (!text) return std::nullopt;
  std::string s = pyfmt::strip(*text);
  std::replace(s.begin(), s.end(), 'T', ' ');
  // Fractions of a second and zone letters after the seconds are dropped unread.
  if (s.size() > 19) s.resize(19);
  const auto c = read_header_time(s);
  if (!c) return std::nullopt;

  using namespace std::chrono;
  if (basis == "local") {
    std::tm tm{};
    tm.tm_year = c->y - 1900;
    tm.tm_mon = static_cast<int>(c->mo) - 1;
    tm.tm_mday = static_cast<int>(c->d);
    tm.tm_hour = static_cast<int>(c->h);
    tm.tm_min = static_cast<int>(c->mi);
    tm.tm_sec = static_cast<int>(c->s);
    tm.tm_isdst = -1;  // the offset in force on that date
    const std::time_t t = std::mktime(&tm);
    return time_point_cast<microseconds>(system_clock::from_time_t(t));
  }
  const sys_days date = year(c->y) / month(c->mo) / day(c->d);
  return TimePoint(duration_cast<microseconds>(date.time_since_epoch() + hours(c->h) +
                                               minutes(c->mi) + seconds(c->s)));
}

TimePoint _day_start(TimePoint t) { return std::chrono::floor<std::chrono::days>(t); }

void _spread(DayHours& acc, TimePoint a, TimePoint b, const std::string& key) {
  while (a < b) {
    const TimePoint day = _day_start(a);
    const TimePoint end = std::min(b, TimePoint(day + std::chrono::days(1)));
    acc[day][key] += std::chrono::duration<double>(end - a).count() / 3600.0;
    a = end;
  }
}

long long grid_missing(std::span<const double> points) {
  std::vector<double> v;
  v.reserve(points.size());
  for (double p : points) {
    const double r = pyfmt::round_to(p, 3);
    if (!std::isnan(r)) v.push_back(r);
  }
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  if (v.size() < 3) return 0;
  std::vector<double> steps;
  steps.reserve(v.size() - 1);
  for (std::size_t i = 1; i < v.size(); ++i) {
    const double d = v[i] - v[i - 1];
    if (d > 0) steps.push_back(d);
  }
  std::sort(steps.begin(), steps.end());
  const double step = steps.empty() ? 0.0 : steps[steps.size() / 2];
  if (!(step > 0)) return 0;
  const double expected = std::nearbyint((v.back() - v.front()) / step) + 1;
  const double missing = expected - static_cast<double>(v.size());
  if (!(missing > 0)) return 0;
  return missing >= 9.0e18 ? static_cast<long long>(9.0e18) : static_cast<long long>(missing);
}

std::optional<double> _num(std::string_view s) { return num_text(s); }

std::optional<double> _num(const Json& s) {
  if (s.is_string()) return num_text(s.get_ref<const std::string&>());
  if (s.is_number()) {
    // A number's text form reads back as the number itself.
    const double v = s.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  return std::nullopt;  // None, True, lists: not numbers
}

// ---- SPS preplot reader --------------------------------------------------------------------
namespace {

// White space of a str decoded from Latin-1 (what Python's strip removes).
bool latin1_space(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0;
}

std::string_view latin1_strip(std::string_view s) {
  while (!s.empty() && latin1_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && latin1_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string_view latin1_rstrip(std::string_view s) {
  while (!s.empty() && latin1_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string to_utf8(std::string_view latin1) {
  return is_ascii(latin1) ? std::string(latin1) : pyfmt::latin1_to_utf8(latin1);
}

// `_num` of a Latin-1 field.
std::optional<double> field_number(std::string_view field) {
  const std::string_view t = latin1_strip(field);
  if (!decimal_grammar(t)) return std::nullopt;
  return convert_decimal(t);
}

// Columns `from`..`to` (1-based, inclusive) of a record, as if blank-padded.
std::string_view columns(std::string_view rec, std::size_t from, std::size_t to) {
  if (rec.size() < from) return {};
  return rec.substr(from - 1, to - from + 1);
}

// Python splitlines() of a text decoded from Latin-1: LF, CR, CR LF, VT, FF,
// 0x1C-0x1E and NEL end a line. A table, since every byte of the file is tested.
constexpr std::array<bool, 256> LINE_END = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x85}) t[c] = true;
  return t;
}();

template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  const std::size_t n = text.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!LINE_END[c]) continue;
    fn(text.substr(start, i - start));
    if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < n) fn(text.substr(start));
}

struct ReadS {
  std::string_view layout;
  std::string_view line_text;  // trimmed, still Latin-1; made a key by the caller
  double point;
  double easting;
  double northing;
};

constexpr std::string_view LAYOUT_0 = "0";
constexpr std::string_view LAYOUT_21 = "2.1";

// Layout "0": line in columns 2-17 (a name without blanks), point in 18-25.
std::optional<ReadS> first(std::string_view rec, double e, double n) {
  const std::string_view line = latin1_strip(columns(rec, 2, 17));
  if (line.empty() || line.find(' ') != std::string_view::npos) return std::nullopt;
  const auto point = field_number(columns(rec, 18, 25));
  if (!point) return std::nullopt;
  return ReadS{LAYOUT_0, line, pyfmt::round_to(*point, 3), e, n};
}

// Revision 2.1: line in columns 2-11 and point in 12-21, both numbers.
std::optional<ReadS> rev21(std::string_view rec, double e, double n) {
  const std::string_view line = latin1_strip(columns(rec, 2, 11));
  if (!field_number(line)) return std::nullopt;
  const auto point = field_number(columns(rec, 12, 21));
  if (!point) return std::nullopt;
  return ReadS{LAYOUT_21, line, pyfmt::round_to(*point, 3), e, n};
}

std::optional<ReadS> _read_s(std::string_view rec, std::string_view prefer) {
  while (!rec.empty() && (rec.back() == '\r' || rec.back() == '\n')) rec.remove_suffix(1);
  const auto e = field_number(columns(rec, 47, 55));
  const auto n = field_number(columns(rec, 56, 65));
  if (!e || !n) return std::nullopt;
  if (prefer == LAYOUT_21) {
    if (auto r = rev21(rec, *e, *n)) return r;
    return first(rec, *e, *n);
  }
  if (auto r = first(rec, *e, *n)) return r;
  return rev21(rec, *e, *n);
}

// Line keys of the records read so far. A line's records usually follow one
// another, so the key of the last line text is kept at hand.
class LineKeys {
 public:
  std::size_t id_of(std::string_view text) {
    if (have_last_ && text == last_text_) return last_id_;
    std::string key = num_key(std::string_view(to_utf8(text)));
    auto [it, fresh] = ids_.try_emplace(key, keys_.size());
    if (fresh) keys_.push_back(std::move(key));
    last_text_ = text;
    last_id_ = it->second;
    have_last_ = true;
    return last_id_;
  }
  const std::string& key(std::size_t id) const { return keys_[id]; }
  std::size_t size() const { return keys_.size(); }

 private:
  std::vector<std::string> keys_;
  std::unordered_map<std::string, std::size_t> ids_;
  std::string_view last_text_;
  std::size_t last_id_ = 0;
  bool have_last_ = false;
};

struct LinePointHash {
  std::size_t operator()(const std::pair<std::string, double>& k) const {
    return std::hash<std::string>{}(k.first) * 31 + std::hash<double>{}(k.second + 0.0);
  }
};

}  // namespace

SpsReadResult parse_sps(std::string_view latin1_text) {
  SpsReadResult r;
  std::vector<std::string_view> s_records;
  for_each_line(latin1_text, [&](std::string_view line) {
    if (line.empty()) return;
    if (line.front() == 'H') {
      if (r.headers.size() < SPS_MAX_HEADERS) r.headers.push_back(to_utf8(latin1_rstrip(line)));
    } else if (line.front() == 'S') {
      s_records.push_back(line);
    }
  });

  std::string_view prefer = LAYOUT_0;
  for (const auto& h : r.headers) {
    if (h.rfind("H00", 0) == 0 && h.find("2.1") != std::string::npos) prefer = LAYOUT_21;
  }

  r.records = static_cast<long long>(s_records.size());
  r.points.reserve(s_records.size());
  LineKeys keys;
  // The points read on each line (by line id): a small set per line stays in
  // cache while that line's records are read.
  std::vector<std::unordered_set<double>> seen;
  long long read_0 = 0;
  long long read_21 = 0;
  std::vector<std::string_view> met;  // layouts in the order first met
  for (const auto rec : s_records) {
    const auto s = _read_s(rec, prefer);
    if (!s) {
      ++r.skipped;
      continue;
    }
    if (std::find(met.begin(), met.end(), s->layout) == met.end()) met.push_back(s->layout);
    ++(s->layout == LAYOUT_0 ? read_0 : read_21);
    const std::size_t id = keys.id_of(s->line_text);
    if (id >= seen.size()) seen.resize(id + 1);
    if (!seen[id].insert(s->point + 0.0).second) {
      ++r.duplicates;  // the first occurrence is kept
      continue;
    }
    r.points.push_back(SpsPoint{keys.key(id), s->point, s->easting, s->northing});
  }

  long long best = -1;
  for (const auto code : met) {
    const long long count = code == LAYOUT_0 ? read_0 : read_21;
    r.layouts.emplace_back(std::string(code), count);
    if (count > best) {  // a tie goes to the layout met first
      best = count;
      r.layout = std::string(code);
    }
  }
  if (r.records == 0)
    r.error = std::string(SPS_NO_S_RECORDS);
  else if (r.points.empty())
    r.error = std::string(SPS_NONE_READABLE);
  return r;
}

// ---- preplot index and facts -------------------------------------------------------------
namespace {

// Orders points by (point, easting, northing); NaN last, so the order stays strict.
bool less_nan_last(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

bool point_less(const PreplotPoint& a, const PreplotPoint& b) {
  if (less_nan_last(a.point, b.point)) return true;
  if (less_nan_last(b.point, a.point)) return false;
  if (less_nan_last(a.easting, b.easting)) return true;
  if (less_nan_last(b.easting, a.easting)) return false;
  return less_nan_last(a.northing, b.northing);
}

double distance(const PreplotPoint& a, const PreplotPoint& b) {
  const double dx = b.easting - a.easting;
  const double dy = b.northing - a.northing;
  return std::sqrt(dx * dx + dy * dy);
}

class IndexBuilder {
 public:
  void add(std::string key, double point, double easting, double northing) {
    auto [it, fresh] = where_.try_emplace(key, lines_.size());
    if (fresh) lines_.push_back(PreplotLine{std::move(key), {}});
    lines_[it->second].points.push_back(PreplotPoint{pyfmt::round_to(point, 3), easting, northing});
  }
  PreplotIndex build() {
    for (auto& line : lines_) std::sort(line.points.begin(), line.points.end(), point_less);
    return PreplotIndex(std::move(lines_));
  }

 private:
  std::vector<PreplotLine> lines_;
  std::unordered_map<std::string, std::size_t> where_;
};

double group_number(const Json& v, const char* what) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    if (auto d = pyfmt::parse_float(v.get_ref<const std::string&>())) return *d;
  }
  throw std::invalid_argument(std::string("preplot ") + what + " " + v.dump() + " is not a number");
}

}  // namespace

PreplotIndex::PreplotIndex(std::vector<PreplotLine> lines) : lines_(std::move(lines)) {
  by_key_.reserve(lines_.size());
  for (std::size_t i = 0; i < lines_.size(); ++i) by_key_.try_emplace(lines_[i].key, i);
}

const PreplotLine* PreplotIndex::find(std::string_view key) const {
  auto it = by_key_.find(std::string(key));
  return it == by_key_.end() ? nullptr : &lines_[it->second];
}

PreplotIndex preplot_index(std::span<const SpsPoint> points) {
  IndexBuilder b;
  for (const auto& p : points)
    b.add(num_key(std::string_view(p.line)), p.point, p.easting, p.northing);
  return b.build();
}

PreplotIndex preplot_index(const Json& groups) {
  if (!groups.is_array()) throw std::invalid_argument("preplot rows must be a list");
  IndexBuilder b;
  for (const Json& g : groups) {
    if (!g.is_array() || g.size() != 4) {
      throw std::invalid_argument("preplot row " + g.dump() +
                                  " is not (line, point, easting, northing)");
    }
    b.add(num_key(g[0]), group_number(g[1], "point"), group_number(g[2], "easting"),
          group_number(g[3], "northing"));
  }
  return b.build();
}

std::vector<std::string> _sort_lines(std::span<const std::string> keys) {
  struct Keyed {
    bool text;
    double number;
    const std::string* key;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(keys.size());
  for (const auto& k : keys) {
    const auto v = _num(std::string_view(k));
    keyed.push_back(Keyed{!v.has_value(), v.value_or(0.0), &k});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.text != b.text) return !a.text;  // numeric keys first
    if (!a.text) return a.number < b.number;
    return *a.key < *b.key;  // byte order of UTF-8 is code-point order
  });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(*k.key);
  return out;
}

double _line_km(std::span<const PreplotPoint> pts) {
  double metres = 0.0;
  for (std::size_t i = 1; i < pts.size(); ++i) metres += distance(pts[i - 1], pts[i]);
  return metres / 1000.0;
}

PreplotFacts preplot_facts(const PreplotIndex& index) {
  PreplotFacts f;
  std::vector<std::string> keys;
  keys.reserve(index.size());
  for (const auto& line : index.lines()) keys.push_back(line.key);
  const auto order = _sort_lines(keys);

  std::vector<const PreplotLine*> lines;
  lines.reserve(order.size());
  for (const auto& k : order) lines.push_back(index.find(k));

  std::vector<double> gaps;
  std::vector<double> spacings;
  double min_e = 0, max_e = 0, min_n = 0, max_n = 0;
  bool any_point = false;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    const auto& pts = lines[li]->points;
    f.points += static_cast<long long>(pts.size());
    f.km += _line_km(pts);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      if (i > 0) gaps.push_back(distance(pts[i - 1], pts[i]));
      if (!any_point) {
        min_e = max_e = pts[i].easting;
        min_n = max_n = pts[i].northing;
        any_point = true;
      } else {
        min_e = std::min(min_e, pts[i].easting);
        max_e = std::max(max_e, pts[i].easting);
        min_n = std::min(min_n, pts[i].northing);
        max_n = std::max(max_n, pts[i].northing);
      }
    }
    if (li + 1 < lines.size()) {
      // Spacing: the distance of the next line's first point from this line's axis.
      const auto& a = pts;
      const auto& b = lines[li + 1]->points;
      if (a.size() < 2 || b.empty()) continue;
      const double dx = a.back().easting - a.front().easting;
      const double dy = a.back().northing - a.front().northing;
      const double len = std::sqrt(dx * dx + dy * dy);
      if (!(len > 0)) continue;
      const double vx = b.front().easting - a.front().easting;
      const double vy = b.front().northing - a.front().northing;
      spacings.push_back(std::fabs(dx * vy - dy * vx) / len);
    }
  }
  f.lines = static_cast<long long>(lines.size());
  if (!order.empty()) {
    f.first_line = order.front();
    f.last_line = order.back();
  }
  f.interval_m = pct(gaps, 0.5);
  f.spacing_m = pct(spacings, 0.5);
  if (any_point) f.extent_km = {(max_e - min_e) / 1000.0, (max_n - min_n) / 1000.0};
  return f;
}

// ---- preplot lookup ----------------------------------------------------------------------------

Json PreplotLineState::to_json() const {
  Json j = Json::object();
  j["line"] = line ? Json(*line) : Json(nullptr);
  j["state"] = state;
  j["matched"] = matched;
  j["total"] = total;
  return j;
}

PreplotLookup::PreplotLookup(const PreplotIndex* index) {
  if (!index) return;
  for (const auto& line : index->lines()) {
    std::unordered_set<double> pts;
    pts.reserve(line.points.size());
    for (const auto& p : line.points) pts.insert(pyfmt::round_to(p.point, 3) + 0.0);
    _pts[num_key(std::string_view(line.key))] =
        std::move(pts);  // a later key of the same line replaces it
  }
}

bool PreplotLookup::has_point(std::string_view line_name, double sp) const {
  const auto k = line_number(line_name);
  if (!k) return false;
  const auto it = _pts.find(*k);
  return it != _pts.end() && it->second.count(pyfmt::round_to(sp, 3) + 0.0) > 0;
}

bool PreplotLookup::has_point(std::string_view line_name, std::string_view sp) const {
  if (!line_number(line_name)) return false;  // the shot point is not looked at
  const auto v = pyfmt::parse_float(sp);
  if (!v) throw std::invalid_argument("shot point '" + std::string(sp) + "' is not a number");
  return has_point(line_name, *v);
}

void PreplotLookup::note(std::string_view line_name, std::optional<double> sp) {
  if (!sp) return;  // a shot without a shot point is not counted at all
  Counts& c = _seen[std::string(line_name)];
  ++c.total;
  if (has_point(line_name, *sp)) ++c.matched;
}

PreplotLookup& PreplotLookup::note_all(
    std::span<const std::pair<std::string, std::optional<double>>> shots) {
  for (const auto& [name, sp] : shots) note(name, sp);
  return *this;
}

PreplotLineState PreplotLookup::state(std::string_view line_name) const {
  PreplotLineState s;
  s.line = line_number(line_name);
  if (auto it = _seen.find(std::string(line_name)); it != _seen.end()) {
    s.matched = it->second.matched;
    s.total = it->second.total;
  }
  if (!s.line)
    s.state = "unknown";  // the name gives no source line to look up
  else if (_pts.find(*s.line) == _pts.end())
    s.state = "absent";
  else if (s.total < MATCH_MIN_SHOTS)
    s.state = "unknown";  // too few shots counted yet
  else if (static_cast<double>(s.matched) < MATCH_TRUST * static_cast<double>(s.total))
    s.state = "unmatched";
  else
    s.state = "ok";
  return s;
}

std::optional<bool> PreplotLookup::planned(std::string_view line_name, double sp) const {
  if (state(line_name).state != "ok") return std::nullopt;
  return has_point(line_name, sp);
}

std::pair<long long, long long> match_share(const PreplotIndex& index,
                                            std::span<const std::pair<std::string, double>> shots) {
  std::unordered_set<std::pair<std::string, double>, LinePointHash> planned;
  for (const auto& line : index.lines()) {
    for (const auto& p : line.points) planned.emplace(line.key, p.point + 0.0);
  }
  long long matched = 0;
  long long total = 0;
  for (const auto& [name, sp] : shots) {
    ++total;
    const auto k = line_number(name);
    if (k && planned.count({*k, pyfmt::round_to(sp, 3) + 0.0})) ++matched;
  }
  return {matched, total};
}

}  // namespace qv::survey_stats
