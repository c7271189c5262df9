// Filesystem verdicts and bounded probes: a drive that does not answer is a
// stall, never an absent file, and a caller never waits past its time-out.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/processing/fs_inventory.h"
#include "support/gate.h"
#include "support/temp_dir.h"

namespace qv::fs_inventory {
namespace {

using testsupport::Gate;
using testsupport::TempDir;

TEST(FsVerdicts, EveryOsErrorGetsExactlyOneVerdict) {
  struct Case {
    std::optional<int> err;
    std::optional<int> winerror;
    std::optional<std::string_view> platform;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {ENOENT, std::nullopt, std::nullopt, ABSENT},
      {ENOTDIR, std::nullopt, std::nullopt, ABSENT},
      {ESTALE, std::nullopt, std::nullopt, STALL},
      {EIO, std::nullopt, std::nullopt, STALL},
      {ETIMEDOUT, std::nullopt, std::nullopt, STALL},
      {ENAMETOOLONG, std::nullopt, std::nullopt, PERMANENT},
      {ELOOP, std::nullopt, std::nullopt, PERMANENT},
      {EACCES, std::nullopt, std::nullopt, CONFIG},
      {EACCES, std::nullopt, "darwin", CONFIG},
      {EPERM, std::nullopt, "linux", CONFIG},
      {EACCES, std::nullopt, "win32", STALL},
      // Unrecognised or missing numbers are stalls, never absence.
      {std::nullopt, std::nullopt, std::nullopt, STALL},
      {ENOSPC, std::nullopt, std::nullopt, STALL},
      // The Windows code is looked at first.
      {ENOENT, 121, std::nullopt, STALL},
      {ENOENT, 5, std::nullopt, ABSENT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_oserror(OsError{c.err, c.winerror}, c.platform), c.expected)
        << "errno " << c.err.value_or(-1) << " winerror " << c.winerror.value_or(-1);
  }
}

TEST(FsVerdicts, NamesThePlatformLacksAreSkipped) {
  EXPECT_EQ(_errno_set({"ENOENT", "ENOSUCHNAME"}), std::set<int>{ENOENT});
  EXPECT_EQ(_ABSENT_ERRNOS(), (std::set<int>{ENOENT, ENOTDIR}));
  // Filesystem library errors carry their number into the classification.
  const std::filesystem::filesystem_error fe("x",
                                             std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(classify_oserror(os_error_of(fe)), CONFIG);
  EXPECT_EQ(classify_oserror(os_error_of(std::runtime_error("no number"))), STALL);
}

TEST(BoundedCall, ReturnsAndRethrowsWhatTheCallDid) {
  const long long before = leaked_probe_count();
  EXPECT_EQ(_call_with_timeout([] { return 42; }, 5.0), 42);
  // The call's own operating-system time-out is its failure, not the end of the wait.
  try {
    _call_with_timeout([]() -> int { throw std::system_error(ETIMEDOUT, std::generic_category()); },
                       5.0);
    FAIL() << "the call's error was swallowed";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ETIMEDOUT);
  }
  EXPECT_EQ(leaked_probe_count(), before);
}

TEST(BoundedCall, SizeProbeAnswersFromTheDrive) {
  TempDir dir;
  const auto empty = (dir / "empty.segd").string();
  std::ofstream(empty).close();
  const auto five = (dir / "five.segd").string();
  std::ofstream(five) << "12345";
  EXPECT_EQ(probe_size(empty), (SizeProbe{"ok", 0}));
  EXPECT_EQ(probe_size(five), (SizeProbe{"ok", 5}));
  EXPECT_EQ(probe_size((dir / "gone.segd").string()), (SizeProbe{"absent", std::nullopt}));
  EXPECT_EQ(probe_size(five + "/below"), (SizeProbe{"absent", std::nullopt}));
  const auto denied = [](const std::string&) -> std::int64_t {
    throw std::system_error(EACCES, std::generic_category());
  };
  EXPECT_EQ(probe_size(five, 5.0, denied), (SizeProbe{"config", std::nullopt}));
}

TEST(BoundedCall, AHungDriveIsUnknownAndCountedNeverAbsent) {
  auto gate = Gate::make();
  const long long before = leaked_probe_count();
  const auto hung = [gate](const std::string&) -> std::int64_t {
    gate->wait();
    throw std::system_error(ENOENT, std::generic_category());  // what it says late is dropped
  };
  EXPECT_EQ(probe_size("/share/shot.segd", 0.05, hung), (SizeProbe{"unknown", std::nullopt}));
  EXPECT_EQ(leaked_probe_count(), before + 1);
  gate->open();
  // The abandoned call has returned; the count never goes back.
  ASSERT_TRUE(testsupport::wait_until([&] { return gate->waiting() == 0; }));
  EXPECT_EQ(
      probe_size("/share/shot.segd", 5.0, [](const std::string&) -> std::int64_t { return 7; }),
      (SizeProbe{"ok", 7}));
  EXPECT_EQ(leaked_probe_count(), before + 1);
}

TEST(BoundedCall, TwoStuckCallsMakeEveryLaterProbeWaitItsTimeOut) {
  TempDir dir;
  const auto healthy = (dir / "a.segd").string();
  std::ofstream(healthy) << "x";
  auto gate = Gate::make();
  const long long before = leaked_probe_count();
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(_call_with_timeout([gate] { gate->wait(); }, 0.01), StallTimeout);
  }
  ASSERT_TRUE(gate->wait_for_waiters(2));
  // Queued behind two hung calls, a probe of a healthy local file times out too.
  EXPECT_EQ(probe_size(healthy, 0.05), (SizeProbe{"unknown", std::nullopt}));
  EXPECT_EQ(probe_mtimes({healthy}, 0.05), std::nullopt);
  EXPECT_EQ(leaked_probe_count(), before + 4);
  gate->open();
  EXPECT_EQ(probe_size(healthy, 5.0), (SizeProbe{"ok", 1}));
}

TEST(BoundedCall, ModificationTimesAreAllOrNothing) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) {
    paths.push_back((dir / ("f" + std::to_string(i) + ".segd")).string());
    std::ofstream(paths.back()) << i;
  }
  const auto all = probe_mtimes(paths);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 10u);
  EXPECT_GT(all->at(paths[3]), 1.0e9);
  std::filesystem::remove(paths[6]);
  EXPECT_EQ(probe_mtimes(paths), std::nullopt) << "an order guessed from nine files is no order";
  EXPECT_EQ(probe_mtimes({}), (std::map<std::string, double>{}));
}

}  // namespace
}  // namespace qv::fs_inventory
