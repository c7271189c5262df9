// Waiting in widget tests: the event loop turns until a condition holds,
// with a bound, never a sleep and a check; or for a short fixed time, to see
// that nothing more happens.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <functional>

namespace qv::testsupport {

// True when `done` became true within `ms` milliseconds of turning the event loop.
inline bool wait_for(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Turns the event loop for `ms` milliseconds: for checks that something did
// not happen (a second replot, a second append).
inline void settle(int ms = 60) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace qv::testsupport
