#include "core/app/app_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <system_error>

#include "core/common/pyfmt.h"
#include "core/common/thread_name.h"

namespace qv {

namespace app_log {

namespace {

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Left-aligned in `width` code points; a longer value is kept whole.
std::string pad(std::string_view value, std::size_t width) {
  std::string out(value);
  const std::size_t n = pyfmt::len(value);
  if (n < width) out.append(width - n, ' ');
  return out;
}

class StdioLogFile : public LogFile {
 public:
  explicit StdioLogFile(std::FILE* f) : f_(f) {}
  ~StdioLogFile() override { close(); }

  bool write_line(std::string_view line) override {
    if (!f_) {
      error_ = "file closed";
      return false;
    }
    errno = 0;
    const bool ok = std::fwrite(line.data(), 1, line.size(), f_) == line.size() &&
                    std::fputc('\n', f_) != EOF && std::fflush(f_) == 0;
    if (!ok) {
      error_ = errno ? std::strerror(errno) : "write failed";
      std::clearerr(f_);
    }
    return ok;
  }
  std::string error() const override { return error_; }
  void close() override {
    if (f_) std::fclose(f_);
    f_ = nullptr;
  }

 private:
  std::FILE* f_;
  std::string error_;
};

}  // namespace

std::string_view infer_category(std::string_view msg) {
  for (const auto& rule : CATEGORY_RULES) {
    for (std::string_view needle : rule.needles) {
      if (!needle.empty() && contains(msg, needle)) return rule.category;
    }
  }
  return "APP";
}

std::string_view infer_level(std::string_view msg) {
  if (contains(msg, "❌")) return "ERROR";
  if (pyfmt::lstrip(msg).starts_with("ERROR:")) return "ERROR";
  if (contains(msg, "Traceback")) return "ERROR";
  if (contains(msg, "⚠️")) return "WARN";
  if (contains(msg, "⚠ ")) return "WARN";
  if (contains(pyfmt::upper(msg), "WARNING")) return "WARN";
  return "INFO";
}

bool is_session_log_name(std::string_view name) {
  return name.size() >= LOG_PREFIX.size() + LOG_SUFFIX.size() && name.starts_with(LOG_PREFIX) &&
         name.ends_with(LOG_SUFFIX);
}

int prune_sessions(const std::filesystem::path& folder, int keep,
                   const std::optional<std::string>& spare) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  try {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (is_session_log_name(entry.path().filename().string())) found.push_back(entry.path());
    }
  } catch (const fs::filesystem_error&) {
    return 0;
  }
  // Read every time first: one that cannot be read fails the call before
  // anything is deleted.
  std::vector<std::pair<fs::file_time_type, fs::path>> dated;
  dated.reserve(found.size());
  for (auto& p : found) dated.emplace_back(fs::last_write_time(p), std::move(p));
  std::stable_sort(dated.begin(), dated.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  // The open session's file is kept whatever its time (a share's clock may
  // put other files in the future) and takes one of the kept places.
  std::size_t kept_others = static_cast<std::size_t>(std::max(0, keep));
  bool spare_present = false;
  if (spare) {
    spare_present = std::any_of(dated.begin(), dated.end(), [&](const auto& d) {
      return d.second.filename() == fs::path(*spare);
    });
    if (spare_present && kept_others > 0) --kept_others;
  }
  int deleted = 0;
  std::size_t seen_others = 0;
  for (const auto& [when, path] : dated) {
    if (spare && path.filename() == fs::path(*spare)) continue;
    if (seen_others++ < kept_others) continue;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) continue;  // never a folder
    if (fs::remove(path, ec) && !ec) ++deleted;
  }
  return deleted;
}

std::unique_ptr<LogFile> open_log_file(const std::filesystem::path& path) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (!f) {
    throw std::system_error(errno ? errno : EIO, std::generic_category(),
                            "cannot open " + path.string());
  }
  return std::make_unique<StdioLogFile>(f);
}

std::unique_ptr<LogFile> open_session_steps(const std::filesystem::path& folder,
                                            const std::filesystem::path& path, int retain) {
  std::filesystem::create_directories(folder);
  auto file = open_log_file(path);
  try {
    prune_sessions(folder, retain, path.filename().string());
  } catch (...) {
    // Pruning is housekeeping: the open file is what matters.
  }
  return file;
}

std::unique_ptr<LogFile> open_session_file(const std::filesystem::path& folder,
                                           const std::filesystem::path& path, int retain,
                                           std::optional<double> timeout_s,
                                           SessionFileSteps steps) {
  // Shared by this call and its worker only, so an abandoned worker can never
  // hand its file to a later session.
  struct Holder {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    std::unique_ptr<LogFile> file;
  };
  auto holder = std::make_shared<Holder>();
  if (!steps) steps = open_session_steps;

  std::thread worker([holder, steps = std::move(steps), folder, path, retain] {
    name_this_thread("AppLogOpen");
    std::unique_ptr<LogFile> file;
    try {
      file = steps(folder, path, retain);
    } catch (...) {
      file.reset();
    }
    std::unique_lock lock(holder->m);
    if (holder->abandoned) {
      lock.unlock();
      if (file) file->close();  // nobody waits for it any more
      return;
    }
    holder->file = std::move(file);
    holder->done = true;
    holder->cv.notify_all();
  });
  worker.detach();  // it ends on its own; only the holder is shared

  const double wait = timeout_s.value_or(OPEN_TIMEOUT_S);
  std::unique_lock lock(holder->m);
  const bool done = holder->cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, wait)),
                                        [&] { return holder->done; });
  if (!done) {
    holder->abandoned = true;
    return nullptr;
  }
  return std::move(holder->file);
}

std::string file_line(timefmt::TimePoint now, std::string_view level, std::string_view category,
                      std::string_view msg) {
  const long long micros = now.time_since_epoch().count();
  const long long ms = pyfmt::pymod(micros, 1000000LL) / 1000;  // truncated, never rounded up
  return fmt::format("{}{:03d} | {} | {} | {}", timefmt::format_local(now, "%Y-%m-%d %H:%M:%S."),
                     ms, pad(level, 5), pad(category, 6), msg);
}

std::string screen_line(timefmt::TimePoint now, std::string_view msg) {
  return fmt::format("[{}] {}", timefmt::format_local(now, "%H:%M:%S"), msg);
}

std::string session_file_name(timefmt::TimePoint now) {
  return fmt::format("{}{}{}", LOG_PREFIX, timefmt::format_local(now, "%Y%m%d-%H%M%S"), LOG_SUFFIX);
}

}  // namespace app_log

// ---- the session's writer ----

// One session's queue, file and counts, shared by the AppLog and the
// session's writer thread. The writer reads nothing else, so a writer that
// wakes late on a stalled share only ever drains its own session.
struct AppLog::Session {
  Session(std::string p, std::unique_ptr<app_log::LogFile> f, std::size_t c)
      : path(std::move(p)), file(std::move(f)), cap(std::max<std::size_t>(1, c)) {}

  const std::string path;
  std::unique_ptr<app_log::LogFile> file;  // the writer's alone
  const std::size_t cap;

  std::mutex m;
  std::condition_variable wake;
  std::condition_variable finished_cv;
  std::deque<std::string> queue;
  bool closed = false;
  bool finished = false;
  std::size_t dropped = 0;  // oldest lines pushed out of a full queue
  std::size_t failed = 0;   // lines the file refused
  std::string error;        // why the first refused line failed

  void push(std::string line) {
    {
      std::lock_guard lock(m);
      if (closed) return;
      if (queue.size() >= cap) {
        queue.pop_front();
        ++dropped;
      }
      queue.push_back(std::move(line));
    }
    wake.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(m);
      closed = true;
    }
    wake.notify_one();
  }

  void run() {
    name_this_thread("AppLogWriter");
    for (;;) {
      std::unique_lock lock(m);
      wake.wait(lock, [&] { return !queue.empty() || closed; });
      if (queue.empty()) break;  // closed and drained
      std::string line = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      bool ok = false;
      std::string why;
      try {
        ok = file->write_line(line);
        if (!ok) why = file->error();
      } catch (const std::exception& e) {
        why = e.what();
      } catch (...) {
        why = "write failed";
      }
      if (!ok) {
        std::lock_guard relock(m);
        ++failed;
        if (error.empty()) error = why.empty() ? "write failed" : why;
      }
    }
    try {
      file->close();
    } catch (...) {
    }
    std::lock_guard lock(m);
    finished = true;
    finished_cv.notify_all();
  }

  // What never reached the file, for the one message at the end of the session.
  std::optional<std::string> loss_report(bool abandoned) {
    std::lock_guard lock(m);
    const std::size_t waiting = abandoned ? queue.size() : 0;
    const std::size_t total = failed + dropped + waiting;
    if (total == 0) return std::nullopt;
    std::vector<std::string> why;
    if (failed) why.push_back(fmt::format("{} could not be written: {}", failed, error));
    if (dropped)
      why.push_back(fmt::format("{} dropped while the log drive did not keep up", dropped));
    if (waiting)
      why.push_back(fmt::format("{} still waiting when the log drive stopped answering", waiting));
    return fmt::format(
        "⚠️ Session log: {} line(s) missing from {} ({}) - they were shown on screen only",
        total, path, fmt::join(why, "; "));
  }
};

// ---- AppLog ----

AppLog::AppLog(AppLogOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = [] { return timefmt::now(); };
  if (options_.block_cap < 1) options_.block_cap = 1;
}

AppLog::~AppLog() {
  try {
    end_session();
  } catch (...) {
  }
  detach_screen();
}

timefmt::TimePoint AppLog::now() const { return options_.clock(); }

void AppLog::log(std::string_view msg, std::optional<std::string_view> category) {
  try {
    const std::string_view cat =
        category && !category->empty() ? *category : app_log::infer_category(msg);
    const std::string_view level = app_log::infer_level(msg);
    const auto t = now();  // one reading for both stamps

    std::shared_ptr<Session> session;
    {
      std::lock_guard lock(session_mutex_);
      session = session_;
    }
    if (session) session->push(app_log::file_line(t, level, cat, msg));

    bool on_screen = false;
    {
      std::lock_guard lock(buffer_lock_);
      on_screen = screen_attached_;
    }
    if (on_screen) push_screen_lines({app_log::screen_line(t, msg)});
  } catch (...) {
    // Logging must never take down its caller (out of memory, a clock error).
  }
}

void AppLog::push_screen_lines(std::vector<std::string> lines) {
  {
    std::lock_guard lock(buffer_lock_);
    for (auto& l : lines) buffer_.push_back(std::move(l));
    // The view keeps no more than block_cap lines, so neither does the buffer.
    const auto cap = static_cast<std::size_t>(options_.block_cap);
    if (buffer_.size() > cap) buffer_.erase(buffer_.begin(), buffer_.end() - cap);
  }
  wake_screen();
}

void AppLog::wake_screen() {
  std::lock_guard lock(screen_mutex_);
  if (screen_.wake) screen_.wake();
}

void AppLog::show_on_screen(const std::vector<std::string>& lines) {
  if (!lines.empty()) push_screen_lines(lines);
}

std::optional<std::string> AppLog::take_screen_block() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(buffer_lock_);
    if (buffer_.empty()) return std::nullopt;
    lines.swap(buffer_);
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

void AppLog::attach_screen(AppLogScreen screen) {
  {
    std::lock_guard lock(screen_mutex_);
    screen_ = std::move(screen);
  }
  bool pending = false;
  {
    std::lock_guard lock(buffer_lock_);
    screen_attached_ = true;
    pending = !buffer_.empty();
  }
  if (pending) wake_screen();
}

void AppLog::detach_screen() {
  {
    std::lock_guard lock(buffer_lock_);
    screen_attached_ = false;
  }
  std::lock_guard lock(screen_mutex_);
  screen_ = {};
}

std::optional<std::string> AppLog::start_session(const std::string& project_dir,
                                                 const std::vector<std::string>& header_lines) {
  end_session();
  if (project_dir.empty()) return std::nullopt;
  const auto folder = std::filesystem::path(project_dir) / std::string(app_log::LOG_DIR_NAME);
  const auto path = folder / app_log::session_file_name(now());
  auto handle = app_log::open_session_file(folder, path, options_.retain, options_.open_timeout_s,
                                           options_.open_steps);
  if (!handle) return std::nullopt;

  auto session =
      std::make_shared<Session>(path.string(), std::move(handle), options_.file_queue_cap);
  // Header lines first, so they precede every message logged after the return.
  for (const auto& line : header_lines) session->push(line);
  session->push(std::string(app_log::HEADER_RULE));
  writer_ = std::thread([session] { session->run(); });
  {
    std::lock_guard lock(session_mutex_);
    session_ = session;
  }
  return path.string();
}

void AppLog::end_session() {
  std::function<void()> flush;
  {
    std::lock_guard lock(screen_mutex_);
    flush = screen_.flush_now;
  }
  if (flush) flush();

  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(session_mutex_);
    session.swap(session_);
  }
  if (!session) return;
  session->close();
  bool finished = false;
  {
    std::unique_lock lock(session->m);
    finished = session->finished_cv.wait_for(
        lock, std::chrono::duration<double>(std::max(0.0, options_.end_join_s)),
        [&] { return session->finished; });
  }
  if (writer_.joinable()) {
    if (finished) {
      writer_.join();
    } else {
      writer_.detach();  // stuck on the drive: it keeps only its own session alive
    }
  }
  if (auto report = session->loss_report(!finished)) show_on_screen({*report});
}

std::optional<std::string> AppLog::log_path() const {
  std::lock_guard lock(session_mutex_);
  if (!session_) return std::nullopt;
  return session_->path;
}

// ---- the program's entry point ----

namespace {

struct Installed {
  std::mutex m;
  std::shared_ptr<AppLog> log;
  std::deque<std::string> early;  // screen lines logged before a log existed
};

Installed& installed() {
  static Installed* it = new Installed;  // never destroyed: threads may log during exit
  return *it;
}

}  // namespace

void install_app_log(std::shared_ptr<AppLog> log) {
  std::vector<std::string> early;
  {
    auto& it = installed();
    std::lock_guard lock(it.m);
    it.log = log;
    if (log) {
      early.assign(std::make_move_iterator(it.early.begin()),
                   std::make_move_iterator(it.early.end()));
      it.early.clear();
    }
  }
  if (log) log->show_on_screen(early);
}

std::shared_ptr<AppLog> installed_app_log() {
  auto& it = installed();
  std::lock_guard lock(it.m);
  return it.log;
}

void append_log(std::string_view msg, std::optional<std::string_view> category) {
  auto& it = installed();
  std::shared_ptr<AppLog> log;
  {
    std::lock_guard lock(it.m);
    log = it.log;
    if (!log) {
      try {
        it.early.push_back(app_log::screen_line(timefmt::now(), msg));
        if (it.early.size() > static_cast<std::size_t>(app_log::DEFAULT_BLOCK_CAP))
          it.early.pop_front();
      } catch (...) {
      }
      return;
    }
  }
  log->log(msg, category);
}

std::optional<std::string> open_session_log(AppLog& log, const std::string& project_dir,
                                            const std::vector<std::string>& header_lines) {
  try {
    auto path = log.start_session(project_dir, header_lines);
    if (path) {
      log.log(std::string(app_log::SESSION_LOG_PREFIX) + *path);
    } else {
      log.log(app_log::SESSION_LOG_UNAVAILABLE);
    }
    return path;
  } catch (const std::exception& e) {
    log.log(std::string(app_log::SESSION_LOG_ERROR_PREFIX) + e.what());
  } catch (...) {
    log.log(std::string(app_log::SESSION_LOG_ERROR_PREFIX) + "unknown error");
  }
  return std::nullopt;
}

}  // namespace qv
