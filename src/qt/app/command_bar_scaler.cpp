#include "qt/app/command_bar_scaler.h"

#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "qt/common/collapsible_tool_group.h"

namespace qv {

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

ToolGroupFrame* _tool_group(const QString& title, std::vector<QWidget*> widgets, int rows) {
  return new ToolGroupFrame(title, std::move(widgets), rows);
}

CommandBarScaler::CommandBarScaler(std::function<bool()> classic_layout_on)
    : classic_layout_on_(std::move(classic_layout_on)) {}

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
  for (QWidget* w : toolbar->findChildren<QWidget*>())
    _toolbar_base_fonts.emplace_back(w, w->font());
  _toolbar_base_fixed_heights.clear();
  for (const auto& [w, h] : fixed_heights) _toolbar_base_fixed_heights.emplace_back(w, h);
}

int CommandBarScaler::_toolbar_groups_total_width() const {
  int total = 0;
  for (QWidget* g : _toolbar_groups) total += g->sizeHint().width();
  if (!_toolbar_groups.empty())
    total += _toolbar_hspacing * (static_cast<int>(_toolbar_groups.size()) - 1);
  return total;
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
  for (const auto& [w, base] : _toolbar_base_fixed_heights) {
    if (w) w->setFixedHeight(command_bar::scaled_fixed_height(base, scale));
  }
  if (toolbar_)
    toolbar_->setStyleSheet(QString::fromStdString(command_bar::toolbar_style_sheet(scale)));
  for (QWidget* g : _toolbar_groups) {
    if (auto* frame = qobject_cast<ToolGroupFrame*>(g)) frame->_relayout_widths();
    if (QLayout* layout = g->layout()) {
      layout->invalidate();
      layout->activate();
    }
  }
}

void CommandBarScaler::_update_toolbar_scale(std::optional<int> window_width, int current_width) {
  if (_toolbar_groups.empty()) return;
  if (!classic_layout_on_()) return;
  const std::optional<int> available = command_bar::scale_pass_width(
      window_width.value_or(current_width), _toolbar_last_available_width);
  if (!available) return;
  ++passes_;
  command_bar::fit_scale(
      [this](double s) {
        _apply_toolbar_scale(s);
        return _toolbar_groups_total_width();
      },
      *available, _toolbar_min_scale);
}

void CommandBarScaler::on_resize(int new_width) {
  _update_toolbar_scale(new_width, new_width);
  for (CollapsibleToolGroup* g : _collapsible_groups) g->reposition();
}

}  // namespace qv
