// The guard at slot and event edges: an escaping exception is reported once,
// naming the guard's call site, and the program carries on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <stdexcept>

#include "core/app/uncaught.h"
#include "qt/common/guarded.h"
#include "support/capture_stderr.h"
#include "support/qt/wait_for.h"

namespace qv {
namespace {

class GuardTest : public ::testing::Test {
 protected:
  GuardTest() {
    uncaught::register_main_window([this](std::string_view m) { logged_.emplace_back(m); });
  }
  ~GuardTest() override { uncaught::unregister_for_tests(); }

  std::vector<std::string> logged_;
  testsupport::CaptureStderr err_;
};

TEST_F(GuardTest, AnEscapingExceptionIsReportedUnderTheGuardsCallSite) {
  const int line = __LINE__ + 1;
  EXPECT_FALSE(guarded([] { throw std::runtime_error("boom"); }));
  ASSERT_EQ(logged_.size(), 1u);
  const std::string& msg = logged_[0];
  EXPECT_TRUE(
      msg.starts_with("❌ Uncaught exception:\nTraceback (most recent call last):\n  File \""))
      << msg;
  EXPECT_NE(msg.find("test_guarded.cpp\", line " + std::to_string(line) + ", in "),
            std::string::npos)
      << msg;
  EXPECT_TRUE(msg.ends_with("\nstd::runtime_error: boom\n")) << msg;
  // The same report, without the first line, on the error stream.
  EXPECT_EQ(err_.text(), msg.substr(std::string("❌ Uncaught exception:\n").size()));

  int ran = 0;
  EXPECT_TRUE(guarded([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(logged_.size(), 1u);
}

TEST_F(GuardTest, AGuardedTimerCallbackKeepsTheEventLoopRunning) {
  int after = 0;
  QTimer::singleShot(0, qApp, guard([] { throw std::logic_error("in a timer"); }));
  QTimer::singleShot(0, qApp, guard([&] { ++after; }));
  testsupport::wait_for([&] { return after == 1; });
  EXPECT_EQ(after, 1);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_TRUE(logged_[0].ends_with("\nstd::logic_error: in a timer\n"));
}

TEST_F(GuardTest, ArgumentsReachTheGuardedSlot) {
  int got = 0;
  auto slot = guard([&](int v, const QString& s) { got = v + s.size(); });
  slot(40, QString("ab"));
  EXPECT_EQ(got, 42);
}

}  // namespace
}  // namespace qv
