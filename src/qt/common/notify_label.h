// NotifyLabel: a label that says when its text changes, so that other views
// (the Rail and Focus layouts) follow the main window's status labels instead
// of working the texts out again. Only NotifyLabel::setText announces; text
// set through the plain QLabel type, clear() or setNum() does not. GUI thread
// only.
#pragma once

#include <QLabel>

namespace qv {

class NotifyLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

 public slots:
  // Shows `text`, then emits text_changed when it differs from what the
  // label showed, so a receiver that reads the label sees the new text.
  void setText(const QString& text);

 signals:
  void text_changed(const QString& text);
};

}  // namespace qv
