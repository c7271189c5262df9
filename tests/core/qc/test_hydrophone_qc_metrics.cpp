// One hydrophone's figures in the pick window, the hydrophones of a source and
// the stored shot record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/qc/hydrophone_qc.h"

namespace qv::hydrophone_qc {
namespace {

using ::testing::ElementsAre;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A quiet trace with excursions put in by hand: `peak` at sample `at`, its
// two neighbours at half of it (a symmetric crest, so the refined position is
// the sample itself).
struct Trace {
  std::vector<double> x;
  explicit Trace(std::size_t n) : x(n, 0.0) {}
  Trace& crest(std::size_t at, double peak) {
    x[at] = peak;
    x[at - 1] = x[at + 1] = peak / 2;
    return *this;
  }
};

const BbtPickWindow SEG{0.0, 200.0, 20.0, "seg"};

// ---- nothing to measure --------------------------------------------------------------

TEST(HydrophoneTraceMetrics, NothingToMeasureGivesNone) {
  const Trace t = Trace(250).crest(50, -10.0);
  EXPECT_FALSE(trace_metrics({}, 1.0, SEG));
  EXPECT_FALSE(trace_metrics(t.x, 0.0, SEG));
  EXPECT_FALSE(trace_metrics(t.x, -1.0, SEG));
  EXPECT_FALSE(trace_metrics(t.x, NaN, SEG));
  EXPECT_FALSE(trace_metrics(std::vector<double>(250, 0.0), 1.0, SEG));
  EXPECT_FALSE(trace_metrics(std::vector<double>(250, 3.5), 1.0, SEG));
  EXPECT_FALSE(trace_metrics(std::vector<double>(250, NaN), 1.0, SEG));
}

TEST(HydrophoneTraceMetrics, WindowNeedsEightSamples) {
  const Trace t = Trace(100).crest(3, -10.0);
  EXPECT_FALSE(trace_metrics(t.x, 1.0, {0.0, 7.0, 20.0, "seg"}));
  EXPECT_TRUE(trace_metrics(t.x, 1.0, {0.0, 8.0, 20.0, "seg"}));
}

TEST(HydrophoneTraceMetrics, WindowEndsBeforeItsEndSample) {
  // At 0.5 ms a 0-200 ms window holds samples 0..399: a spike at sample 400
  // (200 ms) is outside it, one at 399 inside.
  std::vector<double> x(600, 0.0);
  x[10] = -1.0;
  x[400] = 100.0;
  EXPECT_EQ(trace_metrics(x, 0.5, SEG)->peak_to_peak, 1.0);
  x[399] = 50.0;
  EXPECT_EQ(trace_metrics(x, 0.5, SEG)->peak_to_peak, 51.0);
}

TEST(HydrophoneTraceMetrics, WindowIsClippedToTheTrace) {
  const BbtPickWindow late{100.0, 300.0, 20.0, "seg"};
  Trace t(150);
  t.x[20] = 99.0;  // before the window: not seen
  t.crest(120, -4.0);
  const auto m = trace_metrics(t.x, 1.0, late);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->peak_to_peak, 4.0);
  EXPECT_EQ(m->primary_ms, 120.0);
  EXPECT_FALSE(trace_metrics(std::vector<double>(100, 1.0), 1.0, late));
  EXPECT_FALSE(trace_metrics(Trace(90).crest(50, 1.0).x, 1.0, late));
}

TEST(HydrophoneTraceMetrics, NonFiniteSamplesAreReplaced) {
  std::vector<double> x(100, 0.0);
  x[5] = NaN;
  x[10] = 5.0;
  x[20] = -3.0;
  auto m = trace_metrics(x, 1.0, SEG);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->peak_to_peak, 8.0);  // the NaN counts as 0, not as a new extreme
  EXPECT_EQ(m->zero_to_peak, 5.0);
  x[30] = std::numeric_limits<double>::infinity();
  m = trace_metrics(x, 1.0, SEG);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->zero_to_peak, std::numeric_limits<double>::max());
}

// ---- primary -------------------------------------------------------------------------

TEST(HydrophoneTraceMetrics, SegPrimaryIsTheMostNegativeSampleRefined) {
  Trace t(250);
  t.x[61] = -6.0;
  t.x[62] = -10.0;
  t.x[63] = -2.0;
  t.x[100] = 7.0;  // the largest positive sample is not the primary under "seg"
  const auto m = trace_metrics(t.x, 1.0, SEG);
  ASSERT_TRUE(m);
  // Parabola through 6, 10, 2 (negated): vertex at 62 + 0.5 * (6 - 2) / (6 - 20 + 2).
  EXPECT_DOUBLE_EQ(m->primary_ms, 62.0 + 0.5 * (6.0 - 2.0) / (6.0 - 20.0 + 2.0));
  EXPECT_NEAR(m->primary_ms, 61.8333333, 1e-6);
  EXPECT_EQ(m->peak_to_peak, 17.0);
  EXPECT_EQ(m->zero_to_peak, 10.0);

  const auto pos = trace_metrics(t.x, 1.0, {0.0, 200.0, 20.0, "positive"});
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->primary_ms, 100.0);  // zero on both sides: the vertex is the sample
  EXPECT_EQ(pos->peak_to_peak, m->peak_to_peak);
}

TEST(HydrophoneTraceMetrics, TimesCountFromTheRecordStart) {
  const Trace t = Trace(400).crest(130, -8.0);
  const auto m = trace_metrics(t.x, 0.5, {40.0, 150.0, 20.0, "seg"});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->primary_ms, 65.0);
}

TEST(HydrophoneTraceMetrics, FirstOfEqualLargestIsThePrimary) {
  const Trace t = Trace(250).crest(40, -10.0).crest(150, -10.0);
  EXPECT_EQ(trace_metrics(t.x, 1.0, SEG)->primary_ms, 40.0);
}

TEST(HydrophoneTraceMetrics, PrimaryAtAWindowEndIsNotRefined) {
  Trace first(250);
  first.x[0] = -10.0;
  first.x[1] = -9.0;
  EXPECT_EQ(trace_metrics(first.x, 1.0, SEG)->primary_ms, 0.0);

  Trace last(250);
  last.x[198] = -9.0;
  last.x[199] = -10.0;
  last.x[200] = -50.0;  // past the window's end
  const auto m = trace_metrics(last.x, 1.0, SEG);
  EXPECT_EQ(m->primary_ms, 199.0);
  EXPECT_FALSE(m->bubble_period_ms);
}

TEST(HydrophonePolarity, AutoFollowsTheDominantSide) {
  const std::vector<double> tie{0.0, 4.0, -4.0, 1.0};
  EXPECT_THAT(polarity_work(tie, "auto", 0, 4), ElementsAre(0.0, 4.0, -4.0, 1.0));
  const std::vector<double> down{0.0, 3.0, -4.0, NaN};
  EXPECT_THAT(polarity_work(down, "auto", 0, 3), ElementsAre(-0.0, -3.0, 4.0, ::testing::IsNan()));
  // Only the range decides; an empty or all-NaN range turns the trace.
  EXPECT_THAT(polarity_work(down, "auto", 0, 2), ElementsAre(0.0, 3.0, -4.0, ::testing::IsNan()));
  EXPECT_THAT(polarity_work(down, "auto", 3, 4), ElementsAre(-0.0, -3.0, 4.0, ::testing::IsNan()));
  EXPECT_THAT(polarity_work(down, "auto", 2, 2), ElementsAre(-0.0, -3.0, 4.0, ::testing::IsNan()));
  EXPECT_THAT(polarity_work(down, "positive", 0, 4),
              ElementsAre(0.0, 3.0, -4.0, ::testing::IsNan()));
  for (const char* p : {"seg", "SEG", ""}) {
    EXPECT_THAT(polarity_work(tie, p, 0, 4), ElementsAre(-0.0, -4.0, 4.0, -1.0)) << p;
  }
}

TEST(HydrophonePolarity, AutoPrimaryOnAnEvenTraceIsPositive) {
  Trace t(250);
  t.crest(60, 9.0).crest(80, -9.0);
  EXPECT_EQ(trace_metrics(t.x, 1.0, {0.0, 200.0, 20.0, "auto"})->primary_ms, 60.0);
  EXPECT_EQ(trace_metrics(t.x, 1.0, SEG)->primary_ms, 80.0);
}

TEST(HydrophoneParabolic, VertexOrTheSampleItself) {
  const std::vector<double> y{1.0, 3.0, 2.0, 2.0, 2.0};
  EXPECT_DOUBLE_EQ(_parabolic(y, 1), 1.0 + 0.5 * (1.0 - 2.0) / (1.0 - 6.0 + 2.0));
  EXPECT_EQ(_parabolic(y, 3), 3.0);  // a straight line: no vertex
  EXPECT_EQ(_parabolic(y, 0), 0.0);
  EXPECT_EQ(_parabolic(y, 4), 4.0);
  EXPECT_EQ(_parabolic(y, 9), 9.0);
}

// ---- bubble --------------------------------------------------------------------------

struct BubbleCase {
  const char* name;
  double first_excursion;  // fraction of the later, larger one
  double expected_ms;
};

class HydrophoneBubble : public ::testing::TestWithParam<BubbleCase> {};

TEST_P(HydrophoneBubble, IsTheFirstExcursionReachingHalfTheLargest) {
  // Primary at 50 ms, a first excursion at 120 ms, a larger one at 170 ms.
  const BubbleCase& c = GetParam();
  const Trace t = Trace(250).crest(50, -10.0).crest(120, -9.0 * c.first_excursion).crest(170, -9.0);
  const auto m = trace_metrics(t.x, 1.0, SEG);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->bubble_period_ms);
  EXPECT_DOUBLE_EQ(*m->bubble_period_ms, c.expected_ms);
}

INSTANTIATE_TEST_SUITE_P(Excursions, HydrophoneBubble,
                         ::testing::Values(BubbleCase{"SixtyPerCent", 0.6, 70.0},
                                           BubbleCase{"FortyPerCent", 0.4, 120.0},
                                           BubbleCase{"ExactlyHalf", 0.5, 70.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HydrophoneBubbleSearch, StartsAfterTheMinimumSeparation) {
  // An excursion 15 ms after the primary is inside a 20 ms separation.
  const Trace t = Trace(250).crest(50, -10.0).crest(65, -8.0).crest(150, -4.0);
  EXPECT_DOUBLE_EQ(*trace_metrics(t.x, 1.0, SEG)->bubble_period_ms, 100.0);
  EXPECT_DOUBLE_EQ(*trace_metrics(t.x, 1.0, {0.0, 200.0, 10.0, "seg"})->bubble_period_ms, 15.0);
}

TEST(HydrophoneBubbleSearch, NoBubbleWithoutRoomOrSameSignExcursion) {
  // Fewer than three samples after the separation.
  const Trace late = Trace(250).crest(178, -10.0);
  EXPECT_FALSE(trace_metrics(late.x, 1.0, SEG)->bubble_period_ms);
  // Nothing of the primary's sign after it.
  const Trace opposite = Trace(250).crest(50, -10.0).crest(120, 6.0);
  const auto m = trace_metrics(opposite.x, 1.0, SEG);
  EXPECT_FALSE(m->bubble_period_ms);
  EXPECT_EQ(m->peak_to_peak, 16.0);
}

TEST(HydrophoneBubbleSearch, SmoothedOverOneMillisecond) {
  // At 0.5 ms two samples make a millisecond: the running mean of [i-1, i]
  // turns the crest at sample 240 into a flat top at 240-241 whose vertex lies
  // half a sample later (mean 1.5, 4.5, 4.5, 1.5).
  const Trace t = Trace(500).crest(100, -10.0).crest(240, -6.0);
  const auto m = trace_metrics(t.x, 0.5, SEG);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->primary_ms, 50.0);
  EXPECT_DOUBLE_EQ(*m->bubble_period_ms, (240.5 - 100.0) * 0.5);
  // At 0.25 ms four samples: the mean over [i-2, i+1] of the same crest is
  // 2.25, 3, 3, 2.25 around 440-441, refined to 440.5 again.
  const auto q = trace_metrics(Trace(900).crest(100, -10.0).crest(440, -6.0).x, 0.25, SEG);
  EXPECT_DOUBLE_EQ(*q->bubble_period_ms, (440.5 - 100.0) * 0.25);
}

// ---- hydrophones of a source ------------------------------------------------------------

Json source(const char* guns_of_subarray_1, const char* extra_subarrays = "") {
  return pyjson::loads(std::string(R"({"subarrays": {"1": {"active": true, "guns": )") +
                       guns_of_subarray_1 + "}" + extra_subarrays + "}}");
}

TEST(HydrophonesForSource, ListsEveryChannelWithItsActiveGuns) {
  EXPECT_EQ(hydrophones_for_source(source(
                R"({"1": {"nfh_channels": [3, 4]}, "2": {"active": true, "nfh_channels": [4]}})")),
            (HydrophoneList{{3, {1}}, {4, {1, 2}}}));
  EXPECT_EQ(hydrophones_for_source(source(
                R"({"1": {"nfh_channels": [3, 4]}, "2": {"active": false, "nfh_channels": [4]}})")),
            (HydrophoneList{{3, {1}}, {4, {1}}}));
}

TEST(HydrophonesForSource, ChannelEntriesReadAsWholeNumbers) {
  EXPECT_EQ(hydrophones_for_source(
                source(R"({"7": {"nfh_channels": [5, "5", 5.0, 0, -1, "five", "5.5", null]}})")),
            (HydrophoneList{{5, {7}}}));
}

TEST(HydrophonesForSource, ActiveFlagsAsPythonTruth) {
  EXPECT_EQ(hydrophones_for_source(source(
                R"({"1": {"active": null, "nfh_channels": [1]}, "2": {"nfh_channels": [2]},
                    "3": {"active": 0, "nfh_channels": [3]}})")),
            (HydrophoneList{{2, {2}}}));
  EXPECT_TRUE(
      hydrophones_for_source(
          pyjson::loads(
              R"({"subarrays": {"1": {"active": false, "guns": {"1": {"nfh_channels": [1]}}},
                                    "2": {"active": "", "guns": {"2": {"nfh_channels": [2]}}}}})"))
          .empty());
  EXPECT_TRUE(hydrophones_for_source(pyjson::loads(R"({"volume": 4000})")).empty());
  EXPECT_TRUE(hydrophones_for_source(pyjson::loads(R"({"subarrays": null})")).empty());
}

TEST(HydrophonesForSource, MalformedConfigurationIsAnError) {
  EXPECT_THROW(hydrophones_for_source(source(R"({"gun A": {"nfh_channels": [1]}})")),
               std::invalid_argument);
  EXPECT_THROW(hydrophones_for_source(source(R"({"1": {"nfh_channels": 3}})")),
               std::invalid_argument);
}

// ---- the shot record ---------------------------------------------------------------------

TEST(HydrophoneShotRecord, IsCompactJsonWithSixDecimalFigures) {
  Trace t(250);
  t.crest(50, -617.2839450615).crest(130, -300.0);
  t.x[90] = 617.2839450615;
  const Json rec = shot_record({{3, t.x}}, {{3, {1}}, {4, {1, 2}}}, 1.0, Json(nullptr));
  EXPECT_EQ(pyjson::dumps_record(rec),
            R"({"w":[0.0,200.0,20.0,"seg"],"dt":1.0,)"
            R"("ch":{"3":[1234.56789,617.283945,80.0],"4":[null,null,null]},)"
            R"("guns":{"3":[1],"4":[1,2]}})");
}

TEST(HydrophoneShotRecord, UnmeasurableChannelsStillListTheirGuns) {
  const Trace t = Trace(250).crest(50, -10.0);
  const Json rec = shot_record({{3, t.x}, {4, std::vector<double>(250, 0.0)}},
                               {{3, {1}}, {4, {2}}, {9, {5, 6}}}, 1.0, Json(nullptr));
  EXPECT_EQ(rec["ch"]["3"], Json::parse("[10.0, 10.0, null]"));  // no bubble in the window
  EXPECT_EQ(rec["ch"]["4"], Json::parse("[null, null, null]"));  // dead channel
  EXPECT_EQ(rec["ch"]["9"], Json::parse("[null, null, null]"));  // not read
  EXPECT_EQ(rec["guns"]["9"], Json::parse("[5, 6]"));
}

TEST(HydrophoneShotRecord, ZeroIntervalOrNoHydrophones) {
  const Trace t = Trace(250).crest(50, -10.0);
  const Json zero = shot_record({{3, t.x}}, {{3, {1}}}, 0.0, Json(nullptr));
  EXPECT_EQ(
      pyjson::dumps_record(zero),
      R"({"w":[0.0,200.0,20.0,"seg"],"dt":0.0,"ch":{"3":[null,null,null]},"guns":{"3":[1]}})");
  const Json none = shot_record({{3, t.x}}, {}, 0.5, Json(nullptr));
  EXPECT_EQ(pyjson::dumps_record(none),
            R"({"w":[0.0,200.0,20.0,"seg"],"dt":0.5,"ch":{},"guns":{}})");
}

TEST(HydrophoneShotRecord, StoresTheWhitelistedWindow) {
  const Json raw = pyjson::loads(R"({"start_ms": 150, "end_ms": 120, "min_sep_ms": 12,
                                     "polarity": "auto"})");
  EXPECT_EQ(shot_record({}, {}, 1.0, raw)["w"], Json::parse(R"([0.0, 200.0, 12.0, "auto"])"));
  const BbtPickWindow bad{300.0, 100.0, -1.0, "up"};
  EXPECT_EQ(shot_record({}, {}, 1.0, bad)["w"], Json::parse(R"([0.0, 200.0, 20.0, "seg"])"));
}

TEST(HydrophoneShotRecord, MeasuresInTheWindowItWasGiven) {
  // The bubble at 130 ms lies outside a window that ends at 120 ms.
  const Trace t = Trace(250).crest(50, -10.0).crest(130, -6.0);
  const Json wide = shot_record({{3, t.x}}, {{3, {1}}}, 1.0, SEG.to_json());
  const Json narrow = shot_record({{3, t.x}}, {{3, {1}}}, 1.0, Json{{"end_ms", 120}});
  EXPECT_EQ(wide["ch"]["3"][2], 80.0);
  EXPECT_TRUE(narrow["ch"]["3"][2].is_null());
}

}  // namespace
}  // namespace qv::hydrophone_qc
