// The Manage Lines dialog offscreen: its window, table and texts, the
// selection, the confirmation, the deletes on a thread of their own while
// the window keeps answering, and the outcome boxes.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <deque>
#include <fstream>
#include <functional>

#include "core/db/project_db.h"
#include "qt/config/line_manager_dialog.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

struct Box {
  QString kind;  // "question", "information", "warning", "uncaught"
  QString title;
  QString text;
};

// Answers the dialog's questions and records every box it showed.
class FakePrompts : public LineManagerPrompts {
 public:
  explicit FakePrompts(std::shared_ptr<std::vector<Box>> boxes,
                       std::shared_ptr<std::deque<bool>> answers)
      : boxes_(std::move(boxes)), answers_(std::move(answers)) {}
  bool question(QWidget* parent, const QString& title, const QString& text) override {
    EXPECT_NE(parent, nullptr);
    boxes_->push_back({"question", title, text});
    if (answers_->empty()) return false;
    const bool a = answers_->front();
    answers_->pop_front();
    return a;
  }
  void information(QWidget*, const QString& title, const QString& text) override {
    boxes_->push_back({"information", title, text});
  }
  void warning(QWidget*, const QString& title, const QString& text) override {
    boxes_->push_back({"warning", title, text});
  }
  void uncaught(const QString& message) override {
    boxes_->push_back({"uncaught", QString(), message});
  }

 private:
  std::shared_ptr<std::vector<Box>> boxes_;
  std::shared_ptr<std::deque<bool>> answers_;
};

bool wait_for(const std::function<bool()>& done, double seconds = 20.0) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > seconds * 1000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class LineManagerTest : public ::testing::Test {
 protected:
  LineManagerTest() { open_db(); }

  void open_db(const std::string& journal = "WAL",
               std::vector<double> retry_sleeps = {0, 0, 0, 0, 0}) {
    ProjectDatabase::Options o;
    o.writer_timeout_s = 0.05;
    o.timeout_s = 0.5;
    o.retry_sleeps = std::move(retry_sleeps);
    o.queue_wait_s = 0.02;
    o.print = [](const std::string&) {};
    o.remember_project = [](const std::string&) {};
    o.journal_mode_request = journal;
    db_.reset();
    db_ = std::make_shared<ProjectDatabase>(path_, o);
    db_->flush(5.0);
  }

  // `shots` shots with `guns` guns each, written straight into the file, and
  // one per-shot NPZ file per shot.
  void seed_line(const std::string& line, int shots, int guns, int npz = -1) {
    SQLite::Database raw(path_, SQLite::OPEN_READWRITE, 5000);
    raw.exec("BEGIN");
    SQLite::Statement ins(
        raw,
        "INSERT INTO shot_data (line_name, shot_point, source_number, gun_number) "
        "VALUES (?, ?, 3, ?)");
    for (int s = 0; s < shots; ++s) {
      for (int g = 0; g <= guns; ++g) {
        ins.reset();
        ins.bind(1, line);
        ins.bind(2, 1000 + s);
        ins.bind(3, g);
        ins.exec();
      }
    }
    raw.exec("COMMIT");
    const auto folder = dir_ / "npz" / "seq" / "shots";
    std::filesystem::create_directories(folder);
    for (int s = 0; s < (npz < 0 ? shots : npz); ++s)
      std::ofstream(folder / (line + "_SP" + std::to_string(1000 + s) + "_Mask0003.npz")) << "npz";
  }
  long long rows_of(const std::string& line) {
    SQLite::Database raw(path_, SQLite::OPEN_READONLY, 5000);
    SQLite::Statement q(raw, "SELECT COUNT(*) FROM shot_data WHERE line_name=?");
    q.bind(1, line);
    q.executeStep();
    return q.getColumn(0).getInt64();
  }
  long long npz_of(const std::string& line) {
    return static_cast<long long>(db_->npz_paths_for_line(line).size());
  }

  std::unique_ptr<LineManagerDialog> make(QWidget* parent = nullptr) {
    // The database may have been written around the writer: read it afresh.
    db_->flush(5.0);
    return std::make_unique<LineManagerDialog>(db_, parent,
                                               std::make_unique<FakePrompts>(boxes_, answers_));
  }
  static QStringList column(const LineManagerDialog& d, int c) {
    QStringList out;
    for (int r = 0; r < d.table->rowCount(); ++r) out << d.table->item(r, c)->text();
    return out;
  }
  static void select_rows(LineManagerDialog& d, std::initializer_list<int> rows) {
    d.table->clearSelection();
    for (int r : rows)
      d.table->selectionModel()->select(d.table->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  std::vector<Box> boxes_of(const QString& kind) const {
    std::vector<Box> out;
    for (const auto& b : *boxes_) {
      if (b.kind == kind) out.push_back(b);
    }
    return out;
  }

  testsupport::TempDir dir_;
  std::string path_ = (dir_ / "project.db").string();
  std::shared_ptr<ProjectDatabase> db_;
  std::shared_ptr<std::vector<Box>> boxes_ = std::make_shared<std::vector<Box>>();
  std::shared_ptr<std::deque<bool>> answers_ = std::make_shared<std::deque<bool>>();
};

TEST_F(LineManagerTest, WindowTableAndTexts) {
  seed_line("1001P1", 1000, 0, 3);
  seed_line("1002P1", 2, 4);
  QWidget parent;
  parent.setStyleSheet("QDialog { background: #123456; }");
  auto d = make(&parent);
  EXPECT_EQ(d->windowTitle(), "Manage Lines");
  EXPECT_EQ(d->size(), QSize(560, 420));
  EXPECT_EQ(d->styleSheet(), parent.styleSheet());
  const auto labels = d->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(
      labels[0]->text(),
      "Select one or more lines to delete permanently. This removes the line's shot data and its "
      "per-shot NPZ files.");
  EXPECT_EQ(d->btn_delete->text(), "🗑 Delete Selected");
  EXPECT_EQ(d->btn_close->text(), "Close");
  EXPECT_FALSE(d->btn_delete->isEnabled());

  ASSERT_EQ(d->table->columnCount(), 4);
  QStringList headers;
  for (int c = 0; c < 4; ++c) headers << d->table->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers, (QStringList{"Line", "Shots", "Rows", "NPZ files"}));
  EXPECT_EQ(d->table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
  EXPECT_TRUE(d->table->verticalHeader()->isHidden());
  EXPECT_EQ(d->table->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(d->table->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(d->table->editTriggers(), QAbstractItemView::NoEditTriggers);

  EXPECT_EQ(column(*d, 0), (QStringList{"1002P1", "1001P1"})) << "newest sequence first";
  EXPECT_EQ(column(*d, 1), (QStringList{"2", "1,000"}));
  EXPECT_EQ(column(*d, 2), (QStringList{"10", "1,000"}));
  EXPECT_EQ(column(*d, 3), (QStringList{"2", "3"}));
  EXPECT_EQ(d->table->item(1, 1)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
  EXPECT_EQ(d->table->item(1, 0)->textAlignment(), QTableWidgetItem().textAlignment());
}

TEST_F(LineManagerTest, SelectionGivesEachLineOnceInTableOrder) {
  for (const char* l : {"1003P1", "1002P1", "1001P1"}) seed_line(l, 1, 0);
  auto d = make();
  auto* sm = d->table->selectionModel();
  sm->select(d->table->model()->index(2, 1), QItemSelectionModel::Select);
  sm->select(d->table->model()->index(2, 3), QItemSelectionModel::Select);
  sm->select(d->table->model()->index(0, 0), QItemSelectionModel::Select);
  EXPECT_EQ(d->selected_lines(), (std::vector<std::string>{"1003P1", "1001P1"}));
  EXPECT_TRUE(d->btn_delete->isEnabled());
  d->table->clearSelection();
  EXPECT_FALSE(d->btn_delete->isEnabled());
  EXPECT_TRUE(d->selected_lines().empty());
}

TEST_F(LineManagerTest, DeleteWithNothingSelectedAsksNothing) {
  seed_line("1001P1", 1, 0);
  auto d = make();
  QMetaObject::invokeMethod(d.get(), "_on_delete_clicked");
  EXPECT_TRUE(boxes_->empty());
  EXPECT_EQ(rows_of("1001P1"), 1);
}

TEST_F(LineManagerTest, ConfirmationNamesEveryLineWithFreshTotals) {
  for (int i = 0; i < 12; ++i) seed_line("L" + std::to_string(100 + i), 100, 9, i == 0 ? 1 : 0);
  auto d = make();
  // Counted afresh at the click: rows added after the table was filled count.
  seed_line("L100", 0, 0, 2);
  select_rows(*d, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  answers_->push_back(false);
  d->btn_delete->click();
  ASSERT_EQ(boxes_->size(), 1u);
  const Box& q = boxes_->front();
  EXPECT_EQ(q.kind, "question");
  EXPECT_EQ(q.title, "Delete lines");
  QString expected = "Delete 12 line(s)?\n\n";
  const auto lines = d->selected_lines();
  for (std::size_t i = 0; i < lines.size(); ++i)
    expected += (i ? "\n" : "") + QString("  • ") + QString::fromStdString(lines[i]);
  expected +=
      "\n\n1,200 shots, 12,000 rows and 2 NPZ files will be removed.\n\nThis cannot be undone.";
  EXPECT_EQ(q.text, expected);
  // No: data, table and selection stay.
  EXPECT_EQ(rows_of("L100"), 1000);
  EXPECT_EQ(d->table->rowCount(), 12);
  EXPECT_EQ(d->selected_lines().size(), 12u);
}

TEST_F(LineManagerTest, DeletingRemovesExactlyTheChosenLinesAndTheirFiles) {
  seed_line("1003P1", 3, 2);
  seed_line("1002P1", 4, 2);
  seed_line("1001P1", 5, 2);
  seed_line("1001P1_A", 2, 2);
  auto d = make();
  select_rows(*d, {0, 2});  // 1003P1 and 1001P1
  answers_->push_back(true);
  d->btn_delete->click();
  ASSERT_TRUE(wait_for([&] { return !boxes_of("information").empty(); }));
  EXPECT_EQ(boxes_of("information")[0].text, "Deleted 2 line(s).");
  EXPECT_EQ(boxes_of("information")[0].title, "Delete lines");
  EXPECT_EQ(rows_of("1003P1"), 0);
  EXPECT_EQ(rows_of("1001P1"), 0);
  EXPECT_EQ(npz_of("1003P1") + npz_of("1001P1"), 0);
  EXPECT_EQ(rows_of("1002P1"), 12);
  EXPECT_EQ(rows_of("1001P1_A"), 6);
  EXPECT_EQ(npz_of("1001P1_A"), 2) << "a line whose name begins with another's keeps its files";
  EXPECT_EQ(column(*d, 0), (QStringList{"1002P1", "1001P1_A"}));
  EXPECT_TRUE(d->selected_lines().empty())
      << "nothing selected though another line moved up into row 0";
  EXPECT_FALSE(d->btn_delete->isEnabled());
  EXPECT_FALSE(d->deleting());
}

TEST_F(LineManagerTest, WindowKeepsAnsweringWhileALockedLineIsDeleted) {
  // Retries long enough that the delete of the first line outlasts the lock.
  open_db("WAL", {0.1, 0.1, 0.2, 0.2, 0.4});
  seed_line("1002P1", 5, 2);
  seed_line("1001P1", 5, 2);
  auto d = make();
  select_rows(*d, {0, 1});
  answers_->push_back(true);

  SQLite::Database lock(path_, SQLite::OPEN_READWRITE, 1000);
  lock.exec("BEGIN IMMEDIATE");  // the delete waits on it until released below
  d->show();
  d->btn_delete->click();
  EXPECT_TRUE(d->deleting());
  // A call posted to the window now must run while the delete still waits on
  // the lock: a delete on the window's own thread would run it only after.
  bool answered_mid_delete = false;
  QMetaObject::invokeMethod(
      d.get(), [&] { answered_mid_delete = d->deleting(); }, Qt::QueuedConnection);
  const auto progress_shown = [&] {
    const auto bars = d->findChildren<QProgressDialog*>();
    return !bars.isEmpty() && bars[0]->isVisible();
  };
  ASSERT_TRUE(wait_for([&] { return answered_mid_delete && progress_shown(); }));
  ASSERT_TRUE(d->deleting());
  d->reject();
  EXPECT_TRUE(d->isVisible()) << "the window closed while lines were being deleted";
  lock.exec("COMMIT");
  ASSERT_TRUE(
      wait_for([&] { return !boxes_of("information").empty() || !boxes_of("warning").empty(); }));
  ASSERT_EQ(boxes_of("information").size(), 1u);
  EXPECT_EQ(boxes_of("information")[0].text, "Deleted 2 line(s).");
  EXPECT_EQ(rows_of("1002P1") + rows_of("1001P1"), 0);
  EXPECT_TRUE(d->findChildren<QProgressDialog*>().isEmpty() ||
              !d->findChildren<QProgressDialog*>()[0]->isVisible());
}

TEST_F(LineManagerTest, LinesThatCannotBeDeletedAreNamedInAWarning) {
  seed_line("1002P1", 2, 1);
  seed_line("1001P1", 2, 1);
  auto d = make();
  SQLite::Database lock(path_, SQLite::OPEN_READWRITE, 1000);
  lock.exec("BEGIN IMMEDIATE");  // held through every retry
  select_rows(*d, {0, 1});
  answers_->push_back(true);
  d->btn_delete->click();
  ASSERT_TRUE(wait_for([&] { return !boxes_of("warning").empty(); }));
  lock.exec("COMMIT");
  const Box w = boxes_of("warning")[0];
  EXPECT_EQ(w.title, "Delete lines");
  EXPECT_EQ(
      w.text,
      "Deleted 0 line(s).\n\nCould not finish: 1002P1, 1001P1\n\nTheir removal continues in the "
      "background; reopen this window to check.");
  EXPECT_TRUE(boxes_of("information").empty());
  // The writer finishes them once the database is free again.
  EXPECT_TRUE(wait_for([&] { return rows_of("1002P1") + rows_of("1001P1") == 0; }));
}

TEST_F(LineManagerTest, OneFailingLineDoesNotCostTheOthers) {
  open_db("WAL", {0.05, 0.05, 0.05, 0.05, 0.05});
  for (const char* l : {"1003P1", "1002P1", "1001P1"}) seed_line(l, 2, 1);
  auto d = make();
  auto lock = std::make_unique<SQLite::Database>(path_, SQLite::OPEN_READWRITE, 1000);
  lock->exec("BEGIN IMMEDIATE");
  // Free the database as soon as the second line starts.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const auto bars = d->findChildren<QProgressDialog*>();
    if (lock && !bars.isEmpty() && bars[0]->value() >= 1) {
      lock->exec("COMMIT");
      lock.reset();
    }
  });
  poll.start(1);
  select_rows(*d, {0, 1, 2});
  answers_->push_back(true);
  d->btn_delete->click();
  ASSERT_TRUE(
      wait_for([&] { return !boxes_of("warning").empty() || !boxes_of("information").empty(); }));
  ASSERT_EQ(boxes_of("warning").size(), 1u);
  EXPECT_TRUE(
      boxes_of("warning")[0].text.startsWith("Deleted 2 line(s).\n\nCould not finish: 1003P1\n\n"))
      << boxes_of("warning")[0].text.toStdString();
  EXPECT_EQ(rows_of("1002P1") + rows_of("1001P1"), 0);
}

TEST_F(LineManagerTest, DeletingEveryLineAndALineWhoseRowsAreGone) {
  seed_line("1002P1", 1, 1);
  seed_line("1001P1", 1, 1);
  auto d = make();
  {
    SQLite::Database raw(path_, SQLite::OPEN_READWRITE, 5000);
    raw.exec("DELETE FROM shot_data WHERE line_name='1001P1'");
  }
  select_rows(*d, {0, 1});
  answers_->push_back(true);
  d->btn_delete->click();
  ASSERT_TRUE(wait_for([&] { return !boxes_of("information").empty(); }));
  EXPECT_EQ(boxes_of("information")[0].text, "Deleted 2 line(s).");
  EXPECT_EQ(d->table->rowCount(), 0);
  EXPECT_FALSE(d->btn_delete->isEnabled());
}

TEST_F(LineManagerTest, AReadFailureAtTheClickAsksNothingAndDeletesNothing) {
  open_db("DELETE");
  seed_line("1001P1", 1, 0);
  auto d = make();
  select_rows(*d, {0});
  SQLite::Database lock(path_, SQLite::OPEN_READWRITE, 1000);
  lock.exec("BEGIN EXCLUSIVE");  // without WAL no reader gets in
  answers_->push_back(true);
  d->btn_delete->click();
  lock.exec("COMMIT");
  ASSERT_EQ(boxes_->size(), 1u);
  EXPECT_EQ(boxes_->front().kind, "uncaught");
  EXPECT_TRUE(boxes_->front().text.contains("locked")) << boxes_->front().text.toStdString();
  EXPECT_EQ(rows_of("1001P1"), 1);
}

TEST_F(LineManagerTest, ConstructionPassesAReadFailureToTheOpener) {
  {
    SQLite::Database raw(path_, SQLite::OPEN_READWRITE, 1000);
    raw.exec("DROP TABLE shot_data");
  }
  EXPECT_THROW(LineManagerDialog(db_, nullptr, std::make_unique<FakePrompts>(boxes_, answers_)),
               SQLite::Exception);
}

}  // namespace
}  // namespace qv
