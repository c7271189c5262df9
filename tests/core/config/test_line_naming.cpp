#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "core/config/line_naming.h"

namespace qv::line_naming {
namespace {

using std::nullopt;

TEST(ParseSeqMode, StoredKeysGiveTheirFormatAndEverythingElseIsAuto) {
  const SeqFormat autof{};
  struct Case {
    Json key;
    SeqFormat want;
  };
  const std::vector<Case> cases = {
      {"auto", autof},
      {"first3", {"first", 3}},
      {"first4", {"first", 4}},
      {"last3", {"last", 3}},
      {"  last4 \t", {"last", 4}},
      {"first0", {"first", 0}},
      {"first10", autof},
      {"First3", autof},
      {"firstX", autof},
      {"last", autof},
      {"AUTO", autof},
      {"first 3", autof},
      {"", autof},
      {"   ", autof},
      {nullptr, autof},
      {5, autof},
      {Json::array({"first3"}), autof},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_seq_mode(c.key), c.want) << c.key.dump();
  }
}

TEST(SeqOf, ReadsTheSequenceWhereTheFormatSaysAndFallsBackToTheFront) {
  const SeqFormat first3{"first", 3}, first4{"first", 4}, last3{"last", 3}, last4{"last", 4};
  struct Case {
    std::optional<std::string> name;
    std::optional<SeqFormat> fmt;
    std::uint64_t want;
  };
  const std::vector<Case> cases = {
      {"3029T1805", nullopt, 3029},
      {"3029T1805", first4, 3029},
      {"3029T1805", first3, 302},
      {"3029T1805", last4, 1805},
      {"3029T1805", last3, 805},
      {"1T1253", first4, 1},   // 1T12 is not all digits
      {"1234L", last3, 1234},  // 34L is not all digits: the front of the name
      {"12", first4, 12},      // shorter than N: the whole name
      {"12", last4, 12},
      {"  0042A  ", nullopt, 42},
      {"L12", nullopt, 0},
      {nullopt, nullopt, 0},
      {"", first4, 0},
      {"3029T1805", SeqFormat{"first", 0}, 3029},     // length 0 reads as 4
      {"3029T1805", SeqFormat{"sideways", 2}, 3029},  // unknown modes behave as auto
      {"3029T1805", SeqFormat{}, 3029},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seq_of(c.name, c.fmt), c.want) << c.name.value_or("<none>");
  }
}

TEST(SeqOf, ADigitRunBeyondSixtyFourBitsSaturates) {
  EXPECT_EQ(seq_of("123456789012345678901234567890X"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(seq_of("18446744073709551615A"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(seq_of("18446744073709551614A"), 18446744073709551614ULL);
}

TEST(SortLines, NewestSequenceFirstThenNameOrder) {
  struct Case {
    std::vector<std::string> names;
    std::optional<SeqFormat> fmt;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"1001P0001", "1003P0003", "1002P0002"}, nullopt, {"1003P0003", "1002P0002", "1001P0001"}},
      {{"1001B", "1001A"}, nullopt, {"1001A", "1001B"}},
      {{"beta", "1001A", "Alpha", "Off-Line"}, nullopt, {"1001A", "Alpha", "Off-Line", "beta"}},
      {{}, nullopt, {}},
      {{"X", "1A", "X"}, nullopt, {"1A", "X", "X"}},
      {{"A001", "B003", "C002"}, SeqFormat{"last", 3}, {"B003", "C002", "A001"}},
      // Names longer than 64 bits still order by their full digits.
      {{"99999999999999999999999A", "100000000000000000000000A"},
       nullopt,
       {"100000000000000000000000A", "99999999999999999999999A"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sort_lines(c.names, c.fmt), c.want);
  }
}

TEST(IsOffLine, RecognisesTheThreeMarkerFormsOnly) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {" Off-Line ", true}, {"OFFLINE", true},    {"Off Line", true},    {"off-line", true},
      {"off_line", false},  {"off  line", false}, {"Off-Line 2", false}, {"offline2", false},
      {"", false},          {nullopt, false},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(is_off_line(name), want) << name.value_or("<none>");
  }
}

TEST(RealLines, DropsMarkersUnlessNothingElseIsLeft) {
  EXPECT_EQ(real_lines({"Off-Line", "OFFLINE"}), (std::vector<std::string>{"Off-Line", "OFFLINE"}));
  EXPECT_EQ(real_lines({"Off-Line", "1001P1001", "offline"}),
            (std::vector<std::string>{"1001P1001"}));
  EXPECT_EQ(real_lines({}), std::vector<std::string>{});
}

// ---- off-line shots ----------------------------------------------------------

TimePoint at(double seconds) {
  return TimePoint(std::chrono::microseconds(std::llround(seconds * 1e6)));
}

struct OffLineFixture {
  // Line A from 1000 s to 2000 s, line B from 3000 s to 4000 s.
  std::vector<LineSpan> spans{{"A", at(1000), at(2000)}, {"B", at(3000), at(4000)}};
  std::map<std::string, double> cadence{{"A", 8.0}, {"B", 100.0}};
  std::set<std::string> requested{"A", "B"};
};

TEST(AssignOffLineShots, JoinsTheNearestRequestedLineWithinTenCadences) {
  OffLineFixture f;
  struct Case {
    double t;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {1500, "A"},                           // inside the span
      {995, "A"},                            // 5 s before the first shot
      {2080, "A"},                           // exactly 10 cadences after the last shot
      {2080.001, nullopt}, {2100, nullopt},  // nearest line is A, but beyond its reach
      {2600, "B"},                           // nearer to B (400 s, reach 1000 s)
  };
  for (const auto& c : cases) {
    std::vector<std::pair<int, std::optional<TimePoint>>> shots{{7, at(c.t)}};
    const auto got = assign_off_line_shots(shots, f.spans, f.cadence, f.requested);
    if (c.want) {
      ASSERT_EQ(got.size(), 1u) << c.t;
      EXPECT_EQ(got.at(7), *c.want) << c.t;
    } else {
      EXPECT_TRUE(got.empty()) << c.t;
    }
  }
}

TEST(AssignOffLineShots, ALineWithoutCadenceReachesHundredSeconds) {
  for (const std::optional<double> cad : {std::optional<double>{}, std::optional<double>{0.0}}) {
    std::vector<LineSpan> spans{{"S", at(5000), at(5000)}};
    std::map<std::string, double> cadence;
    if (cad) cadence["S"] = *cad;
    std::vector<std::pair<int, std::optional<TimePoint>>> shots{
        {1, at(5100)}, {2, at(4900)}, {3, at(5100.001)}, {4, std::nullopt}};
    const auto got = assign_off_line_shots(shots, spans, cadence, {"S"});
    EXPECT_EQ(got, (std::map<int, std::string>{{1, "S"}, {2, "S"}}));
  }
}

TEST(AssignOffLineShots, TiesGoToTheFirstLineInSpansAndUnrequestedNeighboursTakeNothing) {
  const std::map<std::string, double> cadence{{"A", 100.0}, {"B", 100.0}};
  std::vector<std::pair<std::string, std::optional<TimePoint>>> shots{{"mid", at(2500)},
                                                                      {"near_a", at(2400)}};
  std::vector<LineSpan> ab{{"A", at(1000), at(2000)}, {"B", at(3000), at(4000)}};
  std::vector<LineSpan> ba{{"B", at(3000), at(4000)}, {"A", at(1000), at(2000)}};

  EXPECT_EQ(assign_off_line_shots(shots, ab, cadence, {"A", "B"}),
            (std::map<std::string, std::string>{{"mid", "A"}, {"near_a", "A"}}));
  EXPECT_EQ(assign_off_line_shots(shots, ba, cadence, {"A", "B"}),
            (std::map<std::string, std::string>{{"mid", "B"}, {"near_a", "A"}}));
  // Nearest to A, which the report does not cover: B never takes it, although within B's reach.
  EXPECT_EQ(assign_off_line_shots(shots, ab, cadence, {"B"}),
            (std::map<std::string, std::string>{}));
}

TEST(AssignOffLineShots, EdgeSpansCadencesAndOrder) {
  // A span whose first time is after its last contains nothing; its gap is to the nearer end.
  std::vector<LineSpan> inverted{{"I", at(2000), at(1000)}};
  std::vector<std::pair<int, std::optional<TimePoint>>> inside{{1, at(1500)}};
  EXPECT_TRUE(
      assign_off_line_shots(inside, inverted, {{"I", 10.0}}, {"I"}).empty());  // 500 s > 100 s
  EXPECT_EQ(assign_off_line_shots(inside, inverted, {{"I", 50.0}}, {"I"}).size(),
            1u);  // 500 s <= 500 s

  // A negative cadence is taken as it is: nothing joins, not even inside the span.
  std::vector<LineSpan> span{{"N", at(1000), at(2000)}};
  EXPECT_TRUE(assign_off_line_shots(inside, span, {{"N", -1.0}}, {"N"}).empty());

  // The order of the shots plays no part.
  OffLineFixture f;
  std::vector<std::pair<int, std::optional<TimePoint>>> shots{
      {1, at(990)}, {2, at(2050)}, {3, at(2600)}, {4, at(9999)}};
  auto reversed = shots;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(assign_off_line_shots(shots, f.spans, f.cadence, f.requested),
            assign_off_line_shots(reversed, f.spans, f.cadence, f.requested));

  // A key given twice ends with the line of its last joining occurrence.
  std::vector<std::pair<int, std::optional<TimePoint>>> twice{
      {1, at(1500)}, {1, at(3500)}, {1, at(99999)}};
  EXPECT_EQ(assign_off_line_shots(twice, f.spans, f.cadence, f.requested),
            (std::map<int, std::string>{{1, "B"}}));

  // Nothing to weigh against.
  EXPECT_TRUE(assign_off_line_shots(shots, {}, f.cadence, f.requested).empty());
  EXPECT_TRUE(assign_off_line_shots(std::vector<std::pair<int, std::optional<TimePoint>>>{},
                                    f.spans, f.cadence, f.requested)
                  .empty());
}

// ---- report keys ---------------------------------------------------------------

TEST(ReportKey, JoinsRealLinesAndReplacesOtherCharacters) {
  struct Case {
    std::vector<std::string> lines;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"1001P0001"}, "1001P0001"},
      {{"1001P0001", "1002P0002"}, "1001P0001_1002P0002"},
      {{"1002P0002", "1001P0001"}, "1002P0002_1001P0001"},
      {{"1001P0001", "1001P0001"}, "1001P0001_1001P0001"},
      {{"1001P0001", "Off-Line"}, "1001P0001"},
      {{"Off-Line"}, "Off-Line"},
      {{"off line"}, "off_line"},
      {{"A B"}, "A_B"},
      {{"A/B"}, "A_B"},
      {{"A.B"}, "A_B"},
      {{"Lïne-ß_2"}, "Lïne-ß_2"},  // Unicode letters stay
      {{"A\xF0\x9F\x9A\xA2"
        "B"},
       "A_B"},  // one "_" per character, however many bytes
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report_key(c.lines), c.want);
  }
}

TEST(SupersededReports, MatchesOnlyOlderReportsOfTheSameKey) {
  const std::vector<std::string> folder = {
      "EndOfLine_1001P0001_20250101_093000.pdf",
      "EndOfLine_1001P00010_20250101_093000.pdf",
      "EndOfLine_1001P0001_1002P0002_20250101_093000.pdf",
      "EndOfLine_1001P0001_20250101_093000.PDF",
      "EndOfLine_1001P0001_2025_093000.pdf",
      "EndOfLine_1001P0001_20250101_093000_copy.pdf",
      "EndOfLine_1001P0001_20250102_101010.pdf",
      "xEndOfLine_1001P0001_20250101_093000.pdf",
  };
  EXPECT_EQ(superseded_reports(folder, "1001P0001", "EndOfLine_1001P0001_20250102_101010.pdf"),
            (std::vector<std::string>{"EndOfLine_1001P0001_20250101_093000.pdf"}));

  EXPECT_EQ(superseded_reports(
                {"EndOfLine__20250101_093000.pdf", "EndOfLine_X_20250101_093000.pdf"}, "", ""),
            (std::vector<std::string>{"EndOfLine__20250101_093000.pdf"}));

  // Characters of the key that mean something in patterns are literal.
  EXPECT_EQ(superseded_reports(
                {"EndOfLine_A.B+C_20250101_093000.pdf", "EndOfLine_AxB+C_20250101_093000.pdf",
                 "EndOfLine_A.BBC_20250101_093000.pdf", "EndOfLine_A.B+++C_20250101_093000.pdf"},
                "A.B+C", ""),
            (std::vector<std::string>{"EndOfLine_A.B+C_20250101_093000.pdf"}));

  EXPECT_TRUE(superseded_reports({}, "1001P0001", "x").empty());
}

}  // namespace
}  // namespace qv::line_naming
