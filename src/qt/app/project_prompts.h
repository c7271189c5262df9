// The modal boxes and file choosers of the project choice (the start-up
// question about the last project and the project set-up dialog) and of the
// reference signature windows, behind one interface so that tests answer
// them without a nested event loop.
#pragma once

#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

namespace qv {

class ProjectPrompts {
 public:
  enum class Answer { yes, no, cancel };

  virtual ~ProjectPrompts() = default;
  // Yes and No (and Cancel when `with_cancel`), Yes the default. Closing
  // the box answers Cancel when it has one, else No.
  virtual Answer question(QWidget* parent, const QString& title, const QString& text,
                          bool with_cancel) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  // An error box; the toolkit's critical box unless overridden.
  virtual void critical(QWidget* parent, const QString& title, const QString& text);
  // A folder chooser; empty when cancelled.
  virtual QString existing_directory(QWidget* parent, const QString& title) = 0;
  // A file chooser for opening; empty when cancelled.
  virtual QString open_file(QWidget* parent, const QString& title, const QString& filter) = 0;
  // A file chooser for saving, proposing `suggested`; empty when cancelled
  // (or without one).
  virtual QString save_file(QWidget* /*parent*/, const QString& /*title*/,
                            const QString& /*filter*/, const QString& /*suggested*/ = {}) {
    return {};
  }
};

// The toolkit's message boxes and file dialogs, run modally.
std::shared_ptr<ProjectPrompts> qt_project_prompts();

// The question box that qt_project_prompts shows, built but not shown.
std::unique_ptr<QMessageBox> build_question_box(QWidget* parent, const QString& title,
                                                const QString& text, bool with_cancel);

}  // namespace qv
