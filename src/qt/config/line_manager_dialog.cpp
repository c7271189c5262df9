#include "qt/config/line_manager_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <set>

#include "core/common/pyfmt.h"
#include "core/db/project_db.h"

namespace qv {
namespace {

const QString TITLE_DELETE = QStringLiteral("Delete lines");

// An integer with its digits grouped in threes: 1000 -> "1,000".
QString _fmt(long long n) { return QString::fromStdString(pyfmt::format_thousands(n)); }

QString message_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return QString::fromUtf8(ex.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

class QtPrompts : public LineManagerPrompts {
 public:
  bool question(QWidget* parent, const QString& title, const QString& text) override {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  }
  void information(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::information(parent, title, text);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::warning(parent, title, text);
  }
  void uncaught(const QString& message) override {
    qWarning("%s", qUtf8Printable(QStringLiteral("❌ Uncaught exception: ") + message));
  }
};

// Runs `fn(dialog)` on the GUI thread if the dialog still exists then.
template <class Fn>
void post_to(const QPointer<LineManagerDialog>& guard, Fn fn) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [guard, fn = std::move(fn)] {
        if (guard) fn(guard.data());
      },
      Qt::QueuedConnection);
}

}  // namespace

std::unique_ptr<LineManagerPrompts> make_qt_line_manager_prompts() {
  return std::make_unique<QtPrompts>();
}

const QStringList LineManagerDialog::COLUMNS = {QStringLiteral("Line"), QStringLiteral("Shots"),
                                                QStringLiteral("Rows"),
                                                QStringLiteral("NPZ files")};

LineManagerDialog::LineManagerDialog(std::shared_ptr<ProjectDatabase> db_in, QWidget* parent,
                                     std::unique_ptr<LineManagerPrompts> prompts)
    : QDialog(parent),
      db(std::move(db_in)),
      prompts_(prompts ? std::move(prompts) : make_qt_line_manager_prompts()) {
  setWindowTitle(QStringLiteral("Manage Lines"));
  resize(560, 420);
  if (parent != nullptr) setStyleSheet(parent->styleSheet());

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral(
      "Select one or more lines to delete permanently. This removes the line's shot data and "
      "its per-shot NPZ files.")));

  table = new QTableWidget(0, static_cast<int>(COLUMNS.size()));
  table->setHorizontalHeaderLabels(COLUMNS);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->setVisible(false);
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  connect(table, &QTableWidget::itemSelectionChanged, this, &LineManagerDialog::_sync_buttons);
  layout->addWidget(table);

  auto* buttons = new QHBoxLayout();
  btn_delete = new QPushButton(QStringLiteral("🗑 Delete Selected"));
  connect(btn_delete, &QPushButton::clicked, this, &LineManagerDialog::_on_delete_clicked);
  buttons->addWidget(btn_delete);
  buttons->addStretch(1);
  btn_close = new QPushButton(QStringLiteral("Close"));
  connect(btn_close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(btn_close);
  layout->addLayout(buttons);

  refresh();
}

LineManagerDialog::~LineManagerDialog() {
  if (worker_.joinable()) {
    // Only when the application tears the dialog down mid-delete: the thread
    // stops before its next line and owns everything it still touches.
    *stop_ = true;
    worker_.detach();
  }
}

void LineManagerDialog::refresh() {
  const std::vector<std::string> lines = db->get_lines();
  const DeletePreview preview = db->line_delete_preview(lines);
  std::vector<Row> rows;
  rows.reserve(lines.size());
  for (const auto& line : lines) {
    const LineCounts* c = preview.find(line);
    rows.emplace_back(line, c ? c->n_shots : 0, c ? c->n_rows : 0, c ? c->n_npz : 0);
  }
  _rows = std::move(rows);

  table->setRowCount(static_cast<int>(_rows.size()));
  for (int r = 0; r < static_cast<int>(_rows.size()); ++r) {
    const auto& [line, shots, n_rows, npz] = _rows[static_cast<std::size_t>(r)];
    table->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(line)));
    int col = 1;
    for (long long count : {shots, n_rows, npz}) {
      auto* item = new QTableWidgetItem(_fmt(count));
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      table->setItem(r, col++, item);
    }
  }
  // The table keeps selected row numbers, not lines: after a delete another
  // line would sit in the selected row, so nothing selected is the safe state.
  table->clearSelection();
  _sync_buttons();
}

std::vector<std::string> LineManagerDialog::selected_lines() const {
  std::set<int> rows;
  for (const QModelIndex& index : table->selectionModel()->selectedIndexes())
    rows.insert(index.row());
  std::vector<std::string> out;
  for (int r : rows) {
    if (r >= 0 && r < static_cast<int>(_rows.size()))
      out.push_back(std::get<0>(_rows[static_cast<std::size_t>(r)]));
  }
  return out;
}

void LineManagerDialog::_sync_buttons() { btn_delete->setEnabled(!selected_lines().empty()); }

QString LineManagerDialog::_confirm_text(const std::vector<std::string>& lines) {
  // Counted afresh, by the same rule as the delete, not taken from the table.
  const DeletePreview preview = db->line_delete_preview(lines);
  long long shots = 0;
  long long rows = 0;
  long long npz = 0;
  for (const auto& line : lines) {
    const LineCounts& c = preview.at(line);
    shots += c.n_shots;
    rows += c.n_rows;
    npz += c.n_npz;
  }
  QString text =
      QStringLiteral("Delete ") + QString::number(lines.size()) + QStringLiteral(" line(s)?\n\n");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += QStringLiteral("\n");
    text += QStringLiteral("  • ") + QString::fromStdString(lines[i]);
  }
  text += QStringLiteral("\n\n") + _fmt(shots) + QStringLiteral(" shots, ") + _fmt(rows) +
          QStringLiteral(" rows and ") + _fmt(npz) +
          QStringLiteral(" NPZ files will be removed.\n\nThis cannot be undone.");
  return text;
}

void LineManagerDialog::_on_delete_clicked() {
  if (progress_ != nullptr) return;  // a delete is running
  const std::vector<std::string> lines = selected_lines();
  if (lines.empty()) return;
  QString text;
  try {
    text = _confirm_text(lines);
  } catch (...) {
    prompts_->uncaught(message_of(std::current_exception()));
    return;
  }
  if (!prompts_->question(this, TITLE_DELETE, text)) return;
  _delete_lines(lines);
}

void LineManagerDialog::_delete_lines(const std::vector<std::string>& lines) {
  progress_ = new QProgressDialog(QString(), QString(), 0, static_cast<int>(lines.size()), this);
  progress_->setWindowTitle(TITLE_DELETE);
  progress_->setWindowModality(Qt::WindowModal);
  progress_->setMinimumDuration(0);
  progress_->setAutoClose(false);
  progress_->setAutoReset(false);
  progress_->setValue(0);
  progress_->show();

  // Each line on its own, never one transaction over the selection: one
  // failure does not cost the other lines, and nothing deleted is undone.
  QPointer<LineManagerDialog> guard(this);
  worker_ = std::thread([db = db, lines, guard, stop = stop_] {
    std::vector<std::string> deleted;
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (*stop) {
        failed.insert(failed.end(), lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
        break;
      }
      const QString name = QString::fromStdString(lines[i]);
      post_to(guard,
              [i, name](LineManagerDialog* d) { d->_line_started(static_cast<int>(i), name); });
      bool gone = false;
      try {
        gone = db->delete_line(lines[i]);
      } catch (...) {
        gone = false;  // counted as not finished; the next line is still tried
      }
      (gone ? deleted : failed).push_back(lines[i]);
    }
    post_to(guard,
            [deleted, failed](LineManagerDialog* d) { d->_deletes_finished(deleted, failed); });
  });
}

void LineManagerDialog::_line_started(int index, const QString& line) {
  if (progress_ == nullptr) return;
  progress_->setLabelText(QStringLiteral("Deleting line ") + line + QStringLiteral(" (") +
                          QString::number(index + 1) + QStringLiteral(" of ") +
                          QString::number(progress_->maximum()) + QStringLiteral(")…"));
  // Last: a modal progress dialog runs the event loop inside setValue, where
  // the end of the deletes may already close it.
  progress_->setValue(index);
}

void LineManagerDialog::_deletes_finished(const std::vector<std::string>& deleted,
                                          const std::vector<std::string>& failed) {
  if (worker_.joinable()) worker_.join();  // it has posted its last message
  if (progress_ != nullptr) {
    progress_->close();
    progress_->deleteLater();
    progress_ = nullptr;
  }
  try {
    refresh();
  } catch (...) {
    // The lines are deleted; only the report of it is lost.
    prompts_->uncaught(message_of(std::current_exception()));
    return;
  }
  QString text =
      QStringLiteral("Deleted ") + QString::number(deleted.size()) + QStringLiteral(" line(s).");
  if (failed.empty()) {
    prompts_->information(this, TITLE_DELETE, text);
    return;
  }
  QStringList names;
  for (const auto& f : failed) names << QString::fromStdString(f);
  text +=
      QStringLiteral("\n\nCould not finish: ") + names.join(QStringLiteral(", ")) +
      QStringLiteral("\n\nTheir removal continues in the background; reopen this window to check.");
  prompts_->warning(this, TITLE_DELETE, text);
}

void LineManagerDialog::done(int result) {
  if (progress_ != nullptr) return;  // not while lines are being deleted
  QDialog::done(result);
}

void LineManagerDialog::closeEvent(QCloseEvent* event) {
  if (progress_ != nullptr) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace qv
