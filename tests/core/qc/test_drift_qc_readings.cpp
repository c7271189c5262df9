// The drift_qc setting, the field readers, acquisition times, and each gun's
// readings and limit bands.
#include <gtest/gtest.h>

#include <limits>

#include "core/qc/drift_qc.h"

namespace qv::drift_qc {
namespace {

TEST(DriftMergedConfig, NotARecordGivesTheDefaults) {
  for (const Json& stored : {Json(), Json::array({1, 2}), Json("lam=0.5"), Json(3), Json::object()})
    EXPECT_EQ(merged_config(stored), DEFAULTS) << stored.dump();
  EXPECT_EQ(DEFAULTS.to_json().dump(),
            R"({"enabled":true,"lam":0.2,"L":3.0,"k":0.5,"h":5.0,"baseline_shots":30,)"
            R"("min_fraction":0.3,"recover_shots":20})");
}

TEST(DriftMergedConfig, ValuesOutsideTheirRangeKeepTheDefault) {
  struct Case {
    const char* stored;
    DriftQcConfig want;
  };
  const auto with = [](auto f) {
    DriftQcConfig c;
    f(c);
    return c;
  };
  const std::vector<Case> cases = {
      {R"({"lam": 5})", DEFAULTS},  // ignored, not clamped to 1.0
      {R"({"lam": 1.0})", with([](auto& c) { c.lam = 1.0; })},
      {R"({"lam": 0.01})", with([](auto& c) { c.lam = 0.01; })},
      {R"({"k": 0})", with([](auto& c) { c.k = 0.0; })},
      {R"({"min_fraction": 1.0})", with([](auto& c) { c.min_fraction = 1.0; })},
      {R"({"min_fraction": 0.049})", DEFAULTS},
      {R"({"baseline_shots": 30.9})", DEFAULTS},
      {R"({"baseline_shots": "40"})", with([](auto& c) { c.baseline_shots = 40; })},
      {R"({"baseline_shots": 4})", DEFAULTS},
      {R"({"baseline_shots": 500})", with([](auto& c) { c.baseline_shots = 500; })},
      {R"({"baseline_shots": 77.9})", with([](auto& c) { c.baseline_shots = 77; })},
      {R"({"recover_shots": 0})", DEFAULTS},
      {R"({"L": "2.5"})", with([](auto& c) { c.L = 2.5; })},
      {R"({"L": " 2.5e0 "})", with([](auto& c) { c.L = 2.5; })},
      {R"({"h": "abc"})", DEFAULTS},
      {R"({"h": null})", DEFAULTS},
      {R"({"h": "inf"})", DEFAULTS},
      {R"({"h": [6]})", DEFAULTS},
      {R"({"h": true})", with([](auto& c) { c.h = 1.0; })},
      {R"({"enabled": "no"})", DEFAULTS},  // any non-empty text is true, "false" too
      {R"({"enabled": "false"})", DEFAULTS},
      {R"({"enabled": 0})", with([](auto& c) { c.enabled = false; })},
      {R"({"enabled": ""})", with([](auto& c) { c.enabled = false; })},
      {R"({"enabled": []})", with([](auto& c) { c.enabled = false; })},
      {R"({"enabled": null})", with([](auto& c) { c.enabled = false; })},
      {R"({"lam": 0.5, "surplus": 1})", with([](auto& c) { c.lam = 0.5; })},
  };
  for (const auto& c : cases) EXPECT_EQ(merged_config(Json::parse(c.stored)), c.want) << c.stored;
  // Baseline 30.9 is taken as 30: in range, cut toward zero.
  EXPECT_EQ(merged_config(Json::parse(R"({"baseline_shots": 30.9})")).baseline_shots, 30);
  // An unknown key never survives a save.
  EXPECT_FALSE(merged_config(Json::parse(R"({"surplus": 1})")).to_json().contains("surplus"));
}

TEST(DriftReaders, NumAndGetReadLeniently) {
  EXPECT_EQ(_num(Json(3)), 3.0);
  EXPECT_EQ(_num(Json(true)), 1.0);
  EXPECT_EQ(_num(Json(false)), 0.0);
  EXPECT_EQ(_num(Json(" -1.5e2 ")), -150.0);
  EXPECT_EQ(_num(Json("12 ms")), std::nullopt);
  EXPECT_EQ(_num(Json(std::numeric_limits<double>::infinity())), std::nullopt);
  EXPECT_EQ(_num(Json("nan")), std::nullopt);
  EXPECT_EQ(_num(Json()), std::nullopt);
  EXPECT_EQ(_num(Json::object()), std::nullopt);

  const Json row = {{"depth", 6.0}, {"pressure", nullptr}};
  ASSERT_NE(_get(row, "depth"), nullptr);
  EXPECT_EQ(*_get(row, "depth"), 6.0);
  EXPECT_EQ(_get(row, "pressure"), nullptr);
  EXPECT_EQ(_get(row, "volume"), nullptr);
  EXPECT_EQ(_get(Json::array({1}), "depth"), nullptr);
}

TEST(NormTime, HeaderTimesBecomeIsoText) {
  struct Case {
    Json in;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"2026-10-15 03:41:07", "2026-10-15T03:41:07"},
      {"2026-10-15T03:41:07", "2026-10-15T03:41:07"},
      {"  2026-10-15T03:41:07.250Z  ", "2026-10-15T03:41:07"},
      {"2026-10-15 03:41:07+02:00", "2026-10-15T03:41:07"},
      {"2026-02-30 03:41:07", ""},  // no such day
      {"2026-10-15 24:00:00", ""},
      {"INVALID(y=2026,d=400)", ""},
      {"2026-10-15", ""},
      {"", ""},
      {Json(), ""},
      {Json(0), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(norm_time(c.in), c.want) << c.in.dump();
  EXPECT_EQ(acq_time(Json{{"shot_time", "2026-10-15 03:41:07"}}), "2026-10-15T03:41:07");
  EXPECT_EQ(acq_time(Json{{"shot_time", nullptr}}), "");
  EXPECT_EQ(acq_time(Json::object()), "");
}

TEST(DriftReading, EachMetricReadsItsOwnField) {
  const Json fired = {{"triggered", 1}, {"firing_time", 12.3}, {"gun_aim_point", 12.0}};
  EXPECT_EQ(reading(fired, "timing"), 0.3);  // rounded: not 0.3000000000000007
  Json idle = fired;
  idle["triggered"] = 0;
  EXPECT_EQ(reading(idle, "timing"), std::nullopt);
  Json early = fired;
  early["firing_time"] = "11.9";
  EXPECT_EQ(reading(early, "timing"), -0.1);
  EXPECT_EQ(reading(Json{{"triggered", 1}, {"firing_time", 12.3}}, "timing"), std::nullopt);

  EXPECT_EQ(reading(Json{{"depth", 6.1}}, "depth"), 6.1);
  EXPECT_EQ(reading(Json{{"depth", 0}}, "depth"), std::nullopt);
  EXPECT_EQ(reading(Json{{"depth", -1}}, "depth"), std::nullopt);
  EXPECT_EQ(reading(Json{{"pressure", 2000}}, "pressure"), 2000.0);
  EXPECT_EQ(reading(Json{{"pressure", "n/a"}}, "pressure"), std::nullopt);
  EXPECT_EQ(reading(Json{{"pressure", 2000}}, "volume"), std::nullopt);
}

TEST(DriftTolerance, TheGunsOwnLimitBand) {
  struct Case {
    const char* what;
    Json row;
    const char* metric;
    std::optional<double> want;
  };
  const std::vector<Case> cases = {
      {"timing", {{"gun_error_limit", 1.5}}, "timing", 1.5},
      {"timing limit 0", {{"gun_error_limit", 0}}, "timing", std::nullopt},
      {"depth: the smaller", {{"shallow_depth_tol", 0.5}, {"deep_depth_tol", 1.0}}, "depth", 0.5},
      {"depth: the positive one",
       {{"shallow_depth_tol", 0}, {"deep_depth_tol", 1.0}},
       "depth",
       1.0},
      {"depth: from nominal",
       {{"shallow_depth_tol", 0}, {"deep_depth_tol", 0}, {"nominal_depth", 6.0}},
       "depth",
       0.6000000000000001},
      {"depth: nothing", Json::object(), "depth", std::nullopt},
      {"pressure",
       {{"low_pressure_limit", 1900}, {"high_pressure_limit", 2100}},
       "pressure",
       100.0},
      {"pressure low 0",
       {{"low_pressure_limit", 0}, {"high_pressure_limit", 2100}},
       "pressure",
       std::nullopt},
      {"pressure high not above low",
       {{"low_pressure_limit", 2100}, {"high_pressure_limit", 2100}},
       "pressure",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tolerance(c.row, c.metric), c.want) << c.what;
}

}  // namespace
}  // namespace qv::drift_qc
