// The bubble-pick window and the hydrophone QC setting: whatever the settings
// table holds, the readers give a complete, valid record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/qc/hydrophone_qc.h"

namespace qv::hydrophone_qc {
namespace {

Json J(const char* text) { return pyjson::loads(text); }

struct WindowCase {
  const char* name;
  const char* stored;
  BbtPickWindow expected;
};

class WindowConfig : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowConfig, GivesACompleteValidWindow) {
  const WindowCase& c = GetParam();
  EXPECT_EQ(window_config(J(c.stored)), c.expected) << c.stored;
}

INSTANTIATE_TEST_SUITE_P(
    StoredValues, WindowConfig,
    ::testing::Values(
        WindowCase{"Null", "null", {0.0, 200.0, 20.0, "seg"}},
        WindowCase{"List", "[50, 300]", {0.0, 200.0, 20.0, "seg"}},
        WindowCase{"Text", "\"0-200\"", {0.0, 200.0, 20.0, "seg"}},
        WindowCase{"Unchanged",
                   R"({"start_ms": 50, "end_ms": 300, "min_sep_ms": 15, "polarity": "auto"})",
                   {50.0, 300.0, 15.0, "auto"}},
        WindowCase{"ReversedEndsBothRevert",
                   R"({"start_ms": 150, "end_ms": 120, "min_sep_ms": 30})",
                   {0.0, 200.0, 30.0, "seg"}},
        WindowCase{"StartPastDefaultEnd", R"({"start_ms": 250})", {0.0, 200.0, 20.0, "seg"}},
        WindowCase{"NegativeStartNotTaken",
                   R"({"start_ms": -5, "end_ms": 300})",
                   {0.0, 300.0, 20.0, "seg"}},
        WindowCase{"NumbersAsText",
                   R"({"start_ms": "40", "end_ms": " 180.5 "})",
                   {40.0, 180.5, 20.0, "seg"}},
        WindowCase{
            "NaNTextNotTaken", R"({"start_ms": "nan", "end_ms": 100})", {0.0, 100.0, 20.0, "seg"}},
        WindowCase{"InfinityNotTaken", R"({"end_ms": Infinity})", {0.0, 200.0, 20.0, "seg"}},
        WindowCase{"ZeroSeparation", R"({"min_sep_ms": 0})", {0.0, 200.0, 20.0, "seg"}},
        WindowCase{"NegativeSeparation", R"({"min_sep_ms": -3})", {0.0, 200.0, 20.0, "seg"}},
        WindowCase{"SeparationNoNumber", R"({"min_sep_ms": "wide"})", {0.0, 200.0, 20.0, "seg"}},
        WindowCase{"ZeroStartTaken", R"({"start_ms": 0, "end_ms": 10})", {0.0, 10.0, 20.0, "seg"}},
        WindowCase{"PolarityUpperCase", R"({"polarity": "SEG"})", {0.0, 200.0, 20.0, "seg"}},
        WindowCase{"PolarityCaseMatters", R"({"polarity": "Positive"})", {0.0, 200.0, 20.0, "seg"}},
        WindowCase{"PolarityNotText", R"({"polarity": 1})", {0.0, 200.0, 20.0, "seg"}},
        WindowCase{"OtherKeysIgnored",
                   R"({"polarity": "positive", "bubble": 3})",
                   {0.0, 200.0, 20.0, "positive"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HydrophoneQcWindow, StoredFormRoundTrips) {
  const BbtPickWindow w{12.5, 180.0, 15.0, "auto"};
  EXPECT_EQ(pyjson::dumps(w.to_json()),
            R"({"start_ms": 12.5, "end_ms": 180.0, "min_sep_ms": 15.0, "polarity": "auto"})");
  EXPECT_EQ(window_config(w.to_json()), w);
}

struct StackCase {
  const char* name;
  const char* window;
  const char* record_ms;
  double expected;
};

class StackWindow : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackWindow, KeepsToTheEndOfTheWindowWithinTheRecord) {
  const StackCase& c = GetParam();
  EXPECT_EQ(stack_window_ms(J(c.window), J(c.record_ms)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, StackWindow,
    ::testing::Values(StackCase{"NoRecordLength", R"({"end_ms": 200})", "null", 200.0},
                      StackCase{"LongRecord", R"({"end_ms": 200})", "6000", 200.0},
                      StackCase{"ShortRecordCaps", R"({"end_ms": 200})", "150", 150.0},
                      StackCase{"RecordAsText", R"({"end_ms": 200})", "\"150\"", 150.0},
                      StackCase{"ZeroRecord", R"({"end_ms": 200})", "0", 200.0},
                      StackCase{"NegativeRecord", R"({"end_ms": 200})", "-1", 200.0},
                      StackCase{"RecordNoNumber", R"({"end_ms": 200})", "\"long\"", 200.0},
                      StackCase{"RawWindowWhitelisted", R"({"start_ms": 300, "end_ms": 250})",
                                "6000", 200.0},
                      StackCase{"NoWindow", "null", "80", 80.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HydrophoneQcConfig, MergesKnownKeysOverTheDefaults) {
  const HydrophoneQcConfig cfg = merged_config(J(R"({"enabled": true, "channel_set": "3",
      "scale_pct": {"peak_to_peak": 10, "bubble_period_ms": 0, "rms": 50}, "colour": "red"})"));
  EXPECT_TRUE(cfg.enabled);
  EXPECT_EQ(cfg.channel_set, 3);
  EXPECT_EQ(cfg.scale_pct, (std::array<double, 3>{10.0, 20.0, 5.0}));
  // What is saved back holds the three fields and nothing else.
  EXPECT_EQ(
      pyjson::dumps(cfg.to_json()),
      R"({"enabled": true, "channel_set": 3, )"
      R"("scale_pct": {"peak_to_peak": 10.0, "zero_to_peak": 20.0, "bubble_period_ms": 5.0}})");
}

TEST(HydrophoneQcConfig, NonMappingsGiveTheDefaults) {
  for (const char* stored : {"null", "[]", "true", "\"on\""}) {
    EXPECT_EQ(merged_config(J(stored)), DEFAULT_CONFIG) << stored;
  }
  EXPECT_FALSE(DEFAULT_CONFIG.enabled);
  EXPECT_FALSE(DEFAULT_CONFIG.channel_set);
  EXPECT_EQ(DEFAULT_CONFIG.scale_pct, SCALE_DEFAULTS);
}

TEST(HydrophoneQcConfig, ChannelSetReadsAsPythonInt) {
  const std::vector<std::pair<const char*, std::optional<long long>>> cases{
      {"\"\"", std::nullopt},
      {"null", std::nullopt},
      {"2.9", 2},
      {"\"2.5\"", std::nullopt},
      {"\" 4 \"", 4},
      {"[2]", std::nullopt},
      {"{}", std::nullopt},
      {"-1", -1},
      {"NaN", std::nullopt}};
  for (const auto& [stored, expected] : cases) {
    const Json j = Json{{"channel_set", J(stored)}};
    EXPECT_EQ(merged_config(j).channel_set, expected) << stored;
  }
}

TEST(HydrophoneQcConfig, EnabledIsPythonTruth) {
  const std::vector<std::pair<const char*, bool>> cases{
      {"\"false\"", true}, {"false", false}, {"0", false},    {"\"\"", false},
      {"[]", false},       {"{}", false},    {"null", false}, {"1", true}};
  for (const auto& [stored, expected] : cases) {
    EXPECT_EQ(merged_config(Json{{"enabled", J(stored)}}).enabled, expected) << stored;
  }
}

TEST(HydrophoneQcConfig, UnusableScalesKeepTheirDefault) {
  for (const char* v : {"NaN", "Infinity", "-Infinity", "-5", "0", "\"big\"", "null"}) {
    const HydrophoneQcConfig cfg =
        merged_config(J((std::string(R"({"scale_pct": {"zero_to_peak": )") + v + "}}").c_str()));
    EXPECT_EQ(cfg.scale("zero_to_peak"), 20.0) << v;
  }
  EXPECT_EQ(merged_config(J(R"({"scale_pct": [1, 2, 3]})")).scale_pct, SCALE_DEFAULTS);
  EXPECT_EQ(merged_config(J(R"({"scale_pct": {"zero_to_peak": "35.5"}})")).scale("zero_to_peak"),
            35.5);
  EXPECT_THROW(DEFAULT_CONFIG.scale("rms"), std::out_of_range);
}

TEST(HydrophoneQcConfig, ReturnedRecordsAreCopies) {
  HydrophoneQcConfig a = merged_config(nullptr);
  a.scale_pct[0] = 99.0;
  EXPECT_EQ(merged_config(nullptr).scale_pct[0], 20.0);
  EXPECT_EQ(DEFAULT_CONFIG.scale_pct[0], 20.0);
}

TEST(HydrophoneQcFinite, ReadsFiniteNumbersOnly) {
  EXPECT_EQ(_finite(J("3")), 3.0);
  EXPECT_EQ(_finite(J("true")), 1.0);
  EXPECT_EQ(_finite(J("false")), 0.0);
  EXPECT_EQ(_finite(J("\" 2.5 \"")), 2.5);
  for (const char* v : {"null", "[]", "{}", "\"abc\"", "NaN", "Infinity", "\"inf\""}) {
    EXPECT_FALSE(_finite(J(v))) << v;
  }
}

}  // namespace
}  // namespace qv::hydrophone_qc
