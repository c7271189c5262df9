// A stored shot comes from one file: the worker's headers go into the project
// database as the main window stores them, and the rows are read back from
// the file on a second connection after a flush.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/db/project_db.h"
#include "support/processing_line.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using file_processor::INGEST_OK;
using file_processor::INGEST_RETRY;
using testsupport::Line;
using testsupport::ShotSpec;

struct GunRow {
  long long gun;
  std::string filepath;
  double depth;
  bool operator==(const GunRow&) const = default;
};

// A line whose decoded headers are stored as the main window stores them.
class StoredLine : public Line {
 public:
  StoredLine() : Line(testsupport::quick_deps()) {
    ProjectDatabase::Options o;
    o.remember_project = [](const std::string&) {};
    o.print = [](const std::string&) {};
    db = std::make_unique<ProjectDatabase>((dir / "project" / "project.db").string(), o);
    events->on_header = [this](const std::string& path, const Json& headers) {
      db->add_shot(path, headers);
    };
  }
  ~StoredLine() { db.reset(); }

  // The rows of one shot as another connection reads the file.
  std::vector<GunRow> rows(const std::string& line, double sp) {
    EXPECT_TRUE(db->flush());
    SQLite::Database con(db->db_path(), SQLite::OPEN_READONLY, 2000);
    SQLite::Statement q(con,
                        "SELECT gun_number, filepath, COALESCE(depth, -1) FROM shot_data "
                        "WHERE line_name = ? AND shot_point = ? ORDER BY gun_number");
    q.bind(1, line);
    q.bind(2, sp);
    std::vector<GunRow> out;
    while (q.executeStep())
      out.push_back(
          {q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getDouble()});
    return out;
  }
  long long rows_of_line(const std::string& line) {
    EXPECT_TRUE(db->flush());
    SQLite::Database con(db->db_path(), SQLite::OPEN_READONLY, 2000);
    SQLite::Statement q(con, "SELECT count(*) FROM shot_data WHERE line_name = ?");
    q.bind(1, line);
    q.executeStep();
    return q.getColumn(0).getInt64();
  }

  std::unique_ptr<ProjectDatabase> db;
};

ShotSpec guns(int count, int depth_dm) {
  ShotSpec s;
  s.guns = testsupport::default_guns(count);
  for (auto& g : s.guns) g.gun_depth = depth_dm;
  return s;
}

std::vector<long long> gun_numbers(const std::vector<GunRow>& rows) {
  std::vector<long long> out;
  for (const auto& r : rows) out.push_back(r.gun);
  return out;
}

std::vector<long long> zero_to(long long n) {
  std::vector<long long> out;
  for (long long g = 0; g <= n; ++g) out.push_back(g);
  return out;
}

TEST(ShotStore, AReShootStoresExactlyTheSecondFilesGuns) {
  StoredLine line;
  const std::string first = line.shot("L001_1001.segd", guns(24, 60));
  ShotSpec second_spec = guns(24, 75);
  second_spec.guns.pop_back();  // gun 24 dropped out before the re-shoot
  const std::string second = line.shot("L001_1001_again.segd", second_spec);
  ASSERT_EQ(line.proc->process_single_file(first), INGEST_OK);
  ASSERT_EQ(line.rows("L001", 1001).size(), 25u);
  ASSERT_EQ(line.proc->process_single_file(second), INGEST_OK);

  const auto rows = line.rows("L001", 1001);
  EXPECT_EQ(gun_numbers(rows), zero_to(23)) << "gun 24 of the first file must not survive";
  for (const auto& r : rows) {
    EXPECT_EQ(r.filepath, second) << "gun " << r.gun;
    if (r.gun != 0) {
      EXPECT_DOUBLE_EQ(r.depth, 7.5) << "gun " << r.gun;
    }
  }
}

TEST(ShotStore, AFileReadWhileItsGunBlocksWereCutIsStoredOnceComplete) {
  StoredLine line;
  const auto complete = testsupport::build_segd(testsupport::segd_spec(guns(24, 60)));
  const std::string path = (line.segd / "L001_1001.segd").string();
  auto cut = complete;
  cut.truncate(static_cast<std::size_t>(complete.layout.block_starts.at("G_FIRE") + 10 * 64))
      .write(path);
  EXPECT_EQ(line.proc->process_single_file(path), INGEST_RETRY);
  EXPECT_EQ(line.rows_of_line("L001"), 0) << "nothing of a file still being written is stored";

  complete.write(path);
  ASSERT_EQ(line.proc->process_single_file(path), INGEST_OK);
  const auto rows = line.rows("L001", 1001);
  EXPECT_EQ(gun_numbers(rows), zero_to(24));
  for (const auto& r : rows) EXPECT_EQ(r.filepath, path);
  EXPECT_EQ(line.events->decoded.size(), 1u) << "the shot is stored once";
}

TEST(ShotStore, AFileCutInsideTheFixedExternalHeaderNeverBecomesAnUnknownLine) {
  StoredLine line;
  const auto complete = testsupport::build_segd(testsupport::segd_spec(guns(4, 60)));
  const std::string path = (line.segd / "L001_1001.segd").string();
  auto cut = complete;
  cut.truncate(static_cast<std::size_t>(complete.layout.external_start + 60)).write(path);
  EXPECT_EQ(line.proc->_process_file(path), FileOutcome::retry);
  EXPECT_EQ(line.rows_of_line("UNKNOWN"), 0);

  complete.write(path);
  EXPECT_EQ(line.proc->_process_file(path), FileOutcome::processed);
  EXPECT_EQ(line.events->count_logs("✅ Processed: L001_1001.segd"), 1);
  EXPECT_EQ(line.proc->inventory()->state_of(path), "ingested");
  EXPECT_FALSE(line.proc->ingest()->add(path)) << "closed for the session once ingested";
  EXPECT_EQ(line.rows_of_line("UNKNOWN"), 0);
  EXPECT_EQ(gun_numbers(line.rows("L001", 1001)), zero_to(4));
  EXPECT_EQ(line.events->decoded.size(), 1u);
}

TEST(ShotStore, AFileCutThatWayForGoodIsSaidOnceAndCountedFailed) {
  StoredLine line;
  auto cut = testsupport::build_segd(testsupport::segd_spec(guns(4, 60)));
  const std::string path = (line.segd / "L001_1001.segd").string();
  cut.truncate(static_cast<std::size_t>(cut.layout.external_start + 60)).write(path);
  FileOutcome last = FileOutcome::retry;
  int attempts = 0;
  while (last == FileOutcome::retry && attempts < 50) {
    last = line.proc->_process_file(path);
    ++attempts;
  }
  EXPECT_EQ(last, FileOutcome::rejected);
  EXPECT_EQ(attempts, file_processor::UNREADABLE_ATTEMPT_CAP);
  EXPECT_EQ(line.events->count_logs("⚠️ Failed to process, will retry: L001_1001.segd"), 1);
  EXPECT_EQ(line.events->count_logs("⛔ Cannot process L001_1001.segd: still unreadable after 10 "
                                    "attempts (the gun controller's header is cut short)"),
            1);
  ASSERT_EQ(line.proc->inventory()->failed_entries().size(), 1u);
  EXPECT_EQ(line.rows_of_line("UNKNOWN"), 0);
  EXPECT_TRUE(line.events->decoded.empty());
}

}  // namespace
}  // namespace qv
