// The guard at every edge where an exception must not pass: a Qt slot, a
// timer callback, an event handler, the body of a thread. An exception that
// escapes the guarded code is logged through the application log as
// "❌ Uncaught exception: <message>" and the program carries on.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

namespace qv {

// Logs "❌ Uncaught exception: <what>". Never throws.
void report_uncaught(std::string_view what) noexcept;

// Runs `f()`; true when it returned, false when it threw (the exception is
// then reported and swallowed).
template <class F>
bool guarded(F&& f) noexcept {
  try {
    std::forward<F>(f)();
    return true;
  } catch (const std::exception& e) {
    report_uncaught(e.what());
  } catch (...) {
    report_uncaught("unknown exception");
  }
  return false;
}

// A callable for connect() and timers: runs `f` with the same arguments
// inside `guarded`.
template <class F>
auto guard(F f) {
  return [f = std::move(f)](auto&&... args) mutable noexcept {
    guarded([&] { f(std::forward<decltype(args)>(args)...); });
  };
}

}  // namespace qv
