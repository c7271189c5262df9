#include "core/common/pyfmt.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace qv::pyfmt {

// ---- UTF-8 -------------------------------------------------------------------------

Utf8Char decode_utf8_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  int need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  std::size_t i = 1;
  for (; i <= static_cast<std::size_t>(need); ++i) {
    if (pos + i >= s.size()) return {0xFFFD, i, false};
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char l = (i == 1) ? lo : 0x80;
    const unsigned char h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) return {0xFFFD, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, i, true};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

using Decoded = Utf8Char;

Decoded decode_at(std::string_view s, std::size_t pos) { return decode_utf8_at(s, pos); }

utf8proc_category_t category(char32_t cp) {
  if (cp > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}

bool is_letter(utf8proc_category_t c) {
  return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT ||
         c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_LO;
}

bool is_number(utf8proc_category_t c) {
  return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

// Code points with Numeric_Type=Digit (superscripts, circled and parenthesised
// digits, ...): str.isdigit() accepts them besides the decimal digits.
constexpr char32_t DIGIT_RANGES[][2] = {
    {0x00B2, 0x00B3},   {0x00B9, 0x00B9},   {0x1369, 0x1371},   {0x19DA, 0x19DA},
    {0x2070, 0x2070},   {0x2074, 0x2079},   {0x2080, 0x2089},   {0x2460, 0x2468},
    {0x2474, 0x247C},   {0x2488, 0x2490},   {0x24EA, 0x24EA},   {0x24F5, 0x24FD},
    {0x24FF, 0x24FF},   {0x2776, 0x277E},   {0x2780, 0x2788},   {0x278A, 0x2792},
    {0x10A40, 0x10A43}, {0x10E60, 0x10E68}, {0x11052, 0x1105A}, {0x1F100, 0x1F10A},
};

bool is_digit_cp(char32_t cp) {
  if (category(cp) == UTF8PROC_CATEGORY_ND) return true;
  for (const auto& r : DIGIT_RANGES) {
    if (cp >= r[0] && cp <= r[1]) return true;
  }
  return false;
}

// Value of a Unicode decimal digit (category Nd), or -1. Every Nd block is a run
// of whole decades starting at a zero, so the value is the offset in the run.
int decimal_value(char32_t cp) {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  if (cp < 0x80 || category(cp) != UTF8PROC_CATEGORY_ND) return -1;
  // A run may hold several decades (mathematical digits): count within it.
  char32_t start = cp;
  while (start > 0 && category(start - 1) == UTF8PROC_CATEGORY_ND) --start;
  return static_cast<int>((cp - start) % 10);
}

// Python's text of a float's special values.
std::optional<std::string> special_text(double x) {
  if (std::isnan(x)) return std::string("nan");
  if (std::isinf(x)) return std::string(x < 0 ? "-inf" : "inf");
  return std::nullopt;
}

std::string insert_thousands(std::string_view digits) {
  // `digits` is the integer part without sign.
  std::string out;
  const std::size_t n = digits.size();
  out.reserve(n + n / 3);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string to_chars_fixed(double x, int digits) {
  // Enough for 309 integer digits and the widest sensible precision.
  digits = std::clamp(digits, 0, 1100);
  std::string buf(static_cast<std::size_t>(digits) + 330, '\0');
  auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, digits);
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  return buf;
}

// Python's float white space test plus decimal-digit folding, as float() and
// int() apply before parsing: returns the ASCII form, or nullopt when a
// non-ASCII code point other than a decimal digit remains.
std::optional<std::string> ascii_number_text(std::string_view text) {
  const std::string stripped = strip(text);
  std::string out;
  out.reserve(stripped.size());
  for (std::size_t pos = 0; pos < stripped.size();) {
    const Decoded d = decode_at(stripped, pos);
    pos += d.size;
    if (!d.valid) return std::nullopt;
    if (d.cp < 0x80) {
      out.push_back(static_cast<char>(d.cp));
      continue;
    }
    const int v = decimal_value(d.cp);
    if (v < 0) return std::nullopt;
    out.push_back(static_cast<char>('0' + v));
  }
  return out;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Underscores are allowed only singly between two digits (PEP 515).
std::optional<std::string> remove_underscores(std::string_view s) {
  if (s.find('_') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') {
      out.push_back(s[i]);
      continue;
    }
    if (i == 0 || i + 1 >= s.size() || !is_ascii_digit(s[i - 1]) || !is_ascii_digit(s[i + 1])) {
      return std::nullopt;
    }
  }
  return out;
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Python's cased / case-ignorable properties, as the final-sigma rule of
// str.lower() needs them.
bool is_cased(char32_t cp) {
  const auto c = category(cp);
  if (c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT) {
    return true;
  }
  const auto i = static_cast<utf8proc_int32_t>(cp);
  return utf8proc_tolower(i) != i || utf8proc_toupper(i) != i;
}

// Word-break MidLetter, MidNumLet and Single_Quote characters: case-ignorable
// besides the mark, format and modifier categories.
constexpr char32_t CASE_IGNORABLE_PUNCTUATION[] = {
    0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F, 0x05F4, 0x2018, 0x2019,
    0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A,
};

bool is_case_ignorable(char32_t cp) {
  if (std::find(std::begin(CASE_IGNORABLE_PUNCTUATION), std::end(CASE_IGNORABLE_PUNCTUATION), cp) !=
      std::end(CASE_IGNORABLE_PUNCTUATION)) {
    return true;
  }
  const auto c = category(cp);
  return c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_ME || c == UTF8PROC_CATEGORY_CF ||
         c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_SK;
}

char32_t lower_sigma(const std::u32string& cps, std::size_t i) {
  // Final sigma: a cased letter before (skipping case-ignorables) and none after.
  std::size_t j = i;
  bool cased_before = false;
  while (j > 0) {
    --j;
    if (!is_case_ignorable(cps[j])) {
      cased_before = is_cased(cps[j]);
      break;
    }
  }
  if (!cased_before) return 0x03C3;
  for (std::size_t k = i + 1; k < cps.size(); ++k) {
    if (!is_case_ignorable(cps[k])) return is_cased(cps[k]) ? 0x03C3 : 0x03C2;
  }
  return 0x03C2;
}

struct SpecialUpper {
  char32_t cp;
  char32_t up[3];
};

// Unconditional multi-character upper-case mappings (SpecialCasing.txt).
constexpr SpecialUpper SPECIAL_UPPER[] = {
    {0x00DF, {0x0053, 0x0053}},         {0x0149, {0x02BC, 0x004E}},
    {0x01F0, {0x004A, 0x030C}},         {0x0390, {0x0399, 0x0308, 0x0301}},
    {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552}},
    {0x1E96, {0x0048, 0x0331}},         {0x1E97, {0x0054, 0x0308}},
    {0x1E98, {0x0057, 0x030A}},         {0x1E99, {0x0059, 0x030A}},
    {0x1E9A, {0x0041, 0x02BE}},         {0x1F50, {0x03A5, 0x0313}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}}, {0x1F54, {0x03A5, 0x0313, 0x0301}},
    {0x1F56, {0x03A5, 0x0313, 0x0342}}, {0x1F80, {0x1F08, 0x0399}},
    {0x1F81, {0x1F09, 0x0399}},         {0x1F82, {0x1F0A, 0x0399}},
    {0x1F83, {0x1F0B, 0x0399}},         {0x1F84, {0x1F0C, 0x0399}},
    {0x1F85, {0x1F0D, 0x0399}},         {0x1F86, {0x1F0E, 0x0399}},
    {0x1F87, {0x1F0F, 0x0399}},         {0x1F88, {0x1F08, 0x0399}},
    {0x1F89, {0x1F09, 0x0399}},         {0x1F8A, {0x1F0A, 0x0399}},
    {0x1F8B, {0x1F0B, 0x0399}},         {0x1F8C, {0x1F0C, 0x0399}},
    {0x1F8D, {0x1F0D, 0x0399}},         {0x1F8E, {0x1F0E, 0x0399}},
    {0x1F8F, {0x1F0F, 0x0399}},         {0x1F90, {0x1F28, 0x0399}},
    {0x1F91, {0x1F29, 0x0399}},         {0x1F92, {0x1F2A, 0x0399}},
    {0x1F93, {0x1F2B, 0x0399}},         {0x1F94, {0x1F2C, 0x0399}},
    {0x1F95, {0x1F2D, 0x0399}},         {0x1F96, {0x1F2E, 0x0399}},
    {0x1F97, {0x1F2F, 0x0399}},         {0x1F98, {0x1F28, 0x0399}},
    {0x1F99, {0x1F29, 0x0399}},         {0x1F9A, {0x1F2A, 0x0399}},
    {0x1F9B, {0x1F2B, 0x0399}},         {0x1F9C, {0x1F2C, 0x0399}},
    {0x1F9D, {0x1F2D, 0x0399}},         {0x1F9E, {0x1F2E, 0x0399}},
    {0x1F9F, {0x1F2F, 0x0399}},         {0x1FA0, {0x1F68, 0x0399}},
    {0x1FA1, {0x1F69, 0x0399}},         {0x1FA2, {0x1F6A, 0x0399}},
    {0x1FA3, {0x1F6B, 0x0399}},         {0x1FA4, {0x1F6C, 0x0399}},
    {0x1FA5, {0x1F6D, 0x0399}},         {0x1FA6, {0x1F6E, 0x0399}},
    {0x1FA7, {0x1F6F, 0x0399}},         {0x1FA8, {0x1F68, 0x0399}},
    {0x1FA9, {0x1F69, 0x0399}},         {0x1FAA, {0x1F6A, 0x0399}},
    {0x1FAB, {0x1F6B, 0x0399}},         {0x1FAC, {0x1F6C, 0x0399}},
    {0x1FAD, {0x1F6D, 0x0399}},         {0x1FAE, {0x1F6E, 0x0399}},
    {0x1FAF, {0x1F6F, 0x0399}},         {0x1FB2, {0x1FBA, 0x0399}},
    {0x1FB3, {0x0391, 0x0399}},         {0x1FB4, {0x0386, 0x0399}},
    {0x1FB6, {0x0391, 0x0342}},         {0x1FB7, {0x0391, 0x0342, 0x0399}},
    {0x1FBC, {0x0391, 0x0399}},         {0x1FC2, {0x1FCA, 0x0399}},
    {0x1FC3, {0x0397, 0x0399}},         {0x1FC4, {0x0389, 0x0399}},
    {0x1FC6, {0x0397, 0x0342}},         {0x1FC7, {0x0397, 0x0342, 0x0399}},
    {0x1FCC, {0x0397, 0x0399}},         {0x1FD2, {0x0399, 0x0308, 0x0300}},
    {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}}, {0x1FE2, {0x03A5, 0x0308, 0x0300}},
    {0x1FE3, {0x03A5, 0x0308, 0x0301}}, {0x1FE4, {0x03A1, 0x0313}},
    {0x1FE6, {0x03A5, 0x0342}},         {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399}},         {0x1FF3, {0x03A9, 0x0399}},
    {0x1FF4, {0x038F, 0x0399}},         {0x1FF6, {0x03A9, 0x0342}},
    {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399}},
    {0xFB00, {0x0046, 0x0046}},         {0xFB01, {0x0046, 0x0049}},
    {0xFB02, {0x0046, 0x004C}},         {0xFB03, {0x0046, 0x0046, 0x0049}},
    {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054}},
    {0xFB06, {0x0053, 0x0054}},         {0xFB13, {0x0544, 0x0546}},
    {0xFB14, {0x0544, 0x0535}},         {0xFB15, {0x0544, 0x053B}},
    {0xFB16, {0x054E, 0x0546}},         {0xFB17, {0x0544, 0x053D}},
};

const SpecialUpper* find_special_upper(char32_t cp) {
  const auto* end = std::end(SPECIAL_UPPER);
  const auto* it = std::lower_bound(std::begin(SPECIAL_UPPER), end, cp,
                                    [](const SpecialUpper& s, char32_t c) { return s.cp < c; });
  return (it != end && it->cp == cp) ? it : nullptr;
}

// Byte spans of the code points of a text, keeping invalid bytes as they are.
template <typename Fn>
void for_each_cp(std::string_view s, Fn&& fn) {
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded d = decode_at(s, pos);
    fn(d, pos);
    pos += d.size;
  }
}

// NumPy's pairwise summation (the order np.add.reduce adds float64 values in),
// so that means and deviations agree with NumPy to the last bit.
double pairwise_sum(const double* a, std::size_t n) {
  constexpr std::size_t BLOCK = 128;
  if (n < 8) {
    double res = 0.0;
    for (std::size_t i = 0; i < n; ++i) res += a[i];
    return res;
  }
  if (n <= BLOCK) {
    double r[8];
    for (int k = 0; k < 8; ++k) r[k] = a[k];
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (int k = 0; k < 8; ++k) r[k] += a[i + k];
    }
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

// np.add.reduce feeds its loop in buffers of 8192 values: each is summed
// pairwise and added to the running total.
double numpy_sum(const std::vector<double>& v) {
  constexpr std::size_t BUFFER = 8192;
  double total = 0.0;
  for (std::size_t start = 0; start < v.size(); start += BUFFER) {
    total += pairwise_sum(v.data() + start, std::min(BUFFER, v.size() - start));
  }
  return total;
}

}  // namespace

// ---- floats as text ---------------------------------------------------------------

std::string repr_float(double x) {
  if (auto s = special_text(x)) return *s;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci: [-]d[.ddd]e[+-]XX
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  if (exp10 < -4 || exp10 >= 16) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp10 < 0 ? '-' : '+');
    const int a = std::abs(exp10);
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return out;
  }
  const int point = exp10 + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string format_g(double x, int precision) {
  if (auto s = special_text(x)) return *s;
  if (precision < 0) precision = 6;
  char buf[1200];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general,
                           std::min(precision, 1000));
  return std::string(buf, res.ptr);
}

std::string format_fixed(double x, int digits) {
  if (auto s = special_text(x)) return *s;
  return to_chars_fixed(x, digits);
}

std::string format_fixed_signed(double x, int digits) {
  std::string s = format_fixed(x, digits);
  if (s[0] != '-') s.insert(s.begin(), '+');
  return s;
}

std::string format_thousands(long long n) {
  const bool neg = n < 0;
  // Through unsigned so that the most negative value has a magnitude.
  const unsigned long long mag =
      neg ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  std::string out = insert_thousands(std::to_string(mag));
  if (neg) out.insert(out.begin(), '-');
  return out;
}

std::string format_thousands_fixed(double x, int digits) {
  if (auto s = special_text(x)) return *s;
  std::string s = to_chars_fixed(x, digits);
  std::string sign;
  if (s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  const std::size_t point = s.find('.');
  const std::string int_part = s.substr(0, point);
  const std::string rest = point == std::string::npos ? "" : s.substr(point);
  return sign + insert_thousands(int_part) + rest;
}

std::string format_percent(double x, int digits) { return format_fixed(x * 100.0, digits) + "%"; }

// ---- rounding and integer arithmetic --------------------------------------------------

std::optional<long long> round_int(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  double r = std::round(x);
  if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double LIMIT = 9223372036854775808.0;
  if (r >= LIMIT || r < -LIMIT) return std::nullopt;
  return static_cast<long long>(r);
}

double round_to(double x, int ndigits) {
  if (!std::isfinite(x)) return x;
  // Beyond these every double rounds to itself / to a signed zero.
  constexpr int NDIGITS_MAX = 323;
  constexpr int NDIGITS_MIN = -308;
  if (ndigits > NDIGITS_MAX) return x;
  if (ndigits < NDIGITS_MIN) return 0.0 * x;

  // Fast path for the everyday case (a shot point to 3 decimals, on every live
  // shot and every preplot point): when x * 10^n lies clearly away from a
  // rounding boundary, the nearest integer of the rounded product is the exact
  // decimal rounding, and dividing it by the exact power of ten gives the
  // nearest double of the result, as Python's round() returns it. Anything
  // within the product's error of a half (ties included) takes the exact path.
  if (ndigits >= 0 && ndigits <= 22) {
    static constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double p = POW10[ndigits];
    const double y = x * p;
    if (std::fabs(y) < 0x1p52) {
      const double frac = y - std::floor(y);
      if (std::fabs(frac - 0.5) > std::fabs(y) * 0x1p-50) return std::nearbyint(y) / p;
    }
  }

  std::string text;
  if (ndigits >= 0) {
    // Fixed notation rounds the exact binary value half to even.
    text = to_chars_fixed(x, ndigits);
  } else {
    // Round the exact integer digits at 10^k, with the fraction as a sticky bit.
    const int k = -ndigits;
    const double t = std::trunc(x);
    const bool sticky = (x - t) != 0.0;
    std::string d = to_chars_fixed(std::fabs(t), 0);
    const bool neg = std::signbit(x);
    std::string kept;
    if (static_cast<std::size_t>(k) > d.size()) {
      kept = "0";
    } else {
      const std::size_t keep = d.size() - static_cast<std::size_t>(k);
      kept = d.substr(0, keep);
      const char rdigit = d[keep];
      bool beyond = sticky;
      for (std::size_t i = keep + 1; i < d.size() && !beyond; ++i) beyond = d[i] != '0';
      const bool last_odd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
      const bool up = rdigit > '5' || (rdigit == '5' && (beyond || last_odd));
      if (kept.empty()) kept = "0";
      if (up) {
        int i = static_cast<int>(kept.size()) - 1;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') {
          kept[static_cast<std::size_t>(i)] = '0';
          --i;
        }
        if (i < 0) {
          kept.insert(kept.begin(), '1');
        } else {
          ++kept[static_cast<std::size_t>(i)];
        }
      }
    }
    text = (neg ? "-" : "") + kept + "e" + std::to_string(k);
  }
  const char* first = text.data();
  const bool neg = *first == '-';
  if (neg) ++first;
  double v = 0.0;
  auto res = std::from_chars(first, text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range) v = std::numeric_limits<double>::infinity();
  return neg ? -v : v;
}

long long floordiv(long long a, long long b) {
  if (b == 0) return 0;
  if (a == std::numeric_limits<long long>::min() && b == -1) {
    return std::numeric_limits<long long>::max();  // 2^63 does not fit
  }
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

long long pymod(long long a, long long b) {
  if (b == 0) return 0;
  if (b == -1) return 0;
  long long r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

double floordiv(double a, double b) {
  if (b == 0.0) return std::numeric_limits<double>::quiet_NaN();
  double mod = std::fmod(a, b);
  double div = (a - mod) / b;
  if (mod != 0.0) {
    if ((b < 0) != (mod < 0)) div -= 1.0;
  }
  double fd;
  if (div != 0.0) {
    // fmod is exact but a - mod is not always: snap to the nearest integer.
    fd = std::floor(div);
    if (div - fd > 0.5) fd += 1.0;
  } else {
    fd = std::copysign(0.0, a / b);
  }
  return fd;
}

double pymod(double a, double b) {
  if (b == 0.0) return std::numeric_limits<double>::quiet_NaN();
  double mod = std::fmod(a, b);
  if (mod != 0.0) {
    if ((b < 0) != (mod < 0)) mod += b;
  } else {
    mod = std::copysign(0.0, b);
  }
  return mod;
}

// ---- parsing ---------------------------------------------------------------------------

std::optional<double> parse_float(std::string_view text) {
  auto ascii = ascii_number_text(text);
  if (!ascii) return std::nullopt;
  auto clean = remove_underscores(*ascii);
  if (!clean || clean->empty()) return std::nullopt;
  std::string_view s = *clean;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  const double sign = neg ? -1.0 : 1.0;
  if (ieq(s, "inf") || ieq(s, "infinity")) return sign * std::numeric_limits<double>::infinity();
  if (ieq(s, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

  // digits [. digits] [e [sign] digits], at least one mantissa digit.
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  // Where the first non-zero digit stands, to tell overflow from underflow:
  // integer digits from it to the point, or zeros after the point before it.
  long long int_places = 0;
  long long lead_zeros = 0;
  bool seen_nonzero = false;
  while (i < s.size() && is_ascii_digit(s[i])) {
    if (s[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_places;
    ++int_digits;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) {
      if (!seen_nonzero) {
        if (s[i] != '0') {
          seen_nonzero = true;
        } else {
          ++lead_zeros;
        }
      }
      ++frac_digits;
      ++i;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exp_val = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      ++i;
    }
    const std::size_t estart = i;
    while (i < s.size() && is_ascii_digit(s[i])) {
      if (exp_val < 100000000) exp_val = exp_val * 10 + (s[i] - '0');
      ++i;
    }
    if (i == estart) return std::nullopt;
    if (eneg) exp_val = -exp_val;
  }
  if (i != s.size()) return std::nullopt;

  double v = 0.0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (res.ptr != s.data() + s.size()) return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow gives inf and underflow zero, as Python's float() does.
    const long long magnitude = int_places > 0 ? int_places : -lead_zeros;
    v = (exp_val + magnitude > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return sign * v;
}

std::optional<long long> parse_int(std::string_view text, int base) {
  if (base != 0 && (base < 2 || base > 36)) return std::nullopt;
  auto ascii = ascii_number_text(text);
  if (!ascii || ascii->empty()) return std::nullopt;
  std::string_view s = *ascii;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto prefix_base = [&](std::string_view t) -> int {
    if (t.size() >= 2 && t[0] == '0') {
      const char p = static_cast<char>(t[1] | 0x20);
      if (p == 'x') return 16;
      if (p == 'o') return 8;
      if (p == 'b') return 2;
    }
    return 0;
  };
  const int pb = prefix_base(s);
  bool had_prefix = false;
  const bool base0_decimal = base == 0 && pb == 0;
  if (base == 0) {
    base = pb != 0 ? pb : 10;
    had_prefix = pb != 0;
  } else if (pb != 0 && pb == base) {
    had_prefix = true;
  }
  if (had_prefix) {
    s.remove_prefix(2);
    // After a prefix a single underscore may precede the first digit ("0x_ff").
    if (!s.empty() && s[0] == '_') s.remove_prefix(1);
  }
  auto digit_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    const char l = static_cast<char>(c | 0x20);
    if (l >= 'a' && l <= 'z') return l - 'a' + 10;
    return 99;
  };
  if (s.empty()) return std::nullopt;
  unsigned long long mag = 0;
  const unsigned long long limit =
      neg ? 9223372036854775808ULL : static_cast<unsigned long long>(9223372036854775807LL);
  bool prev_digit = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      if (!prev_digit || i + 1 >= s.size() || s[i + 1] == '_') return std::nullopt;
      prev_digit = false;
      continue;
    }
    const int d = digit_value(c);
    if (d >= base) return std::nullopt;
    prev_digit = true;
    const auto ub = static_cast<unsigned long long>(base);
    const auto ud = static_cast<unsigned long long>(d);
    if (mag > (limit - ud) / ub) return std::nullopt;
    mag = mag * ub + ud;
  }
  if (!prev_digit) return std::nullopt;
  // With base 0 a decimal number may not start with 0 unless it is all zeros
  // ("010" is refused, "00" is 0).
  if (base0_decimal && s[0] == '0' && mag != 0) return std::nullopt;
  if (neg) return static_cast<long long>(0ULL - mag);
  return static_cast<long long>(mag);
}

// ---- text --------------------------------------------------------------------------------

std::string repr_str(std::string_view utf8) {
  const std::u32string cps = to_u32(utf8);
  const bool has_single = cps.find(U'\'') != std::u32string::npos;
  const bool has_double = cps.find(U'"') != std::u32string::npos;
  const char32_t quote = (has_single && !has_double) ? U'"' : U'\'';
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back(static_cast<char>(quote));
  static constexpr char HEX[] = "0123456789abcdef";
  auto hex = [&](char32_t v, int width) {
    for (int sh = (width - 1) * 4; sh >= 0; sh -= 4) out.push_back(HEX[(v >> sh) & 0xF]);
  };
  for (char32_t c : cps) {
    if (c == quote || c == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      hex(c, 2);
    } else if (c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      const auto cat = category(c);
      const bool printable = !(cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_CF ||
                               cat == UTF8PROC_CATEGORY_CS || cat == UTF8PROC_CATEGORY_CO ||
                               cat == UTF8PROC_CATEGORY_CN || cat == UTF8PROC_CATEGORY_ZL ||
                               cat == UTF8PROC_CATEGORY_ZP || cat == UTF8PROC_CATEGORY_ZS);
      if (printable) {
        append_utf8(out, c);
      } else if (c <= 0xFF) {
        out += "\\x";
        hex(c, 2);
      } else if (c <= 0xFFFF) {
        out += "\\u";
        hex(c, 4);
      } else {
        out += "\\U";
        hex(c, 8);
      }
    }
  }
  out.push_back(static_cast<char>(quote));
  return out;
}

std::size_t len(std::string_view utf8) {
  std::size_t n = 0;
  for_each_cp(utf8, [&](const Decoded& d, std::size_t) { n += d.valid ? 1 : d.size; });
  return n;
}

bool is_space_cp(char32_t cp) {
  // Bidirectional classes WS, B and S, and category Zs: what str.isspace() takes.
  static constexpr char32_t SPACES[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,
                                        0x1D,   0x1E,   0x1F,   0x20,   0x85,   0xA0,
                                        0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  return std::find(std::begin(SPACES), std::end(SPACES), cp) != std::end(SPACES);
}

bool is_alnum_cp(char32_t cp) {
  const auto c = category(cp);
  return is_letter(c) || is_number(c);
}

namespace {

template <typename Pred>
std::string strip_if(std::string_view s, bool left, bool right, Pred&& drop) {
  std::size_t begin = 0, end = s.size();
  if (left) {
    while (begin < end) {
      const Decoded d = decode_at(s, begin);
      if (!d.valid || !drop(d.cp)) break;
      begin += d.size;
    }
  }
  if (right) {
    // ASCII at the end (the common case) needs no decoding: a byte below 0x80
    // is always a whole character.
    while (end > begin && static_cast<unsigned char>(s[end - 1]) < 0x80 &&
           drop(static_cast<char32_t>(s[end - 1])))
      --end;
    if (end == begin || static_cast<unsigned char>(s[end - 1]) < 0x80)
      return std::string(s.substr(begin, end - begin));
    // Walk forward to find the start of the trailing run (UTF-8 is not
    // reliably decodable backwards when bytes are invalid).
    std::size_t run_start = end;
    for (std::size_t pos = begin; pos < end;) {
      const Decoded d = decode_at(s, pos);
      if (d.valid && drop(d.cp)) {
        if (run_start == end) run_start = pos;
      } else {
        run_start = end;
      }
      pos += d.size;
    }
    end = run_start;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace

std::string strip(std::string_view utf8) { return strip_if(utf8, true, true, is_space_cp); }
std::string lstrip(std::string_view utf8) { return strip_if(utf8, true, false, is_space_cp); }
std::string rstrip(std::string_view utf8) { return strip_if(utf8, false, true, is_space_cp); }

std::string strip(std::string_view utf8, std::string_view chars) {
  const std::u32string set = to_u32(chars);
  return strip_if(utf8, true, true,
                  [&](char32_t c) { return set.find(c) != std::u32string::npos; });
}

std::string lower(std::string_view utf8) {
  const std::u32string cps = to_u32(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else if (c == 0x0130) {
      append_utf8(out, U'i');
      append_utf8(out, 0x0307);
    } else if (c == 0x03A3) {
      append_utf8(out, lower_sigma(cps, i));
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

std::string upper(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char32_t c : to_u32(utf8)) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    } else if (const SpecialUpper* sp = find_special_upper(c)) {
      for (char32_t u : sp->up) {
        if (u != 0) append_utf8(out, u);
      }
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

std::string casefold(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char32_t c : to_u32(utf8)) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      continue;
    }
    utf8proc_int32_t buf[8];
    int boundclass = 0;
    const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), buf, 8,
                                                       UTF8PROC_CASEFOLD, &boundclass);
    if (n <= 0 || n > 8) {
      append_utf8(out, c);
      continue;
    }
    for (utf8proc_ssize_t k = 0; k < n; ++k) append_utf8(out, static_cast<char32_t>(buf[k]));
  }
  return out;
}

namespace {

template <typename Pred>
bool all_cps(std::string_view s, Pred&& pred) {
  if (s.empty()) return false;
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded d = decode_at(s, pos);
    if (!d.valid || !pred(d.cp)) return false;
    pos += d.size;
  }
  return true;
}

}  // namespace

bool isalnum(std::string_view utf8) { return all_cps(utf8, is_alnum_cp); }
bool isdigit(std::string_view utf8) { return all_cps(utf8, is_digit_cp); }
bool isalpha(std::string_view utf8) {
  return all_cps(utf8, [](char32_t c) { return is_letter(category(c)); });
}
bool isspace(std::string_view utf8) { return all_cps(utf8, is_space_cp); }

std::vector<std::string> split(std::string_view utf8) {
  std::vector<std::string> parts;
  std::size_t start = std::string_view::npos;
  for_each_cp(utf8, [&](const Decoded& d, std::size_t pos) {
    const bool space = d.valid && is_space_cp(d.cp);
    if (space) {
      if (start != std::string_view::npos) {
        parts.emplace_back(utf8.substr(start, pos - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = pos;
    }
  });
  if (start != std::string_view::npos) parts.emplace_back(utf8.substr(start));
  return parts;
}

std::vector<std::string> split(std::string_view utf8, std::string_view sep, int maxsplit) {
  if (sep.empty()) throw std::invalid_argument("empty separator");
  std::vector<std::string> parts;
  std::size_t start = 0;
  int done = 0;
  while (maxsplit < 0 || done < maxsplit) {
    const std::size_t hit = utf8.find(sep, start);
    if (hit == std::string_view::npos) break;
    parts.emplace_back(utf8.substr(start, hit - start));
    start = hit + sep.size();
    ++done;
  }
  parts.emplace_back(utf8.substr(start));
  return parts;
}

namespace {

bool is_line_break(char32_t cp) {
  static constexpr char32_t BREAKS[] = {U'\n', 0x0B, 0x0C, 0x1C, 0x1D, 0x1E, 0x85, 0x2028, 0x2029};
  return std::find(std::begin(BREAKS), std::end(BREAKS), cp) != std::end(BREAKS);
}

}  // namespace

std::vector<std::string> splitlines(std::string_view utf8, bool keepends) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const Decoded d = decode_at(utf8, pos);
    std::size_t brk = 0;  // length of the line break at pos, 0 if none
    if (d.valid && d.cp == U'\r') {
      brk = (pos + 1 < utf8.size() && utf8[pos + 1] == '\n') ? 2 : 1;
    } else if (d.valid && is_line_break(d.cp)) {
      brk = d.size;
    }
    if (brk == 0) {
      pos += d.size;
      continue;
    }
    const std::size_t end = keepends ? pos + brk : pos;
    lines.emplace_back(utf8.substr(start, end - start));
    pos += brk;
    start = pos;
  }
  if (start < utf8.size()) lines.emplace_back(utf8.substr(start));
  return lines;
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for_each_cp(utf8, [&](const Decoded& d, std::size_t) { out.push_back(d.cp); });
  return out;
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char b : bytes) append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

std::string utf8_replace_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_cp(bytes, [&](const Decoded& d, std::size_t pos) {
    if (d.valid) {
      out.append(bytes.substr(pos, d.size));
    } else {
      append_utf8(out, 0xFFFD);
    }
  });
  return out;
}

// ---- NumPy statistics ------------------------------------------------------------------------

double mean(const std::vector<double>& v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  return numpy_sum(v) / static_cast<double>(v.size());
}

double median(std::vector<double> v) {
  const std::size_t n = v.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  for (double x : v) {
    if (std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
  }
  const std::size_t half = n / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(half), v.end());
  const double upper_mid = v[half];
  if (n % 2 == 1) return (0.0 + upper_mid) / 1.0;
  const double lower_mid =
      *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(half));
  return ((0.0 + lower_mid) + upper_mid) / 2.0;
}

double percentile(std::vector<double> v, double q) {
  const std::size_t n = v.size();
  if (n == 0 || !(q >= 0.0 && q <= 100.0)) return std::numeric_limits<double>::quiet_NaN();
  for (double x : v) {
    if (std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
  }
  std::sort(v.begin(), v.end());
  const double virtual_index = static_cast<double>(n - 1) * (q / 100.0);
  double prev = std::floor(virtual_index);
  std::size_t lo = static_cast<std::size_t>(prev);
  std::size_t hi = lo + 1;
  if (virtual_index >= static_cast<double>(n - 1)) {
    lo = hi = n - 1;
    prev = -1.0;  // NumPy takes the last element by index -1
  }
  const double gamma = virtual_index - prev;
  const double a = v[lo];
  const double b = v[hi];
  const double diff = b - a;
  if (gamma >= 0.5) return b - diff * (1.0 - gamma);
  return a + diff * gamma;
}

double std_pop(const std::vector<double>& v) {
  const std::size_t n = v.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  const double m = numpy_sum(v) / static_cast<double>(n);
  std::vector<double> sq(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double d = v[i] - m;
    sq[i] = d * d;
  }
  return std::sqrt(numpy_sum(sq) / static_cast<double>(n));
}

}  // namespace qv::pyfmt
