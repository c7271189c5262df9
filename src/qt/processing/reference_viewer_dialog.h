// The reference viewer: what a reference signature file holds, the mean
// trace of every channel on top and their autocorrelations below, each
// against its element index, channels in ascending numeric order. The file
// is read once, while the viewer is built; nothing is written. The figure
// keeps the plotting library's plain look (white, default colour cycle)
// whatever the theme. A file that cannot be opened, or holds no "ref_"
// member, is reported in a box before the viewer shows, and the viewer then
// opens empty. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "qt/app/project_prompts.h"

class QPushButton;

namespace qv {

namespace plotkit {
class Figure;
}

class ReferenceViewerDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ReferenceViewerDialog(const QString& filepath, QWidget* parent = nullptr,
                                 std::shared_ptr<ProjectPrompts> prompts = qt_project_prompts());

  // Reads `filepath` and draws both plots; clears the figure first.
  void load_and_plot(const QString& filepath);

  plotkit::Figure* figure = nullptr;  // the figure is its own canvas
  plotkit::Figure* canvas = nullptr;
  QPushButton* btn_close = nullptr;

 private:
  std::shared_ptr<ProjectPrompts> prompts_;
};

}  // namespace qv
