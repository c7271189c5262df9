// The worker thread: its events reach the GUI thread as queued signals, it
// runs at low priority, and a new session is refused while a run goes on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

#include "qt/processing/file_processor_thread.h"
#include "support/gate.h"
#include "support/processing_line.h"

namespace qv {
namespace {

using testsupport::Line;

// A run body for the tests (the session's run loop is not part of this class).
class ScriptedThread : public FileProcessorThread {
 public:
  using FileProcessorThread::FileProcessorThread;
  std::function<void(ScriptedThread&)> body;
  QThread::Priority seen_priority = QThread::InheritPriority;

 protected:
  void run() override {
    FileProcessor::RunScope scope(core());
    seen_priority = priority();
    if (body) body(*this);
  }
};

// Runs the event loop until `done` holds, at most ten seconds.
bool spin_until(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(FileProcessorThread, AShotsEventsReachTheGuiThreadAsSignals) {
  Line line;  // folders, reference and configuration
  ScriptedThread worker;
  worker.core().set_source_config(testsupport::two_sources());
  ASSERT_TRUE(worker.configure(QString::fromStdString(line.segd.string()),
                               QString::fromStdString(line.reference.string())));
  ASSERT_TRUE(worker.core().load_reference_data());
  worker.core().set_temp_dir(line.npz.string());
  worker.core().set_far_field_config(testsupport::far_field_config(),
                                     {{1, testsupport::line_of_clusters(2).clusters}});
  const std::string path = line.shot("L001_1001.segd");
  worker.body = [path](ScriptedThread& t) { t.core().process_single_file(path); };

  const Qt::HANDLE gui = QThread::currentThreadId();
  QObject receiver;  // lives on the GUI thread, as the main window does
  std::vector<QString> decoded;
  QList<int> masks;
  std::vector<std::pair<int, double>> pbs;
  int far_fields = 0;
  bool all_on_gui_thread = true;
  auto on_gui = [&] { all_on_gui_thread = all_on_gui_thread && QThread::currentThreadId() == gui; };
  QObject::connect(&worker, &FileProcessorThread::header_decoded, &receiver,
                   [&](const QString& p, const Json& h) {
                     on_gui();
                     decoded.push_back(p);
                     EXPECT_EQ(h["external"]["general_info"]["line_name"], "L001");
                   });
  QObject::connect(&worker, &FileProcessorThread::mask_mapping_updated, &receiver,
                   [&](const QList<int>& m) {
                     on_gui();
                     masks = m;
                   });
  QObject::connect(&worker, &FileProcessorThread::p_b_data_ready, &receiver,
                   [&](int mask, double sp, double) {
                     on_gui();
                     pbs.emplace_back(mask, sp);
                   });
  QObject::connect(&worker, &FileProcessorThread::far_field_ready, &receiver,
                   [&](int mask, double, const Json& result) {
                     on_gui();
                     EXPECT_EQ(mask, 3);
                     EXPECT_EQ(result["source_id"], 1);
                     ++far_fields;
                   });

  ASSERT_TRUE(worker.start_session());
  ASSERT_TRUE(spin_until([&] { return worker.isFinished() && far_fields == 1; }));
  EXPECT_EQ(worker.seen_priority, QThread::LowPriority);
  EXPECT_EQ(decoded, std::vector<QString>{QString::fromStdString(path)});
  EXPECT_EQ(masks, QList<int>{3});
  EXPECT_EQ(pbs, (std::vector<std::pair<int, double>>{{3, 1001.0}}));
  EXPECT_TRUE(all_on_gui_thread) << "every receiver ran on the GUI thread";
}

TEST(FileProcessorThread, ANewSessionIsRefusedWhileThePreviousRunGoesOn) {
  testsupport::TempDir dir;
  ScriptedThread worker;
  auto gate = testsupport::Gate::make();
  // A run stuck where a run can be stuck: a purge or a probe that hangs.
  worker.body = [gate](ScriptedThread&) { gate->wait(); };
  std::vector<QString> logs;
  QObject::connect(&worker, &FileProcessorThread::log_message,
                   [&](const QString& text) { logs.push_back(text); });
  ASSERT_TRUE(worker.configure(QString::fromStdString(dir.path().string()), "ref.npz"));
  ASSERT_TRUE(worker.start_session());
  ASSERT_TRUE(gate->wait_for_waiters(1));
  worker.request_stop();
  EXPECT_FALSE(worker.configure(QString::fromStdString(dir.path().string()), "ref.npz"));
  EXPECT_FALSE(worker.start_session());
  EXPECT_TRUE(worker.core()._stop_requested()) << "the refused configure changed nothing";
  ASSERT_TRUE(spin_until([&] { return logs.size() == 2; }));
  for (const auto& l : logs) EXPECT_EQ(l.toStdString(), std::string(file_processor::START_REFUSED));

  gate->open();
  ASSERT_TRUE(worker.wait(QDeadlineTimer(10000)));
  EXPECT_TRUE(worker.configure(QString::fromStdString(dir.path().string()), "ref.npz"));
  EXPECT_FALSE(worker.core()._stop_requested());
  worker.body = nullptr;
  EXPECT_TRUE(worker.start_session());
  ASSERT_TRUE(worker.wait(QDeadlineTimer(10000)));
}

}  // namespace
}  // namespace qv
