#include "qt/app/help_manual.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

#include "core/app/help_manual.h"

namespace qv {

namespace {

QTextBrowser* make_browser(QWidget* parent, const std::string& markdown) {
  auto* b = new QTextBrowser(parent);
  b->setReadOnly(true);
  b->setOpenExternalLinks(false);
  b->setOpenLinks(false);
  b->setMarkdown(QString::fromStdString(markdown));
  return b;
}

// A button that never fires on Return: Return in the find box finds, it
// must not close the window.
QPushButton* plain_button(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

QHBoxLayout* close_row(QDialog* dialog, QPushButton*& close) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  close = plain_button(QStringLiteral("Close"), dialog);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
  row->addWidget(close);
  return row;
}

void make_window(QDialog* d, const QString& title, QSize size) {
  d->setWindowTitle(title);
  d->setWindowFlag(Qt::Window, true);
  d->setAttribute(Qt::WA_DeleteOnClose, true);
  d->setModal(false);
  d->resize(size);
}

// The window of type T opened without a parent, while it lives.
template <class T>
QPointer<T>& parentless() {
  static QPointer<T> window;
  return window;
}

// The one window of type T that `parent` owns and that is still open. A
// closed one (hidden, waiting for its deletion) does not count.
template <class T>
T* open_child(QWidget* parent) {
  if (!parent) {
    T* w = parentless<T>().data();
    return w && !w->isHidden() ? w : nullptr;
  }
  for (T* w : parent->findChildren<T*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!w->isHidden()) return w;
  }
  return nullptr;
}

template <class T>
T* show_single(QWidget* parent) {
  if (T* open = open_child<T>(parent)) {
    open->raise();
    open->activateWindow();
    return open;
  }
  auto* w = new T(parent);
  if (!parent) parentless<T>() = w;
  w->show();
  w->raise();
  w->activateWindow();
  return w;
}

}  // namespace

HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent) {
  make_window(this, QStringLiteral("Quorvane — User Manual"), QSize(820, 720));
  auto* layout = new QVBoxLayout(this);

  auto* find_row = new QHBoxLayout;
  search_box = new QLineEdit(this);
  search_box->setPlaceholderText(QStringLiteral("Find in manual…"));
  find_button = plain_button(QStringLiteral("Find Next"), this);
  find_row->addWidget(search_box, 1);
  find_row->addWidget(find_button);
  layout->addLayout(find_row);
  connect(search_box, &QLineEdit::returnPressed, this, &HelpDialog::_find_next);
  connect(find_button, &QPushButton::clicked, this, &HelpDialog::_find_next);

  browser = make_browser(this, help_manual::manual_markdown());
  layout->addWidget(browser, 1);
  layout->addLayout(close_row(this, close_button));

  shortcut_find = new QShortcut(QKeySequence(QStringLiteral("Ctrl+F")), this);
  connect(shortcut_find, &QShortcut::activated, this,
          [this] { search_box->setFocus(Qt::ShortcutFocusReason); });
  shortcut_esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(shortcut_esc, &QShortcut::activated, this, &QDialog::close);
}

void HelpDialog::_find_next() {
  const QString text = search_box->text().trimmed();
  if (text.isEmpty()) return;
  if (browser->find(text)) return;
  // Past the last occurrence: go round to the first.
  QTextCursor top = browser->textCursor();
  top.movePosition(QTextCursor::Start);
  browser->setTextCursor(top);
  if (!browser->find(text)) browser->verticalScrollBar()->setValue(0);  // nowhere: the top
}

KValueHelpDialog::KValueHelpDialog(QWidget* parent) : QDialog(parent) {
  make_window(this, QStringLiteral("Bubble Test — Choosing k"), QSize(640, 660));
  auto* layout = new QVBoxLayout(this);
  browser = make_browser(this, help_manual::k_value_help());
  layout->addWidget(browser, 1);
  layout->addLayout(close_row(this, close_button));
}

HelpDialog* show_help_dialog(QWidget* parent) { return show_single<HelpDialog>(parent); }

KValueHelpDialog* show_k_value_help(QWidget* parent) {
  return show_single<KValueHelpDialog>(parent);
}

}  // namespace qv
