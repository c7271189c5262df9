#include "qt/app/layout_choice.h"

#include <QComboBox>
#include <QSettings>
#include <QSignalBlocker>
#include <exception>
#include <memory>

#include "core/app/main_layouts.h"
#include "core/app/uncaught.h"
#include "qt/common/ui_settings.h"

namespace qv {

namespace {

template <class F>
auto with_settings(QSettings* settings, F f) {
  if (settings) return f(*settings);
  QSettings own(UI_SETTINGS_ORG, UI_SETTINGS_APP);
  return f(own);
}

const QString KEY = QString::fromUtf8(main_layouts::MAIN_LAYOUT_KEY.data(),
                                      static_cast<int>(main_layouts::MAIN_LAYOUT_KEY.size()));

}  // namespace

std::string get_saved_layout(QSettings* settings) {
  try {
    return with_settings(settings, [](QSettings& s) {
      return main_layouts::normalize_layout(s.value(KEY).toString().toStdString());
    });
  } catch (...) {
    return std::string(main_layouts::LAYOUT_CLASSIC);
  }
}

void set_saved_layout(const std::string& name, QSettings* settings) {
  try {
    with_settings(settings, [&](QSettings& s) {
      s.setValue(KEY, QString::fromStdString(main_layouts::normalize_layout(name)));
      s.sync();
      return 0;
    });
  } catch (...) {
  }
}

LayoutChoice::LayoutChoice(bool component_built, QComboBox* combo, Log log, QSettings* settings)
    : component_built_(component_built),
      combo_(combo),
      log_(std::move(log)),
      _layout_settings(settings) {}

void LayoutChoice::set_combo(QComboBox* combo) { combo_ = combo; }

bool LayoutChoice::_classic_layout_on() const {
  return !_layouts || _layouts->current() == main_layouts::LAYOUT_CLASSIC;
}

std::string LayoutChoice::main_layout() const {
  return _layouts ? _layouts->current() : std::string(main_layouts::LAYOUT_CLASSIC);
}

bool LayoutChoice::set_main_layout(const std::string& name, bool save) {
  if (!_layouts) return false;
  const std::string wanted = main_layouts::normalize_layout(name);
  if (wanted == main_layout()) {
    _show_layout_choice();
    return true;
  }
  if (_layout_locked) {
    _show_layout_choice();
    log_("Layout: fixed while monitoring - press Stop to change it");
    return false;
  }
  try {
    _layouts->apply(wanted);
  } catch (...) {
    log_("⚠️ Layout " + wanted + " could not be shown (" +
         uncaught::message_of(std::current_exception()) + ") - back to Classic");
    try {
      _layouts->restore_classic();
    } catch (...) {
      log_("⚠️ Layout: " + uncaught::message_of(std::current_exception()));
    }
    _show_layout_choice();
    return false;
  }
  _show_layout_choice();
  if (save) set_saved_layout(wanted, _layout_settings);
  return true;
}

void LayoutChoice::apply_saved_layout() {
  if (!component_built_ || !_layouts) return;
  const std::string saved = get_saved_layout(_layout_settings);
  if (saved != main_layouts::LAYOUT_CLASSIC) set_main_layout(saved, false);
}

void LayoutChoice::_on_layout_chosen(const QString& name) {
  if (name.isEmpty()) return;
  set_main_layout(name.toStdString());
}

void LayoutChoice::_show_layout_choice() {
  if (!combo_) return;
  const int index = combo_->findData(QString::fromStdString(main_layout()));
  if (index < 0 || index == combo_->currentIndex()) return;
  const bool was_blocked = combo_->blockSignals(true);
  combo_->setCurrentIndex(index);
  combo_->blockSignals(was_blocked);
}

void LayoutChoice::_set_layout_locked(bool locked) {
  _layout_locked = locked;
  if (combo_) combo_->setEnabled(!locked && _layouts != nullptr);
}

void LayoutChoice::_sync_layout_proxies() {
  if (!_layouts) return;
  try {
    _layouts->sync();
  } catch (...) {
  }
}

}  // namespace qv
