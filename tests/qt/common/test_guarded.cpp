// The guard at slot and event edges: an escaping exception is logged once
// with its message and the program carries on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <stdexcept>

#include "core/app/app_log.h"
#include "qt/common/guarded.h"

namespace qv {
namespace {

class GuardTest : public ::testing::Test {
 protected:
  GuardTest() {
    log_ = std::make_shared<AppLog>();
    log_->attach_screen({});
    install_app_log(log_);
  }
  ~GuardTest() override { install_app_log(nullptr); }
  std::string said() { return log_->take_screen_block().value_or(""); }

  std::shared_ptr<AppLog> log_;
};

TEST_F(GuardTest, AnEscapingExceptionIsLoggedAndSwallowed) {
  EXPECT_FALSE(guarded([] { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(said().ends_with("] ❌ Uncaught exception: boom"));
  EXPECT_FALSE(guarded([] { throw 42; }));
  EXPECT_TRUE(said().ends_with("] ❌ Uncaught exception: unknown exception"));
  int ran = 0;
  EXPECT_TRUE(guarded([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(said(), "");
}

TEST_F(GuardTest, AGuardedTimerCallbackKeepsTheEventLoopRunning) {
  int after = 0;
  QTimer::singleShot(0, qApp, guard([] { throw std::logic_error("in a timer"); }));
  QTimer::singleShot(0, qApp, guard([&] { ++after; }));
  for (int i = 0; i < 100 && after == 0; ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(after, 1);
  EXPECT_TRUE(said().ends_with("] ❌ Uncaught exception: in a timer"));
}

TEST_F(GuardTest, ArgumentsReachTheGuardedSlot) {
  int got = 0;
  auto slot = guard([&](int v, const QString& s) { got = v + s.size(); });
  slot(40, QString("ab"));
  EXPECT_EQ(got, 42);
}

}  // namespace
}  // namespace qv
