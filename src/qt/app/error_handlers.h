// The process-wide handlers of the start-up: uncaught errors and the
// toolkit's own messages reach the main window's log once it is registered
// (core/app/uncaught), instead of a console the operator never sees.
//
// - QuorvaneApplication::notify is the backstop of every event handler, slot
//   and timer callback run by the event loop: an exception that escapes one
//   is reported and the loop carries on.
// - The terminate handler reports an exception that leaves a thread or a
//   function that must not throw, before the process ends.
// - qt_message replaces the toolkit's message output entirely: debug and info
//   messages are dropped, and warnings, critical and fatal messages are logged
//   as "<label>: <text>" once the main window is registered (dropped before).
// Both handlers may run on any thread and never throw.
#pragma once

#include <QApplication>
#include <QString>

namespace qv {

// The application object of the program.
class QuorvaneApplication : public QApplication {
 public:
  QuorvaneApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// `_QT_LEVEL`: the label that starts the log line of a toolkit message;
// "Qt" for a type it lacks.
QString qt_level_label(QtMsgType type);

// `_qt_message`, installed with qInstallMessageHandler.
void qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Start-up steps 2 and 3: the terminate handler, then the toolkit's message
// handler.
void install_error_handlers();

}  // namespace qv
