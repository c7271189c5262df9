// Building a reference from SEG-D shots: 500 files of 96 near-field channels
// with a 0-120 ms window of 1,200 samples at 0.1 ms, decoded and read for
// real. One file is written and listed 500 times, so the figure is the
// decoder's and the averaging's, from the page cache, not the disk's.
#include "core/processing/reference_generator.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config/channel_sets.h"
#include "support/segd_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;

constexpr int FILES = 500;
constexpr int CHANNELS = 96;
constexpr double RECORD_MS = 120.0;
constexpr double DT_MS = 0.1;

// Two sources, two sub-arrays each, 24 guns a sub-array, one channel a gun.
Json source_config() {
  Json sources = Json::object();
  int ch = 1;
  for (int s = 1; s <= 2; ++s) {
    Json subs = Json::object();
    for (int a = 0; a < 2; ++a) {
      Json guns = Json::object();
      for (int g = 0; g < 24; ++g, ++ch)
        guns[std::to_string(ch)] = Json{{"active", true}, {"nfh_channels", {ch}}, {"volume", 150}};
      subs[std::to_string((s - 1) * 2 + a + 1)] = Json{{"active", true}, {"guns", guns}};
    }
    sources[std::to_string(s)] = Json{{"subarrays", subs}};
  }
  return Json{{"sources", sources}};
}

struct Shot {
  fs::path dir = fs::temp_directory_path() / ("qv-bench-refgen-" + std::to_string(::getpid()));
  std::string file = (dir / "0001P1123_1001.segd").string();
  Shot() {
    fs::create_directories(dir);
    testsupport::SegdSpec spec = testsupport::SegdSpec::shot(24);
    spec.channel_sets = {testsupport::ChannelSetSpec{1, CHANNELS, RECORD_MS, DT_MS}};
    spec.external.active_string_mask = "0003";
    spec.sample_value = [](int, int ch, std::int64_t k) {
      return static_cast<float>(std::sin(0.01 * static_cast<double>(k * ch)) * 1000.0);
    };
    testsupport::build_segd(spec).write(file);
    channel_sets::set_channel_set_config(ChannelSets{{1, {CHANNELS, RECORD_MS, DT_MS}}}, Json(1));
  }
  ~Shot() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_GenerateReference(benchmark::State& state) {
  static Shot shot;
  const std::vector<std::string> files(FILES, shot.file);
  bool ok = true;
  for (auto _ : state) {
    ReferenceGenerator::Events events;
    events.error = [&](const std::string&) { ok = false; };
    ReferenceGenerator::Io io;
    io.list_files = [&](const std::string&) { return files; };
    io.echo = [](const std::string&) {};
    ReferenceGenerator gen(events, io);
    gen.configure(shot.dir.string(), (shot.dir / "ref.npz").string(), 0.0, RECORD_MS,
                  source_config());
    gen.run();
  }
  if (!ok) state.SkipWithError("the generation failed");
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(FILES) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GenerateReference)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
