// The polling observer and the SEG-D event handler.
#include "core/processing/folder_watcher.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/common/thread_name.h"

namespace qv::folder_watcher {

namespace fs = std::filesystem;

// ---- listings --------------------------------------------------------------------------------

Snapshot take_snapshot(const std::string& folder) {
  Snapshot out;
  for (const fs::directory_entry& de : fs::directory_iterator(folder)) {
    std::string path = (fs::path(folder) / de.path().filename()).string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // gone since it was listed
    Entry e;
    e.is_directory = S_ISDIR(st.st_mode);
    e.device = static_cast<std::uint64_t>(st.st_dev);
    e.inode = static_cast<std::uint64_t>(st.st_ino);
#ifdef __APPLE__
    e.mtime_ns =
        static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    e.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
    e.size = static_cast<std::uint64_t>(st.st_size);
    out.emplace(std::move(path), e);
  }
  return out;
}

std::vector<FileSystemEvent> diff(const Snapshot& before, const Snapshot& after) {
  using Kind = FileSystemEvent::Kind;
  using Id = std::pair<std::uint64_t, std::uint64_t>;
  std::map<Id, std::string> before_by_id, after_by_id;
  for (const auto& [path, e] : before) before_by_id[{e.device, e.inode}] = path;
  for (const auto& [path, e] : after) after_by_id[{e.device, e.inode}] = path;

  std::vector<std::string> created, deleted;
  std::vector<FileSystemEvent> out;
  for (const auto& [path, e] : after) {
    const auto it = before.find(path);
    if (it == before.end()) {
      created.push_back(path);
    } else if (it->second.inode != e.inode || it->second.device != e.device) {
      deleted.push_back(path);  // replaced by another file under the same name
      created.push_back(path);
    } else if (it->second.mtime_ns != e.mtime_ns || it->second.size != e.size) {
      out.push_back({Kind::modified, e.is_directory, path, ""});
    }
  }
  for (const auto& [path, e] : before) {
    if (!after.count(path)) deleted.push_back(path);
  }

  std::map<std::string, std::string> moved_to;  // old path -> new path
  for (const std::string& path : deleted) {
    const Entry& e = before.at(path);
    const auto it = after_by_id.find({e.device, e.inode});
    if (it != after_by_id.end() && it->second != path) moved_to[path] = it->second;
  }
  std::map<std::string, std::string> moved_from;  // new path -> old path
  for (const auto& [from, to] : moved_to) moved_from[to] = from;

  for (const std::string& path : deleted) {
    if (!moved_to.count(path))
      out.push_back({Kind::deleted, before.at(path).is_directory, path, ""});
  }
  for (const std::string& path : created) {
    const Entry& e = after.at(path);
    const auto from = moved_from.find(path);
    if (from == moved_from.end()) {
      out.push_back({Kind::created, e.is_directory, path, ""});
      continue;
    }
    out.push_back({Kind::moved, e.is_directory, from->second, path});
    const Entry& old = before.at(from->second);
    if (old.mtime_ns != e.mtime_ns || old.size != e.size)
      out.push_back({Kind::modified, e.is_directory, path, ""});
  }
  return out;
}

// ---- the polling observer ------------------------------------------------------------------

struct PollingObserver::Shared {
  std::mutex mutex;  // held while an event is delivered, so stop() ends delivery
  std::condition_variable cv;
  std::vector<std::shared_ptr<FileSystemEventHandler>> handlers;
  bool stopping = false;
};

PollingObserver::PollingObserver(double timeout, Lister lister)
    : timeout_(timeout), lister_(std::move(lister)), shared_(std::make_shared<Shared>()) {}

PollingObserver::~PollingObserver() {
  stop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void PollingObserver::schedule(std::shared_ptr<FileSystemEventHandler> handler,
                               const std::string& path, bool recursive) {
  if (recursive) throw std::invalid_argument("the polling observer watches one folder level");
  if (!folder_.empty() && folder_ != path)
    throw std::invalid_argument("the polling observer watches one folder");
  folder_ = path;
  std::lock_guard lock(shared_->mutex);
  shared_->handlers.push_back(std::move(handler));
}

void PollingObserver::start() {
  if (folder_.empty()) throw std::logic_error("nothing scheduled on the observer");
  if (thread_.joinable()) throw std::logic_error("the observer was started before");
  thread_ = std::thread([this] { loop(); });
}

void PollingObserver::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->handlers.clear();
  }
  shared_->cv.notify_all();
}

void PollingObserver::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PollingObserver::loop() {
  name_this_thread("folder-watcher");
  const auto shared = shared_;
  const auto stopping = [&] {
    std::lock_guard lock(shared->mutex);
    return shared->stopping;
  };
  // Lists the folder; nothing when it cannot be listed now (a stalled or
  // lost share): the next poll tries again and the sweep covers the gap.
  const auto list = [&]() -> std::optional<Snapshot> {
    try {
      return lister_(folder_);
    } catch (...) {
      return std::nullopt;
    }
  };

  std::optional<Snapshot> previous = list();
  while (true) {
    {
      std::unique_lock lock(shared->mutex);
      shared->cv.wait_for(lock, std::chrono::duration<double>(timeout_),
                          [&] { return shared->stopping; });
      if (shared->stopping) return;
    }
    std::optional<Snapshot> now = list();
    if (!now || stopping()) continue;
    if (!previous) {
      previous = std::move(now);  // the first listing that worked is the baseline
      continue;
    }
    const std::vector<FileSystemEvent> events = diff(*previous, *now);
    previous = std::move(now);
    for (const FileSystemEvent& ev : events) {
      std::lock_guard lock(shared->mutex);
      if (shared->stopping) break;
      for (const auto& h : shared->handlers) {
        try {
          switch (ev.kind) {
            case FileSystemEvent::Kind::created:
              h->on_created(ev);
              break;
            case FileSystemEvent::Kind::deleted:
              h->on_deleted(ev);
              break;
            case FileSystemEvent::Kind::modified:
              h->on_modified(ev);
              break;
            case FileSystemEvent::Kind::moved:
              h->on_moved(ev);
              break;
          }
        } catch (...) {
          // A handler's failure costs that event only; the sweep finds the file.
        }
      }
    }
  }
}

// ---- the SEG-D handler ---------------------------------------------------------------------

bool is_segd_path(std::string_view path) {
  if (path.size() < SEGD_EXTENSION.size()) return false;
  const std::string_view tail = path.substr(path.size() - SEGD_EXTENSION.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != SEGD_EXTENSION[i])
      return false;
  }
  return true;
}

namespace {

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

SegdFileCreatedHandler::SegdFileCreatedHandler(Processor processor)
    : processor_(std::move(processor)) {}

bool SegdFileCreatedHandler::_is_initial_batch_processing() const {
  const std::string phase = processor_.phase();
  return phase == "scanning" || phase == "processing_batch" || phase == "catching_up";
}

void SegdFileCreatedHandler::admit(const std::string& path, std::string_view word) {
  if (_is_initial_batch_processing()) {
    processor_.log("🔔 " + std::string(word) + " SEG-D file detected during initial processing: " +
                   base_name(path) + " (queued for later)");
    processor_.add(path, false);
  } else {
    processor_.log("🔔 " + std::string(word) + " SEG-D file detected: " + base_name(path));
    processor_.add(path, true);
  }
}

void SegdFileCreatedHandler::on_created(const FileSystemEvent& event) {
  if (event.is_directory || !is_segd_path(event.src_path)) return;
  const double now = processor_.now();
  const auto it = _last_event_time.find(event.src_path);
  if (it != _last_event_time.end() && now - it->second < _cooldown_seconds) return;
  _last_event_time[event.src_path] = now;
  admit(event.src_path, "New");
}

void SegdFileCreatedHandler::on_modified(const FileSystemEvent& event) {
  if (event.is_directory || !is_segd_path(event.src_path)) return;
  const double now = processor_.now();
  const auto it = _last_event_time.find(event.src_path);
  if (it != _last_event_time.end() && now - it->second < _cooldown_seconds) return;
  _last_event_time[event.src_path] = now;
  admit(event.src_path, "Modified");
}

void SegdFileCreatedHandler::on_moved(const FileSystemEvent& event) {
  if (event.is_directory || event.dest_path.empty() || !is_segd_path(event.dest_path)) return;
  admit(event.dest_path, "Moved");
}

}  // namespace qv::folder_watcher
