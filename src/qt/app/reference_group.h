// The Reference group of the main window's command bar: the line direction
// (the two radio buttons, Asc ↑ and Desc ↓, the order the SEG-D files are
// processed in) with each direction's reference beside it and a "⋯" menu per
// row: Browse…, Generate from shots…, View, and Same as the other direction.
//
// It keeps the two reference slots (`_ref_paths`): a slot names its own file
// or is empty and shares the other's; `reference_choice::reference_for` says
// which file a direction uses. Slots change only through `set_reference`;
// nothing here writes to the project (the window's UI-state save does) and
// nothing here reads a reference file. From Start to Stop the direction and
// the menus are locked.
//
// The group gets callables and widgets from the window that embeds it,
// never the window itself. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/common/pyjson.h"
#include "core/processing/reference_choice.h"
#include "qt/app/project_prompts.h"

class QAction;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;

namespace qv {

class GenerateReferenceDialog;

struct ReferenceGroupServices {
  // The window's current source configuration.
  std::function<Json()> source_config;
  // The SEG-D folder field's text, as typed.
  std::function<QString()> segd_folder;
  // The window's autocorrelation window, in ms.
  std::function<std::pair<double, double>()> ac_window;
  // The project's NPZ folder for a SEG-D folder (made when missing); none
  // when no project is open. May throw.
  std::function<std::optional<std::filesystem::path>(const std::string& segd_folder)>
      npz_dir_for_segd_folder;
  std::function<void(const QString& message)> append_log;
  // After every change of a slot or of the direction (the setup summary).
  std::function<void()> slots_changed;
  // Opens the Reference chip without storing its state.
  std::function<void()> open_group;
  std::shared_ptr<ProjectPrompts> prompts;
  // Runs the Generate dialog modally and returns its result; the viewer
  // opens modally. Unset: exec().
  std::function<int(GenerateReferenceDialog& dialog)> run_generate_dialog;
  std::function<void(const QString& path, QWidget* parent)> open_viewer;
};

class ReferenceGroup : public QObject {
  Q_OBJECT

 public:
  // Places the two radio buttons (made by the window, `radio_asc` checked)
  // in the group and builds it; `window` parents the boxes and dialogs.
  ReferenceGroup(QRadioButton* radio_asc, QRadioButton* radio_desc, ReferenceGroupServices services,
                 QWidget* window);

  // The group's frame (object name "toolGroup"), for the command-bar chip.
  QFrame* frame() const { return frame_; }

  void _refresh_reference_rows();
  void _ref_browse(std::string_view direction);
  void _ref_view(std::string_view direction);
  void _open_generate_reference_dialog(std::string_view direction);
  void _show_reference_row(std::string_view direction);

  // "asc" while radio_asc is checked, else "desc".
  std::string _ref_direction() const;
  // The file Start would use now, and whether it is the other direction's.
  reference_choice::Choice _active_reference() const;
  // Sets one slot (trimmed); an empty path or none shares the other's.
  void set_reference(std::string_view direction, const std::optional<QString>& path);
  // Disables (true) or enables every control that changes the direction or a slot.
  void _set_reference_locked(bool locked);
  // The slots read back from a stored `ui_state` (reference_slots_from_ui).
  void restore_slots(const reference_choice::Slots& stored);

  std::map<std::string, QString> _ref_paths;
  std::map<std::string, QLabel*> _ref_label;
  std::map<std::string, QPushButton*> _ref_menu_btn;
  std::map<std::string, QAction*> _ref_same_action;
  QRadioButton* radio_asc = nullptr;
  QRadioButton* radio_desc = nullptr;

 private:
  void _build_reference_group();

  ReferenceGroupServices services_;
  QWidget* window_ = nullptr;
  QFrame* frame_ = nullptr;
};

}  // namespace qv
