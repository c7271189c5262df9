// The small shared helpers of the database layer: lenient numbers, the line
// identity and its file-name form, reasons and per-shot NPZ file names.
#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>

#include "core/common/pyfmt.h"
#include "core/db/project_db.h"

namespace qv::project_db {
namespace {

Json parse(const char* text) { return pyjson::loads(text); }

TEST(SafeNumbers, ReadHeaderValuesLeniently) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* json;
    std::optional<double> expected;  // with default -1
  };
  const std::vector<Case> cases = {
      {"12", 12.0},
      {"\" 3.5 \"", 3.5},
      {"\"\"", -1.0},
      {"\"N/A\"", -1.0},
      {"\"NaN\"", -1.0},
      {"\"nan\"", -1.0},
      {"\"None\"", -1.0},
      {"null", -1.0},
      {"\"abc\"", -1.0},
      {"true", -1.0},
      {"false", -1.0},
      {"\"inf\"", inf},
      {"\"-Infinity\"", -inf},
      {"NaN", -1.0},
      {"Infinity", inf},
      {"[1]", -1.0},
      {"\"1e3\"", 1000.0},
      {"\"\\u00a0 7 \\u2003\"", 7.0},
  };
  for (const auto& c : cases) EXPECT_EQ(_safe_float(parse(c.json), -1.0), c.expected) << c.json;
  // NAN in capitals is read as not-a-number, not as a "no value" text.
  const auto nan = _safe_float(parse("\"NAN\""), -1.0);
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_EQ(_safe_float(parse("\"x\"")), std::nullopt);
}

TEST(SafeNumbers, IntegersTruncateTowardZero) {
  struct Case {
    const char* json;
    std::optional<long long> expected;  // with default 7
  };
  const std::vector<Case> cases = {
      {"12.9", 12},   {"-3.7", -3}, {"\"N/A\"", 7}, {"\"inf\"", 7},
      {"\"42\"", 42}, {"1e300", 7}, {"null", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(_safe_int(parse(c.json), 7), c.expected) << c.json;
  EXPECT_EQ(_div10_or_none(35.0), 3.5);
  EXPECT_EQ(_div10_or_none(std::nullopt), std::nullopt);
}

TEST(CleanLineReason, MakesOneShortLine) {
  EXPECT_EQ(_clean_line_reason(Json("  gun 3\tleaking\n\nsee  log  ")), "gun 3 leaking see log");
  EXPECT_EQ(_clean_line_reason(Json()), "");
  EXPECT_EQ(_clean_line_reason(Json("")), "");
  const std::string long_reason(200, 'a');
  EXPECT_EQ(_clean_line_reason(Json(long_reason)), std::string(120, 'a'));
  // The cut counts characters, not bytes, and is not trimmed again.
  std::string words;
  for (int i = 0; i < 50; ++i) words += "ÅÅ ";
  const std::string cleaned = _clean_line_reason(Json(words));
  EXPECT_EQ(pyfmt::len(cleaned), 120u);
  EXPECT_EQ(cleaned.back(), ' ');
}

TEST(LineNameFromHeaders, KeysOnTheExternalHeaderLineName) {
  struct Case {
    const char* json;  // nullptr: no record
    std::string expected;
  };
  const std::vector<Case> cases = {
      {nullptr, ""},
      {"{}", ""},
      {R"({"error": "bad file", "external": {"general_info": {"line_name": "L1"}}})", ""},
      {R"({"general": {}})", "UNKNOWN"},
      {R"({"external": {}})", "UNKNOWN"},
      {R"({"external": {"general_info": {}}})", "UNKNOWN"},
      {R"({"external": {"general_info": {"line_name": "   "}}})", "UNKNOWN"},
      {R"({"external": {"general_info": {"line_name": ""}}})", "UNKNOWN"},
      {R"({"external": {"general_info": {"line_name": null}}})", "UNKNOWN"},
      {R"({"external": {"general_info": {"line_name": "  L0123 "}}})", "L0123"},
      {R"({"external": {"general_info": {"line_name": "Line 7 A"}}})", "Line 7 A"},
      {R"({"external": {"general_info": {"line_name": 1042}}})", "1042"},
      {R"({"external": {"general_info": {"line_name": "UNKNOWN"}}})", "UNKNOWN"},
  };
  for (const auto& c : cases) {
    if (c.json == nullptr) {
      EXPECT_EQ(line_name_from_headers(nullptr), c.expected);
    } else {
      const Json h = parse(c.json);
      EXPECT_EQ(line_name_from_headers(&h), c.expected) << c.json;
    }
  }
}

TEST(SanitizeLineForFilename, KeepsLettersDigitsDashAndUnderscore) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"L0123-A_b", "L0123-A_b"},
      {"Line 7/A", "Line_7_A"},
      {"a  b", "a__b"},
      {"..", "__"},
      {"Åland-3", "Åland-3"},
      {"", ""},
      {"A/B", "A_B"},
      {"A B", "A_B"},
      {"x²½Ⅻ", "x²½Ⅻ"},
      {"tab\there", "tab_here"},
      {"a.b:c\\d", "a_b_c_d"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_line_for_filename(c.name), c.expected) << c.name;
}

TEST(NpzShotForm, MatchesALinesOwnFilesExactly) {
  struct Case {
    std::string file;
    std::string prefix;
    NpzShotForm expected;
  };
  using F = NpzShotForm;
  const std::vector<Case> cases = {
      {"L1_SP000012_Source1.npz", "L1", F::ShotPoint},
      {"L1_SP1234.5_Mask0003.npz", "L1", F::ShotPoint},
      {"L1_SP1.5e+06_Source2.npz", "L1", F::ShotPoint},
      {"L1_SP-00012_Source1.npz", "L1", F::ShotPoint},
      {"L1_IDX000007_Mask00FF.npz", "L1", F::Index},
      // A re-shot point's second archive of one session is still the line's.
      {"L1_SP000012_Source1_R2.npz", "L1", F::ShotPoint},
      {"L1_IDX000007_Mask00FF_R13.npz", "L1", F::Index},
      {"L1_SP000012_Source1_R.npz", "L1", F::None},
      {"L1_SP000012_Source1_X2.npz", "L1", F::None},
      {"L1_SP000012_Source1_R2_R3.npz", "L1", F::None},
      {"L1_A_SP000012_Source1.npz", "L1", F::None},
      {"L1_SP5_SP000012_Source1.npz", "L1", F::None},
      {"L1_SP5_SP000012_Source1.npz", "L1_SP5", F::ShotPoint},
      {"L1_SP000012_Source1.npz.tmp", "L1", F::None},
      {"L1_SP000012_Source1.NPZ", "L1", F::None},
      {"L1_SPx_Source1.npz", "L1", F::None},
      {"L1_SP000012.npz", "L1", F::None},
      {"L1_SP000012_Stack.npz", "L1", F::None},
      {"Stack_Source1_all.npy", "Stack", F::None},
      {"L10_SP000012_Source1.npz", "L1", F::None},
      {"L1_SP000012_Source1.npz", "", F::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(npz_shot_form(c.file, c.prefix), c.expected) << c.file << " / " << c.prefix;
}

TEST(ErrorNames, NameSqliteCodesAndOtherTypes) {
  EXPECT_EQ(error_type_name(locked_error()), "SQLITE_BUSY");
  EXPECT_EQ(error_message(locked_error()), "database is locked");
  EXPECT_TRUE(is_locked_error(locked_error()));
  const auto other = std::make_exception_ptr(std::invalid_argument("bad"));
  EXPECT_EQ(error_type_name(other), "std::invalid_argument");
  EXPECT_FALSE(is_locked_error(other));
  EXPECT_EQ(error_type_name(std::make_exception_ptr(SQLite::Exception("x", SQLITE_CONSTRAINT))),
            "SQLITE_CONSTRAINT");
}

TEST(ShotRowMap, UnknownColumnsAreRefused) {
  ShotRowMap row;
  row.set("line_name", std::string("L1")).set("pb_ratio", 2.5);
  const SqlRow ordered = row.ordered();
  ASSERT_EQ(ordered.size(), 32u);
  EXPECT_EQ(std::get<std::string>(ordered[0]), "L1");
  EXPECT_EQ(std::get<double>(ordered[22]), 2.5);
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(ordered[1]));
  EXPECT_THROW(row.set("no_such_column", 1LL), std::invalid_argument);
}

}  // namespace
}  // namespace qv::project_db
