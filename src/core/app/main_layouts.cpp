#include "core/app/main_layouts.h"

#include "core/common/pyfmt.h"

namespace qv::main_layouts {

std::string normalize_layout(std::string_view name) {
  const std::string wanted = pyfmt::casefold(pyfmt::strip(name));
  for (std::string_view layout : LAYOUTS) {
    if (pyfmt::casefold(layout) == wanted) return std::string(layout);
  }
  return std::string(LAYOUT_CLASSIC);
}

std::pair<std::string, std::string> summary_parts(std::string_view text) {
  constexpr std::string_view bullet = "•";
  const auto cut = text.find(bullet);
  if (cut == std::string_view::npos) return {pyfmt::strip(text), ""};
  return {pyfmt::strip(text.substr(0, cut)), pyfmt::strip(text.substr(cut + bullet.size()))};
}

}  // namespace qv::main_layouts
