// The command bar's widgets: the wrapping flow layout, the collapsible tool
// group with its chip and floating overlay, and the notifying label; and the
// fitting of windows to the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpacerItem>
#include <QTest>
#include <functional>
#include <memory>

#include "qt/common/collapsible_tool_group.h"
#include "qt/common/flow_layout.h"
#include "qt/common/notify_label.h"
#include "qt/common/ui_settings.h"
#include "qt/common/window_fit.h"

namespace qv {
namespace {

// Records the values a signal carried.
template <class T>
struct Heard {
  std::vector<T> values;
  template <class Sender, class Signal>
  Heard(Sender* sender, Signal signal) {
    QObject::connect(sender, signal, [this](const T& v) { values.push_back(v); });
  }
};

// ---- flow layout ----

QSpacerItem* box(int w, int h) {
  return new QSpacerItem(w, h, QSizePolicy::Fixed, QSizePolicy::Fixed);
}

std::vector<QRect> place(FlowLayout& lay, int width) {
  lay.setGeometry(QRect(0, 0, width, lay.heightForWidth(width)));
  std::vector<QRect> out;
  for (int i = 0; i < lay.count(); ++i) out.push_back(lay.itemAt(i)->geometry());
  return out;
}

TEST(FlowLayoutTest, AnEmptyLayoutIsOnlyItsMargins) {
  for (int margin : {0, 4}) {
    FlowLayout lay(nullptr, margin);
    EXPECT_EQ(lay.heightForWidth(300), 2 * margin);
    EXPECT_EQ(lay.minimumSize(), QSize(-1 + 2 * margin, -1 + 2 * margin));
    EXPECT_EQ(lay.sizeHint(), lay.minimumSize());
    EXPECT_EQ(lay.expandingDirections(), Qt::Orientations());
  }
}

TEST(FlowLayoutTest, ItemsWrapWhenTheyWouldPassTheInnerRightEdge) {
  FlowLayout lay(nullptr, 0, 8, 6);
  lay.addItem(box(40, 30));
  lay.addItem(box(52, 30));  // ends exactly at the edge: stays on the row
  lay.addItem(box(20, 10));
  const auto r = place(lay, 100);
  EXPECT_EQ(r[0], QRect(0, 0, 40, 30));
  EXPECT_EQ(r[1], QRect(48, 0, 52, 30));
  EXPECT_EQ(r[2], QRect(0, 36, 20, 10));
  EXPECT_EQ(lay.heightForWidth(100), 30 + 6 + 10);
  EXPECT_EQ(lay.minimumSize(), QSize(52, 30));  // the largest item in each dimension
}

TEST(FlowLayoutTest, TheHeightForAWidthCountsRowsGapsAndMargins) {
  struct Case {
    int margin;
    int height;
  };
  for (const Case c : {Case{0, 66}, Case{4, 74}}) {
    FlowLayout lay(nullptr, c.margin, 8, 6);
    for (int w : {40, 52, 20}) lay.addItem(box(w, 30));
    // Margin 0: rows {40, 52}, {20}; margin 4: {40}, {52, 20}.
    EXPECT_EQ(lay.heightForWidth(100), c.height) << c.margin;
    const auto r = place(lay, 100);
    EXPECT_EQ(r.back().bottom() + 1 + c.margin, c.height);
  }
}

TEST(FlowLayoutTest, AnItemWiderThanTheRowTakesARowOfItsOwn) {
  FlowLayout lay(nullptr, 0, 8, 6);
  lay.addItem(box(150, 20));  // the first item never wraps
  lay.addItem(box(30, 20));
  lay.addItem(box(150, 20));
  lay.addItem(box(10, 20));
  const auto r = place(lay, 100);
  EXPECT_EQ(r[0].topLeft(), QPoint(0, 0));
  EXPECT_EQ(r[1].topLeft(), QPoint(0, 26));
  EXPECT_EQ(r[2].topLeft(), QPoint(0, 52));  // runs past the edge
  EXPECT_EQ(r[3].topLeft(), QPoint(0, 78));
}

TEST(FlowLayoutTest, AHiddenWidgetTakesNoRoomButItsGapCounts) {
  QWidget host;
  auto* lay = new FlowLayout(&host, 0, 8, 6);
  auto* hidden = new QWidget(&host);
  hidden->setFixedSize(50, 30);
  hidden->hide();
  auto* wide = new QWidget(&host);
  wide->setFixedSize(95, 30);
  lay->addWidget(hidden);
  lay->addWidget(wide);
  // The row holds only a zero-sized item, so the wide one does not wrap.
  EXPECT_EQ(lay->itemAt(0)->sizeHint(), QSize(0, 0));
  EXPECT_EQ(place(*lay, 100)[1], QRect(8, 0, 95, 30));
}

TEST(FlowLayoutTest, AnItemWhoseWidgetIsGoneIsDroppedAtTheNextPass) {
  // The widgets live outside the layout's own widget, so nothing else
  // removes their items.
  FlowLayout lay(nullptr, 0, 8, 6);
  QWidget holder;
  auto a = std::make_unique<QWidget>(&holder);
  auto b = std::make_unique<QWidget>(&holder);
  holder.show();
  a->setFixedSize(40, 20);
  b->setFixedSize(40, 20);
  lay.addWidget(a.get());
  lay.addWidget(b.get());
  ASSERT_EQ(lay.count(), 2);
  a.reset();
  EXPECT_EQ(lay.count(), 2);  // the list is pruned by a pass, not by count()
  EXPECT_EQ(lay.heightForWidth(100), 20);
  ASSERT_EQ(lay.count(), 1);
  EXPECT_EQ(lay.itemAt(0)->widget(), b.get());
  EXPECT_EQ(place(lay, 100)[0], QRect(0, 0, 40, 20));
}

TEST(FlowLayoutTest, IndicesOutsideTheListGiveNothing) {
  FlowLayout lay;
  lay.addItem(box(10, 10));
  for (int i : {-1, 1, 5}) {
    EXPECT_EQ(lay.itemAt(i), nullptr);
    EXPECT_EQ(lay.takeAt(i), nullptr);
  }
  EXPECT_EQ(lay.count(), 1);
  delete lay.takeAt(0);
  EXPECT_EQ(lay.count(), 0);
}

// ---- collapsible tool group ----

class ToolGroupTest : public ::testing::Test {
 protected:
  ToolGroupTest() {
    QSettings(UI_SETTINGS_ORG, UI_SETTINGS_APP).setValue("analysis_collapsed", false);
    parent_.resize(400, 300);
    frame_->setFixedSize(120, 80);
    group_ = new CollapsibleToolGroup("Analysis", frame_, &parent_, "analysis_collapsed", &parent_);
    group_->move(50, 10);
    group_->resize(group_->sizeHint());
    parent_.show();
  }
  ~ToolGroupTest() override { QSettings(UI_SETTINGS_ORG, UI_SETTINGS_APP).clear(); }
  static QVariant stored() {
    return QSettings(UI_SETTINGS_ORG, UI_SETTINGS_APP).value("analysis_collapsed");
  }
  QPoint chip_bottom_left() const {
    return group_->chip->mapTo(&parent_, QPoint(0, group_->chip->height()));
  }

  QWidget parent_;
  QFrame* frame_ = new QFrame;
  CollapsibleToolGroup* group_ = nullptr;
};

TEST_F(ToolGroupTest, ANewGroupIsFoldedWhateverTheStoreSays) {
  EXPECT_EQ(group_->chip->text(), "Analysis ▾");
  EXPECT_FALSE(group_->chip->isChecked());
  EXPECT_TRUE(group_->chip->isCheckable());
  EXPECT_FALSE(group_->expanded());
  EXPECT_FALSE(frame_->isVisible());
  EXPECT_EQ(frame_->parentWidget(), &parent_);
  EXPECT_EQ(frame_->objectName(), "toolGroupOverlay");
  EXPECT_EQ(group_->chip->objectName(), "toolGroupChip");
  EXPECT_EQ(group_->sizeHint(), group_->chip->sizeHint());
}

TEST_F(ToolGroupTest, TheBadgeShowsWholePositiveCountsOnly) {
  const std::vector<std::pair<double, QString>> cases = {
      {3, "Analysis · 3 ▾"},   {0, "Analysis ▾"},   {-2, "Analysis ▾"},
      {2.9, "Analysis · 2 ▾"}, {0.7, "Analysis ▾"}, {12, "Analysis · 12 ▾"},
  };
  for (const auto& [n, text] : cases) {
    group_->set_badge(n);
    EXPECT_EQ(group_->chip->text(), text) << n;
  }
  group_->set_badge(2);
  group_->set_expanded(true, false);
  const QPoint where = frame_->pos();
  EXPECT_EQ(group_->chip->text(), "Analysis · 2 ▴");
  group_->set_badge(5);
  EXPECT_EQ(group_->chip->text(), "Analysis · 5 ▴");
  EXPECT_EQ(frame_->pos(), where);
}

TEST_F(ToolGroupTest, AChipClickOpensStoresAndAnnouncesAndASecondOneCloses) {
  Heard<bool> toggled(group_, &CollapsibleToolGroup::toggled);
  group_->chip->click();
  EXPECT_TRUE(group_->expanded());
  EXPECT_TRUE(group_->chip->isChecked());
  EXPECT_TRUE(frame_->isVisible());
  EXPECT_EQ(group_->chip->text(), "Analysis ▴");
  EXPECT_EQ(stored(), QVariant(false));  // not folded
  EXPECT_EQ(toggled.values, std::vector<bool>{true});

  group_->chip->click();
  EXPECT_FALSE(group_->expanded());
  EXPECT_FALSE(frame_->isVisible());
  EXPECT_EQ(stored(), QVariant(true));
  EXPECT_EQ(toggled.values, std::vector<bool>{true});
}

TEST_F(ToolGroupTest, OpeningByTheOwnerNeitherStoresNorAnnounces) {
  Heard<bool> toggled(group_, &CollapsibleToolGroup::toggled);
  group_->set_expanded(true, false);
  EXPECT_TRUE(frame_->isVisible());
  EXPECT_TRUE(group_->chip->isChecked());
  group_->set_expanded(true, false);
  EXPECT_TRUE(frame_->isVisible());
  EXPECT_EQ(stored(), QVariant(false));  // as the fixture left it
  EXPECT_TRUE(toggled.values.empty());
  group_->set_expanded(false);
  EXPECT_EQ(stored(), QVariant(true));
  EXPECT_TRUE(toggled.values.empty());
}

TEST_F(ToolGroupTest, AClickElsewhereLeavesTheOverlayOpen) {
  group_->chip->click();
  auto* other = new QPushButton("other", &parent_);
  other->move(300, 250);
  other->show();
  other->click();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 280), QPointF(5, 280), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&parent_, &press);
  QApplication::processEvents();
  EXPECT_TRUE(frame_->isVisible());
  EXPECT_TRUE(group_->expanded());
}

TEST_F(ToolGroupTest, TheOverlayOpensUnderTheChipAndIsKeptInsideTheParent) {
  group_->set_expanded(true, false);
  EXPECT_EQ(frame_->pos(), chip_bottom_left());

  // Close to the right edge: moved left, 4 px inside; the y is never clamped.
  group_->move(350, 280);
  group_->reposition();
  EXPECT_EQ(frame_->pos(), QPoint(400 - 120 - 4, chip_bottom_left().y()));
  EXPECT_GT(frame_->geometry().bottom(), parent_.height());

  // Wider than the parent allows: at x = 0.
  frame_->setFixedSize(420, 80);
  group_->reposition();
  EXPECT_EQ(frame_->x(), 0);
}

TEST_F(ToolGroupTest, AnAnchorWidgetPlacesTheOverlayOnItsSide) {
  auto* button = new QPushButton("Display", &parent_);
  button->setGeometry(100, 40, 60, 20);
  button->show();
  group_->set_expanded(true, false);
  struct Case {
    QString side;
    QPoint at;
  };
  for (const Case& c : {Case{"right", QPoint(100 + 60 + 16, 40)},
                        Case{"below_end", QPoint(100 + 60 - 120, 40 + 20 + 4)},
                        Case{"below", QPoint(100, 60)}, Case{"above", QPoint(100, 60)}}) {
    group_->set_anchor(button, c.side);
    EXPECT_EQ(frame_->pos(), c.at) << c.side.toStdString();
  }
  // At the bottom of the parent: moved up to stay 4 px inside, never above 0.
  button->setGeometry(100, 280, 60, 20);
  group_->set_anchor(button, "below");
  EXPECT_EQ(frame_->pos(), QPoint(100, 300 - 80 - 4));
  frame_->setFixedSize(120, 400);
  group_->reposition();
  EXPECT_EQ(frame_->y(), 0);

  // No widget: back under the chip, whatever side was asked.
  frame_->setFixedSize(120, 80);
  group_->set_anchor(nullptr, "right");
  EXPECT_EQ(frame_->pos(), chip_bottom_left());
}

TEST_F(ToolGroupTest, AFoldedGroupPlacesNothingUntilItOpens) {
  auto* button = new QPushButton("Setup", &parent_);
  button->setGeometry(200, 100, 60, 20);
  const QPoint before = frame_->pos();
  group_->set_anchor(button, "right");
  group_->reposition();
  EXPECT_EQ(frame_->pos(), before);
  EXPECT_FALSE(frame_->isVisible());
  group_->set_expanded(true, false);
  EXPECT_EQ(frame_->pos(), QPoint(276, 100));
}

// The bar re-flows without the window changing size (a group's text grows, or
// the bar itself moves): an open overlay stays under its chip, or beside the
// widget it is anchored to, without its owner calling reposition.
TEST_F(ToolGroupTest, AnOpenOverlayFollowsItsAnchorWhenTheBarReflows) {
  parent_.resize(800, 300);  // room enough that no overlay is pushed back inside
  auto* bar = new QWidget(&parent_);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  auto* before = new QLabel("short", bar);
  row->addWidget(before);
  auto* frame = new QFrame;
  frame->setFixedSize(100, 50);
  auto* chip = new CollapsibleToolGroup("Reference", frame, &parent_, "reference_collapsed");
  row->addWidget(chip);
  auto* rail = new QPushButton("Display", bar);
  row->addWidget(rail);
  row->addStretch(1);
  bar->setGeometry(0, 100, 400, 40);
  bar->show();
  QApplication::processEvents();
  const auto under = [&](QWidget* anchor) {
    return anchor->mapTo(&parent_, QPoint(0, anchor->height()));
  };
  struct Case {
    const char* what;
    QWidget* anchor;
    std::function<void()> reflow;
  };
  const std::vector<Case> cases = {
      {"a longer text before the chip", nullptr,
       [&] { before->setText("a much longer text before the chip"); }},
      {"the bar moved", nullptr, [&] { bar->move(0, 140); }},
      {"a shorter text before the anchor widget", rail, [&] { before->setText("s"); }},
  };
  for (const Case& c : cases) {
    chip->set_anchor(c.anchor);
    chip->set_expanded(true, false);
    QWidget* anchor = c.anchor ? c.anchor : chip->chip;
    ASSERT_EQ(frame->pos(), under(anchor)) << c.what;
    const QPoint was = anchor->mapTo(&parent_, QPoint(0, 0));
    c.reflow();
    // The layout settles from the event loop, possibly in more than one step.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return anchor->mapTo(&parent_, QPoint(0, 0)) != was && frame->pos() == under(anchor);
    })) << c.what;
    chip->set_expanded(false, false);
  }
  // A folded group is not placed by a re-flow.
  const QPoint folded_at = frame->pos();
  before->setText("another text again, longer still");
  QApplication::processEvents();
  EXPECT_EQ(frame->pos(), folded_at);
  EXPECT_FALSE(frame->isVisible());
}

// ---- notifying label ----

TEST(NotifyLabelTest, OnlyARealChangeThroughItsOwnSetterIsAnnounced) {
  NotifyLabel label("Idle");
  Heard<QString> spy(&label, &NotifyLabel::text_changed);
  label.setText("Idle");
  EXPECT_TRUE(spy.values.empty());
  label.setText("Monitoring");
  label.setText("Monitoring");
  EXPECT_EQ(spy.values, std::vector<QString>{"Monitoring"});

  QString seen;
  QObject::connect(&label, &NotifyLabel::text_changed, [&] { seen = label.text(); });
  seen = "not called";
  label.setText("");
  EXPECT_EQ(spy.values, (std::vector<QString>{"Monitoring", ""}));
  EXPECT_EQ(seen, "");
  label.setText("");
  EXPECT_EQ(spy.values.size(), 2u);

  label.setText("x");
  label.clear();
  label.setNum(5);
  static_cast<QLabel&>(label).setText("plain");
  EXPECT_EQ(spy.values, (std::vector<QString>{"Monitoring", "", "x"}));
  EXPECT_EQ(label.text(), "plain");
}

// ---- window fitting ----

TEST(WindowFitTest, APreferredSizeIsKeptWithinTheFractionOfTheScreen) {
  struct Case {
    QSize preferred;
    QSize available;
    double fraction;
    QSize fitted;
  };
  for (const Case& c : {Case{{1600, 1000}, {1440, 875}, 0.94, {1353, 822}},
                        Case{{1000, 700}, {1920, 1080}, 0.94, {1000, 700}},
                        Case{{3000, 2000}, {1440, 875}, 1.0, {1440, 875}},
                        Case{{800, 600}, {400, 300}, 0.94, {376, 282}}}) {
    EXPECT_EQ(fitted_window_size(c.preferred, QRect(QPoint(25, 30), c.available), c.fraction),
              c.fitted);
  }
}

TEST(WindowFitTest, AWindowIsSizedAndCentredOnItsScreen) {
  QWidget window;
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  fit_window_to_screen(&window, 1600, 1000);
  EXPECT_EQ(window.size(), fitted_window_size({1600, 1000}, available));
  EXPECT_LE((window.frameGeometry().center() - available.center()).manhattanLength(), 1);

  QWidget small;
  fit_window_to_screen(&small, 200, 100);
  EXPECT_EQ(small.size(), QSize(200, 100));
  EXPECT_LE((small.frameGeometry().center() - available.center()).manhattanLength(), 1);
}

}  // namespace
}  // namespace qv
