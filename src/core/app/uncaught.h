// The last stop of an error that nothing handled: the program normally runs
// without a console, so such an error is reported in the main window's log as
// well as on the error stream.
//
// An error report reads as the operator's tooling expects it:
//
//   Traceback (most recent call last):
//     File "src/qt/app/x.cpp", line 42, in void qv::X::on_start()
//   std::runtime_error: the message
//
// (an error raised while another was being handled reports the earlier one
// first). log_uncaught always prints the report on the error stream and,
// once a main window has been registered, also hands "❌ Uncaught
// exception:\n" and the report to the window's log entry, whose own failure
// is swallowed. Before the registration, nothing reaches any log. Everything
// here may be called from any thread and never throws.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::uncaught {

inline constexpr std::string_view REPORT_FIRST_LINE = "Traceback (most recent call last):";
inline constexpr std::string_view LOG_PREFIX = "❌ Uncaught exception:\n";

// "File "<file>", line <n>, in <function>": the entry line of a call site.
std::string where_of(std::string_view file, std::uint_least32_t line, std::string_view function);

// The type of `error` as the report names it ("std::runtime_error"); the
// exception's dynamic type for anything derived from std::exception.
std::string type_name(std::exception_ptr error);

// The message of `error`: what() of a std::exception, else a sentence that
// says it had none.
std::string message_of(std::exception_ptr error);

// The report of `error` raised below the entry point `where` (one line
// without its indentation). Every line ends in a line break.
std::string error_report(std::exception_ptr error, std::string_view where);

// The registered main window's log entry: takes one message, may be called
// from any thread.
using LogEntry = std::function<void(std::string_view message)>;
// Registers the main window's log entry; set once at start-up and never
// cleared while the program runs.
void register_main_window(LogEntry entry);
// The registered entry, or nothing before the registration.
std::shared_ptr<const LogEntry> registered_main_window();
// Tests only: forgets the registration.
void unregister_for_tests();

// `_log_uncaught`: reports `error` in the registered window's log (when
// there is one) and on the error stream.
void log_uncaught(std::exception_ptr error, std::string_view where) noexcept;

// Installs the process-wide handler of errors that end the program
// (std::set_terminate): it reports the exception in flight, if any, through
// log_uncaught and then aborts as the default handler does.
void install_terminate_handler();

}  // namespace qv::uncaught
