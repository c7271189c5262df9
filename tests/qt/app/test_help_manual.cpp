// The help windows offscreen: one per parent, raised when asked again, a
// new one after closing; find-in-page with its keys; the "Choosing k" table
// the same in the window, the manual and the tooltip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include "core/app/help_manual.h"
#include "qt/app/help_manual.h"

namespace qv {
namespace {

// Lets the event loop delete what closing scheduled.
void flush_deletes() {
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
}

int dialogs_of(QWidget& parent) {
  return static_cast<int>(
      parent.findChildren<HelpDialog*>(QString(), Qt::FindDirectChildrenOnly).size());
}

// The rows of the first table of a rendered document, cell texts joined by "|".
QStringList table_rows(QTextDocument* doc) {
  QStringList rows;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    QTextCursor c(b);
    if (QTextTable* t = c.currentTable()) {
      for (int r = 0; r < t->rows(); ++r) {
        QStringList cells;
        for (int col = 0; col < t->columns(); ++col) {
          QTextCursor cell = t->cellAt(r, col).firstCursorPosition();
          cell.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
          cells << cell.selectedText();
        }
        rows << cells.join("|");
      }
      return rows;
    }
  }
  return rows;
}

TEST(HelpWindows, TheManualWindowIsATopLevelNonModalWindowDeletedOnClose) {
  QWidget parent;
  HelpDialog* d = show_help_dialog(&parent);
  EXPECT_EQ(d->windowTitle(), "Quorvane — User Manual");
  EXPECT_TRUE(d->windowFlags().testFlag(Qt::Window));
  EXPECT_TRUE(d->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_FALSE(d->isModal());
  EXPECT_EQ(d->size(), QSize(820, 720));
  EXPECT_EQ(d->search_box->placeholderText(), "Find in manual…");
  EXPECT_EQ(d->find_button->text(), "Find Next");
  EXPECT_EQ(d->close_button->text(), "Close");
  EXPECT_TRUE(d->browser->isReadOnly());
  EXPECT_FALSE(d->browser->openExternalLinks());
  EXPECT_TRUE(d->browser->toPlainText().startsWith("Quorvane — Quick Reference"));
  d->close();
  flush_deletes();
  EXPECT_EQ(dialogs_of(parent), 0);
}

TEST(HelpWindows, EachParentHasOneManualRaisedWhenAskedAgainAndNewAfterClosing) {
  QWidget main_window, bubble_test;
  HelpDialog* first = show_help_dialog(&main_window);
  first->search_box->setText("notch");
  EXPECT_EQ(show_help_dialog(&main_window), first);  // F1 twice: one window
  EXPECT_EQ(dialogs_of(main_window), 1);
  EXPECT_EQ(first->search_box->text(), "notch");  // its state stays

  HelpDialog* other = show_help_dialog(&bubble_test);  // another parent: its own
  EXPECT_NE(other, first);

  first->close();
  // Closed but not yet deleted: never raised again.
  HelpDialog* again = show_help_dialog(&main_window);
  EXPECT_NE(again, first);
  EXPECT_EQ(again->search_box->text(), "");
  flush_deletes();
  EXPECT_EQ(dialogs_of(main_window), 1);
  EXPECT_EQ(show_help_dialog(&main_window), again);
}

TEST(HelpWindows, FindStepsThroughTheManualAndGoesRoundToTheTop) {
  QWidget parent;
  HelpDialog* d = show_help_dialog(&parent);
  QTextBrowser* b = d->browser;
  const QString plain = b->toPlainText();

  // Spaces only: nothing moves.
  d->search_box->setText("   ");
  d->_find_next();
  EXPECT_FALSE(b->textCursor().hasSelection());
  EXPECT_EQ(b->textCursor().position(), 0);

  // Trimmed, any case, inside words too; in document order, then round.
  d->search_box->setText(" light mode ");
  std::vector<int> found;
  for (int i = 0; i < 40; ++i) {
    d->_find_next();
    ASSERT_TRUE(b->textCursor().hasSelection());
    EXPECT_EQ(b->textCursor().selectedText().toLower(), "light mode");
    const int at = b->textCursor().selectionStart();
    if (!found.empty() && at <= found.back()) {
      EXPECT_EQ(at, found.front());  // after the last, the first again
      break;
    }
    found.push_back(at);
  }
  EXPECT_EQ(static_cast<int>(found.size()),
            static_cast<int>(plain.count("light mode", Qt::CaseInsensitive)));

  // Return in the find box does the same as the button, and closes nothing.
  d->search_box->setText("Notch");
  d->search_box->setFocus();
  const int before = b->textCursor().selectionStart();
  QTest::keyClick(d->search_box, Qt::Key_Return);
  EXPECT_EQ(b->textCursor().selectedText().toLower(), "notch");
  EXPECT_NE(b->textCursor().selectionStart(), before);
  EXPECT_TRUE(d->isVisible());
  const int by_key = b->textCursor().selectionStart();
  d->find_button->click();
  EXPECT_GT(b->textCursor().selectionStart(), by_key);

  // A text that occurs nowhere: the top of the manual, nothing selected, no message.
  d->search_box->setText("zzqq-not-in-the-manual");
  d->_find_next();
  EXPECT_FALSE(b->textCursor().hasSelection());
  EXPECT_EQ(b->textCursor().position(), 0);
  EXPECT_EQ(b->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(QApplication::topLevelWidgets().contains(d));
  d->close();
}

TEST(HelpWindows, CtrlFGoesToTheFindBoxAndEscapeClosesEvenFromThere) {
  QWidget parent;
  HelpDialog* d = show_help_dialog(&parent);
  QApplication::setActiveWindow(d);
  d->search_box->setText("kept");
  d->browser->setFocus();
  QTest::keyClick(d->browser, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(d->search_box->hasFocus());
  EXPECT_EQ(d->search_box->text(), "kept");

  QTest::keyClick(d->search_box, Qt::Key_Escape);
  flush_deletes();
  EXPECT_EQ(dialogs_of(parent), 0);
}

TEST(HelpWindows, TheChoosingKWindowIsOnePerParentAndAgreesWithTheManualAndTooltip) {
  QWidget bubble_test, other;
  KValueHelpDialog* k = show_k_value_help(&bubble_test);
  EXPECT_EQ(k->windowTitle(), "Bubble Test — Choosing k");
  EXPECT_EQ(k->size(), QSize(640, 660));
  EXPECT_TRUE(k->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_FALSE(k->browser->openExternalLinks());
  EXPECT_EQ(show_k_value_help(&bubble_test), k);
  EXPECT_NE(show_k_value_help(&other), k);

  const QStringList want = {"Gun type|Customary k", "Sleeve|5.1",   "Bolt|4.9",
                            "G-gun|5.05",           "G-gun 40|5.2", "G-gun 20|5.6"};
  EXPECT_EQ(table_rows(k->browser->document()), want);
  HelpDialog* manual = show_help_dialog(&bubble_test);
  EXPECT_EQ(table_rows(manual->browser->document()), want);
  QStringList from_tooltip;
  for (const auto& item : QString::fromStdString(help_manual::customary_k_line()).split(" · ")) {
    const int cut = item.lastIndexOf(' ');
    from_tooltip << item.left(cut) + "|" + item.mid(cut + 1);
  }
  EXPECT_EQ(from_tooltip, want.mid(1));

  k->close();
  flush_deletes();
  KValueHelpDialog* fresh = show_k_value_help(&bubble_test);
  EXPECT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->browser->verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace qv
