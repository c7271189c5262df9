#include "core/config/line_naming.h"

#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/common/pyfmt.h"

namespace qv::line_naming {
namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool all_digits(std::u32string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_digit);
}

// The sequence number's digits without leading zeros ("" for 0). Kept as text
// so that any length orders correctly.
std::string seq_digits(std::optional<std::string_view> name,
                       const std::optional<SeqFormat>& seq_format) {
  const std::u32string trimmed = pyfmt::to_u32(pyfmt::strip(name.value_or("")));
  const std::string mode = seq_format ? seq_format->mode : "auto";
  std::size_t n = 4;
  if (seq_format && seq_format->length && *seq_format->length > 0)
    n = static_cast<std::size_t>(*seq_format->length);

  std::u32string_view chunk;
  bool have_chunk = false;
  if (!trimmed.empty() && mode == "first") {
    chunk = std::u32string_view(trimmed).substr(0, n);
    have_chunk = true;
  } else if (!trimmed.empty() && mode == "last") {
    chunk = std::u32string_view(trimmed).substr(trimmed.size() > n ? trimmed.size() - n : 0);
    have_chunk = true;
  }
  if (!have_chunk || !all_digits(chunk)) {
    // Auto, and the fallback of the other modes: the digits at the front.
    std::size_t end = 0;
    while (end < trimmed.size() && is_ascii_digit(trimmed[end])) ++end;
    chunk = std::u32string_view(trimmed).substr(0, end);
  }
  std::string digits;
  for (char32_t c : chunk) {
    if (digits.empty() && c == U'0') continue;
    digits.push_back(static_cast<char>(c));
  }
  return digits;
}

// Orders digit texts without leading zeros by their numeric value.
int compare_digits(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool is_letter_or_number(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool ascii_digits(std::string_view s, std::size_t count) {
  return s.size() >= count && std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(count),
                                          [](char c) { return c >= '0' && c <= '9'; });
}

double seconds_between(TimePoint a, TimePoint b) {
  return std::chrono::duration<double>(a - b).count();
}

}  // namespace

SeqFormat parse_seq_mode(const Json& key) {
  if (!key.is_string()) return {};
  const std::string trimmed = pyfmt::strip(key.get_ref<const std::string&>());
  if (trimmed.empty() || trimmed == "auto") return {};
  const std::string_view word = std::string_view(trimmed).substr(0, trimmed.size() - 1);
  const char last = trimmed.back();
  if ((word == "first" || word == "last") && last >= '0' && last <= '9') {
    return SeqFormat{std::string(word), last - '0'};
  }
  return {};
}

std::uint64_t seq_of(std::optional<std::string_view> name,
                     const std::optional<SeqFormat>& seq_format) {
  const std::string digits = seq_digits(name, seq_format);
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  if (digits.size() > 20) return MAX;
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (MAX - d) / 10) return MAX;
    value = value * 10 + d;
  }
  return value;
}

std::vector<std::string> sort_lines(const std::vector<std::string>& names,
                                    const std::optional<SeqFormat>& seq_format) {
  std::vector<std::pair<std::string, std::string>> keyed;  // (sequence digits, name)
  keyed.reserve(names.size());
  for (const auto& name : names) keyed.emplace_back(seq_digits(name, seq_format), name);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const int c = compare_digits(a.first, b.first);
    if (c != 0) return c > 0;  // newest (highest) sequence first
    return a.second < b.second;
  });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

bool is_off_line(std::optional<std::string_view> name) {
  if (!name) return false;
  const std::string folded = pyfmt::lower(pyfmt::strip(*name));
  return std::find(OFF_LINE_NAMES.begin(), OFF_LINE_NAMES.end(), folded) != OFF_LINE_NAMES.end();
}

std::vector<std::string> real_lines(const std::vector<std::string>& names) {
  std::vector<std::string> real;
  for (const auto& n : names) {
    if (!is_off_line(n)) real.push_back(n);
  }
  return real.empty() ? names : real;
}

std::optional<std::string> off_line_target(std::optional<TimePoint> t,
                                           const std::vector<LineSpan>& spans,
                                           const std::map<std::string, double>& cadence,
                                           const std::set<std::string>& requested) {
  if (!t || spans.empty()) return std::nullopt;
  const LineSpan* best = nullptr;
  double best_gap = 0.0;
  for (const auto& span : spans) {
    double gap = 0.0;
    if (!(span.first <= *t && *t <= span.last)) {
      gap = std::min(std::fabs(seconds_between(*t, span.first)),
                     std::fabs(seconds_between(*t, span.last)));
    }
    if (best == nullptr || gap < best_gap) {  // equal gaps: the earlier line keeps it
      best = &span;
      best_gap = gap;
    }
  }
  if (requested.count(best->line_name) == 0) return std::nullopt;
  double step = OFF_LINE_FALLBACK_INTERVAL_S;
  if (auto it = cadence.find(best->line_name); it != cadence.end() && it->second != 0.0)
    step = it->second;
  if (best_gap <= OFF_LINE_MAX_INTERVALS * step) return best->line_name;
  return std::nullopt;
}

std::string report_key(const std::vector<std::string>& line_names) {
  std::string joined;
  bool first = true;
  for (const auto& n : real_lines(line_names)) {
    if (!first) joined += '_';
    joined += n;
    first = false;
  }
  std::u32string cps = pyfmt::to_u32(joined);
  for (char32_t& c : cps) {
    if (c != U'-' && c != U'_' && !is_letter_or_number(c)) c = U'_';
  }
  return pyfmt::to_utf8(cps);
}

std::vector<std::string> superseded_reports(const std::vector<std::string>& filenames,
                                            std::string_view key, std::string_view keep) {
  std::string head(REPORT_PREFIX);
  head += key;
  head += '_';
  // After the head: 8 digits, "_", 6 digits, ".pdf" and nothing more.
  constexpr std::size_t TAIL = 8 + 1 + 6 + 4;
  std::vector<std::string> out;
  for (const auto& name : filenames) {
    if (name == keep) continue;
    std::string_view s(name);
    if (s.size() != head.size() + TAIL || s.substr(0, head.size()) != head) continue;
    s.remove_prefix(head.size());
    if (ascii_digits(s, 8) && s[8] == '_' && ascii_digits(s.substr(9), 6) && s.substr(15) == ".pdf")
      out.push_back(name);
  }
  return out;
}

}  // namespace qv::line_naming
