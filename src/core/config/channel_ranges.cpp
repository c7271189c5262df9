#include "core/config/channel_ranges.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace qv::channel_ranges {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// One number with optional blanks around it; digits only (no sign).
std::optional<long long> read_number(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  long long value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;  // too large
  return value;
}

// One comma-separated part: its first and last channel, or nullopt when the
// parser skips it (not a number or "a-b", reversed, or spanning too many).
std::optional<std::pair<long long, long long>> read_part(std::string_view token) {
  long long lo = 0;
  long long hi = 0;
  const std::size_t dash = token.find('-');
  if (dash != std::string_view::npos) {
    if (token.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
    auto a = read_number(token.substr(0, dash));
    auto b = read_number(token.substr(dash + 1));
    if (!a || !b) return std::nullopt;
    lo = *a;
    hi = *b;
    if (lo > hi) return std::nullopt;  // bounds are not swapped
  } else {
    auto a = read_number(token);
    if (!a) return std::nullopt;
    lo = hi = *a;
  }
  if (hi - lo + 1 > MAX_RANGE_SPAN) return std::nullopt;
  return std::make_pair(lo, hi);
}

// Calls fn(trimmed part) for every part between commas, empty ones included.
template <class Fn>
void for_each_part(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    fn(trim(text.substr(start, comma - start)));
    start = comma + 1;
  }
}

}  // namespace

std::vector<long long> parse_channel_range(std::optional<std::string_view> range_str) {
  std::vector<long long> out;
  if (!range_str) return out;
  for_each_part(*range_str, [&out](std::string_view token) {
    const auto part = read_part(token);
    if (!part) return;
    const auto [lo, hi] = *part;
    if (static_cast<long long>(out.size()) + (hi - lo + 1) > MAX_RANGE_TOTAL) return;
    for (long long c = lo; c <= hi; ++c) out.push_back(c);
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> first_unreadable_part(std::string_view range_str) {
  std::optional<std::string> bad;
  for_each_part(range_str, [&bad](std::string_view token) {
    if (!bad && !token.empty() && !read_part(token)) bad = std::string(token);
  });
  return bad;
}

std::string format_channel_range(const std::vector<long long>& channels) {
  std::string out;
  if (channels.empty()) return out;
  auto write_run = [&out](long long first, long long last) {
    if (!out.empty()) out += ", ";
    out += std::to_string(first);
    if (last != first) {
      out += '-';
      out += std::to_string(last);
    }
  };
  long long first = channels.front();
  long long last = first;
  for (std::size_t i = 1; i < channels.size(); ++i) {
    const long long c = channels[i];
    if (last != std::numeric_limits<long long>::max() && c == last + 1) {
      last = c;
    } else {
      write_run(first, last);
      first = last = c;
    }
  }
  write_run(first, last);
  return out;
}

int NaturalSortKey::compare(const NaturalSortKey& other) const {
  const std::size_t n = std::min(parts_.size(), other.parts_.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& a = parts_[i];
    const std::string& b = other.parts_[i];
    if (i % 2 == 1 && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (parts_.size() == other.parts_.size()) return 0;
  return parts_.size() < other.parts_.size() ? -1 : 1;
}

NaturalSortKey natural_sort_key(std::string_view name) {
  std::vector<std::string> parts;
  std::string text;
  std::size_t i = 0;
  while (i < name.size()) {
    const char c = name[i];
    if (c >= '0' && c <= '9') {
      parts.push_back(std::move(text));
      text.clear();
      std::size_t j = i;
      while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
      std::string_view run = name.substr(i, j - i);
      while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
      parts.emplace_back(run);
      i = j;
    } else {
      text.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
      ++i;
    }
  }
  parts.push_back(std::move(text));
  return NaturalSortKey(std::move(parts));
}

}  // namespace qv::channel_ranges
