// Python and NumPy text and number conventions that the system's messages,
// labels and stored texts follow (str/repr of floats, %g, round half to even,
// floor division, Unicode strip/lower/isalnum, medians and percentiles).
// Every module formats through here so that one number reads the same in a
// live message, a viewer and a report. All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::pyfmt {

// ---- floats as text ---------------------------------------------------------

// Python's repr()/str() of a float: shortest round-trip text, "2.0", "1e-05",
// "1e+16", "0.1", "-0.0", "nan", "inf", "-inf".
std::string repr_float(double x);

// printf "%g" (and "%.Ng"): `precision` significant digits, trailing zeros removed.
std::string format_g(double x, int precision = 6);

// "%.Nf" / "{:.Nf}": the exact binary value rounded half to even at N digits.
std::string format_fixed(double x, int digits);

// "%+.Nf" / "{:+.Nf}".
std::string format_fixed_signed(double x, int digits);

// "{:,}" of an integer: "1,234,567".
std::string format_thousands(long long n);

// "{:,.Nf}" of a float: "1,234.50".
std::string format_thousands_fixed(double x, int digits);

// "{:.N%}": 0.1234 with N=1 -> "12.3%".
std::string format_percent(double x, int digits);

// ---- rounding and integer arithmetic ------------------------------------------

// round(x) with no digits: half to even, as an integer. NaN/inf, and values
// beyond long long, have no integer here: returns std::nullopt.
std::optional<long long> round_int(double x);

// round(x, n): correctly rounded to n decimal digits (n may be negative), half to
// even on the exact binary value, as Python does: round(2.675, 2) == 2.67,
// round(0.125, 2) == 0.12. NaN/inf pass through; a result beyond the double
// range is inf (where Python raises OverflowError).
double round_to(double x, int ndigits);

// Python's // and % on integers and floats (floor towards minus infinity; the
// remainder takes the divisor's sign). Division by zero is the caller's fault:
// the integer forms return 0 and the float forms NaN. LLONG_MIN // -1, which
// has no long long, gives LLONG_MAX.
long long floordiv(long long a, long long b);
long long pymod(long long a, long long b);
double floordiv(double a, double b);
double pymod(double a, double b);

// ---- parsing ------------------------------------------------------------------

// Python float(text): surrounding white space allowed, "nan", "inf", "infinity"
// in any case with a sign, underscores between digits. Anything else: nullopt.
std::optional<double> parse_float(std::string_view text);

// Python int(text) in base 10 (or `base` 2..36, 0 = by prefix): white space,
// sign and underscores between digits allowed. Out of range of long long: nullopt.
std::optional<long long> parse_int(std::string_view text, int base = 10);

// ---- text -----------------------------------------------------------------------

// Python repr() of a str: single quotes unless the text holds ' and not ",
// escapes \\ \n \r \t, \xNN / \uNNNN for non-printable code points.
std::string repr_str(std::string_view utf8);

// len() of a UTF-8 text in code points (invalid bytes count one each).
std::size_t len(std::string_view utf8);

// str.strip()/lstrip()/rstrip() with no argument: Unicode white space.
std::string strip(std::string_view utf8);
std::string lstrip(std::string_view utf8);
std::string rstrip(std::string_view utf8);
// str.strip(chars) with an explicit set of characters.
std::string strip(std::string_view utf8, std::string_view chars);

// str.lower()/upper()/casefold() on Unicode text.
std::string lower(std::string_view utf8);
std::string upper(std::string_view utf8);
std::string casefold(std::string_view utf8);

// str.isalnum()/isdigit()/isalpha()/isspace(): false for the empty text, true
// when every code point qualifies (Unicode letters and digits).
bool isalnum(std::string_view utf8);
bool isdigit(std::string_view utf8);
bool isalpha(std::string_view utf8);
bool isspace(std::string_view utf8);

// The same tests for one code point.
bool is_alnum_cp(char32_t cp);
bool is_space_cp(char32_t cp);

// str.split() with no argument (runs of white space, no empty parts) and
// str.split(sep) / str.split(sep, maxsplit). An empty `sep` throws
// std::invalid_argument (Python's ValueError).
std::vector<std::string> split(std::string_view utf8);
std::vector<std::string> split(std::string_view utf8, std::string_view sep, int maxsplit = -1);

// str.splitlines(): \n, \r\n, \r, \v, \f, \x1c-\x1e, \x85, U+2028, U+2029.
std::vector<std::string> splitlines(std::string_view utf8, bool keepends = false);

// One code point of UTF-8 text at byte `pos` (< utf8.size()): the code point,
// the bytes it takes (at least one) and whether it was valid. An invalid
// sequence gives U+FFFD and takes its maximal valid prefix, as Python's
// errors="replace" counts them.
struct Utf8Char {
  char32_t cp;
  std::size_t size;
  bool valid;
};
Utf8Char decode_utf8_at(std::string_view utf8, std::size_t pos);
// Appends the UTF-8 bytes of one code point; surrogates and values beyond
// U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// UTF-8 helpers: decode to code points (invalid bytes become U+FFFD) and encode.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view cps);
// Bytes of Latin-1 text as UTF-8 (for inputs decoded with errors replaced).
std::string latin1_to_utf8(std::string_view bytes);
// UTF-8 with invalid sequences replaced by U+FFFD (Python's errors="replace").
std::string utf8_replace_invalid(std::string_view bytes);

// ---- NumPy statistics -------------------------------------------------------------

// numpy.mean / median (mean of the two middle values) / percentile (linear
// interpolation, q in 0..100) / std (population, ddof=0). Empty input: NaN.
double mean(const std::vector<double>& v);
double median(std::vector<double> v);
double percentile(std::vector<double> v, double q);
double std_pop(const std::vector<double>& v);

}  // namespace qv::pyfmt
