// The SPS preplot reader, the preplot index and facts, and the preplot lookup.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "core/survey/survey_stats.h"

namespace qv::survey_stats {
namespace {

using std::nullopt;

// Byte-wise padding (SPS columns count bytes of Latin-1 text).
std::string left(std::string_view s, std::size_t width) {
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}
std::string right(std::string_view s, std::size_t width) {
  std::string out(s.size() < width ? width - s.size() : 0, ' ');
  return out.append(s);
}

// An S record in the layout first adopted: line left in columns 2-17, point
// right in 18-25, easting in 47-55, northing in 56-65.
std::string layout0(std::string_view line, std::string_view point, std::string_view e = "512345.6",
                    std::string_view n = "6543210.5") {
  return "S" + left(line, 16) + right(point, 8) + std::string(21, ' ') + right(e, 9) + right(n, 10);
}

// The same with the point left-aligned in its field.
std::string layout0_left(std::string_view line, std::string_view point,
                         std::string_view e = "512345.6", std::string_view n = "6543210.5") {
  return "S" + left(line, 16) + left(point, 8) + std::string(21, ' ') + right(e, 9) + right(n, 10);
}

// An S record of revision 2.1: line right in columns 2-11, point right in 12-21.
std::string rev21(std::string_view line, std::string_view point, std::string_view e = "512345.6",
                  std::string_view n = "6543210.5") {
  return "S" + right(line, 10) + right(point, 10) + std::string(25, ' ') + right(e, 9) +
         right(n, 10);
}

const std::string H21 = "H00 SPS format version num.     SPS V2.1";

std::string lines(std::initializer_list<std::string> records, std::string_view eol = "\n") {
  std::string text;
  for (const auto& r : records) {
    text += r;
    text += eol;
  }
  return text;
}

// What every read must keep: counts that add up and no repeated (line, point).
void expect_invariants(const SpsReadResult& r) {
  EXPECT_EQ(r.records, r.skipped + r.duplicates + static_cast<long long>(r.points.size()));
  long long read = 0;
  for (const auto& [code, count] : r.layouts) read += count;
  EXPECT_EQ(read, r.records - r.skipped);
  std::set<std::pair<std::string, double>> pairs;
  for (const auto& p : r.points)
    EXPECT_TRUE(pairs.emplace(p.line, p.point).second) << p.line << " " << p.point;
  EXPECT_LE(r.headers.size(), SPS_MAX_HEADERS);
}

TEST(ParseSps, ReadsBothLayoutsWithTheHeaderPreference) {
  const SpsPoint p1648{"1329", 1648.0, 512345.6, 6543210.5};
  struct Case {
    const char* what;
    std::string text;
    std::vector<SpsPoint> points;
    std::optional<std::string> layout;
  };
  const std::vector<Case> cases = {
      {"layout 0", lines({layout0("1329", "1648")}), {p1648}, "0"},
      {"revision 2.1", lines({rev21("1329.00", "1648.00")}), {p1648}, "2.1"},
      {"revision 2.1 with its header", lines({H21, rev21("1329.00", "1648.00")}), {p1648}, "2.1"},
      // Both fields left-aligned: revision 2.1 preferred reads the point's first four characters.
      {"left-aligned, 2.1 preferred",
       lines({H21, layout0_left("1329", "12345")}),
       {{"1329", 1234.0, 512345.6, 6543210.5}},
       "2.1"},
      {"left-aligned, 0 preferred",
       lines({layout0_left("1329", "12345")}),
       {{"1329", 12345.0, 512345.6, 6543210.5}},
       "0"},
      {"alphanumeric line keeps its text",
       lines({H21, layout0("AB12", "7")}),
       {{"AB12", 7.0, 512345.6, 6543210.5}},
       "0"},
      {"two numbers in the line field", lines({layout0("1329      1648", "1700")}), {p1648}, "2.1"},
      {"leading zeros and decimals are one key",
       lines({rev21("01329", "1648.0004")}),
       {p1648},
       "2.1"},
      {"record cut inside its northing",
       lines({layout0("1329", "1648", "512345.6", "").substr(0, 55) + "65432"}),
       {{"1329", 1648.0, 512345.6, 65432.0}},
       "0"},
  };
  for (const auto& c : cases) {
    const auto r = parse_sps(c.text);
    EXPECT_EQ(r.points, c.points) << c.what;
    EXPECT_EQ(r.layout, c.layout) << c.what;
    EXPECT_EQ(r.error, nullopt) << c.what;
    expect_invariants(r);
  }
}

TEST(ParseSps, CountsWhatItCannotReadAndSaysWhyNothingWasRead) {
  const auto empty = parse_sps("");
  EXPECT_EQ(empty.error, std::string(SPS_NO_S_RECORDS));
  EXPECT_EQ(empty.error, "no S (source point) records in the file");
  EXPECT_TRUE(empty.points.empty() && empty.headers.empty() && empty.layouts.empty());
  EXPECT_EQ(empty.layout, nullopt);
  EXPECT_EQ(empty.records + empty.skipped + empty.duplicates, 0);

  const auto no_s = parse_sps(lines(
      {"H00 SPS", "R   1000   1 stuff", "X relation", "s lower-case", " S" + layout0("1", "1")}));
  EXPECT_EQ(no_s.error, "no S (source point) records in the file");
  EXPECT_EQ(no_s.headers, (std::vector<std::string>{"H00 SPS"}));
  EXPECT_EQ(no_s.records, 0);

  const auto blank_easting =
      parse_sps(lines({layout0("1", "1", ""), layout0("1", "2", ""), layout0("1", "3", "")}));
  EXPECT_EQ(blank_easting.records, 3);
  EXPECT_EQ(blank_easting.skipped, 3);
  EXPECT_EQ(blank_easting.error, "none of its S records could be read as SPS");
  EXPECT_EQ(blank_easting.layout, nullopt);
  expect_invariants(blank_easting);

  // Partly unreadable is no error: blank northing (short record), two words in
  // the line field, a point with a unit.
  const auto partial = parse_sps(
      lines({layout0("1329", "1648"), layout0("1329", "1649").substr(0, 55),
             layout0("AB CD", "1650"), layout0("1329", "16m51xyz"), layout0("1329", "1652")}));
  EXPECT_EQ(partial.records, 5);
  EXPECT_EQ(partial.skipped, 3);
  EXPECT_EQ(partial.points.size(), 2u);
  EXPECT_EQ(partial.error, nullopt);
  expect_invariants(partial);
}

TEST(ParseSps, KeepsFirstOccurrencesHeadersAndTheMajorityLayout) {
  const auto dup =
      parse_sps(lines({layout0("1329", "1648", "1.0", "2.0"), layout0("1329", "1648", "9.0", "9.0"),
                       layout0("1329", "1648.000", "5.0", "5.0")}));
  EXPECT_EQ(dup.points, (std::vector<SpsPoint>{{"1329", 1648.0, 1.0, 2.0}}));
  EXPECT_EQ(dup.duplicates, 2);
  EXPECT_EQ(dup.layouts, (std::vector<std::pair<std::string, long long>>{{"0", 3}}));
  expect_invariants(dup);

  const auto near = parse_sps(lines({rev21("1329", "1648.0004"), rev21("1329", "1648.0001")}));
  EXPECT_EQ(near.points.size(), 1u);
  EXPECT_EQ(near.duplicates, 1);

  // Equal counts: the layout of the first record read.
  const std::string r21 = rev21("1329.00", "1648.00");
  const std::string r0 = layout0("AB12", "1");
  const auto a = parse_sps(lines({r21, r0}));
  EXPECT_EQ(a.layout, "2.1");
  EXPECT_EQ(a.layouts, (std::vector<std::pair<std::string, long long>>{{"2.1", 1}, {"0", 1}}));
  EXPECT_EQ(parse_sps(lines({r0, r21})).layout, "0");
  EXPECT_EQ(parse_sps(lines({r0, r21, rev21("1329.00", "1649.00")})).layout, "2.1");

  std::string many;
  for (int i = 0; i < 45; ++i) many += fmt::format("H{:02d} header {}   \n", i, i);
  many += layout0("1", "1");
  const auto h = parse_sps(many);
  ASSERT_EQ(h.headers.size(), 40u);
  EXPECT_EQ(h.headers.front(), "H00 header 0");
  EXPECT_EQ(h.headers.back(), "H39 header 39");

  // An H00 mentioning 2.1 beyond the 40th header does not count.
  std::string late = many + "\nH00 SPS V2.1\n" + layout0_left("1329", "12345", "1", "2") + "\n";
  EXPECT_EQ(parse_sps(late).points.back().point, 12345.0);
}

TEST(ParseSps, Latin1TextAndEveryLineEnd) {
  // Latin-1 bytes: é in a header and a line name; a no-break space trails the header.
  const std::string text =
      "H01 Cr\xE9"
      "dit \xA0\r\n" +
      layout0(
          "AB\xE9"
          "12",
          "5") +
      "\r" + layout0("2", "6") + "\x85" + layout0("3", "7") + "\x0C" + layout0("4", "8") + "\x1E" +
      layout0("5", "9");
  const auto r = parse_sps(text);
  EXPECT_EQ(r.headers, (std::vector<std::string>{"H01 Cr\xC3\xA9"
                                                 "dit"}));
  ASSERT_EQ(r.points.size(), 5u);
  EXPECT_EQ(r.points[0].line,
            "AB\xC3\xA9"
            "12");
  EXPECT_EQ(r.points[4], (SpsPoint{"5", 9.0, 512345.6, 6543210.5}));
  expect_invariants(r);
}

// ---- preplot index and facts --------------------------------------------------------

TEST(PreplotIndex, LinesInFirstSeenOrderPointsSorted) {
  const Json rows =
      Json::parse(R"([["1002", 101, 50, 30], ["1001", "100", 0, 0], ["1001", 102, 0, 50],
                                    ["1001.0", 101, 0, 25], ["1002", 100, 50, 0]])");
  const auto index = preplot_index(rows);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.lines()[0], (PreplotLine{"1002", {{100, 50, 0}, {101, 50, 30}}}));
  EXPECT_EQ(index.lines()[1], (PreplotLine{"1001", {{100, 0, 0}, {101, 0, 25}, {102, 0, 50}}}));
  ASSERT_NE(index.find("1001"), nullptr);
  EXPECT_EQ(index.find("1003"), nullptr);

  const auto f = preplot_facts(index);
  EXPECT_EQ(f.lines, 2);
  EXPECT_EQ(f.points, 5);
  EXPECT_EQ(f.first_line, "1001");
  EXPECT_EQ(f.last_line, "1002");
  EXPECT_EQ(f.interval_m, 25.0);  // gaps 25, 25 and 30
  EXPECT_EQ(f.spacing_m, 50.0);
  EXPECT_DOUBLE_EQ(f.extent_km.first, 0.05);
  EXPECT_DOUBLE_EQ(f.extent_km.second, 0.05);
  EXPECT_DOUBLE_EQ(f.km, 0.08);

  // Point numbers round to three decimals on the exact value, ties to even.
  const auto rounded = preplot_index(
      Json::parse(R"([[7, "101.0004", 0, 0], [7, "101.0006", 0, 0], [7, 0.0625, 0, 0]])"));
  EXPECT_EQ(rounded.lines()[0].points,
            (std::vector<PreplotPoint>{{0.062, 0, 0}, {101.0, 0, 0}, {101.001, 0, 0}}));

  // The reader's points index the same way.
  const std::vector<SpsPoint> sps = {
      {"1329", 1649, 1, 1}, {"01329", 1648, 0, 0}, {"AB12", 1, 5, 5}};
  const auto from_sps = preplot_index(sps);
  ASSERT_EQ(from_sps.size(), 2u);
  EXPECT_EQ(from_sps.lines()[0], (PreplotLine{"1329", {{1648, 0, 0}, {1649, 1, 1}}}));
}

TEST(PreplotIndex, ABadGroupFailsTheWholeIndex) {
  for (const char* rows : {R"([[1, 2, 3]])", R"([[1, "abc", 0, 0]])", R"([[1, 2, null, 0]])",
                           R"([[1, 2, 3, [4]]])", R"({"1": [2, 3, 4]})", R"([5])"}) {
    EXPECT_THROW(preplot_index(Json::parse(rows)), std::invalid_argument) << rows;
  }
  EXPECT_TRUE(preplot_index(Json::array()).empty());
}

TEST(PreplotFacts, EdgeShapes) {
  const auto empty = preplot_facts(PreplotIndex{});
  EXPECT_EQ(empty.lines, 0);
  EXPECT_EQ(empty.points, 0);
  EXPECT_EQ(empty.first_line, nullopt);
  EXPECT_EQ(empty.last_line, nullopt);
  EXPECT_EQ(empty.interval_m, nullopt);
  EXPECT_EQ(empty.spacing_m, nullopt);
  EXPECT_EQ(empty.extent_km, (std::pair<double, double>{0.0, 0.0}));
  EXPECT_EQ(empty.km, 0.0);

  const auto single = preplot_facts(preplot_index(Json::parse(R"([[5, 1, 100, 200]])")));
  EXPECT_EQ(single.first_line, "5");
  EXPECT_EQ(single.last_line, "5");
  EXPECT_EQ(single.interval_m, nullopt);
  EXPECT_EQ(single.spacing_m, nullopt);
  EXPECT_EQ(single.extent_km, (std::pair<double, double>{0.0, 0.0}));
  EXPECT_EQ(single.km, 0.0);

  // Line 7's first and last points coincide: its spacing to line 8 cannot be measured.
  const auto same_place = preplot_facts(
      preplot_index(Json::parse(R"([[7, 1, 100, 200], [7, 2, 100, 200], [8, 1, 150, 200]])")));
  EXPECT_EQ(same_place.interval_m, 0.0);
  EXPECT_EQ(same_place.spacing_m, nullopt);
  EXPECT_DOUBLE_EQ(same_place.extent_km.first, 0.05);
  EXPECT_EQ(same_place.extent_km.second, 0.0);

  // A one-point line gives no spacing as the first of a pair but can be the second;
  // even counts take the mean of the two middle values.
  const auto mixed = preplot_facts(preplot_index(Json::parse(
      R"([[1, 1, 0, 0], [1, 2, 0, 25], [2, 1, 40, 0], [3, 1, 100, 0], [3, 2, 100, 30], [4, 1, 130, 0]])")));
  EXPECT_EQ(mixed.interval_m, 27.5);
  EXPECT_EQ(mixed.spacing_m, 35.0);  // 1->2: 40; 3->4: 30; the pair 2->3 is skipped

  // Lines in line order, not in the index's order.
  const auto ordered = preplot_facts(
      preplot_index(Json::parse(R"([["B1", 1, 0, 0], [10, 1, 0, 0], [9, 1, 0, 0]])")));
  EXPECT_EQ(ordered.first_line, "9");
  EXPECT_EQ(ordered.last_line, "B1");
}

TEST(SortLines, NumericKeysFirstByValueThenTextByCodePoint) {
  const std::vector<std::string> keys = {"10", "9", "A2", "A10", "2.5", "B1", "1e3", " 7 "};
  EXPECT_EQ(_sort_lines(keys),
            (std::vector<std::string>{"2.5", " 7 ", "9", "10", "1e3", "A10", "A2", "B1"}));
  EXPECT_EQ(_sort_lines(std::vector<std::string>{"5", "5.0", "05"}),
            (std::vector<std::string>{"5", "5.0", "05"}));
}

TEST(LineKm, PathLengthInKilometres) {
  EXPECT_DOUBLE_EQ(_line_km(std::vector<PreplotPoint>{{1, 0, 0}, {2, 3, 4}}), 0.005);
  EXPECT_DOUBLE_EQ(_line_km(std::vector<PreplotPoint>{{1, 0, 0}, {2, 3, 4}, {3, 0, 0}}), 0.010);
  EXPECT_EQ(_line_km(std::vector<PreplotPoint>{{1, 7, 7}}), 0.0);
  EXPECT_EQ(_line_km(std::vector<PreplotPoint>{}), 0.0);
}

// ---- preplot lookup ----------------------------------------------------------------------

// Line 1329 plans 1648, 1649 and 1650; there is no line 1330.
PreplotIndex line_1329() {
  return preplot_index(Json::parse(
      R"([[1329, 1648, 0, 0], [1329, 1649, 0, 25], [1329, 1650, 0, 50], [77, 1, 9, 9]])"));
}

TEST(PreplotLookup, HasPointMatchesTheSourceLineAndTheRoundedPoint) {
  const auto index = line_1329();
  const PreplotLookup lookup(&index);
  EXPECT_TRUE(static_cast<bool>(lookup));
  EXPECT_TRUE(lookup.has_point("1329P1648", 1648));
  EXPECT_TRUE(lookup.has_point("1329P1648", 1649));
  EXPECT_TRUE(lookup.has_point("1329P1648", 1649.0004));
  EXPECT_TRUE(lookup.has_point("1329P1648", std::string_view("1649")));
  EXPECT_TRUE(lookup.has_point("01329P1648", 1649));
  EXPECT_TRUE(lookup.has_point("1329", 1650));
  EXPECT_FALSE(lookup.has_point("1329P1648", 1651));
  EXPECT_FALSE(lookup.has_point("1330P1700", 1648));
  EXPECT_FALSE(lookup.has_point("TEST", 5));
  EXPECT_FALSE(
      lookup.has_point("TEST", std::string_view("not a number")));  // the point is not looked at
  EXPECT_THROW(lookup.has_point("1329P1648", std::string_view("abc")), std::invalid_argument);
}

TEST(PreplotLookup, TrustGrowsAndFallsWithTheLinesCounts) {
  const auto index = line_1329();
  PreplotLookup lookup(&index);
  const std::string line = "1329P1648";
  struct Step {
    std::optional<double> noted;  // the shot noted before the checks (nullopt: nothing noted)
    bool note;
    PreplotLineState want;
    std::optional<bool> planned_1700, planned_1650;
  };
  const std::vector<Step> steps = {
      {nullopt, false, {"1329", "unknown", 0, 0}, nullopt, nullopt},
      {1649, true, {"1329", "unknown", 1, 1}, nullopt, nullopt},
      {1700, true, {"1329", "ok", 1, 2}, false, true},
      {1701, true, {"1329", "unmatched", 1, 3}, nullopt, nullopt},
      {nullopt, true, {"1329", "unmatched", 1, 3}, nullopt, nullopt},  // no shot point: not counted
      {1650, true, {"1329", "ok", 2, 4}, false, true},
      {1702, true, {"1329", "unmatched", 2, 5}, nullopt, nullopt},  // 2 < 0.5 x 5
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    if (s.note) lookup.note(line, s.noted);
    EXPECT_EQ(lookup.state(line), s.want) << "step " << i;
    EXPECT_EQ(lookup.planned(line, 1700), s.planned_1700) << "step " << i;
    EXPECT_EQ(lookup.planned(line, 1650), s.planned_1650) << "step " << i;
  }
  EXPECT_EQ(lookup.state(line).to_json().dump(),
            R"({"line":"1329","state":"unmatched","matched":2,"total":5})");
}

TEST(PreplotLookup, EachSegdLineKeepsItsOwnCountsAndAbsentLinesStayAbsent) {
  const auto index = line_1329();
  PreplotLookup lookup(&index);
  const std::vector<std::pair<std::string, std::optional<double>>> shots = {
      {"1329P1648", 1648}, {"1329P1648", 1649}, {"1330P1700", 1700},
      {"1330P1700", 1701}, {"TEST", 1},         {"TEST", 2}};
  EXPECT_EQ(&lookup.note_all(shots), &lookup);
  EXPECT_EQ(lookup.state("1329P1648"), (PreplotLineState{"1329", "ok", 2, 2}));
  // A reshoot of the same source line under another name starts on its own.
  EXPECT_EQ(lookup.state("1329R2001"), (PreplotLineState{"1329", "unknown", 0, 0}));
  EXPECT_EQ(lookup.planned("1329R2001", 1648), nullopt);
  EXPECT_EQ(lookup.state("1330P1700"), (PreplotLineState{"1330", "absent", 0, 2}));
  EXPECT_EQ(lookup.state("TEST"), (PreplotLineState{nullopt, "unknown", 0, 2}));
  // The name is kept exactly as given: blanks make another counter.
  EXPECT_EQ(lookup.state(" 1329P1648"), (PreplotLineState{"1329", "unknown", 0, 0}));

  const std::vector<std::pair<std::string, std::optional<double>>> none;
  lookup.note_all(none);
  EXPECT_EQ(lookup.state("1329P1648").total, 2);
}

TEST(PreplotLookup, NoPreplotAnswersNothing) {
  const PreplotIndex empty;
  for (const PreplotLookup& lookup : {PreplotLookup(nullptr), PreplotLookup(&empty)}) {
    EXPECT_FALSE(static_cast<bool>(lookup));
    EXPECT_EQ(lookup.state("1329P1648").state, "absent");
    EXPECT_EQ(lookup.planned("1329P1648", 1648), nullopt);
  }
  PreplotLookup l(&empty);
  l.note("1329P1648", 1);
  l.note("1329P1648", 2);
  EXPECT_EQ(l.planned("1329P1648", 1), nullopt);
}

TEST(MatchShare, RecordedShotsThatFallOnPreplotPoints) {
  const auto index = line_1329();
  const std::vector<std::pair<std::string, double>> shots = {
      {"1329P1648", 1649}, {"1329P1648", 9999}, {"TEST", 1}};
  EXPECT_EQ(match_share(index, shots), (std::pair<long long, long long>{1, 3}));
  EXPECT_EQ(match_share(index, std::vector<std::pair<std::string, double>>{}),
            (std::pair<long long, long long>{0, 0}));
  const std::vector<std::pair<std::string, double>> repeated = {{"1329P1648", 1648.0004},
                                                                {"1329P1648", 1648}};
  EXPECT_EQ(match_share(index, repeated), (std::pair<long long, long long>{2, 2}));
}

}  // namespace
}  // namespace qv::survey_stats
