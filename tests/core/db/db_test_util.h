// Fixtures for the project database tests: fast writer options with a
// controllable clock and captured console lines, a second connection that
// holds locks, and direct reads of the file.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/db/project_db.h"
#include "core/db/project_db_core.h"
#include "support/temp_dir.h"

namespace qv {

// Reaches the database's own operations that the application calls only from
// inside the class (requests run on the writer, the read connection, the writer
// state).
struct ProjectDatabaseTestPeer {
  static Json run_on_writer(ProjectDatabase& db, const std::string& what, WriterFn fn,
                            double timeout_s = project_db::DB_TIMEOUT_S) {
    return db._run_on_writer(what, std::move(fn), timeout_s);
  }
  static SQLite::Database& read_con(ProjectDatabase& db) { return db._read_con(); }
  static detail::DbCore& core(ProjectDatabase& db) { return *db.core_; }
};

}  // namespace qv

namespace qv::dbtest {

using Peer = ProjectDatabaseTestPeer;

// The busy time-out of every connection a test opens beside the database
// object: the writer may hold the file for a moment at any time.
inline constexpr int BUSY_MS = 5000;

// Every console line the database printed, in order.
class Lines {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int count_containing(const std::string& part) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }
  std::string joined() const {
    std::string out;
    for (const auto& l : all()) out += l + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A clock the test moves by hand (seconds).
struct ManualClock {
  std::atomic<double> t{1000.0};
  void advance(double s) { t = t.load() + s; }
};

inline bool wait_until(const std::function<bool()>& pred, double seconds = 10.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// Options that keep the suite fast: short lock waits, no retry sleeps, quick
// idle polls, a manual clock, captured lines, no app state file.
inline ProjectDatabase::Options fast_options(const std::shared_ptr<Lines>& lines,
                                             const std::shared_ptr<ManualClock>& clock = nullptr) {
  ProjectDatabase::Options o;
  o.writer_timeout_s = 0.05;
  o.timeout_s = 0.5;
  o.retry_sleeps = {0, 0, 0, 0, 0};
  o.queue_wait_s = 0.02;
  o.close_wait_s = 5.0;
  o.print = [lines](const std::string& l) { lines->add(l); };
  o.remember_project = [](const std::string&) {};
  if (clock) o.clock = [clock] { return clock->t.load(); };
  return o;
}

// A second connection to the same file, as another process would hold it.
class OtherConnection {
 public:
  explicit OtherConnection(const std::string& path)
      : db_(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, BUSY_MS) {}
  // Takes the write lock (WAL) / the reserved lock (rollback journal).
  void lock_writes() { db_.exec("BEGIN IMMEDIATE"); }
  // Holds a read transaction: in rollback-journal mode no one can commit.
  void hold_read() {
    db_.exec("BEGIN");
    SQLite::Statement q(db_, "SELECT count(*) FROM settings");
    q.executeStep();
  }
  void release() { db_.exec("COMMIT"); }
  SQLite::Database& db() { return db_; }

 private:
  SQLite::Database db_;
};

// An empty per-shot NPZ file `name` under <project>/npz/<segd_folder>/shots.
inline std::filesystem::path make_npz_file(const std::filesystem::path& project_dir,
                                           const std::string& segd_folder,
                                           const std::string& name) {
  const auto shots = project_dir / "npz" / segd_folder / "shots";
  std::filesystem::create_directories(shots);
  std::ofstream(shots / name) << "npz";
  return shots / name;
}

// Direct reads of the file, outside the database object.
inline long long count_rows(const std::string& path, const std::string& sql_where = "shot_data") {
  SQLite::Database db(path, SQLite::OPEN_READONLY, BUSY_MS);
  SQLite::Statement q(db, "SELECT count(*) FROM " + sql_where);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

inline std::string stored_setting(const std::string& path, const std::string& key) {
  SQLite::Database db(path, SQLite::OPEN_READONLY, BUSY_MS);
  SQLite::Statement q(db, "SELECT value FROM settings WHERE key=?");
  q.bind(1, key);
  return q.executeStep() ? q.getColumn(0).getString() : std::string("<none>");
}

// One shot_data row of `line` at shot point `sp` and gun `gun`.
inline ShotRowMap shot_row(const std::string& line, double sp, long long gun = 0,
                           long long source = 1) {
  ShotRowMap r;
  r.set("line_name", line)
      .set("shot_point", sp)
      .set("source_number", source)
      .set("gun_number", gun);
  r.set("depth", 6.5).set("inserted_utc", std::string("2026-10-17T01:00:00"));
  return r;
}

inline WriterMessage insert_message(const std::string& line, int first_sp, int shots,
                                    int guns_per_shot) {
  std::vector<ShotRowMap> rows;
  for (int s = 0; s < shots; ++s) {
    for (int g = 0; g < guns_per_shot; ++g) rows.push_back(shot_row(line, first_sp + s, g));
  }
  return WriterMessage{"insert", std::move(rows)};
}

inline WriterMessage pb_message(const std::string& line, double sp, double ratio = 12.5) {
  return WriterMessage{"pb", PbUpdate{line, sp, 1, ratio}};
}

inline WriterMessage ff_message(const std::string& line, double sp) {
  SqlRow row(project_db::FF_COLUMNS.size(), nullptr);
  row[0] = line;
  row[1] = sp;
  row[2] = 1LL;
  row[5] = 31.5;
  return WriterMessage{"ff", std::move(row)};
}

inline WriterMessage hq_message(const std::string& line, double sp) {
  return WriterMessage{
      "hq", SqlRow{line, sp, 1LL, nullptr, std::string("{}"), std::string("2026-10-17T01:00:00")}};
}

}  // namespace qv::dbtest
