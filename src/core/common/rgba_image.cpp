#include "core/common/rgba_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <stdexcept>

namespace qv::rgba_image {

namespace {

// ---- PNG ----

void on_png_error(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void on_png_warning(png_structp, png_const_charp) {}

void append_bytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}
void no_flush(png_structp) {}

// ---- Lanczos ----

constexpr double SUPPORT = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= M_PI;
  return std::sin(x) / x;
}
double lanczos(double x) {
  return (x > -SUPPORT && x < SUPPORT) ? sinc(x) * sinc(x / SUPPORT) : 0.0;
}

struct Taps {
  int first;
  std::vector<double> weights;
};

// Filter taps of each output pixel along one axis of `in` samples.
std::vector<Taps> taps_for(int in, int out) {
  std::vector<Taps> all(out);
  const double scale = static_cast<double>(in) / out;
  const double filter_scale = std::max(1.0, scale);
  const double support = SUPPORT * filter_scale;
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int hi = std::min(in, static_cast<int>(std::ceil(centre + support)));
    Taps t{lo, {}};
    double sum = 0.0;
    for (int j = lo; j < hi; ++j) {
      const double w = lanczos((j + 0.5 - centre) / filter_scale);
      t.weights.push_back(w);
      sum += w;
    }
    if (sum != 0.0)
      for (double& w : t.weights) w /= sum;
    all[i] = std::move(t);
  }
  return all;
}

std::uint8_t clamp_byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

std::optional<RgbaImage> decode_png(std::string_view bytes, std::uint64_t max_pixels) {
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  if (static_cast<std::uint64_t>(image.width) * image.height > max_pixels) {
    png_image_free(&image);
    return std::nullopt;
  }
  RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  try {
    out.pixels.resize(PNG_IMAGE_SIZE(image));
  } catch (...) {
    png_image_free(&image);
    return std::nullopt;
  }
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

std::string encode_png(const RgbaImage& image, int level) {
  if (!image.valid() || image.width == 0 || image.height == 0)
    throw std::invalid_argument("encode_png: pixels do not match the image size");
  std::string out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (!png) throw std::runtime_error("encode_png: libpng could not start");
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(image.height);
  for (int y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.at(0, y));
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    throw std::runtime_error("encode_png: libpng failed");
  }
  png_set_write_fn(png, &out, append_bytes, no_flush);
  png_set_compression_level(png, std::clamp(level, 0, 9));
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

RgbaImage resize_lanczos(const RgbaImage& image, int width, int height) {
  RgbaImage out;
  out.width = std::max(0, width);
  out.height = std::max(0, height);
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  if (out.pixels.empty() || image.width == 0 || image.height == 0) return out;

  // Premultiplied doubles, then the two passes: rows first, then columns.
  const int w0 = image.width, h0 = image.height;
  std::vector<double> pre(static_cast<std::size_t>(w0) * h0 * 4);
  for (std::size_t i = 0; i < pre.size(); i += 4) {
    const double a = image.pixels[i + 3] / 255.0;
    for (int c = 0; c < 3; ++c) pre[i + c] = image.pixels[i + c] * a;
    pre[i + 3] = image.pixels[i + 3];
  }
  const auto hx = taps_for(w0, out.width);
  std::vector<double> mid(static_cast<std::size_t>(out.width) * h0 * 4, 0.0);
  for (int y = 0; y < h0; ++y) {
    for (int x = 0; x < out.width; ++x) {
      double* dst = &mid[(static_cast<std::size_t>(y) * out.width + x) * 4];
      const auto& t = hx[x];
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const double* src = &pre[(static_cast<std::size_t>(y) * w0 + t.first + k) * 4];
        for (int c = 0; c < 4; ++c) dst[c] += t.weights[k] * src[c];
      }
    }
  }
  const auto vy = taps_for(h0, out.height);
  for (int y = 0; y < out.height; ++y) {
    const auto& t = vy[y];
    for (int x = 0; x < out.width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const double* src = &mid[(static_cast<std::size_t>(t.first + k) * out.width + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * src[c];
      }
      std::uint8_t* dst = &out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 4];
      const double a = std::clamp(acc[3], 0.0, 255.0);
      dst[3] = clamp_byte(a);
      for (int c = 0; c < 3; ++c) dst[c] = a > 0.0 ? clamp_byte(acc[c] / (a / 255.0)) : 0;
    }
  }
  return out;
}

}  // namespace qv::rgba_image
