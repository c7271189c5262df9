// The folder watcher of a monitoring session: a polling observer that lists
// the watched folder every 2.5 s, compares each listing with the one before
// and reports the differences as created, deleted, modified and moved
// events; and the handler that turns the events of SEG-D files into queue
// admissions. Polling, not kernel notifications: those miss events on the
// network shares where the recorder's folder often lives.
//
// The watcher is a convenience, not the guarantee: the run loop's sweep lists
// the folder again every 30 s and queues whatever an event missed.
//
// Threads: one polling thread per observer lists the folder and delivers the
// events of each listing to the handlers, one at a time. stop() detaches the
// handlers at once (a listing still in progress delivers nothing) and asks
// the thread to end; join() waits for it, which on a slow share may take a
// whole listing: the run loop bounds that wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qv::folder_watcher {

inline constexpr double POLL_INTERVAL_S = 2.5;
// A created or modified event of a path within this time of the last one let
// through for that path is ignored.
inline constexpr double COOLDOWN_S = 2.0;
inline constexpr std::string_view SEGD_EXTENSION = ".segd";

// One entry of a listing: what tells a changed or moved file.
struct Entry {
  bool is_directory = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  bool operator==(const Entry&) const = default;
};
// Path (the folder joined with the entry's name) -> entry.
using Snapshot = std::unordered_map<std::string, Entry>;

// The entries of `folder` itself, not of its sub-folders. Throws
// std::filesystem::filesystem_error when the folder cannot be listed; an
// entry that vanishes while it is examined is left out.
Snapshot take_snapshot(const std::string& folder);

struct FileSystemEvent {
  enum class Kind { created, deleted, modified, moved };
  Kind kind = Kind::created;
  bool is_directory = false;
  std::string src_path;
  std::string dest_path;  // moves only; empty otherwise
  bool operator==(const FileSystemEvent&) const = default;
};

// The differences between two listings. A path whose entry (device, inode)
// was listed under another name before is a move; a path listed in both with
// another time or size is modified; one whose inode changed is deleted and
// created again. In no particular order.
std::vector<FileSystemEvent> diff(const Snapshot& before, const Snapshot& after);

class FileSystemEventHandler {
 public:
  virtual ~FileSystemEventHandler() = default;
  virtual void on_created(const FileSystemEvent&) {}
  virtual void on_deleted(const FileSystemEvent&) {}
  virtual void on_modified(const FileSystemEvent&) {}
  virtual void on_moved(const FileSystemEvent&) {}
};

class PollingObserver {
 public:
  using Lister = std::function<Snapshot(const std::string& folder)>;
  // The interval between listings (its "timeout"), the stop-aware wait.
  explicit PollingObserver(double timeout = POLL_INTERVAL_S, Lister lister = take_snapshot);
  ~PollingObserver();
  PollingObserver(const PollingObserver&) = delete;
  PollingObserver& operator=(const PollingObserver&) = delete;

  // Before start(): the folder to watch, for this handler. Only one folder
  // per observer; `recursive` is not supported (the session never asks it).
  void schedule(std::shared_ptr<FileSystemEventHandler> handler, const std::string& path,
                bool recursive = false);
  // Starts the polling thread, whose first listing is the baseline: files
  // present then give no events. Throws std::logic_error when nothing was
  // scheduled or it was started before.
  void start();
  // Detaches the handlers and asks the thread to end; does not wait.
  void stop();
  // Waits for the polling thread to end.
  void join();

 private:
  struct Shared;
  void loop();

  double timeout_;
  Lister lister_;
  std::string folder_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Admits the SEG-D files that the observer reports to the worker's queue.
// Created and modified events of one path within COOLDOWN_S of the last one
// let through are ignored; moves have no cool-down and take their new name.
// Folders and files not ending in ".segd" (any case) are ignored. The handler
// does no file-system work of its own. Runs on the observer's thread.
class SegdFileCreatedHandler : public FileSystemEventHandler {
 public:
  struct Processor {
    // The worker's phase as text ("scanning", "monitoring", ...).
    std::function<std::string()> phase;
    // _add_file_to_processing(path, is_initial_batch).
    std::function<void(const std::string& path, bool is_initial_batch)> add;
    std::function<void(const std::string& text)> log;
    // Wall-clock seconds.
    std::function<double()> now;
  };

  explicit SegdFileCreatedHandler(Processor processor);

  bool _is_initial_batch_processing() const;
  void on_created(const FileSystemEvent& event) override;
  void on_modified(const FileSystemEvent& event) override;
  void on_moved(const FileSystemEvent& event) override;

  double _cooldown_seconds = COOLDOWN_S;

 private:
  void admit(const std::string& path, std::string_view word);
  Processor processor_;
  std::unordered_map<std::string, double> _last_event_time;
};

// Whether `path` names a SEG-D file by its extension, in any case.
bool is_segd_path(std::string_view path);

}  // namespace qv::folder_watcher
