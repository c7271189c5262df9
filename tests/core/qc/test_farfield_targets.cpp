// Targets and their checks, the failing shots of a line, and the line summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/qc/farfield.h"
#include "core/qc/farfield_detail.h"

namespace qv::farfield {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Json J(const char* text) { return Json::parse(text); }

std::vector<std::string> names_of(const std::vector<Target>& ts) {
  std::vector<std::string> out;
  for (const auto& t : ts) out.push_back(t.name());
  return out;
}

// ---- targets from the setting ------------------------------------------------------------------

TEST(FarFieldTargets, ASourceWithItsOwnListIsJudgedByThatListAlone) {
  const Json cfg = J(R"({
      "targets": [{"name": "peak_to_peak", "value": 40}, {"name": "notch_hz", "value": 125, "tol": 5}],
      "targets_by_source": {"2": [{"name": "rms_2s", "value": 3.5, "tol": 10}], "3": []}})");
  struct Case {
    std::optional<long long> source;
    std::vector<std::string> names;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, {"peak_to_peak", "notch_hz"}},
                                         {1, {"peak_to_peak", "notch_hz"}},
                                         {2, {"rms_2s"}},
                                         {3, {}}}) {
    EXPECT_EQ(names_of(targets_from_config(cfg, c.source)), c.names) << (c.source ? *c.source : -1);
  }
  EXPECT_THAT(targets_from_config(J("{}")), IsEmpty());
  EXPECT_THAT(targets_from_config(DEFAULT_CONFIG, 1), IsEmpty());
}

TEST(FarFieldTargets, EntriesBecomeTargetsWithTheirDefaults) {
  const Json cfg = J(R"({"hidden_metrics": ["bw_3db_hz"], "targets": [
      {"name": "peak_to_peak", "value": "12.5"},
      {"name": "zero_to_peak", "value": 8, "tol": "2", "percent": false},
      {"name": "rms_2s", "value": 3, "tol": 1, "percent": null},
      {"name": "bw_3db_hz", "value": 40},
      {"name": "rms", "value": 1}, {"name": "peak_db", "value": 200},
      {"name": "band_max_db", "value": null}, {"name": "band_mean_db"},
      {"value": 3}, {"name": "notch_hz", "value": 120, "tol": 4},
      {"name": "notch_hz", "value": 125, "tol": 4}]})");
  EXPECT_THAT(
      targets_from_config(cfg),
      ElementsAre(Target("peak_to_peak", 12.5, 0.0, true), Target("zero_to_peak", 8.0, 2.0, false),
                  Target("rms_2s", 3.0, 1.0, false), Target("notch_hz", 120.0, 4.0, true),
                  Target("notch_hz", 125.0, 4.0, true)));
  EXPECT_THROW(targets_from_config(J(R"({"targets": [{"name": "rms_2s", "value": "big"}]})")),
               std::invalid_argument);
  EXPECT_THROW(
      targets_from_config(J(R"({"targets": [{"name": "rms_2s", "value": 1, "tol": null}]})")),
      std::invalid_argument);
  EXPECT_THAT(reported_metrics(cfg), ::testing::Not(::testing::Contains("bw_3db_hz")));
  EXPECT_EQ(reported_metrics(J(R"({"hidden_metrics": ["nonsense"]})")).size(), 10u);
}

TEST(FarFieldTargets, SummationKeepsOnlyTheShapeMetrics) {
  std::vector<Target> all;
  for (std::string_view name : METRIC_NAMES) all.emplace_back(std::string(name), 1.0, 1.0);
  EXPECT_THAT(names_of(targets_for_method(all, "summation")),
              ElementsAre("peak_freq_hz", "bw_3db_hz", "bw_6db_hz", "band_ripple_db", "notch_hz"));
  EXPECT_EQ(targets_for_method(all, "notional"), all);
  EXPECT_EQ(targets_for_method(all, "Summation"), all);
}

// ---- checks -------------------------------------------------------------------------------

TEST(FarFieldChecks, DeviationAndPassFollowTheInclusiveTolerance) {
  const Target pct("peak_to_peak", 200.0, 10.0);
  const Target abs("band_max_db", 50.0, 2.0, false);
  const Target zero("notch_hz", 0.0, 1.0);
  struct Case {
    Target target;
    Json measured;
    std::optional<double> deviation;
    std::optional<bool> passed;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {pct, 220.0, 10.0, true},  {pct, 221.0, 10.5, false},
      {pct, 180.0, -10.0, true}, {pct, nullptr, std::nullopt, std::nullopt},
      {abs, 47.5, -2.5, false},  {abs, 52.0, 2.0, true},
      {zero, 0.5, 0.5, true},    {zero, -1.5, -1.5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.repr() + " measured " + c.measured.dump());
    const auto rows = check_against(Json{{c.target.name(), c.measured}}, {c.target});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].deviation, c.deviation);
    EXPECT_EQ(rows[0].passed, c.passed);
    EXPECT_EQ(rows[0].measured.has_value(), !c.measured.is_null());
    if (!c.measured.is_null()) {
      // The line summary's share within tolerance uses the same rule.
      EXPECT_EQ(detail::_within(c.measured.get<double>(), c.target), *c.passed);
    }
  }
  // A metric missing from the record is unmeasured; NaN never passes.
  const auto rows = check_against(J(R"({"rms_2s": 2.0})"), {pct, Target("rms_2s", 2.0, 0.0)});
  EXPECT_FALSE(rows[0].measured);
  EXPECT_EQ(rows[1].passed, true);
  const auto nan_row = check_against(Json{{"peak_to_peak", nan}}, {pct});
  EXPECT_TRUE(std::isnan(*nan_row[0].deviation));
  EXPECT_EQ(nan_row[0].passed, false);
  EXPECT_EQ(
      rows[0].to_json().dump(),
      R"({"name":"peak_to_peak","target":200.0,"tol":10.0,"percent":true,"measured":null,"deviation":null,"passed":null})");
}

// ---- failing shots ----------------------------------------------------------------------------

TEST(FarFieldFailingShots, ListsEveryShotMissingATargetInForceByShotPoint) {
  const TargetMap tmap = make_target_map(
      {Target("peak_to_peak", 40.0, 10.0), Target("band_max_db", 200.0, 1.0, false)});
  const std::vector<Json> rows = {
      J(R"({"shot_point": 112, "source_number": 1, "source_id": 1, "method": "notional", "peak_to_peak": 50.0, "band_max_db": 210.0})"),
      J(R"({"shot_point": null, "source_number": 1, "peak_to_peak": 60.0})"),
      J(R"({"shot_point": 104, "source_number": 1, "peak_to_peak": 41.0, "band_max_db": 190.0})"),
      J(R"({"shot_point": 100, "source_number": 1, "peak_to_peak": null, "band_max_db": null})"),
      J(R"({"shot_point": 108, "source_number": 1, "peak_to_peak": 42.0, "band_max_db": 200.5})"),
      J(R"({"shot_point": 104, "source_number": 2, "peak_to_peak": 20.0})"),
  };
  const auto shots = failing_shots(rows, tmap);
  ASSERT_EQ(shots.size(), 4u);
  std::vector<Json> order;
  for (const auto& s : shots) order.push_back(s.shot_point);
  EXPECT_THAT(order, ElementsAre(104, 104, 112, nullptr));
  EXPECT_EQ(shots[0].source_number, 1);  // equal shot points keep the row order
  EXPECT_EQ(shots[1].source_number, 2);
  ASSERT_EQ(shots[2].failures.size(), 2u);
  EXPECT_EQ(shots[2].failures[0].name, "band_max_db");
  EXPECT_EQ(shots[2].failures[0].dev, 10.0);
  EXPECT_EQ(shots[2].failures[1].name, "peak_to_peak");
  EXPECT_EQ(shots[2].failures[1].dev, 25.0);
  EXPECT_TRUE(shots[3].source_id.is_null());
  EXPECT_EQ(shots[2].to_json()["method"], "notional");
  EXPECT_EQ(detail::_failing_now(rows, tmap), 4);
  EXPECT_THAT(failing_shots(rows, {}), IsEmpty());
  EXPECT_EQ(detail::_failing_now(rows, {}), 0);
  EXPECT_THROW(failing_shots({J(R"({"peak_to_peak": "loud"})")}, tmap), std::invalid_argument);
}

TEST(FarFieldFailingShots, TheLaterOfTwoTargetsOfOneNameJudges) {
  const TargetMap tmap =
      make_target_map({Target("peak_to_peak", 40.0, 1.0), Target("notch_hz", 125, 1),
                       Target("peak_to_peak", 50.0, 1.0)});
  ASSERT_EQ(tmap.size(), 2u);
  EXPECT_EQ(tmap[0].first, "peak_to_peak");
  EXPECT_EQ(tmap[0].second.value(), 50.0);
}

// ---- line summary -----------------------------------------------------------------------------

Json row(long long source, std::initializer_list<std::pair<const char*, Json>> fields) {
  Json r = Json{{"source_number", source}};
  for (const auto& [k, v] : fields) r[k] = v;
  return r;
}

TEST(FarFieldLineSummary, PercentilesInterpolateBetweenSortedValues) {
  struct Case {
    std::vector<double> values;
    double median, p5, p95;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5}, 3, 1.2, 4.8}, {{4, 1, 3, 2}, 2.5, 1.15, 3.85}, {{7.25}, 7.25, 7.25, 7.25}};
  for (const auto& c : cases) {
    std::vector<Json> rows;
    for (double v : c.values) rows.push_back(row(1, {{"rms_2s", v}}));
    const auto s = line_summary(rows, std::vector<Target>{});
    ASSERT_EQ(s.at(1).metrics.size(), 1u);
    const auto& m = s.at(1).metrics[0].second;
    EXPECT_DOUBLE_EQ(m.median, c.median);
    EXPECT_DOUBLE_EQ(m.p5, c.p5);
    EXPECT_DOUBLE_EQ(m.p95, c.p95);
    EXPECT_EQ(m.n_measured, static_cast<int>(c.values.size()));
    EXPECT_FALSE(m.n_within || m.n_outside || m.target || m.within_pct);
  }
  EXPECT_TRUE(line_summary({}, std::vector<Target>{}).empty());
}

TEST(FarFieldLineSummary, CountsPerSourceWithTheTargetsInForceNow) {
  const std::vector<Json> rows = {
      row(2, {{"peak_to_peak", 40.0}, {"n_failed", 0}}),
      row(1, {{"peak_to_peak", 100.0}, {"notch_hz", 0.0}, {"n_failed", 1}}),
      row(1, {{"peak_to_peak", 104.0}, {"notch_hz", nullptr}, {"n_failed", nullptr}}),
      row(1, {{"peak_to_peak", 120.0}, {"bw_3db_hz", 30.0}}),
  };
  const std::map<long long, std::vector<Target>> targets = {
      {1, {Target("peak_to_peak", 90.0, 1.0), Target("peak_to_peak", 100.0, 5.0)}}};
  const auto s = line_summary(rows, targets);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.begin()->first, 1);  // ascending source numbers
  const auto& one = s.at(1);
  EXPECT_EQ(one.n_shots, 3);
  EXPECT_EQ(one.n_failed_shots, 1);
  EXPECT_EQ(one.n_failed_now, 1);  // 120 is 20 % off the later 100 ± 5 %
  std::vector<std::string> names;
  for (const auto& [n, m] : one.metrics) names.push_back(n);
  EXPECT_THAT(names, ElementsAre("peak_to_peak", "bw_3db_hz", "notch_hz"));
  const auto& ptp = one.metrics[0].second;
  EXPECT_EQ(ptp.n_within, 2);
  EXPECT_EQ(ptp.n_outside, 1);
  EXPECT_EQ(ptp.within_pct, 66.66666666666667);
  EXPECT_EQ(ptp.target, Target("peak_to_peak", 100.0, 5.0));
  EXPECT_EQ(one.metrics[2].second.n_measured, 1);  // 0.0 is a value
  // Source 2 has no targets: nothing is outside, and no shot fails.
  const auto& two = s.at(2);
  EXPECT_EQ(two.n_failed_now, 0);
  EXPECT_FALSE(two.metrics[0].second.n_within);
  EXPECT_FALSE(two.median_signature);
  EXPECT_FALSE(two.sig_dt);
  // One list judges every source.
  const auto shared = line_summary(rows, std::vector<Target>{Target("peak_to_peak", 40.0, 0.0)});
  EXPECT_EQ(shared.at(2).metrics[0].second.n_within, 1);
  EXPECT_EQ(shared.at(1).n_failed_now, 3);
}

TEST(FarFieldLineSummary, MedianSignatureOfTheMajorityLength) {
  const std::vector<double> a(256, 1.0), b(256, 3.0), odd(300, 100.0);
  struct Case {
    const char* what;
    std::vector<Json> rows;
    bool with_signature;
    std::optional<std::vector<double>> median;
    std::optional<double> sig_dt;
  };
  const std::vector<Case> cases = {
      {"the odd length is left out",
       {row(1, {{"signature", a}, {"sig_dt", 0.0}}),
        row(1, {{"signature", odd}, {"sig_dt", 0.002}}), row(1, {{"signature", b}})},
       true,
       std::vector<double>(256, 2.0),
       0.002},
      {"one signature is its own median",
       {row(1, {{"signature", a}, {"sig_dt", 0.002}})},
       true,
       a,
       0.002},
      {"without signatures",
       {row(1, {{"signature", a}, {"sig_dt", 0.002}})},
       false,
       std::nullopt,
       0.002},
      {"no interval anywhere",
       {row(1, {{"signature", a}}), row(1, {{"signature", b}, {"sig_dt", nullptr}})},
       true,
       std::nullopt,
       std::nullopt},
      {"a tie keeps the first length met",
       {row(1, {{"signature", odd}, {"sig_dt", 0.002}}), row(1, {{"signature", a}})},
       true,
       odd,
       0.002},
      {"null signatures are passed over",
       {row(1, {{"signature", nullptr}, {"sig_dt", 0.002}}), row(1, {{"signature", b}})},
       true,
       b,
       0.002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto s = line_summary(c.rows, std::vector<Target>{}, c.with_signature).at(1);
    EXPECT_EQ(s.sig_dt, c.sig_dt);
    EXPECT_EQ(s.median_signature, c.median);
    EXPECT_EQ(s.spectrum.has_value(), c.median.has_value());
    EXPECT_THAT(s.metrics, IsEmpty());
    EXPECT_EQ(s.n_shots, static_cast<int>(c.rows.size()));
  }
}

TEST(FarFieldLineSummary, TheSpectrumIsThatOfTheMedianSignature) {
  std::vector<double> pulse(256, 0.0);
  pulse[0] = 1.0;
  const auto s = line_summary({row(3, {{"signature", pulse}, {"sig_dt", 0.002}}),
                               row(3, {{"signature", pulse}})},
                              std::vector<Target>{})
                     .at(3);
  ASSERT_TRUE(s.spectrum);
  EXPECT_EQ(s.spectrum->freqs_hz.size(), 501u);
  EXPECT_NEAR(s.spectrum->levels_db[10], 169.03, 0.005);
}

TEST(FarFieldLineSummary, RowsItCannotReadEndTheCall) {
  EXPECT_THROW(line_summary({J(R"({"rms_2s": 1.0})")}, std::vector<Target>{}),
               std::invalid_argument);
  EXPECT_THROW(line_summary({J(R"({"source_number": "one"})")}, std::vector<Target>{}),
               std::invalid_argument);
  EXPECT_THROW(line_summary({J(R"({"source_number": 1, "rms_2s": "x"})")}, std::vector<Target>{}),
               std::invalid_argument);
}

}  // namespace
}  // namespace qv::farfield
