// A whole monitoring session of the worker thread, headless: a folder with a
// backlog of shots of three sources processed from a cold start into a real
// project database, files written while it runs, a file that grows slowly,
// and Stop. Real threads, real files, the real polling watcher.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "core/db/project_db.h"
#include "core/db/settings_store.h"
#include "core/processing/trace_stacker.h"
#include "qt/processing/file_processor_thread.h"
#include "support/processing_line.h"
#include "support/qt/wait_for.h"
#include "support/quiet_project.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testsupport::wait_for;

constexpr int BACKLOG = 200;

// Three sources on the line's four hydrophones: masks 0003, 000C and 0030.
Json three_sources() {
  Json sources = Json::object();
  for (int s = 1; s <= 3; ++s) {
    Json subs = Json::object();
    for (int a = 0; a < 2; ++a) {
      const int sub = 2 * (s - 1) + a + 1;
      Json guns = Json::object();
      for (int g = 0; g < 2; ++g) {
        const int gun = 4 * (s - 1) + 2 * a + g + 1;
        guns[std::to_string(gun)] =
            Json{{"active", true}, {"nfh_channels", {2 * a + 1, 2 * a + 2}}, {"volume", 150}};
      }
      subs[std::to_string(sub)] = Json{{"active", true}, {"guns", std::move(guns)}};
    }
    sources[std::to_string(s)] = Json{{"subarrays", std::move(subs)}};
  }
  return Json{{"sources", std::move(sources)}};
}

const char* mask_of(long long sp) {
  static const char* masks[] = {"0003", "000C", "0030"};
  return masks[sp % 3];
}

// The line, the project and the worker thread of one session.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    channel_sets::set_channel_set_config(
        ChannelSets{{1, {testsupport::CHANNELS, testsupport::RECORD_MS, testsupport::DT_MS}}},
        Json(1));
    fs::create_directories(segd_);
    npy::NamedArrays ref;
    for (int ch = 1; ch <= testsupport::CHANNELS; ++ch)
      ref.emplace_back("ref_" + std::to_string(ch),
                       npy::Array::from_float(testsupport::synthetic_traces()[ch - 1]));
    npy::write_npz(reference_, ref);
    db_ = std::make_shared<ProjectDatabase>((dir_ / "project" / "project.db").string(),
                                            testsupport::quiet_db_options());
    settings_store::set_project_db(db_);

    worker_ = std::make_unique<FileProcessorThread>();
    worker_->core().set_source_config(three_sources());
    worker_->core().set_output_dir(npz_.string());
    // Short pauses so that a stable file is judged in a few milliseconds.
    worker_->core().set_stability_timing(0.02, 5.0);
    WorkerRunDeps deps = WorkerRunDeps::defaults();
    deps.poll_interval_s = 0.1;
    deps.idle_wait_s = 0.05;
    worker_->set_run_deps(std::move(deps));

    QObject::connect(worker_.get(), &FileProcessorThread::log_message, &receiver_,
                     [this](const QString& t) { logs_.push_back(t.toStdString()); });
    QObject::connect(worker_.get(), &FileProcessorThread::error_message, &receiver_,
                     [this](const QString& t) { errors_.push_back(t.toStdString()); });
    // The main window stores each decoded shot's headers as they come.
    QObject::connect(worker_.get(), &FileProcessorThread::header_decoded, &receiver_,
                     [this](const QString& path, const Json& headers) {
                       db_->add_shot(path.toStdString(), headers);
                     });
    QObject::connect(worker_.get(), &FileProcessorThread::status_updated, &receiver_,
                     [this](const Json& s) { statuses_.push_back(s); });
    QObject::connect(worker_.get(), &FileProcessorThread::session_ended, &receiver_,
                     [this](const QString& why) { ended_.push_back(why.toStdString()); });
  }
  void TearDown() override {
    if (worker_) {
      worker_->stop();
      worker_->wait(QDeadlineTimer(10000));
    }
    worker_.reset();
    settings_store::set_project_db(nullptr);
    db_.reset();
    channel_sets::reset_channel_set_config_for_tests();
  }

  std::string name_of(long long sp) const { return "L001_" + std::to_string(sp) + ".segd"; }
  std::vector<std::uint8_t> bytes_of(long long sp) const {
    return testsupport::build_segd(testsupport::segd_spec(testsupport::shot_at(sp, mask_of(sp))))
        .bytes;
  }
  void write_shot(long long sp) const {
    const auto bytes = bytes_of(sp);
    std::ofstream(segd_ / name_of(sp), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  bool logged(const std::string& part) const {
    return std::any_of(logs_.begin(), logs_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  long long published() const { return worker_->core().processed_in_current_session(); }

  // (shots, files, gun rows stored more than once) in the project database.
  std::tuple<long long, long long, long long> stored() {
    EXPECT_TRUE(db_->flush());
    SQLite::Database con(db_->db_path(), SQLite::OPEN_READONLY, 2000);
    SQLite::Statement q(con,
                        "SELECT count(DISTINCT shot_point), count(DISTINCT filepath), "
                        "(SELECT count(*) FROM (SELECT 1 FROM shot_data GROUP BY line_name, "
                        "shot_point, gun_number HAVING count(*) > 1)) FROM shot_data");
    q.executeStep();
    return {q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64()};
  }

  testsupport::TempDir dir_;
  fs::path segd_ = dir_ / "Line_001";
  fs::path npz_ = dir_ / "project" / "npz";
  fs::path reference_ = dir_ / "reference.npz";
  std::shared_ptr<ProjectDatabase> db_;
  std::unique_ptr<FileProcessorThread> worker_;
  QObject receiver_;
  std::vector<std::string> logs_, errors_, ended_;
  std::vector<Json> statuses_;
};

// The indices of `lines` in `logs_`, each searched after the one before.
std::vector<std::size_t> in_order(const std::vector<std::string>& logs,
                                  const std::vector<std::string>& lines) {
  std::vector<std::size_t> at;
  std::size_t from = 0;
  for (const auto& want : lines) {
    auto it = std::find_if(logs.begin() + static_cast<std::ptrdiff_t>(from), logs.end(),
                           [&](const std::string& l) { return l.rfind(want, 0) == 0; });
    if (it == logs.end()) {
      ADD_FAILURE() << "not logged in order: " << want;
      return at;
    }
    from = static_cast<std::size_t>(it - logs.begin());
    at.push_back(from);
  }
  return at;
}

TEST_F(Session, ABacklogNewFilesAndAGrowingFileAreEachStoredOnceAndStopEndsCleanly) {
  for (long long sp = 1001; sp < 1001 + BACKLOG; ++sp) write_shot(sp);
  ASSERT_TRUE(worker_->configure(QString::fromStdString(segd_.string()),
                                 QString::fromStdString(reference_.string())));
  ASSERT_TRUE(worker_->start_session());

  // Written while the backlog is drained: queued for later, taken after it.
  ASSERT_TRUE(wait_for([&] { return logged("🔴 STARTING INITIAL BATCH PROCESSING"); }, 20000));
  write_shot(2001);
  write_shot(2002);
  ASSERT_TRUE(wait_for(
      [&] { return logged("✅ All caught up - now processing files as they arrive"); }, 60000));
  ASSERT_TRUE(wait_for([&] { return published() == BACKLOG + 2; }, 20000)) << published();
  EXPECT_EQ(worker_->core().processing_state(), file_processor::ProcessingState::monitoring);

  // Written while monitoring: the watcher reports them.
  write_shot(2003);
  ASSERT_TRUE(wait_for([&] { return logged("✅ Processed: " + name_of(2003)); }, 20000));
  EXPECT_TRUE(logged("🔔 New SEG-D file detected: " + name_of(2003)));

  // A file that grows in small pieces over about half a second: it is taken
  // only once it is whole.
  {
    const auto bytes = bytes_of(2004);
    std::thread writer([&, bytes] {
      std::ofstream out(segd_ / name_of(2004), std::ios::binary);
      for (std::size_t at = 0; at < bytes.size(); at += 512) {
        out.write(reinterpret_cast<const char*>(bytes.data() + at),
                  static_cast<std::streamsize>(std::min<std::size_t>(512, bytes.size() - at)));
        out.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const bool done = wait_for([&] { return logged("✅ Processed: " + name_of(2004)); }, 30000);
    writer.join();
    ASSERT_TRUE(done);
  }
  EXPECT_EQ(published(), BACKLOG + 4);

  worker_->stop();
  ASSERT_TRUE(worker_->wait(QDeadlineTimer(10000)));
  ASSERT_TRUE(wait_for([&] { return logged("🛑 File processor stopped"); }, 5000));

  // The session's lines in their order, start to end.
  const std::string watched = "📂 Watching: " + segd_.string();
  const auto at = in_order(
      logs_, {"Reference loaded – 4 traces", "NPZ storage (project folder): " + npz_.string(),
              "Trace stacker initialized (window: 250.0ms)", "✅ Polling file watcher started",
              watched, "📂 Found 200 existing SEG-D files",
              "✅ Initial scan complete: 200 files queued for processing",
              "🔴 STARTING INITIAL BATCH PROCESSING - New files will be queued but NOT processed "
              "until complete",
              "🔄 Processing initial batch: 10 files",
              "✅ initial batch complete: ", "✅ Initial batch complete: 200 files processed",
              "✅ All caught up - now processing files as they arrive", "🛑 Stopping processor...",
              "✅ File watcher", "✅ Final trace stacks saved",
              "NPZ files kept in project folder: " + npz_.string(), "🛑 File processor stopped"});
  ASSERT_EQ(at.size(), 17u);
  EXPECT_EQ(logs_.back().rfind("🛑 File processor stopped", 0), 0u);
  EXPECT_TRUE(std::regex_match(
      logs_.back(),
      std::regex(
          R"(🛑 File processor stopped \(file watcher \d+\.\d\d s, trace stacks \d+\.\d\d s\))")))
      << logs_.back();
  // Nothing of the two early files was processed before the backlog was done.
  for (long long sp : {2001, 2002}) {
    const auto processed = std::find(logs_.begin(), logs_.end(), "✅ Processed: " + name_of(sp));
    ASSERT_NE(processed, logs_.end());
    EXPECT_GT(processed - logs_.begin(), static_cast<std::ptrdiff_t>(at[10]));
  }
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_TRUE(ended_.empty()) << "a stop asked for is no unexpected end";

  // Every shot once: its gun rows in the database from its one file, one
  // similarity row, one NPZ archive and one stack column.
  constexpr long long SHOTS = BACKLOG + 4;
  EXPECT_EQ(stored(), (std::tuple<long long, long long, long long>{SHOTS, SHOTS, 0}));
  const SimilarityResults results = worker_->core().snapshot_results();
  ASSERT_EQ(results.size(), 3u) << "one results record per source's mask";
  std::set<std::string> files;
  long long rows = 0;
  for (const auto& [mask, rec] : results) {
    rows += static_cast<long long>(rec.rows.size());
    files.insert(rec.files.begin(), rec.files.end());
    for (long long i = 0; i < rec.n_files; ++i) {
      const auto npz = worker_->core().npz_path_of(mask, i);
      ASSERT_TRUE(npz) << mask << " " << i;
      EXPECT_TRUE(fs::is_regular_file(*npz)) << *npz;
    }
  }
  EXPECT_EQ(rows, SHOTS);
  EXPECT_EQ(files.size(), static_cast<std::size_t>(SHOTS));
  const TraceStackerStatus stacks = worker_->core().trace_stacker()->get_status();
  long long columns = 0;
  for (const auto& [source, n] : stacks.total_shots) columns += n;
  EXPECT_EQ(columns, SHOTS);

  // The status record after the last batch that published a file.
  ASSERT_FALSE(statuses_.empty());
  const Json& last = statuses_.back();
  EXPECT_EQ(last["processed"], SHOTS);
  EXPECT_EQ(last["masks"].size(), 3u);
}

TEST_F(Session, AWatcherThatCannotStartEndsTheSessionAndSaysSo) {
  ASSERT_TRUE(worker_->configure(QString::fromStdString((dir_ / "no such folder").string()),
                                 QString::fromStdString(reference_.string())));
  WorkerRunDeps deps = WorkerRunDeps::defaults();
  deps.start_observer = [](const std::string& folder, auto,
                           double) -> std::shared_ptr<file_processor::StoppableObserver> {
    throw std::runtime_error("cannot watch " + folder);
  };
  worker_->set_run_deps(std::move(deps));
  ASSERT_TRUE(worker_->start_session());
  ASSERT_TRUE(worker_->wait(QDeadlineTimer(10000)));
  ASSERT_TRUE(wait_for([&] { return ended_.size() == 1 && errors_.size() == 2; }, 5000));
  EXPECT_THAT(errors_, ::testing::ElementsAre(
                           ::testing::StartsWith("Cannot start file observer: cannot watch"),
                           ::testing::StartsWith("Failed to start observer: cannot watch")));
  EXPECT_FALSE(logged("📂 Found"));
  EXPECT_EQ(worker_->core().processing_state(), file_processor::ProcessingState::initializing);
  EXPECT_FALSE(worker_->busy()) << "a new session can be started";
}

}  // namespace
}  // namespace qv
