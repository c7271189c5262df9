// The welcome screen's own widgets: the colour blend and line glyphs they
// share, a one-line label that elides instead of widening its parent, the
// greeting band with its self-drawing trace, the rise-and-fade effect of the
// entrance, the Continue button, the loading bars and the project card.
//
// Every animated quantity is a double property (`progress`, `p`, `level`,
// `hover`) whose setter stores the value and repaints, so the window's
// animations drive it by name. Colours come from the theme tokens handed in;
// the texts' colours and fonts come from the window's style sheet through the
// object names. GUI thread only.
#pragma once

#include <QGraphicsEffect>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "core/app/theme_tokens.h"

class QPropertyAnimation;

namespace qv::welcome {

inline constexpr int HERO_H = 196;      // height of the greeting band
inline constexpr int RISE_PX = 8;       // how far below its place a block starts its rise
inline constexpr int GO_W = 420;        // Continue button width
inline constexpr int GO_W_FIRST = 300;  // its width on a first run
inline constexpr int CARD_H = 112;
inline constexpr int GLYPH = 30;  // side of a project card's glyph tile
inline constexpr int HOVER_MS = 120;

// `a` blended toward `b` by `t` clamped to 0..1 (NaN counts as 0), each
// channel rounded half to even; always opaque.
QColor mix(const QColor& a, const QColor& b, double t);

// A line icon centred in `box`, sized by its shorter side: a plus for "new",
// a folder for "open", a database for anything else. Leaves the painter's
// state as it found it.
void draw_glyph(QPainter& p, const QString& kind, const QRectF& box, const QColor& color);

// The colour of a theme token (black when the map lacks it).
QColor token_color(const ThemeTokens& tokens, std::string_view name);

// A one-line label whose text ends in "…" when it does not fit; a layout may
// squeeze it to any width.
class ElideLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The top strip of the window: a soft radial gradient, a bottom border line
// and the trace drawn up to `progress` (0..1, clamped).
class HeroBand : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double progress READ progress WRITE set_progress)
 public:
  explicit HeroBand(const ThemeTokens& tokens, QWidget* parent = nullptr);
  double progress() const { return _progress; }
  void set_progress(double value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemeTokens _tokens;
  double _progress = 1.0;
};

// The entrance effect of one block: not drawn at p <= 0, drawn with opacity
// p and (1 - p) x RISE_PX pixels low in between, drawn plainly at p >= 1.
class RiseFade : public QGraphicsEffect {
  Q_OBJECT
  Q_PROPERTY(double p READ p WRITE set_p)
 public:
  explicit RiseFade(QObject* parent = nullptr);
  double p() const { return _p; }
  void set_p(double value);
  QRectF boundingRectFor(const QRectF& rect) const override;

 protected:
  void draw(QPainter* painter) override;

 private:
  double _p = 0.0;
};

// The greeting band's main button: a title over a detail line, "Enter ↵"
// at its right; never laid out narrower than its fixed width or lower
// than 66 px. A button told to fit its title widens past that width so the
// title is never elided (a fixed text, unlike a project's name, must read
// whole in whatever font the system gives).
class ContinueButton : public QPushButton {
  Q_OBJECT
 public:
  explicit ContinueButton(int width = GO_W, QWidget* parent = nullptr);
  // The detail line is shown only when `detail` is not empty.
  void set_text(const QString& title, const QString& detail = QString());
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // From now on the button is as wide as its whole title needs, at least its width.
  void fit_title();

  ElideLabel* lbl_title = nullptr;
  ElideLabel* lbl_detail = nullptr;
  QLabel* lbl_hint = nullptr;

 protected:
  bool event(QEvent* event) override;

 private:
  void refit();
  int _width;
  bool _fit = false;
};

// Two placeholder pills where a loading card's lines will go; `level` is
// their opacity.
class Bars : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double level READ level WRITE set_level)
 public:
  explicit Bars(const ThemeTokens& tokens, QWidget* parent = nullptr);
  double level() const { return _level; }
  void set_level(double value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor _color;
  double _level = 1.0;
};

// One slot of the row of recent projects: kind "project" (name, then either
// loading bars or two lines) or an action card ("new", "open": a glyph and
// a centred title in a dashed outline). Focusable and clickable; its border
// and fill follow `hover`.
class ProjectCard : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double hover READ _get_hover WRITE _set_hover)
 public:
  ProjectCard(const ThemeTokens& tokens, const QString& title, const QString& kind = "project",
              bool animate = false, QWidget* parent = nullptr);

  // Project cards only.
  void set_loading();
  void set_lines(const QString& one, const QString& two = QString(), bool dim = false);
  bool is_loading() const;

  double _get_hover() const { return _hover; }
  void _set_hover(double value);
  void _hover_to(double target);

  const QString& kind() const { return _kind; }
  ElideLabel* lbl_name = nullptr;
  ElideLabel* lbl_line1 = nullptr;            // project cards only
  ElideLabel* lbl_line2 = nullptr;            // project cards only
  Bars* bars = nullptr;                       // project cards only
  QPropertyAnimation* _hover_anim = nullptr;  // made at the first animated hover change

 signals:
  void clicked();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemeTokens _tokens;
  QString _kind;
  bool _animate;
  double _hover = 0.0;
};

}  // namespace qv::welcome
