// The toolkit's side of the logos: the program's icon, a decoder for every
// image format the toolkit reads (so a JPEG or BMP customer logo is
// normalised into PNG rather than copied raw), and the customer branding
// band painted onto a title page.
#pragma once

#include <QIcon>
#include <QSizeF>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app/app_logo.h"

class QPainter;

namespace qv {

// The UI logo as an icon; nullopt when it does not load. GUI thread, after
// the application object exists.
std::optional<QIcon> get_logo_icon();

// Any image the toolkit can read, as RGBA; nullopt when it cannot. Any thread.
std::optional<app_logo::LogoArray> decode_image_qt(std::string_view bytes);

// Paints up to three customer logos in a row on a page of `page` size whose
// positions are figure fractions from the bottom left (see
// app_logo::branding_band_layout), each on a light rounded plate when
// `on_dark`. A logo that is no valid image is left out. Returns the x
// reached after the logos and their gaps. The thread that paints the page.
double draw_customer_branding_band(QPainter& painter, QSizeF page,
                                   const std::vector<app_logo::LogoArray>& arrays, double x = 0.175,
                                   double y = 0.845, double height = 0.045, double gap = 0.018,
                                   bool on_dark = true);

}  // namespace qv
