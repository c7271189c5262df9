// Files per second through the worker's per-file path on a 2,000-file
// synthetic folder: 48 near-field hydrophones of two sources (24 each, shot
// flip-flop), 2 s at 0.5 ms, 24 gun records per shot; about 0.77 MB a file.
//
// - ProcessSingleFile/light: the similarity row only.
// - ProcessSingleFile/full: headers handed on, P/B, far field with notional
//   QC and cluster depths, hydrophone QC of the source's 24 hydrophones, trace
//   stacks, the per-shot NPZ and the similarity row.
// - Drain/<read-ahead>/<pause ms>: what a backlog costs end to end: the
//   stability verdict of each file (three pauses between four size probes
//   when worked out inline) and then the full attempt, drawn in batches of 10
//   with the next 8 paths primed for the read-ahead, as the worker's batches
//   do. The 2,000-file runs use a 10 ms pause; the 500 ms runs (the worker's
//   own pause) take the first 40 files.
#include "core/processing/file_processor.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/common/npy.h"
#include "core/config/channel_sets.h"
#include "core/processing/trace_stacker.h"
#include "support/farfield_synthetic_shot.h"
#include "support/segd_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;

constexpr int FILES = 2000;
constexpr int CHANNELS = 48;
constexpr double RECORD_MS = 2000.0;
constexpr double DT_MS = 0.5;
constexpr std::int64_t SAMPLES = 4000;

class NullEvents : public FileProcessorEvents {
 public:
  void log_message(const std::string&) override {}
  void status_updated(const Json&) override {}
  void plot_needs_update() override {}
  void error_message(const std::string&) override {}
  void mask_mapping_updated(const std::vector<long long>&) override {}
  void header_decoded(const std::string&, const Json&) override { ++decoded; }
  void p_b_data_ready(long long, double, double) override { ++pbs; }
  void far_field_ready(long long, double, const Json&) override { ++far_fields; }
  void hydrophone_qc_ready(long long, double, const Json&) override { ++hydrophone_qcs; }
  long long decoded = 0, pbs = 0, far_fields = 0, hydrophone_qcs = 0;
};

// Twelve clusters per source, each read by two hydrophones; source 2's
// clusters are the same array on channels 25-48.
std::vector<farfield::Cluster> clusters_of(int source) {
  std::vector<farfield::Cluster> out;
  for (const auto& c : testsupport::line_of_clusters(12).clusters) {
    std::vector<int> channels = c.channels();
    for (int& ch : channels) ch += (source - 1) * 24;
    out.emplace_back(c.cid(), c.x(), c.y(), c.z(), channels, c.guns(), c.gun_spread_m());
  }
  return out;
}

const std::vector<std::vector<float>>& traces() {
  static const auto t = [] {
    const auto shot = testsupport::line_of_clusters(12);
    std::vector<std::vector<float>> out;
    for (int ch = 1; ch <= CHANNELS; ++ch) {
      const int local = (ch - 1) % 24;
      const auto h = shot.hydrophone(static_cast<std::size_t>(local / 2), local % 2 ? 1.3 : 0.9,
                                     SAMPLES, DT_MS / 1000.0);
      std::vector<float> v(SAMPLES);
      for (std::int64_t k = 0; k < SAMPLES; ++k)
        v[k] = static_cast<float>(h[k] + (k >= 200 ? h[k - 200] / 3.0 : 0.0) +
                                  1e-3 * std::sin(0.37 * static_cast<double>(k * ch)));
      out.push_back(std::move(v));
    }
    return out;
  }();
  return t;
}

Json source_config() {
  Json sources = Json::object();
  for (int s = 1; s <= 2; ++s) {
    Json subs = Json::object();
    for (int a = 0; a < 2; ++a) {
      const int sub = 2 * (s - 1) + a + 1;
      Json guns = Json::object();
      for (int g = 0; g < 12; ++g) {
        const int gun = (s - 1) * 24 + a * 12 + g + 1;
        const int ch = (s - 1) * 24 + a * 12 + (g / 2) * 2 + 1;
        guns[std::to_string(gun)] =
            Json{{"active", true}, {"nfh_channels", {ch, ch + 1}}, {"volume", 150}};
      }
      subs[std::to_string(sub)] = Json{{"active", true}, {"guns", std::move(guns)}};
    }
    sources[std::to_string(s)] = Json{{"subarrays", std::move(subs)}};
  }
  return Json{{"sources", std::move(sources)}};
}

// The folder, its reference, written once per run and removed at exit.
struct Folder {
  fs::path root = fs::temp_directory_path() / ("qv-bench-ingest-" + std::to_string(::getpid()));
  fs::path segd = root / "Line_0001";
  fs::path reference = root / "reference.npz";
  std::vector<std::string> files;

  Folder() {
    fs::create_directories(segd);
    npy::NamedArrays ref;
    for (int ch = 1; ch <= CHANNELS; ++ch)
      ref.emplace_back("ref_" + std::to_string(ch), npy::Array::from_float(traces()[ch - 1]));
    npy::write_npz(reference, ref);
    for (int i = 0; i < FILES; ++i) {
      testsupport::SegdSpec spec = testsupport::SegdSpec::shot(24);
      spec.channel_sets = {testsupport::ChannelSetSpec{1, CHANNELS, RECORD_MS, DT_MS}};
      const int sp = 1001 + i;
      spec.external.line_name = "0001P1123";
      const std::string t = std::to_string(sp);
      spec.external.shot_point_number = std::string(10 - t.size(), '0') + t;
      spec.external.active_string_mask = i % 2 ? "000C" : "0003";
      spec.general.general_constants = static_cast<std::uint64_t>(sp);
      spec.sample_value = [](int, int ch, std::int64_t k) { return traces()[ch - 1][k]; };
      const std::string path = (segd / ("0001P1123_" + t + ".segd")).string();
      testsupport::build_segd(spec).write(path);
      files.push_back(path);
    }
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

// A worker configured for a session on the folder, writing into `out`.
std::unique_ptr<FileProcessor> worker(const std::shared_ptr<NullEvents>& events, bool light,
                                      const fs::path& out) {
  FileProcessorDeps deps = FileProcessorDeps::defaults();
  deps.purge_line = {};  // no project database in the benchmark
  auto p = std::make_unique<FileProcessor>(events, deps);
  p->set_source_config(source_config());
  p->configure(folder().segd.string(), folder().reference.string(), true, light);
  p->load_reference_data();
  fs::remove_all(out);
  fs::create_directories(out);
  p->set_temp_dir(out.string());
  p->set_output_dir(out.string());
  if (!light) {
    Json ff = farfield::merged_config(Json::parse(
        R"({"enabled": true, "nfh_height_odd_m": 1.3, "nfh_height_even_m": 0.9,
            "notional_qc": {"enabled": true}})"));
    p->set_far_field_config(ff, {{1, clusters_of(1)}, {2, clusters_of(2)}});
    p->set_trace_stacker(std::make_shared<TraceStacker>(out, 250.0, DT_MS));
    const Json sources = source_config()["sources"];
    std::map<long long, hydrophone_qc::HydrophoneList> hydrophones;
    for (const auto& [id, source] : sources.items())
      hydrophones[std::stoll(id)] = hydrophone_qc::hydrophones_for_source(source);
    p->set_hydrophone_qc_config(Json::parse(R"({"enabled": true})"), Json(), hydrophones);
  }
  return p;
}

void install_channel_sets() {
  channel_sets::set_channel_set_config(ChannelSets{{1, {CHANNELS, RECORD_MS, DT_MS}}}, Json(1));
}

void BM_ProcessSingleFile(benchmark::State& state) {
  const bool light = state.range(0) == 0;
  install_channel_sets();
  folder();
  auto events = std::make_shared<NullEvents>();
  const fs::path out = folder().root / (light ? "npz-light" : "npz-full");
  auto p = worker(events, light, out);
  std::size_t i = 0;
  long long failed = 0;
  for (auto _ : state) {
    failed += p->process_single_file(folder().files[i++ % FILES]) != file_processor::INGEST_OK;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["not_ok"] = static_cast<double>(failed);
  state.counters["far_fields"] = static_cast<double>(events->far_fields);
  state.counters["pbs"] = static_cast<double>(events->pbs);
  state.counters["hydrophone_qcs"] = static_cast<double>(events->hydrophone_qcs);
  p.reset();
  fs::remove_all(out);
}

void BM_Drain(benchmark::State& state) {
  const bool readahead = state.range(0) != 0;
  const double pause_s = static_cast<double>(state.range(1)) / 1000.0;
  install_channel_sets();
  folder();
  auto events = std::make_shared<NullEvents>();
  const fs::path out = folder().root / "npz-drain";
  auto p = worker(events, false, out);
  p->set_readahead_enabled(readahead);
  p->set_stability_timing(pause_s, 10.0 * pause_s);
  p->inventory()->reconcile(fs_inventory::ScanResult{"ok", folder().files, {}});
  for (const auto& f : folder().files) p->ingest()->add(f);
  p->start_readahead();
  const auto due = [&](const std::string& path) { return p->_is_due(path); };
  const auto there = [&](const std::string& path) { return p->_still_there(path); };
  std::vector<std::string> batch;
  std::size_t next = 0;
  long long processed = 0;
  for (auto _ : state) {
    if (next == batch.size()) {
      batch = p->ingest()->next_batch(10, due, there);
      next = 0;
      if (auto prober = p->prober()) {
        auto ahead = p->ingest()->queued(due);
        if (ahead.size() > 8) ahead.resize(8);
        prober->prime(ahead);
      }
      if (batch.empty()) {
        state.SkipWithError("the queue ran dry");
        break;
      }
    }
    processed += p->_process_file(batch[next++]) == FileOutcome::processed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["processed"] = static_cast<double>(processed);
  p->stop_readahead();
  p.reset();
  fs::remove_all(out);
}

}  // namespace

BENCHMARK(BM_ProcessSingleFile)
    ->ArgName("full")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(FILES)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Drain)
    ->ArgNames({"readahead", "pause_ms"})
    ->Args({0, 10})
    ->Args({1, 10})
    ->Iterations(FILES)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Drain)
    ->ArgNames({"readahead", "pause_ms"})
    ->Args({0, 500})
    ->Args({1, 500})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
