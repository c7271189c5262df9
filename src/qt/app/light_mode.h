// The Light switch's greying: the buttons whose features a Light Mode line
// gives no data for are disabled with a tooltip that says why, and given back
// exactly as they were when the switch goes off. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "core/app/monitoring_texts.h"

namespace qv {

class LightModeGreyer {
 public:
  // The greyed buttons, in order; null entries (buttons not made) are skipped.
  explicit LightModeGreyer(std::vector<std::pair<QString, QAbstractButton*>> buttons);
  void apply(bool light);

 private:
  std::vector<std::pair<QString, QPointer<QAbstractButton>>> buttons_;
  monitoring::LightModeGreying greying_;
};

// The one-time question before a light-mode line: true on Yes; `dont_ask`
// set when its check box was ticked. `parent` owns the box.
bool ask_light_mode(QWidget* parent, bool* dont_ask);

}  // namespace qv
