// A customer logo is a file the crew picks: any bytes must decode to an
// image or to nothing, and a decoded one must shrink and encode again,
// never crash or take unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app/app_logo.h"
#include "core/common/rgba_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto image = rgba_image::decode_png(bytes, 1u << 20);
  if (!image) return 0;
  if (!image->valid()) std::abort();
  if (image->width == 0 || image->height == 0) return 0;
  const auto [w, h] = app_logo::stored_logo_size(image->width, image->height);
  if (w > app_logo::LOGO_MAX_W || h > app_logo::LOGO_TARGET_H) std::abort();
  const auto small = rgba_image::resize_lanczos(*image, w, h);
  const auto again = rgba_image::decode_png(rgba_image::encode_png(small));
  if (!again || again->width != w || again->height != h || again->pixels != small.pixels)
    std::abort();
  return 0;
}
