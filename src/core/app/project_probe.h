// The read-only project probe: what the welcome screen learns about a stored
// project database (when it last changed, the line written last and that
// line's shot count) without ever changing it.
//
// The file is opened through SQLite's own read-only URI opens, never through
// ProjectDatabase (which would start a writer, issue pragmas, and create an
// empty database where the file is missing); another instance may be
// monitoring into the very file being read. Without a "-wal" side file the
// read is immutable and creates nothing; with one it is "mode=ro", which sees
// a live writer's rows and waits at most 2 s for a lock.
//
// Every call may block for as long as a stalled drive does, so it belongs on
// a reader thread. Nothing here fails: every outcome is a ProjectInfo.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;

namespace qv::welcome {

inline constexpr std::string_view INFO_OK = "ok";
inline constexpr std::string_view INFO_EMPTY = "empty";
inline constexpr std::string_view INFO_MISSING = "missing";
inline constexpr std::string_view INFO_ERROR = "error";

// What one read found; made once, never changed, copied freely.
struct ProjectInfo {
  std::string path;                // exactly as asked for
  std::string state;               // one of the INFO_ constants
  std::optional<double> modified;  // the file's mtime (s since the epoch): it was seen
  std::optional<std::string> last_line;
  std::optional<long long> n_shots;
  std::string error;

  // The file was found as a regular file when it was read.
  bool seen() const { return modified.has_value(); }
  bool operator==(const ProjectInfo&) const = default;
};

// How long a probe statement waits for a lock.
inline constexpr int PROBE_BUSY_TIMEOUT_MS = 2000;

// "file:" + the absolute, lexically normalised path, percent-encoded (UTF-8
// bytes; letters, digits and "_.-~/:" kept), + "?" + query. A network path
// ("//server/...") gets four slashes after "file:".
std::string sqlite_uri(std::string_view path, std::string_view query);

struct SqliteCloser {
  void operator()(sqlite3* db) const noexcept;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// SQLite's failure of a probe open or statement, with SQLite's message.
class ProbeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read-only connection that cannot change the project or its folder, whose
// file holds a `shot_data` table: "immutable=1" then "mode=ro" (the other way
// round when a "-wal" file exists). Throws ProbeError with the second
// attempt's message when both fail.
SqliteHandle connect_readonly(const std::string& path);

// The name of the line written most recently, off-line markers skipped
// unless they are all there is; nothing when `shot_data` is empty.
std::optional<std::string> last_line(sqlite3* con);

// Reads one project's details. Never throws, never writes.
ProjectInfo read_project_info(const std::string& db_path);

using ProjectReader = std::function<ProjectInfo(const std::string& path)>;

// The whole body of a reader thread: `reader(path)` (a failure becomes an
// "error" record without `modified`), then `deliver` of the record. A
// delivery that fails is dropped.
void read_into(const ProjectReader& reader, const std::string& path,
               const std::function<void(const ProjectInfo&)>& deliver) noexcept;

}  // namespace qv::welcome
