// The "Hydrophone QC" page of the General Settings dialog: whether every
// hydrophone is measured on each shot, from which channel set, the heat
// maps' colour scales, and the bubble-pick window shared with the Bubble
// Test. It refuses OK while the window does not end after it starts, and
// writes "hydrophone_qc" and "bbt_window". GUI thread only.
#pragma once

#include <QWidget>
#include <array>

#include "core/config/channel_sets.h"
#include "core/qc/hydrophone_qc.h"
#include "qt/app/settings_page.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;

namespace qv {

class HydrophoneQcPage : public QWidget, public SettingsPage {
  Q_OBJECT

 public:
  // `settings` is null without a project database; the set choice is made
  // once from `channel_sets`.
  HydrophoneQcPage(const SettingsAccess* settings, const ChannelSets& channel_sets,
                   QWidget* parent = nullptr);

  std::optional<Refusal> check() override;
  void apply(SettingsApply& out) override;

  // The bubble-pick window as the controls hold it, unchecked.
  hydrophone_qc::BbtPickWindow _hq_window_values() const;

  QCheckBox* chk_hq_enabled = nullptr;
  QComboBox* cmb_hq_set = nullptr;
  // One box per metric, in hydrophone_qc::METRICS order.
  std::array<QDoubleSpinBox*, 3> spin_hq_scale{};
  QDoubleSpinBox* spin_hq_w0 = nullptr;
  QDoubleSpinBox* spin_hq_w1 = nullptr;
  QDoubleSpinBox* spin_hq_sep = nullptr;
  QComboBox* cmb_hq_polarity = nullptr;
};

}  // namespace qv
