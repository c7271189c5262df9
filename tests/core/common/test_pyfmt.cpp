// Python and NumPy text and number conventions. Expected values are what
// CPython 3.11 and NumPy 1.24 give for the same inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/pyfmt.h"

namespace {

using namespace qv::pyfmt;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Same double, including the sign of zero; NaN equals NaN.
::testing::AssertionResult same_double(double expected, double actual) {
  if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
  if (expected == actual && std::signbit(expected) == std::signbit(actual)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "expected " << repr_float(expected) << " got " << repr_float(actual);
}

// ---- floats as text -------------------------------------------------------------

TEST(PyFmtFloatText, ReprIsShortestRoundTripWithPythonLayout) {
  struct Case {
    double x;
    const char* want;
  };
  const std::vector<Case> cases = {
      {2.0, "2.0"},
      {1e-05, "1e-05"},
      {1e16, "1e+16"},
      {0.1, "0.1"},
      {1.5e-07, "1.5e-07"},
      {123456789012345.0, "123456789012345.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {0.0001, "0.0001"},
      {0.001, "0.001"},
      {0.00001234, "1.234e-05"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {100.0, "100.0"},
      {1e22, "1e+22"},
      {123.456, "123.456"},
      {-1.5e-300, "-1.5e-300"},
      {NaN, "nan"},
      {-NaN, "nan"},
      {INF, "inf"},
      {-INF, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(repr_float(c.x), c.want) << c.want;
}

TEST(PyFmtFloatText, PercentGMatchesPrintf) {
  struct Case {
    double x;
    int precision;
    const char* want;
  };
  const std::vector<Case> cases = {
      {0.0001, 6, "0.0001"},
      {1e-05, 6, "1e-05"},
      {123456.0, 6, "123456"},
      {1234567.0, 6, "1.23457e+06"},
      {0.5, 0, "0.5"},
      {2.5, 1, "2"},
      {1e100, 3, "1e+100"},
      {123.456, 2, "1.2e+02"},
      {0.000123456, 3, "0.000123"},
      {100.0, 6, "100"},
      {1.0, 17, "1"},
      {0.1, 17, "0.10000000000000001"},
      {-2.5e-05, 2, "-2.5e-05"},
      {3.14159, 4, "3.142"},
      {-NaN, 6, "nan"},
      {-INF, 3, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_g(c.x, c.precision), c.want) << c.want;
  EXPECT_EQ(format_g(1234567.0), "1.23457e+06");
}

TEST(PyFmtFloatText, FixedRoundsTheExactBinaryValueHalfToEven) {
  struct Case {
    double x;
    int digits;
    const char* want;
    const char* want_signed;
  };
  const std::vector<Case> cases = {
      {2.675, 2, "2.67", "+2.67"},  // 2.67499999... in binary
      {0.125, 2, "0.12", "+0.12"},  // an exact tie goes to even
      {0.375, 2, "0.38", "+0.38"},
      {-0.001, 2, "-0.00", "-0.00"},
      {1e20, 2, "100000000000000000000.00", "+100000000000000000000.00"},
      {0.5, 0, "0", "+0"},
      {1.5, 0, "2", "+2"},
      {2.5, 0, "2", "+2"},
      {-2.5, 0, "-2", "-2"},
      {123.456, 1, "123.5", "+123.5"},
      {1.005, 2, "1.00", "+1.00"},
      {0.0, 3, "0.000", "+0.000"},
      {-0.0, 1, "-0.0", "-0.0"},
      {1e-07, 3, "0.000", "+0.000"},
      {999.9999, 3, "1000.000", "+1000.000"},
      {-0.04, 1, "-0.0", "-0.0"},
      {NaN, 2, "nan", "+nan"},
      {INF, 1, "inf", "+inf"},
      {-INF, 1, "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_fixed(c.x, c.digits), c.want) << c.want;
    EXPECT_EQ(format_fixed_signed(c.x, c.digits), c.want_signed) << c.want_signed;
  }
}

TEST(PyFmtFloatText, ThousandsSeparators) {
  struct IntCase {
    long long n;
    const char* want;
  };
  const std::vector<IntCase> ints = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {100000, "100,000"},
      {-1234567, "-1,234,567"},
      {std::numeric_limits<long long>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<long long>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : ints) EXPECT_EQ(format_thousands(c.n), c.want);

  struct FloatCase {
    double x;
    int digits;
    const char* want;
  };
  const std::vector<FloatCase> floats = {
      {1234.5, 2, "1,234.50"},
      {-1234567.891, 1, "-1,234,567.9"},
      {999.996, 2, "1,000.00"},  // the carry adds a group
      {0.5, 0, "0"},
      {1e15, 0, "1,000,000,000,000,000"},
      {123.0, 3, "123.000"},
      {INF, 2, "inf"},
  };
  for (const auto& c : floats) EXPECT_EQ(format_thousands_fixed(c.x, c.digits), c.want);
}

TEST(PyFmtFloatText, PercentMultipliesByHundredThenFormatsFixed) {
  struct Case {
    double x;
    int digits;
    const char* want;
  };
  const std::vector<Case> cases = {
      {0.1234, 1, "12.3%"}, {0.12345, 2, "12.35%"}, {1.0, 0, "100%"},
      {0.0005, 1, "0.1%"},  {-0.5, 1, "-50.0%"},    {0.3, 0, "30%"},
      {0.125, 1, "12.5%"},  {2.0, 1, "200.0%"},     {NaN, 1, "nan%"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_percent(c.x, c.digits), c.want) << c.want;
}

// ---- rounding and integer arithmetic --------------------------------------------------

TEST(PyFmtRounding, RoundIntIsHalfToEven) {
  struct Case {
    double x;
    std::optional<long long> want;
  };
  const std::vector<Case> cases = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {3.7, 4},
      {-3.7, -4},
      {0.49999999999999994, 0},  // floor(x + 0.5) would give 1
      {4503599627370497.0, 4503599627370497LL},
      {9.223372036854775e18, 9223372036854774784LL},
      {9.2233720368547758e18, std::nullopt},  // 2^63 does not fit
      {1e300, std::nullopt},
      {NaN, std::nullopt},
      {-INF, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(round_int(c.x), c.want) << repr_float(c.x);
}

TEST(PyFmtRounding, RoundToDigitsUsesTheExactBinaryValue) {
  struct Case {
    double x;
    int ndigits;
    double want;
  };
  const std::vector<Case> cases = {
      {2.675, 2, 2.67},
      {0.125, 2, 0.12},
      {0.285, 2, 0.28},
      {1.005, 2, 1.0},
      {-2.675, 2, -2.67},
      {2.5, 0, 2.0},
      {0.5, 0, 0.0},
      {-0.001, 2, -0.0},
      {0.1 + 0.2, 15, 0.3},
      {1.23456789e-10, 12, 1.23e-10},
      {2500000000000000.5, 0, 2500000000000000.0},
      {5e-324, 323, 0.0},
      {5e-324, 400, 5e-324},
      // Negative digits round to tens, hundreds, ...
      {1234.5, -1, 1230.0},
      {1235.0, -1, 1240.0},
      {1245.0, -1, 1240.0},
      {15.0, -1, 20.0},
      {25.0, -1, 20.0},
      {35.0, -1, 40.0},
      {5.0, -1, 0.0},
      {-5.0, -1, -0.0},
      {-15.5, -1, -20.0},
      {99999.0, -5, 100000.0},
      {50000.0, -5, 0.0},
      {150000.0, -5, 200000.0},
      {1234567.891, -3, 1235000.0},
      {1.0000000000000002e16, -1, 1e16},
      {1e22, -22, 1e22},
      {5e22, -23, 0.0},  // the double is just below 5e22
      {1e300, -301, 0.0},
      {1e300, -300, 1e300},
      {123.456, -400, 0.0},
      {-123.456, -400, -0.0},
      {NaN, 2, NaN},
      {-INF, 2, -INF},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same_double(c.want, round_to(c.x, c.ndigits)))
        << "round(" << repr_float(c.x) << ", " << c.ndigits << ")";
  }
  // Python raises OverflowError here; the nearest this side can say is inf.
  EXPECT_TRUE(same_double(INF, round_to(1.7976931348623157e308, -308)));
}

TEST(PyFmtRounding, IntegerFloorDivisionAndModulo) {
  struct Case {
    long long a, b, q, r;
  };
  const std::vector<Case> cases = {
      {7, 2, 3, 1},
      {-7, 2, -4, 1},
      {7, -2, -4, -1},
      {-7, -2, 3, -1},
      {6, 3, 2, 0},
      {-6, 3, -2, 0},
      {0, 5, 0, 0},
      {-1, 10, -1, 9},
      {std::numeric_limits<long long>::max(), -1, -std::numeric_limits<long long>::max(), 0},
      {5, 0, 0, 0},  // division by zero is the caller's fault: 0, not a crash
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floordiv(c.a, c.b), c.q) << c.a << " // " << c.b;
    EXPECT_EQ(pymod(c.a, c.b), c.r) << c.a << " % " << c.b;
  }
  // The one quotient that overflows must not trap.
  EXPECT_EQ(pymod(std::numeric_limits<long long>::min(), -1LL), 0);
  EXPECT_EQ(floordiv(std::numeric_limits<long long>::min(), -1LL),
            std::numeric_limits<long long>::max());
}

TEST(PyFmtRounding, FloatFloorDivisionAndModulo) {
  struct Case {
    double a, b, q, r;
  };
  const std::vector<Case> cases = {
      {7.5, 2.0, 3.0, 1.5},
      {-7.5, 2.0, -4.0, 0.5},
      {7.5, -2.0, -4.0, -0.5},
      {-7.5, -2.0, 3.0, -1.5},
      {-0.0, 1.0, -0.0, 0.0},
      {0.0, -1.0, -0.0, -0.0},
      {0.1, 0.01, 10.0, 3.469446951953614e-18},
      {-1e-20, 1.0, -1.0, 1.0},
      {1e-20, -1.0, -1.0, -1.0},
      {6.0, 3.0, 2.0, 0.0},
      {-6.0, 3.0, -2.0, 0.0},
      {5.0, INF, 0.0, 5.0},
      {-5.0, INF, -1.0, INF},
      {1.0, 0.0, NaN, NaN},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same_double(c.q, floordiv(c.a, c.b)))
        << repr_float(c.a) << " // " << repr_float(c.b);
    EXPECT_TRUE(same_double(c.r, pymod(c.a, c.b))) << repr_float(c.a) << " % " << repr_float(c.b);
  }
}

// ---- parsing ----------------------------------------------------------------------------

TEST(PyFmtParsing, FloatAcceptsWhatPythonFloatAccepts) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const std::vector<Case> cases = {
      {"  1_000.5 ", 1000.5},
      {"-inf", -INF},
      {"Infinity", INF},
      {"iNfInItY", INF},
      {"nan", NaN},
      {"+NaN", NaN},
      {"1e5", 100000.0},
      {"1.5e+3", 1500.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"-0", -0.0},
      {"1e1_0", 1e10},
      {"1_0.0_1", 10.01},
      {"1e-5_0", 1e-50},
      {"1e400", INF},
      {"-1e400", -INF},
      {"1.7976931348623159e308", INF},
      {"1e-400", 0.0},
      {"2e-324", 0.0},
      {"0.000001e-318", 0.0},
      {"123456789e-330", 1.24e-322},
      {"4.9406564584124654e-324", 5e-324},
      {"١٢٣", 123.0},            // Arabic-Indic digits
      {"\u00a01.5\u2003", 1.5},  // no-break and em spaces
      {"1e", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1_", std::nullopt},
      {"_1", std::nullopt},
      {"1__0", std::nullopt},
      {"1_e5", std::nullopt},
      {"1e_5", std::nullopt},
      {".", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"infinit", std::nullopt},
      {"nan(1)", std::nullopt},
      {"1 2", std::nullopt},
      {"+-1", std::nullopt},
      {"1\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_float(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << '"' << c.text << '"';
    if (got) {
      EXPECT_TRUE(same_double(*c.want, *got)) << '"' << c.text << '"';
    }
  }
  // A huge mantissa overflows to inf like any other.
  EXPECT_TRUE(same_double(INF, parse_float(std::string(400, '9')).value_or(0.0)));
}

TEST(PyFmtParsing, IntAcceptsWhatPythonIntAccepts) {
  struct Case {
    const char* text;
    int base;
    std::optional<long long> want;
  };
  const std::vector<Case> cases = {
      {"  42 ", 10, 42},
      {" -0 ", 10, 0},
      {"-1_000", 10, -1000},
      {"0x10", 0, 16},
      {"0x10", 16, 16},
      {"0X1F", 16, 31},
      {"10", 16, 16},
      {"ff", 16, 255},
      {"FF", 16, 255},
      {"00", 0, 0},
      {"0_0", 0, 0},
      {"0b101", 0, 5},
      {"0B11", 2, 3},
      {"0o17", 0, 15},
      {"0x_1f", 0, 31},
      {"0x1_f", 0, 31},
      {"z", 36, 35},
      {"٣", 10, 3},
      {"9223372036854775807", 10, std::numeric_limits<long long>::max()},
      {"-9223372036854775808", 10, std::numeric_limits<long long>::min()},
      {"9223372036854775808", 10, std::nullopt},  // beyond long long
      {"-9223372036854775809", 10, std::nullopt},
      {"0x10", 10, std::nullopt},
      {"010", 0, std::nullopt},  // base 0 refuses a leading zero
      {"0_7", 0, std::nullopt},
      {"1.0", 10, std::nullopt},
      {"", 10, std::nullopt},
      {"+", 10, std::nullopt},
      {"0x", 16, std::nullopt},
      {"0b", 0, std::nullopt},
      {"1__0", 10, std::nullopt},
      {"_1", 10, std::nullopt},
      {"1_", 10, std::nullopt},
      {"1 1", 10, std::nullopt},
      {"12", 2, std::nullopt},
      {"7", 7, std::nullopt},
      {"5", 1, std::nullopt},  // no such base
      {"5", 37, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_int(c.text, c.base), c.want) << "int(\"" << c.text << "\", " << c.base << ")";
  }
}

// ---- text --------------------------------------------------------------------------------

TEST(PyFmtText, ReprChoosesQuotesAndEscapesLikePython) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a", "'a'"},
      {"", "''"},
      {"it's", R"("it's")"},
      {R"(both ' and ")", R"('both \' and "')"},
      {"\"", R"('"')"},
      {"\n\t\\\r", R"('\n\t\\\r')"},
      {std::string("\x00\x7f\x1b", 3), R"('\x00\x7f\x1b')"},
      {"é日本😀", "'é日本😀'"},     // printable non-ASCII stays as it is
      {"\u200b", R"('\u200b')"},  // format character
      {"\u00a0", R"('\xa0')"},    // non-ASCII space
      {"\u0085", R"('\x85')"},    // C1 control
      {"\u2028", R"('\u2028')"},  // line separator
      {"\U000e0001", R"('\U000e0001')"},
      {"\ue000", R"('\ue000')"},  // private use
      {"\u0378", R"('\u0378')"},  // unassigned
  };
  for (const auto& c : cases) EXPECT_EQ(repr_str(c.text), c.want) << c.want;
}

TEST(PyFmtText, InvalidUtf8IsReplacedPerMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::string replaced;
    std::size_t code_points;  // len() counts each invalid byte
  };
  const std::vector<Case> cases = {
      {"a\xff"
       "b",
       "a\uFFFD"
       "b",
       3},
      {"\xe2\x82\xac", "€", 1},
      {"\xe2\x82", "\uFFFD", 2},  // truncated: one replacement
      {"\xe2\x82x", "\uFFFDx", 3},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", 3},  // an encoded surrogate
      {"\xf0\x9f\x98", "\uFFFD", 3},
      {"\xc0\xaf", "\uFFFD\uFFFD", 2},                      // overlong
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", 4},  // beyond U+10FFFF
      {"\x80\x80", "\uFFFD\uFFFD", 2},
      {"\xf5", "\uFFFD", 1},
      {"\xf0\x9f\x98\x80", "😀", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_replace_invalid(c.bytes), c.replaced);
    EXPECT_EQ(len(c.bytes), c.code_points);
    EXPECT_EQ(to_utf8(to_u32(c.bytes)), c.replaced);
  }
  EXPECT_EQ(len(""), 0u);
  EXPECT_EQ(len("日本語"), 3u);
  EXPECT_EQ(latin1_to_utf8("caf\xe9 \xb0"), "café °");
  // Surrogates and out-of-range values cannot be written as UTF-8.
  EXPECT_EQ(to_utf8(std::u32string{U'a', char32_t(0xD800), char32_t(0x110000)}), "a\uFFFD\uFFFD");
}

TEST(PyFmtText, StripUsesUnicodeWhiteSpace) {
  struct Case {
    std::string text, both, left, right;
  };
  const std::vector<Case> cases = {
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\u3000x\u00a0", "x", "x\u00a0", "\u3000x"},
      {"\x1c a \x1f", "a", "a \x1f", "\x1c a"},
      {"\u200bx", "\u200bx", "\u200bx", "\u200bx"},  // zero width space is not white space
      {" \t\n", "", "", ""},
      {"", "", "", ""},
      {" \xff ", "\xff", "\xff ", " \xff"},  // invalid bytes are kept, not dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip(c.text), c.both);
    EXPECT_EQ(lstrip(c.text), c.left);
    EXPECT_EQ(rstrip(c.text), c.right);
  }
  EXPECT_EQ(strip("xxhixx", "x"), "hi");
  EXPECT_EQ(strip("ééaé", "é"), "a");
  EXPECT_EQ(strip("abcba", "ab"), "c");
  EXPECT_EQ(strip("  a  ", ""), "  a  ");
}

TEST(PyFmtText, CaseMappingsFollowFullUnicodeRules) {
  struct Case {
    std::string text, lower, upper, casefold;
  };
  const std::vector<Case> cases = {
      {"MiXeD 123", "mixed 123", "MIXED 123", "mixed 123"},
      {"ÀÉÎ", "àéî", "ÀÉÎ", "àéî"},
      {"İ", "i\u0307", "İ", "i\u0307"},
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ", "οδοσ"},  // final sigma in lower() only
      {"ΣΑ", "σα", "ΣΑ", "σα"},
      {"Σ", "σ", "Σ", "σ"},
      {"AΣ.", "aς.", "AΣ.", "aσ."},
      {"ΑΣ\u0301 Β", "ας\u0301 β", "ΑΣ\u0301 Β", "ασ\u0301 β"},
      {"ΣΑΣ", "σας", "ΣΑΣ", "σασ"},
      {"straße", "straße", "STRASSE", "strasse"},
      {"ﬁ", "ﬁ", "FI", "fi"},
      {"\u0149", "\u0149", "\u02bcN", "\u02bcn"},
      {"\u1fb3", "\u1fb3", "\u0391\u0399", "\u03b1\u03b9"},
      {"\u0390", "\u0390", "\u0399\u0308\u0301", "\u03b9\u0308\u0301"},
      {"ǅ", "ǆ", "Ǆ", "ǆ"},
      {"Ⅻ", "ⅻ", "Ⅻ", "ⅻ"},
      {"Ⓐ", "ⓐ", "Ⓐ", "ⓐ"},
      {"ς", "ς", "Σ", "σ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lower(c.text), c.lower) << c.text;
    EXPECT_EQ(upper(c.text), c.upper) << c.text;
    EXPECT_EQ(casefold(c.text), c.casefold) << c.text;
  }
}

TEST(PyFmtText, CharacterClassesFollowUnicodeCategories) {
  struct Case {
    std::string text;
    bool alnum, alpha, digit, space;
  };
  const std::vector<Case> cases = {
      {"abc123", true, false, false, false},
      {"", false, false, false, false},
      {"a b", false, false, false, false},
      {"Ünïcödé", true, true, false, false},
      {"²", true, false, true, false},  // a digit that is not decimal
      {"①", true, false, true, false},
      {"一二三", true, true, false, false},
      {"½", true, false, false, false},  // numeric, not a digit
      {"٣", true, false, true, false},
      {"١٢٣", true, false, true, false},
      {"Ⅻ", true, false, false, false},
      {"_", false, false, false, false},
      {"A1_", false, false, false, false},
      {"x\u0301", false, false, false, false},  // a combining mark is neither
      {" \t\n", false, false, false, true},
      {"\u3000", false, false, false, true},
      {"\u200b", false, false, false, false},
      {"a\xff", false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isalnum(c.text), c.alnum) << c.text;
    EXPECT_EQ(isalpha(c.text), c.alpha) << c.text;
    EXPECT_EQ(isdigit(c.text), c.digit) << c.text;
    EXPECT_EQ(isspace(c.text), c.space) << c.text;
  }
  EXPECT_TRUE(is_alnum_cp(U'ß'));
  EXPECT_FALSE(is_alnum_cp(U'-'));
  EXPECT_TRUE(is_space_cp(0x85));
  EXPECT_FALSE(is_space_cp(0x180E));  // no longer white space since Unicode 6.3
}

TEST(PyFmtText, SplitOnWhiteSpaceOrSeparator) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V want;
  };
  const std::vector<Case> ws = {
      {"  a  b\tc\n", {"a", "b", "c"}}, {"", {}},         {"   ", {}}, {"a\u3000b", {"a", "b"}},
      {"a\u200bb", {"a\u200bb"}},       {"one", {"one"}},
  };
  for (const auto& c : ws) EXPECT_EQ(split(c.text), c.want) << c.text;

  struct SepCase {
    std::string text, sep;
    int maxsplit;
    V want;
  };
  const std::vector<SepCase> seps = {
      {"a,b,,c", ",", -1, {"a", "b", "", "c"}},
      {"", ",", -1, {""}},
      {",", ",", -1, {"", ""}},
      {"a,b,c", ",", 1, {"a", "b,c"}},
      {"a,b,c", ",", 0, {"a,b,c"}},
      {"a::b:c", "::", -1, {"a", "b:c"}},
      {"a b", " ", -1, {"a", "b"}},
      {"x→y→z", "→", -1, {"x", "y", "z"}},
  };
  for (const auto& c : seps) EXPECT_EQ(split(c.text, c.sep, c.maxsplit), c.want) << c.text;
  EXPECT_THROW(split("abc", ""), std::invalid_argument);
}

TEST(PyFmtText, SplitlinesKnowsEveryLineBoundary) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitlines("a\nb\r\nc\rd\ve\ff\x1cg\x1dh\x1ei\u0085j\u2028k\u2029l"),
            (V{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}));
  EXPECT_EQ(splitlines("a\n"), (V{"a"}));
  EXPECT_EQ(splitlines(""), V{});
  EXPECT_EQ(splitlines("\n"), (V{""}));
  EXPECT_EQ(splitlines("a\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(splitlines("a\r\rb"), (V{"a", "", "b"}));
  EXPECT_EQ(splitlines("a\r\nb\n", true), (V{"a\r\n", "b\n"}));
  EXPECT_EQ(splitlines("x\u2028", true), (V{"x\u2028"}));
  EXPECT_EQ(splitlines("a\tb"), (V{"a\tb"}));  // a tab is not a line break
}

// ---- NumPy statistics ----------------------------------------------------------------------

// Values of mixed magnitude: NumPy's pairwise summation (in buffers of 8192)
// gives a different last bit from a running sum here, so the order of
// addition is tested.
std::vector<double> mixed_magnitudes(int n = 1000) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) {
    v.push_back((i % 13) * 1e8 + 0.1 * i - 0.37 * (i % 7));
  }
  return v;
}

TEST(PyFmtStatistics, MeanAndStdAddInNumPyOrder) {
  const auto v = mixed_magnitudes();
  EXPECT_TRUE(same_double(0x1.1dd0f386ba97ep+29, mean(v)));  // running sum: ...980p+29
  EXPECT_TRUE(same_double(0x1.648d232929f23p+28, std_pop(v)));
  // Longer than one buffer: one pairwise sum over all would end in ...be7p+29.
  const auto long_series = mixed_magnitudes(100003);
  EXPECT_TRUE(same_double(0x1.1e183bfcf5be8p+29, mean(long_series)));
  EXPECT_TRUE(same_double(0x1.64d4d42ce2cb3p+28, std_pop(long_series)));
  EXPECT_TRUE(same_double(0x1.999999999999ap-4, mean(std::vector<double>(10, 0.1))));
  EXPECT_TRUE(same_double(2.0, std_pop({2, 4, 4, 4, 5, 5, 7, 9})));
  EXPECT_TRUE(same_double(0.0, std_pop({1.0})));
  EXPECT_TRUE(std::isnan(mean({})));
  EXPECT_TRUE(std::isnan(std_pop({})));
  EXPECT_TRUE(std::isnan(mean({1.0, NaN})));
}

TEST(PyFmtStatistics, MedianIsTheMeanOfTheTwoMiddleValues) {
  struct Case {
    std::vector<double> v;
    double want;
  };
  const std::vector<Case> cases = {
      {{3, 1, 2}, 2.0},      {{4, 1, 3, 2}, 2.5}, {{5}, 5.0},
      {{1e308, 1e308}, INF},  // NumPy adds before halving
      {{1, NaN, 3}, NaN},    {{}, NaN},           {mixed_magnitudes(), 0x1.1e1a318070a3ep+29},
  };
  for (const auto& c : cases) EXPECT_TRUE(same_double(c.want, median(c.v)));
}

TEST(PyFmtStatistics, PercentileInterpolatesLinearly) {
  struct Case {
    std::vector<double> v;
    double q;
    double want;
  };
  const auto mm = mixed_magnitudes();
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, 25, 1.75},
      {{4, 3, 2, 1}, 100, 4.0},
      {{1, 2, 3, 4}, 0, 1.0},
      {{5}, 50, 5.0},
      // Above the midpoint NumPy interpolates down from the upper neighbour.
      {{0.43276706790505337, 7.62280082457942}, 50, 4.027783946242236},
      {{1, INF}, 50, NaN},
      {{1, 2, NaN}, 50, NaN},
      {{1, 2}, 101, NaN},
      {{1, 2}, -1, NaN},
      {{}, 50, NaN},
      {mm, 0, -0x1.d70a3d70a3d6ep-1},
      {mm, 25, 0x1.1e1a316f66666p+28},
      {mm, 33.3, 0x1.7d7841fbaf1aap+28},
      {mm, 50, 0x1.1e1a318070a3ep+29},
      {mm, 90, 0x1.0642ad119eb86p+30},
      {mm, 99.9, 0x1.1e1a3184206e2p+30},
      {mm, 100, 0x1.1e1a318accccdp+30},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same_double(c.want, percentile(c.v, c.q))) << "q=" << c.q;
  }
}

}  // namespace
