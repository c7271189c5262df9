#include "qt/graphs/shot_detail_dialog.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qv {

namespace lgi = live_graph_interaction;

ShotDetailDialog::ShotDetailDialog(const QString& source_name, const lgi::ShotDetail& d,
                                   QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QString::fromStdString(lgi::shot_detail_title(source_name.toStdString())));
  resize(d.size.first, d.size.second);
  auto* layout = new QVBoxLayout(this);

  auto* header = new QHBoxLayout();
  source_label = new QLabel(QString::fromStdString(d.source_html), this);
  sp_label = new QLabel(QString::fromStdString(d.sp_html), this);
  file_label = new QLabel(QString::fromStdString(d.file_html), this);
  for (QLabel* l : {source_label, sp_label, file_label}) {
    l->setTextFormat(Qt::RichText);
    header->addWidget(l);
  }
  header->addStretch();
  layout->addLayout(header);

  table = new QTableWidget(static_cast<int>(d.rows.size()), 8, this);
  QStringList headers;
  for (auto h : lgi::SHOT_DETAIL_HEADERS) headers << QString::fromUtf8(h.data(), h.size());
  table->setHorizontalHeaderLabels(headers);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->verticalHeader()->setVisible(false);
  for (int r = 0; r < static_cast<int>(d.rows.size()); ++r) {
    const auto& row = d.rows[r];
    for (int c = 0; c < 8 && c < static_cast<int>(row.cells.size()); ++c)
      table->setItem(r, c, new QTableWidgetItem(QString::fromStdString(row.cells[c])));
    if (row.error_colour) {
      const auto colour = *row.error_colour;
      table->item(r, 7)->setForeground(
          QBrush(QColor(QString::fromUtf8(colour.data(), colour.size()))));
    }
  }
  layout->addWidget(table);

  footer_label = new QLabel(QString::fromStdString(d.footer), this);
  layout->addWidget(footer_label);
  if (d.tolerance) {
    tolerance_label = new QLabel(QString::fromStdString(*d.tolerance), this);
    layout->addWidget(tolerance_label);
  }
  btn_close = new QPushButton(QStringLiteral("Close"), this);
  connect(btn_close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(btn_close);
}

}  // namespace qv
