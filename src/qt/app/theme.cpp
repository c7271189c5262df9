#include "qt/app/theme.h"

#include <QApplication>
#include <QSettings>
#include <QWidget>
#include <memory>
#include <stdexcept>

#include "core/app/themes.h"

namespace qv {
namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

QColor token(const ThemeTokens& tokens, std::string_view name) {
  auto it = tokens.find(name);
  if (it == tokens.end())
    throw std::out_of_range("no theme token named '" + std::string(name) + "'");
  return QColor(QString::fromStdString(it->second));
}

// The per-user store, or `given` when there is one.
template <class F>
auto with_settings(QSettings* given, F&& f) {
  if (given) return f(*given);
  QSettings own(UI_SETTINGS_ORG, UI_SETTINGS_APP);
  return f(own);
}

}  // namespace

QPalette build_theme_palette(const ThemeTokens& tokens) {
  struct Role {
    QPalette::ColorRole role;
    std::string_view normal;
    std::string_view disabled;
  };
  static constexpr Role ROLES[] = {
      {QPalette::Window, "bg", "bg"},
      {QPalette::WindowText, "text", "muted"},
      {QPalette::Base, "input", "input"},
      {QPalette::AlternateBase, "surface2", "surface2"},
      {QPalette::Text, "text", "muted"},
      {QPalette::Button, "surface2", "surface2"},
      {QPalette::ButtonText, "text", "muted"},
      {QPalette::Highlight, "sel", "sel"},
      {QPalette::HighlightedText, "text", "text"},
      {QPalette::ToolTipBase, "surface2", "surface2"},
      {QPalette::ToolTipText, "text", "text"},
      {QPalette::Link, "accent", "accent"},
      {QPalette::PlaceholderText, "muted", "muted"},
  };
  QPalette palette;
  for (const Role& r : ROLES) {
    const QColor normal = token(tokens, r.normal);
    const QColor disabled = token(tokens, r.disabled);
    palette.setColor(QPalette::Active, r.role, normal);
    palette.setColor(QPalette::Inactive, r.role, normal);
    palette.setColor(QPalette::Disabled, r.role, disabled);
  }
  return palette;
}

void apply_app_theme(const QString& name, bool save) {
  const std::string_view effective = themes::set_current_theme(name.toStdString());
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    app->setStyleSheet(QString::fromStdString(themes::stylesheet(effective)));
    const ThemeTokens& tokens = themes::tokens_of(effective);
    try {
      QApplication::setPalette(build_theme_palette(tokens));
    } catch (...) {
      // The previous palette stays.
    }
    try {
      for (QWidget* w : QApplication::allWidgets()) {
        auto* figure = qobject_cast<plotkit::Figure*>(w);
        if (!figure) continue;
        try {
          plotkit::style_live_figure(*figure, tokens);
          figure->request_replot();
        } catch (...) {
          // This plot keeps its colours; the others are still restyled.
        }
      }
    } catch (...) {
    }
  }
  if (save) {
    try {
      QSettings settings(UI_SETTINGS_ORG, UI_SETTINGS_APP);
      settings.setValue("theme", qs(effective));
    } catch (...) {
    }
  }
}

QString get_saved_theme_name() {
  try {
    QSettings settings(UI_SETTINGS_ORG, UI_SETTINGS_APP);
    const QVariant v = settings.value("theme", qs(themes::DEFAULT_THEME));
    if (v.typeId() == QMetaType::QString && themes::is_theme(v.toString().toStdString()))
      return v.toString();
  } catch (...) {
  }
  return qs(themes::DEFAULT_THEME);
}

bool get_reduce_motion(QSettings* settings) {
  try {
    return with_settings(settings,
                         [](QSettings& s) { return s.value("reduce_motion", false).toBool(); });
  } catch (...) {
    return false;
  }
}

void set_reduce_motion(bool on, QSettings* settings) {
  try {
    with_settings(settings, [on](QSettings& s) {
      s.setValue("reduce_motion", on);
      return 0;
    });
  } catch (...) {
  }
}

ThemedFigureCanvas::ThemedFigureCanvas(QWidget* parent)
    : plotkit::Figure(parent, themes::theme_tokens()) {
  // Every replot passes here, so a figure its owner rebuilt since the last
  // one (titles, labels and ticks made anew) comes out in theme colours.
  connect(this, &QCustomPlot::beforeReplot, this, [this] { plotkit::style_live_figure(*this); });
}

}  // namespace qv
