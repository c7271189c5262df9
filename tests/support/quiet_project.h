// Project databases for tests and benchmarks that print nothing and never
// touch the user's app state, and the folder where benchmarks keep the
// projects they generate (reused by later runs).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db/project_db.h"

namespace qv::testsupport {

// Options with no console line and no recent-project entry.
inline ProjectDatabase::Options quiet_db_options() {
  ProjectDatabase::Options o;
  o.print = [](const std::string&) {};
  o.remember_project = [](const std::string&) {};
  return o;
}

// `name` under the temporary folder, or the folder QV_BENCH_DIR names; made
// when missing.
inline std::filesystem::path bench_dir(const std::string& name) {
  const char* env = std::getenv("QV_BENCH_DIR");
  std::filesystem::path dir =
      env ? std::filesystem::path(env) : std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace qv::testsupport
