#include "qt/app/project_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace qv {

void ProjectPrompts::critical(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

namespace {

class QtProjectPrompts : public ProjectPrompts {
 public:
  Answer question(QWidget* parent, const QString& title, const QString& text,
                  bool with_cancel) override {
    auto box = build_question_box(parent, title, text, with_cancel);
    const int answer = box->exec();
    if (answer == QMessageBox::Yes) return Answer::yes;
    if (answer == QMessageBox::No) return Answer::no;
    return with_cancel ? Answer::cancel : Answer::no;
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::warning(parent, title, text);
  }
  void information(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::information(parent, title, text);
  }
  void critical(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::critical(parent, title, text);
  }
  QString existing_directory(QWidget* parent, const QString& title) override {
    return QFileDialog::getExistingDirectory(parent, title, QString());
  }
  QString open_file(QWidget* parent, const QString& title, const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
  }
  QString save_file(QWidget* parent, const QString& title, const QString& filter,
                    const QString& suggested) override {
    return QFileDialog::getSaveFileName(parent, title, suggested, filter);
  }
};

}  // namespace

std::shared_ptr<ProjectPrompts> qt_project_prompts() {
  return std::make_shared<QtProjectPrompts>();
}

std::unique_ptr<QMessageBox> build_question_box(QWidget* parent, const QString& title,
                                                const QString& text, bool with_cancel) {
  QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
  if (with_cancel) buttons |= QMessageBox::Cancel;
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, title, text, buttons, parent);
  box->setDefaultButton(QMessageBox::Yes);
  box->setEscapeButton(with_cancel ? QMessageBox::Cancel : QMessageBox::No);
  return box;
}

}  // namespace qv
