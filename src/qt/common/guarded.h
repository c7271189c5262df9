// The guard at every edge where an exception must not pass: a Qt slot, a
// timer callback, an event handler, the body of a thread. An exception that
// escapes the guarded code goes to the uncaught-error handler
// (core/app/uncaught): its report, naming the guard's call site, is printed on
// the error stream and, once the main window is registered, logged as
// "❌ Uncaught exception:" followed by the report. The program carries on.
#pragma once

#include <exception>
#include <source_location>
#include <utility>

namespace qv {

// Reports `error`, raised below the call site `where`. Never throws.
void report_uncaught(std::exception_ptr error, const std::source_location& where) noexcept;

// Runs `f()`; true when it returned, false when it threw (the exception is
// then reported and swallowed).
template <class F>
bool guarded(F&& f, const std::source_location& where = std::source_location::current()) noexcept {
  try {
    std::forward<F>(f)();
    return true;
  } catch (...) {
    report_uncaught(std::current_exception(), where);
  }
  return false;
}

// A callable for connect() and timers: runs `f` with the same arguments
// inside `guarded`, reported under the place where guard() was called.
template <class F>
auto guard(F f, const std::source_location& where = std::source_location::current()) {
  return [f = std::move(f), where](auto&&... args) mutable noexcept {
    guarded([&] { f(std::forward<decltype(args)>(args)...); }, where);
  };
}

// The same for a slot that takes none of the signal's arguments (a click's
// checked flag, a timer's private argument).
template <class F>
auto guard0(F f, const std::source_location& where = std::source_location::current()) {
  return [f = std::move(f), where]() mutable noexcept { guarded(f, where); };
}

}  // namespace qv
