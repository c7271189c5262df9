// The toolkit's side of the logos: the icon, customer logos in any format
// the toolkit reads, and the branding band painted on a title page.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <fstream>
#include <map>

#include "qt/app/app_logo_qt.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string jpeg_of(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(c);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPG");
  return bytes.toStdString();
}

TEST(LogoQt, TheProgramIconLoads) {
  const auto icon = get_logo_icon();
  ASSERT_TRUE(icon);
  EXPECT_FALSE(icon->isNull());
  EXPECT_EQ(icon->pixmap(256, 256).size(), QSize(256, 256));
}

TEST(LogoQt, AJpegCustomerLogoIsNormalisedIntoPng) {
  testsupport::TempDir tmp;
  const fs::path src = tmp / "client.jpg";
  std::ofstream(src, std::ios::binary) << jpeg_of(1000, 400, QColor(0, 90, 200));
  fs::create_directories(tmp / "proj");
  std::map<std::string, Json> settings;
  app_logo::LogoProject project{tmp / "proj" / "p.db",
                                [&](const std::string& k) { return settings[k]; },
                                [&](const std::string& k, const Json& v) { settings[k] = v; }};
  const auto r = app_logo::set_customer_logos(&project, {src.string()}, decode_image_qt);
  ASSERT_EQ(r.paths.size(), 1u);
  EXPECT_EQ(r.paths[0].filename(), "customer_logo_1.png");
  const auto arrays = app_logo::get_customer_logo_arrays(&project);
  ASSERT_EQ(arrays.size(), 1u);
  EXPECT_EQ(arrays[0].width, 825);
  EXPECT_EQ(arrays[0].height, 330);
  const auto* centre = arrays[0].at(400, 160);
  EXPECT_NEAR(centre[2], 200, 6);
  EXPECT_EQ(centre[3], 255);
  EXPECT_EQ(decode_image_qt("not an image"), std::nullopt);
}

TEST(LogoQt, TheBandPaintsEachLogoOnALightPlate) {
  // An A4 portrait page with a dark banner.
  QImage page(420, 594, QImage::Format_ARGB32);
  page.fill(QColor("#0b1f33"));
  app_logo::LogoArray red{40, 16, {}};
  for (int i = 0; i < 40 * 16; ++i) red.pixels.insert(red.pixels.end(), {220, 20, 20, 255});
  app_logo::LogoArray broken{10, 10, {1, 2, 3}};
  double end = 0;
  {
    QPainter p(&page);
    end = draw_customer_branding_band(p, page.size(), {broken, red});
  }
  EXPECT_NEAR(end, 0.35211, 1e-3);  // the broken one left out, the row closed up
  // Figure fractions from the bottom: the logo spans x 0.175..0.334, y 0.845..0.890.
  auto px = [&](double fx, double fy) {
    return page.pixelColor(static_cast<int>(fx * 420), static_cast<int>((1 - fy) * 594));
  };
  EXPECT_EQ(px(0.25, 0.8675), QColor(220, 20, 20));
  const QColor plate = px(0.25, 0.8415);  // inside the plate, below the logo
  EXPECT_GT(plate.red() + plate.green() + plate.blue(), 3 * 220);
  EXPECT_EQ(px(0.25, 0.80), QColor("#0b1f33"));

  QImage light(420, 594, QImage::Format_ARGB32);
  light.fill(QColor("#0b1f33"));
  {
    QPainter p(&light);
    draw_customer_branding_band(p, light.size(), {red}, 0.175, 0.845, 0.045, 0.018, false);
  }
  EXPECT_EQ(light.pixelColor(105, static_cast<int>((1 - 0.8415) * 594)), QColor("#0b1f33"));
}

}  // namespace
}  // namespace qv
