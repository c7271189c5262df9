// Window fitting: every window opens at a size of its own choosing, kept
// within a fraction of the screen's available area (what task bars, docks and
// panels leave free) and centred on it. GUI thread only.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace qv {

inline constexpr double WINDOW_SCREEN_FRACTION = 0.94;

// The smaller of each preferred dimension and the available one times
// `fraction`, truncated toward zero. No lower bound: a small screen gets the
// fraction even below the preferred size.
QSize fitted_window_size(QSize preferred, QRect available,
                         double fraction = WINDOW_SCREEN_FRACTION);

// Sizes `window` (a top-level widget) with fitted_window_size on the screen it
// is on (the primary screen when it is on none) and centres its frame on the
// available area. Without any screen, the window gets its preferred size and
// stays where it is.
void fit_window_to_screen(QWidget* window, int preferred_w, int preferred_h,
                          double fraction = WINDOW_SCREEN_FRACTION);

}  // namespace qv
