#include "qt/common/guarded.h"

#include <string>

#include "core/app/app_log.h"

namespace qv {

void report_uncaught(std::string_view what) noexcept {
  try {
    append_log(std::string("❌ Uncaught exception: ") + std::string(what));
  } catch (...) {
  }
}

}  // namespace qv
