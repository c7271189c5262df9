// The main window's choice of layout (Classic, Rail or Focus): which one is
// on view, asking for one, the user's saved choice applied once at start-up,
// the lock from Start to Stop, and the Layout box kept on the layout on view.
// The arranging itself is the layout manager's; without one (no layouts in
// the build, or making it failed) the window is Classic and every request is
// answered accordingly. GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <string>

#include "qt/app/window_ports.h"

class QComboBox;
class QSettings;

namespace qv {

// The user's saved layout, normalised, from `settings` or the per-user store
// (key "main_layout"); "Classic" when none is stored or it cannot be read.
std::string get_saved_layout(QSettings* settings = nullptr);
// Stores the normalised name; a failure to store is swallowed.
void set_saved_layout(const std::string& name, QSettings* settings = nullptr);

class LayoutChoice {
 public:
  using Log = std::function<void(const std::string&)>;

  // `combo` is the Layout box (none without layouts); `settings` the store
  // of the saved choice (none: the per-user settings).
  LayoutChoice(bool component_built, QComboBox* combo, Log log, QSettings* settings = nullptr);

  // The Layout box, built after this choice (the bar asks it for the
  // layout on view while it is built).
  void set_combo(QComboBox* combo);
  // The manager, made after the widgets (none when making it failed).
  void set_manager(LayoutManagerPort* manager) { _layouts = manager; }
  LayoutManagerPort* manager() const { return _layouts; }

  bool _classic_layout_on() const;
  std::string main_layout() const;
  // True when the layout named is on view afterwards.
  bool set_main_layout(const std::string& name, bool save = true);
  void apply_saved_layout();
  void _on_layout_chosen(const QString& name);
  void _show_layout_choice();
  void _set_layout_locked(bool locked);
  void _sync_layout_proxies();

  bool _layout_locked = false;

 private:
  bool component_built_;
  QPointer<QComboBox> combo_;
  Log log_;
  QSettings* _layout_settings;
  LayoutManagerPort* _layouts = nullptr;
};

}  // namespace qv
