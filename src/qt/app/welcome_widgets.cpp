#include "qt/app/welcome_widgets.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRadialGradient>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/app/welcome.h"

namespace qv::welcome {

QColor mix(const QColor& a, const QColor& b, double t) {
  // max(0, t) keeps 0 for a NaN, as the blend of a missing fraction.
  const double f = std::min(1.0, t > 0.0 ? t : 0.0);
  auto channel = [f](int x, int y) { return static_cast<int>(std::nearbyint(x + (y - x) * f)); };
  return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()),
                channel(a.blue(), b.blue()));
}

void draw_glyph(QPainter& p, const QString& kind, const QRectF& box, const QColor& color) {
  p.save();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const double cx = box.center().x();
  const double cy = box.center().y();
  const double s = std::min(box.width(), box.height());
  if (kind == "new") {
    const double a = 0.3 * s;
    p.drawLine(QPointF(cx - a, cy), QPointF(cx + a, cy));
    p.drawLine(QPointF(cx, cy - a), QPointF(cx, cy + a));
  } else if (kind == "open") {
    const double w = 0.64 * s;
    const double h = 0.48 * s;
    const double x = cx - w / 2;
    const double y = cy - h / 2;
    QPainterPath path(QPointF(x, y + h));
    path.lineTo(x, y);
    path.lineTo(x + 0.38 * w, y);
    path.lineTo(x + 0.5 * w, y + 0.22 * h);
    path.lineTo(x + w, y + 0.22 * h);
    path.lineTo(x + w, y + h);
    path.closeSubpath();
    p.drawPath(path);
  } else {
    const double w = 0.5 * s;
    const double h = 0.56 * s;
    const double e = 0.17 * s;
    const double x = cx - w / 2;
    const double y = cy - h / 2;
    p.drawEllipse(QRectF(x, y, w, e));
    p.drawLine(QPointF(x, y + e / 2), QPointF(x, y + h - e / 2));
    p.drawLine(QPointF(x + w, y + e / 2), QPointF(x + w, y + h - e / 2));
    p.drawArc(QRectF(x, y + h - e, w, e), 2880, 2880);
    p.drawArc(QRectF(x, y + (h - e) / 2, w, e), 2880, 2880);
  }
  p.restore();
}

QColor token_color(const ThemeTokens& tokens, std::string_view name) {
  return QColor(QString::fromStdString(token_or(tokens, name, "#000000")));
}

// ---- ElideLabel ---------------------------------------------------------------

QSize ElideLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

void ElideLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
  p.drawText(rect(), static_cast<int>(alignment()), shown);
}

// ---- HeroBand -------------------------------------------------------------------

HeroBand::HeroBand(const ThemeTokens& tokens, QWidget* parent) : QWidget(parent), _tokens(tokens) {
  setFixedHeight(HERO_H);
}

void HeroBand::set_progress(double value) {
  _progress = std::min(1.0, std::max(0.0, value));
  update();
}

void HeroBand::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const double h = height();
  const QColor bg = token_color(_tokens, "bg");
  const QColor sel = token_color(_tokens, "sel");
  QRadialGradient gradient(QPointF(0.0, 0.0), std::max(1.0, w * 1.2));
  gradient.setColorAt(0.0, mix(bg, sel, 0.8));
  gradient.setColorAt(0.45, mix(bg, sel, 0.35));
  gradient.setColorAt(1.0, bg);
  p.fillRect(rect(), gradient);
  p.setPen(QPen(token_color(_tokens, "border_soft"), 1));
  p.drawLine(QPointF(0, h - 1), QPointF(w, h - 1));
  if (_progress <= 0.0) return;
  const std::vector<TracePoint> points = trace_points(w, h);
  // Too narrow a band has no trace to draw.
  if (points.empty()) return;
  const auto n = std::max<std::size_t>(
      2, static_cast<std::size_t>(std::nearbyint(static_cast<double>(points.size()) * _progress)));
  QPainterPath path(QPointF(points[0].x, points[0].y));
  for (std::size_t i = 1; i < n && i < points.size(); ++i) path.lineTo(points[i].x, points[i].y);
  QColor trace = mix(token_color(_tokens, "accent"), token_color(_tokens, "text"), 0.25);
  trace.setAlphaF(0.55f);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(trace, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
  p.setPen(Qt::NoPen);
  p.setBrush(token_color(_tokens, "accent_hov"));
  p.drawEllipse(QPointF(points[0].x, points[0].y), 5.0, 5.0);
}

// ---- RiseFade -------------------------------------------------------------------

RiseFade::RiseFade(QObject* parent) : QGraphicsEffect(parent) {}

void RiseFade::set_p(double value) {
  _p = value;
  update();
}

QRectF RiseFade::boundingRectFor(const QRectF& rect) const {
  return rect.adjusted(0, 0, 0, RISE_PX);
}

void RiseFade::draw(QPainter* painter) {
  if (_p <= 0.0) return;
  if (_p >= 1.0) {
    drawSource(painter);
    return;
  }
  QPoint offset;
  const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
  painter->save();
  painter->setOpacity(_p);
  painter->drawPixmap(QPointF(offset.x(), offset.y() + (1.0 - _p) * RISE_PX), pixmap);
  painter->restore();
}

// ---- ContinueButton ---------------------------------------------------------------

ContinueButton::ContinueButton(int width, QWidget* parent) : QPushButton(parent), _width(width) {
  setObjectName("welcomeGo");
  setCursor(Qt::PointingHandCursor);
  setFixedWidth(_width);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 14, 12);
  row->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  lbl_title = new ElideLabel(this);
  lbl_title->setObjectName("welcomeGoTitle");
  lbl_detail = new ElideLabel(this);
  lbl_detail->setObjectName("welcomeGoDetail");
  texts->addWidget(lbl_title);
  texts->addWidget(lbl_detail);
  row->addLayout(texts, 1);
  lbl_hint = new QLabel("Enter \u21b5", this);
  lbl_hint->setObjectName("welcomeGoHint");
  row->addWidget(lbl_hint, 0, Qt::AlignVCenter);
  for (QLabel* label :
       {static_cast<QLabel*>(lbl_title), static_cast<QLabel*>(lbl_detail), lbl_hint})
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ContinueButton::set_text(const QString& title, const QString& detail) {
  lbl_title->setText(title);
  lbl_detail->setText(detail);
  lbl_detail->setVisible(!detail.isEmpty());
  refit();
}

void ContinueButton::fit_title() {
  _fit = true;
  refit();
}

bool ContinueButton::event(QEvent* e) {
  const bool done = QPushButton::event(e);
  // The labels' fonts come from the style sheet, which may arrive after the text.
  if (e->type() == QEvent::StyleChange || e->type() == QEvent::Polish ||
      e->type() == QEvent::FontChange)
    refit();
  return done;
}

void ContinueButton::refit() {
  if (!_fit) return;
  lbl_title->ensurePolished();
  lbl_hint->ensurePolished();
  const QMargins m = layout()->contentsMargins();
  const int need = m.left() + lbl_title->fontMetrics().horizontalAdvance(lbl_title->text()) +
                   layout()->spacing() + lbl_hint->sizeHint().width() + m.right() + 2;
  const int w = std::max(_width, need);
  if (w != minimumWidth() || w != maximumWidth()) setFixedWidth(w);
}

QSize ContinueButton::sizeHint() const {
  return layout()->sizeHint().expandedTo(QSize(std::max(_width, minimumWidth()), 66));
}

QSize ContinueButton::minimumSizeHint() const { return sizeHint(); }

// ---- Bars --------------------------------------------------------------------------

Bars::Bars(const ThemeTokens& tokens, QWidget* parent)
    : QWidget(parent), _color(token_color(tokens, "surface2")) {
  setFixedHeight(34);
}

void Bars::set_level(double value) {
  _level = value;
  update();
}

void Bars::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor c = _color;
  c.setAlphaF(static_cast<float>(std::clamp(_level, 0.0, 1.0)));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  const double w = width();
  p.drawRoundedRect(QRectF(0.0, 5.0, w, 9.0), 4.5, 4.5);
  p.drawRoundedRect(QRectF(0.0, 21.0, w * 0.55, 9.0), 4.5, 4.5);
}

// ---- ProjectCard ---------------------------------------------------------------------

ProjectCard::ProjectCard(const ThemeTokens& tokens, const QString& title, const QString& kind,
                         bool animate, QWidget* parent)
    : QWidget(parent), _tokens(tokens), _kind(kind), _animate(animate) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(CARD_H);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QVBoxLayout(this);
  lbl_name = new ElideLabel(title, this);
  if (_kind == "project") {
    layout->setContentsMargins(12, 14 + GLYPH + 8, 12, 10);
    layout->setSpacing(1);
    lbl_name->setObjectName("welcomeCardName");
    lbl_line1 = new ElideLabel(this);
    lbl_line1->setObjectName("welcomeCardLine");
    lbl_line2 = new ElideLabel(this);
    lbl_line2->setObjectName("welcomeCardDim");
    bars = new Bars(_tokens, this);
    layout->addWidget(lbl_name);
    layout->addWidget(lbl_line1);
    layout->addWidget(lbl_line2);
    layout->addWidget(bars);
    layout->addStretch(1);
    set_loading();
  } else {
    layout->setContentsMargins(10, 0, 10, 26);
    layout->addStretch(1);
    lbl_name->setObjectName("welcomeCardDim");
    lbl_name->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    layout->addWidget(lbl_name);
  }
  for (QLabel* label : findChildren<QLabel*>())
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ProjectCard::set_loading() {
  // Action cards have no lines and no bars.
  if (!bars) return;
  lbl_line1->hide();
  lbl_line2->hide();
  bars->show();
}

void ProjectCard::set_lines(const QString& one, const QString& two, bool dim) {
  if (!bars) return;
  bars->hide();
  lbl_line1->setText(one);
  lbl_line2->setText(two);
  lbl_line1->show();
  lbl_line2->show();
  lbl_name->setObjectName(dim ? "welcomeCardDim" : "welcomeCardName");
  lbl_name->style()->unpolish(lbl_name);
  lbl_name->style()->polish(lbl_name);
}

bool ProjectCard::is_loading() const { return _kind == "project" && bars && !bars->isHidden(); }

void ProjectCard::_set_hover(double value) {
  _hover = value;
  update();
}

void ProjectCard::_hover_to(double target) {
  if (!_animate) {
    _set_hover(target);
    return;
  }
  if (!_hover_anim) {
    _hover_anim = new QPropertyAnimation(this, "hover", this);
    _hover_anim->setDuration(HOVER_MS);
  }
  _hover_anim->stop();
  _hover_anim->setStartValue(_hover);
  _hover_anim->setEndValue(target);
  _hover_anim->start();
}

void ProjectCard::enterEvent(QEnterEvent* event) {
  _hover_to(1.0);
  QWidget::enterEvent(event);
}

void ProjectCard::leaveEvent(QEvent* event) {
  _hover_to(0.0);
  QWidget::leaveEvent(event);
}

void ProjectCard::focusInEvent(QFocusEvent* event) {
  update();
  QWidget::focusInEvent(event);
}

void ProjectCard::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

void ProjectCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
}

void ProjectCard::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
    emit clicked();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ProjectCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = token_color(_tokens, "accent");
  const double lit = std::max(_hover, hasFocus() ? 1.0 : 0.0);
  const QColor edge = mix(token_color(_tokens, "border_soft"), accent, lit * 0.8);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (_kind == "project") {
    p.setBrush(mix(token_color(_tokens, "surface"), token_color(_tokens, "surface2"), _hover));
    p.setPen(QPen(edge, 1, Qt::SolidLine));
    p.drawRoundedRect(frame, 12, 12);
    const QRectF tile(12, 14, GLYPH, GLYPH);
    p.setPen(Qt::NoPen);
    p.setBrush(mix(token_color(_tokens, "surface2"), accent, 0.22));
    p.drawRoundedRect(tile, 8, 8);
    draw_glyph(p, _kind, tile, token_color(_tokens, "accent_hov"));
  } else {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(edge, 1, Qt::DashLine));
    p.drawRoundedRect(frame, 12, 12);
    const QRectF box(width() / 2.0 - 14, height() / 2.0 - 30, 28, 28);
    draw_glyph(p, _kind, box, accent);
  }
}

}  // namespace qv::welcome
