// The main window's two folding panels (the SEG-D folder panel and the log
// panel): each folds and opens with a 180 ms animation of its maximum
// height, always (they ignore the reduce-motion setting), and remembers its
// state per user. Beside them: the setup summary chip that keeps the folder
// and the reference Start will use in view while the panel is folded, the
// content splitter's sizes kept per user, the reveal of a field a failed
// check points at, and the folder chooser. GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app/setup_panel.h"

class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QSplitter;
class QWidget;

namespace qv {

class NotifyLabel;
class ProjectPrompts;

class PanelControl {
 public:
  struct Widgets {
    QWidget* setup_panel = nullptr;
    QWidget* log_panel = nullptr;
    QPushButton* btn_setup_toggle = nullptr;
    QPushButton* btn_log_toggle = nullptr;
    NotifyLabel* lbl_setup_summary = nullptr;
    QLineEdit* edit_folder = nullptr;
    QSplitter* content_splitter = nullptr;
  };
  // Each direction's own reference and the direction chosen now.
  using References = std::function<std::pair<reference_choice::Slots, std::string>()>;

  // `owner` parents the animations; `available_height` asks the primary
  // screen (none without one).
  PanelControl(QWidget* owner, Widgets widgets, References references,
               std::shared_ptr<ProjectPrompts> prompts,
               std::function<std::optional<int>()> available_height);
  ~PanelControl();

  // The widgets, filled in by the window as it makes them.
  Widgets& widgets() { return w_; }

  void _init_setup_panel_behavior();
  void _init_log_panel_behavior();
  void _set_setup_collapsed(bool collapsed, bool animate = true, bool save = true);
  void _set_log_collapsed(bool collapsed, bool animate = true, bool save = true);
  void _animate_panel_collapse(QWidget* panel, QPropertyAnimation* anim, bool collapsed,
                               bool animate);
  void _on_setup_anim_done();
  void _on_log_anim_done();
  void _save_splitter_sizes();
  void _restore_splitter_sizes();
  void _update_setup_summary();
  void _expand_setup_and_focus(QWidget* widget);
  void _browse_folder();

  bool _setup_collapsed = false;
  bool _log_collapsed = true;
  QPropertyAnimation* _setup_anim = nullptr;
  QPropertyAnimation* _log_anim = nullptr;

 private:
  QWidget* owner_;
  Widgets w_;
  References references_;
  std::shared_ptr<ProjectPrompts> prompts_;
  std::function<std::optional<int>()> available_height_;
};

inline constexpr int PANEL_ANIM_MS = 180;
inline constexpr int QWIDGETSIZE_UNCAPPED = 16777215;

}  // namespace qv
