// Waiting in widget tests: run the event loop until a condition holds (with
// a bound, never a bare sleep), or for a fixed short time to see that
// nothing more happens.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <functional>

namespace qv::testsupport {

// True once `done` holds; false when `seconds` pass first.
inline bool wait_for(const std::function<bool()>& done, double seconds = 10.0) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > seconds * 1000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Runs the event loop for `ms`: for checks that something did not happen.
inline void settle(int ms = 60) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace qv::testsupport
