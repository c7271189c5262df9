// JSON text as Python's json module writes and reads it. Expected texts are
// what CPython 3.11's json.dumps / json.loads give for the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/pyjson.h"

namespace {

using qv::Json;
using namespace qv::pyjson;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A settings-like record with every kind of value and both empty containers.
Json gun_record() {
  Json v = Json::object();
  v["name"] = "Gun 1";
  v["volume"] = 150;
  v["pressure"] = 2000.0;
  v["ok"] = true;
  v["note"] = nullptr;
  v["delays"] = Json::array({0.1, -1.5e-07, 1e16});
  v["empty_list"] = Json::array();
  v["empty_obj"] = Json::object();
  Json inner = Json::object();
  inner["y"] = Json::array();
  Json nested = Json::object();
  nested["z"] = Json::array({1, inner});
  nested["a"] = "é😀";
  v["nested"] = nested;
  return v;
}

TEST(PyJsonDumps, LayoutsMatchPythonForEveryOptionSet) {
  struct Case {
    const char* name;
    DumpOptions options;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"default",
       {},
       R"({"name": "Gun 1", "volume": 150, "pressure": 2000.0, "ok": true, "note": null, )"
       R"("delays": [0.1, -1.5e-07, 1e+16], "empty_list": [], "empty_obj": {}, )"
       R"("nested": {"z": [1, {"y": []}], "a": "\u00e9\ud83d\ude00"}})"},
      {"compact",
       {-1, true, true, false},
       R"({"name":"Gun 1","volume":150,"pressure":2000.0,"ok":true,"note":null,)"
       R"("delays":[0.1,-1.5e-07,1e+16],"empty_list":[],"empty_obj":{},)"
       R"("nested":{"z":[1,{"y":[]}],"a":"\u00e9\ud83d\ude00"}})"},
      {"indent 2", {2, false, true, false}, R"({
  "name": "Gun 1",
  "volume": 150,
  "pressure": 2000.0,
  "ok": true,
  "note": null,
  "delays": [
    0.1,
    -1.5e-07,
    1e+16
  ],
  "empty_list": [],
  "empty_obj": {},
  "nested": {
    "z": [
      1,
      {
        "y": []
      }
    ],
    "a": "\u00e9\ud83d\ude00"
  }
})"},
      {"indent 0", {0, false, true, false}, R"({
"name": "Gun 1",
"volume": 150,
"pressure": 2000.0,
"ok": true,
"note": null,
"delays": [
0.1,
-1.5e-07,
1e+16
],
"empty_list": [],
"empty_obj": {},
"nested": {
"z": [
1,
{
"y": []
}
],
"a": "\u00e9\ud83d\ude00"
}
})"},
      {"indent 4 sorted", {4, false, true, true}, R"({
    "delays": [
        0.1,
        -1.5e-07,
        1e+16
    ],
    "empty_list": [],
    "empty_obj": {},
    "name": "Gun 1",
    "nested": {
        "a": "\u00e9\ud83d\ude00",
        "z": [
            1,
            {
                "y": []
            }
        ]
    },
    "note": null,
    "ok": true,
    "pressure": 2000.0,
    "volume": 150
})"},
      {"indent 2 compact", {2, true, true, false}, R"({
  "name":"Gun 1",
  "volume":150,
  "pressure":2000.0,
  "ok":true,
  "note":null,
  "delays":[
    0.1,
    -1.5e-07,
    1e+16
  ],
  "empty_list":[],
  "empty_obj":{},
  "nested":{
    "z":[
      1,
      {
        "y":[]
      }
    ],
    "a":"\u00e9\ud83d\ude00"
  }
})"},
      {"not ascii",
       {-1, false, false, false},
       R"({"name": "Gun 1", "volume": 150, "pressure": 2000.0, "ok": true, "note": null, )"
       R"("delays": [0.1, -1.5e-07, 1e+16], "empty_list": [], "empty_obj": {}, )"
       R"("nested": {"z": [1, {"y": []}], "a": "é😀"}})"},
  };
  const Json v = gun_record();
  for (const auto& c : cases) EXPECT_EQ(dumps(v, c.options), c.want) << c.name;
  EXPECT_EQ(dumps_compact(v), cases[1].want);
  EXPECT_EQ(dumps_indent(v, 2), cases[2].want);
}

TEST(PyJsonDumps, NumbersAsPythonWritesThem) {
  struct Case {
    Json value;
    const char* want;
  };
  const std::vector<Case> cases = {
      {Json::array({NaN, INF, -INF, -0.0, 1.0, 1e-05, 123456789012345678.0}),
       "[NaN, Infinity, -Infinity, -0.0, 1.0, 1e-05, 1.2345678901234568e+17]"},
      {Json::array({0, -1, std::numeric_limits<std::int64_t>::max(),
                    std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::uint64_t>::max()}),
       "[0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615]"},
      {Json(2.5), "2.5"},
      {Json(nullptr), "null"},
      {Json(false), "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(dumps(c.value), c.want);
}

TEST(PyJsonDumps, StoredRecordsWriteNonFiniteFiguresAsNull) {
  // A strict JSON reader refuses the bare tokens, and with them the whole
  // record; null keeps every other figure readable.
  Json rec = Json::object();
  rec["ch"] = Json{{"7", Json::array({NaN, INF, 2.5})}};
  rec["z"] = -INF;
  rec["n"] = 3;
  const std::string text = dumps_record(rec);
  EXPECT_EQ(text, R"({"ch":{"7":[null,null,2.5]},"z":null,"n":3})");
  const Json strict = nlohmann::ordered_json::parse(text);  // throws on NaN or Infinity
  EXPECT_EQ(strict["ch"]["7"][2], 2.5);
  DumpOptions pretty;
  pretty.nonfinite_as_null = true;
  EXPECT_EQ(dumps(Json::array({NaN, 1.0}), pretty), "[null, 1.0]");
  // Older records still read back whole, tokens and all.
  const Json old = loads(R"({"ch":{"7":[NaN,Infinity,2.5]},"z":-Infinity})");
  EXPECT_TRUE(std::isnan(old["ch"]["7"][0].get<double>()));
  EXPECT_EQ(old["z"], -INF);
  EXPECT_EQ(old["ch"]["7"][2], 2.5);
}

TEST(PyJsonDumps, StringEscapes) {
  const Json strings = Json::array(
      {std::string("\x00\x1f\x7f", 3), "\"\\/", "\b\f\n\r\t", "\u2028", "é", "😀", "é中", "\ufeff"});
  EXPECT_EQ(dumps(strings), R"(["\u0000\u001f\u007f", "\"\\/", "\b\f\n\r\t", "\u2028", "\u00e9", )"
                            R"("\ud83d\ude00", "\u00e9\u4e2d", "\ufeff"])");
  DumpOptions raw;
  raw.ensure_ascii = false;
  // Without ensure_ascii only control characters, quote and backslash are escaped.
  EXPECT_EQ(dumps(strings, raw),
            "[\"\\u0000\\u001f\x7f\", \"\\\"\\\\/\", \"\\b\\f\\n\\r\\t\", \"\u2028\", \"é\", "
            "\"😀\", \"é中\", \"\ufeff\"]");
  Json keyed = Json::object();
  keyed["é"] = Json::object({{"\n", 1}});
  EXPECT_EQ(dumps(keyed), R"({"\u00e9": {"\n": 1}})");
}

TEST(PyJsonDumps, InvalidUtf8BecomesReplacementCharacter) {
  // nlohmann would throw on these bytes; a stored value must still be writable.
  EXPECT_EQ(dumps(Json("a\xff"
                       "b")),
            R"("a\ufffdb")");
  EXPECT_EQ(dumps(Json("\xe2\x82")), R"("\ufffd")");
  DumpOptions raw;
  raw.ensure_ascii = false;
  EXPECT_EQ(dumps(Json("a\xff"
                       "b\xef\xbf\xbd"),
                  raw),
            "\"a\uFFFDb\uFFFD\"");
  Json key = Json::object();
  key["k\xc0"] = 1;
  EXPECT_EQ(dumps(key), R"({"k\ufffd": 1})");
}

TEST(PyJsonDumps, SortKeysUsesCodePointOrder) {
  Json v = Json::object();
  v["b"] = 1;
  v["a"] = 2;
  v["é"] = 3;
  v["Z"] = 4;
  v["aa"] = 5;
  DumpOptions sorted;
  sorted.sort_keys = true;
  EXPECT_EQ(dumps(v, sorted), R"({"Z": 4, "a": 2, "aa": 5, "b": 1, "\u00e9": 3})");
}

TEST(PyJsonDumps, EmptyContainersStayOnOneLineWhenIndented) {
  EXPECT_EQ(dumps_indent(Json::array({Json::array()}), 2), "[\n  []\n]");
  EXPECT_EQ(dumps_indent(Json::object(), 2), "{}");
  EXPECT_EQ(dumps_indent(Json::parse("[1,[2,[3]]]"), 1), "[\n 1,\n [\n  2,\n  [\n   3\n  ]\n ]\n]");
}

TEST(PyJsonLoads, ValuesReadBackAsPythonSeesThem) {
  // Each text is read and written again; the written text is Python's
  // json.dumps(json.loads(text)).
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"a": 1, "a": 2, "b": 3})", R"({"a": 2, "b": 3})"},
      {"NaN", "NaN"},
      {"[Infinity, -Infinity, NaN]", "[Infinity, -Infinity, NaN]"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"1E400", "Infinity"},
      {"-1e400", "-Infinity"},
      {"1e-400", "0.0"},
      {"1.5e3", "1500.0"},
      {"0", "0"},
      {"[0.1, 1e-05, 1e16, 2.0]", "[0.1, 1e-05, 1e+16, 2.0]"},
      {"12345678901234567890", "12345678901234567890"},
      {"18446744073709551615", "18446744073709551615"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\u00e9\u00E9")", R"("\u00e9\u00e9")"},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {"\"é\"", R"("\u00e9")"},
      {" [1, 2 ] ", "[1, 2]"},
      {"\t\n\r 7 \n", "7"},
      {R"({"a":{"b":[]}})", R"({"a": {"b": []}})"},
      {R"({"":""})", R"({"": ""})"},
      {"[[[[]]]]", "[[[[]]]]"},
      {R"({"x":true,"y":false,"z":null})", R"({"x": true, "y": false, "z": null})"},
      // A high surrogate followed by a non-surrogate escape stays separate.
      {R"("\ud800\u0041")", R"("\ufffdA")"},
  };
  for (const auto& c : cases) EXPECT_EQ(dumps(loads(c.text)), c.want) << c.text;
}

TEST(PyJsonLoads, IntegersStayIntegersAndFloatsStayFloats) {
  struct Case {
    const char* text;
    Json::value_t type;
  };
  const std::vector<Case> cases = {
      {"1", Json::value_t::number_integer},
      {"-1", Json::value_t::number_integer},
      {"1.0", Json::value_t::number_float},
      {"1e2", Json::value_t::number_float},
      {"18446744073709551615", Json::value_t::number_unsigned},
      // Beyond 64 bits Python keeps an exact int; here the nearest double.
      {"123456789012345678901234567890", Json::value_t::number_float},
      {"-9223372036854775809", Json::value_t::number_float},
  };
  for (const auto& c : cases) EXPECT_EQ(loads(c.text).type(), c.type) << c.text;
  EXPECT_EQ(loads("123456789012345678901234567890").get<double>(), 1.2345678901234568e29);
  EXPECT_EQ(loads("-9223372036854775809").get<double>(), -9223372036854775808.0);
}

TEST(PyJsonLoads, LoneSurrogatesAndBadBytesBecomeReplacementCharacters) {
  // Python keeps a lone surrogate in its str; UTF-8 cannot hold one.
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"("\ud800x")", "\uFFFDx"},
      {R"("\udc00")", "\uFFFD"},
      {R"("\ud83d\ude00\ude00")", "😀\uFFFD"},
      {"\"a\xff"
       "b\"",
       "a\uFFFDb"},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(loads(c.text).get<std::string>(), c.want) << c.text;
}

TEST(PyJsonLoads, BadTextIsRefusedWithPythonsMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {" ", "Expecting value: line 1 column 2 (char 1)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {R"({"a":1,})",
       "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {R"({"a" 1})", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"{'a':1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {R"({"a":1 "b":2})", "Expecting ',' delimiter: line 1 column 8 (char 7)"},
      {"[1,,2]", "Expecting value: line 1 column 4 (char 3)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {"-01", "Extra data: line 1 column 3 (char 2)"},
      {"1.", "Extra data: line 1 column 2 (char 1)"},
      {"1e", "Extra data: line 1 column 2 (char 1)"},
      {"1e+", "Extra data: line 1 column 2 (char 1)"},
      {"0x10", "Extra data: line 1 column 2 (char 1)"},
      {".5", "Expecting value: line 1 column 1 (char 0)"},
      {"-", "Expecting value: line 1 column 1 (char 0)"},
      {"--1", "Expecting value: line 1 column 1 (char 0)"},
      {"+1", "Expecting value: line 1 column 1 (char 0)"},
      {"nan", "Expecting value: line 1 column 1 (char 0)"},
      {"inf", "Expecting value: line 1 column 1 (char 0)"},
      {"True", "Expecting value: line 1 column 1 (char 0)"},
      {"tru", "Expecting value: line 1 column 1 (char 0)"},
      {"NaNx", "Extra data: line 1 column 4 (char 3)"},
      {"-Infinityx", "Extra data: line 1 column 10 (char 9)"},
      {"\"\x01\"", "Invalid control character at: line 1 column 2 (char 1)"},
      {"\"a\tb\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {R"("\x")", "Invalid \\escape: line 1 column 2 (char 1)"},
      {R"("\u12")", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {R"("\u12g4")", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"[1] x", "Extra data: line 1 column 5 (char 4)"},
      {"[1]]", "Extra data: line 1 column 4 (char 3)"},
      {"{}}", "Extra data: line 1 column 3 (char 2)"},
      {"[", "Expecting value: line 1 column 2 (char 1)"},
      {"[\n1,\n]", "Expecting value: line 3 column 1 (char 5)"},
      // Positions count characters, not bytes.
      {"[\"é\" x]", "Expecting ',' delimiter: line 1 column 6 (char 5)"},
      {"\xef\xbb\xbf"
       "1",
       "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
  };
  for (const auto& c : cases) {
    try {
      loads(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message) << c.text;
    }
    EXPECT_FALSE(try_loads(c.text).has_value()) << c.text;
  }
}

TEST(PyJsonLoads, NestingIsBoundedWithoutCrashing) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_TRUE(try_loads(nested(500)).has_value());
  EXPECT_FALSE(try_loads(nested(513)).has_value());
  // Far deeper than any stack could take by plain recursion.
  EXPECT_FALSE(try_loads(std::string(1'000'000, '[')).has_value());
  EXPECT_FALSE(try_loads(std::string(300'000, '{')).has_value());
  std::string objects;
  for (int i = 0; i < 600; ++i) objects += R"({"a":)";
  EXPECT_FALSE(try_loads(objects + "1" + std::string(600, '}')).has_value());
}

TEST(PyJsonLoads, RepeatedKeysInLargeObjectsKeepFirstPlaceAndLastValue) {
  // Large enough that the reader indexes the keys.
  std::string text = "{";
  for (int i = 0; i < 40; ++i)
    text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  text += R"("k3": "late", "k39": null, "new": 1, "k0": [0]})";
  const Json v = loads(text);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> want_keys;
  for (int i = 0; i < 40; ++i) want_keys.push_back("k" + std::to_string(i));
  want_keys.push_back("new");
  EXPECT_EQ(keys, want_keys);
  EXPECT_EQ(v.at("k0"), Json::array({0}));
  EXPECT_EQ(v.at("k3"), "late");
  EXPECT_TRUE(v.at("k39").is_null());
  EXPECT_EQ(v.at("k2"), 2);
}

TEST(PyJsonValues, TruthyFollowsPython) {
  struct Case {
    Json value;
    bool want;
  };
  const std::vector<Case> cases = {
      {Json(nullptr), false},  {Json(false), false},
      {Json(true), true},      {Json(0), false},
      {Json(-3), true},        {Json(0u), false},
      {Json(0.0), false},      {Json(-0.0), false},
      {Json(NaN), true},       {Json(0.5), true},
      {Json(""), false},       {Json("0"), true},
      {Json::array(), false},  {Json::array({0}), true},
      {Json::object(), false}, {Json::object({{"a", nullptr}}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(truthy(c.value), c.want) << dumps(c.value);
}

TEST(PyJsonValues, TolerantAccessorsFallBackOnMissingOrUnusableValues) {
  const Json rec = loads(
      R"({"i": 7, "f": 2.9, "neg": -2.9, "b": true, "s": "12", "n": null, "big": 18446744073709551615,)"
      R"( "huge": 1e300, "nan": NaN, "list": [1]})");
  struct Case {
    const char* key;
    double want_double;
    long long want_int;
    bool want_bool;
    std::string want_string;
  };
  // Fallbacks: -1.5, -9, false, "fb".
  const std::vector<Case> cases = {
      {"i", 7.0, 7, true, "fb"},       {"f", 2.9, 2, true, "fb"},  // int() truncates
      {"neg", -2.9, -2, true, "fb"},   {"b", 1.0, 1, true, "fb"},
      {"s", -1.5, -9, false, "12"},  // text is never parsed
      {"n", -1.5, -9, false, "fb"},    {"big", 18446744073709551615.0, -9, true, "fb"},
      {"huge", 1e300, -9, true, "fb"}, {"nan", NaN, -9, true, "fb"},
      {"list", -1.5, -9, false, "fb"}, {"missing", -1.5, -9, false, "fb"},
  };
  for (const auto& c : cases) {
    const double d = get_double(rec, c.key, -1.5);
    if (std::isnan(c.want_double)) {
      EXPECT_TRUE(std::isnan(d)) << c.key;
    } else {
      EXPECT_EQ(d, c.want_double) << c.key;
    }
    EXPECT_EQ(get_int(rec, c.key, -9), c.want_int) << c.key;
    EXPECT_EQ(get_bool(rec, c.key, false), c.want_bool) << c.key;
    EXPECT_EQ(get_string(rec, c.key, "fb"), c.want_string) << c.key;
  }
  // Not an object at all.
  EXPECT_EQ(get_int(Json::array({1}), "i", 5), 5);
  EXPECT_EQ(get_string(Json("text"), "s", "x"), "x");
  EXPECT_EQ(as_int(Json(-7.99)), -7);
  EXPECT_EQ(as_int(Json("3")), std::nullopt);
  EXPECT_EQ(as_double(Json(false)), 0.0);
  EXPECT_EQ(as_double(Json::object()), std::nullopt);
}

TEST(PyJsonValues, PyFloatAndPyIntReadTextAsPythonsFloatAndIntDo) {
  struct Case {
    Json value;
    std::optional<double> as_float;
    std::optional<long long> as_integer;
  };
  const std::vector<Case> cases = {
      {Json(3), 3.0, 3},
      {Json(-2.75), -2.75, -2},
      {Json(true), 1.0, 1},
      {Json(" 7.5 "), 7.5, std::nullopt},
      {Json("07"), 7.0, 7},
      {Json(" -12 "), -12.0, -12},
      {Json("1.0"), 1.0, std::nullopt},
      {Json("1e3"), 1000.0, std::nullopt},
      {Json("abc"), std::nullopt, std::nullopt},
      {Json(""), std::nullopt, std::nullopt},
      {Json(nullptr), std::nullopt, std::nullopt},
      {Json::array({1}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_float(c.value), c.as_float) << c.value.dump();
    EXPECT_EQ(py_int(c.value), c.as_integer) << c.value.dump();
  }
  EXPECT_TRUE(std::isinf(*py_float(Json("-Infinity"))));
  EXPECT_TRUE(std::isnan(*py_float(Json("nan"))));
}

}  // namespace

namespace qv {
namespace {

// Expected texts are what CPython 3.11 prints for str() and repr() of the
// same values.
TEST(PyJsonStr, PrintsStoredValuesAsPythonDoes) {
  struct Case {
    const char* json;
    const char* str;
    const char* repr;
  };
  const Case cases[] = {
      {R"("L0123")", "L0123", "'L0123'"},
      {R"("it's")", "it's", "\"it's\""},
      {"true", "True", "True"},
      {"null", "None", "None"},
      {"1", "1", "1"},
      {"-12345678901234", "-12345678901234", "-12345678901234"},
      {"1.0", "1.0", "1.0"},
      {"1e-05", "1e-05", "1e-05"},
      {"NaN", "nan", "nan"},
      {R"([1, "a", null, false, 2.5])", "[1, 'a', None, False, 2.5]", "[1, 'a', None, False, 2.5]"},
      {R"({"k": {"n": [1.5]}, "b": "x"})", "{'k': {'n': [1.5]}, 'b': 'x'}",
       "{'k': {'n': [1.5]}, 'b': 'x'}"},
      {"[]", "[]", "[]"},
      {"{}", "{}", "{}"},
  };
  for (const auto& c : cases) {
    const Json v = pyjson::loads(c.json);
    EXPECT_EQ(pyjson::py_str(v), c.str) << c.json;
    EXPECT_EQ(pyjson::py_repr(v), c.repr) << c.json;
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(PyJsonAppend, NewKeysKeepTheirOrderAndReadBack) {
  Json obj;  // null becomes an object
  pyjson::append_new_key(obj, "b", 1);
  pyjson::append_new_key(obj, "a", Json::array({2}));
  ASSERT_TRUE(obj.is_object());
  EXPECT_EQ(pyjson::dumps(obj), R"({"b": 1, "a": [2]})");
  EXPECT_EQ(obj.at("a"), Json::array({2}));
  EXPECT_EQ(obj.find("b").value(), 1);
}

}  // namespace
}  // namespace qv
