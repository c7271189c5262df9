// Waits, running the event loop, until a condition holds or a bound passes:
// the way widget tests wait for timers and deferred calls, never sleeping
// and then checking.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace qv::testsupport {

// True as soon as `condition` holds; false when `timeout_ms` passed first.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (condition() || clock.elapsed() > timeout_ms) loop.quit();
  });
  if (condition()) return true;
  tick.start(1);
  loop.exec();
  return condition();
}

}  // namespace qv::testsupport
