#include "qt/app/app_logo_qt.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cstring>

namespace qv {

namespace {

// The rounding of the plate, in figure fractions of the page's width.
constexpr double PLATE_ROUNDING = 0.008;
constexpr double PLATE_ALPHA = 0.92;

QImage to_qimage(const app_logo::LogoArray& a) {
  QImage img(a.width, a.height, QImage::Format_RGBA8888);
  for (int y = 0; y < a.height; ++y)
    std::memcpy(img.scanLine(y), a.at(0, y), static_cast<std::size_t>(a.width) * 4);
  return img;
}

}  // namespace

std::optional<QIcon> get_logo_icon() {
  try {
    const std::string bytes = app_logo::get_logo_bytes(false);
    QPixmap pixmap;
    if (!pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                             static_cast<uint>(bytes.size()), "PNG"))
      return std::nullopt;
    return QIcon(pixmap);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<app_logo::LogoArray> decode_image_qt(std::string_view bytes) {
  try {
    QImage img = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    if (img.isNull()) return std::nullopt;
    img = img.convertToFormat(QImage::Format_RGBA8888);
    app_logo::LogoArray out{img.width(), img.height(), {}};
    out.pixels.resize(static_cast<std::size_t>(img.width()) * img.height() * 4);
    for (int y = 0; y < img.height(); ++y)
      std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * img.width() * 4,
                  img.constScanLine(y), static_cast<std::size_t>(img.width()) * 4);
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

double draw_customer_branding_band(QPainter& painter, QSizeF page,
                                   const std::vector<app_logo::LogoArray>& arrays, double x,
                                   double y, double height, double gap, bool on_dark) {
  std::optional<double> ratio;
  if (page.width() > 0 && page.height() > 0) ratio = page.height() / page.width();
  std::vector<std::pair<int, int>> sizes;
  for (const auto& a : arrays)
    sizes.push_back(a.valid() ? std::pair{a.height, a.width} : std::pair{-1, -1});
  const auto band = app_logo::branding_band_layout(sizes, ratio, x, y, height, gap, on_dark);
  const double W = page.width() > 0 ? page.width() : 1.0;
  const double H = page.height() > 0 ? page.height() : W * app_logo::A4_PORTRAIT_RATIO;
  // Figure fractions from the bottom left to the painter's pixels.
  auto to_px = [&](double fx, double fy, double fw, double fh) {
    return QRectF(fx * W, (1.0 - fy - fh) * H, fw * W, fh * H);
  };
  for (const auto& p : band.logos) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (p.plate) {
      QColor white(Qt::white);
      white.setAlphaF(PLATE_ALPHA);
      painter.setPen(Qt::NoPen);
      painter.setBrush(white);
      const double r = PLATE_ROUNDING * W;
      painter.drawRoundedRect(to_px(p.plate_x, p.plate_y, p.plate_w, p.plate_h), r, r);
    }
    const auto& a = arrays[p.index];
    if (a.width > 0 && a.height > 0) painter.drawImage(to_px(p.x, p.y, p.w, p.h), to_qimage(a));
    painter.restore();
  }
  return band.x_end;
}

}  // namespace qv
