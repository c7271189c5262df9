// Applying a theme: the stylesheet, palette and plots of the whole
// application, the stored choice, and the reduce-motion flag.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <stdexcept>

#include "core/app/themes.h"
#include "qt/app/theme.h"
#include "support/qt/wait_for.h"

namespace qv {
namespace {

using plotkit::Axes;
using plotkit::Figure;

class ThemeTest : public ::testing::Test {
 protected:
  ThemeTest() { store().clear(); }
  ~ThemeTest() override {
    apply_app_theme(QString::fromUtf8(themes::DEFAULT_THEME), false);
    store().clear();
  }
  static QSettings& store() {
    static QSettings s(UI_SETTINGS_ORG, UI_SETTINGS_APP);
    s.sync();
    return s;
  }
  static QVariant stored(const char* key) {
    QSettings s(UI_SETTINGS_ORG, UI_SETTINGS_APP);
    return s.value(key);
  }
};

TEST_F(ThemeTest, ANameThatIsNoThemeAppliesAndStoresTheDefault) {
  apply_app_theme("Arctic Light");
  apply_app_theme("No Such Theme");
  EXPECT_EQ(themes::current_theme(), "Deep Slate");
  EXPECT_EQ(themes::theme_tokens().at("bg"), "#14181d");
  EXPECT_EQ(stored("theme").toString(), "Deep Slate");
  EXPECT_EQ(qApp->styleSheet().toStdString(), themes::stylesheet("Deep Slate"));
  EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Window), QColor("#14181d"));
}

TEST_F(ThemeTest, ApplyingWithoutSavingLeavesTheStoredNameAlone) {
  apply_app_theme("Ocean Petrel");
  apply_app_theme("Arctic Light", false);
  EXPECT_EQ(themes::current_theme(), "Arctic Light");
  EXPECT_EQ(qApp->styleSheet().toStdString(), themes::stylesheet("Arctic Light"));
  EXPECT_EQ(stored("theme").toString(), "Ocean Petrel");
  EXPECT_EQ(get_saved_theme_name(), "Ocean Petrel");
}

TEST_F(ThemeTest, OnlyAnExactThemeNameIsTakenFromTheStore) {
  const std::vector<std::pair<QVariant, QString>> cases = {
      {QVariant(), "Deep Slate"},
      {QVariant("Arctic Light"), "Arctic Light"},
      {QVariant("arctic light"), "Deep Slate"},
      {QVariant(" Ocean Petrel"), "Deep Slate"},
      {QVariant(3), "Deep Slate"},
  };
  for (const auto& [value, expected] : cases) {
    {
      QSettings s(UI_SETTINGS_ORG, UI_SETTINGS_APP);
      if (value.isValid()) {
        s.setValue("theme", value);
      } else {
        s.remove("theme");
      }
    }
    EXPECT_EQ(get_saved_theme_name(), expected) << value.toString().toStdString();
  }
}

TEST_F(ThemeTest, ReduceMotionIsOffUntilSet) {
  EXPECT_FALSE(get_reduce_motion());
  set_reduce_motion(true);
  EXPECT_TRUE(get_reduce_motion());
  EXPECT_TRUE(stored("reduce_motion").toBool());
  set_reduce_motion(0);
  EXPECT_FALSE(get_reduce_motion());

  // A settings object of the caller's own is used instead of the store.
  QSettings other(QSettings::IniFormat, QSettings::UserScope, "qv-test", "other");
  other.clear();
  other.setValue("reduce_motion", "true");
  EXPECT_TRUE(get_reduce_motion(&other));
  set_reduce_motion(false, &other);
  EXPECT_FALSE(get_reduce_motion(&other));
  EXPECT_FALSE(get_reduce_motion());
  other.clear();
}

TEST_F(ThemeTest, ThePaletteDimsDisabledTextButKeepsTheSelection) {
  const QPalette p = build_theme_palette(themes::tokens_of("Deep Slate"));
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    EXPECT_EQ(p.color(group, QPalette::Text), QColor("#dbe4ee"));
    EXPECT_EQ(p.color(group, QPalette::Base), QColor("#242d37"));
  }
  for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
    EXPECT_EQ(p.color(QPalette::Disabled, role), QColor("#8b99ab")) << role;
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Highlight), QColor("#2c496e"));
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::HighlightedText), QColor("#dbe4ee"));
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Link), QColor("#3d8bfd"));

  ThemeTokens missing = themes::tokens_of("Deep Slate");
  missing.erase("sel");
  EXPECT_THROW(build_theme_palette(missing), std::out_of_range);
}

// ---- plots ----

// The margin as drawn: the top-left pixel of a rendering.
QColor margin_of(Figure& fig) { return fig.toPixmap(120, 90).toImage().pixelColor(1, 1); }

struct PlotColours {
  QColor margin, interior, tick_labels, ticks, labels, frame;
};
PlotColours colours_of(Figure& fig, Axes* a) {
  return {margin_of(fig),
          a->rect()->backgroundBrush().color(),
          a->x_axis()->tickLabelColor(),
          a->y_axis()->tickPen().color(),
          a->y_axis()->labelColor(),
          a->x_axis()->basePen().color()};
}

TEST_F(ThemeTest, ASwitchRecoloursEveryPlotOnScreenButNotItsInterior) {
  // A plain figure of a tool window, made under the dark theme, and a themed one.
  Figure plain(nullptr, themes::tokens_of("Deep Slate"));
  Axes* pa = plain.add_axes();
  pa->set_labels("time", "depth", 9);
  FigureCanvas themed;
  Axes* ta = themed.add_axes();
  plain.resize(300, 200);
  themed.resize(300, 200);
  plain.show();
  themed.show();

  apply_app_theme("Arctic Light");
  for (auto [fig, a] : {std::pair<Figure*, Axes*>{&plain, pa}, {&themed, ta}}) {
    const PlotColours c = colours_of(*fig, a);
    EXPECT_EQ(c.margin, QColor("#ffffff"));
    EXPECT_EQ(c.tick_labels, QColor("#647589"));
    EXPECT_EQ(c.ticks, QColor("#647589"));
    EXPECT_EQ(c.labels, QColor("#1e2a38"));
    EXPECT_EQ(c.frame, QColor("#d3dae3"));
    EXPECT_EQ(c.interior, QColor("#ffffff"));
  }
  const int replots = plain.replot_count();
  testsupport::wait_for([&] { return plain.replot_count() > replots; });
  EXPECT_GT(plain.replot_count(), replots);  // the switch asked for a redraw

  apply_app_theme("Deep Slate");
  const PlotColours c = colours_of(plain, pa);
  EXPECT_EQ(c.margin, QColor("#1b2128"));
  EXPECT_EQ(c.tick_labels, QColor("#8b99ab"));
  EXPECT_EQ(c.interior, QColor("#ffffff"));
}

TEST_F(ThemeTest, AThemedFigureRebuiltByItsOwnerReplotsInTheCurrentTheme) {
  FigureCanvas fig;
  Axes* a = fig.add_axes();
  // The theme changes without a switch reaching this figure.
  themes::set_current_theme("Arctic Light");
  a->clear();
  Axes* b = fig.add_axes();
  b->set_title("rebuilt");
  b->set_legend({plotkit::LegendHandle::line_of("depth", Qt::red)}, 8);
  EXPECT_EQ(b->x_axis()->tickLabelColor(), QColor("#8b99ab"));  // made in the old colours
  fig.replot();
  EXPECT_EQ(margin_of(fig), QColor("#ffffff"));
  EXPECT_EQ(b->x_axis()->tickLabelColor(), QColor("#647589"));
  EXPECT_EQ(b->legend()->item(0)->textColor(), QColor("#1e2a38"));
  // A plain figure is left to the theme switch.
  Figure plain(nullptr, themes::tokens_of("Deep Slate"));
  plain.add_axes();
  plain.replot();
  EXPECT_EQ(margin_of(plain), QColor("#1b2128"));
}

TEST_F(ThemeTest, AColourBarTakesTheThemeButItsScaleStays) {
  Figure fig(nullptr, themes::tokens_of("Arctic Light"));
  Axes* a = fig.add_axes();
  auto* map = a->add_image(4, 3, QCPRange(0, 4), QCPRange(0, 3),
                           {{0.0, QColor("#000080")}, {1.0, QColor("#ffff00")}});
  auto* bar = a->add_colorbar(map, "similarity");
  const QCPColorGradient gradient = bar->gradient();
  plotkit::style_live_figure(fig, themes::tokens_of("Ocean Petrel"));
  EXPECT_EQ(bar->axis()->labelColor(), QColor("#d8e9f0"));
  EXPECT_EQ(bar->axis()->tickLabelColor(), QColor("#7fa3b4"));
  EXPECT_EQ(bar->axis()->basePen().color(), QColor("#265165"));
  EXPECT_EQ(bar->gradient(), gradient);
  EXPECT_EQ(map->gradient(), gradient);
  // An explicit map of another theme wins over the current one (Deep Slate).
  EXPECT_EQ(margin_of(fig), QColor("#12232e"));
}

TEST_F(ThemeTest, AFigureWithoutAxesOnlyChangesItsMargin) {
  Figure fig(nullptr, themes::tokens_of("Deep Slate"));
  EXPECT_NO_THROW(plotkit::style_live_figure(fig, themes::tokens_of("Arctic Light")));
  EXPECT_EQ(margin_of(fig), QColor("#ffffff"));
}

}  // namespace
}  // namespace qv
