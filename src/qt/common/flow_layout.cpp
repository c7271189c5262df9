#include "qt/common/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace qv {

FlowLayout::FlowLayout(QWidget* parent, int margin, int hspacing, int vspacing)
    : QLayout(parent), hspace_(hspacing), vspace_(vspacing) {
  setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
  QWidget* w = item->widget();
  items_.push_back({item, w, w != nullptr});
}

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return items_[static_cast<std::size_t>(index)].item;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)].item;
  items_.erase(items_.begin() + index);
  return item;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return _do_layout(QRect(0, 0, width, 0), true); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  _do_layout(rect, false);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : _live_items()) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

std::vector<QLayoutItem*> FlowLayout::_live_items() const {
  std::vector<QLayoutItem*> live;
  live.reserve(items_.size());
  const auto dead = [](const Entry& e) { return e.had_widget && e.widget.isNull(); };
  if (std::any_of(items_.begin(), items_.end(), dead)) {
    for (const Entry& e : items_) {
      // The item only refers to its widget; deleting it leaves the widget be.
      if (dead(e)) delete e.item;
    }
    std::erase_if(items_, dead);
  }
  for (const Entry& e : items_) live.push_back(e.item);
  return live;
}

int FlowLayout::_do_layout(const QRect& rect, bool test_only) const {
  const QMargins m = contentsMargins();
  int x = rect.x() + m.left();
  int y = rect.y() + m.top();
  const int right = rect.right() - m.right();
  int line_height = 0;
  for (QLayoutItem* item : _live_items()) {
    const QSize hint = item->sizeHint();
    int next_x = x + hint.width() + hspace_;
    if (next_x - hspace_ > right + 1 && line_height > 0) {
      x = rect.x() + m.left();
      y = y + line_height + vspace_;
      next_x = x + hint.width() + hspace_;
      line_height = 0;
    }
    if (!test_only) item->setGeometry(QRect(QPoint(x, y), hint));
    x = next_x;
    line_height = std::max(line_height, hint.height());
  }
  return y + line_height + m.bottom() - rect.y();
}

}  // namespace qv
