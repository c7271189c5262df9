#include "core/app/uncaught.h"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <typeinfo>

namespace qv::uncaught {
namespace {

std::mutex g_mutex;
std::shared_ptr<const LogEntry> g_entry;  // guarded by g_mutex

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// "<type>: <message>" of one exception.
std::string last_line(std::exception_ptr error) {
  return type_name(error) + ": " + message_of(error) + "\n";
}

// The error a std::nested_exception carries (the one being handled when
// `error` was raised), if any.
std::exception_ptr earlier_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::nested_exception& n) {
    return n.nested_ptr();
  } catch (...) {
  }
  return nullptr;
}

void on_terminate() {
  if (std::exception_ptr error = std::current_exception()) {
    log_uncaught(error,
                 "in std::terminate: an exception left a thread or a function that must not throw");
  } else {
    std::cerr << "terminate called without an active exception" << std::endl;
  }
  std::abort();
}

}  // namespace

std::string where_of(std::string_view file, std::uint_least32_t line, std::string_view function) {
  return "File \"" + std::string(file) + "\", line " + std::to_string(line) + ", in " +
         std::string(function);
}

std::string message_of(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "an exception that is not a std::exception";
}

std::string type_name(std::exception_ptr error) {
  if (!error) return "unknown";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return demangle(typeid(e).name());
  } catch (...) {
    if (const std::type_info* t = abi::__cxa_current_exception_type()) return demangle(t->name());
  }
  return "unknown";
}

std::string error_report(std::exception_ptr error, std::string_view where) {
  std::string out;
  if (std::exception_ptr earlier = earlier_of(error)) {
    out += error_report(earlier, where);
    out += "\nDuring handling of the above exception, another exception occurred:\n\n";
  }
  out += std::string(REPORT_FIRST_LINE) + "\n";
  out += "  " + std::string(where) + "\n";
  out += last_line(error);
  return out;
}

void register_main_window(LogEntry entry) {
  auto shared = std::make_shared<const LogEntry>(std::move(entry));
  std::lock_guard lock(g_mutex);
  g_entry = std::move(shared);
}

std::shared_ptr<const LogEntry> registered_main_window() {
  std::lock_guard lock(g_mutex);
  return g_entry;
}

void unregister_for_tests() {
  std::lock_guard lock(g_mutex);
  g_entry.reset();
}

void log_uncaught(std::exception_ptr error, std::string_view where) noexcept {
  std::string report;
  try {
    report = error_report(error, where);
  } catch (...) {
    report = std::string(REPORT_FIRST_LINE) + "\n  (the report could not be built)\n";
  }
  try {
    if (auto entry = registered_main_window(); entry && *entry)
      (*entry)(std::string(LOG_PREFIX) + report);
  } catch (...) {
    // The log is going away; the error stream still gets the report.
  }
  try {
    std::cerr << report << std::flush;
  } catch (...) {
  }
}

void install_terminate_handler() { std::set_terminate(on_terminate); }

}  // namespace qv::uncaught
