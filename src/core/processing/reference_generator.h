// Building a reference signature from a folder of SEG-D shots: each shot's
// source is resolved from the nav mask of its external header, the window of
// its near-field traces is read, and every trace of a channel that belongs to
// that shot's source is added to the channel's running sum. At the end each
// sum is divided by its own count, the autocorrelation of each mean is
// computed, and the file is written (reference_signature).
//
// The run reports through four callbacks, in this order of meaning:
// `progress` after each file that contributed or was read, `log` for every
// line (also echoed to standard output), and exactly one of `finished` (the
// path written) or `error` (the reason), unless a stop request is seen
// before a file, which ends the run with only a log line and writes nothing.
//
// Threads: configure and request_stop are called by the owner; run executes
// on the worker thread and reads the configured fields without a lock, so
// configure is only called while no run is under way. The stop flag is
// atomic and read between files: the file in hand is finished first, and
// averaging and saving complete once scanning has ended. run never throws.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/pyjson.h"
#include "core/config/channel_sets.h"
#include "core/config/shot_source.h"
#include "core/config/source_config.h"
#include "core/decoding/trace_readers.h"

namespace qv {

// The SEG-D files directly inside `folder`: names ending in ".segd" in any
// case, not starting with "." (hidden files and resource forks), no
// sub-folders; sorted by path text (code-point order, so shot10 before
// shot2). An unreadable or missing folder gives none.
std::vector<std::string> list_segd_files(const std::string& folder);

class ReferenceGenerator {
 public:
  struct Events {
    std::function<void(int done, int total)> progress;
    std::function<void(const std::string& line)> log;
    std::function<void(const std::string& path)> finished;
    std::function<void(const std::string& reason)> error;
  };
  // What the run reads and where its lines are echoed; an unset member is the
  // real one (folder listing, full header decode, active-set window read, the
  // application-wide active channel set, standard output).
  struct Io {
    std::function<std::vector<std::string>(const std::string& folder)> list_files;
    std::function<Json(const std::string& path)> decode;
    std::function<trace_readers::TraceMap(const std::string& path, double start_ms, double end_ms)>
        read_traces;
    std::function<ChannelSet()> active_set;
    std::function<void(const std::string& line)> echo;
  };

  explicit ReferenceGenerator(Events events = {}, Io io = {});

  // Sets up the next run; clears the stop flag. Logs the nav masks the
  // configuration gives (or the warning that it gives none). Checks nothing
  // else: the caller validates the folder, output and channels first.
  void configure(const std::string& folder, const std::string& outfile, double start_ms,
                 double end_ms, const Json& source_config);
  // Any thread, any time. Only configure clears it.
  void request_stop() { stop_requested_.store(true); }
  bool stop_requested() const { return stop_requested_.load(); }

  // One generation (see the header comment). Call only after configure.
  void run();

  std::string input_folder;
  std::string output_npz;
  double ac_window_start;
  double ac_window_end;
  SourceConfig source_config;
  std::optional<SegdGunDecoder> decoder;
  std::map<long long, long long> channel_to_source;

 private:
  void log(const std::string& line);
  void run_unguarded();

  Events events_;
  Io io_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace qv
