// The staleness badge of snapshot dialogs and the viewers' dark figures.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "qt/app/db_viewers.h"

namespace qv::db_viewers {
namespace {

TEST(StaleBadge, ShowsNewerDataUntilCleared) {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel("before", &dialog));
  long long version = 7;
  int reads = 0;
  StaleBadge* badge = attach_stale_badge(&dialog, layout, [&] {
    ++reads;
    return version;
  });
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(layout->indexOf(badge->label()), 1);  // below what was there
  EXPECT_TRUE(badge->label()->isHidden());
  EXPECT_EQ(badge->label()->text(), "");
  EXPECT_EQ(badge->label()->styleSheet(), "color: #d9822b; font-weight: bold;");
  EXPECT_EQ(badge->seen_version(), 7);

  badge->on_data_version(7);
  EXPECT_TRUE(badge->label()->isHidden());
  badge->on_data_version(8);
  EXPECT_FALSE(badge->label()->isHidden());
  EXPECT_EQ(badge->label()->text(), "● New data available — press Refresh to include it");
  badge->on_data_version(9);
  badge->on_data_version(3);
  EXPECT_FALSE(badge->label()->isHidden());
  EXPECT_EQ(badge->seen_version(), 7);  // notices never move the snapshot
  EXPECT_EQ(reads, 1);                  // nor read the version source

  version = 9;
  badge->clear();
  EXPECT_TRUE(badge->label()->isHidden());
  EXPECT_EQ(badge->label()->text(), "");
  EXPECT_EQ(badge->seen_version(), 9);
  badge->on_data_version(9);
  EXPECT_TRUE(badge->label()->isHidden());
}

TEST(DarkFigures, TheViewersColours) {
  plotkit::Figure fig;
  _fig_dark(fig);
  EXPECT_EQ(fig.style().background, QColor("#232323"));
  plotkit::Axes* ax = fig.add_axes();
  _ax_dark(*ax);
  ax->set_title("t");
  EXPECT_EQ(ax->rect()->backgroundBrush().color(), QColor("#2b2b2b"));
  EXPECT_EQ(ax->x_axis()->basePen().color(), QColor("#888"));
  EXPECT_EQ(ax->y_axis()->tickLabelColor(), QColor("#ccc"));
  EXPECT_EQ(ax->x_axis()->labelColor(), QColor("#ccc"));
  EXPECT_EQ(ax->x_axis()->tickLabelFont().pointSizeF(), 8.0);
  EXPECT_TRUE(ax->x_axis()->grid()->visible());
  EXPECT_NEAR(ax->x_axis()->grid()->pen().color().alphaF(), 0.25, 0.01);
  EXPECT_EQ(fig.style().text, QColor("#eee"));  // titles
}

}  // namespace
}  // namespace qv::db_viewers
