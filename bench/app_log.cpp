// The application log on the logging thread's side: level and category of a
// message, and one whole `log` call with a session file open and a view
// attached (file line queued for the writer thread, screen line buffered),
// alone and from four threads at once. The writer runs on its own thread
// into a file in the system's temporary folder.
#include "core/app/app_log.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace qv;

const std::vector<std::string>& messages() {
  static const std::vector<std::string> m = {
      "📊 Processing 1329P1648_00001234.segd (SP 1234)",
      "✅ Shot 1234 stored: 40 guns, similarity 0.97",
      "⚠️ Drive stalled: /Volumes/segd did not answer in 2 s",
      "[ProjectDB] commit of 200 rows took 41 ms",
      "Far field: notional solve for source 2 took 12 ms",
      "❌ Uncaught exception: bad header at byte 1024",
  };
  return m;
}

void BM_InferLevelAndCategory(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& msg = messages()[i++ % messages().size()];
    benchmark::DoNotOptimize(app_log::infer_category(msg));
    benchmark::DoNotOptimize(app_log::infer_level(msg));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InferLevelAndCategory);

struct Session {
  Session() {
    dir = std::filesystem::temp_directory_path() / "qv-bench-app-log";
    std::filesystem::remove_all(dir);
    log = std::make_unique<AppLog>();
    log->attach_screen({[] {}, {}});
    log->start_session(dir.string(), {"bench"});
  }
  ~Session() {
    log->end_session();
    log.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<AppLog> log;
};

Session* g_session = nullptr;

void BM_LogWithFileAndScreen(benchmark::State& state) {
  if (state.thread_index() == 0) g_session = new Session;
  std::size_t i = 0;
  int n = 0;
  for (auto _ : state) {
    g_session->log->log(messages()[i++ % messages().size()]);
    // The view drains the buffer every 50 ms in the program; here every 1000 lines.
    if (state.thread_index() == 0 && ++n % 1000 == 0) g_session->log->take_screen_block();
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete g_session;
    g_session = nullptr;
  }
}
BENCHMARK(BM_LogWithFileAndScreen)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
