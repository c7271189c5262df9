// Runs a Python snippet with Debian's python3 (the one with NumPy, handed to the
// test programs as the compile definition QV_PYTHON3) so that tests can check
// files against real NumPy. Header-only, since only the test programs carry
// QV_PYTHON3.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace qv::testsupport {

struct PythonResult {
  int status = -1;     // exit status; -1 when the interpreter could not be run
  std::string output;  // standard output and standard error together
};

// The interpreter's path, or an empty text when QV_PYTHON3 names no file.
inline std::string python_path() {
#ifdef QV_PYTHON3
  const std::string p = QV_PYTHON3;
  std::error_code ec;
  if (!p.empty() && std::filesystem::exists(p, ec)) return p;
#endif
  return {};
}

// Writes `code` to a script in `folder` and runs it there.
inline PythonResult run_python(const std::string& code, const std::filesystem::path& folder) {
  PythonResult r;
  const std::string python = python_path();
  if (python.empty()) {
    r.output = "no python3 interpreter";
    return r;
  }
  const auto script = folder / "qv_check.py";
  {
    std::ofstream out(script);
    out << code;
  }
  const std::string cmd =
      "cd '" + folder.string() + "' && '" + python + "' '" + script.string() + "' 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace qv::testsupport
