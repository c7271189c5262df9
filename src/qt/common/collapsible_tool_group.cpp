#include "qt/common/collapsible_tool_group.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <limits>

#include "qt/common/ui_settings.h"

namespace qv {

CollapsibleToolGroup::CollapsibleToolGroup(const QString& title, QFrame* content_frame,
                                           QWidget* anchor_parent, const QString& settings_key,
                                           QWidget* parent)
    : QWidget(parent),
      content(content_frame),
      title_(title),
      settings_key_(settings_key),
      anchor_parent_(anchor_parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  chip = new QPushButton(_chip_text(false), this);
  chip->setCheckable(true);
  chip->setObjectName("toolGroupChip");
  connect(chip, &QPushButton::clicked, this, &CollapsibleToolGroup::_on_chip_clicked);
  layout->addWidget(chip);

  content->setParent(anchor_parent);
  content->setObjectName("toolGroupOverlay");
  content->hide();
}

QString CollapsibleToolGroup::_chip_text(bool expanded) const {
  QString text = title_;
  if (badge_ != 0) text += QStringLiteral(" \u00b7 ") + QString::number(badge_);
  return text + QStringLiteral(" ") +
         (expanded ? QStringLiteral("\u25b4") : QStringLiteral("\u25be"));
}

void CollapsibleToolGroup::set_badge(double n) {
  constexpr double MAX = std::numeric_limits<int>::max();
  badge_ = n >= 1.0 ? static_cast<int>(std::min(std::trunc(n), MAX)) : 0;
  chip->setText(_chip_text(expanded_));
}

void CollapsibleToolGroup::set_expanded(bool expanded, bool save) {
  {
    const QSignalBlocker block(chip);
    chip->setChecked(expanded);
    chip->setText(_chip_text(expanded));
  }
  if (expanded == expanded_) return;
  expanded_ = expanded;
  if (expanded) {
    reposition();
    content->show();
    content->raise();
  } else {
    content->hide();
  }
  watch_anchor_chain();
  if (save) {
    // The keys are named for the folded state: true means folded.
    QSettings settings(UI_SETTINGS_ORG, UI_SETTINGS_APP);
    settings.setValue(settings_key_, !expanded);
  }
}

void CollapsibleToolGroup::_on_chip_clicked(bool checked) {
  set_expanded(checked, true);
  if (checked) emit toggled(true);
}

void CollapsibleToolGroup::set_anchor(QWidget* widget, const QString& side) {
  anchor_widget_ = widget;
  anchor_side_ = widget ? side : QStringLiteral("below");
  watch_anchor_chain();
  reposition();
}

void CollapsibleToolGroup::watch_anchor_chain() {
  for (const QPointer<QWidget>& w : watched_)
    if (w) w->removeEventFilter(this);
  watched_.clear();
  if (!expanded_ || !anchor_parent_) return;
  for (QWidget* w = anchor_widget_ ? anchor_widget_.data() : chip; w && w != anchor_parent_;
       w = w->parentWidget()) {
    w->installEventFilter(this);
    watched_.emplace_back(w);
    if (w->isWindow()) break;
  }
}

bool CollapsibleToolGroup::eventFilter(QObject* watched, QEvent* event) {
  if (expanded_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                    event->type() == QEvent::ParentChange))
    reposition();
  if (event->type() == QEvent::ParentChange) watch_anchor_chain();
  return QWidget::eventFilter(watched, event);
}

void CollapsibleToolGroup::reposition() {
  if (!expanded_ || !anchor_parent_) return;
  content->adjustSize();
  QWidget* anchor = anchor_widget_ ? anchor_widget_.data() : chip;
  const QString side = anchor_widget_ ? anchor_side_ : QStringLiteral("below");
  QPoint local;
  if (side == "right") {
    local = QPoint(anchor->width() + 16, 0);
  } else if (side == "below_end") {
    local = QPoint(anchor->width() - content->width(), anchor->height() + 4);
  } else {
    local = QPoint(0, anchor->height());
  }
  QPoint p = anchor_parent_->isAncestorOf(anchor)
                 ? anchor->mapTo(anchor_parent_, local)
                 : anchor_parent_->mapFromGlobal(anchor->mapToGlobal(local));
  const int room_x = anchor_parent_->width() - content->width() - 4;
  p.setX(std::max(0, std::min(p.x(), room_x)));
  if (anchor_widget_) {
    const int room_y = anchor_parent_->height() - content->height() - 4;
    p.setY(std::max(0, std::min(p.y(), room_y)));
  }
  content->move(p);
  content->raise();
}

QSize CollapsibleToolGroup::sizeHint() const { return chip->sizeHint(); }

}  // namespace qv
