// The continuous trace stacks of a monitoring session: for every source, the
// first `window_ms` of each near-field hydrophone trace, shot after shot, one
// column per closed shot, in three channel selections ("all", "odd", "even").
// Each stack is a samples x shots float32 NPY file (as numpy.load reads it)
// named Stack_Source<id>_<All|Odd|Even>_Channels.npy with its metadata in a
// .meta.json beside it, in the "trace_stacks" folder of the stacker's folder.
//
// Files and memory. A closed shot's columns are appended to the NPY file (kept
// in Fortran order, so a new column goes at the end and the fixed-size header
// is rewritten in place once the data is on disk): the cost per shot stays
// flat over a line, and memory holds only the open shot, the shot-point
// numbers and any columns a failed write left to retry. The header never
// claims more columns than the file holds, and whole files (a first write, a
// stack whose columns grow longer, every metadata file) are replaced through a
// temporary file and a rename: a reader never meets a torn file, at most an
// array one column ahead of its metadata.
//
// Sessions. A new stacker moves the stack files an earlier session left in the
// folder into a sub-folder "session_<YYYYmmdd-HHMMSS>" (the local time of the
// earlier session's last write), so that the earlier line's report still finds
// them; listings look at the top folder only. `clear` keeps those folders too.
//
// Failures. A closed shot is entered once: its columns are kept until they are
// on disk, a failed write leaves them to the next save (or the flush), and the
// error still reaches the caller with the lock released.
//
// Threads. One non-reentrant lock guards the accumulation: `add_trace`,
// `flush_all`, `get_status`, `clear`, `get_stack_data` and the copy accessors
// take it (so does `set_source_channels`), and both callbacks run on the adding thread while it is
// held, so a callback must not call any of them. The listing and `load_stack` take no lock. The
// stack-updated callback may be replaced from any thread.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/common/npy.h"
#include "core/common/pyjson.h"

namespace qv {

// The JSON record beside each stack array, keys in the order written:
// source_id, filter_type, sp_numbers, num_shots, samples_per_shot, window_ms,
// dt_ms, num_channels, channels, total_shots, last_update, is_complete,
// file_version and, after the final flush, completed_at.
using TraceStackMeta = Json;

// One entry of the stack listing.
struct TraceStackFile {
  std::string npy;          // the stack file's path
  TraceStackMeta meta;      // its whole metadata record
  std::string last_update;  // the metadata's "last_update", "" when absent
  std::string filter_type;  // the metadata's "filter_type", "all" when absent
};

// A snapshot of the stacker.
struct TraceStackerStatus {
  std::vector<long long> sources;  // sources with a column, in the order of their first
  std::map<long long, long long> total_shots;
  long long pending_traces = 0;  // columns of the "all" stacks, over all sources
  std::map<long long, std::map<std::string, std::string>>
      source_files;                      // source -> filter type -> NPY path
  std::vector<long long> dirty_sources;  // sources whose last save has not completed
  std::string temp_dir;
};

// `load_stack` failures; the message is the one the crew sees.
class TraceStackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TraceStacker {
 public:
  using LogCallback = std::function<void(const std::string&)>;
  using StackUpdatedCallback =
      std::function<void(long long source_id, const std::string& filter_type,
                         const std::string& npy_path, const TraceStackMeta& meta)>;
  using Sleep = std::function<void(double seconds)>;

  static constexpr std::array<const char*, 3> FILTER_TYPES = {"all", "odd", "even"};
  static constexpr double DEFAULT_WINDOW_MS = 250.0;
  static constexpr int FILE_VERSION = 1;
  // Bytes before the data of every stack file: room for any shape.
  static constexpr std::size_t HEADER_BYTES = 128;

  // Makes `<folder>/trace_stacks` (with parents) and moves an earlier
  // session's stack files aside. The sample interval is the active channel
  // set's unless `dt_ms` is given. Throws when the folder cannot be made or
  // cleared of earlier stacks, or the interval is not a positive number.
  explicit TraceStacker(const std::filesystem::path& folder, double window_ms = DEFAULT_WINDOW_MS,
                        std::optional<double> dt_ms = std::nullopt);
  ~TraceStacker();
  TraceStacker(const TraceStacker&) = delete;
  TraceStacker& operator=(const TraceStacker&) = delete;

  void set_log_callback(LogCallback callback);
  // An empty callback switches it off.
  void set_stack_updated_callback(StackUpdatedCallback callback);
  // The wait between attempts to read a metadata file (tests pass their own).
  void set_sleep(Sleep sleep);

  // The source's channels in stacking order; replaces an earlier list.
  void set_source_channels(long long source_id, std::vector<long long> channel_list);
  // "all": the list; "odd" / "even": the odd / even channel numbers in list order.
  std::vector<long long> _get_filtered_channels(long long source_id,
                                                const std::string& filter_type) const;

  // Adds one channel's trace of one shot. A trace of another shot-point number
  // closes the source's open shot first and saves its stacks; a save error is
  // thrown after the new trace has been taken in.
  void add_trace(long long source_id, const Json& sp_number, long long channel,
                 std::span<const float> trace);

  // Closes every open shot, writes what is still unwritten and marks every
  // metadata file complete. Throws the first error met.
  void flush_all();

  // Stack files in the folder with readable metadata, filtered, ordered by
  // source id then "last_update". Throws only when the folder cannot be listed.
  std::vector<TraceStackFile> get_stack_files(
      std::optional<long long> source_id = std::nullopt,
      std::optional<std::string> filter_type = std::nullopt) const;
  std::optional<TraceStackFile> get_latest_stack(
      std::optional<long long> source_id = std::nullopt,
      std::optional<std::string> filter_type = std::nullopt) const;
  // What this stacker wrote for the source and filter type, read back whole.
  std::optional<std::pair<npy::Array, TraceStackMeta>> get_stack_data(
      long long source_id, const std::string& filter_type = "all");
  // Any stack file with its metadata; throws TraceStackError.
  std::pair<npy::Array, TraceStackMeta> load_stack(const std::filesystem::path& filepath) const;

  // Empties the folder (earlier sessions' folders excepted) and the stacks.
  void clear();
  TraceStackerStatus get_status();

  // Copies for the stack viewer.
  std::map<long long, std::vector<long long>> source_channel_lists();
  std::map<long long, std::map<std::string, std::string>> source_filepath();
  std::map<long long, std::map<std::string, TraceStackMeta>> source_metadata();

  const std::filesystem::path& temp_dir() const { return temp_dir_; }
  double window_ms() const { return window_ms_; }
  double dt_ms() const { return dt_ms_; }
  std::size_t samples_per_trace() const { return samples_per_trace_; }

 private:
  struct Column {
    Json sp_number;
    std::vector<float> samples;
  };
  // One source's stack of one filter type.
  struct Stack {
    std::vector<Json> sp_numbers;  // columns in the file, in order
    std::size_t rows = 0;          // samples per column in the file
    bool on_disk = false;          // the file holds exactly sp_numbers.size() columns of `rows`
    std::vector<Column> pending;   // closed columns not yet in the file
    // The metadata last written (null before the first), kept up to date in
    // place so that a save costs the same at shot 3,000 as at shot 1.
    TraceStackMeta meta;
    bool meta_is_ours = false;  // false once replaced by the record read back at a flush
    std::size_t num_shots() const { return sp_numbers.size() + pending.size(); }
  };
  struct Source {
    long long total_shots = 0;
    std::optional<Json> current_sp;
    std::map<long long, std::vector<float>> current_shot;
    std::optional<std::vector<long long>> channels;
    bool has_stacks = false;
    std::array<std::optional<Stack>, 3> stacks;
    bool dirty = false;
    // Written files in the order first written: filter index -> path.
    std::vector<std::pair<int, std::string>> filepaths;
  };

  void _log(const std::string& msg);
  void wait(double seconds) const;
  void _process_shot(long long source_id);
  void _save_stack(long long source_id);
  void _write_columns(long long source_id, int filter, Stack& stack);
  void _update_meta(long long source_id, int filter, Stack& stack);
  void _move_earlier_session_aside();
  Source& source(long long id);
  std::filesystem::path stack_path(long long source_id, int filter) const;

  std::filesystem::path temp_dir_;
  double window_ms_;
  double dt_ms_;
  std::size_t samples_per_trace_;
  std::size_t padding_samples_;

  std::mutex _lock;
  std::map<long long, Source> sources_;
  std::vector<long long> stack_order_;  // sources in the order of their first column
  std::vector<long long> file_order_;   // sources in the order of their first written file
  std::vector<long long> open_order_;   // sources in the order their first shot opened

  LogCallback log_callback_;
  std::mutex callback_mutex_;
  std::shared_ptr<const StackUpdatedCallback> stack_updated_callback_;
  Sleep sleep_;
};

}  // namespace qv
