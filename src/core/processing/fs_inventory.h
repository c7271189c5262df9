// The ingest's view of the watched SEG-D drive, which may be a loaded network
// share that stalls:
// - one vocabulary for why a filesystem call failed (ABSENT, STALL, CONFIG,
//   PERMANENT), in which a drive that does not answer is never absence;
// - bounded calls: every call on the drive runs on one program-wide pool of
//   two probe threads and is waited for only up to its time-out; a call that
//   runs out is abandoned (never cancelled, never joined) and counted;
// - bounded folder listings that say whether they may be used to conclude
//   that a file is absent (only a complete one may);
// - the file inventory (seen / ingested / failed, with retry back-off) and its
//   best-effort side file, and the bounded read of a failed file's shot point.
//
// Depends on the standard library and the operating system only; what it needs
// of the SEG-D decoder is handed in as a callable. Everything here may be
// called from any thread. Nothing here throws for a drive problem: failures
// become verdicts, statuses or empty answers.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/decoding/segd_io.h"

namespace qv::fs_inventory {

// ---- verdicts ---------------------------------------------------------------------

inline constexpr std::string_view ABSENT = "absent";  // not there, or a component is no folder
inline constexpr std::string_view STALL = "stall";    // the drive did not answer properly
inline constexpr std::string_view CONFIG = "config";  // access refused: the operator must act
inline constexpr std::string_view PERMANENT = "permanent";  // never readable under that name
inline constexpr std::string_view UNKNOWN = "unknown";      // only probe_size: its time-out ran out

// Listing statuses; "ok" is also the success tag of probe_size.
inline constexpr std::string_view OK = "ok";
inline constexpr std::string_view PARTIAL = "partial";
inline constexpr std::string_view UNAVAILABLE = "unavailable";

// Windows codes that mean a stall whatever their error number says.
inline constexpr std::array<int, 4> _STALL_WINERRORS = {53, 64, 121, 1450};

// An operating-system error as the classification reads it: either number may
// be missing (`winerror` exists only on Windows).
struct OsError {
  std::optional<int> errno_value;
  std::optional<int> winerror;
};

// The error numbers of `names` that this platform defines; names it lacks are
// skipped, so a platform difference never fails at load time.
std::set<int> _errno_set(std::initializer_list<std::string_view> names);

const std::set<int>& _ABSENT_ERRNOS();
const std::set<int>& _STALL_ERRNOS();
const std::set<int>& _DENIED_ERRNOS();
const std::set<int>& _PERMANENT_ERRNOS();

// Exactly one of ABSENT, STALL, CONFIG, PERMANENT; never fails. `platform`
// defaults to "darwin"; only "win32" changes the outcome (refused access is a
// stall there). Anything unrecognised, a missing number included, is a stall:
// retrying an unreadable file costs a log line, a false absence costs a
// missing shot in the client's report.
std::string classify_oserror(const OsError& exc,
                             std::optional<std::string_view> platform = std::nullopt);
// The error number of a std::system_error of the generic or system category
// (std::filesystem errors included); none for any other exception.
OsError os_error_of(const std::exception& e);

// ---- bounded calls ------------------------------------------------------------------

// A bounded call's wait ran out. Carries no message; not an operating-system error.
class StallTimeout : public std::exception {
 public:
  const char* what() const noexcept override { return ""; }
};

namespace detail {
// One submitted call: the pool thread and an abandoning caller share it.
struct PendingCall {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::exception_ptr error;
};
// Queues `job` (which records its outcome in `call`) on the program's probe
// pool and waits for it until `timeout` seconds after submission. True when
// it finished in time; false when abandoned (the leaked-probe count then grew).
bool run_bounded(const std::shared_ptr<PendingCall>& call, std::function<void()> job,
                 double timeout);
}  // namespace detail

// Runs `fn` on the probe pool and waits at most `timeout` seconds, queueing
// included. Returns what `fn` returned, rethrows what it threw unchanged (an
// operating-system time-out of `fn` itself included), and throws StallTimeout
// when the wait ran out. An abandoned call runs on (or starts once a pool
// thread is free) and its outcome is dropped: `fn` and what it captured must
// own everything they touch.
template <class Fn>
auto _call_with_timeout(Fn fn, double timeout) -> std::invoke_result_t<Fn&> {
  using R = std::invoke_result_t<Fn&>;
  // What the pool thread hands back; shared, since an abandoned call outlives the wait.
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  auto call = std::make_shared<detail::PendingCall>();
  auto value = std::make_shared<Slot>();
  auto job = [call, value, fn = std::move(fn)]() mutable {
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
      } else {
        value->emplace(fn());
      }
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(call->mutex);
    call->error = error;
    call->done = true;
    call->done_cv.notify_all();
  };
  if (!detail::run_bounded(call, std::move(job), timeout)) throw StallTimeout();
  if (call->error) std::rethrow_exception(call->error);
  if constexpr (!std::is_void_v<R>) return std::move(**value);
}

// Bounded calls abandoned since the program started; never decreases. From
// HUNG_PROBE_THRESHOLD on, the worker's status calls the drive hung.
long long leaked_probe_count();

// ---- size and modification-time probes ------------------------------------------------

// (tag, size): ("ok", bytes), or (verdict, none): a classify_oserror verdict,
// UNKNOWN for a time-out.
struct SizeProbe {
  std::string tag;
  std::optional<std::int64_t> size;
  bool operator==(const SizeProbe&) const = default;
};

// Reads the size of a path, following links; throws std::system_error. The
// real one is `system_stat_size`; tests hand in drives of their own.
using StatSizeFn = std::function<std::int64_t(const std::string& path)>;
std::int64_t system_stat_size(const std::string& path);

SizeProbe probe_size(const std::string& path, double timeout = 5.0);
SizeProbe probe_size(const std::string& path, double timeout, StatSizeFn stat);

// Path -> modification time (seconds since the epoch), all or nothing: none
// when any path cannot be read or the whole read outlasts `timeout`.
std::optional<std::map<std::string, double>> probe_mtimes(const std::vector<std::string>& paths,
                                                          double timeout = 5.0);

// ---- bounded folder listings ----------------------------------------------------------

// One bounded listing. Only a trustworthy one (status OK) may be used to
// conclude that a file or folder is absent.
struct ScanResult {
  std::string status;
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> errors;  // (path, verdict), in order met
  bool trustworthy() const { return status == OK; }
};

// What a listing asks of the operating system, swappable so that tests can
// make a drive that breaks off or refuses single entries.
enum class EntryKind { file, folder, other, missing };
class DirectoryStream {
 public:
  virtual ~DirectoryStream() = default;
  // The next entry's name ("." and ".." included or not), none at the end;
  // throws std::system_error when reading the listing fails.
  virtual std::optional<std::string> next() = 0;
};
struct ListingOps {
  // Opens a folder for listing; throws std::system_error.
  std::function<std::unique_ptr<DirectoryStream>(const std::string& folder)> open;
  // What a path is, links followed; `missing` for a path (or link target)
  // that is gone; throws std::system_error for any other failure.
  std::function<EntryKind(const std::string& path)> kind;
};
const ListingOps& system_listing_ops();

struct RawScan {
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> errors;
  bool partial = false;
};
// One listing on the calling thread; throws std::system_error when the folder
// itself cannot be opened.
RawScan _raw_scan(const std::string& folder, const ListingOps& ops = system_listing_ops());
RawScan _raw_subfolders(const std::string& parent, const ListingOps& ops = system_listing_ops());

// The SEG-D files (".segd" in any letter case, regular files, links followed)
// of `folder`, in the order the system lists them. Never throws.
ScanResult scan_segd_folder(const std::string& folder, double timeout = 10.0,
                            const ListingOps& ops = system_listing_ops());
// The sub-folders of `parent` (hidden ones included). Never throws.
ScanResult scan_subfolders(const std::string& parent, double timeout = 10.0,
                           const ListingOps& ops = system_listing_ops());

// ---- file inventory -------------------------------------------------------------------

inline constexpr std::string_view SEEN = "seen";
inline constexpr std::string_view INGESTED = "ingested";
inline constexpr std::string_view FAILED = "failed";
inline constexpr std::string_view SIDECAR_NAME = ".segd_inventory.json";
inline constexpr int _SIDECAR_VERSION = 1;
inline constexpr std::array<double, 6> _BACKOFF = {1.0, 2.0, 5.0, 10.0, 30.0, 60.0};

// Seconds to wait after retry number `attempts` (0-based; negative counts as 0).
double next_delay(long long attempts);

// The inventory's record of a failed path. Times are wall-clock seconds since
// the epoch, so that the side file means the same after a restart.
struct FailureRecord {
  std::string verdict;
  long long attempts = 0;
  double next_due = 0.0;
  std::optional<double> sp;
  std::optional<std::string> line_name;
  bool operator==(const FailureRecord&) const = default;
};

// A copy of a failure record with its path.
struct FailedEntry : FailureRecord {
  std::string path;
  bool operator==(const FailedEntry&) const = default;
};

// The inventory's two clocks: wall-clock seconds for what is stored, a steady
// clock for in-session retry times, so that a step of the ship's clock never
// holds back (or rushes) a retry.
struct InventoryClock {
  std::function<double()> wall;    // seconds since the epoch
  std::function<double()> steady;  // seconds on a monotonic clock
  static InventoryClock system();
};

// The worker's memory of the watched folder: one state per SEG-D path and a
// failure record per failed path. A listing that is not trustworthy never
// removes an entry, so a stalled drive never turns a file into a missing shot.
// Every operation holds the inventory's mutex for its whole run; `save` does
// its file work outside it.
class FileInventory {
 public:
  explicit FileInventory(InventoryClock clock = InventoryClock::system());
  FileInventory(const FileInventory&) = delete;
  FileInventory& operator=(const FileInventory&) = delete;

  std::size_t size() const;
  std::vector<std::string> paths() const;
  std::optional<std::string> state_of(const std::string& path) const;

  // Enters new paths as SEEN (returned, in listing order); removes held paths
  // that a trustworthy listing does not show, failures included.
  std::vector<std::string> reconcile(const ScanResult& res);
  void mark_ingested(const std::string& path);
  // `now`: wall-clock seconds (default: now). A shot point or line name not
  // given keeps the one recorded by an earlier failure.
  void mark_failed(const std::string& path, std::string_view verdict,
                   std::optional<double> sp = std::nullopt,
                   std::optional<std::string> line_name = std::nullopt,
                   std::optional<double> now = std::nullopt);
  // With `now` (wall-clock seconds) the stored retry time decides; without it
  // the in-session steady retry time does.
  bool due(const std::string& path, std::optional<double> now = std::nullopt) const;
  void clear_failure(const std::string& path);
  void reset_backoff(const std::string& path);
  std::vector<std::string> not_ingested() const;
  std::vector<FailedEntry> failed_entries() const;

  // Best effort: true when the side file was replaced whole.
  bool save(const std::string& folder) const;
  // A new inventory from the side file of `folder`; empty on any problem.
  static std::unique_ptr<FileInventory> load(const std::string& folder,
                                             InventoryClock clock = InventoryClock::system());
  // The side file's text, and an inventory read from such a text (empty when
  // the text is not a side file of this version); `load` and `save` use them.
  std::string side_file_text() const;
  static std::unique_ptr<FileInventory> from_side_file(
      std::string_view text, InventoryClock clock = InventoryClock::system());

 private:
  struct Failure {
    FailureRecord record;
    double steady_due = 0.0;  // in-session retry time on the steady clock
  };
  // Insertion-ordered map of path -> value.
  template <class V>
  class OrderedMap {
   public:
    V* find(const std::string& key);
    const V* find(const std::string& key) const;
    // Sets the value; a key already held keeps its place.
    void set(const std::string& key, V value);
    bool erase(const std::string& key);
    void clear();
    std::size_t size() const { return items_.size(); }
    const std::list<std::pair<std::string, V>>& items() const { return items_; }
    // Values may change through it, keys never.
    std::list<std::pair<std::string, V>>& items() { return items_; }

   private:
    std::list<std::pair<std::string, V>> items_;
    std::unordered_map<std::string, typename std::list<std::pair<std::string, V>>::iterator> index_;
  };

  InventoryClock clock_;
  mutable std::mutex mutex_;
  mutable std::mutex save_mutex_;  // taken before mutex_, only by save
  OrderedMap<std::string> states_;
  OrderedMap<Failure> failed_;
};

// The result of `parse_sp` for the file at `path`, read on the probe pool
// through a fresh handle positioned at the start of the file; none when the
// call outlasts `timeout`, the file cannot be opened or read, or the parser
// fails or answers none.
template <class T>
std::optional<T> read_sp_only(const std::string& path,
                              std::function<std::optional<T>(segd_io::RandomAccessFile&)> parse_sp,
                              double timeout = 5.0,
                              segd_io::FileOpener opener = segd_io::system_opener()) {
  try {
    return _call_with_timeout(
        [path, parse_sp = std::move(parse_sp), opener = std::move(opener)]() -> std::optional<T> {
          auto handle = opener(path);
          return parse_sp(*handle);
        },
        timeout);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qv::fs_inventory
