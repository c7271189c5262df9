// The far-field summary logged at Stop.
#include <gtest/gtest.h>

#include "core/session/far_field_summary.h"

namespace qv::monitoring {
namespace {

TEST(FarFieldSummary, MetricLinesOfTheExamples) {
  struct Case {
    std::string metric;
    MetricFigures f;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"peak_to_peak",
       {61.5, 60.0, 10.0, true, {}},
       "     peak-to-peak 61.50 bar·m | target 60 ±10 % → +2.5 % within tolerance"},
      {"notch_hz",
       {121.3, 125.0, 5.0, false, {125.1, 123.5, 124.2, 124.0}},
       "     ghost notch 121.30 Hz | target 125 ±5 → -3.7 Hz within tolerance | looked near "
       "124.2 Hz"},
      {"notch_hz",
       {std::nullopt, 125.0, 5.0, false, {}},
       "     ghost notch — not measured on this line | target 125 ±5"},
      {"peak_to_peak",
       {70.0, 60.0, 10.0, true, {}},
       "     peak-to-peak 70.00 bar·m | target 60 ±10 % → +16.7 % OUTSIDE tolerance"},
      // A percent target of 0: the deviation is absolute, in the metric's unit.
      {"band_ripple_db",
       {0.4, 0.0, 1.0, true, {}},
       "     10–70 Hz ripple 0.40 dB | target 0 ±1 % → +0.4 dB within tolerance"},
      {"odd_metric", {1.0, std::nullopt, 0.0, true, {}}, "     odd_metric 1.00"},
      {"rms_2s", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(far_field_metric_line(c.metric, c.f), c.want) << c.metric;
}

Json row(long long source, std::optional<long long> sid, double p2p, std::string method) {
  Json r = Json{{"line_name", "L1"},
                {"shot_point", 1001.0},
                {"source_number", source},
                {"source_id", sid ? Json(*sid) : Json()},
                {"method", method},
                {"peak_to_peak", p2p},
                {"notional_qc", Json::object()}};
  return r;
}

TEST(FarFieldSummary, OffLogsNothingAndSourcesComeInOrder) {
  std::vector<std::string> log;
  auto rows = [](const std::string& line) {
    if (line != "L1") return std::vector<Json>{};
    return std::vector<Json>{row(2, std::nullopt, 50.0, "notional"), row(1, 7, 60.0, "notional"),
                             row(1, 7, 62.0, "notional")};
  };
  auto sink = [&](const std::string& m) { log.push_back(m); };
  far_field_summary({"L1"}, Json{{"enabled", false}}, rows, sink);
  EXPECT_TRUE(log.empty());
  const Json cfg = pyjson::loads(
      R"({"enabled": true, "targets": [{"name": "peak_to_peak", "value": 60, "tol": 10}]})");
  far_field_summary({"L1", "L2"}, cfg, rows, sink);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "🔊 Far field, line L1 — source 7: 2 shot(s), notional");
  EXPECT_EQ(log[1], "     peak-to-peak 61.00 bar·m | target 60 ±10 % → +1.7 % within tolerance");
  const auto second =
      std::find(log.begin(), log.end(), "🔊 Far field, line L1 — mask 2: 1 shot(s), notional");
  ASSERT_NE(second, log.end());
  EXPECT_EQ(*(second + 1),
            "     peak-to-peak 50.00 bar·m | target 60 ±10 % → -16.7 % OUTSIDE tolerance");
}

TEST(FarFieldSummary, OneSummationRowDropsTheLevelTargets) {
  std::vector<std::string> log;
  const Json cfg = pyjson::loads(
      R"({"enabled": true, "targets": [{"name": "peak_to_peak", "value": 60, "tol": 10}]})");
  far_field_summary(
      {"L1"}, cfg,
      [](const std::string&) {
        return std::vector<Json>{row(1, 7, 60.0, "notional"), row(1, 7, 62.0, "summation")};
      },
      [&](const std::string& m) { log.push_back(m); });
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "🔊 Far field, line L1 — source 7: 2 shot(s), summation");
  EXPECT_EQ(log[1], "     peak-to-peak 61.00 bar·m");
}

}  // namespace
}  // namespace qv::monitoring
