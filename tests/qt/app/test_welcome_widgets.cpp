// The welcome screen's own widgets, drawn into images and poked with events:
// the colour blend, the glyphs, the eliding label, the greeting band, the
// rise-and-fade effect, the Continue button, the loading bars and the card.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <cmath>

#include "core/app/themes.h"
#include "qt/app/welcome_widgets.h"

namespace qv::welcome {
namespace {

const ThemeTokens& slate() { return themes::tokens_of("Deep Slate"); }

QImage blank(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(Qt::white);
  return img;
}

// How far apart two colours are, channel by channel.
int distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

TEST(Mix, ClampsRoundsHalfToEvenAndIsOpaque) {
  const QColor black(0, 0, 0);
  const QColor white(255, 255, 255);
  struct Case {
    double t;
    QColor expected;
  };
  const std::vector<Case> cases = {
      {0.5, QColor(128, 128, 128)},  // 127.5 goes to the even 128
      {-0.4, black},
      {1.7, white},
      {std::nan(""), black},
      {0.0, black},
      {1.0, white},
  };
  for (const auto& c : cases) EXPECT_EQ(mix(black, white, c.t), c.expected) << c.t;
  // 2.5 goes to the even 2.
  EXPECT_EQ(mix(QColor(0, 0, 0), QColor(5, 5, 5), 0.5), QColor(2, 2, 2));
  QColor see_through(10, 20, 30, 0);
  EXPECT_EQ(mix(see_through, QColor(10, 20, 30, 0), 0.3).alpha(), 255);
}

TEST(Glyph, KindsAndTheirPlaceInTheBox) {
  auto render = [](const QString& kind, const QRectF& box, int w = 40, int h = 40) {
    QImage img = blank(w, h);
    QPainter p(&img);
    const QPen before(Qt::green, 7);
    p.setPen(before);
    p.setBrush(Qt::yellow);
    draw_glyph(p, kind, box, Qt::black);
    EXPECT_EQ(p.pen(), before);
    EXPECT_EQ(p.brush().color(), QColor(Qt::yellow));
    return img;
  };
  const QRectF box(6, 6, 28, 28);
  const QImage database = render("project", box);
  EXPECT_EQ(render("", box), database);
  EXPECT_EQ(render("anything", box), database);
  const QImage plus = render("new", box);
  const QImage folder = render("open", box);
  EXPECT_NE(plus, database);
  EXPECT_NE(folder, database);
  EXPECT_NE(plus, folder);
  // The plus crosses the box's centre and reaches 0.3 of its side out.
  EXPECT_LT(qGray(plus.pixel(20, 20)), 128);
  EXPECT_LT(qGray(plus.pixel(27, 20)), 128);
  EXPECT_EQ(plus.pixel(31, 20), qRgb(255, 255, 255));
  EXPECT_EQ(plus.pixel(10, 10), qRgb(255, 255, 255));

  // In a wide, flat box the glyph is sized by the height and centred.
  const QImage flat = render("new", QRectF(0, 10, 200, 20), 200, 40);
  EXPECT_LT(qGray(flat.pixel(105, 20)), 128);
  EXPECT_EQ(flat.pixel(109, 20), qRgb(255, 255, 255));
  EXPECT_LT(qGray(flat.pixel(100, 15)), 128);
  EXPECT_EQ(flat.pixel(100, 12), qRgb(255, 255, 255));
}

TEST(ElideLabelTest, NeverWidensItsParentAndDrawsNothingWithoutText) {
  QWidget parent;
  auto* row = new QHBoxLayout(&parent);
  auto* label = new ElideLabel(QString(200, QChar('W')), &parent);
  row->addWidget(label);
  EXPECT_EQ(label->minimumSizeHint().width(), 0);
  EXPECT_GT(label->sizeHint().width(), 1000);
  parent.resize(120, 40);
  parent.show();
  EXPECT_LE(parent.width(), 120);
  EXPECT_LE(label->width(), 120);
  // The text's start is drawn, and the cut end is an ellipsis, not a clip.
  const QImage narrow = label->grab().toImage();
  bool inked = false;
  for (int x = 0; x < narrow.width() && !inked; ++x)
    for (int y = 0; y < narrow.height() && !inked; ++y)
      inked = narrow.pixelColor(x, y) != narrow.pixelColor(0, 0);
  EXPECT_TRUE(inked);

  ElideLabel empty;
  empty.resize(100, 20);
  QImage img(100, 20, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  empty.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
  QImage none(100, 20, QImage::Format_ARGB32);
  none.fill(Qt::transparent);
  EXPECT_EQ(img, none);
}

TEST(HeroBandTest, ProgressIsClampedAndDrawsTheTraceFromItsDot) {
  HeroBand band(slate());
  EXPECT_EQ(band.height(), HERO_H);
  EXPECT_DOUBLE_EQ(band.progress(), 1.0);
  const std::vector<std::pair<double, double>> writes = {{-0.3, 0.0}, {1.7, 1.0}, {0.4, 0.4}};
  for (const auto& [in, out] : writes) {
    band.set_progress(in);
    EXPECT_DOUBLE_EQ(band.property("progress").toDouble(), out);
  }

  band.resize(860, HERO_H);
  const QColor bg = token_color(slate(), "bg");
  const QColor sel = token_color(slate(), "sel");
  const QColor dot = token_color(slate(), "accent_hov");
  auto at = [&](double progress, int x, int y) {
    band.set_progress(progress);
    return band.grab().toImage().pixelColor(x, y);
  };
  // No trace and no dot at 0; the dot at the trace's start at any progress.
  EXPECT_GT(distance(at(0.0, 30, 164), dot), 60);
  EXPECT_LE(distance(at(0.001, 30, 164), dot), 6);
  // The trace reaches its first peak (x 60) only once drawn that far.
  EXPECT_GT(distance(at(1.0, 60, 143), at(0.0, 60, 143)), 20);
  EXPECT_LT(distance(at(0.02, 60, 143), at(0.0, 60, 143)), 4);
  // Closest to `sel` at the top-left corner; the bottom line in border_soft.
  EXPECT_LE(distance(at(1.0, 0, 0), mix(bg, sel, 0.8)), 6);
  const QColor soft = token_color(slate(), "border_soft");
  EXPECT_LT(distance(at(1.0, 400, HERO_H - 1), soft), distance(at(1.0, 400, HERO_H - 5), soft));
}

TEST(RiseFadeTest, DrawsItsWidgetLowAndFaintUntilRisen) {
  QWidget parent;
  parent.setAutoFillBackground(true);
  QPalette pal;
  pal.setColor(QPalette::Window, Qt::white);
  parent.setPalette(pal);
  parent.resize(100, 60);
  auto* block = new QWidget(&parent);
  block->setGeometry(0, 0, 100, 40);
  block->setAutoFillBackground(true);
  QPalette red;
  red.setColor(QPalette::Window, Qt::red);
  block->setPalette(red);
  auto* effect = new RiseFade(block);
  block->setGraphicsEffect(effect);
  EXPECT_DOUBLE_EQ(effect->p(), 0.0);
  EXPECT_EQ(effect->boundingRectFor(QRectF(0, 0, 100, 40)), QRectF(0, 0, 100, 48));

  auto shot = [&](double p) {
    effect->set_p(p);
    return parent.grab().toImage();
  };
  const QImage hidden = shot(0.0);
  EXPECT_EQ(hidden.pixelColor(50, 2), QColor(Qt::white));
  EXPECT_EQ(shot(-1.0).pixelColor(50, 20), QColor(Qt::white));
  const QImage risen = shot(1.0);
  EXPECT_EQ(risen.pixelColor(50, 2), QColor(Qt::red));
  effect->set_p(1.2);
  EXPECT_DOUBLE_EQ(effect->property("p").toDouble(), 1.2);
  EXPECT_EQ(parent.grab().toImage().pixelColor(50, 2), QColor(Qt::red));
  // A quarter risen: six pixels low, a quarter opaque.
  const QImage quarter = shot(0.25);
  EXPECT_EQ(quarter.pixelColor(50, 4), QColor(Qt::white));
  const QColor faint = quarter.pixelColor(50, 20);
  EXPECT_NEAR(faint.green(), 191, 3);
  EXPECT_EQ(faint.red(), 255);
  EXPECT_NEAR(quarter.pixelColor(50, 44).green(), 191, 3);
}

TEST(ContinueButtonTest, TitleDetailAndSize) {
  ContinueButton button(GO_W);
  EXPECT_EQ(button.objectName(), "welcomeGo");
  EXPECT_EQ(button.lbl_hint->text(), "Enter \u21b5");
  EXPECT_TRUE(button.text().isEmpty());
  button.set_text("Continue A");
  EXPECT_TRUE(button.lbl_detail->isHidden());
  button.set_text("Continue A", "Last line L1");
  EXPECT_FALSE(button.lbl_detail->isHidden());
  EXPECT_EQ(button.lbl_detail->text(), "Last line L1");
  button.set_text("Continue A", "");
  EXPECT_TRUE(button.lbl_detail->isHidden());

  EXPECT_EQ(button.sizeHint().width(), GO_W);
  EXPECT_GE(button.sizeHint().height(), 66);
  EXPECT_EQ(button.minimumSizeHint(), button.sizeHint());
  button.set_text(QString(300, QChar('x')), QString(300, QChar('y')));
  EXPECT_EQ(button.sizeHint().width(), GO_W);
  EXPECT_EQ(button.minimumWidth(), GO_W);
  EXPECT_EQ(button.maximumWidth(), GO_W);

  // Presses anywhere on its face reach the button: the labels let them through.
  button.resize(button.sizeHint());
  button.show();
  for (QWidget* label :
       {static_cast<QWidget*>(button.lbl_title), static_cast<QWidget*>(button.lbl_detail),
        static_cast<QWidget*>(button.lbl_hint)})
    EXPECT_EQ(button.childAt(label->geometry().center()), nullptr);
}

TEST(BarsTest, TwoPillsWhoseOpacityIsTheLevel) {
  Bars bars(slate());
  EXPECT_EQ(bars.height(), 34);
  EXPECT_DOUBLE_EQ(bars.level(), 1.0);
  bars.resize(200, 34);
  const QColor pill = token_color(slate(), "surface2");
  auto shot = [&](double level) {
    bars.set_level(level);
    QImage img(200, 34, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    bars.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    return img;
  };
  const QImage full = shot(1.0);
  EXPECT_EQ(full.pixelColor(100, 9), pill);   // the long pill, 200 wide at y 5..14
  EXPECT_EQ(full.pixelColor(100, 25), pill);  // the short one, 110 wide at y 21..30
  EXPECT_EQ(full.pixelColor(150, 25).alpha(), 0);
  EXPECT_EQ(full.pixelColor(100, 17).alpha(), 0);
  EXPECT_EQ(full.pixelColor(100, 2).alpha(), 0);
  EXPECT_NEAR(shot(0.45).pixelColor(100, 9).alpha(), 115, 1);
  EXPECT_EQ(shot(0.0).pixelColor(100, 9).alpha(), 0);
  EXPECT_EQ(bars.height(), 34);
}

class CardTest : public ::testing::Test {
 protected:
  static void release(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  static void key(QWidget* w, int k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
};

TEST_F(CardTest, AProjectCardLoadsThenShowsItsLines) {
  QWidget window;
  window.setStyleSheet(
      "QLabel#welcomeCardName { color: #010203; } "
      "QLabel#welcomeCardDim { color: #a0b0c0; }");
  ProjectCard& card = *new ProjectCard(slate(), "North", "project", false, &window);
  card.ensurePolished();
  EXPECT_EQ(card.height(), CARD_H);
  EXPECT_TRUE(card.is_loading());
  EXPECT_FALSE(card.bars->isHidden());
  EXPECT_TRUE(card.lbl_line1->isHidden());
  EXPECT_TRUE(card.lbl_line2->isHidden());
  EXPECT_EQ(card.lbl_name->objectName(), "welcomeCardName");

  card.set_lines("Details unavailable");
  EXPECT_FALSE(card.is_loading());
  EXPECT_TRUE(card.bars->isHidden());
  EXPECT_EQ(card.lbl_line1->text(), "Details unavailable");
  EXPECT_FALSE(card.lbl_line2->isHidden());
  EXPECT_EQ(card.lbl_line2->text(), "");
  EXPECT_EQ(card.lbl_name->objectName(), "welcomeCardName");

  // The dimmed name takes its rule at once.
  card.set_lines("Not found", "", true);
  EXPECT_EQ(card.lbl_name->objectName(), "welcomeCardDim");
  EXPECT_EQ(card.lbl_name->palette().color(card.lbl_name->foregroundRole()), QColor("#a0b0c0"));
  card.set_lines("L1", "3 shots");
  EXPECT_EQ(card.lbl_name->palette().color(card.lbl_name->foregroundRole()), QColor("#010203"));

  card.set_lines("L1", "3 shots", true);
  card.set_loading();
  EXPECT_TRUE(card.is_loading());
  EXPECT_TRUE(card.lbl_line1->isHidden());
  EXPECT_EQ(card.lbl_name->objectName(), "welcomeCardDim");
}

TEST_F(CardTest, ActionCardsHaveNoLinesAndNeverLoad) {
  for (const char* kind : {"new", "open"}) {
    ProjectCard card(slate(), "New project\u2026", kind);
    EXPECT_FALSE(card.is_loading());
    EXPECT_EQ(card.bars, nullptr);
    EXPECT_EQ(card.lbl_line1, nullptr);
    EXPECT_EQ(card.lbl_name->objectName(), "welcomeCardDim");
    card.set_lines("x");  // no caller does this; it must not fall over
    card.resize(160, CARD_H);
    card.show();
    // The title sits at the bottom, 26 px above the lower edge.
    EXPECT_EQ(card.lbl_name->geometry().bottom(), CARD_H - 26 - 1);
  }
}

TEST_F(CardTest, ALeftReleaseInsideClicksAndKeysToo) {
  ProjectCard card(slate(), "North");
  card.resize(150, CARD_H);
  card.show();
  int clicks = 0;
  QObject::connect(&card, &ProjectCard::clicked, [&] { ++clicks; });
  release(&card, QPointF(10, 10));
  EXPECT_EQ(clicks, 1);
  release(&card, QPointF(200, 10));
  release(&card, QPointF(10, 10), Qt::RightButton);
  EXPECT_EQ(clicks, 1);
  // The labels let the mouse through to the card.
  EXPECT_EQ(card.childAt(card.lbl_name->geometry().center()), nullptr);
  for (int k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) key(&card, k);
  EXPECT_EQ(clicks, 4);
  key(&card, Qt::Key_A);
  EXPECT_EQ(clicks, 4);
}

TEST_F(CardTest, HoverIsSetAtOnceWithoutMotionAndAnimatedWithIt) {
  ProjectCard still(slate(), "North", "project", false);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&still, &enter);
  EXPECT_DOUBLE_EQ(still._get_hover(), 1.0);
  EXPECT_EQ(still._hover_anim, nullptr);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&still, &leave);
  EXPECT_DOUBLE_EQ(still._get_hover(), 0.0);

  ProjectCard moving(slate(), "North", "project", true);
  QApplication::sendEvent(&moving, &enter);
  ASSERT_NE(moving._hover_anim, nullptr);
  EXPECT_EQ(moving._hover_anim->state(), QAbstractAnimation::Running);
  EXPECT_EQ(moving._hover_anim->duration(), HOVER_MS);
  moving._hover_anim->setCurrentTime(60);
  const double halfway = moving._get_hover();
  EXPECT_GT(halfway, 0.0);
  EXPECT_LT(halfway, 1.0);
  QPropertyAnimation* first = moving._hover_anim;
  QApplication::sendEvent(&moving, &leave);
  // Leaving halfway turns back from where it got to, over the full time.
  EXPECT_EQ(moving._hover_anim, first);
  EXPECT_DOUBLE_EQ(moving._hover_anim->startValue().toDouble(), halfway);
  EXPECT_DOUBLE_EQ(moving._hover_anim->endValue().toDouble(), 0.0);
  EXPECT_EQ(moving._hover_anim->currentTime(), 0);
  moving._hover_anim->stop();
}

TEST_F(CardTest, FocusLightsTheBorderButNotTheFill) {
  QWidget window;
  auto* card = new ProjectCard(slate(), "North", "project", false, &window);
  auto* other = new QWidget(&window);
  other->setFocusPolicy(Qt::StrongFocus);
  card->setGeometry(0, 0, 150, CARD_H);
  window.resize(200, 150);
  window.show();
  const QColor surface = token_color(slate(), "surface");
  const QColor accent = token_color(slate(), "accent");
  const QColor soft = token_color(slate(), "border_soft");
  auto pixel = [&](int x, int y) { return card->grab().toImage().pixelColor(x, y); };
  const QColor rest_edge = pixel(75, 0);
  EXPECT_LE(distance(rest_edge, soft), 40);
  EXPECT_EQ(pixel(143, 60), surface);
  QApplication::setActiveWindow(&window);
  card->setFocus();
  ASSERT_TRUE(card->hasFocus());
  const QColor lit = pixel(75, 0);
  EXPECT_LT(distance(lit, mix(soft, accent, 0.8)), distance(rest_edge, mix(soft, accent, 0.8)));
  EXPECT_EQ(pixel(143, 60), surface);
}

}  // namespace
}  // namespace qv::welcome
