#include "qt/app/light_mode.h"

#include <QCheckBox>
#include <QMessageBox>

namespace qv {

LightModeGreyer::LightModeGreyer(std::vector<std::pair<QString, QAbstractButton*>> buttons) {
  for (auto& [name, b] : buttons) buttons_.emplace_back(name, b);
}

void LightModeGreyer::apply(bool light) {
  std::map<std::string, monitoring::ControlState> now;
  for (const auto& [name, b] : buttons_)
    if (b) now[name.toStdString()] = {b->toolTip().toStdString(), b->isEnabled()};
  const auto next = greying_.apply(light, now);
  for (const auto& [name, b] : buttons_) {
    if (!b) continue;
    const auto& st = next.at(name.toStdString());
    b->setToolTip(QString::fromStdString(st.tooltip));
    b->setEnabled(st.enabled);
  }
}

bool ask_light_mode(QWidget* parent, bool* dont_ask) {
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(monitoring::LIGHT_CONFIRM_TITLE),
                  QString::fromUtf8(monitoring::LIGHT_CONFIRM_TEXT),
                  QMessageBox::Yes | QMessageBox::Cancel, parent);
  box.setInformativeText(QString::fromUtf8(monitoring::LIGHT_CONFIRM_INFO));
  box.setDefaultButton(QMessageBox::Cancel);
  auto* check = new QCheckBox(QString::fromUtf8(monitoring::LIGHT_CONFIRM_CHECK), &box);
  box.setCheckBox(check);
  const bool yes = box.exec() == QMessageBox::Yes;
  if (dont_ask) *dont_ask = yes && check->isChecked();
  return yes;
}

}  // namespace qv
