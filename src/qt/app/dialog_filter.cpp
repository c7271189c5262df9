#include "qt/app/dialog_filter.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QErrorMessage>
#include <QEvent>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QProgressDialog>
#include <QTimer>
#include <QWizard>

namespace qv {

Qt::WindowFlags expanded_dialog_flags() {
  return Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
         Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
}

const std::vector<const QMetaObject*>& excluded_dialog_types() {
  static const std::vector<const QMetaObject*> types = {
      &QFileDialog::staticMetaObject,  &QMessageBox::staticMetaObject,
      &QColorDialog::staticMetaObject, &QFontDialog::staticMetaObject,
      &QInputDialog::staticMetaObject, &QProgressDialog::staticMetaObject,
      &QWizard::staticMetaObject,      &QErrorMessage::staticMetaObject,
      &QPrintDialog::staticMetaObject, &QPageSetupDialog::staticMetaObject,
  };
  return types;
}

bool is_excluded_dialog(const QObject* obj) {
  const QMetaObject* type = obj->metaObject();
  for (const QMetaObject* excluded : excluded_dialog_types())
    if (type->inherits(excluded)) return true;
  return false;
}

bool DialogExpandFilter::eventFilter(QObject* obj, QEvent* ev) {
  if (ev->type() != QEvent::Show) return false;
  try {
    auto* dialog = qobject_cast<QDialog*>(obj);
    if (!dialog || is_excluded_dialog(dialog) || dialog->property(EXPAND_FIX_PROPERTY).toBool())
      return false;
    // Marked first, so that the show below passes through untouched.
    dialog->setProperty(EXPAND_FIX_PROPERTY, true);
    // New flags hide the window; it is shown again on the next turn, unless
    // it has been destroyed by then (the dialog is the timer's context).
    dialog->setWindowFlags(expanded_dialog_flags());
    QTimer::singleShot(0, dialog, [dialog] { dialog->show(); });
  } catch (...) {
    // The dialog keeps whatever state it reached.
  }
  return false;
}

DialogExpandFilter* install_dialog_filter(QApplication& app) {
  auto* filter = new DialogExpandFilter(&app);
  app.installEventFilter(filter);
  return filter;
}

}  // namespace qv
