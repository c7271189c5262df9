// A compact stand-alone line graph: one small figure with one axes, one line
// per labelled series against a shared x series, updated in place as values
// arrive (a known label's line gets new data; a new label a new line in the
// next default colour). Redraws are requested, never drawn at once.
// GUI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <utility>
#include <vector>

class QCPGraph;

namespace qv {

namespace plotkit {
class Axes;
class Figure;
}  // namespace plotkit

class MiniRTGraph : public QWidget {
  Q_OBJECT

 public:
  explicit MiniRTGraph(const QString& title = {}, const QString& ylabel = {},
                       QWidget* parent = nullptr);

  using QWidget::update;
  // Each series pairs with the start of `x` and is no longer than it; an
  // empty series (or an empty `x`) changes no line. Entries in caller order.
  void update(const std::vector<double>& x,
              const std::vector<std::pair<QString, std::vector<double>>>& y_dict);
  // Removes every line, the legend, the title, the y label and the grid.
  void clear_plot();

  QSize sizeHint() const override { return {360, 162}; }  // 4 x 1.8 in at 90 dpi

  plotkit::Figure* fig = nullptr;  // the figure is its own canvas
  plotkit::Figure* canvas = nullptr;
  plotkit::Axes* ax = nullptr;
  std::map<QString, QCPGraph*> lines;

 private:
  std::vector<QString> order_;  // labels in the order their lines were made
};

}  // namespace qv
