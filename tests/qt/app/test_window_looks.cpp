// The main window drawn in each theme, wide and narrow: the bar fits its
// width without cutting anything off, and every theme's style reaches the
// window. With QV_SHOT_DIR set the
// drawings are also saved there, to be looked at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <set>

#include "core/app/themes.h"
#include "core/common/npy.h"
#include "qt/app/reference_group.h"
#include "qt/app/theme.h"
#include "qt/common/collapsible_tool_group.h"
#include "qt/common/notify_label.h"
#include "window_fixture.h"

namespace qv {
namespace {

using testsupport::WindowFixture;
using testsupport::WindowOptions;

TEST(WindowLooksTest, EveryThemeDrawsTheWholeBarWideAndNarrow) {
  const QString shot_dir = qEnvironmentVariable("QV_SHOT_DIR");
  const QString app_sheet = qApp->styleSheet();
  std::set<QString> sheets;
  std::set<QRgb> backgrounds;
  for (std::string_view theme : themes::THEME_NAMES) {
    const QString name = QString::fromUtf8(theme.data(), static_cast<int>(theme.size()));
    apply_app_theme(name, false);
    sheets.insert(qApp->styleSheet());
    for (const int width : {1440, 800}) {
      WindowFixture f(WindowOptions{.notch = true});
      QuorvaneWindow& w = f.make();
      append_log("Watching /data/segd/1002P1 - 148 files");
      w.update_status_bar(Json{{"processed", 148}, {"masks", 3}});
      w.show();
      w.resize(width, 860);
      QApplication::processEvents();
      const double scale = w.bar().scale();
      if (width == 800) {
        EXPECT_LT(scale, 1.0) << theme;
      }
      // Shrunk or wrapped, no group reaches past the window's right edge.
      for (QWidget* g : w._toolbar_groups) {
        if (g->isVisible()) {
          EXPECT_LE(g->mapTo(&w, QPoint(g->width(), 0)).x(), w.width()) << theme << " " << width;
        }
      }
      // Nothing of the bar is cut off: a row-height control is never lower
      // than its text and padding need (the themes size text in pixels, so it
      // does not shrink with the bar), and each member of an inline group
      // lies whole inside its frame, as wide as it needs.
      for (const auto& [widget, base] : w.bar().base_fixed_heights()) {
        EXPECT_GE(widget->height(), row_content_height(widget))
            << theme << " " << width << " " << widget->metaObject()->className() << " "
            << widget->objectName().toStdString();
      }
      // The summary chip: its text, 5 px padding and a 1 px border above and below.
      EXPECT_GE(w.lbl_setup_summary->height(), w.lbl_setup_summary->fontMetrics().height() + 12)
          << theme << " " << width;
      for (QWidget* g : w._toolbar_groups) {
        auto* frame = qobject_cast<ToolGroupFrame*>(g);
        if (!frame || !frame->isVisible()) continue;
        for (QWidget* m : frame->widgets()) {
          if (!m->isVisible()) continue;
          const QRect inside(m->mapTo(frame, QPoint(0, 0)), m->size());
          EXPECT_TRUE(frame->contentsRect().contains(inside))
              << theme << " " << width << " " << m->metaObject()->className();
          EXPECT_GE(m->width(), m->minimumSizeHint().width()) << theme << " " << width;
        }
      }
      const QImage image = w.grab().toImage();
      ASSERT_EQ(image.size(), w.size() * image.devicePixelRatio());
      backgrounds.insert(image.pixel(image.width() / 2, image.height() - 5));
      if (!shot_dir.isEmpty()) {
        QDir().mkpath(shot_dir);
        const QString file =
            QString("%1/main_window_%2_%3.png")
                .arg(shot_dir, name.toLower().replace(' ', '_'), width > 1000 ? "wide" : "narrow");
        EXPECT_TRUE(image.save(file)) << file.toStdString();
      }
      w.close();
    }
  }
  // Each theme has a style sheet and a background of its own.
  EXPECT_EQ(sheets.size(), themes::THEME_NAMES.size());
  EXPECT_EQ(backgrounds.size(), themes::THEME_NAMES.size());
  qApp->setStyleSheet(app_sheet);
}

// At the usual full-screen width the bar keeps one row once a folder and a
// reference are set, and again with the long status line after a Stop: the
// pass runs again when the bar's texts grow at an unchanged window width,
// and its text shrinks with the rest of the bar. An open Reference overlay
// stays under its chip while the bar re-flows.
TEST(WindowLooksTest, AtFullWidthTheBarKeepsOneRowAsItsTextsGrow) {
  const QString shot_dir = qEnvironmentVariable("QV_SHOT_DIR");
  const QString app_sheet = qApp->styleSheet();
  for (std::string_view theme : themes::THEME_NAMES) {
    const QString name = QString::fromUtf8(theme.data(), static_cast<int>(theme.size()));
    apply_app_theme(name, false);
    for (const int width : {1440, 1450}) {
      WindowFixture f;
      QuorvaneWindow& w = f.make();
      w.show();
      w.resize(width, 860);
      QApplication::processEvents();
      const auto one_row = [&] {
        std::set<int> tops;
        for (QWidget* g : w._toolbar_groups)
          if (g->isVisible()) tops.insert(g->y());
        return tops.size() == 1;
      };
      QWidget* central = w.centralWidget();
      QPushButton* chip = w._chip_reference->chip;
      const auto under_chip = [&] {
        return w._chip_reference->content->pos() == chip->mapTo(central, QPoint(0, chip->height()));
      };
      const auto shown_whole = [&](QLabel* label) {
        return label->contentsRect().width() >=
               label->fontMetrics().horizontalAdvance(label->text());
      };
      const auto look = [&](const char* moment) {
        const std::string where = std::string(theme) + " " + std::to_string(width) + " " + moment;
        // The bar settles from the event loop after its texts changed.
        const auto apart = [&] {  // each group as wide as it asks, none over the next
          QWidget* last = nullptr;
          for (QWidget* g : w._toolbar_groups) {
            if (!g->isVisible()) continue;
            if (g->width() < g->sizeHint().width()) return false;
            if (last && last->geometry().right() >= g->x()) return false;
            last = g;
          }
          return true;
        };
        const auto settled = [&] {
          return one_row() && apart() && under_chip() && shown_whole(w.lbl_stats) &&
                 shown_whole(w.lbl_setup_summary);
        };
        EXPECT_TRUE(testsupport::wait_for(settled, 3000))
            << where << ": one row " << one_row() << ", apart " << apart()
            << ", overlay under its chip " << under_chip() << ", status whole "
            << shown_whole(w.lbl_stats) << ", chip whole " << shown_whole(w.lbl_setup_summary)
            << ", scale " << w.bar().scale();
        EXPECT_GE(w.bar().scale(), 0.5) << where;
        if (!shot_dir.isEmpty()) {
          QDir().mkpath(shot_dir);
          w.grab().save(QString("%1/bar_%2_%3_%4.png")
                            .arg(shot_dir, name.toLower().replace(' ', '_'))
                            .arg(width)
                            .arg(moment));
        }
      };
      chip->click();
      ASSERT_TRUE(w._chip_reference->expanded());
      const std::filesystem::path reference = f.dir / "reference_1001P0001_asc.npz";
      npy::NamedArrays arrays;
      arrays.emplace_back("ref_1", npy::Array::from_float(std::vector<float>(16, 0.5f)));
      npy::write_npz(reference, arrays);
      w.reference_group->set_reference("asc", QString::fromStdString(reference.string()));
      w.edit_folder->setText("/tmp/r24-trial/line/1001P0001");
      look("folder");

      w.update_status_bar(Json{{"processed", 58},
                               {"masks", Json{{"1", Json{{"files", 20}, {"channels", 4}}},
                                              {"2", Json{{"files", 19}, {"channels", 4}}},
                                              {"3", Json{{"files", 19}, {"channels", 4}}}}},
                               {"unreadable", 1}});
      w.lbl_status->setText("STOPPED");
      ASSERT_TRUE(w.lbl_stats->text().contains("UNREAD"));
      look("stopped");
      w.close();
    }
  }
  qApp->setStyleSheet(app_sheet);
}

}  // namespace
}  // namespace qv
