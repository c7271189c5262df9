// Line-level QC over stored rows: the line depth summary of one source's line
// (1,500 shots of 12 clusters, two hydrophones each: 18,000 readings) with and
// without the conversions handed in, and both sets of heat maps of a
// 1,500-shot line of three sources (24 hydrophones and 12 clusters each).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/qc/farfield_depth.h"
#include "core/qc/hydrophone_qc.h"
#include "core/qc/notional_qc.h"

namespace {

using namespace qv;

constexpr int SHOTS = 1500;
constexpr int CLUSTERS = 12;
constexpr int SOURCES = 3;

struct Noise {
  unsigned seed = 12345;
  double operator()() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) & 0xffff) / 65535.0 - 0.5;
  }
};

std::string key_of(int c) { return std::to_string(2 * c + 1) + "," + std::to_string(2 * c + 2); }

// ---- line depth summary -------------------------------------------------------------------

struct DepthLine {
  std::vector<Json> rows;
  farfield_depth::DepthBaseline baseline;
  std::vector<farfield_depth::ConvertedRow> converted;
};

const DepthLine& depth_line() {
  static const DepthLine line = [] {
    DepthLine l;
    Noise noise;
    for (int sp = 0; sp < SHOTS; ++sp) {
      Json clusters = Json::object();
      for (int c = 0; c < CLUSTERS; ++c) {
        Json hyd = Json::array();
        hyd.push_back(Json{{"ch", 2 * c + 1}, {"zn", 5.1 + 0.1 * noise()}});
        hyd.push_back(Json{{"ch", 2 * c + 2}, {"zn", 4.7 + 0.1 * noise()}});
        pyjson::append_new_key(clusters, key_of(c),
                               Json{{"zs", 6.0 + 0.05 * noise()},
                                    {"g", Json::array({c + 1})},
                                    {"hyd", std::move(hyd)}});
      }
      Json fired = Json::array();
      for (int g = 1; g <= CLUSTERS; ++g) {
        if (sp % 97 != 0 || g != 5) fired.push_back(g);
      }
      l.rows.push_back(Json{
          {"shot_point", 1000 + sp},
          {"cluster_qc",
           Json{{"clusters", std::move(clusters)}, {"source", 1}, {"fired", std::move(fired)}}}});
    }
    std::vector<std::pair<std::string, double>> heights;
    for (int ch = 1; ch <= 2 * CLUSTERS; ++ch) {
      heights.emplace_back(std::to_string(ch), ch % 2 ? 0.9 : 1.3);
    }
    l.baseline.heights = farfield_depth::Heights(std::move(heights));
    std::vector<long long> all;
    for (int g = 1; g <= CLUSTERS; ++g) all.push_back(g);
    l.baseline.fired = {{"1", all}};
    for (const Json& r : l.rows) l.converted.push_back(farfield_depth::convert_row(r, l.baseline));
    return l;
  }();
  return line;
}

void BM_LineDepthSummary(benchmark::State& state) {
  const DepthLine& l = depth_line();
  const bool given = state.range(0) != 0;
  for (auto _ : state) {
    auto s = farfield_depth::line_depth_summary(l.rows, 0.25, l.baseline,
                                                given ? &l.converted : nullptr);
    benchmark::DoNotOptimize(s);
  }
  state.counters["readings"] = SHOTS * CLUSTERS;
}
BENCHMARK(BM_LineDepthSummary)->ArgName("converted")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ConvertRow(benchmark::State& state) {
  const DepthLine& l = depth_line();
  std::size_t i = 0;
  for (auto _ : state) {
    auto c = farfield_depth::convert_row(l.rows[i++ % l.rows.size()], l.baseline);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ConvertRow)->Unit(benchmark::kMicrosecond);

// ---- heat maps ------------------------------------------------------------------------------

const std::vector<Json>& hydrophone_rows() {
  static const std::vector<Json> rows = [] {
    std::vector<Json> out;
    Noise noise;
    for (int sp = 0; sp < SHOTS; ++sp) {
      for (int src = 1; src <= SOURCES; ++src) {
        Json ch = Json::object(), guns = Json::object();
        for (int h = 1; h <= 2 * CLUSTERS; ++h) {
          const std::string key = std::to_string(h);
          pyjson::append_new_key(
              ch, key,
              Json::array({1000.0 + 50 * noise(), 600.0 + 30 * noise(),
                           sp % 31 == 0 ? Json(nullptr) : Json(90.0 + 2 * noise())}));
          pyjson::append_new_key(guns, key, Json::array({(h + 1) / 2}));
        }
        Json data = Json{{"w", Json::array({0.0, 200.0, 20.0, "seg"})},
                         {"dt", 0.5},
                         {"ch", std::move(ch)},
                         {"guns", std::move(guns)}};
        out.push_back(Json{{"line_name", "L1"},
                           {"shot_point", 1000 + sp},
                           {"source_number", src},
                           {"source_id", src},
                           {"data", std::move(data)}});
      }
    }
    return out;
  }();
  return rows;
}

const std::vector<Json>& notional_rows() {
  static const std::vector<Json> rows = [] {
    std::vector<Json> out;
    Noise noise;
    for (int sp = 0; sp < SHOTS; ++sp) {
      for (int src = 1; src <= SOURCES; ++src) {
        Json clusters = Json::object();
        for (int c = 0; c < CLUSTERS; ++c) {
          const double v = 150.0 + 50.0 * (c % 4);
          pyjson::append_new_key(clusters, key_of(c),
                                 Json{{"energy", 2.0 + 0.2 * noise()},
                                      {"bubble_period", 0.08 + 0.01 * (c % 4) + 0.001 * noise()},
                                      {"bubble_ratio", 0.3 + 0.02 * noise()},
                                      {"g", Json::array({c + 1})},
                                      {"fired", !(sp % 211 == 0 && c == 3)},
                                      {"v", v}});
        }
        Json nq =
            Json{{"status", "PASS"},
                 {"reasons", Json::array()},
                 {"stability", Json{{"cond_max", 20.0}, {"rank_min", 12}, {"n_unknowns", 12}}},
                 {"validation",
                  Json{{"clusters", Json{{"1,2", Json{{"corr", 0.97 + 0.05 * noise()}}}}}}},
                 {"clusters", std::move(clusters)}};
        if (sp % 150 == 0) {
          nq["reasons"].push_back(
              Json{{"check", "no_live_hydrophone"}, {"level", "FAIL"}, {"cluster", key_of(2)}});
        }
        out.push_back(Json{{"line_name", "L1"},
                           {"shot_point", 1000 + sp},
                           {"source_number", src},
                           {"source_id", src},
                           {"notional_qc", std::move(nq)}});
      }
    }
    return out;
  }();
  return rows;
}

void BM_HydrophoneHeatmaps(benchmark::State& state) {
  const auto& rows = hydrophone_rows();
  for (auto _ : state) {
    auto maps = hydrophone_qc::line_heatmaps(rows);
    benchmark::DoNotOptimize(maps);
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_HydrophoneHeatmaps)->Unit(benchmark::kMillisecond);

void BM_NotionalHeatmaps(benchmark::State& state) {
  const auto& rows = notional_rows();
  for (auto _ : state) {
    auto maps = notional_qc::heatmaps(rows, farfield::NOTIONAL_QC_DEFAULTS);
    benchmark::DoNotOptimize(maps);
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_NotionalHeatmaps)->Unit(benchmark::kMillisecond);

void BM_NotionalLineSummary(benchmark::State& state) {
  const auto& rows = notional_rows();
  for (auto _ : state) {
    auto s = notional_qc::line_summary(rows, farfield::NOTIONAL_QC_DEFAULTS);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_NotionalLineSummary)->Unit(benchmark::kMillisecond);

}  // namespace
