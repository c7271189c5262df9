// Applying a theme to the whole application, and the two appearance choices
// that belong to the user rather than to a project: the theme's name and the
// reduce-motion flag, kept in the per-user settings of organisation
// "Velmora", application "ui".
//
// apply_app_theme sets the theme's stylesheet and palette on the application
// and recolours every plot on screen at once; the figures that the main
// program makes (FigureCanvas) also recolour themselves before every replot,
// so a figure rebuilt by its owner comes out in the theme's colours. Inline
// styles filled earlier through tstyle are not revisited. GUI thread only.
#pragma once

#include <QPalette>
#include <QString>

#include "core/app/theme_tokens.h"
#include "qt/common/plotkit.h"
#include "qt/common/ui_settings.h"

class QSettings;

namespace qv {

// Applies theme `name` (the default theme when it names none): the current
// theme, then, with an application object, its stylesheet, its palette (an
// error there keeps the previous palette) and every plot on screen (an error
// on one plot skips it). With `save`, stores the name under "theme"; a
// failure to store is silent.
void apply_app_theme(const QString& name, bool save = true);

// The stored "theme" when it names a theme exactly, else the default theme.
QString get_saved_theme_name();

// The stored "reduce_motion" flag (false when absent or unreadable), from
// `settings` or the per-user store.
bool get_reduce_motion(QSettings* settings = nullptr);
void set_reduce_motion(bool on, QSettings* settings = nullptr);

// The application palette of one token map; a missing token throws
// std::out_of_range.
QPalette build_theme_palette(const ThemeTokens& tokens);

// A figure that restyles itself with the current theme before every replot.
class ThemedFigureCanvas : public plotkit::Figure {
  Q_OBJECT
 public:
  explicit ThemedFigureCanvas(QWidget* parent = nullptr);
};

// The figure class the main program makes its canvases with.
using FigureCanvas = ThemedFigureCanvas;

}  // namespace qv
