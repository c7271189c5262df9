#include "qt/processing/reference_viewer_dialog.h"

#include <QFileInfo>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <map>
#include <vector>

#include "core/processing/reference_signature.h"
#include "qt/common/plotkit.h"
#include "qt/common/window_fit.h"

namespace qv {

namespace {

using Channels = std::map<long long, std::vector<float>>;

void plot_channels(plotkit::Axes& ax, const Channels& channels) {
  std::size_t colour = 0;
  for (const auto& [channel, values] : channels) {
    std::vector<double> x(values.size());
    std::vector<double> y(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      x[i] = static_cast<double>(i);
      y[i] = values[i];
    }
    QColor c = plotkit::cycle_colour(colour++);
    c.setAlphaF(0.7);
    plotkit::set_points(ax.add_line(QPen(c, 1.5)), x, y);
  }
  ax.autoscale();
}

}  // namespace

ReferenceViewerDialog::ReferenceViewerDialog(const QString& filepath, QWidget* parent,
                                             std::shared_ptr<ProjectPrompts> prompts)
    : QDialog(parent), prompts_(std::move(prompts)) {
  setWindowTitle(QStringLiteral("Reference Viewer – ") + QFileInfo(filepath).fileName());
  fit_window_to_screen(this, 1000, 800);
  auto* layout = new QVBoxLayout(this);
  // No theme tokens: the figure stays light whatever the theme.
  figure = new plotkit::Figure(this);
  figure->setMinimumSize(200, 150);
  canvas = figure;
  layout->addWidget(canvas, 1);
  btn_close = new QPushButton(QStringLiteral("Close"), this);
  connect(btn_close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(btn_close);
  load_and_plot(filepath);
}

void ReferenceViewerDialog::load_and_plot(const QString& filepath) {
  reference_signature::ReferenceSignature ref;
  try {
    ref = reference_signature::read_reference(filepath.toStdString());
  } catch (const std::exception& e) {
    prompts_->critical(this, QStringLiteral("Error"),
                       QStringLiteral("Failed to load NPZ:\n") + QString::fromUtf8(e.what()));
    return;
  }
  if (ref.traces.empty()) {
    prompts_->warning(this, QStringLiteral("No Reference Traces"),
                      QStringLiteral("The selected file contains no 'ref_*' keys."));
    return;
  }

  while (figure->axes().size() < 2) figure->add_axes();
  // Room above each axes for its title, as a tight layout leaves.
  figure->set_subplot_params(0.08, 0.98, 0.95, 0.07, 0.25);
  plotkit::Axes& top = *figure->axes()[0];
  plotkit::Axes& bottom = *figure->axes()[1];
  for (plotkit::Axes* ax : {&top, &bottom}) {
    ax->clear();
    ax->set_grid(true, true, 1.0);
    ax->set_tick_font(9.0);
  }

  plot_channels(top, ref.traces);
  top.set_title(QStringLiteral("Reference Traces (%1 channels)").arg(ref.traces.size()), 12.0,
                Qt::AlignHCenter);
  top.set_labels(QStringLiteral("Sample Index"), QStringLiteral("Amplitude"), 10.0);

  if (!ref.autocorrelations.empty()) {
    plot_channels(bottom, ref.autocorrelations);
    bottom.set_title(
        QStringLiteral("Autocorrelations (%1 channels)").arg(ref.autocorrelations.size()), 12.0,
        Qt::AlignHCenter);
  } else {
    bottom.set_xlim(0.0, 1.0);
    bottom.set_ylim(0.0, 1.0);
    bottom.add_text(QStringLiteral("No autocorrelation data found"), 0.5, 0.5, 10.0,
                    QColor("#000000"));
  }
  bottom.set_labels(QStringLiteral("Lag Index"), QStringLiteral("Normalized Correlation"), 10.0);
  figure->request_replot();
}

}  // namespace qv
