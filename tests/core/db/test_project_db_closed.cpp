// A closed project database: writes that arrive after close are refused at
// once and reported with a count, never queued to a writer that is gone.
#include <gtest/gtest.h>

#include <mutex>

#include "core/db/project_db.h"
#include "support/quiet_project.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(ClosedProjectDatabase, RefusesWritesWithALoggedCount) {
  testsupport::TempDir dir("qv-closed");
  std::mutex m;
  std::vector<std::string> said;
  auto opts = testsupport::quiet_db_options();
  ProjectDatabase db((dir / "p.db").string(), opts);
  db.set_on_writer_error([&](const std::string& s) {
    std::lock_guard lock(m);
    said.push_back(s);
  });
  db.set_setting("before", 1);
  ASSERT_TRUE(db.flush(5.0));
  db.close();
  db.set_setting("after", 2);
  db.set_setting("after2", 3);
  {
    std::lock_guard lock(m);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0], "[ProjectDB] database is closed - 1 row(s) refused (1 since closing)");
    EXPECT_EQ(said[1], "[ProjectDB] database is closed - 1 row(s) refused (2 since closing)");
  }
  // What was written before the close is stored; the refused write is not.
  ProjectDatabase again((dir / "p.db").string(), opts);
  EXPECT_EQ(again.get_setting("before"), 1);
  EXPECT_TRUE(again.get_setting("after").is_null());
  EXPECT_FALSE(db.flush(0.05));  // no writer answers any more
}

}  // namespace
}  // namespace qv
