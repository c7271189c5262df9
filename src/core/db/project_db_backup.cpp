// The online copy of the open project's database: free-space check, one
// backup step over all pages on connections of its own, verification,
// publication under the final name and pruning of this project's older copies.
#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "core/common/pyfmt.h"
#include "core/db/project_db_core.h"

namespace qv {
namespace {

using Steady = std::chrono::steady_clock;

// A failure of one step, with the kind name the result reports.
struct BackupFailure : std::runtime_error {
  BackupFailure(std::string kind_in, const std::string& message)
      : std::runtime_error(message), kind(std::move(kind_in)) {}
  std::string kind;
};

std::string kind_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const BackupFailure& f) {
    return f.kind;
  } catch (const SQLite::Exception& ex) {
    const int code = ex.getErrorCode() & 0xff;
    return (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) ? "DatabaseError" : "OperationalError";
  } catch (const std::filesystem::filesystem_error&) {
    return "OSError";
  } catch (...) {
    return "Error";
  }
}

std::chrono::local_seconds local_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  namespace c = std::chrono;
  const c::local_days date{c::year{tm.tm_year + 1900} /
                           c::month{static_cast<unsigned>(tm.tm_mon + 1)} /
                           c::day{static_cast<unsigned>(tm.tm_mday)}};
  return date + c::hours{tm.tm_hour} + c::minutes{tm.tm_min} + c::seconds{tm.tm_sec};
}

std::uint64_t size_if_present(const std::filesystem::path& p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

std::string whole_megabytes(std::uint64_t bytes) {
  return std::to_string(pyfmt::round_int(static_cast<double>(bytes) / 1e6).value_or(0));
}

// One backup step over all pages, repeated while the source is busy, but
// never past the deadline.
void copy_database(const std::string& db_path, const std::filesystem::path& partial,
                   double deadline_s, const std::function<void(double)>& sleep) {
  const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                            std::chrono::duration<double>(deadline_s));
  auto src = project_db::_connect(db_path, std::min(30.0, std::max(0.0, deadline_s)));
  SQLite::Database dst(partial.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  sqlite3_backup* b = sqlite3_backup_init(dst.getHandle(), "main", src->getHandle(), "main");
  if (b == nullptr) throw SQLite::Exception(dst.getHandle(), sqlite3_errcode(dst.getHandle()));
  int rc = SQLITE_OK;
  for (;;) {
    rc = sqlite3_backup_step(b, -1);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    if (Steady::now() >= deadline) break;
    sleep(db_backup::BACKUP_BUSY_PAUSE_S);
  }
  sqlite3_backup_finish(b);
  // The pages carry the source's journal mode: make the copy one file of its own.
  if (rc == SQLITE_DONE) dst.exec("PRAGMA journal_mode=DELETE");
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    throw BackupFailure("OperationalError", "database is locked - the copy gave up after " +
                                                pyfmt::format_g(deadline_s) + " s");
  }
  if (rc != SQLITE_DONE) throw SQLite::Exception(sqlite3_errstr(rc), rc);
}

std::vector<std::string> table_names(const std::filesystem::path& file) {
  SQLite::Database con(file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(con, "SELECT name FROM sqlite_master WHERE type='table'");
  std::vector<std::string> out;
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

// Writes into the copy which database it was made from: the file's canonical
// path, the same whichever link or folder it was opened through.
void mark_origin(const std::filesystem::path& file, const std::string& db_path) {
  std::error_code ec;
  std::filesystem::path origin = std::filesystem::weakly_canonical(db_path, ec);
  if (ec) origin = db_path;
  SQLite::Database con(file.string(), SQLite::OPEN_READWRITE);
  const std::string table(db_backup::BACKUP_ORIGIN_TABLE);
  con.exec("CREATE TABLE IF NOT EXISTS " + table + " (db_path TEXT NOT NULL)");
  con.exec("DELETE FROM " + table);
  SQLite::Statement ins(con, "INSERT INTO " + table + " (db_path) VALUES (?)");
  ins.bind(1, origin.string());
  ins.exec();
}

// Whether a copy (already named for this database's stem in this folder) was
// made from this database. A recorded origin that is an existing file decides
// by file identity, so a project opened through a link or another mount of
// the same files still prunes its copies, and another project's copies stay.
// A copy whose origin is not recorded (made before origins were) or no longer
// exists (the project folder was moved, its drive mounted elsewhere) is this
// database's by its name. A file that is no copy of a project (no database,
// or without the project's tables) is never ours to delete.
bool made_from(const std::filesystem::path& copy, const std::string& db_path) {
  std::optional<std::string> origin;
  try {
    SQLite::Database con(copy.string(), SQLite::OPEN_READONLY);
    std::set<std::string> tables;
    SQLite::Statement q(con, "SELECT name FROM sqlite_master WHERE type='table'");
    while (q.executeStep()) tables.insert(q.getColumn(0).getString());
    if (tables.count("settings") == 0 || tables.count("shot_data") == 0) return false;
    const std::string table(db_backup::BACKUP_ORIGIN_TABLE);
    if (tables.count(table) > 0) {
      SQLite::Statement o(con, "SELECT db_path FROM " + table + " LIMIT 1");
      if (o.executeStep()) origin = o.getColumn(0).getString();
    }
  } catch (...) {
    return false;
  }
  if (!origin || origin->empty()) return true;
  std::error_code ec;
  if (std::filesystem::equivalent(*origin, db_path, ec)) return true;
  return !std::filesystem::exists(*origin, ec) && !ec;
}

// Copies this process is writing, by partial path. The folder lock keeps the
// copies of other processes safe; this keeps those of this process safe also
// where a file system shares one lock among all of a process's files (NFS).
std::mutex& writing_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& writing() {
  static std::set<std::string> s;
  return s;
}

struct WritingPartial {
  explicit WritingPartial(std::string p) : path(std::move(p)) {
    std::lock_guard lock(writing_mutex());
    writing().insert(path);
  }
  ~WritingPartial() {
    std::lock_guard lock(writing_mutex());
    writing().erase(path);
  }
  WritingPartial(const WritingPartial&) = delete;
  WritingPartial& operator=(const WritingPartial&) = delete;
  std::string path;
};

// An advisory lock on the backup folder itself (no file of its own), held
// shared by every copy for its whole run. Taken alone first: then no other
// copy is running into the folder and every partial file there was left by
// one that died. Where the folder cannot be locked alone (NFS maps it onto a
// write lock a folder cannot take), nothing is cleared: a copy that may be
// running is never touched.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;  // no lock, no clearing: the copy itself goes on
    alone_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    if (!alone_) ::flock(fd_, LOCK_SH);  // waits only while another copy clears stale files
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool alone() const { return alone_; }
  void share() {
    if (alone_) ::flock(fd_, LOCK_SH);
    alone_ = false;
  }

 private:
  int fd_ = -1;
  bool alone_ = false;
};

// Removes the partial files that copies killed part way left behind, except
// those this process is writing.
void remove_stale_partials(const std::filesystem::path& folder, const std::string& db_path) {
  std::lock_guard lock(writing_mutex());
  for (const auto& p : db_backup::list_partials(folder, db_path)) {
    std::string base = p.string();
    base = base.substr(
        0, base.rfind(db_backup::BACKUP_PARTIAL_SUFFIX) + db_backup::BACKUP_PARTIAL_SUFFIX.size());
    if (writing().count(base) > 0) continue;
    std::error_code ec;
    std::filesystem::remove(p, ec);  // one that cannot be removed stays; the copy goes on
  }
}

}  // namespace

db_backup::BackupResult ProjectDatabase::backup_now(const db_backup::BackupRequest& request) const {
  const auto start = Steady::now();
  db_backup::BackupResult result;
  const auto sleep = request.sleep ? request.sleep : [](double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
  };
  std::filesystem::path folder;
  if (request.folder && !request.folder->empty()) {
    db_backup::BackupPolicy chosen;
    chosen.folder = *request.folder;
    folder = db_backup::backup_folder(db_path_, chosen);
  } else {
    folder = db_backup::backup_folder(db_path_);
  }
  const auto stamp = request.now ? *request.now : local_now();
  std::optional<std::filesystem::path> partial;

  std::optional<FolderLock> lock;
  std::optional<WritingPartial> writing_partial;
  try {
    std::filesystem::create_directories(folder);
    // Before the free-space check: what killed copies left takes room too.
    lock.emplace(folder);
    if (lock->alone()) remove_stale_partials(folder, db_path_);
    lock->share();
    const std::uint64_t size = size_if_present(db_path_) + size_if_present(db_path_ + "-wal");
    const auto disk_usage = request.disk_usage ? request.disk_usage : db_backup::system_free_bytes;
    const auto free = disk_usage(folder);
    if (!free) throw BackupFailure("OSError", "cannot tell the free space in " + folder.string());
    if (static_cast<double>(*free) < static_cast<double>(size) * db_backup::BACKUP_FREE_FACTOR +
                                         static_cast<double>(db_backup::BACKUP_FREE_SPARE)) {
      result.error = "not enough free space in " + folder.string() + " (" + whole_megabytes(*free) +
                     " MB free, the database is " + whole_megabytes(size) + " MB)";
    } else {
      const auto final_path = folder / db_backup::backup_name(db_path_, stamp);
      partial = final_path;
      *partial += std::string(db_backup::BACKUP_PARTIAL_SUFFIX);
      writing_partial.emplace(partial->string());
      copy_database(db_path_, *partial, request.busy_deadline_s, sleep);

      const auto names = table_names(*partial);
      auto has = [&names](const char* t) {
        return std::find(names.begin(), names.end(), t) != names.end();
      };
      if (!has("settings") || !has("shot_data"))
        throw BackupFailure("DatabaseError", "the copy does not hold the project's tables");
      mark_origin(*partial, db_path_);

      std::filesystem::rename(*partial, final_path);
      partial.reset();
      result.ok = true;
      result.path = final_path.string();
      result.bytes = std::filesystem::file_size(final_path);

      // Only copies made from this database file: two projects may share a
      // file name and a backup folder.
      std::vector<std::filesystem::path> ours;
      for (const auto& p : db_backup::list_backups(folder, db_path_)) {
        if (made_from(p, db_path_)) ours.push_back(p);
      }
      const std::size_t keep = static_cast<std::size_t>(std::max(1LL, request.keep));
      for (std::size_t i = 0; i + keep < ours.size(); ++i) {
        std::error_code ec;
        if (std::filesystem::remove(ours[i], ec) && !ec) result.pruned.push_back(ours[i].string());
      }
    }
  } catch (...) {
    const auto e = std::current_exception();
    result.ok = false;
    result.error = kind_of(e) + ": " + project_db::error_message(e);
    if (partial) {
      for (const char* side : {"", "-journal", "-wal", "-shm"}) {
        std::error_code ec;
        std::filesystem::remove(partial->string() + side, ec);
      }
    }
  }
  result.seconds = pyfmt::round_to(std::chrono::duration<double>(Steady::now() - start).count(), 2);
  return result;
}

}  // namespace qv
