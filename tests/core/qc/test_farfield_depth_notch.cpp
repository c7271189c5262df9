// The ghost-notch reading of one hydrophone and the cluster depths of a shot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "core/qc/farfield_depth.h"
#include "core/qc/farfield_detail.h"

namespace qv::farfield_depth {
namespace {

using ::testing::ElementsAre;

constexpr double C = 1500.0;

// A hydrophone z_nfh m deep: a short pulse at 20 ms and its surface ghost
// (reflection -1) 2 z_nfh / c later, so the spectrum is zero at c / (2 z_nfh).
std::vector<double> ghosted(double z_nfh, double dt, std::size_t n, double c = C) {
  const double tau = 2.0 * z_nfh / c;
  const double sigma = 0.0004;
  auto pulse = [&](double t) { return std::exp(-0.5 * std::pow((t - 0.02) / sigma, 2)); };
  std::vector<double> x(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) * dt;
    x[k] = pulse(t) - pulse(t - tau);
  }
  return x;
}

// The bins of numpy.fft.rfftfreq(n, dt).
std::vector<double> rfftfreq(std::size_t n, double dt) {
  std::vector<double> f(n / 2 + 1);
  for (std::size_t k = 0; k < f.size(); ++k) f[k] = static_cast<double>(k) / (n * dt);
  return f;
}

// ---- worked figures and refusals ------------------------------------------------------------

TEST(GhostNotchBands, WorkedFiguresAtOneMillisecond) {
  // 512 samples padded eight times: bins 1 / 4.096 Hz apart.
  const std::vector<double> f = rfftfreq(4096, 0.001);
  const std::vector<double> level(f.size(), 0.0);
  const double expected = C / (2.0 * (7.0 - 1.0));
  EXPECT_EQ(expected, 125.0);
  const auto [narrow, nl] = _window(f, level, expected, SEARCH_FRAC);
  EXPECT_GE(narrow.front(), 87.5);
  EXPECT_LT(narrow.front() - f[1], 87.5);
  EXPECT_LE(narrow.back(), 162.5);
  EXPECT_GT(narrow.back() + f[1], 162.5);
  const auto [wide, wl] = _window(f, level, expected, WIDE_SEARCH_FRAC);
  EXPECT_GE(wide.front(), 62.5);
  EXPECT_LT(wide.front() - f[1], 62.5);
  EXPECT_LE(wide.back(), 187.5);
  EXPECT_GT(wide.back() + f[1], 187.5);
  EXPECT_EQ(nl.size(), narrow.size());
  // Both ends are included when a bin falls on them.
  const std::vector<double> grid{1.0, 2.0, 3.0, 4.0, 5.0};
  EXPECT_THAT(_window(grid, grid, 3.0, 1.0 / 3.0).first, ElementsAre(2.0, 3.0, 4.0));
}

TEST(GhostNotch, ReadsTheNotchWhereTheSensorsPutIt) {
  const NotchReading r = notch_depth(ghosted(6.0, 0.001, 2000), 0.001, 7.0, 1.0);
  ASSERT_TRUE(r.ok());
  EXPECT_NEAR(*r.f_notch, 125.0, 0.3);
  EXPECT_NEAR(*r.z_nfh, 6.0, 0.015);
  EXPECT_DOUBLE_EQ(*r.z_nfh, C / (2.0 * *r.f_notch));
  EXPECT_NEAR(*r.z_gun - *r.z_nfh, 1.0, 1e-12);
}

struct DepthCase {
  const char* name;
  double z_nfh;       // the hydrophone's true depth
  double z_expected;  // what the sensors say of the guns
  double h;
  double dt;
};

class GhostNotchDepths : public ::testing::TestWithParam<DepthCase> {};

TEST_P(GhostNotchDepths, FindTheHydrophoneDepth) {
  const DepthCase& c = GetParam();
  const NotchReading r = notch_depth(ghosted(c.z_nfh, c.dt, 4000), c.dt, c.z_expected, c.h);
  ASSERT_TRUE(r.ok());
  // The smoothing over a sloping pulse spectrum biases the notch by a percent or so.
  EXPECT_NEAR(*r.z_nfh, c.z_nfh, 0.02 * c.z_nfh);
  EXPECT_NEAR(*r.z_gun - *r.z_nfh, c.h, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, GhostNotchDepths,
    ::testing::Values(DepthCase{"OnTheExpectation", 6.0, 7.0, 1.0, 0.001},
                      DepthCase{"InsideTheNarrowBand", 7.5, 7.0, 1.0, 0.001},
                      DepthCase{"HalfMillisecond", 5.1, 6.0, 0.9, 0.0005},
                      DepthCase{"QuarterMillisecond", 8.7, 10.0, 1.3, 0.00025},
                      // 170 Hz: past the narrow band, clear inside the wide one.
                      DepthCase{"FromTheWideBand", C / 340.0, 7.0, 1.0, 0.001}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GhostNotch, SixtyFourSamplesAreEnough) {
  const auto x = ghosted(6.0, 0.001, 64);
  EXPECT_TRUE(notch_depth(x, 0.001, 7.0, 1.0).ok());
  const NotchReading r =
      notch_depth(std::vector<double>(x.begin(), x.begin() + 63), 0.001, 7.0, 1.0);
  EXPECT_EQ(r.reason, "short");
  EXPECT_FALSE(r.f_notch);
  EXPECT_FALSE(r.z_nfh);
  EXPECT_FALSE(r.z_gun);
}

TEST(GhostNotch, OnlyTheFirstHalfSecondIsRead) {
  std::vector<double> x = ghosted(6.0, 0.001, 2000);
  const NotchReading clean = notch_depth(x, 0.001, 7.0, 1.0);
  x[600] = std::numeric_limits<double>::quiet_NaN();
  x[1500] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(notch_depth(x, 0.001, 7.0, 1.0).f_notch, clean.f_notch);
  x[10] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(notch_depth(x, 0.001, 7.0, 1.0).reason, "short");
  x[10] = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(notch_depth(x, 0.001, 7.0, 1.0).reason, "short");
}

TEST(GhostNotch, RefusesWhatCannotHoldANotch) {
  const auto x = ghosted(6.0, 0.001, 600);
  EXPECT_EQ(notch_depth(x, 0.001, 1.0, 1.0).reason, "short");  // expected at the surface
  EXPECT_EQ(notch_depth(x, 0.001, 0.5, 1.0).reason, "short");
  EXPECT_EQ(notch_depth(std::vector<double>(600, 4.0), 0.001, 7.0, 1.0).reason, "short");
  EXPECT_EQ(notch_depth(std::vector<double>(600, 0.0), 0.001, 7.0, 1.0).reason, "short");
  // A notch expected above the Nyquist frequency: no band to search.
  EXPECT_EQ(notch_depth(x, 0.001, 1.2, 1.0).reason, "short");
  EXPECT_THROW(notch_depth(x, 0.0, 7.0, 1.0), std::invalid_argument);
}

TEST(GhostNotch, NoDipTakesTheNarrowBandsLowestBinUnrefined) {
  // The true notch (300 Hz) lies past both bands, whose levels rise towards
  // the crest at 150 Hz and fall a little after it: no dip, and the narrow
  // band's lowest bin is its first.
  const NotchReading r = notch_depth(ghosted(2.5, 0.001, 600), 0.001, 7.0, 1.0);
  ASSERT_TRUE(r.ok());
  const std::vector<double> f = rfftfreq(4096, 0.001);
  const double first = *std::lower_bound(f.begin(), f.end(), 87.5);
  EXPECT_EQ(*r.f_notch, first);
  EXPECT_DOUBLE_EQ(*r.z_nfh, C / (2.0 * first));
}

TEST(GhostNotch, SoundSpeedScalesTheDepthOnly) {
  const auto x = ghosted(6.0, 0.001, 600);
  const NotchReading a = notch_depth(x, 0.001, 7.0, 1.0, 1500.0);
  const NotchReading b = notch_depth(x, 0.001, 7.0, 1.0, 1510.0);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a.f_notch, *b.f_notch);
  EXPECT_DOUBLE_EQ(*b.z_nfh / *a.z_nfh, 1510.0 / 1500.0);
}

TEST(GhostNotch, SmoothingOnlyTheSearchedBinsChangesNothing) {
  // The reading computed the long way: every bin's level smoothed, then the
  // same band search.
  auto long_way = [](const std::vector<double>& trace, double dt, double z, double h) {
    const std::size_t n = std::min<std::size_t>(trace.size(), 512);
    std::vector<double> x(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(n));
    double mean = 0.0;
    for (double v : x) mean += v / static_cast<double>(n);
    for (double& v : x) v -= mean;
    const std::size_t N = 8 * n;
    std::vector<std::complex<double>> X(N / 2 + 1);
    farfield::detail::rfft(x.data(), n, N, X.data());
    std::vector<double> db(X.size());
    for (std::size_t k = 0; k < X.size(); ++k) db[k] = 20.0 * std::log10(std::abs(X[k]) + 1e-12);
    const std::vector<double> f = rfftfreq(N, dt);
    const std::vector<double> sdb = farfield::smoothed_db(f, db);
    const double fe = C / (2.0 * (z - h));
    for (double frac : {SEARCH_FRAC, WIDE_SEARCH_FRAC}) {
      const auto [bf, bl] = _window(f, sdb, fe, frac);
      if (const auto i = _inner_dip(bl)) {
        const double shift =
            0.5 * (bl[*i - 1] - bl[*i + 1]) / (bl[*i - 1] - 2 * bl[*i] + bl[*i + 1]);
        return bf[*i] + shift * (bf[1] - bf[0]);
      }
    }
    return std::numeric_limits<double>::quiet_NaN();
  };
  for (double z_nfh : {5.2, 5.9, 6.0, 6.6, 7.4, 8.3}) {
    const auto x = ghosted(z_nfh, 0.001, 600);
    EXPECT_NEAR(*notch_depth(x, 0.001, 7.0, 1.0).f_notch, long_way(x, 0.001, 7.0, 1.0), 1e-9)
        << z_nfh;
  }
}

TEST(GhostNotchInnerDip, RefusesTheEdgeBands) {
  // A clear dip in the middle wins over a lower edge bin.
  std::vector<double> ds(15, 5.0);
  ds[0] = -10.0;
  ds[7] = 2.0;
  EXPECT_EQ(_inner_dip(ds), 7u);
  // Edge bands: round(0.1 n) bins, half to even: 15 -> 2, 25 -> 2, 35 -> 4.
  for (const auto& [n, edge] : {std::pair{15, 2}, std::pair{25, 2}, std::pair{35, 4}}) {
    std::vector<double> in(static_cast<std::size_t>(n), 5.0);
    in[static_cast<std::size_t>(edge - 1)] = 1.0;
    EXPECT_FALSE(_inner_dip(in)) << n;
    in[static_cast<std::size_t>(edge)] = 1.0;
    in[static_cast<std::size_t>(edge - 1)] = 5.0;
    EXPECT_EQ(_inner_dip(in), static_cast<std::size_t>(edge)) << n;
    std::vector<double> top(static_cast<std::size_t>(n), 5.0);
    top[static_cast<std::size_t>(n - edge)] = 1.0;
    EXPECT_FALSE(_inner_dip(top)) << n;
  }
}

TEST(GhostNotchInnerDip, LowestDipFirstOfAFlatBottom) {
  const std::vector<double> ds{9, 9, 5, 3, 3, 6, 9, 4, 8, 2, 9, 9, 9, 9, 9};
  EXPECT_EQ(_inner_dip(ds), 9u);
  const std::vector<double> flat{9, 9, 5, 3, 3, 6, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(_inner_dip(flat), 3u);
  EXPECT_FALSE(_inner_dip(std::vector<double>(15, 1.0)));
  EXPECT_EQ(_inner_dip(std::vector<double>{3, 1, 3}), 1u);  // an edge of one bin at least
}

// ---- cluster depths of a shot --------------------------------------------------------------

// Two clusters at 7 m (guns 1-2 and 3), read by channels 1/2 and 3/4;
// hydrophones 0.9 m (odd) and 1.3 m (even) above their guns.
struct Shot {
  std::vector<Cluster> clusters{Cluster(1, 0, 0, 7.0, {1, 2}, {1, 2}),
                                Cluster(2, 8, 0, 7.2, {3, 4}, {3})};
  GunDepths gun_depths{{1, 6.9}, {2, 7.1}, {3, 7.0}};
  TraceMap traces;
  Json cfg = farfield::merged_config(
      pyjson::loads(R"({"nfh_height_odd_m": 0.9, "nfh_height_even_m": 1.3})"),
      [](const std::string&) {});
  Shot() {
    traces[1] = ghosted(7.0 - 0.9, 0.001, 600);
    traces[2] = ghosted(7.0 - 1.3, 0.001, 600);
    traces[3] = ghosted(7.0 - 0.9, 0.001, 600);
    traces[4] = ghosted(7.0 - 1.3, 0.001, 600);
  }
  Json read() const { return cluster_depths_from_traces(traces, clusters, gun_depths, 0.001, cfg); }
};

TEST(ClusterDepths, EveryLiveHydrophoneOfEveryCluster) {
  const Json out = Shot().read();
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("1,2", "3,4"));
  const Json& d = out["1,2"];
  std::vector<std::string> fields;
  for (const auto& [k, v] : d.items()) fields.push_back(k);
  EXPECT_THAT(fields, ElementsAre("zg", "zs", "g", "hyd", "why"));
  EXPECT_EQ(d["zs"], 7.0);  // mean of the two guns' sensors
  EXPECT_EQ(d["g"], Json::parse("[1, 2]"));
  EXPECT_TRUE(d["why"].is_null());
  ASSERT_EQ(d["hyd"].size(), 2u);
  EXPECT_EQ(d["hyd"][0]["ch"], 1);
  EXPECT_EQ(d["hyd"][1]["ch"], 2);
  EXPECT_EQ(d["hyd"][0]["h"], 0.9);
  EXPECT_EQ(d["hyd"][1]["h"], 1.3);
  const double zn1 = d["hyd"][0]["zn"], zn2 = d["hyd"][1]["zn"];
  EXPECT_NEAR(zn1, 6.1, 0.1);
  EXPECT_NEAR(zn2, 5.7, 0.1);
  EXPECT_DOUBLE_EQ(d["zg"].get<double>(), ((zn1 + 0.9) + (zn2 + 1.3)) / 2.0);
  EXPECT_DOUBLE_EQ(d["hyd"][0]["zn"].get<double>(), C / (2.0 * d["hyd"][0]["f"].get<double>()));
}

TEST(ClusterDepths, DeadOrMissingHydrophonesAreNotRead) {
  Shot s;
  s.traces.erase(1);
  s.traces[3] = std::vector<double>(600, 0.0);
  s.traces[4] = std::vector<double>(600, 2.5);
  const Json out = s.read();
  ASSERT_EQ(out["1,2"]["hyd"].size(), 1u);
  EXPECT_EQ(out["1,2"]["hyd"][0]["ch"], 2);
  EXPECT_EQ(out["3,4"],
            Json::parse(R"({"zg": null, "zs": 7.0, "g": [3], "hyd": [], "why": "short"})"));
}

TEST(ClusterDepths, CalibratedHeightConvertsButNeverMovesTheSearch) {
  Shot plain, calibrated;
  calibrated.cfg["nfh_height_by_channel"] = Json{{"3", 1.5}};
  const Json a = plain.read()["3,4"], b = calibrated.read()["3,4"];
  EXPECT_EQ(b["hyd"][0]["h"], 1.5);
  EXPECT_EQ(b["hyd"][0]["zn"], a["hyd"][0]["zn"]);
  EXPECT_EQ(b["hyd"][0]["f"], a["hyd"][0]["f"]);
  EXPECT_EQ(b["hyd"][1], a["hyd"][1]);  // channel 4 keeps its parity height
  EXPECT_NEAR(b["zg"].get<double>() - a["zg"].get<double>(), (1.5 - 0.9) / 2.0, 1e-12);
  EXPECT_EQ(calibrated.read()["1,2"], plain.read()["1,2"]);
}

TEST(ClusterDepths, SensorlessClustersAreSearchedAroundTheirNominalDepth) {
  Shot s;
  s.gun_depths = {{1, 0.0}};  // a reading of 0 is a missing sensor
  const Json out = s.read();
  EXPECT_EQ(out["1,2"]["zs"], 7.0);
  EXPECT_EQ(out["3,4"]["zs"], 7.2);
  EXPECT_EQ(out["3,4"]["hyd"].size(), 2u);
}

TEST(ClusterDepths, SoundSpeedUnsetReadsAt1500) {
  Shot s;
  Json zero = s.cfg;
  zero["sound_speed"] = 0;
  Json unset = s.cfg;
  unset.erase("sound_speed");
  const Json ref = s.read();
  for (const Json& cfg : {zero, unset}) {
    EXPECT_EQ(cluster_depths_from_traces(s.traces, s.clusters, s.gun_depths, 0.001, cfg), ref);
    const Json qc = cluster_depth_qc(ref, 2, {7, 3, 5}, cfg);
    EXPECT_EQ(qc["as_acquired"]["c"], 0.0);
  }
}

TEST(ClusterDepths, ShotRecordCarriesTheSettingsAsAcquired) {
  Shot s;
  const Json qc = cluster_depth_qc(s.read(), 2, {7, 3, 5}, s.cfg);
  std::vector<std::string> keys;
  for (const auto& [k, v] : qc.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("clusters", "source", "fired", "as_acquired"));
  EXPECT_EQ(qc["fired"], Json::parse("[3, 5, 7]"));
  EXPECT_EQ(qc["source"], 2);
  EXPECT_EQ(qc["as_acquired"],
            Json::parse(R"({"c": 1500.0, "R": -1.0, "h_odd": 0.9, "h_even": 1.3, "set": null,
                            "method": "notional", "polarity": "seg", "direct": "aligned"})"));
}

TEST(ClusterDepths, ZeroIntervalEndsTheCheck) {
  Shot s;
  EXPECT_THROW(cluster_depths_from_traces(s.traces, s.clusters, s.gun_depths, 0.0, s.cfg),
               std::invalid_argument);
}

}  // namespace
}  // namespace qv::farfield_depth
