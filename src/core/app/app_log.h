// The application log: the one place every message of the program goes
// through, on whichever thread it is logged.
//
// Each message gets a level ("ERROR", "WARN", "INFO") and a category
// ("ERROR", "DB", "FS", "QC", "REPORT", "INGEST", "APP") inferred from its own
// text, so callers never tag their messages. It then reaches two sinks:
//   - the screen: lines "[HH:MM:SS] message" gathered in a bounded buffer that
//     a view (qt/app/app_log_view.h) drains in one append per 50 ms;
//   - while a monitoring session runs, the session log file
//     `<project>/logs/quorvane_<YYYYmmdd-HHMMSS>.log`, written by the
//     session's own thread "AppLogWriter", so that no disk write ever runs on
//     the logging thread. The file is opened on a short-lived thread
//     "AppLogOpen" that the caller waits for at most 5 s, so a hung network
//     share delays a session's start by 5 s at most and a session's end by 1 s.
//
// Nothing is lost without a word: a line the writer cannot write, and the
// oldest lines dropped when the writer's bounded queue overflows behind a
// stalled drive, are counted, and the end of the session says once on screen
// how many were lost and why.
//
// Entry points: `append_log` (any thread) goes to the installed AppLog;
// messages logged before one is installed are kept (bounded) and shown on
// screen once it is, without reaching any file. Nothing here touches the
// toolkit.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/timefmt.h"

namespace qv {

namespace app_log {

inline constexpr std::string_view LOG_DIR_NAME = "logs";
inline constexpr std::string_view LOG_PREFIX = "quorvane_";
inline constexpr std::string_view LOG_SUFFIX = ".log";
// Session log files kept in the folder after a start.
inline constexpr int DEFAULT_RETAIN = 30;
// Screen lines are gathered over this long into one append.
inline constexpr int DEFAULT_COALESCE_MS = 50;
// Most lines the on-screen log holds; older ones drop off the top.
inline constexpr int DEFAULT_BLOCK_CAP = 5000;
// Longest wait of a session's start for its file to be opened.
inline constexpr double OPEN_TIMEOUT_S = 5.0;
// Longest wait of a session's end for its writer thread.
inline constexpr double END_SESSION_JOIN_S = 1.0;
// Lines the writer may have waiting behind a stalled drive; beyond this the
// oldest are dropped and counted, so memory stays bounded.
inline constexpr std::size_t FILE_QUEUE_CAP = 20000;
// The line under a session file's header lines.
inline constexpr std::string_view HEADER_RULE =
    "------------------------------------------------------------------------";

// What start-up logs about the session file.
inline constexpr std::string_view SESSION_LOG_PREFIX = "📝 Session log: ";
inline constexpr std::string_view SESSION_LOG_UNAVAILABLE =
    "📝 Session log unavailable (log folder not writable) - the on-screen log still works";
inline constexpr std::string_view SESSION_LOG_ERROR_PREFIX = "Session log unavailable: ";

struct CategoryRule {
  std::string_view category;
  std::array<std::string_view, 7> needles;  // unused entries are empty
};

// The category of a message is that of the first row one of whose needles
// occurs in it (plain, case-sensitive substring); "APP" when none does.
inline constexpr std::array<CategoryRule, 6> CATEGORY_RULES = {{
    {"ERROR", {"❌", "ERROR:", "Traceback"}},
    {"DB", {"[ProjectDB]", "DB write error", "DB P/B write error"}},
    {"FS", {"🔒", "🗑️", "Drive stalled", "Reconciliation sweep"}},
    {"QC", {"⚠️", "⚠ ", "Spec check", "Spec FAIL", "Nav mask"}},
    {"REPORT", {"weasyprint", "QtWebEngine", "Report", "report:"}},
    {"INGEST", {"📥", "📊", "✅", "🔔", "🔁", "📂", "🔍"}},
}};

// The category of `msg` by CATEGORY_RULES. Never fails.
std::string_view infer_category(std::string_view msg);
// "ERROR" (❌, "ERROR:" after leading white space, "Traceback"), "WARN" (⚠️,
// "⚠ ", "WARNING" in any case) or "INFO". Never fails.
std::string_view infer_level(std::string_view msg);

// True for a name of a session log file: LOG_PREFIX … LOG_SUFFIX.
bool is_session_log_name(std::string_view name);

// Deletes all but the `keep` newest session log files (by modification time)
// directly inside `folder` and returns how many it deleted. Other entries are
// never touched; a folder that is missing or cannot be listed gives 0; an
// entry that cannot be deleted (or is a folder) is passed over and not
// counted. `spare`, the file name of the session now open, is never deleted,
// whatever `keep`, and counts as one of the kept. A modification time that
// cannot be read throws std::filesystem::filesystem_error before anything is
// deleted.
int prune_sessions(const std::filesystem::path& folder, int keep = DEFAULT_RETAIN,
                   const std::optional<std::string>& spare = std::nullopt);

// A session log file open for appending. Only the session's writer thread
// writes and closes it.
class LogFile {
 public:
  virtual ~LogFile() = default;
  // Writes `line` and a line break and hands them to the operating system.
  // False when that failed; error() then says why.
  virtual bool write_line(std::string_view line) = 0;
  virtual std::string error() const = 0;
  // Closes the file; errors are ignored.
  virtual void close() = 0;
};

// Opens `path` for appending (an existing file is continued, never emptied),
// UTF-8, flushed at every line. Throws std::system_error when it cannot.
std::unique_ptr<LogFile> open_log_file(const std::filesystem::path& path);

// The three steps of opening a session file, which may block on a hung
// drive: create `folder` (with its parents), open `path`, prune the folder to
// `retain` session files sparing the new one. Throws on the first two.
using SessionFileSteps = std::function<std::unique_ptr<LogFile>(
    const std::filesystem::path& folder, const std::filesystem::path& path, int retain)>;
std::unique_ptr<LogFile> open_session_steps(const std::filesystem::path& folder,
                                            const std::filesystem::path& path, int retain);

// Runs `steps` (open_session_steps when empty) on a new thread "AppLogOpen"
// and waits for it at most `timeout_s` (OPEN_TIMEOUT_S when none). Returns the
// open file, or nullptr when the steps failed or did not finish in time. A
// worker that outlives the wait closes the file it opens later and hands it
// to nobody. Only a failure to start the thread reaches the caller.
std::unique_ptr<LogFile> open_session_file(const std::filesystem::path& folder,
                                           const std::filesystem::path& path, int retain,
                                           std::optional<double> timeout_s = std::nullopt,
                                           SessionFileSteps steps = {});

// "2026-05-01 14:03:07.045 | INFO  | APP    | message": local time with the
// milliseconds truncated, level padded to 5, category to 6 (longer values
// are written whole).
std::string file_line(timefmt::TimePoint now, std::string_view level, std::string_view category,
                      std::string_view msg);
// "[14:03:07] message", local time.
std::string screen_line(timefmt::TimePoint now, std::string_view msg);
// The session file's name for a session started at `now`:
// "quorvane_20260501-140307.log".
std::string session_file_name(timefmt::TimePoint now);

}  // namespace app_log

struct AppLogOptions {
  int retain = app_log::DEFAULT_RETAIN;
  int block_cap = app_log::DEFAULT_BLOCK_CAP;  // screen lines kept waiting for the view
  std::size_t file_queue_cap = app_log::FILE_QUEUE_CAP;
  double open_timeout_s = app_log::OPEN_TIMEOUT_S;
  double end_join_s = app_log::END_SESSION_JOIN_S;
  std::function<timefmt::TimePoint()> clock;  // default timefmt::now
  app_log::SessionFileSteps open_steps;       // default app_log::open_session_steps
};

// How the on-screen view is told about new lines. Both run on the GUI thread
// except `wake`, which any thread calls after buffering a line and which must
// only post (never block, never log).
struct AppLogScreen {
  std::function<void()> wake;
  std::function<void()> flush_now;  // drains the buffer into the view now
};

// The application log. `log` may be called on any thread; start_session,
// end_session and the screen operations belong to the GUI thread.
class AppLog {
 public:
  explicit AppLog(AppLogOptions options = {});
  // Ends an open session (bounded wait) and detaches the screen.
  ~AppLog();
  AppLog(const AppLog&) = delete;
  AppLog& operator=(const AppLog&) = delete;

  // Logs one message: the level is always inferred, the category too unless
  // a non-empty one is given. The file line is queued for the session's
  // writer (when a session file is open), the screen line buffered for the
  // view (when one is attached). Never blocks on the disk, never throws.
  void log(std::string_view msg, std::optional<std::string_view> category = std::nullopt);

  // Opens the session file of a monitoring session in `project_dir`/logs
  // (closing any open one first), queues `header_lines` and a rule of 72 "-",
  // and returns the file's path; nullopt with no project folder, or when the
  // file could not be opened within the time-out (the screen goes on alone).
  // A failure to start a thread throws.
  std::optional<std::string> start_session(const std::string& project_dir,
                                           const std::vector<std::string>& header_lines = {});
  // Flushes the screen, lets the writer finish its queue (waiting at most
  // END_SESSION_JOIN_S; a writer stuck on the drive is left to finish on its
  // own, with its own queue and file) and says on screen how many lines never
  // reached the file, if any. Harmless without a session.
  void end_session();
  // The path of the open session file, or nullopt.
  std::optional<std::string> log_path() const;

  // ---- screen side ----
  // Attaches the view: from now on every message is also buffered as a
  // screen line (the newest `block_cap` kept) and `wake` is called.
  void attach_screen(AppLogScreen screen);
  // Detaches the view; once this returns no `wake` runs any more. Lines stay
  // buffered, unseen.
  void detach_screen();
  // Buffers lines for the screen only (they never reach a file), attached or not.
  void show_on_screen(const std::vector<std::string>& lines);
  // Takes every buffered screen line, oldest first, joined by line breaks;
  // nullopt when there is none.
  std::optional<std::string> take_screen_block();

  const AppLogOptions& options() const { return options_; }

 private:
  struct Session;

  timefmt::TimePoint now() const;
  void push_screen_lines(std::vector<std::string> lines);
  void wake_screen();

  AppLogOptions options_;

  mutable std::mutex session_mutex_;  // guards session_ (the pointer, not the session)
  std::shared_ptr<Session> session_;
  std::thread writer_;  // GUI thread only

  std::mutex buffer_lock_;  // guards buffer_ and screen_attached_
  std::vector<std::string> buffer_;
  bool screen_attached_ = false;

  std::recursive_mutex screen_mutex_;  // guards screen_; held while wake runs
  AppLogScreen screen_;
};

// ---- the program's entry point ----

// Makes `log` the program's application log (nullptr removes it). Lines
// logged before were kept for the screen and are handed to it now.
void install_app_log(std::shared_ptr<AppLog> log);
std::shared_ptr<AppLog> installed_app_log();
// The one logging entry of every subsystem and thread. Before a log is
// installed, messages are kept (the newest DEFAULT_BLOCK_CAP) as screen lines.
void append_log(std::string_view msg, std::optional<std::string_view> category = std::nullopt);

// Starts the session file and says so: "📝 Session log: <path>", or the
// unavailable text when there is none, or "Session log unavailable: <error>"
// when starting failed. Returns the path. Never throws.
std::optional<std::string> open_session_log(AppLog& log, const std::string& project_dir,
                                            const std::vector<std::string>& header_lines);

}  // namespace qv
