#include "qt/app/channel_sets_page.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace qv {

ChannelSetsPage::ChannelSetsPage(const ChannelSets& channel_sets, long long active_set,
                                 QWidget* parent)
    : QWidget(parent) {
  auto* chan_layout = new QVBoxLayout(this);

  auto* active_layout = new QHBoxLayout();
  active_layout->addWidget(new QLabel("Active set for analysis:", this));
  combo_active = new QComboBox(this);
  for (int n = 1; n <= general_settings::SET_COUNT; ++n)
    combo_active->addItem(QString("Set %1").arg(n));
  combo_active->setCurrentIndex(static_cast<int>(active_set) - 1);
  active_layout->addWidget(combo_active);
  active_layout->addStretch(1);
  chan_layout->addLayout(active_layout);

  auto* active_note = new QLabel(
      "The active set feeds the similarity heatmaps, P/B, the trace stacks, the per-shot NPZ "
      "files and the Bubble Test. Far Field and Hydrophone QC read it too, unless their own tab "
      "names another set.",
      this);
  active_note->setWordWrap(true);
  chan_layout->addWidget(active_note);
  chan_layout->addSpacing(6);

  table = new QTableWidget(general_settings::SET_COUNT, 4, this);
  table->setHorizontalHeaderLabels({"Set", "Channels", "Record (ms)", "dt (ms)"});
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->verticalHeader()->setVisible(false);
  for (int r = 0; r < general_settings::SET_COUNT; ++r) {
    const ChannelSet* record = channel_sets.find(r + 1);
    given_[r] = record ? *record : ChannelSet{};

    auto* set_item = new QTableWidgetItem(QString::number(r + 1));
    set_item->setFlags(set_item->flags() & ~Qt::ItemIsEditable);
    table->setItem(r, SET, set_item);

    auto* spin_channels = new QSpinBox();
    spin_channels->setRange(0, 999);
    spin_channels->setSingleStep(1);
    spin_channels->setValue(static_cast<int>(std::clamp<long long>(
        given_[r].channels, spin_channels->minimum(), spin_channels->maximum())));
    table->setCellWidget(r, CHANNELS, spin_channels);

    auto* spin_record = new QDoubleSpinBox();
    spin_record->setRange(0, 20000);
    spin_record->setDecimals(1);
    spin_record->setSingleStep(1);
    spin_record->setValue(given_[r].record_ms);
    table->setCellWidget(r, RECORD_MS, spin_record);

    auto* spin_dt = new QDoubleSpinBox();
    spin_dt->setRange(0, 10);
    spin_dt->setDecimals(3);
    spin_dt->setSingleStep(0.1);
    spin_dt->setValue(given_[r].dt_ms);
    table->setCellWidget(r, DT_MS, spin_dt);

    shown_at_open_[r] = shown(r);
  }
  // Exactly as tall as the header and the five rows: no scroll bar, no
  // empty band below them.
  table->resizeRowsToContents();
  int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth();
  for (int r = 0; r < table->rowCount(); ++r) height += table->rowHeight(r);
  table->setMaximumHeight(height);
  chan_layout->addWidget(table);
  chan_layout->addStretch(1);
}

ChannelSet ChannelSetsPage::shown(int row) const {
  ChannelSet s;
  s.channels = static_cast<QSpinBox*>(table->cellWidget(row, CHANNELS))->value();
  s.record_ms = static_cast<QDoubleSpinBox*>(table->cellWidget(row, RECORD_MS))->value();
  s.dt_ms = static_cast<QDoubleSpinBox*>(table->cellWidget(row, DT_MS))->value();
  return s;
}

ChannelSets ChannelSetsPage::channel_sets() const {
  ChannelSets out;
  for (int r = 0; r < general_settings::SET_COUNT; ++r)
    out.set(r + 1, general_settings::returned_channel_set(given_[r], shown_at_open_[r], shown(r)));
  return out;
}

long long ChannelSetsPage::active_set() const { return combo_active->currentIndex() + 1; }

}  // namespace qv
