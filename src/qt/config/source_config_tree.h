// The "Source Configuration" page of the General Settings dialog: the source
// configuration as an editable tree of sources, sub-arrays and guns, with the
// commands that add, remove, number, (de)activate, test, load and save them.
//
// The widget owns its working configuration (replaced only by Load); every
// edit and command changes the tree alone. The owner first asks check_tree()
// whether the typed entries read back whole, then reads the edited
// configuration with config_from_tree() once the dialog is accepted.
// Message boxes, file dialogs and the report dialog go through the
// SourceTreeDialogs interface (which the settings dialog around the page
// shares) so that tests can answer them. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/config/source_config.h"

class QDialog;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qv {

// The modal questions and answers of the page and of the settings dialog
// around it. Every box and dialog is modal with `parent` (the settings
// dialog) as its parent.
class SourceTreeDialogs {
 public:
  virtual ~SourceTreeDialogs() = default;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
  // The chosen path, or an empty text when cancelled.
  virtual QString open_file(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) = 0;
  virtual QString save_file(QWidget* parent, const QString& caption, const QString& suggested,
                            const QString& filter) = 0;
  // A folder chooser starting in `dir`; an empty text when cancelled.
  virtual QString existing_folder(QWidget* parent, const QString& caption, const QString& dir);
  // Runs a dialog the page built, modally.
  virtual void exec(QDialog& dialog) = 0;
  // A failure no command handles, for the application's uncaught-error handler.
  virtual void uncaught(const QString& message) = 0;
};

// QMessageBox, QFileDialog and QDialog::exec; uncaught failures are written
// to the toolkit's warning channel as "❌ Uncaught exception: <message>".
std::unique_ptr<SourceTreeDialogs> make_qt_source_tree_dialogs();

// The folder in which the source designer keeps a project's files (the
// project folder joined with "source_designer"), or none without a project.
using DesignerDirFn =
    std::function<std::optional<std::string>(const std::optional<std::string>& project_dir)>;
std::optional<std::string> default_designer_output_dir(
    const std::optional<std::string>& project_dir);

class SourceConfigTree : public QWidget {
  Q_OBJECT

 public:
  // Tree column numbers.
  enum Column { TYPE = 0, ID = 1, ACTIVE = 2, NFH = 3, VOLUME = 4 };

  // `source_config` in any accepted form; it is normalised first (throws
  // std::invalid_argument for a shape the normaliser rejects).
  // `project_dir` gives the open project's folder (the database's
  // project_dir), or none without a project.
  SourceConfigTree(const Json& source_config,
                   std::function<std::optional<std::string>()> project_dir = {},
                   std::shared_ptr<SourceTreeDialogs> dialogs = make_qt_source_tree_dialogs(),
                   DesignerDirFn designer_output_dir = default_designer_output_dir,
                   QWidget* parent = nullptr);
  ~SourceConfigTree() override;

  QTreeWidget* source_tree() const { return source_tree_; }
  // The working configuration: as given, or as last loaded.
  const SourceConfig& source_config() const { return source_config_; }
  // The tree read back and normalised, unsaved edits included.
  SourceConfig config_from_tree() const;
  // Whether the tree reads back whole: none, or the first item whose ID is
  // not a whole number or repeats a sibling's, or whose NFH Channels hold a
  // part that is no channel or range. That item is made current and the
  // message says what is wrong with it.
  std::optional<QString> check_tree();
  // The page's buttons by their text, for the dialog's owner and tests.
  QPushButton* button(const QString& text) const;

 private:
  QTreeWidgetItem* _make_tree_item(
      const QString& kind, long long id_val, std::optional<bool> active = std::nullopt,
      const std::optional<std::vector<long long>>& nfh_channels = std::nullopt,
      std::optional<double> volume = std::nullopt) const;
  void _populate_source_tree();
  std::set<long long> _existing_ids(const QString& kind) const;
  long long _next_free_id(const QString& kind) const;
  QTreeWidgetItem* _selected_ancestor(const QString& kind) const;
  IdMap<SourceEntry> _read_tree_sources() const;

  void _add_source_item();
  void _add_subarray_item();
  void _add_gun_item();
  void _remove_selected_tree_item();
  void _auto_number_nfh_channels();
  void _set_all_active(bool active);
  void _test_nav_masks();
  void _load_source_config_json();
  void _save_source_config_json();

  void build_page();
  QWidget* dialog_parent();

  SourceConfig source_config_;
  std::function<std::optional<std::string>()> project_dir_;
  std::shared_ptr<SourceTreeDialogs> dialogs_;
  DesignerDirFn designer_output_dir_;
  QTreeWidget* source_tree_ = nullptr;
};

}  // namespace qv
