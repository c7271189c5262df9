// The main() of the window benchmarks: the application object first, on the
// offscreen platform unless the caller chose one.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <system_error>

namespace qv::bench {

inline int run_qt_benchmarks(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The same under a fresh temporary HOME (nothing of the user's own is read or
// written), removed afterwards. `home` is set before the first benchmark runs.
inline int run_qt_benchmarks_in_temp_home(int argc, char** argv, const char* name,
                                          std::filesystem::path& home) {
  std::string templ = std::string("/tmp/qv-bench-") + name + "-XXXXXX";
  if (!::mkdtemp(templ.data())) return 1;
  home = templ;
  ::setenv("HOME", templ.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  const int status = run_qt_benchmarks(argc, argv);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return status;
}

}  // namespace qv::bench
