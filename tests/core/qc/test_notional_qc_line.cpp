// Notional QC over a line's stored far-field rows: bubble peers, statuses, the
// per-source summary and the heat maps, each judging stored records again
// under the settings in force.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/qc/notional_qc.h"

namespace qv::notional_qc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsNan;
using ::testing::Pair;

// Figures computed in another order than the code's differ in the last bits.
auto Near(double x) { return ::testing::DoubleNear(x, 1e-12); }

Json J(const std::string& text) { return pyjson::loads(text); }

const Json& QCFG() { return farfield::NOTIONAL_QC_DEFAULTS; }

// A stored far-field row carrying the notional QC record `nq` (JSON text).
Json row(Json sp, Json src, const std::string& nq, const char* line = "L1",
         Json source_id = nullptr) {
  Json r = Json::object();
  r["line_name"] = line;
  r["shot_point"] = std::move(sp);
  r["source_number"] = std::move(src);
  r["source_id"] = std::move(source_id);
  r["notional_qc"] = nq.empty() ? Json::object() : J(nq);
  return r;
}

// A record whose only content is its clusters (JSON text of the map).
std::string clusters(const std::string& map, const char* status = "PASS") {
  return std::string(R"({"status": ")") + status + R"(", "reasons": [], "clusters": )" + map + "}";
}

// A record failing for a dead cluster, which no setting clears.
std::string dead(const std::string& key, const std::string& map) {
  return R"({"status": "FAIL", "reasons": [{"check": "no_live_hydrophone", "level": "FAIL",
             "value": null, "limit": null, "cluster": ")" +
         key + R"("}], "clusters": )" + map + "}";
}

// A record with one validation cluster: PASS as stored, whatever `corr` is.
std::string validated(double corr, const std::string& map, const char* status = "PASS") {
  return std::string(R"({"status": ")") + status + R"(", "reasons": [], "validation": {"n": 1,
             "corr_median": )" +
         std::to_string(corr) + R"(, "corr_min": )" + std::to_string(corr) +
         R"(, "nrms_median": 0.2, "nrms_max": 0.3, "clusters": {"1,2": {"ch": 2, "corr": )" +
         std::to_string(corr) + R"(, "nrms": 0.25}}}, "clusters": )" + map + "}";
}

// ---- small readers ------------------------------------------------------------------------

TEST(NotionalMedian, OfTheValuesPresent) {
  EXPECT_EQ(_median({}), std::nullopt);
  EXPECT_EQ(_median({nullptr, nullptr}), std::nullopt);
  EXPECT_EQ(_median({3, nullptr, 1}), 2.0);
  EXPECT_EQ(_median({1, 2, 3, 4}), 2.5);
  EXPECT_EQ(_median({"0.5", 1.5}), 1.0);
  EXPECT_THROW(_median({1, "fast"}), std::invalid_argument);
  EXPECT_THROW(_median({Json::array()}), std::invalid_argument);
}

TEST(NotionalPeerKey, RoundsHalfToEven) {
  EXPECT_EQ(_peer_key(J(R"({"v": 1200.4})")), 1200);
  EXPECT_EQ(_peer_key(J(R"({"v": 1200.5})")), 1200);
  EXPECT_EQ(_peer_key(J(R"({"v": 1201.5})")), 1202);
  EXPECT_EQ(_peer_key(J(R"({"v": "150"})")), 150);
  EXPECT_EQ(_peer_key(J(R"({"v": null})")), std::nullopt);
  EXPECT_EQ(_peer_key(J(R"({"g": [1]})")), std::nullopt);
  EXPECT_THROW(_peer_key(J(R"({"v": "big"})")), std::invalid_argument);
}

TEST(NotionalRowIdentity, ShotPointAndSource) {
  EXPECT_EQ(_rid(row("1001.5", 2, "")), std::make_pair(1001.5, 2LL));
  EXPECT_THROW(_rid(row("SP", 2, "")), std::invalid_argument);
  EXPECT_THROW(_rid(Json{{"shot_point", 1}}), std::invalid_argument);
}

// ---- bubble peers ---------------------------------------------------------------------------

TEST(NotionalBubblePeers, WhichClustersCount) {
  const std::vector<Json> rows{
      row(1, 1, clusters(R"({"1,2": {"v": 150, "fired": null, "bubble_period": 0.1},
                              "3,4": {"v": 150, "fired": false, "bubble_period": 0.5},
                              "5,6": {"v": null, "fired": true, "bubble_period": 0.5},
                              "7,8": {"v": 250, "fired": true, "bubble_period": null},
                              "9,10": {"v": 250.4, "fired": true, "bubble_period": 0.2}})")),
      row(2, 1, clusters(R"({"1,2": {"v": 149.6, "fired": true, "bubble_period": 0.12}})")),
  };
  EXPECT_THAT(bubble_peers(rows, QCFG()), ElementsAre(Pair(150, Near(0.11)), Pair(250, 0.2)));
  EXPECT_TRUE(bubble_peers({}, QCFG()).empty());
}

TEST(NotionalBubblePeers, SourcesPoolAndFailedShotsStayOut) {
  const std::string c150 = R"({"1,2": {"v": 150, "fired": true, "bubble_period": )";
  const std::vector<Json> rows{
      row(1, 1, clusters(c150 + "0.10}}")),
      row(1, 2, clusters(c150 + "0.14}}")),  // another source, the same volume
      row(2, 1, dead("3,4", c150 + "0.90}}")),
      // Stored as PASS, but FAIL under the settings in force.
      row(3, 1, validated(0.5, c150 + "0.70}}")),
  };
  EXPECT_THAT(bubble_peers(rows, QCFG()), ElementsAre(Pair(150, Near(0.12))));
  // Without settings the stored status decides.
  EXPECT_THAT(bubble_peers(rows), ElementsAre(Pair(150, 0.14)));
}

// ---- statuses ---------------------------------------------------------------------------------

TEST(NotionalLineStatuses, JudgedAgainInRowOrder) {
  const std::vector<Json> rows{
      row(3, 1, validated(0.9, "{}", "WARNING")),
      row(1, 2, ""),
      row("2", "1", dead("3,4", "{}")),
  };
  Json off = QCFG();
  off["check_validation"] = false;
  const auto st = line_statuses(rows, off);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].shot_point, 3.0);
  EXPECT_EQ(st[0].status, PASS);
  EXPECT_TRUE(st[0].reasons.empty());
  EXPECT_EQ(st[1].shot_point, 2.0);
  EXPECT_EQ(st[1].source_number, 1);
  EXPECT_EQ(st[1].status, FAIL);
  EXPECT_EQ(line_statuses(rows, QCFG())[0].status, WARNING);
  EXPECT_TRUE(line_statuses({}, QCFG()).empty());
}

// ---- line summary -------------------------------------------------------------------------------

TEST(NotionalLineSummary, NoNotionalQcNoSummary) {
  EXPECT_TRUE(line_summary({}, QCFG()).empty());
  EXPECT_TRUE(line_summary({row(1, 1, ""), row(2, 1, "")}, QCFG()).empty());
}

TEST(NotionalLineSummary, SourcesAscendingWithEveryStatusCounted) {
  const auto s = line_summary({row(1, 3, clusters("{}"), "L1", 30), row(1, 1, clusters("{}")),
                               row(2, 1, clusters("{}"), "L1", 10)},
                              QCFG());
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.begin()->first, 1);
  const NotionalQcSourceSummary& one = s.at(1);
  EXPECT_EQ(one.n_shots, 2);
  EXPECT_THAT(one.counts, ElementsAre(Pair("PASS", 2), Pair("WARNING", 0), Pair("FAIL", 0)));
  EXPECT_EQ(one.source_id, 10);
  EXPECT_FALSE(one.val_corr_median);
  EXPECT_FALSE(one.val_corr_min);
  EXPECT_FALSE(one.val_nrms_median);
  EXPECT_FALSE(one.val_nrms_max);
  EXPECT_EQ(one.n_validation, 0);
  EXPECT_EQ(s.at(3).source_id, 30);
  EXPECT_FALSE(line_summary({row(1, 1, clusters("{}"))}, QCFG()).at(1).source_id);
}

TEST(NotionalLineSummary, ClusterFigures) {
  const std::vector<Json> rows{
      row(1, 1, clusters(R"({"1,2": {"g": [1, 2], "energy": 10, "bubble_ratio": 0.4, "v": 1200.4,
                                      "fired": true},
                              "3,4": {"g": [3], "energy": 5, "fired": false}})")),
      row(2, 1, clusters(R"({"1,2": {"g": [9], "energy": 11, "bubble_ratio": 0.6, "v": 1199.6,
                                      "fired": true},
                              "3,4": {"g": [3], "energy": 5, "fired": false}})")),
      row(3, 1, clusters(R"({"1,2": {"energy": 12, "bubble_ratio": null, "v": 900,
                                      "fired": null}})")),
      row(4, 1, dead("3,4", R"({"1,2": {"energy": 99, "bubble_ratio": 0.9, "v": 900,
                                         "fired": true},
                                "3,4": {"energy": 5, "fired": false}})")),
  };
  const auto s = line_summary(rows, QCFG()).at(1);
  EXPECT_THAT(s.counts, ElementsAre(Pair("PASS", 3), Pair("WARNING", 0), Pair("FAIL", 1)));
  EXPECT_THAT(s.reasons, ElementsAre(Pair("no_live_hydrophone", 1)));
  ASSERT_EQ(s.clusters.size(), 2u);
  const NotionalQcClusterSummary& a = s.clusters[0].second;
  EXPECT_EQ(s.clusters[0].first, "1,2");
  EXPECT_EQ(a.guns, J("[1, 2]"));  // from the first row that lists it
  EXPECT_EQ(a.n, 3);               // the failed shot is not counted
  EXPECT_EQ(a.volume, 1200);       // 1200.4 and 1199.6 both count for 1200
  EXPECT_EQ(a.bubble_ratio_median, 0.5);
  EXPECT_EQ(a.not_fired, 0);
  EXPECT_TRUE(a.flags.empty());
  const NotionalQcClusterSummary& b = s.clusters[1].second;
  EXPECT_EQ(b.n, 0);
  EXPECT_FALSE(b.volume);
  EXPECT_FALSE(b.bubble_ratio_median);
  EXPECT_EQ(b.not_fired, 3);  // every row that lists it, the failed one too
  EXPECT_THAT(b.flags, ElementsAre(Pair("no_live_hydrophone", 1)));
}

TEST(NotionalLineSummary, MostFrequentVolumeFirstCountedOnATie) {
  const auto c = [](int v) {
    return clusters(R"({"1,2": {"energy": 1, "fired": true, "v": )" + std::to_string(v) + "}}");
  };
  const auto s = line_summary(
      {row(1, 1, c(250)), row(2, 1, c(150)), row(3, 1, c(150)), row(4, 1, c(250))}, QCFG());
  EXPECT_EQ(s.at(1).clusters[0].second.volume, 250);
}

TEST(NotionalLineSummary, FiredUnknownCountsAsFiredWithoutAVolume) {
  const auto s = line_summary(
      {row(1, 1, clusters(R"({"1,2": {"energy": 1, "fired": null, "v": null}})"))}, QCFG());
  EXPECT_EQ(s.at(1).clusters[0].second.n, 1);
  EXPECT_FALSE(s.at(1).clusters[0].second.volume);
}

TEST(NotionalLineSummary, ValidationTakesEveryRowFailedOnesToo) {
  const std::string c = R"({"1,2": {"energy": 1, "fired": true}})";
  const auto s = line_summary({row(1, 1, validated(0.99, c)), row(2, 1, validated(0.5, c)),
                               row(3, 1, validated(0.97, c))},
                              QCFG())
                     .at(1);
  EXPECT_THAT(s.counts, ElementsAre(Pair("PASS", 2), Pair("WARNING", 0), Pair("FAIL", 1)));
  EXPECT_THAT(s.reasons, ElementsAre(Pair("validation_corr", 1)));
  EXPECT_NEAR(*s.val_corr_median, 0.97, 1e-12);
  EXPECT_NEAR(*s.val_corr_min, 0.5, 1e-12);
  EXPECT_EQ(s.val_nrms_max, 0.3);
  EXPECT_EQ(s.n_validation, 1);
  const NotionalQcClusterSummary& cl = s.clusters[0].second;
  EXPECT_EQ(cl.n, 2);
  EXPECT_NEAR(*cl.val_corr_median, 0.97, 1e-12);
  EXPECT_NEAR(*cl.val_corr_min, 0.5, 1e-12);
  EXPECT_EQ(cl.val_nrms_median, 0.25);
  EXPECT_THAT(cl.flags, ElementsAre(Pair("validation_corr", 1)));
}

TEST(NotionalLineSummary, StoredFailClearedByTheSettingsIsACountedShot) {
  const std::string c = R"({"1,2": {"energy": 1, "fired": true}})";
  Json off = QCFG();
  off["check_validation"] = false;
  const auto s = line_summary({row(1, 1, validated(0.5, c, "FAIL"))}, off).at(1);
  EXPECT_THAT(s.counts, ElementsAre(Pair("PASS", 1), Pair("WARNING", 0), Pair("FAIL", 0)));
  EXPECT_EQ(s.clusters[0].second.n, 1);
}

TEST(NotionalLineSummary, TwoLinesWithTheSameShotPointKeepTheirOwnStatus) {
  // One report over two lines: shot point 1001 of source 1 fails on L2 only.
  const std::string c = R"({"1,2": {"energy": 1, "fired": true}})";
  const std::vector<Json> rows{row(1001, 1, dead("1,2", c), "L2"), row(1001, 1, clusters(c), "L1")};
  const auto s = line_summary(rows, QCFG()).at(1);
  EXPECT_THAT(s.counts, ElementsAre(Pair("PASS", 1), Pair("WARNING", 0), Pair("FAIL", 1)));
  EXPECT_THAT(s.reasons, ElementsAre(Pair("no_live_hydrophone", 1)));
  EXPECT_THAT(s.clusters[0].second.flags, ElementsAre(Pair("no_live_hydrophone", 1)));
  EXPECT_EQ(s.clusters[0].second.n, 1);
}

TEST(NotionalLineSummary, MalformedRowsAreErrors) {
  EXPECT_THROW(line_summary({row("SP", 1, clusters("{}"))}, QCFG()), std::invalid_argument);
  EXPECT_THROW(
      line_summary({row(1, 1, clusters(R"({"1,2": {"energy": 1, "bubble_ratio": "high"}})"))},
                   QCFG()),
      std::invalid_argument);
  // A row without notional QC is passed over whatever it holds.
  EXPECT_TRUE(line_summary({row("SP", "x", "")}, QCFG()).empty());
}

// ---- heat maps --------------------------------------------------------------------------------

std::vector<double> row_of(const Matrix& m, Eigen::Index i) {
  std::vector<double> out;
  for (Eigen::Index j = 0; j < m.cols(); ++j) out.push_back(m(i, j));
  return out;
}

std::string entry(double energy, const char* period, const char* v = "150",
                  const char* fired = "true") {
  return std::string(R"({"energy": )") + std::to_string(energy) + R"(, "bubble_period": )" +
         period + R"(, "v": )" + v + R"(, "fired": )" + fired + "}";
}

TEST(NotionalHeatmaps, NoNotionalQcNoMaps) {
  EXPECT_TRUE(heatmaps({}, QCFG()).empty());
  EXPECT_TRUE(heatmaps({row(1, 1, "")}, QCFG()).empty());
}

TEST(NotionalHeatmaps, EnergyAgainstOwnMedianBubbleAgainstSameVolume) {
  const std::vector<Json> rows{
      row(3, 1,
          clusters(R"({"1,2": )" + entry(10, "0.100") + R"(, "3,4": )" + entry(2, "0.095", "250") +
                   "}")),
      row(1, 1,
          clusters(R"({"1,2": )" + entry(12, "0.110") + R"(, "3,4": )" + entry(4, "0.105", "250") +
                   "}")),
      row(2, 1,
          clusters(R"({"1,2": )" + entry(8, "null") + R"(, "3,4": )" + entry(3, "0.110", "null") +
                   "}")),
      row(1, 2, clusters(R"({"5,6": )" + entry(1, "0.120") + "}"), "L1", 7),
  };
  const auto maps = heatmaps(rows, QCFG());
  ASSERT_EQ(maps.size(), 2u);
  const NotionalHeatmap& m = maps.at(1);
  EXPECT_THAT(m.clusters, ElementsAre("1,2", "3,4"));
  EXPECT_THAT(m.shot_points, ElementsAre(3.0, 1.0, 2.0));  // the rows' order
  // Energies 10, 12, 8 -> median 10; 2, 4, 3 -> median 3.
  EXPECT_THAT(row_of(m.energy, 0), ElementsAre(0.0, Near(0.2), Near(-0.2)));
  EXPECT_THAT(row_of(m.energy, 1), ElementsAre(Near(-1.0 / 3.0), Near(1.0 / 3.0), 0.0));
  // 150 cu.in. over both sources: 0.100, 0.110, 0.120 -> 0.110; no period on shot 2.
  EXPECT_THAT(row_of(m.bubble, 0), ElementsAre(Near(-0.01 / 0.11), 0.0, IsNan()));
  // 250 cu.in.: 0.095, 0.105 -> 0.100; shot 2 gave no volume: own median 0.105.
  EXPECT_THAT(row_of(m.bubble, 1), ElementsAre(Near(-0.05), Near(0.05), Near(0.005 / 0.105)));
  EXPECT_THAT(m.peers, ElementsAre(Pair(150, Near(0.110)), Pair(250, Near(0.100))));
  EXPECT_FALSE(m.source_id);
  EXPECT_THAT(maps.at(2).peers, ElementsAre(Pair(150, Near(0.110))));
  EXPECT_EQ(maps.at(2).source_id, 7);
}

TEST(NotionalHeatmaps, FailedShotsAndClustersThatDidNotFire) {
  const std::vector<Json> rows{
      row(1, 1, clusters(R"({"1,2": )" + entry(10, "0.1") + "}")),
      row(2, 1, dead("9,9", R"({"1,2": )" + entry(40, "0.4", "300") + "}")),
      row(3, 1,
          clusters(R"({"1,2": )" + entry(20, "0.2") + R"(, "3,4": )" +
                   entry(5, "0.1", "150", "false") + "}")),
  };
  const NotionalHeatmap on = heatmaps(rows, QCFG()).at(1);
  EXPECT_THAT(on.clusters, ElementsAre("1,2", "3,4"));
  EXPECT_THAT(row_of(on.energy, 0), ElementsAre(Near(-1.0 / 3.0), IsNan(), Near(1.0 / 3.0)));
  EXPECT_THAT(row_of(on.energy, 1), ElementsAre(IsNan(), IsNan(), IsNan()));
  EXPECT_THAT(on.peers, ElementsAre(Pair(150, Near(0.15))));

  Json keep = QCFG();
  keep["exclude_failed"] = false;
  const NotionalHeatmap off = heatmaps(rows, keep).at(1);
  // Shown, against medians that still leave the failed shot out. Only the
  // failed shot fired 300 cu.in.: no peer, so the cluster's own median.
  EXPECT_THAT(row_of(off.energy, 0),
              ElementsAre(Near(-1.0 / 3.0), Near(40.0 / 15.0 - 1.0), Near(1.0 / 3.0)));
  EXPECT_THAT(row_of(off.bubble, 0),
              ElementsAre(Near(-1.0 / 3.0), Near(0.25 / 0.15), Near(1.0 / 3.0)));
  EXPECT_THAT(off.peers, ElementsAre(Pair(150, Near(0.15))));
}

TEST(NotionalHeatmaps, ZeroMedianAndMissingFigures) {
  const std::vector<Json> rows{
      row(1, 1, clusters(R"({"1,2": {"energy": 0, "fired": true},
                              "3,4": {"energy": 2, "bubble_period": null, "fired": true}})")),
      row(2, 1, clusters(R"({"1,2": {"energy": 0, "fired": true},
                              "3,4": {"energy": 4, "fired": true}})")),
  };
  const NotionalHeatmap m = heatmaps(rows, QCFG()).at(1);
  EXPECT_THAT(row_of(m.energy, 0), ElementsAre(IsNan(), IsNan()));
  EXPECT_THAT(row_of(m.energy, 1), ElementsAre(Near(-1.0 / 3.0), Near(1.0 / 3.0)));
  EXPECT_THAT(row_of(m.bubble, 1), ElementsAre(IsNan(), IsNan()));
  EXPECT_TRUE(m.peers.empty());
}

TEST(NotionalHeatmaps, ClusterOrderTextOrGiven) {
  const std::vector<Json> rows{
      row(1, 1, clusters(R"({"2,3": {"energy": 1}})")),
      row(2, 1, clusters(R"({"10,11": {"energy": 1}, "2,3": {"energy": 1}})")),
  };
  const NotionalHeatmap text = heatmaps(rows, QCFG()).at(1);
  EXPECT_THAT(text.clusters, ElementsAre("10,11", "2,3"));
  EXPECT_THAT(row_of(text.energy, 0), ElementsAre(IsNan(), 0.0));  // first met on shot 2
  const ClusterOrder by_first_channel = [](const std::string& a, const std::string& b) {
    return std::stoi(a) < std::stoi(b);
  };
  EXPECT_THAT(heatmaps(rows, QCFG(), by_first_channel).at(1).clusters, ElementsAre("2,3", "10,11"));
}

TEST(NotionalHeatmaps, UnreadableRowsAreLeftOutWithOneWarning) {
  std::vector<std::string> said;
  const std::string c = R"({"1,2": {"energy": 2, "fired": true}})";
  const auto maps = heatmaps(
      {row(1, 1, clusters(R"({"1,2": {"energy": 1, "fired": true}})")), row("SP 2", 1, clusters(c)),
       row(3, "north", clusters(c)), row(nullptr, 1, clusters(c)), row("x", "y", ""),
       row(5, 1, clusters(R"({"1,2": {"energy": 3, "fired": true}})"))},
      QCFG(), {}, [&](const std::string& s) { said.push_back(s); });
  ASSERT_EQ(said.size(), 1u);
  EXPECT_THAT(said[0], HasSubstr("3 rows left out"));
  EXPECT_THAT(said[0], HasSubstr("shot point \"SP 2\""));
  const NotionalHeatmap& m = maps.at(1);
  EXPECT_THAT(m.shot_points, ElementsAre(1.0, 5.0));
  EXPECT_THAT(row_of(m.energy, 0), ElementsAre(-0.5, 0.5));  // median of 1 and 3
}

TEST(NotionalHeatmaps, NonNumericFigureIsAnError) {
  EXPECT_THROW(heatmaps({row(1, 1, clusters(R"({"1,2": {"energy": "high"}})"))}, QCFG()),
               std::invalid_argument);
}

}  // namespace
}  // namespace qv::notional_qc
