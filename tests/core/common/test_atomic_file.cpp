// Whole-file replacement: the target holds the old bytes or the new ones,
// never a temporary is left behind, and a failure says so.
#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "core/common/atomic_file.h"
#include "support/temp_dir.h"

namespace qv::atomic_file {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
  testsupport::TempDir dir;
  for (Sync sync : {Sync::flush, Sync::no_flush}) {
    write(dir / "a.json", std::string("first\0x", 7), sync);
    EXPECT_EQ(slurp(dir / "a.json"), std::string("first\0x", 7));
    write(dir / "a.json", "", sync);
    EXPECT_EQ(slurp(dir / "a.json"), "");
    EXPECT_EQ(entries(dir.path()), 1u);
  }
}

TEST(AtomicFile, UncommittedWriterLeavesTheTargetAlone) {
  testsupport::TempDir dir;
  write(dir / "a.npy", "old");
  {
    Writer w(dir / "a.npy");
    w.append("new, but never committed");
    EXPECT_EQ(entries(dir.path()), 2u);  // the temporary beside the target
  }
  EXPECT_EQ(slurp(dir / "a.npy"), "old");
  EXPECT_EQ(entries(dir.path()), 1u);

  Writer w(dir / "a.npy");
  w.append("ne");
  w.append("w");
  w.commit();
  EXPECT_EQ(slurp(dir / "a.npy"), "new");
  EXPECT_THROW(w.append("x"), std::logic_error);
}

TEST(AtomicFile, FailuresThrowAndChangeNothing) {
  testsupport::TempDir dir;
  EXPECT_THROW(write(dir / "missing" / "a.txt", "x"), std::system_error);
  // A folder where the target should be: the rename fails, no temporary stays.
  fs::create_directory(dir / "taken");
  fs::create_directory(dir / "taken" / "inside");
  EXPECT_THROW(write(dir / "taken", "x"), std::system_error);
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace qv::atomic_file
