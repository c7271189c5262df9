// The history backfill as the Gun Health window drives it: signals queued to
// the GUI thread, and the summaries stored through the writer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>
#include <QThread>
#include <memory>
#include <tuple>

#include "core/db/project_db.h"
#include "qt/qc/history_builder.h"
#include "support/line_db.h"
#include "support/qt/wait_for.h"

namespace qv {
namespace {

Json row(const std::string& line, double sp, long long gun) {
  return Json{{"line_name", line},
              {"shot_point", sp},
              {"source_number", 1},
              {"source_id", 1},
              {"gun_number", gun},
              {"triggered", gun ? 1 : 0},
              {"navmask", "1"},
              {"depth", 6.0},
              {"nominal_depth", 6.0},
              {"shallow_depth_tol", 1.0},
              {"deep_depth_tol", 1.0},
              {"inserted_utc", "2024-05-01T10:00:00"},
              {"shot_time", "2024-05-01 10:00:00"}};
}

TEST(HistoryBuilderSignals, ReportEachLineAndTheEndOnTheGuiThread) {
  reporttest::LineDb store;
  store.insert({row("A", 1, 0), row("A", 1, 1), row("B", 1, 0), row("B", 1, 1)});
  auto db = std::shared_ptr<ProjectDatabase>(&store.db(), [](ProjectDatabase*) {});

  std::vector<std::tuple<int, int, QString>> progress;
  std::vector<std::pair<int, QString>> finished;
  bool on_gui_thread = true;
  QObject context;
  auto builder = std::make_unique<HistoryBuilder>(db);
  QObject::connect(builder.get(), &HistoryBuilder::progress, &context,
                   [&](int k, int n, const QString& line) {
                     on_gui_thread &= QThread::currentThread() == qApp->thread();
                     progress.emplace_back(k, n, line);
                   });
  QObject::connect(builder.get(), &HistoryBuilder::finished, &context,
                   [&](int done, const QString& error) {
                     on_gui_thread &= QThread::currentThread() == qApp->thread();
                     finished.emplace_back(done, error);
                   });
  ASSERT_TRUE(builder->start());
  ASSERT_TRUE(testsupport::wait_for([&] { return !finished.empty(); }));
  EXPECT_TRUE(on_gui_thread);
  EXPECT_EQ(progress, (std::vector<std::tuple<int, int, QString>>{{0, 2, "A"}, {1, 2, "B"}}));
  EXPECT_EQ(finished, (std::vector<std::pair<int, QString>>{{2, ""}}));

  // The window flushes the writer before it reads the summaries.
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(db->line_summaries().size(), 2u);
  EXPECT_EQ(db->gun_line_stats().size(), 2u);
  EXPECT_TRUE(builder->close(1.0));
}

}  // namespace
}  // namespace qv
