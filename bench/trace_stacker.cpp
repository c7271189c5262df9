// Cost of the trace stacks per closed shot along a line: time and bytes
// written for the shot closed at shot 1, 100, 1,000 and 3,000 of a source
// (24 hydrophones, 250 ms at 0.5 ms: 12,575-sample columns in three stacks),
// and the resident memory of the process at that point. Both must stay flat.
#include "core/processing/trace_stacker.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

long long proc_value(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string k;
  long long v = 0;
  while (in >> k) {
    if (k == key) {
      in >> v;
      return v;
    }
  }
  return -1;
}

long long bytes_written() { return proc_value("/proc/self/io", "wchar:"); }
long long rss_kb() { return proc_value("/proc/self/status", "VmRSS:"); }

std::vector<std::vector<float>> hydrophones(int channels, std::size_t n) {
  std::vector<std::vector<float>> t(static_cast<std::size_t>(channels), std::vector<float>(n));
  for (int c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < n; ++i)
      t[static_cast<std::size_t>(c)][i] =
          static_cast<float>(std::sin(0.01 * static_cast<double>(i) + c));
  return t;
}

void BM_StackerShotAt(benchmark::State& state) {
  const int shot_index = static_cast<int>(state.range(0));
  const int channels = 24;
  const auto traces = hydrophones(channels, 8192);  // a 4 s record at 0.5 ms
  const fs::path dir =
      fs::temp_directory_path() / ("qv-bench-stacker-" + std::to_string(shot_index));
  fs::remove_all(dir);
  std::vector<long long> list;
  for (int c = 1; c <= channels; ++c) list.push_back(c);
  {
    qv::TraceStacker stacker(dir, 250.0, 0.5);
    stacker.set_source_channels(1, list);
    auto add_shot = [&](int sp) {
      for (int c = 0; c < channels; ++c)
        stacker.add_trace(1, sp, c + 1, traces[static_cast<std::size_t>(c)]);
    };
    // Shots 1 .. shot_index - 1 closed beforehand; the shot opened last is
    // closed by the first timed iteration.
    for (int sp = 1; sp <= shot_index; ++sp) add_shot(sp);
    int sp = shot_index + 1;
    long long written = 0;
    for (auto _ : state) {
      const long long before = bytes_written();
      add_shot(sp++);
      written += bytes_written() - before;
    }
    state.counters["bytes_per_shot"] =
        static_cast<double>(written) / static_cast<double>(state.iterations());
    state.counters["rss_MB"] = static_cast<double>(rss_kb()) / 1024.0;
    state.counters["stack_MB"] =
        static_cast<double>(fs::file_size(stacker.temp_dir() / "Stack_Source1_All_Channels.npy")) /
        1e6;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_StackerShotAt)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace
