// RGBA images without the toolkit: 8-bit red, green, blue and alpha per
// pixel, row 0 at the top (the shape NumPy gives an RGBA picture: rows ×
// columns × 4). PNG reading and writing through libpng, and Lanczos
// resampling as Pillow does it, for logos and report rasters. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::rgba_image {

struct RgbaImage {
  int width = 0;                     // columns
  int height = 0;                    // rows
  std::vector<std::uint8_t> pixels;  // height × width × 4, row-major

  bool valid() const {
    return width >= 0 && height >= 0 &&
           pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  }
  const std::uint8_t* at(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

// Images above this many pixels are refused before any memory is taken for
// them (a logo of 64 Mpx is already 256 MB of RGBA).
inline constexpr std::uint64_t MAX_PIXELS = 64ull * 1024 * 1024;

// Any PNG (palette, grey, 16-bit, with or without alpha) as RGBA; nullopt
// when the bytes are not a PNG libpng can read, or it has more than
// `max_pixels` pixels.
std::optional<RgbaImage> decode_png(std::string_view bytes, std::uint64_t max_pixels = MAX_PIXELS);

// The PNG file of `image`: colour type 6 (RGBA), 8 bits, not interlaced,
// compressed at `level` (9, the smallest file, by default). Throws
// std::invalid_argument for an image whose pixels do not match its size.
std::string encode_png(const RgbaImage& image, int level = 9);

// `image` resampled to width × height with a Lanczos filter (a = 3, its
// support widened by the scale when shrinking) on premultiplied alpha, so
// transparent pixels lend no colour to their neighbours.
RgbaImage resize_lanczos(const RgbaImage& image, int width, int height);

}  // namespace qv::rgba_image
