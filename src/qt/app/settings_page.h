// One page of the General Settings dialog. A page takes its first values
// once, while it is built, from the project's settings (or their defaults
// without a project database), may refuse OK with a message, and writes its
// own keys when the dialog is accepted. The dialog only loops over its pages.
// GUI thread only.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "core/app/settings_apply.h"
#include "core/common/pyjson.h"

namespace qv {

class SettingsPage {
 public:
  // Why OK cannot go on: shown as a warning; the dialog stays open.
  struct Refusal {
    QString title;
    QString text;
  };

  virtual ~SettingsPage() = default;
  // Runs before anything is written.
  virtual std::optional<Refusal> check() { return std::nullopt; }
  // Writes the page's keys, one out.group per group of keys.
  virtual void apply(SettingsApply& out) { (void)out; }
};

// A plain settings value as a page takes it: the stored value under `key`, or
// `default_value` without a project database (`settings` empty).
inline Json first_value(const SettingsAccess* settings, const std::string& key,
                        const Json& default_value) {
  return settings != nullptr && settings->get ? settings->get(key, default_value) : default_value;
}

}  // namespace qv
