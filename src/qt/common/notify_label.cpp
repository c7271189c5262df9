#include "qt/common/notify_label.h"

namespace qv {

void NotifyLabel::setText(const QString& text) {
  const bool changed = text != QLabel::text();
  QLabel::setText(text);
  if (changed) emit text_changed(text);
}

}  // namespace qv
