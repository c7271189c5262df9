// The windows of the in-app help: the quick-reference manual with its
// find-in-page, and the Bubble Test's "Choosing k" help. Both are
// non-modal top-level windows deleted on close; each parent window has at
// most one of each, which a further request raises instead of opening a
// second. They read no file: the texts are part of the program. GUI thread.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QShortcut;
class QTextBrowser;

namespace qv {

// "Quorvane — User Manual", 820 × 720: a find row, the manual and Close.
// Ctrl+F puts the focus into the find box; Escape closes the window.
class HelpDialog : public QDialog {
  Q_OBJECT
 public:
  explicit HelpDialog(QWidget* parent = nullptr);

  QLineEdit* search_box = nullptr;
  QPushButton* find_button = nullptr;
  QTextBrowser* browser = nullptr;
  QPushButton* close_button = nullptr;
  QShortcut* shortcut_find = nullptr;
  QShortcut* shortcut_esc = nullptr;

 public slots:
  // Finds the find box's text (trimmed, any case) after the cursor, and from
  // the top when it is not found below; an empty text does nothing.
  void _find_next();
};

// "Bubble Test — Choosing k", 640 × 660: the help text and Close.
class KValueHelpDialog : public QDialog {
  Q_OBJECT
 public:
  explicit KValueHelpDialog(QWidget* parent = nullptr);

  QTextBrowser* browser = nullptr;
  QPushButton* close_button = nullptr;
};

// Raises and activates the manual window that `parent` already has open,
// or opens a new one. Returns it.
HelpDialog* show_help_dialog(QWidget* parent);
// The same for the "Choosing k" window.
KValueHelpDialog* show_k_value_help(QWidget* parent);

}  // namespace qv
