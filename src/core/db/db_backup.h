// Backups of a project database: the policy kept in the setting `db_backup`,
// where copies go and how they are named, which files of a folder are a
// project's copies, and whether a copy is due. The copy itself is
// `ProjectDatabase::backup_now`.
//
// Free functions without state; any thread may call them. Only
// `list_backups` and `list_partials` touch the disk (one folder listing);
// they never fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/pyjson.h"

namespace qv::db_backup {

inline constexpr int BACKUP_GAP_MINUTES = 60;
inline constexpr double BACKUP_FREE_FACTOR = 1.2;
inline constexpr std::uint64_t BACKUP_FREE_SPARE = 52428800;  // 50 MiB
inline constexpr std::string_view BACKUP_SUBFOLDER = "backups";
// How long a copy keeps retrying while the database is busy or locked
// before it gives up with an error.
inline constexpr double BACKUP_BUSY_DEADLINE_S = 300.0;
// The pause between two tries of a busy copy.
inline constexpr double BACKUP_BUSY_PAUSE_S = 0.25;
// The table a finished copy carries with the path of the database it was
// made from, so that pruning never touches another project's copies.
inline constexpr std::string_view BACKUP_ORIGIN_TABLE = "backup_origin";

// The backup policy record (setting `db_backup`), always complete and in bounds.
struct BackupPolicy {
  bool enabled = true;
  std::string folder;          // trimmed; empty: the default folder beside the database
  long long keep = 5;          // 1..50
  long long every_hours = 12;  // 1..168
  bool after_line = true;
  bool operator==(const BackupPolicy&) const = default;
  // The stored form: {"enabled", "folder", "keep", "every_hours", "after_line"}.
  Json to_json() const;
};

inline const BackupPolicy BACKUP_DEFAULTS{};

// The policy of a stored `db_backup` value of any kind; never fails.
BackupPolicy backup_config(const Json& stored);

// The folder copies go to: the policy's folder (a relative one taken inside
// the database's folder), else BACKUP_SUBFOLDER beside the database file.
std::filesystem::path backup_folder(const std::string& db_path,
                                    const std::optional<BackupPolicy>& cfg = std::nullopt);

// "<stem>_backup_YYYYMMDD-HHMMSS.db" for a local wall-clock time.
std::string backup_name(const std::string& db_path, std::chrono::local_seconds when);
// The stem of the database file: its name without the last extension
// (leading dots start no extension).
std::string backup_stem(const std::string& db_path);

// The copies named for this database's stem in `folder` (one level, exact
// name form, case-sensitive), oldest first; empty when the folder cannot be
// read.
std::vector<std::filesystem::path> list_backups(const std::filesystem::path& folder,
                                                const std::string& db_path);

// A copy being written carries its final name followed by this.
inline constexpr std::string_view BACKUP_PARTIAL_SUFFIX = ".partial";

// The partial files of copies of this database's stem in `folder` (the
// ".partial" file and the "-journal", "-wal" and "-shm" files SQLite puts
// beside it), sorted; empty when the folder cannot be read.
std::vector<std::filesystem::path> list_partials(const std::filesystem::path& folder,
                                                 const std::string& db_path);

// Whether a copy is due for `reason` ("manual", "line", "timer").
bool backup_due(const std::optional<std::string>& last_utc, const std::string& now_utc,
                const BackupPolicy& cfg, std::string_view reason);

// The bytes free to the user in a folder; nullopt when it cannot be told.
using DiskUsageFn = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
std::optional<std::uint64_t> system_free_bytes(const std::filesystem::path& folder);

// The result of one copy; a new record for every call.
struct BackupResult {
  bool ok = false;
  std::string path;
  std::uint64_t bytes = 0;
  double seconds = 0.0;
  std::vector<std::string> pruned;  // oldest first
  std::string error;
};

// The settings a copy is made with (all optional).
struct BackupRequest {
  std::optional<std::string> folder;  // absent or empty: the default folder
  long long keep = BACKUP_DEFAULTS.keep;
  std::optional<std::chrono::local_seconds> now;  // absent: the local clock
  DiskUsageFn disk_usage;                         // absent: the system's figure
  double busy_deadline_s = BACKUP_BUSY_DEADLINE_S;
  std::function<void(double)> sleep;  // absent: sleeps the thread
};

}  // namespace qv::db_backup
