#include "qt/common/window_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace qv {

QSize fitted_window_size(QSize preferred, QRect available, double fraction) {
  const int w = std::min(preferred.width(), static_cast<int>(available.width() * fraction));
  const int h = std::min(preferred.height(), static_cast<int>(available.height() * fraction));
  return {w, h};
}

void fit_window_to_screen(QWidget* window, int preferred_w, int preferred_h, double fraction) {
  QScreen* screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) {
    window->resize(preferred_w, preferred_h);
    return;
  }
  const QRect available = screen->availableGeometry();
  window->resize(fitted_window_size({preferred_w, preferred_h}, available, fraction));
  QRect frame = window->frameGeometry();
  frame.moveCenter(available.center());
  window->move(frame.topLeft());
}

}  // namespace qv
