#include "qt/app/error_handlers.h"

#include <QEvent>
#include <QMetaEnum>
#include <string>

#include "core/app/uncaught.h"

namespace qv {

QuorvaneApplication::QuorvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool QuorvaneApplication::notify(QObject* receiver, QEvent* event) {
  // Read before delivery: the handler may destroy the receiver.
  const QMetaObject* receiver_type = receiver ? receiver->metaObject() : nullptr;
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    std::string where = "in QApplication::notify";
    try {
      const char* kind = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
      where += ", delivering a " + std::string(kind ? kind : "user") + " event to a " +
               std::string(receiver_type ? receiver_type->className() : "receiver");
    } catch (...) {
    }
    uncaught::log_uncaught(std::current_exception(), where);
    return false;
  }
}

QString qt_level_label(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return QStringLiteral("Qt debug");
    case QtInfoMsg:
      return QStringLiteral("Qt info");
    case QtWarningMsg:
      return QStringLiteral("⚠️ Qt warning");
    case QtCriticalMsg:
      return QStringLiteral("❌ Qt critical");
    case QtFatalMsg:
      return QStringLiteral("❌ Qt fatal");
  }
  return QStringLiteral("Qt");
}

void qt_message(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  try {
    auto entry = uncaught::registered_main_window();
    if (!entry || !*entry) return;
    (*entry)((qt_level_label(type) + QStringLiteral(": ") + message).toStdString());
  } catch (...) {
    // The message is lost rather than turned into a second error.
  }
}

void install_error_handlers() {
  uncaught::install_terminate_handler();
  qInstallMessageHandler(qt_message);
}

}  // namespace qv
