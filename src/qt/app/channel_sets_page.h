// The "Channel Sets" page of the General Settings dialog: the five channel
// sets of the recording in an editable table and the choice of the active
// set. It stores nothing: the dialog hands the sets and the active set back
// to the main window once it is accepted. GUI thread only.
#pragma once

#include <QWidget>
#include <array>

#include "core/app/general_settings.h"
#include "core/config/channel_sets.h"
#include "qt/app/settings_page.h"

class QComboBox;
class QTableWidget;

namespace qv {

class ChannelSetsPage : public QWidget, public SettingsPage {
  Q_OBJECT

 public:
  // Table columns.
  enum Column { SET = 0, CHANNELS = 1, RECORD_MS = 2, DT_MS = 3 };

  // `channel_sets` may lack sets (shown as zero) and hold others (ignored);
  // `active_set` 1 to 5 is preselected.
  ChannelSetsPage(const ChannelSets& channel_sets, long long active_set, QWidget* parent = nullptr);

  // Sets 1 to 5 as the table holds them; a field the user left alone comes
  // back as it was given, even when its box could not show it.
  ChannelSets channel_sets() const;
  // The chosen entry's set number.
  long long active_set() const;

  QComboBox* combo_active = nullptr;
  QTableWidget* table = nullptr;

 private:
  ChannelSet shown(int row) const;

  std::array<ChannelSet, general_settings::SET_COUNT> given_{};
  std::array<ChannelSet, general_settings::SET_COUNT> shown_at_open_{};
};

}  // namespace qv
