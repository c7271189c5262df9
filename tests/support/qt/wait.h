// Waiting in widget tests: runs the event loop until a condition holds, for
// a bounded time, so a test waits for what it needs and never for a guess.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <thread>

namespace qv::testsupport {

// True once `done` holds; false when `ms` ran out first.
inline bool wait_until(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Results posted from other threads need a moment to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qv::testsupport
