#include "qt/graphs/mini_rt_graph.h"

#include <QVBoxLayout>
#include <algorithm>

#include "qt/app/theme.h"
#include "qt/common/plotkit.h"

namespace qv {

MiniRTGraph::MiniRTGraph(const QString& title, const QString& ylabel, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  auto* figure = new FigureCanvas(this);
  fig = figure;
  canvas = figure;
  fig->setMinimumSize(120, 60);
  ax = fig->add_axes();
  if (!title.isEmpty()) ax->set_title(title, 7.0, Qt::AlignHCenter, true);
  ax->set_tick_font(5.0);
  ax->set_grid(true, true, 0.25);
  if (!ylabel.isEmpty()) ax->set_labels(QString(), ylabel, 5.0);
  layout->addWidget(canvas);
}

void MiniRTGraph::update(const std::vector<double>& x,
                         const std::vector<std::pair<QString, std::vector<double>>>& y_dict) {
  for (const auto& [label, y] : y_dict) {
    if (y.empty() || x.empty()) continue;
    const std::size_t n = std::min(y.size(), x.size());
    const std::vector<double> xs(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> ys(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
    auto it = lines.find(label);
    if (it == lines.end()) {
      auto* line = ax->add_line(QPen(plotkit::cycle_colour(order_.size()), 1.0));
      line->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 1.5));
      it = lines.emplace(label, line).first;
      order_.push_back(label);
    }
    plotkit::set_points(it->second, xs, ys);
  }
  if (lines.size() > 1) {
    std::vector<plotkit::LegendHandle> handles;
    for (std::size_t i = 0; i < order_.size(); ++i)
      handles.push_back(plotkit::LegendHandle::line_of(order_[i], plotkit::cycle_colour(i), 1.0));
    ax->set_legend(handles, 4.0);
    ax->set_legend_inside(Qt::AlignTop | Qt::AlignLeft, 2);
  }
  ax->autoscale();
  fig->request_replot();
}

void MiniRTGraph::clear_plot() {
  ax->clear();
  ax->set_labels(QString(), QString(), 5.0);
  ax->set_grid(false, false, 0.25);
  lines.clear();
  order_.clear();
  fig->request_replot();
}

}  // namespace qv
