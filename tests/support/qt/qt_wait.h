// Waiting in a widget test for a condition that another thread or a queued
// event brings about, with the event loop running meanwhile.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <functional>

namespace qv::testsupport {

// True as soon as `done()` holds; false when `seconds` pass first.
inline bool wait_for(const std::function<bool()>& done, double seconds = 20.0) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > seconds * 1000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace qv::testsupport
