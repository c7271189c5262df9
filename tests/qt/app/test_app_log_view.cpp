// The on-screen log offscreen: coalesced appends, the line cap, the scroll
// position a reader chose, plain text, and a view destroyed while threads log.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <fstream>
#include <functional>
#include <thread>

#include "core/app/app_log.h"
#include "qt/app/app_log_view.h"
#include "support/qt/wait_for.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using testsupport::wait_for;

struct Pane {
  Pane(int block_cap = app_log::DEFAULT_BLOCK_CAP) {
    AppLogOptions o;
    o.block_cap = block_cap;
    log = std::make_shared<AppLog>(o);
    view = new QTextEdit;
    view->setReadOnly(true);
    view->resize(400, 200);
    feeder = new AppLogView(log, view, app_log::DEFAULT_COALESCE_MS, block_cap);
    QObject::connect(view->document(), &QTextDocument::contentsChanged, [this] { ++appends; });
  }
  ~Pane() { delete view; }

  std::shared_ptr<AppLog> log;
  QTextEdit* view;
  AppLogView* feeder;
  int appends = 0;
};

TEST(AppLogView, ABurstFromFourThreadsBecomesOneAppendAfterTheCoalescingDelay) {
  Pane pane;
  QElapsedTimer since_first;
  since_first.start();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pane, t] {
      for (int i = 0; i < 250; ++i) pane.log->log(fmt::format("t{} {}", t, i));
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(wait_for([&] { return pane.appends > 0; }));
  const qint64 delay = since_first.elapsed();
  EXPECT_GE(delay, 45);  // the timer's interval, less a coarse timer's slack
  EXPECT_EQ(pane.feeder->timer()->interval(), 50);
  // Nothing more follows: one append carried all thousand lines.
  testsupport::settle(150);
  EXPECT_EQ(pane.appends, 1);
  EXPECT_EQ(pane.view->document()->blockCount(), 1000);
  EXPECT_EQ(pane.view->document()->maximumBlockCount(), 5000);  // the pane's default cap
}

TEST(AppLogView, ThePaneKeepsTheNewestLinesUpToItsCap) {
  Pane pane(50);
  for (int i = 0; i < 120; ++i) pane.log->log(fmt::format("line {}", i));
  pane.feeder->flush_now();
  for (int i = 120; i < 130; ++i) pane.log->log(fmt::format("line {}", i));
  pane.feeder->flush_now();
  QTextDocument* doc = pane.view->document();
  EXPECT_EQ(doc->blockCount(), 50);
  EXPECT_TRUE(doc->firstBlock().text().endsWith("] line 80"));
  EXPECT_TRUE(doc->lastBlock().text().endsWith("] line 129"));
  EXPECT_EQ(pane.view->document()->maximumBlockCount(), 50);
}

TEST(AppLogView, AReaderScrolledUpStaysWhereHeIsAndOneAtTheBottomFollows) {
  Pane pane;
  pane.view->show();
  for (int i = 0; i < 300; ++i) pane.log->log(fmt::format("line {}", i));
  pane.feeder->flush_now();
  QScrollBar* bar = pane.view->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), bar->maximum());  // was at the bottom (empty view): follows

  bar->setValue(bar->maximum() - 50);  // the reader scrolls up
  const int held = bar->value();
  for (int i = 0; i < 50; ++i) pane.log->log(fmt::format("more {}", i));
  pane.feeder->flush_now();
  EXPECT_EQ(bar->value(), held);

  bar->setValue(bar->maximum() - 4);  // within 4 of the bottom counts as the bottom
  for (int i = 0; i < 50; ++i) pane.log->log(fmt::format("again {}", i));
  pane.feeder->flush_now();
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(AppLogView, MessagesAreShownAsPlainTextOneBlockPerLine) {
  Pane pane;
  pane.log->log("<b>not bold</b> & <project>/logs");
  pane.log->log("first\nsecond");
  pane.feeder->flush_now();
  QTextDocument* doc = pane.view->document();
  ASSERT_EQ(doc->blockCount(), 3);
  EXPECT_TRUE(doc->firstBlock().text().endsWith("] <b>not bold</b> & <project>/logs"));
  EXPECT_TRUE(doc->firstBlock().next().text().endsWith("] first"));
  EXPECT_EQ(doc->lastBlock().text(), "second");
}

TEST(AppLogView, EndingASessionFlushesTheScreenAtOnce) {
  Pane pane;
  pane.log->log("last words");
  EXPECT_EQ(pane.view->document()->isEmpty(), true);
  pane.log->end_session();
  EXPECT_TRUE(pane.view->toPlainText().endsWith("] last words"));
}

TEST(AppLogView, LinesLoggedAfterTheViewIsGoneStillReachTheSessionFile) {
  testsupport::TempDir tmp;
  auto pane = std::make_unique<Pane>();
  auto log = pane->log;
  const auto path = log->start_session(tmp.path().string());
  ASSERT_TRUE(path);
  std::atomic<bool> stop = false;
  std::thread logger([&] {
    for (int i = 0; !stop; ++i) log->log(fmt::format("busy {}", i));
  });
  wait_for([&] { return pane->appends > 0; });
  pane.reset();  // the window closes while the thread logs
  log->log("after the view");
  stop = true;
  logger.join();
  log->end_session();
  std::ifstream in(*path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("| after the view"), std::string::npos);
}

}  // namespace
}  // namespace qv
