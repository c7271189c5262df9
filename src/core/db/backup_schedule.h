// When the main window backs the project database up, and the thread that
// makes the copy.
//
// The decision (`decide_backup`) and the texts are pure functions of what the
// window knows at the moment of asking. `BackupRunner` makes one copy at a
// time on a std::thread that shares ownership of the database, so the copy
// never outlives what it reads; its owner waits for it with a bound at close
// and at a project switch, and after that the result is dropped instead of
// reaching an owner that may be gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/common/pyjson.h"
#include "core/db/db_backup.h"

namespace qv {
class ProjectDatabase;
}

namespace qv::backup_schedule {

inline constexpr int FIRST_BACKUP_MS = 120000;  // single shot after the window is built
inline constexpr int BACKUP_TICK_MS = 600000;   // then every 10 minutes
inline constexpr std::string_view LAST_BACKUP_KEY = "db_backup_last";

// What the window knows when a backup is asked for.
struct BackupContext {
  bool has_db = false;
  bool running = false;  // a backup thread has not been handled yet
  std::string db_path;
  db_backup::BackupPolicy policy;
  std::optional<std::string> last_utc;  // `utc` of db_backup_last
  std::string now_utc;
  bool monitoring = false;
  std::string journal_mode;  // lower case; empty when unknown
  bool in_temp_folder = false;
};

struct BackupAsk {
  std::string reason = "timer";  // "timer", "line" or "manual"
  std::optional<std::string> folder;
  std::optional<long long> keep;
};

// What a started copy is given.
struct BackupPlan {
  std::string reason;
  std::filesystem::path folder;
  long long keep = 5;
  bool operator==(const BackupPlan&) const = default;
};

// The copy to start, or nullopt when the request is refused (no database, one
// already running, no file path, not due, under the temporary folder, a timed
// one during monitoring without WAL). "manual" only needs the first three.
std::optional<BackupPlan> decide_backup(const BackupContext& ctx, const BackupAsk& ask);

// Whether the database file (links resolved) lies inside the temporary
// folder (links resolved); false when either cannot be resolved.
bool in_temp_folder(const std::filesystem::path& db_path, const std::filesystem::path& temp_dir);
bool in_system_temp_folder(const std::filesystem::path& db_path);

// The `utc` of a stored db_backup_last record; nullopt when absent or not text.
std::optional<std::string> last_backup_utc(const Json& stored);

// The result of one copy as the window receives it.
struct BackupOutcome {
  db_backup::BackupResult result;
  std::string reason;
  std::string db;  // the db_path of the copied database
};

// The log line of an outcome: "💾 Project database backed up: <file> (<MB> MB,
// <s> s)[; <n> older backup(s) removed]" or "💾 Project database backup
// failed: <error or unknown>".
std::string outcome_log_line(const BackupOutcome& outcome);
// The db_backup_last record to store, or nullopt when the copy failed or was
// made of another database than the one open now.
std::optional<Json> last_backup_record(const BackupOutcome& outcome,
                                       const std::optional<std::string>& open_db_path,
                                       const std::string& now_utc);

// One copy at a time on a thread of its own.
class BackupRunner {
 public:
  using Copy = std::function<db_backup::BackupResult(const ProjectDatabase&, const BackupPlan&)>;
  using Done = std::function<void(BackupOutcome)>;

  // `copy` defaults to ProjectDatabase::backup_now; tests inject failures.
  explicit BackupRunner(Copy copy = {});
  // Waits `close_bound` for a running copy, then lets it finish on its own.
  ~BackupRunner();
  BackupRunner(const BackupRunner&) = delete;
  BackupRunner& operator=(const BackupRunner&) = delete;

  // Starts the copy; false while an earlier thread has not ended. `done` runs
  // on the copying thread with the outcome (an error thrown by the copy
  // becomes "<type>: <message>"), unless the runner was released first.
  bool start(std::shared_ptr<ProjectDatabase> db, BackupPlan plan, Done done);
  // True once the thread has ended (or none was started) within `bound`; the
  // thread is then joined.
  bool wait(std::chrono::milliseconds bound);
  // Waits `bound`; a copy still running after it keeps its database alive
  // but its result is dropped. Returns whether the copy had ended.
  bool release(std::chrono::milliseconds bound);
  bool busy() const;

  std::chrono::milliseconds close_bound{5000};

 private:
  struct Shared;
  Copy copy_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace qv::backup_schedule
