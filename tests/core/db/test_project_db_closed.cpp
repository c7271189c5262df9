// A closed project database: every later write is refused and counted in the
// log, a wait on it ends at once, and what was queued before the close is
// stored. A worker that outlives its window may still hold the database and
// write to it; that must never grow an unread queue or hang a caller.
#include "db_test_util.h"

namespace qv {
namespace {

using dbtest::count_rows;
using dbtest::fast_options;
using dbtest::insert_message;
using dbtest::Lines;

TEST(ClosedDatabaseTest, WritesAfterCloseAreRefusedAndCountedWhatCameBeforeIsStored) {
  testsupport::TempDir dir;
  const std::string path = (dir / "p.db").string();
  auto lines = std::make_shared<Lines>();
  std::vector<std::string> reported;
  std::mutex m;
  auto db = std::make_shared<ProjectDatabase>(path, fast_options(lines));
  db->set_on_writer_error([&](const std::string& text) {
    std::lock_guard lock(m);
    reported.push_back(text);
  });
  db->enqueue(insert_message("L1", 1, 3, 1));
  db->close();
  EXPECT_EQ(count_rows(path), 3);

  // Refused one by one: a shot of 2 rows, a setting, a P/B update, 8 more shots.
  db->enqueue(insert_message("L1", 2, 2, 1));
  db->set_setting("late", 1);
  db->add_pb(1, 1.0, 1.5, std::string("L1"));
  for (int i = 0; i < 8; ++i) db->enqueue(insert_message("L1", 10 + i, 1, 1));
  EXPECT_EQ(count_rows(path), 3);
  EXPECT_EQ(lines->count_containing("[ProjectDB] write refused - the database is closed"), 2)
      << lines->joined();
  EXPECT_EQ(lines->count_containing("(1 write(s) and 2 row(s) refused so far)"), 1);
  EXPECT_EQ(lines->count_containing("(10 write(s) and 11 row(s) refused so far)"), 1);
  std::lock_guard lock(m);
  EXPECT_EQ(reported.size(), 2u);  // the window's log hears it too
}

TEST(ClosedDatabaseTest, AWaitOnAClosedDatabaseEndsAtOnce) {
  testsupport::TempDir dir;
  auto lines = std::make_shared<Lines>();
  ProjectDatabase db((dir / "p.db").string(), fast_options(lines));
  db.close();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db.flush(30.0));
  EXPECT_THROW(dbtest::Peer::run_on_writer(
                   db, "late read", [](SQLite::Database&) -> Json { return 1; }, 30.0),
               std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  db.close();  // a second close is harmless
}

}  // namespace
}  // namespace qv
