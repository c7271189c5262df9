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
// - Session/<mode>: a whole monitoring session from a cold start on a folder
//   of 300 such shots: the reference, the NPZ folder, the polling watcher,
//   the listing, the initial drain in batches with the read-ahead (10 ms
//   pauses), and the stop sequence (final stacks, watcher stop). Mode 0 is
//   the bare read of the same files (every byte, one file after another):
//   the floor no worker can beat. Modes 1 and 2 are Light Mode and the full
//   path. Registered twice, interleaved, so a busy machine shows.
#include "core/processing/file_processor.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/common/npy.h"
#include "core/config/channel_sets.h"
#include "core/processing/trace_stacker.h"
#include "core/processing/worker_run.h"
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

// A folder of `count` shots and its reference, written once per run and
// removed at exit.
struct Folder {
  fs::path root;
  fs::path segd;
  fs::path reference;
  std::vector<std::string> files;

  Folder(const std::string& name, int count)
      : root(fs::temp_directory_path() /
             ("qv-bench-ingest-" + name + "-" + std::to_string(::getpid()))),
        segd(root / "Line_0001"),
        reference(root / "reference.npz") {
    fs::create_directories(segd);
    npy::NamedArrays ref;
    for (int ch = 1; ch <= CHANNELS; ++ch)
      ref.emplace_back("ref_" + std::to_string(ch), npy::Array::from_float(traces()[ch - 1]));
    npy::write_npz(reference, ref);
    for (int i = 0; i < count; ++i) {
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
  static Folder f("files", FILES);
  return f;
}

// A worker configured for a session on the folder, writing into `out`.
std::unique_ptr<FileProcessor> worker(const std::shared_ptr<NullEvents>& events, bool light,
                                      const fs::path& out, const Folder& from = folder()) {
  FileProcessorDeps deps = FileProcessorDeps::defaults();
  deps.purge_line = {};  // no project database in the benchmark
  auto p = std::make_unique<FileProcessor>(events, deps);
  p->set_source_config(source_config());
  p->configure(from.segd.string(), from.reference.string(), true, light);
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

constexpr int SESSION_FILES = 300;

Folder& session_folder() {
  static Folder f("session", SESSION_FILES);
  return f;
}

// One whole session on `from`, timed from its start until it has caught up
// with the backlog; `quick` shortens the stability pauses to 10 ms. Gives the
// files it published.
long long timed_session(benchmark::State& state, const Folder& from, bool light, bool quick) {
  state.PauseTiming();
  auto events = std::make_shared<NullEvents>();
  const fs::path out = from.root / "npz-session";
  auto p = worker(events, light, out, from);
  if (quick) p->set_stability_timing(0.01, 1.0);
  WorkerRunDeps deps = WorkerRunDeps::defaults();
  deps.before_step = [&p](int step) {
    if (step == 22) p->request_stop();
  };
  state.ResumeTiming();
  WorkerRun(*p, deps).run();
  const long long published = p->processed_in_current_session();
  state.PauseTiming();
  p.reset();
  fs::remove_all(out);
  state.ResumeTiming();
  return published;
}

void BM_Session(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  install_channel_sets();
  const Folder& from = session_folder();
  long long published = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (mode == 0) {
      std::vector<char> buffer;
      for (const auto& f : from.files) {
        std::ifstream in(f, std::ios::binary | std::ios::ate);
        buffer.resize(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        bytes += static_cast<std::size_t>(in.gcount());
        benchmark::DoNotOptimize(buffer.data());
      }
      continue;
    }
    published += timed_session(state, from, mode == 1, true);
  }
  const double files = static_cast<double>(state.iterations()) * SESSION_FILES;
  state.SetItemsProcessed(static_cast<std::int64_t>(files));
  state.counters["shots_per_s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
  if (mode == 0) {
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  } else {
    state.counters["published"] = static_cast<double>(published);
  }
}

// A backlog at Start with the worker's own stability timing (0.5 s between
// size probes, 5 s at most): a whole session from a cold start until it has
// caught up, on a folder of 60 or 500 finished shots. Mode 1 is Light Mode,
// mode 2 the full path.
Folder& backlog_folder(int files) {
  static Folder small("backlog-60", 60);
  if (files == 60) return small;
  static Folder big("backlog-500", 500);
  return big;
}

void BM_Backlog(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const bool light = state.range(1) == 1;
  install_channel_sets();
  const Folder& from = backlog_folder(files);
  long long published = 0;
  for (auto _ : state) {
    published += timed_session(state, from, light, false);
  }
  const double n = static_cast<double>(state.iterations()) * files;
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
  state.counters["files_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["published"] = static_cast<double>(published);
}

}  // namespace

// Twice over, interleaved, so that a change in the machine's load shows.
const bool session_registered = [] {
  for (int round = 0; round < 2; ++round) {
    benchmark::RegisterBenchmark("BM_Session", BM_Session)
        ->ArgName("mode")
        ->DenseRange(0, 2)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();
BENCHMARK(BM_Backlog)
    ->ArgNames({"files", "mode"})
    ->Args({60, 1})
    ->Args({60, 2})
    ->Args({500, 1})
    ->Args({500, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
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
