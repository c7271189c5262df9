// One shot of one source end to end: hydrophone choice, cluster traces,
// depths, the solve or the summation, validation, polarity, metrics,
// decimation and target checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/qc/farfield.h"
#include "support/farfield_synthetic_shot.h"

namespace qv::farfield {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::SyntheticShot;

Json J(const char* text) { return Json::parse(text); }

// A recorded shot of `count` clusters: odd channels 0.9 m and even channels
// 1.3 m above their cluster, each cluster's one gun reading its true depth.
struct RecordedShot {
  SyntheticShot shot;
  double dt;
  std::size_t samples;
  TraceMap traces;
  GunDepths gun_depths;
  Json cfg;

  RecordedShot(std::size_t count, double dt_s, std::size_t n, const char* settings = "{}")
      : shot(testsupport::line_of_clusters(count)), dt(dt_s), samples(n) {
    for (std::size_t i = 0; i < count; ++i) {
      traces[2 * static_cast<int>(i) + 1] = shot.hydrophone(i, 0.9, n, dt);
      traces[2 * static_cast<int>(i) + 2] = shot.hydrophone(i, 1.3, n, dt);
      gun_depths[shot.clusters[i].guns()[0]] = shot.depths[i];
    }
    Json stored = J(R"({"nfh_height_odd_m": 0.9, "nfh_height_even_m": 1.3,
                        "notional_qc": {"enabled": true}})");
    stored.update(J(settings));
    cfg = merged_config(stored);
  }

  Json run(std::optional<long long> source = std::nullopt, const LogSink& log = {}) const {
    return compute_shot(traces, shot.clusters, gun_depths, dt, cfg, source, log);
  }
};

std::vector<double> doubles(const Json& j) { return j.get<std::vector<double>>(); }

double peak_to_peak(const std::vector<double>& x) {
  const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  return *hi - *lo;
}

TEST(FarFieldShot, SolvesAnAnalyticShotEndToEnd) {
  const RecordedShot rs(4, 0.00025, 2048,
                        R"({"targets": [{"name": "peak_to_peak", "value": 1.0, "tol": 5},
                                        {"name": "notch_hz", "value": 131.0, "tol": 2, "percent": false}]})");
  const Json r = rs.run();
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_THAT(
      keys, ElementsAre("method", "far_field", "dt_out", "metrics", "dt_metrics", "channels",
                        "nfh_fallback", "polarity_flipped", "notionals", "stability", "validation",
                        "depths", "depths_ignored", "dead_clusters", "checks"));
  EXPECT_EQ(r["method"], "notional");
  EXPECT_EQ(r["dt_out"].get<double>(), 0.002);
  EXPECT_EQ(r["dt_metrics"].get<double>(), 0.00025);
  EXPECT_EQ(r["channels"], J("[[1], [3], [5], [7]]"));
  EXPECT_THAT(r["nfh_fallback"], IsEmpty());
  EXPECT_THAT(r["depths_ignored"], IsEmpty());
  EXPECT_THAT(r["dead_clusters"], IsEmpty());
  EXPECT_THAT(doubles(r["depths"]), ::testing::Pointwise(::testing::DoubleEq(), rs.shot.depths));

  // The notionals are the pulses the clusters fired.
  ASSERT_EQ(r["notionals"].size(), 4u);
  for (std::size_t j = 0; j < 4; ++j) {
    const auto q = doubles(r["notionals"][j]);
    ASSERT_EQ(q.size(), 2048u);
    double err = 0.0, peak = 0.0;
    for (std::size_t k = 0; k < q.size(); ++k) {
      const double truth = rs.shot.notional(j, k * rs.dt);
      err = std::max(err, std::fabs(q[k] - truth));
      peak = std::max(peak, std::fabs(truth));
    }
    EXPECT_LT(err, 1e-3 * peak) << "cluster " << j + 1;
  }
  EXPECT_EQ(r["stability"]["rank_min"], 4);
  EXPECT_EQ(r["stability"]["n_unknowns"], 4);

  // The even hydrophones were never read: they confirm the solve.
  EXPECT_EQ(r["validation"]["n"], 4);
  EXPECT_GT(r["validation"]["corr_min"].get<double>(), 0.999);
  EXPECT_EQ(r["validation"]["clusters"]["1,2"]["ch"], 2);

  // The far field is the analytic one, its largest excursion turned negative (SEG).
  const auto truth = rs.shot.far_field(2048, rs.dt);
  const double primary = *std::max_element(
      truth.begin(), truth.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
  const bool flip = primary > 0.0;
  EXPECT_EQ(r["polarity_flipped"].get<bool>(), flip);
  EXPECT_NEAR(r["metrics"]["peak_to_peak"].get<double>(), peak_to_peak(truth),
              0.01 * peak_to_peak(truth));
  const auto ff = doubles(r["far_field"]);
  ASSERT_EQ(ff.size(), 256u);
  const double scale = peak_to_peak(truth);
  for (std::size_t k = 0; k < ff.size(); ++k) {
    ASSERT_NEAR(ff[k], flip ? -truth[8 * k] : truth[8 * k], 0.02 * scale) << "sample " << k;
  }
  // The ghost notch of clusters near 5.8 m lies near 1500 / 11.6 = 129 Hz.
  EXPECT_NEAR(r["metrics"]["notch_expected_hz"].get<double>(), 1500.0 / (2.0 * 5.75), 1e-9);

  ASSERT_EQ(r["checks"].size(), 2u);
  EXPECT_EQ(r["checks"][0]["name"], "peak_to_peak");
  EXPECT_EQ(r["checks"][0]["measured"], r["metrics"]["peak_to_peak"]);
  EXPECT_EQ(r["checks"][0]["passed"], false);
  EXPECT_EQ(r["checks"][1]["name"], "notch_hz");
  EXPECT_EQ(r["checks"][1]["measured"], r["metrics"]["notch_hz"]);
}

TEST(FarFieldShot, A01msRecordLeavesAt2msThroughTheGunlinkFilter) {
  const RecordedShot rs(2, 0.0001, 5120, R"({"notional_qc": {"enabled": false}})");
  const Json r = rs.run();
  EXPECT_EQ(r["dt_metrics"].get<double>(), 0.0001);
  EXPECT_EQ(r["dt_out"].get<double>(), 0.002);
  EXPECT_EQ(r["far_field"].size(), 256u);
  EXPECT_EQ(r["notionals"][0].size(), 5120u);
  EXPECT_TRUE(r["validation"].is_null());
}

TEST(FarFieldShot, SummationAddsTheClusterTracesAndKeepsOnlyShapeTargets) {
  const RecordedShot rs(3, 0.0005, 1024,
                        R"({"method": "summation", "polarity": "as_recorded",
                            "targets": [{"name": "peak_to_peak", "value": 1}, {"name": "notch_hz", "value": 130}]})");
  const Json r = rs.run();
  EXPECT_EQ(r["method"], "summation");
  // The largest excursion of a far field under SEG polarity is negative.
  const RecordedShot seg(3, 0.0005, 1024);
  const auto seg_ff = doubles(seg.run()["far_field"]);
  EXPECT_LT(*std::max_element(seg_ff.begin(), seg_ff.end(),
                              [](double a, double b) { return std::fabs(a) < std::fabs(b); }),
            0.0);
  EXPECT_TRUE(r["notionals"].is_null());
  EXPECT_TRUE(r["stability"].is_null());
  EXPECT_TRUE(r["validation"].is_null());
  EXPECT_FALSE(r["polarity_flipped"].get<bool>());
  EXPECT_EQ(r["depths"].size(), 3u);
  // The sum of the odd hydrophones, each less its median.
  std::vector<double> sum(1024, 0.0);
  for (int ch : {1, 3, 5}) {
    std::vector<double> x = rs.traces.at(ch);
    std::vector<double> sorted = x;
    std::sort(sorted.begin(), sorted.end());
    const double med = 0.5 * (sorted[511] + sorted[512]);
    for (std::size_t k = 0; k < x.size(); ++k) sum[k] += x[k] - med;
  }
  EXPECT_NEAR(r["metrics"]["peak_to_peak"].get<double>(), peak_to_peak(sum), 1e-9);
  ASSERT_EQ(r["checks"].size(), 1u);
  EXPECT_EQ(r["checks"][0]["name"], "notch_hz");
}

TEST(FarFieldShot, AnUnknownMethodRunsTheSolveAndSaysSoOnce) {
  struct Case {
    const char* settings;
    const char* reported;
    std::size_t log_lines;
  };
  for (const auto& c : std::vector<Case>{{R"({"method": "notinal"})", "notional", 1},
                                         {R"({"method": 3})", "notional", 1},
                                         {R"({"method": "notional"})", "notional", 0},
                                         {R"({"method": null})", "notional", 0}}) {
    SCOPED_TRACE(c.settings);
    const RecordedShot rs(2, 0.0005, 1024, c.settings);
    std::vector<std::string> logged;
    const Json r = rs.run(std::nullopt, [&](const std::string& m) { logged.push_back(m); });
    EXPECT_EQ(r["method"], c.reported);
    EXPECT_FALSE(r["notionals"].is_null());
    EXPECT_EQ(logged.size(), c.log_lines);
  }
  // Without the key at all, too.
  RecordedShot rs(2, 0.0005, 1024);
  rs.cfg.erase("method");
  std::vector<std::string> logged;
  EXPECT_EQ(rs.run(std::nullopt, [&](const std::string& m) { logged.push_back(m); })["method"],
            "notional");
  EXPECT_THAT(logged, IsEmpty());
}

TEST(FarFieldShot, TheWindowIsCutOrPaddedToItsRoundedLength) {
  struct Case {
    double dt;
    std::size_t recorded;
    double window_ms;
    std::size_t n;
  };
  for (const auto& c : std::vector<Case>{{0.00025, 1000, 512.0, 2048},
                                         {0.001, 700, 512.5, 512},
                                         {0.002, 400, 513.0, 256},
                                         {0.0005, 2000, 300.0, 600}}) {
    SCOPED_TRACE(testing::Message() << c.window_ms << " ms at " << c.dt);
    RecordedShot rs(2, c.dt, c.recorded);
    rs.cfg["window_ms"] = c.window_ms;
    const Json r = rs.run();
    EXPECT_EQ(r["notionals"][0].size(), c.n);
    const double rms = r["metrics"]["rms"].get<double>();
    EXPECT_NEAR(r["metrics"]["rms_2s"].get<double>(), rms * std::sqrt(c.n * c.dt / 2.0),
                1e-12 * rms);
  }
}

TEST(FarFieldShot, DeadHydrophonesFallBackOrLeaveTheirClusterOut) {
  RecordedShot rs(3, 0.0005, 1024);
  // Channel 1 is flat within the window and only wakes up after it.
  rs.traces[1].assign(1024, 0.0);
  rs.traces[1].resize(1500, 0.0);
  rs.traces[1][1400] = 5.0;
  // Cluster 3 has no live hydrophone at all.
  rs.traces[5].assign(1024, 0.0);
  rs.traces[6].assign(1024, 0.1);
  const Json r = rs.run();
  EXPECT_EQ(r["channels"], J("[[2], [3], [5]]"));
  EXPECT_EQ(r["nfh_fallback"], J("[1]"));
  EXPECT_EQ(r["dead_clusters"], J(R"(["5,6"])"));
  EXPECT_EQ(r["validation"]["n"], 1);  // only cluster 2 kept a spare
  EXPECT_EQ(r["far_field"].size(), 256u);
}

TEST(FarFieldShot, ReadingsAtOrAboveTheHydrophoneAreIgnoredAndNamed) {
  RecordedShot rs(4, 0.0005, 1024);
  rs.gun_depths = {{10, 0.9}, {11, 0.0}, {12, -1.0}};  // gun 13 has no reading
  const Json r = rs.run();
  EXPECT_EQ(r["depths_ignored"], J("[10]"));
  EXPECT_THAT(doubles(r["depths"]), ElementsAre(6.0, 6.0, 6.0, 6.0));  // the nominal depths
}

TEST(FarFieldShot, ValidationRunsOnlyWhenNotionalQcAsksForIt) {
  struct Case {
    const char* qc;
    bool validated;
  };
  for (const auto& c : std::vector<Case>{{R"({"enabled": true})", true},
                                         {R"({"enabled": true, "check_validation": false})", false},
                                         {R"({})", false},
                                         {R"({"enabled": false})", false}}) {
    SCOPED_TRACE(c.qc);
    RecordedShot rs(2, 0.0005, 1024);
    rs.cfg["notional_qc"] = J(c.qc);
    EXPECT_EQ(!rs.run()["validation"].is_null(), c.validated);
  }
}

TEST(FarFieldShot, TargetsAreThoseOfTheFiringSource) {
  const RecordedShot rs(2, 0.0005, 1024,
                        R"({"targets": [{"name": "peak_to_peak", "value": 1}],
                            "targets_by_source": {"2": [{"name": "rms_2s", "value": 1},
                                                        {"name": "notch_hz", "value": 130}]}})");
  EXPECT_EQ(rs.run()["checks"].size(), 1u);
  EXPECT_EQ(rs.run(1)["checks"][0]["name"], "peak_to_peak");
  const Json two = rs.run(2)["checks"];
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1]["name"], "notch_hz");
}

TEST(FarFieldShot, AShotThatCannotBeSolvedIsRefusedWithAReason) {
  struct Case {
    const char* what;
    std::function<void(RecordedShot&)> spoil;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no live hydrophone",
       [](RecordedShot& s) {
         for (auto& [ch, x] : s.traces) x.assign(x.size(), 0.0);
       },
       "no cluster's hydrophone carries a signal"},
      {"sound speed zero", [](RecordedShot& s) { s.cfg["sound_speed"] = 0.0; }, "sound speed"},
      {"window not positive", [](RecordedShot& s) { s.cfg["window_ms"] = -5.0; }, "window"},
      {"window without bound", [](RecordedShot& s) { s.cfg["window_ms"] = 1e9; }, "window"},
      {"window of no sample", [](RecordedShot& s) { s.cfg["window_ms"] = 0.2; }, "0 samples"},
      {"scale zero", [](RecordedShot& s) { s.cfg["nfh_scale"] = 0; }, "NFH scale"},
      {"window missing", [](RecordedShot& s) { s.cfg.erase("window_ms"); }, "window_ms"},
      {"an infinite sample",
       [](RecordedShot& s) { s.traces[1][100] = std::numeric_limits<double>::infinity(); },
       "not finite"},
      {"unknown direct arrivals", [](RecordedShot& s) { s.cfg["direct_arrivals"] = "deep"; },
       "direct must be one of aligned, by_depth, not 'deep'"},
      {"two clusters in one place",
       [](RecordedShot& s) {
         const Cluster& a = s.shot.clusters[0];
         s.shot.clusters[1] = Cluster(2, a.x(), a.y(), a.z(), {3, 4}, {11}, a.gun_spread_m());
       },
       "cluster 1's hydrophone is not nearer its own cluster than cluster 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedShot rs(2, 0.0005, 1024);
    c.spoil(rs);
    try {
      rs.run();
      ADD_FAILURE() << "computed";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  RecordedShot rs(2, 0.0005, 1024);
  EXPECT_THROW(compute_shot(rs.traces, {}, rs.gun_depths, rs.dt, rs.cfg), std::invalid_argument);
}

}  // namespace
}  // namespace qv::farfield
