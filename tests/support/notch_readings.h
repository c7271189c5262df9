// Ghost-notch readings of one shot as the worker sends them (a
// ClusterDepthQc record), and depth baselines, for the tests of the live
// notch-depth store and window.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/qc/farfield_depth.h"

namespace qv::testsupport {

// One cluster of one shot: its key, sensor depth (none: no sensor), guns and
// the notch depth of each hydrophone read, by channel.
struct ClusterReading {
  std::string key;
  std::optional<double> zs;
  std::vector<int> guns;
  std::vector<std::pair<int, double>> hyd;
};

// The record of one shot of source 1 whose guns `fired`.
inline Json notch_shot(const std::vector<ClusterReading>& clusters,
                       std::vector<int> fired = {1, 2, 3, 4}) {
  Json c = Json::object();
  for (const auto& r : clusters) {
    Json hyd = Json::array();
    for (auto [ch, zn] : r.hyd)
      hyd.push_back(Json{{"ch", ch}, {"f", 100.0}, {"zn", zn}, {"h", 1.0}});
    c[r.key] = Json{{"zg", nullptr},
                    {"zs", r.zs ? Json(*r.zs) : Json()},
                    {"g", r.guns},
                    {"hyd", hyd},
                    {"why", nullptr}};
  }
  return Json{{"clusters", c}, {"source", 1}, {"fired", fired}};
}

// Clusters "1,2" (guns 1, 2) and "3,4" (guns 3, 4) with sensors at 7.5 m and
// notch readings that convert to `z12` and `z34` through heights of 1 m.
inline Json notch_two_clusters(double z12, double z34, std::vector<int> fired = {1, 2, 3, 4}) {
  return notch_shot({{"1,2", 7.5, {1, 2}, {{1, z12 - 1.0}, {2, z12 - 1.0}}},
                     {"3,4", 7.5, {3, 4}, {{3, z34 - 1.0}, {4, z34 - 1.0}}}},
                    fired);
}

inline farfield_depth::DepthBaseline notch_baseline(
    std::vector<std::pair<std::string, double>> heights,
    std::vector<std::pair<std::string, std::vector<long long>>> fired = {},
    std::optional<std::string> line = "1001P1", std::optional<std::string> date = "2026-03-14") {
  farfield_depth::DepthBaseline b;
  b.line = std::move(line);
  b.date = std::move(date);
  b.fired = std::move(fired);
  b.heights = farfield_depth::Heights(std::move(heights));
  return b;
}

// Heights of 1 m for channels 1 to `channels`; source 1 fired guns 1 to `guns`.
inline farfield_depth::DepthBaseline notch_one_metre(int channels = 4, int guns = 4) {
  std::vector<std::pair<std::string, double>> h;
  for (int ch = 1; ch <= channels; ++ch) h.emplace_back(std::to_string(ch), 1.0);
  std::vector<long long> g;
  for (int i = 1; i <= guns; ++i) g.push_back(i);
  return notch_baseline(std::move(h), {{"1", g}});
}

}  // namespace qv::testsupport
