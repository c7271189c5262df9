#include "qt/app/command_bar_scaler.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "qt/common/collapsible_tool_group.h"

namespace qv {

namespace {

// Calls back once, from the event loop, after the watched bar asked to be
// laid out again: every text or visibility change of a control that alters
// a group's size ends in such a request.
class RelayoutWatch : public QObject {
 public:
  RelayoutWatch(QWidget* bar, std::function<void()> settled)
      : QObject(bar), settled_(std::move(settled)) {
    bar->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest && !pending_) {
      pending_ = true;
      QTimer::singleShot(0, this, [this] {
        pending_ = false;
        settled_();
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> settled_;
  bool pending_ = false;
};

}  // namespace

ToolGroupFrame::ToolGroupFrame(const QString& title, std::vector<QWidget*> widgets, int rows,
                               QWidget* parent)
    : QFrame(parent), widgets_(std::move(widgets)) {
  setObjectName("toolGroup");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(9, 5, 9, 7);
  outer->setSpacing(3);
  auto* label = new QLabel(title.toUpper(), this);
  label->setObjectName("toolGroupTitle");
  outer->addWidget(label);
  auto* grid = new QGridLayout();
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);
  int uniform = 0;
  for (QWidget* w : widgets_) uniform = std::max(uniform, w->sizeHint().width());
  for (int i = 0; i < static_cast<int>(widgets_.size()); ++i) {
    QWidget* w = widgets_[i];
    w->setMinimumWidth(uniform);
    w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const command_bar::Cell cell = command_bar::tool_group_cell(i, rows);
    grid->addWidget(w, cell.row, cell.column);
  }
  outer->addLayout(grid);
  outer->addStretch(0);
}

void ToolGroupFrame::_relayout_widths() {
  for (QWidget* w : widgets_) w->setMinimumWidth(0);
  int uniform = 0;
  for (QWidget* w : widgets_) uniform = std::max(uniform, w->sizeHint().width());
  for (QWidget* w : widgets_) w->setMinimumWidth(uniform);
}

int row_content_height(const QWidget* w) {
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    label->ensurePolished();
    const QMargins m = label->contentsMargins();
    return label->fontMetrics().height() + m.top() + m.bottom() + 2 * label->margin();
  }
  return w->minimumSizeHint().height();
}

ToolGroupFrame* _tool_group(const QString& title, std::vector<QWidget*> widgets, int rows) {
  return new ToolGroupFrame(title, std::move(widgets), rows);
}

CommandBarScaler::CommandBarScaler(std::function<bool()> classic_layout_on)
    : classic_layout_on_(std::move(classic_layout_on)) {}

CommandBarScaler::~CommandBarScaler() { delete watch_.data(); }

void CommandBarScaler::set_bar(QWidget* toolbar, std::vector<QWidget*> groups,
                               std::vector<CollapsibleToolGroup*> collapsible,
                               std::vector<std::pair<QWidget*, int>> fixed_heights, int hspacing,
                               double min_scale) {
  toolbar_ = toolbar;
  _toolbar_groups = std::move(groups);
  _collapsible_groups = std::move(collapsible);
  _toolbar_hspacing = hspacing;
  _toolbar_min_scale = min_scale;
  _toolbar_base_fonts.clear();
  base_point_sizes_.clear();
  for (QWidget* w : toolbar->findChildren<QWidget*>()) {
    _toolbar_base_fonts.emplace_back(w, w->font());
    const double pt = w->font().pointSizeF();
    if (pt > 0 && std::find(base_point_sizes_.begin(), base_point_sizes_.end(), pt) ==
                      base_point_sizes_.end())
      base_point_sizes_.push_back(pt);
  }
  // What the application's style sheet makes of the bar's text: the size most
  // controls get, and the named controls it sizes apart.
  sheet_pixel_sizes_.clear();
  std::vector<std::pair<int, int>> common;  // pixel size, how many unnamed
  std::vector<std::pair<QString, int>> named;
  for (QWidget* w : toolbar->findChildren<QWidget*>()) {
    w->ensurePolished();
    const int px = w->font().pixelSize();
    if (px <= 0) continue;
    if (w->objectName().isEmpty() || w->objectName().startsWith("qt_")) {
      auto it =
          std::find_if(common.begin(), common.end(), [px](const auto& c) { return c.first == px; });
      if (it == common.end()) {
        common.emplace_back(px, 1);
      } else {
        ++it->second;
      }
    } else if (std::none_of(named.begin(), named.end(),
                            [w](const auto& n) { return n.first == w->objectName(); })) {
      named.emplace_back(w->objectName(), px);
    }
  }
  if (!common.empty()) {
    const int px = std::max_element(common.begin(), common.end(), [](auto a, auto b) {
                     return a.second < b.second;
                   })->first;
    sheet_pixel_sizes_.emplace_back("*", px);
    for (const auto& [name, npx] : named)
      if (npx != px) sheet_pixel_sizes_.emplace_back("#" + name, npx);
  }
  _toolbar_base_fixed_heights.clear();
  for (const auto& [w, h] : fixed_heights) _toolbar_base_fixed_heights.emplace_back(w, h);
  delete watch_.data();
  watch_ = new RelayoutWatch(toolbar, [this] { refit(); });
}

void CommandBarScaler::refit() {
  if (!toolbar_ || _toolbar_groups.empty() || !_toolbar_last_available_width) return;
  if (!classic_layout_on_() || content() == measured_content_) return;
  _toolbar_last_available_width.reset();
  _update_toolbar_scale(std::nullopt, toolbar_->window()->width());
}

int CommandBarScaler::_toolbar_groups_total_width() const {
  int total = 0;
  for (QWidget* g : _toolbar_groups) total += g->sizeHint().width();
  if (!_toolbar_groups.empty())
    total += _toolbar_hspacing * (static_cast<int>(_toolbar_groups.size()) - 1);
  return total;
}

CommandBarScaler::WidthKey CommandBarScaler::width_key(double scale) const {
  WidthKey key{command_bar::toolbar_paddings(scale), {}, {}};
  key.point_sizes.reserve(base_point_sizes_.size());
  for (double pt : base_point_sizes_)
    key.point_sizes.push_back(command_bar::scaled_point_size(pt, scale));
  const int dpi = toolbar_ ? toolbar_->logicalDpiY() : 96;
  for (const auto& [selector, px] : sheet_pixel_sizes_)
    key.pixel_sizes.push_back(command_bar::scaled_pixel_size(px, scale, dpi));
  return key;
}

QString CommandBarScaler::style_sheet(double scale) const {
  QString sheet = QString::fromStdString(command_bar::toolbar_style_sheet(scale));
  const int dpi = toolbar_ ? toolbar_->logicalDpiY() : 96;
  for (const auto& [selector, px] : sheet_pixel_sizes_) {
    const int scaled = command_bar::scaled_pixel_size(px, scale, dpi);
    if (scaled != px) sheet += QString("%1 { font-size: %2px; }").arg(selector).arg(scaled);
  }
  return sheet;
}

void CommandBarScaler::apply_fixed_heights(double scale) {
  for (const auto& [w, base] : _toolbar_base_fixed_heights) {
    if (!w) continue;
    // The theme sizes text in pixels, so it does not shrink with the scale:
    // a row never gets lower than its own text and padding need (nor, for
    // that, higher than at full size), or the text would be cut off.
    const int needed = std::min(base, row_content_height(w));
    w->setFixedHeight(std::max(command_bar::scaled_fixed_height(base, scale), needed));
  }
}

void CommandBarScaler::relayout_groups() {
  for (QWidget* g : _toolbar_groups) {
    if (auto* frame = qobject_cast<ToolGroupFrame*>(g)) frame->_relayout_widths();
    if (QLayout* layout = g->layout()) {
      layout->invalidate();
      layout->activate();
    }
  }
}

void CommandBarScaler::_apply_toolbar_scale(double scale) {
  scale_ = scale;
  for (const auto& [w, base] : _toolbar_base_fonts) {
    // A font sized in pixels comes from a style sheet rule, which wins anyway.
    if (!w || base.pointSizeF() <= 0) continue;
    QFont f(base);
    f.setPointSizeF(command_bar::scaled_point_size(base.pointSizeF(), scale));
    w->setFont(f);
  }
  apply_fixed_heights(scale);
  // A new style sheet re-polishes every control of the bar: set it only when
  // the rounded paddings changed.
  if (toolbar_) {
    const QString sheet = style_sheet(scale);
    if (toolbar_->styleSheet() != sheet) toolbar_->setStyleSheet(sheet);
  }
  // The groups' own layouts fix stale minimum sizes only when activated, so
  // a measurement needs them activated.
  relayout_groups();
}

CommandBarScaler::Content CommandBarScaler::content() const {
  Content c;
  c.app_sheet = qApp->styleSheet();
  c.style = toolbar_ ? toolbar_->style() : nullptr;
  c.dpi = toolbar_ ? toolbar_->logicalDpiX() : 0;
  c.items.reserve(_toolbar_base_fonts.size());
  for (const auto& [w, base] : _toolbar_base_fonts) {
    ContentItem item;
    if (w) {
      item.sheet = w->styleSheet();
      item.name = w->objectName();
      item.flags = 1 | (w->isVisibleTo(toolbar_) ? 2 : 0) | (w->isEnabled() ? 4 : 0);
      if (const auto* b = qobject_cast<const QAbstractButton*>(w.data())) {
        item.text = b->text();
        item.icon = b->icon().cacheKey();
        item.flags |= b->isChecked() ? 8 : 0;
      } else if (const auto* l = qobject_cast<const QLabel*>(w.data())) {
        item.text = l->text();
      }
    }
    c.items.push_back(std::move(item));
  }
  return c;
}

void CommandBarScaler::_update_toolbar_scale(std::optional<int> window_width, int current_width) {
  if (_toolbar_groups.empty()) return;
  if (!classic_layout_on_()) return;
  const std::optional<int> available = command_bar::scale_pass_width(
      window_width.value_or(current_width), _toolbar_last_available_width);
  if (!available) return;
  ++passes_;
  // The width at a scale follows from its paddings and font sizes and from
  // what the bar shows: widths measured since the bar last changed are
  // taken as measured, and scales of one padding and font set share one.
  Content now = content();
  if (!(now == measured_content_)) {
    measured_content_ = std::move(now);
    measured_widths_.clear();
  }
  std::optional<WidthKey> applied;
  double applied_scale = 1.0;
  const double chosen = command_bar::fit_scale(
      [&](double s) {
        WidthKey key = width_key(s);
        for (const auto& [k, width] : measured_widths_)
          if (k == key) return width;
        _apply_toolbar_scale(s);
        ++measured_layouts_;
        const int width = _toolbar_groups_total_width();
        measured_widths_.emplace_back(key, width);
        applied = std::move(key);
        applied_scale = s;
        return width;
      },
      *available, _toolbar_min_scale);
  if (!applied || !(*applied == width_key(chosen))) {
    _apply_toolbar_scale(chosen);
  } else if (chosen != applied_scale) {
    // Fonts and padding are already those of the scale chosen.
    scale_ = chosen;
    apply_fixed_heights(chosen);
    relayout_groups();
  }
}

void CommandBarScaler::on_resize(int new_width) {
  _update_toolbar_scale(new_width, new_width);
  for (CollapsibleToolGroup* g : _collapsible_groups) g->reposition();
}

}  // namespace qv
