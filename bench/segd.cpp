// SEG-D decoding and trace reading on a realistic shot file from the page
// cache: 78 + 90 + 1 + 90 channels (the default sets), the active set of 90
// traces x 20,480 samples at 0.5 ms, and a 24-gun G_FIRE block.
//
// Reported: time per call, bytes per second where a reader moves samples, and
// for every reader the opens and bytes it reads (counters "opens", "bytes").
// BM_CatFile reads the whole file in 1 MiB chunks, as `cat file > /dev/null`
// does, for comparison with the trace readers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/decoding/file_geometry.h"
#include "core/decoding/header_readers.h"
#include "core/decoding/segd_decoder.h"
#include "core/decoding/trace_readers.h"
#include "support/segd_builder.h"

namespace {

using namespace qv;

// One shot file written once per process, removed at exit.
class ShotFile {
 public:
  ShotFile() {
    char dir[] = "/tmp/qv-bench-segd-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    dir_ = dir;
    path_ = dir_ + "/shot_5001.segd";
    const auto file = testsupport::build_segd(testsupport::SegdSpec::shot(24));
    size_ = file.bytes.size();
    file.write(path_);
  }
  ~ShotFile() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return path_; }
  std::size_t size() const { return size_; }

 private:
  std::string dir_;
  std::string path_;
  std::size_t size_ = 0;
};

const ShotFile& shot() {
  static const ShotFile file;
  return file;
}

void report_io(benchmark::State& state, const segd_io::IoCounters& c, std::int64_t calls) {
  state.counters["opens"] = static_cast<double>(c.opens) / static_cast<double>(calls);
  state.counters["bytes"] = static_cast<double>(c.bytes) / static_cast<double>(calls);
}

void BM_DecodeAll(benchmark::State& state) {
  const std::string& path = shot().path();
  segd_io::IoCounters counters;
  const auto opener = segd_io::counting_opener(counters);
  for (auto _ : state) {
    Json h = segd_decoder::SEGDCompleteDecoder(path, opener).decode_all();
    if (h["data_blocks"]["g_fire"].size() != 24) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(h);
  }
  report_io(state, counters, state.iterations());
}
BENCHMARK(BM_DecodeAll)->Unit(benchmark::kMicrosecond);

void BM_FileGeometry(benchmark::State& state) {
  segd_io::IoCounters counters;
  const auto opener = segd_io::counting_opener(counters);
  for (auto _ : state) {
    benchmark::DoNotOptimize(file_geometry::file_geometry(shot().path(), opener));
  }
  report_io(state, counters, state.iterations());
}
BENCHMARK(BM_FileGeometry)->Unit(benchmark::kMicrosecond);

void BM_HeaderBrief(benchmark::State& state) {
  segd_io::IoCounters counters;
  const auto opener = segd_io::counting_opener(counters);
  for (auto _ : state) {
    auto fh = opener(shot().path());
    benchmark::DoNotOptimize(header_readers::parse_sp_from_headers(*fh));
  }
  report_io(state, counters, state.iterations());
}
BENCHMARK(BM_HeaderBrief)->Unit(benchmark::kMicrosecond);

// The 0-120 ms autocorrelation window of all 90 channels, with the shot's
// geometry computed once beforehand (as the worker does) or inside the call.
void BM_WindowRead(benchmark::State& state) {
  const bool shared_geometry = state.range(0) != 0;
  const FileGeometry geom = file_geometry::file_geometry(shot().path());
  segd_io::IoCounters counters;
  const auto opener = segd_io::counting_opener(counters);
  for (auto _ : state) {
    auto m = trace_readers::read_active_set_traces_fast(
        shot().path(), 0.0, 120.0,
        shared_geometry ? std::optional<FileGeometry>(geom) : std::nullopt, opener);
    if (m.size() != 90) state.SkipWithError("window read failed");
    benchmark::DoNotOptimize(m);
  }
  report_io(state, counters, state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(counters.bytes));
}
BENCHMARK(BM_WindowRead)->Arg(1)->Arg(0)->ArgNames({"shared_geom"})->Unit(benchmark::kMicrosecond);

// Whole traces: 90 x 20,480 samples (7.4 MB).
void BM_FullRead(benchmark::State& state) {
  const FileGeometry geom = file_geometry::file_geometry(shot().path());
  segd_io::IoCounters counters;
  const auto opener = segd_io::counting_opener(counters);
  for (auto _ : state) {
    auto m = trace_readers::read_full_traces_for_file(shot().path(), std::nullopt, geom, opener);
    if (m.size() != 90) state.SkipWithError("full read failed");
    benchmark::DoNotOptimize(m);
  }
  report_io(state, counters, state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(counters.bytes));
}
BENCHMARK(BM_FullRead)->Unit(benchmark::kMillisecond);

// The whole file through read() in 1 MiB chunks into one buffer, as cat does.
void BM_CatFile(benchmark::State& state) {
  std::vector<char> buf(1 << 20);
  std::int64_t total = 0;
  for (auto _ : state) {
    const int fd = ::open(shot().path().c_str(), O_RDONLY);
    ssize_t n = 0;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += n;
    ::close(fd);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(total);
  state.counters["bytes"] = static_cast<double>(total) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CatFile)->Unit(benchmark::kMillisecond);

}  // namespace
