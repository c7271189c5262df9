#include "qt/graphs/select_guns_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qv {

namespace lgi = live_graph_interaction;

SelectGunsDialog::SelectGunsDialog(const QString& source_name, std::vector<lgi::KnownGun> known,
                                   const Selection& current,
                                   std::function<void(const Selection&)> on_apply, QWidget* parent)
    : QDialog(parent), known_(std::move(known)), on_apply_(std::move(on_apply)) {
  setWindowTitle(QStringLiteral("Select Guns - ") + source_name);
  resize(360, 480);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      QStringLiteral("Choose which guns appear on the Depth / Pressure / Timing graphs:"), this));

  auto* buttons = new QHBoxLayout();
  btn_all = new QPushButton(QStringLiteral("All"), this);
  btn_none = new QPushButton(QStringLiteral("None"), this);
  buttons->addWidget(btn_all);
  buttons->addWidget(btn_none);
  const auto choices = lgi::subarray_choices(known_);
  if (!choices.empty()) {
    buttons->addWidget(new QLabel(QStringLiteral("  Sub-array:"), this));
    subarray_combo = new QComboBox(this);
    for (long long s : choices)
      subarray_combo->addItem(QStringLiteral("Sub-array %1").arg(s), QVariant::fromValue(s));
    buttons->addWidget(subarray_combo);
    btn_select = new QPushButton(QStringLiteral("Select"), this);
    buttons->addWidget(btn_select);
    connect(btn_select, &QPushButton::clicked, this, [this] { select_subarray(); });
  }
  buttons->addStretch();
  layout->addLayout(buttons);

  tree = new QTreeWidget(this);
  tree->setColumnCount(2);
  tree->setHeaderLabels({QStringLiteral("Gun"), QStringLiteral("Sub-array")});
  tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (const auto& g : known_) {
    auto* item = new QTreeWidgetItem(tree);
    item->setText(0, QStringLiteral("Gun %1").arg(g.gun));
    item->setText(1, QString::fromStdString(lgi::subarray_text(g.subarray)));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, lgi::gun_on_view(current, g.gun) ? Qt::Checked : Qt::Unchecked);
    items_by_gun_[g.gun] = item;
  }
  layout->addWidget(tree);

  auto* bottom = new QHBoxLayout();
  btn_apply = new QPushButton(QStringLiteral("Apply"), this);
  btn_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  bottom->addWidget(btn_apply);
  bottom->addWidget(btn_cancel);
  layout->addLayout(bottom);

  connect(btn_all, &QPushButton::clicked, this, [this] { set_all(true); });
  connect(btn_none, &QPushButton::clicked, this, [this] { set_all(false); });
  connect(btn_apply, &QPushButton::clicked, this, [this] { apply(); });
  connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::set<long long> SelectGunsDialog::checked() const {
  std::set<long long> out;
  for (const auto& [gun, item] : items_by_gun_)
    if (item->checkState(0) == Qt::Checked) out.insert(gun);
  return out;
}

void SelectGunsDialog::set_all(bool on) {
  for (auto& [gun, item] : items_by_gun_) item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

void SelectGunsDialog::select_subarray() {
  if (!subarray_combo || subarray_combo->currentIndex() < 0) return;
  const auto chosen = lgi::guns_of_subarray(known_, subarray_combo->currentData().toLongLong());
  for (auto& [gun, item] : items_by_gun_)
    item->setCheckState(0, chosen.count(gun) ? Qt::Checked : Qt::Unchecked);
}

void SelectGunsDialog::apply() {
  const Selection sel = lgi::applied_selection(checked(), items_by_gun_.size());
  accept();
  if (on_apply_) on_apply_(sel);
}

}  // namespace qv
