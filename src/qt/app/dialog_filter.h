// The application-wide filter that gives every ordinary dialog minimise,
// maximise and close buttons in its title bar, as a main window has. Each
// dialog object is re-flagged once, at its first show: its flags become
// exactly a plain window with those three buttons and the system menu (flags
// it set before are dropped), and it is shown again on the next turn of the
// event loop. The toolkit's standard dialogs (message boxes, file, colour,
// font, input and progress dialogs, wizards, the error message dialog, the
// print and page set-up dialogs) and their subclasses keep their own title
// bars. A window that must not be re-shown, such as the welcome screen, is a
// plain widget and is never touched.
//
// The filter never consumes an event, answers every event that is not a Show
// with one comparison, and swallows its own errors. GUI thread only.
#pragma once

#include <QObject>
#include <QWidget>
#include <vector>

class QApplication;

namespace qv {

// The property that marks a dialog as handled; never cleared.
inline constexpr const char* EXPAND_FIX_PROPERTY = "_expand_fix_applied";

// The flags a handled dialog gets.
Qt::WindowFlags expanded_dialog_flags();

// `_EXCLUDED_DIALOG_TYPES`, in order.
const std::vector<const QMetaObject*>& excluded_dialog_types();
// True for an instance of an excluded class, a class derived from one included.
bool is_excluded_dialog(const QObject* obj);

class DialogExpandFilter : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool eventFilter(QObject* obj, QEvent* ev) override;
};

// Start-up step 6: one filter, owned by and installed on `app` for the
// program's lifetime.
DialogExpandFilter* install_dialog_filter(QApplication& app);

}  // namespace qv
