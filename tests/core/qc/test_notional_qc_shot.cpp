// Notional QC of one shot: the figures of a notional signature, the guns that
// fired, the checks, the stored record and its re-judgement.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/qc/notional_qc.h"
#include "support/farfield_synthetic_shot.h"

namespace qv::notional_qc {
namespace {

using ::testing::ElementsAre;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double DT = 0.001;

Json J(const char* text) { return pyjson::loads(text); }

// A notional at 1 ms, source time at record sample 50: a primary of 4 bar·m
// there (neighbours 2 and 1), one sample of -1 after it, and a positive
// bubble lobe of 1 at record sample 150.
std::vector<double> signature() {
  std::vector<double> q(400, 0.0);
  q[49] = 2.0;
  q[50] = 4.0;
  q[51] = 1.0;
  q[52] = -1.0;
  q[149] = 0.5;
  q[150] = 1.0;
  q[151] = 0.5;
  return q;
}

// ---- signature figures ---------------------------------------------------------------

TEST(NotionalMetrics, MeasuresTheSpanFromTwentyMillisecondsBeforeSourceTime) {
  const auto f = notional_metrics(signature(), DT);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->positive_peak, 4.0);
  EXPECT_EQ(f->negative_peak, -1.0);
  EXPECT_EQ(f->peak_to_peak, 5.0);
  EXPECT_NEAR(f->energy, DT * 23.5, 1e-15);
  EXPECT_NEAR(f->rms, std::sqrt(23.5 / 370.0), 1e-15);  // 370 samples from sample 30
  // |x| through 2, 4, 1: vertex 0.1 sample early; span index 19.9 is 49.9 ms.
  EXPECT_NEAR(f->first_peak_time, -0.0001, 1e-15);
  // Straight line from 1 (sample 51) to -1 (sample 52): zero at 51.5 ms.
  EXPECT_NEAR(*f->first_zero_crossing, 0.0015, 1e-15);
  EXPECT_NEAR(*f->second_peak_time, 0.100, 1e-15);
  EXPECT_NEAR(*f->bubble_period, (120.0 - 19.9) * DT, 1e-15);
  EXPECT_EQ(*f->bubble_ratio, 0.25);
}

TEST(NotionalMetrics, NothingToMeasure) {
  EXPECT_FALSE(notional_metrics({}, DT));
  EXPECT_FALSE(notional_metrics(std::vector<double>(30, 1.0), DT));  // no longer than i0
  std::vector<double> before(200, 0.0);
  before[10] = 5.0;  // before the span: plays no part
  EXPECT_FALSE(notional_metrics(before, DT));
  EXPECT_THROW(notional_metrics(signature(), 0.0), std::invalid_argument);
}

TEST(NotionalMetrics, SpanStartRoundsHalfToEven) {
  // 0.03 / 0.00048 = 62.5: the span starts at sample 62, not 63.
  std::vector<double> q(200, 0.0);
  q[62] = 1.0;
  EXPECT_TRUE(notional_metrics(q, 0.00048));
  q[62] = 0.0;
  q[61] = 1.0;
  EXPECT_FALSE(notional_metrics(q, 0.00048));
}

TEST(NotionalMetrics, PrimaryTimesAgainstSourceTime) {
  std::vector<double> q(400, 0.0);
  q[49] = q[51] = -3.0;
  q[50] = -6.0;  // equal neighbours: exactly at source time
  EXPECT_EQ(notional_metrics(q, DT)->first_peak_time, 0.0);
  std::vector<double> early(400, 0.0);
  early[40] = 6.0;
  EXPECT_NEAR(notional_metrics(early, DT)->first_peak_time, -0.010, 1e-15);
  std::vector<double> first(400, 0.0);
  first[30] = 6.0;  // the span's first sample
  first[31] = 5.0;
  EXPECT_NEAR(notional_metrics(first, DT)->first_peak_time, -0.020, 1e-15);
  std::vector<double> last(400, 0.0);
  last[398] = 5.0;
  last[399] = 6.0;  // the span's last sample
  const auto f = notional_metrics(last, DT);
  EXPECT_NEAR(f->first_peak_time, 0.349, 1e-12);
  EXPECT_FALSE(f->first_zero_crossing);
  EXPECT_FALSE(f->bubble_period);
}

TEST(NotionalMetrics, ZeroCrossing) {
  std::vector<double> q(400, 0.0);
  for (std::size_t k = 50; k < 400; ++k) q[k] = 1.0 + 1.0 / static_cast<double>(k);
  q[50] = 5.0;
  EXPECT_FALSE(notional_metrics(q, DT)->first_zero_crossing);  // never returns to zero
  std::vector<double> at(400, 0.0);
  at[50] = -4.0;  // negative primary; the next sample is already at zero
  EXPECT_NEAR(*notional_metrics(at, DT)->first_zero_crossing, 0.001, 1e-15);
}

TEST(NotionalMetrics, BubbleIsTheFirstLobeReachingHalf) {
  std::vector<double> q = signature();
  q[119] = q[121] = 0.3;
  q[120] = 0.6;  // a smaller lobe parted from the larger one by zeros
  const auto f = notional_metrics(q, DT);
  EXPECT_NEAR(*f->bubble_period, (90.0 - 19.9) * DT, 1e-15);
  EXPECT_EQ(*f->bubble_ratio, 0.6 / 4.0);
  q[120] = 0.4;  // below half of the larger: passed over
  EXPECT_NEAR(*notional_metrics(q, DT)->bubble_period, (120.0 - 19.9) * DT, 1e-15);
}

TEST(NotionalMetrics, LobeCutAtTheWindowStillInterpolatedOnTheSpan) {
  // The window opens at record sample 80; a lobe rising from before it.
  std::vector<double> q = signature();
  std::fill(q.begin() + 149, q.begin() + 152, 0.0);
  q[78] = 0.8;
  q[79] = 0.9;
  q[80] = 1.0;
  q[81] = 0.2;
  const auto f = notional_metrics(q, DT);
  const double ts = 50.0 + 0.5 * (0.9 - 0.2) / (0.9 - 2.0 + 0.2);
  EXPECT_NEAR(*f->bubble_period, (ts - 19.9) * DT, 1e-15);
}

TEST(NotionalMetrics, NoBubbleWithoutRoomOrPositiveWindow) {
  std::vector<double> q = signature();
  std::fill(q.begin() + 149, q.begin() + 152, 0.0);
  q[150] = -0.5;  // against the primary's sign
  const auto f = notional_metrics(q, DT);
  EXPECT_FALSE(f->second_peak_time);
  EXPECT_FALSE(f->bubble_period);
  EXPECT_FALSE(f->bubble_ratio);
  EXPECT_EQ(f->peak_to_peak, 5.0);
  std::vector<double> late(400, 0.0);
  late[380] = 3.0;  // the window would start past the end
  EXPECT_FALSE(notional_metrics(late, DT)->bubble_period);
}

TEST(NotionalMetrics, ConstantSpan) {
  const auto f = notional_metrics(std::vector<double>(400, 2.0), DT);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->positive_peak, 2.0);
  EXPECT_EQ(f->negative_peak, 2.0);
  EXPECT_EQ(f->peak_to_peak, 0.0);
  EXPECT_NEAR(f->first_peak_time, -0.02, 1e-15);
  EXPECT_FALSE(f->first_zero_crossing);
  EXPECT_NEAR(*f->bubble_period, 30 * DT, 1e-15);
  EXPECT_EQ(*f->bubble_ratio, 1.0);
}

TEST(NotionalMetrics, NaNSamplesGoOnThroughTheArithmetic) {
  // The first NaN is the largest magnitude (as numpy.argmax takes it), whose
  // polarity is then negative: a lobe below zero 50 ms later is its bubble.
  std::vector<double> q = signature();
  std::fill(q.begin() + 149, q.begin() + 152, 0.0);
  q[100] = NaN;
  q[149] = q[151] = -0.5;
  q[150] = -1.0;
  auto f = notional_metrics(q, DT);
  ASSERT_TRUE(f);
  EXPECT_TRUE(std::isnan(f->positive_peak));
  EXPECT_TRUE(std::isnan(f->negative_peak));
  EXPECT_TRUE(std::isnan(f->peak_to_peak));
  EXPECT_TRUE(std::isnan(f->rms));
  EXPECT_TRUE(std::isnan(f->energy));
  EXPECT_TRUE(std::isnan(f->first_peak_time));
  EXPECT_TRUE(f->second_peak_time);
  EXPECT_NEAR(*f->second_peak_time, 0.100, 1e-15);
  // A NaN anywhere in the bubble window: no bubble.
  q[300] = NaN;
  f = notional_metrics(q, DT);
  EXPECT_FALSE(f->bubble_period);
  EXPECT_FALSE(f->second_peak_time);
}

// ---- gun firing ------------------------------------------------------------------------

TEST(NotionalNum, LenientNumbers) {
  EXPECT_EQ(_num(J("\" 12.5 \"")), 12.5);
  EXPECT_EQ(_num(J("true")), 1.0);
  EXPECT_EQ(_num(J("150")), 150.0);
  EXPECT_TRUE(std::isnan(*_num(J("\"nan\""))));
  for (const char* v : {"null", "\"\"", "\"   \"", "\"abc\"", "[]", "{}"}) {
    EXPECT_FALSE(_num(J(v))) << v;
  }
}

std::vector<Cluster> two_clusters() {
  return {Cluster(1, 0, 0, 6, {1, 2}, {1, 2}), Cluster(2, 3, 0, 6, {3, 4}, {3})};
}

ClusterFiring at(const FiringMap& m, const std::string& key) {
  for (const auto& [k, f] : m) {
    if (k == key) return f;
  }
  ADD_FAILURE() << "no cluster " << key;
  return {};
}

TEST(NotionalFiring, NoGunControllerRowsSayNothing) {
  for (const char* g : {"null", "[]"}) {
    const FiringMap m = firing(J(g), two_clusters());
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(at(m, "1,2"), (ClusterFiring{std::nullopt, std::nullopt})) << g;
  }
}

struct FiringCase {
  const char* name;
  const char* g_fire;
  ClusterFiring cluster_12;
};

class NotionalFiringRows : public ::testing::TestWithParam<FiringCase> {};

TEST_P(NotionalFiringRows, ReadTheTriggeredGunsAndTheirVolumes) {
  EXPECT_EQ(at(firing(J(GetParam().g_fire), two_clusters()), "1,2"), GetParam().cluster_12);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NotionalFiringRows,
    ::testing::Values(
        FiringCase{"NoneTriggered",
                   R"([{"GunNumber": 1, "Triggered": 0, "VolumeCuIn": 150}])",
                   {false, std::nullopt}},
        FiringCase{"NoneParseable",
                   R"([{"Triggered": 1}, {"GunNumber": "x", "Triggered": 1}])",
                   {false, std::nullopt}},
        FiringCase{"OneOfTwo",
                   R"([{"GunNumber": 1, "Triggered": 1, "VolumeCuIn": 150},
                                  {"GunNumber": 2, "Triggered": 0, "VolumeCuIn": 250}])",
                   {true, 150.0}},
        FiringCase{"BlankVolume",
                   R"([{"GunNumber": 1, "Triggered": 1, "VolumeCuIn": 150},
                                     {"GunNumber": 2, "Triggered": 1, "VolumeCuIn": 0}])",
                   {true, std::nullopt}},
        FiringCase{"MissingVolume", R"([{"GunNumber": 1, "Triggered": 1}])", {true, std::nullopt}},
        FiringCase{"BothVolumes",
                   R"([{"GunNumber": 1, "Triggered": 1, "VolumeCuIn": 150},
                                     {"GunNumber": 2, "Triggered": "1", "VolumeCuIn": "250"}])",
                   {true, 400.0}},
        FiringCase{"TriggeredTwo",
                   R"([{"GunNumber": 1, "Triggered": 2, "VolumeCuIn": 150}])",
                   {false, std::nullopt}},
        FiringCase{"TriggeredWord",
                   R"([{"GunNumber": 1, "Triggered": "Y", "VolumeCuIn": 150}])",
                   {false, std::nullopt}},
        FiringCase{"TriggeredTrue",
                   R"([{"GunNumber": 1, "Triggered": true, "VolumeCuIn": 90}])",
                   {true, 90.0}},
        FiringCase{"LaterRowWins",
                   R"([{"GunNumber": 1, "Triggered": 1, "VolumeCuIn": 150},
                                      {"GunNumber": 1, "Triggered": 1, "VolumeCuIn": 175}])",
                   {true, 175.0}},
        FiringCase{"GunOfNoCluster",
                   R"([{"GunNumber": 9, "Triggered": 1, "VolumeCuIn": 150}])",
                   {false, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotionalFiring, LaterClusterOfTheSameKeyReplacesInPlace) {
  const std::vector<Cluster> cl{Cluster(1, 0, 0, 6, {1, 2}, {1}), Cluster(2, 3, 0, 6, {3}, {3}),
                                Cluster(3, 6, 0, 6, {1, 2}, {2})};
  const FiringMap m = firing(J(R"([{"GunNumber": 2, "Triggered": 1, "VolumeCuIn": 40}])"), cl);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].first, "1,2");
  EXPECT_EQ(m[0].second, (ClusterFiring{true, 40.0}));
}

// ---- shot checks -------------------------------------------------------------------------

const Json& QCFG() { return farfield::NOTIONAL_QC_DEFAULTS; }

TEST(NotionalShotChecks, NothingToJudgePasses) {
  const ShotVerdict v = shot_checks(nullptr, nullptr, nullptr, QCFG());
  EXPECT_EQ(v.status, PASS);
  EXPECT_TRUE(v.reasons.empty());
  EXPECT_TRUE(shot_checks(Json::object(), nullptr, Json::array(), QCFG()).reasons.empty());
}

TEST(NotionalShotChecks, DeadClustersFailInOrder) {
  const ShotVerdict v = shot_checks(nullptr, nullptr, J(R"(["1,2", "5,6"])"), QCFG());
  EXPECT_EQ(v.status, FAIL);
  EXPECT_THAT(
      v.reasons,
      ElementsAre(_reason("no_live_hydrophone", "FAIL", std::nullopt, std::nullopt, "1,2"),
                  _reason("no_live_hydrophone", "FAIL", std::nullopt, std::nullopt, "5,6")));
}

struct StabilityCase {
  const char* name;
  const char* stability;
  std::vector<NotionalQcReason> expected;
};

class NotionalSolveGuard : public ::testing::TestWithParam<StabilityCase> {};

TEST_P(NotionalSolveGuard, JudgesTheGeometry) {
  EXPECT_EQ(shot_checks(J(GetParam().stability), nullptr, nullptr, QCFG()).reasons,
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Stability, NotionalSolveGuard,
    ::testing::Values(StabilityCase{"RankShort",
                                    R"({"rank_min": 5, "n_unknowns": 6, "cond_max": 20})",
                                    {_reason("rank_deficient", "FAIL", 5.0, 6.0)}},
                      StabilityCase{
                          "RankFull", R"({"rank_min": 6, "n_unknowns": 6, "cond_max": 20})", {}},
                      StabilityCase{"ConditionAtTheLimit", R"({"cond_max": 100.0})", {}},
                      StabilityCase{"ConditionOver",
                                    R"({"cond_max": 100.5})",
                                    {_reason("condition", "FAIL", 100.5, 100.0)}},
                      StabilityCase{"ConditionNull", R"({"cond_max": null, "rank_min": 3})", {}},
                      StabilityCase{"Both",
                                    R"({"rank_min": 4, "n_unknowns": 6, "cond_max": 250.0})",
                                    {_reason("rank_deficient", "FAIL", 4.0, 6.0),
                                     _reason("condition", "FAIL", 250.0, 100.0)}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CorrCase {
  const char* name;
  double corr;
  std::vector<NotionalQcReason> expected;
};

class NotionalValidation : public ::testing::TestWithParam<CorrCase> {};

TEST_P(NotionalValidation, JudgesTheCorrelationStrictly) {
  const Json val =
      Json{{"clusters", Json{{"3,4", Json{{"ch", 4}, {"corr", GetParam().corr}, {"nrms", 9.0}}}}}};
  EXPECT_EQ(shot_checks(nullptr, val, nullptr, QCFG()).reasons, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Correlations, NotionalValidation,
    ::testing::Values(
        CorrCase{"Good", 0.96, {}}, CorrCase{"AtWarnLimit", 0.95, {}},
        CorrCase{"Warns", 0.94, {_reason("validation_corr", "WARNING", 0.94, 0.95, "3,4")}},
        CorrCase{"AtFailLimit", 0.8, {_reason("validation_corr", "WARNING", 0.8, 0.95, "3,4")}},
        CorrCase{"Fails", 0.79, {_reason("validation_corr", "FAIL", 0.79, 0.8, "3,4")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotionalShotChecks, ValidationOnlyWhenTickedAndWithACorrelation) {
  const Json val = J(R"({"clusters": {"1,2": {"corr": null, "nrms": 50}, "3,4": {"corr": 0.1}}})");
  EXPECT_EQ(shot_checks(nullptr, val, nullptr, QCFG()).reasons.size(), 1u);
  Json off = QCFG();
  off["check_validation"] = false;
  EXPECT_TRUE(shot_checks(nullptr, val, nullptr, off).reasons.empty());
  EXPECT_THROW(shot_checks(nullptr, val, nullptr, J(R"({"val_corr_warn": 0.9})")),
               std::invalid_argument);
}

TEST(NotionalShotChecks, StatusIsTheWorstLevel) {
  using R = std::vector<NotionalQcReason>;
  EXPECT_EQ(_status(R{}), PASS);
  EXPECT_EQ(_status(R{_reason("validation_corr", "WARNING")}), WARNING);
  EXPECT_EQ(_status(R{_reason("validation_corr", "WARNING"), _reason("condition", "FAIL"),
                      _reason("validation_corr", "WARNING")}),
            FAIL);
  EXPECT_EQ(_status(R{_reason("x", "")}), PASS);
  EXPECT_EQ(pyjson::dumps(_reason("condition", "FAIL", 101.0, 100.0).to_json()),
            R"({"check": "condition", "level": "FAIL", "value": 101.0, "limit": 100.0, )"
            R"("cluster": null})");
}

// ---- the record and its re-judgement -------------------------------------------------------

Json result(const char* stability, const char* validation, const char* dead) {
  Json res = Json::object();
  Json q = Json::array();
  q.push_back(signature());
  q.push_back(std::vector<double>(400, 0.0));
  res["notionals"] = q;
  res["stability"] = J(stability);
  res["validation"] = J(validation);
  res["depths"] = Json::array({6.5});
  res["dead_clusters"] = J(dead);
  return res;
}

TEST(NotionalShotRecord, HoldsItsSevenKeysInOrder) {
  const Json res =
      result(R"({"cond_median": 3.0, "cond_max": 150.0, "cond_max_solved": 150.0, "rank_min": 2,
                 "n_unknowns": 2, "n_truncated": 0})",
             "null", R"(["3,4"])");
  const Json rec = shot_record(
      res, two_clusters(), J(R"([{"GunNumber": 1, "Triggered": 1, "VolumeCuIn": 150}])"), DT,
      J(R"({"notional_qc": {"val_corr_warn": 0.9, "val_corr_fail": 0.5}})"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : rec.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("status", "reasons", "stability", "validation", "clusters",
                                "source_time_method", "limits"));
  EXPECT_EQ(rec["status"], "FAIL");
  EXPECT_EQ(rec["reasons"], J(R"([
      {"check": "no_live_hydrophone", "level": "FAIL", "value": null, "limit": null, "cluster": "3,4"},
      {"check": "condition", "level": "FAIL", "value": 150.0, "limit": 100.0, "cluster": null}])"));
  EXPECT_EQ(rec["source_time_method"], "aim point (G_FIRE GunAimPoint), traces aligned to 50 ms");
  EXPECT_EQ(rec["limits"], J(R"({"val_corr_warn": 0.9, "val_corr_fail": 0.5})"));
  EXPECT_EQ(rec["stability"], res["stability"]);
  EXPECT_TRUE(rec["validation"].is_null());

  std::vector<std::string> entry_keys;
  for (const auto& [k, v] : rec["clusters"]["1,2"].items()) entry_keys.push_back(k);
  EXPECT_THAT(entry_keys,
              ElementsAre("positive_peak", "negative_peak", "peak_to_peak", "rms", "energy",
                          "first_peak_time", "first_zero_crossing", "second_peak_time",
                          "bubble_period", "bubble_ratio", "g", "fired", "v", "z"));
  EXPECT_EQ(rec["clusters"]["1,2"]["v"], 150.0);
  EXPECT_EQ(rec["clusters"]["1,2"]["z"], 6.5);
  // An all-zero notional has no figures; a cluster past the depths has no depth.
  EXPECT_EQ(rec["clusters"]["3,4"], J(R"({"g": [3], "fired": false, "v": null})"));
}

TEST(NotionalShotRecord, DefaultsWhenTheSettingsHaveNoBlock) {
  Json res = result("null", "null", "[]");
  res["notionals"] = nullptr;
  const Json rec = shot_record(res, two_clusters(), nullptr, DT, J("{}"));
  EXPECT_EQ(rec["limits"], farfield::NOTIONAL_QC_DEFAULTS);
  EXPECT_EQ(rec["status"], "PASS");
  EXPECT_EQ(rec["clusters"]["1,2"], J(R"({"g": [1, 2], "fired": null, "v": null, "z": 6.5})"));
  // Two clusters of the same channels: one entry, the later one's.
  const std::vector<Cluster> same{Cluster(1, 0, 0, 6, {1, 2}, {1}),
                                  Cluster(2, 0, 0, 6, {1, 2}, {2})};
  res["depths"] = Json::array({5.0, 7.0});
  const Json twice = shot_record(res, same, nullptr, DT, J("{}"));
  EXPECT_EQ(twice["clusters"], J(R"({"1,2": {"g": [2], "fired": null, "v": null, "z": 7.0}})"));
}

TEST(NotionalShotRecord, MadeFromTheFarFieldEngineResult) {
  const auto shot = testsupport::line_of_clusters(4);
  farfield::TraceMap traces;
  farfield::GunDepths depths;
  const double dt = 0.0005;
  for (std::size_t i = 0; i < 4; ++i) {
    traces[static_cast<int>(2 * i + 1)] = shot.hydrophone(i, 1.0, 1024, dt);
    traces[static_cast<int>(2 * i + 2)] = shot.hydrophone(i, 1.0, 1024, dt);
    depths[shot.clusters[i].guns()[0]] = shot.depths[i];
  }
  const Json cfg = farfield::merged_config(
      J(R"({"nfh_select": "odd", "notional_qc": {"enabled": true}})"), [](const std::string&) {});
  const Json res = farfield::compute_shot(traces, shot.clusters, depths, dt, cfg);
  const Json rec = shot_record(res, shot.clusters, nullptr, dt, cfg);
  ASSERT_EQ(rec["clusters"].size(), 4u);
  for (const auto& [key, entry] : rec["clusters"].items()) {
    EXPECT_GT(entry["energy"].get<double>(), 0.0) << key;
    EXPECT_TRUE(entry["fired"].is_null()) << key;
  }
  // Every hydrophone is live and read: validation judged each cluster's spare one.
  EXPECT_EQ(rec["validation"]["n"], 4);
  EXPECT_EQ(rec["status"],
            std::string(_status(shot_reasons(Json{{"notional_qc", rec}}, cfg["notional_qc"]))));
}

Json stored_row(const char* record) { return Json{{"notional_qc", J(record)}}; }

TEST(NotionalReJudgement, StricterSettingsFailAStoredPass) {
  const Json row = stored_row(R"({"status": "PASS", "reasons": [],
      "stability": {"cond_max": 12.0, "rank_min": 6, "n_unknowns": 6},
      "validation": {"clusters": {"1,2": {"ch": 2, "corr": 0.85, "nrms": 0.3}}, "n": 1},
      "limits": {"val_corr_warn": 0.8, "val_corr_fail": 0.7}})");
  Json strict = farfield::NOTIONAL_QC_DEFAULTS;
  strict["val_corr_warn"] = 0.95;
  strict["val_corr_fail"] = 0.9;
  EXPECT_THAT(shot_reasons(row, strict),
              ElementsAre(_reason("validation_corr", "FAIL", 0.85, 0.9, "1,2")));
  EXPECT_TRUE(is_failed(row, strict));
  EXPECT_FALSE(is_failed(row));
}

TEST(NotionalReJudgement, UntickedCheckClearsAStoredWarning) {
  const Json row = stored_row(R"({"status": "WARNING",
      "reasons": [{"check": "validation_corr", "level": "WARNING", "value": 0.9, "limit": 0.95,
                   "cluster": "1,2"}],
      "validation": {"clusters": {"1,2": {"corr": 0.9}}}})");
  Json off = farfield::NOTIONAL_QC_DEFAULTS;
  off["check_validation"] = false;
  EXPECT_TRUE(shot_reasons(row, off).empty());
  EXPECT_EQ(_status(shot_reasons(row, off)), PASS);
}

TEST(NotionalReJudgement, OnlyDeadClustersAreReadBackAsStored) {
  const Json row = stored_row(R"({"status": "FAIL",
      "reasons": [{"check": "no_live_hydrophone", "level": "FAIL", "cluster": "3,4"},
                  {"check": "balance", "level": "FAIL", "value": 0.5, "cluster": "5,6"},
                  {"check": "no_live_hydrophone", "level": "FAIL"}]})");
  for (const Json& qcfg : {farfield::NOTIONAL_QC_DEFAULTS, J(R"({"check_validation": false})")}) {
    EXPECT_THAT(shot_reasons(row, qcfg), ElementsAre(_reason("no_live_hydrophone", "FAIL",
                                                             std::nullopt, std::nullopt, "3,4"),
                                                     _reason("no_live_hydrophone", "FAIL")));
    EXPECT_TRUE(is_failed(row, qcfg));
  }
}

TEST(NotionalReJudgement, RowsWithoutARecordNeverFail) {
  for (const Json& row : {Json{{"notional_qc", Json::object()}}, Json{{"shot_point", 1}},
                          Json{{"notional_qc", "PASS"}}, Json(nullptr)}) {
    EXPECT_TRUE(_nq(row).empty());
    EXPECT_TRUE(shot_reasons(row, QCFG()).empty());
    EXPECT_FALSE(is_failed(row));
    EXPECT_FALSE(is_failed(row, QCFG()));
  }
}

}  // namespace
}  // namespace qv::notional_qc
