// A ProjectPrompts that records every box it is asked to show and answers
// from a script, for tests of the project choice.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "qt/app/project_prompts.h"

namespace qv::testsupport {

class FakeProjectPrompts : public ProjectPrompts {
 public:
  struct Shown {
    std::string kind;  // "question", "warning", "critical", "information", "directory",
                       // "file", "save"
    std::string title;
    std::string text;
    bool parented = false;
    std::string suggested;  // the file name a save chooser proposes
  };

  std::vector<Shown> shown;
  std::deque<Answer> answers;  // for questions; an empty script answers Cancel
  std::deque<QString> chosen;  // for the choosers; an empty script cancels

  Answer question(QWidget* parent, const QString& title, const QString& text,
                  bool with_cancel) override {
    record("question", parent, title, text + (with_cancel ? " [Yes|No|Cancel]" : " [Yes|No]"));
    if (answers.empty()) return with_cancel ? Answer::cancel : Answer::no;
    const Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    record("warning", parent, title, text);
  }
  void information(QWidget* parent, const QString& title, const QString& text) override {
    record("information", parent, title, text);
  }
  void critical(QWidget* parent, const QString& title, const QString& text) override {
    record("critical", parent, title, text);
  }
  QString existing_directory(QWidget* parent, const QString& title) override {
    record("directory", parent, title, "");
    return next_choice();
  }
  QString open_file(QWidget* parent, const QString& title, const QString& filter) override {
    record("file", parent, title, filter);
    return next_choice();
  }

  QString save_file(QWidget* parent, const QString& title, const QString& filter,
                    const QString& suggested) override {
    record("save", parent, title, filter);
    shown.back().suggested = suggested.toStdString();
    return next_choice();
  }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& s : shown) out.push_back(s.kind + ":" + s.title);
    return out;
  }

 private:
  void record(const char* kind, QWidget* parent, const QString& title, const QString& text) {
    shown.push_back({kind, title.toStdString(), text.toStdString(), parent != nullptr, {}});
  }
  QString next_choice() {
    if (chosen.empty()) return {};
    QString c = chosen.front();
    chosen.pop_front();
    return c;
  }
};

}  // namespace qv::testsupport
