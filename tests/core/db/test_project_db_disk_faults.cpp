// A disk that fills up or fails under the writer: the rows of a commit that
// did not go through are held, never announced, reported at a bounded rate,
// kept within the caps (whose losses are counted exactly) and all written
// once the disk works again.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "db_test_util.h"
#include "faulty_vfs.h"

namespace qv {
namespace {

using dbtest::count_rows;
using dbtest::fast_options;
using dbtest::FaultyVfs;
using dbtest::insert_message;
using dbtest::Lines;
using dbtest::ManualClock;

constexpr int GUNS = 49;  // one shot row and 48 gun rows

WriterMessage brief_message(const std::string& line, double sp) {
  SqlRow row(project_db::SB_COLUMNS.size(), nullptr);
  row[0] = line;
  row[1] = 1LL;
  row[2] = sp;
  return WriterMessage{"hist", HistWrite{"shot_brief", {std::move(row)}}};
}

// Every loss line's count: "[ProjectDB] ... N oldest ... LOST" and "N row(s) lost".
long long counted_losses(const Lines& lines) {
  static const std::regex overflow(R"(retry backlog overflow: (\d+) oldest .*LOST)");
  static const std::regex lost(R"( - (\d+) row\(s\) lost$)");
  long long n = 0;
  for (const auto& l : lines.all()) {
    std::smatch m;
    if (std::regex_search(l, m, overflow) || std::regex_search(l, m, lost)) n += std::stoll(m[1]);
  }
  return n;
}

class DiskFaultTest : public ::testing::Test {
 protected:
  // The VFS outlives every connection of the test.
  FaultyVfs vfs_;
  testsupport::TempDir dir_;
  std::string path_ = (dir_ / "project.db").string();
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(DiskFaultTest, RowsOfACommitThatFailsAreHeldUnannouncedAndWrittenWhenTheDiskWorks) {
  struct Case {
    FaultyVfs::Fault fault;
    const char* name;
  };
  for (const Case c :
       {Case{FaultyVfs::Fault::full, "full"}, Case{FaultyVfs::Fault::io_error, "io_error"}}) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string path = (dir / "p.db").string();
    auto lines = std::make_shared<Lines>();
    auto clock = std::make_shared<ManualClock>();
    std::atomic<int> announced{0};
    auto o = fast_options(lines, clock);
    o.queue_wait_s = 30.0;  // no idle passes: only the messages below move the writer
    {
      ProjectDatabase db(path, o);
      db.set_on_data_committed([&](long long) { ++announced; });
      ASSERT_TRUE(db.flush());
      const long long v0 = db.data_version();
      const int announced0 = announced;

      vfs_.set(c.fault);
      // Five shots pass the row bound: their commit is the first to fail.
      for (int s = 0; s < 12; ++s) db.enqueue(insert_message("L1", s, 1, GUNS));
      for (int s = 0; s < 3; ++s) {
        db.enqueue(dbtest::hq_message("L1", s));
        db.enqueue(brief_message("L1", s));
      }
      ASSERT_TRUE(db.flush());
      EXPECT_GT(vfs_.refused(), 0);
      EXPECT_EQ(db.data_version(), v0);
      EXPECT_EQ(announced.load(), announced0);
      EXPECT_EQ(count_rows(path), 0);
      EXPECT_EQ(lines->count_containing("lost"), 0) << lines->joined();
      EXPECT_EQ(lines->count_containing("LOST"), 0) << lines->joined();
      if (c.fault == FaultyVfs::Fault::full) {
        // Reported at once, then not again within the interval however often it fails.
        EXPECT_EQ(lines->all(),
                  std::vector<std::string>{"[ProjectDB] disk full - 245 row(s) held, will retry"});
        db.enqueue(insert_message("L1", 12, 1, GUNS));
        clock->advance(detail::DISK_FULL_REPORT_S + 1);
        ASSERT_TRUE(db.flush());
        ASSERT_EQ(lines->all().size(), 2u) << lines->joined();
        EXPECT_EQ(lines->all().back(), "[ProjectDB] disk full - " +
                                           std::to_string(13 * GUNS + 3 + 3) +
                                           " row(s) held, will retry");
      } else {
        // Every line says the rows are held; none promises what is not so.
        ASSERT_FALSE(lines->all().empty());
        for (const auto& l : lines->all()) {
          EXPECT_NE(l.find(": SQLITE_IOERR: "), std::string::npos) << l;
          EXPECT_TRUE(l.ends_with(" row(s) buffered for retry")) << l;
        }
        db.enqueue(insert_message("L1", 12, 1, GUNS));
      }

      vfs_.set(FaultyVfs::Fault::none);
      ASSERT_TRUE(db.flush());
      EXPECT_EQ(count_rows(path), 13 * GUNS);
      EXPECT_EQ(count_rows(path, "hydrophone_qc"), 3);
      EXPECT_EQ(count_rows(path, "shot_brief"), 3);
      EXPECT_GT(db.data_version(), v0);
      EXPECT_EQ(announced.load(), announced0 + static_cast<int>(db.data_version() - v0));
    }
    EXPECT_EQ(lines->count_containing("lost"), 0) << lines->joined();
  }
}

// A full disk at close: what could not be written is counted as lost, once.
TEST_F(DiskFaultTest, CloseOnAFullDiskCountsWhatIsLost) {
  {
    ProjectDatabase db(path_, fast_options(lines_, clock_));
    vfs_.set(FaultyVfs::Fault::full);
    db.enqueue(insert_message("L1", 1, 2, GUNS));
  }
  vfs_.set(FaultyVfs::Fault::none);
  EXPECT_EQ(lines_->count_containing("[ProjectDB] writer stopped with 98 row(s) not written - 98 "
                                     "row(s) lost"),
            1)
      << lines_->joined();
  EXPECT_EQ(count_rows(path_), 0);
}

// The caps bound what a long outage holds; what they push out is reported
// with its count, and everything else reaches the file.
TEST_F(DiskFaultTest, CapsBoundTheHoldingAndTheLossLinesCountExactlyWhatTheyDropped) {
  auto o = fast_options(lines_, clock_);
  o.retry_buffer_cap = 300;
  o.retry_holding_cap = 2;
  constexpr int SHOTS = 20;
  {
    ProjectDatabase db(path_, o);
    vfs_.set(FaultyVfs::Fault::full);
    for (int s = 0; s < SHOTS; ++s) {
      db.enqueue(insert_message("L1", s, 1, GUNS));
      db.enqueue(dbtest::hq_message("L1", s));
    }
    ASSERT_TRUE(db.flush());
    vfs_.set(FaultyVfs::Fault::none);
    ASSERT_TRUE(db.flush());
  }
  const long long lost = counted_losses(*lines_);
  const long long stored = count_rows(path_) + count_rows(path_, "hydrophone_qc");
  EXPECT_GT(lost, 0) << lines_->joined();
  EXPECT_EQ(stored + lost, SHOTS * GUNS + SHOTS) << lines_->joined();
  // The oldest went first: the last shot survived whole.
  SQLite::Database raw(path_, SQLite::OPEN_READONLY, dbtest::BUSY_MS);
  EXPECT_EQ(
      raw.execAndGet("SELECT count(*) FROM shot_data WHERE shot_point=" + std::to_string(SHOTS - 1))
          .getInt(),
      GUNS);
  EXPECT_EQ(lines_->count_containing("[ProjectDB] disk full - "), 1) << lines_->joined();
}

// The same on a real file system that fills up: a small tmpfs, which only
// root may mount.
TEST_F(DiskFaultTest, SmallFileSystemThatFillsUpLosesNoShot) {
  const auto mnt = dir_ / "mnt";
  std::filesystem::create_directories(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8m") != 0) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno)
                 << "): run the tests as root to fill a real file system";
  }
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  vfs_.set(FaultyVfs::Fault::none);
  const std::string path = (mnt / "project.db").string();
  const auto filler = mnt / "filler";
  constexpr int SHOTS = 200;
  // 9,800 rows against a full disk take seconds in a sanitiser build on a
  // loaded machine: the bound is for a hung writer, not for its speed.
  constexpr double FLUSH_BOUND_S = 60.0;
  {
    ProjectDatabase db(path, fast_options(lines_, clock_));
    std::atomic<int> announced{0};
    db.set_on_data_committed([&](long long) { ++announced; });
    ASSERT_TRUE(db.flush(FLUSH_BOUND_S));
    {
      // Take every free byte.
      std::FILE* f = std::fopen(filler.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::vector<char> block(4096, 'x');
      while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
      }
      std::fclose(f);
    }
    const int announced0 = announced;
    for (int s = 0; s < SHOTS; ++s) db.enqueue(insert_message("L1", s, 1, GUNS));
    ASSERT_TRUE(db.flush(FLUSH_BOUND_S));
    EXPECT_EQ(announced.load(), announced0);
    EXPECT_EQ(lines_->count_containing("[ProjectDB] disk full - "), 1) << lines_->joined();
    std::filesystem::remove(filler);
    ASSERT_TRUE(db.flush(FLUSH_BOUND_S));
    EXPECT_GT(announced.load(), announced0);
  }
  EXPECT_EQ(count_rows(path), SHOTS * GUNS);
  EXPECT_EQ(lines_->count_containing("lost"), 0) << lines_->joined();
}

}  // namespace
}  // namespace qv
