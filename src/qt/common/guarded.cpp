#include "qt/common/guarded.h"

#include "core/app/uncaught.h"

namespace qv {

void report_uncaught(std::exception_ptr error, const std::source_location& where) noexcept {
  std::string at;
  try {
    at = uncaught::where_of(where.file_name(), where.line(), where.function_name());
  } catch (...) {
  }
  uncaught::log_uncaught(error, at);
}

}  // namespace qv
