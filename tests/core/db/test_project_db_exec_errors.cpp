// A request that waits for the writer answers with what really happened: a
// lock as "database is locked", every other failure as itself; only locks, a
// full disk and I/O errors are retried, and the log line never promises a
// retry that will not come.
#include "db_test_util.h"
#include "faulty_vfs.h"

namespace qv {
namespace {

using dbtest::fast_options;
using dbtest::FaultyVfs;
using dbtest::Lines;
using dbtest::OtherConnection;

TEST(ExecErrorTest, RequestsAnswerWithTheirOwnFailure) {
  struct Case {
    const char* name;
    int code;
    const char* message;
    int sleeps;
    const char* cost;
  };
  const std::vector<Case> cases = {
      {"dropped table", SQLITE_ERROR, "no such table: preplot", 0, "operation abandoned"},
      {"read-only file", SQLITE_READONLY, "attempt to write a readonly database", 0,
       "operation abandoned"},
      {"full disk", SQLITE_FULL, "database or disk is full", 5,
       "operation abandoned after 6 attempts"},
      {"lock", SQLITE_BUSY, "database is locked", 5, "operation abandoned after 6 attempts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    FaultyVfs vfs;
    testsupport::TempDir dir;
    const std::string path = (dir / "p.db").string();
    auto lines = std::make_shared<Lines>();
    auto o = fast_options(lines);
    std::atomic<int> sleeps{0};
    o.retry_sleeps = {0.25, 0.5, 1.0, 2.0, 4.0};
    o.sleep = [&](double) { ++sleeps; };
    if (name == "read-only file") {
      ProjectDatabase(path, o).close();  // the file exists; from now on it cannot be written
      vfs.set(FaultyVfs::Fault::read_only);
    }
    std::optional<OtherConnection> other;
    {
      ProjectDatabase db(path, o);
      ASSERT_TRUE(db.flush());
      if (name == "dropped table") {
        other.emplace(path);
        other->db().exec("DROP TABLE preplot");
      } else if (name == "full disk") {
        vfs.set(FaultyVfs::Fault::full);
      } else if (name == "lock") {
        other.emplace(path);
        other->lock_writes();
      }
      try {
        db.replace_preplot(Json::parse(R"([["L1", 1, 500000.0, 6000000.0]])"));
        ADD_FAILURE() << "the request did not fail";
      } catch (const SQLite::Exception& e) {
        EXPECT_EQ(e.getErrorCode() & 0xff, c.code) << e.what();
        EXPECT_STREQ(e.what(), c.message);
      }
      EXPECT_EQ(sleeps.load(), c.sleeps);
      EXPECT_EQ(lines->all(),
                std::vector<std::string>{"[ProjectDB] writer error during preplot import: " +
                                         project_db::error_type_name(std::make_exception_ptr(
                                             SQLite::Exception(c.message, c.code))) +
                                         ": " + c.message + " - " + c.cost});
      if (other) other->db().tryExec("ROLLBACK");
      vfs.set(FaultyVfs::Fault::none);
    }
  }
}

}  // namespace
}  // namespace qv
