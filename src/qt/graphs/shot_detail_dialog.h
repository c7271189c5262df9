// The Shot Detail dialog: every gun of one source at one shot point, side by
// side (sub-array, depth, session average, pressure, fire time, aim point,
// timing error marked against the limit), with the average depth of the
// listed guns. Its contents are fixed when it opens. GUI thread only.
#pragma once

#include <QDialog>

#include "core/app/live_graph_interaction.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace qv {

class ShotDetailDialog : public QDialog {
  Q_OBJECT
 public:
  ShotDetailDialog(const QString& source_name, const live_graph_interaction::ShotDetail& detail,
                   QWidget* parent = nullptr);

  QLabel* source_label = nullptr;
  QLabel* sp_label = nullptr;
  QLabel* file_label = nullptr;
  QTableWidget* table = nullptr;
  QLabel* footer_label = nullptr;
  QLabel* tolerance_label = nullptr;  // null without a timing limit
  QPushButton* btn_close = nullptr;
};

}  // namespace qv
