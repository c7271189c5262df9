// The Select Guns dialog of one source: which guns its depth, pressure and
// timing graphs show, chosen one by one, all at once or by sub-array. It
// works on the known guns and the selection it was opened with; Apply hands
// the new selection (every listed gun checked: all guns) to `on_apply` and
// closes, Cancel changes nothing. GUI thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <vector>

#include "core/app/live_graph_interaction.h"

class QComboBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qv {

class SelectGunsDialog : public QDialog {
  Q_OBJECT
 public:
  using Selection = live_graph_interaction::GunSelection;

  SelectGunsDialog(const QString& source_name, std::vector<live_graph_interaction::KnownGun> known,
                   const Selection& current, std::function<void(const Selection&)> on_apply,
                   QWidget* parent = nullptr);

  // The guns whose row is checked now.
  std::set<long long> checked() const;

  QPushButton* btn_all = nullptr;
  QPushButton* btn_none = nullptr;
  QComboBox* subarray_combo = nullptr;  // null without a reported sub-array
  QPushButton* btn_select = nullptr;    // null without a reported sub-array
  QTreeWidget* tree = nullptr;
  QPushButton* btn_apply = nullptr;
  QPushButton* btn_cancel = nullptr;

 private:
  void set_all(bool on);
  void select_subarray();
  void apply();

  std::vector<live_graph_interaction::KnownGun> known_;
  std::map<long long, QTreeWidgetItem*> items_by_gun_;
  std::function<void(const Selection&)> on_apply_;
};

}  // namespace qv
