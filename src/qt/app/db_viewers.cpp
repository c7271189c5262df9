#include "qt/app/db_viewers.h"

#include <QBoxLayout>
#include <QLabel>

namespace qv::db_viewers {

StaleBadge::StaleBadge(QWidget* dialog, QLabel* label, std::function<long long()> get_version)
    : QObject(dialog), label_(label), get_version_(std::move(get_version)) {}

void StaleBadge::clear() {
  seen_version_ = get_version_();
  if (label_) {
    label_->hide();
    label_->setText(QString());
  }
}

void StaleBadge::on_data_version(long long version) {
  if (version <= seen_version_ || !label_) return;
  label_->setText(QString::fromUtf8(STALE_TEXT));
  label_->show();
}

StaleBadge* attach_stale_badge(QWidget* dialog, QBoxLayout* layout,
                               std::function<long long()> get_version) {
  auto* label = new QLabel(QString(), dialog);
  label->hide();
  label->setStyleSheet(QString::fromUtf8(STALE_STYLE));
  layout->addWidget(label);
  auto* badge = new StaleBadge(dialog, label, std::move(get_version));
  badge->seen_version_ = badge->get_version_();
  return badge;
}

void _fig_dark(plotkit::Figure& fig) {
  plotkit::PlotStyle s = fig.style();
  s.background = QColor("#232323");
  fig.apply_style(s);
}

void _ax_dark(plotkit::Axes& axes) {
  // Titles take the figure's text colour ("#eee" here) and ticks its muted one.
  plotkit::Figure& fig = *axes.figure();
  plotkit::PlotStyle s = fig.style();
  s.axes_background = QColor("#2b2b2b");
  s.frame = QColor("#888");
  s.text = QColor("#eee");
  s.muted = QColor("#ccc");
  fig.apply_style(s);
  axes.rect()->setBackground(s.axes_background);
  const QColor ink("#ccc");
  QFont tick_font = axes.x_axis()->tickLabelFont();
  tick_font.setPointSizeF(8.0);
  for (QCPAxis* axis : axes.rect()->axes()) {
    axis->setBasePen(QPen(s.frame));
    axis->setTickPen(QPen(ink));
    axis->setSubTickPen(QPen(ink));
    axis->setTickLabelColor(ink);
    axis->setTickLabelFont(tick_font);
    axis->setLabelColor(ink);
  }
  axes.set_grid(true, true, 0.25);
}

}  // namespace qv::db_viewers
