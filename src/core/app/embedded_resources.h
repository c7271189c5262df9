// The data compiled into the program (cmake/QvEmbed.cmake): the program's
// logo in its two sizes and the two pieces of the in-app manual.
#pragma once

#include <string_view>

namespace qv::embedded {

std::string_view logo_ui_png();      // resources/logo/quorvane_logo_256.png
std::string_view logo_report_png();  // resources/logo/quorvane_logo_512.png
std::string_view manual_head_md();   // resources/manual/manual_head.md
std::string_view manual_tail_md();   // resources/manual/manual_tail.md

}  // namespace qv::embedded
