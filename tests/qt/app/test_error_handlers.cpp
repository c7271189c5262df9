// The handlers that start-up installs: the toolkit's messages and the errors
// that escape the event loop reach the main window's log once it is
// registered, and the program carries on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <stdexcept>

#include "core/app/app_log.h"
#include "core/app/uncaught.h"
#include "qt/app/error_handlers.h"
#include "support/capture_stderr.h"
#include "support/qt/wait_for.h"

namespace qv {
namespace {

class HandlersTest : public ::testing::Test {
 protected:
  HandlersTest() { previous_ = qInstallMessageHandler(qt_message); }
  ~HandlersTest() override {
    qInstallMessageHandler(previous_);
    uncaught::unregister_for_tests();
  }
  void register_window() {
    uncaught::register_main_window([this](std::string_view m) { logged_.emplace_back(m); });
  }

  QtMessageHandler previous_ = nullptr;
  std::vector<std::string> logged_;
};

TEST_F(HandlersTest, ToolkitWarningsAndCriticalsAreLoggedWithTheirLabel) {
  testsupport::CaptureStderr err;
  register_window();
  qWarning("X");
  qCritical("the <b>raw</b> text, unfiltered");
  qDebug("debug");
  qInfo("info");
  ASSERT_EQ(logged_.size(), 2u);
  EXPECT_EQ(logged_[0], "⚠️ Qt warning: X");
  EXPECT_EQ(logged_[1], "❌ Qt critical: the <b>raw</b> text, unfiltered");
  // The log's rules class them by their text.
  EXPECT_EQ(app_log::infer_category(logged_[0]), "QC");
  EXPECT_EQ(app_log::infer_level(logged_[0]), "WARN");
  EXPECT_EQ(app_log::infer_category(logged_[1]), "ERROR");
  EXPECT_EQ(app_log::infer_level(logged_[1]), "ERROR");
  EXPECT_EQ(err.text(), "");  // the toolkit's own output is replaced
}

TEST_F(HandlersTest, BeforeRegistrationToolkitMessagesAppearNowhere) {
  testsupport::CaptureStderr err;
  qWarning("too early");
  qCritical("too early");
  EXPECT_TRUE(logged_.empty());
  EXPECT_EQ(err.text(), "");
}

TEST_F(HandlersTest, TheLabels) {
  EXPECT_EQ(qt_level_label(QtWarningMsg), "⚠️ Qt warning");
  EXPECT_EQ(qt_level_label(QtCriticalMsg), "❌ Qt critical");
  EXPECT_EQ(qt_level_label(QtFatalMsg), "❌ Qt fatal");
  EXPECT_EQ(qt_level_label(static_cast<QtMsgType>(99)), "Qt");
}

TEST_F(HandlersTest, AnExceptionOutOfASlotIsLoggedAndTheProgramRunsOn) {
  testsupport::CaptureStderr err;
  register_window();
  QPushButton start("▶ START");
  QObject::connect(&start, &QPushButton::clicked,
                   [] { throw std::runtime_error("no reference for this direction"); });
  start.show();
  // An operator's click, as the window system delivers it.
  const QPointF at = QRectF(start.rect()).center();
  QApplication::postEvent(
      &start, new QMouseEvent(QEvent::MouseButtonPress, at, start.mapToGlobal(at), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier));
  QApplication::postEvent(
      &start, new QMouseEvent(QEvent::MouseButtonRelease, at, start.mapToGlobal(at), Qt::LeftButton,
                              Qt::NoButton, Qt::NoModifier));
  int after = 0;
  QTimer::singleShot(0, &start, [&] { ++after; });
  testsupport::wait_for([&] { return after == 1; });
  EXPECT_EQ(after, 1);
  ASSERT_EQ(logged_.size(), 1u);
  const std::string report =
      "Traceback (most recent call last):\n  in QApplication::notify, delivering a "
      "MouseButtonRelease event to a QPushButton\nstd::runtime_error: no reference for this "
      "direction\n";
  EXPECT_EQ(logged_[0], "❌ Uncaught exception:\n" + report);
  EXPECT_EQ(err.text(), report);
}

TEST_F(HandlersTest, ALogThatFailsLosesTheMessageWithoutASecondError) {
  testsupport::CaptureStderr err;
  int calls = 0;
  uncaught::register_main_window([&](std::string_view) {
    ++calls;
    throw std::runtime_error("window going away");
  });
  EXPECT_NO_THROW(qWarning("lost"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(err.text(), "");
}

}  // namespace
}  // namespace qv
