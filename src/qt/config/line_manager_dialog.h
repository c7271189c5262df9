// The Manage Lines dialog: every line that has shot rows in the open project,
// with its shot, row and NPZ file counts, and the permanent delete of the
// lines the user selects.
//
// The dialog issues no SQL and touches no file: it reads through the
// database's get_lines / line_delete_preview and deletes through
// delete_line. The deletes run one line after another on a thread of the
// dialog's own behind a modal progress dialog, so the window stays
// responsive for the minute a locked line may take; the dialog cannot be
// closed meanwhile. Questions and result boxes go through LineManagerPrompts
// so that tests can answer them. The dialog shows a snapshot: it reads the
// lines when it opens and after each delete. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

class QProgressDialog;
class QPushButton;
class QTableWidget;

namespace qv {

class ProjectDatabase;

// The dialog's modal boxes, each with the dialog as parent.
class LineManagerPrompts {
 public:
  virtual ~LineManagerPrompts() = default;
  // A Yes/No question with No as the default; true only for Yes.
  virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  // A failure no command handles, for the application's uncaught-error handler.
  virtual void uncaught(const QString& message) = 0;
};

// QMessageBox; uncaught failures go to the toolkit's warning channel as
// "❌ Uncaught exception: <message>".
std::unique_ptr<LineManagerPrompts> make_qt_line_manager_prompts();

class LineManagerDialog : public QDialog {
  Q_OBJECT

 public:
  static const QStringList COLUMNS;

  // Reads the lines at once: a read error reaches the caller, and no dialog is made.
  explicit LineManagerDialog(std::shared_ptr<ProjectDatabase> db, QWidget* parent = nullptr,
                             std::unique_ptr<LineManagerPrompts> prompts = nullptr);
  ~LineManagerDialog() override;

  // Re-reads the lines and their counts; ends with nothing selected.
  void refresh();
  // The selected line names in table order, each once.
  std::vector<std::string> selected_lines() const;
  // Whether a delete is running (its progress dialog is up).
  bool deleting() const { return progress_ != nullptr; }

  QTableWidget* table = nullptr;
  QPushButton* btn_delete = nullptr;
  QPushButton* btn_close = nullptr;

 public slots:
  void done(int result) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void _sync_buttons();
  void _on_delete_clicked();

 private:
  using Row = std::tuple<std::string, long long, long long, long long>;

  QString _confirm_text(const std::vector<std::string>& lines);
  // Starts the deletes on the worker thread; _deletes_finished reports them.
  void _delete_lines(const std::vector<std::string>& lines);
  void _deletes_finished(const std::vector<std::string>& deleted,
                         const std::vector<std::string>& failed);
  void _line_started(int index, const QString& line);

  std::shared_ptr<ProjectDatabase> db;
  std::unique_ptr<LineManagerPrompts> prompts_;
  std::vector<Row> _rows;
  QProgressDialog* progress_ = nullptr;
  std::thread worker_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qv
