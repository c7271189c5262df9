#include "core/processing/trace_stacker.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>

#include "core/common/atomic_file.h"
#include "core/common/pyfmt.h"
#include "core/common/timefmt.h"
#include "core/config/channel_sets.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 3> LABELS = {"All_Channels", "Odd_Channels", "Even_Channels"};
constexpr std::size_t F32 = sizeof(float);
constexpr const char* SESSION_PREFIX = "session_";

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The metadata file of a stack file: its final suffix replaced.
fs::path meta_path_of(const fs::path& npy) {
  fs::path p = npy;
  p.replace_extension(".meta.json");
  return p;
}

std::string header_for(std::size_t rows, std::size_t cols) {
  return npy::encode_header(npy::Header{npy::DType::float32(), {rows, cols}, true, 0},
                            TraceStacker::HEADER_BYTES);
}

// Columns laid end to end, each cut or filled with zeros to `rows`.
std::string column_bytes(const std::vector<std::vector<float>*>& columns, std::size_t rows) {
  std::string out(columns.size() * rows * F32, '\0');
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const std::size_t n = std::min(rows, columns[j]->size());
    if (n) std::memcpy(out.data() + j * rows * F32, columns[j]->data(), n * F32);
  }
  return out;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void pwrite_all(int fd, std::string_view bytes, off_t at, const fs::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "cannot write " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
}

bool pread_all(int fd, char* out, std::size_t n, off_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, n - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Reads a whole file; nullopt with `error` set on any I/O error (a missing
// file and a folder in its place included).
std::optional<std::string> read_file(const fs::path& path, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = fmt::format("[Errno {}] {}: '{}'", errno, std::strerror(errno), path.string());
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) {
    error = fmt::format("[Errno {}] {}: '{}'", err, std::strerror(err), path.string());
    return std::nullopt;
  }
  return out;
}

bool valid_utf8(const std::string& s) { return pyfmt::utf8_replace_invalid(s) == s; }

std::string now_local_iso() { return timefmt::local_iso(timefmt::now()); }

std::string meta_text(const TraceStackMeta& meta) {
  pyjson::DumpOptions o;
  o.indent = 2;
  return pyjson::dumps(meta, o);
}

// Whether the file at `path` is the stack this stacker last wrote: a
// Fortran-order float32 array of exactly (rows, cols) with all its data.
bool file_matches(int fd, std::size_t rows, std::size_t cols) {
  std::string head(TraceStacker::HEADER_BYTES, '\0');
  if (!pread_all(fd, head.data(), head.size(), 0)) return false;
  try {
    const npy::Header h = npy::decode_header(head);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return h.dtype == npy::DType::float32() && h.fortran_order &&
           h.data_offset == TraceStacker::HEADER_BYTES &&
           h.shape == std::vector<std::size_t>{rows, cols} &&
           static_cast<std::size_t>(st.st_size) >= TraceStacker::HEADER_BYTES + rows * cols * F32;
  } catch (const npy::NpyError&) {
    return false;
  }
}

}  // namespace

// ---- construction and callbacks ----------------------------------------------------

TraceStacker::TraceStacker(const fs::path& folder, double window_ms, std::optional<double> dt_ms)
    : temp_dir_(folder / "trace_stacks"), window_ms_(window_ms) {
  dt_ms_ = dt_ms ? *dt_ms : channel_sets::get_active_set().dt_ms;
  if (!(dt_ms_ > 0.0) || !std::isfinite(dt_ms_))
    throw std::invalid_argument(
        fmt::format("trace stacker: the sample interval {} ms is not usable", dt_ms_));
  if (!(window_ms_ >= 0.0) || !std::isfinite(window_ms_))
    throw std::invalid_argument(
        fmt::format("trace stacker: the window of {} ms is not usable", window_ms_));
  samples_per_trace_ = static_cast<std::size_t>(std::trunc(window_ms_ / dt_ms_));
  padding_samples_ =
      static_cast<std::size_t>(std::trunc(0.05 * static_cast<double>(samples_per_trace_)));
  fs::create_directories(temp_dir_);
  _move_earlier_session_aside();
}

TraceStacker::~TraceStacker() = default;

void TraceStacker::set_log_callback(LogCallback callback) { log_callback_ = std::move(callback); }

void TraceStacker::set_stack_updated_callback(StackUpdatedCallback callback) {
  std::shared_ptr<const StackUpdatedCallback> next;
  if (callback) next = std::make_shared<const StackUpdatedCallback>(std::move(callback));
  std::lock_guard<std::mutex> g(callback_mutex_);
  stack_updated_callback_ = std::move(next);
}

void TraceStacker::set_sleep(Sleep sleep) { sleep_ = std::move(sleep); }

void TraceStacker::wait(double seconds) const {
  if (sleep_)
    sleep_(seconds);
  else
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void TraceStacker::_log(const std::string& msg) {
  if (log_callback_) log_callback_(msg);
}

// Stack files an earlier session left here go into a folder of their own, so
// that this session's first save does not replace what that line's report
// still reads.
void TraceStacker::_move_earlier_session_aside() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(temp_dir_)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && (ends_with(name, ".npy") || ends_with(name, ".meta.json")))
      files.push_back(e.path());
  }
  if (files.empty()) return;
  std::optional<timefmt::TimePoint> last;
  for (const auto& f : files) {
    if (!ends_with(f.filename().string(), ".meta.json")) continue;
    std::string err;
    const auto text = read_file(f, err);
    const auto meta = text ? pyjson::try_loads(*text) : std::nullopt;
    if (!meta || !meta->is_object()) continue;
    for (const char* key : {"completed_at", "last_update"}) {
      const auto it = meta->find(key);
      if (it == meta->end() || !it->is_string()) continue;
      // The stamps are local wall-clock texts: read and written back as they stand.
      if (const auto t = timefmt::parse_iso(it->get<std::string>()))
        last = last ? std::max(*last, *t) : *t;
    }
  }
  std::string stamp;
  if (last) {
    stamp = timefmt::format_utc(*last, "%Y%m%d-%H%M%S");
  } else {
    auto newest = fs::file_time_type::min();
    for (const auto& f : files) newest = std::max(newest, fs::last_write_time(f));
    const auto sys = std::chrono::file_clock::to_sys(newest);
    stamp = timefmt::format_local(std::chrono::time_point_cast<std::chrono::microseconds>(sys),
                                  "%Y%m%d-%H%M%S");
  }
  fs::path target = temp_dir_ / (SESSION_PREFIX + stamp);
  for (int k = 2; fs::exists(target); ++k)
    target = temp_dir_ / fmt::format("{}{}-{}", SESSION_PREFIX, stamp, k);
  fs::create_directory(target);
  for (const auto& f : files) fs::rename(f, target / f.filename());
  atomic_file::sync_folder(temp_dir_);
}

// ---- channels and accumulation ------------------------------------------------------

TraceStacker::Source& TraceStacker::source(long long id) { return sources_[id]; }

fs::path TraceStacker::stack_path(long long source_id, int filter) const {
  return temp_dir_ /
         fmt::format("Stack_Source{}_{}.npy", source_id, LABELS[static_cast<std::size_t>(filter)]);
}

void TraceStacker::set_source_channels(long long source_id, std::vector<long long> channel_list) {
  // Under the lock, since the viewer copies the lists from another thread.
  std::lock_guard<std::mutex> lock(_lock);
  sources_[source_id].channels = std::move(channel_list);
}

std::vector<long long> TraceStacker::_get_filtered_channels(long long source_id,
                                                            const std::string& filter_type) const {
  const auto it = sources_.find(source_id);
  if (it == sources_.end() || !it->second.channels) return {};
  const auto& list = *it->second.channels;
  if (filter_type == "all") return list;
  if (filter_type != "odd" && filter_type != "even") return {};
  // Python's modulo: -3 % 2 is 1, so negative numbers sort the same way.
  const long long want = filter_type == "odd" ? 1 : 0;
  std::vector<long long> out;
  for (long long ch : list)
    if (pyfmt::pymod(ch, 2LL) == want) out.push_back(ch);
  return out;
}

void TraceStacker::add_trace(long long source_id, const Json& sp_number, long long channel,
                             std::span<const float> trace) {
  std::lock_guard<std::mutex> lock(_lock);
  Source& s = source(source_id);
  bool closed = false;
  if (s.current_sp && *s.current_sp != sp_number) {
    closed = !s.current_shot.empty();
    _process_shot(source_id);  // closes without saving: the save follows below
  }
  if (!s.current_sp) open_order_.push_back(source_id);
  s.current_sp = sp_number;
  std::vector<float> cut(samples_per_trace_, 0.0f);
  std::copy_n(trace.begin(), std::min(trace.size(), samples_per_trace_), cut.begin());
  s.current_shot[channel] = std::move(cut);
  // The new trace is taken in before the closed shot is written, so a failed
  // write loses nothing and the closed shot is never entered again.
  if (closed) _save_stack(source_id);
}

// Closes the source's open shot: its columns join the stacks (to be written
// by the next save) and the open shot is emptied. Nothing is counted for an
// open shot without a trace.
void TraceStacker::_process_shot(long long source_id) {
  Source& s = source(source_id);
  if (!s.current_sp) return;
  if (s.current_shot.empty()) return;
  const Json sp = *s.current_sp;
  for (int f = 0; f < 3; ++f) {
    const std::vector<long long> selected =
        _get_filtered_channels(source_id, FILTER_TYPES[static_cast<std::size_t>(f)]);
    if (selected.empty()) continue;
    std::vector<float> column;
    column.reserve(selected.size() * (samples_per_trace_ + padding_samples_));
    for (long long ch : selected) {
      const auto it = s.current_shot.find(ch);
      if (it != s.current_shot.end())
        column.insert(column.end(), it->second.begin(), it->second.end());
      else
        column.insert(column.end(), samples_per_trace_, 0.0f);
      if (ch != selected.back()) column.insert(column.end(), padding_samples_, 0.0f);
    }
    if (!s.has_stacks) {
      s.has_stacks = true;
      stack_order_.push_back(source_id);
    }
    auto& stack = s.stacks[static_cast<std::size_t>(f)];
    if (!stack) stack = Stack{};
    stack->pending.push_back(Column{sp, std::move(column)});
  }
  s.total_shots += 1;
  s.dirty = true;
  s.current_shot.clear();
}

// ---- files ----------------------------------------------------------------------------

void TraceStacker::_write_columns(long long source_id, int filter, Stack& stack) {
  if (stack.pending.empty() && stack.on_disk) return;
  const fs::path path = stack_path(source_id, filter);
  std::size_t longest = stack.rows;
  for (const auto& c : stack.pending) longest = std::max(longest, c.samples.size());
  std::vector<std::vector<float>*> fresh;
  for (auto& c : stack.pending) fresh.push_back(&c.samples);

  auto commit_pending = [&] {
    for (auto& c : stack.pending) stack.sp_numbers.push_back(std::move(c.sp_number));
    stack.pending.clear();
  };

  if (stack.on_disk && longest == stack.rows) {
    // The usual case: the new columns go at the end, then the header counts them.
    Fd fd{::open(path.c_str(), O_RDWR)};
    if (fd.fd >= 0 && file_matches(fd.fd, stack.rows, stack.sp_numbers.size())) {
      const off_t end =
          static_cast<off_t>(HEADER_BYTES + stack.rows * stack.sp_numbers.size() * F32);
      // Drops what an interrupted append may have left past the last column.
      if (::ftruncate(fd.fd, end) != 0) throw_errno(errno, "cannot write " + path.string());
      // Data first, header after: the header never counts a column that is
      // not there yet, whichever moment a reader (or a crash) picks.
      pwrite_all(fd.fd, column_bytes(fresh, stack.rows), end, path);
      pwrite_all(fd.fd, header_for(stack.rows, stack.num_shots()), 0, path);
      commit_pending();
      return;
    }
    if (fd.fd < 0 && errno != ENOENT) throw_errno(errno, "cannot open " + path.string());
    // Otherwise the file was removed or replaced behind our back: written whole below.
  }

  // A whole new file: the first write, or columns that grew longer (earlier
  // columns are copied over, filled with zeros below their end).
  Fd in;
  if (stack.on_disk) {
    in.fd = ::open(path.c_str(), O_RDONLY);
    if (in.fd < 0 && errno != ENOENT) throw_errno(errno, "cannot open " + path.string());
    if (in.fd < 0 || !file_matches(in.fd, stack.rows, stack.sp_numbers.size())) {
      // Removed or replaced behind our back: start again from what is in memory.
      stack.sp_numbers.clear();
      stack.on_disk = false;
      stack.meta_is_ours = false;
      longest = 0;
      for (const auto& c : stack.pending) longest = std::max(longest, c.samples.size());
    }
  }
  const std::size_t old_cols = stack.on_disk ? stack.sp_numbers.size() : 0;
  atomic_file::Writer out(path, atomic_file::Sync::no_flush);
  out.append(header_for(longest, old_cols + stack.pending.size()));
  std::string col(longest * F32, '\0');
  for (std::size_t j = 0; j < old_cols; ++j) {
    std::fill(col.begin(), col.end(), '\0');
    if (!pread_all(in.fd, col.data(), stack.rows * F32,
                   static_cast<off_t>(HEADER_BYTES + j * stack.rows * F32)))
      throw std::runtime_error("cannot read back the stack file " + path.string());
    out.append(col);
  }
  out.append(column_bytes(fresh, longest));
  out.commit();
  stack.rows = longest;
  stack.on_disk = true;
  commit_pending();
}

// The record is built once and then updated in place: only the new shot-point
// numbers are added, so a save does not copy the whole list again.
void TraceStacker::_update_meta(long long source_id, int filter, Stack& stack) {
  const std::string filter_type = FILTER_TYPES[static_cast<std::size_t>(filter)];
  const std::vector<long long> channels = _get_filtered_channels(source_id, filter_type);
  TraceStackMeta& meta = stack.meta;
  const bool fresh = !stack.meta_is_ours || !meta.is_object();
  if (fresh) {
    meta = Json::object();
    meta["source_id"] = source_id;
    meta["filter_type"] = filter_type;
    meta["sp_numbers"] = Json::array();
  }
  Json& sps = meta["sp_numbers"];
  for (std::size_t i = sps.size(); i < stack.sp_numbers.size(); ++i)
    sps.push_back(stack.sp_numbers[i]);
  meta["num_shots"] = stack.sp_numbers.size();
  meta["samples_per_shot"] = stack.rows;
  meta["window_ms"] = window_ms_;
  meta["dt_ms"] = dt_ms_;
  meta["num_channels"] = channels.size();
  meta["channels"] = channels;
  meta["total_shots"] = source(source_id).total_shots;
  meta["last_update"] = now_local_iso();
  meta["is_complete"] = false;
  meta["file_version"] = FILE_VERSION;
  stack.meta_is_ours = true;
}

void TraceStacker::_save_stack(long long source_id) {
  Source& s = source(source_id);
  if (!s.has_stacks) return;
  for (int f = 0; f < 3; ++f) {
    auto& stack = s.stacks[static_cast<std::size_t>(f)];
    if (!stack || stack->num_shots() == 0) continue;
    const std::string filter_type = FILTER_TYPES[static_cast<std::size_t>(f)];
    _write_columns(source_id, f, *stack);

    _update_meta(source_id, f, *stack);
    const TraceStackMeta& meta = stack->meta;

    const fs::path npy_path = stack_path(source_id, f);
    const auto known = std::find_if(s.filepaths.begin(), s.filepaths.end(),
                                    [&](const auto& p) { return p.first == f; });
    if (known == s.filepaths.end()) {
      if (s.filepaths.empty()) file_order_.push_back(source_id);
      s.filepaths.emplace_back(f, npy_path.string());
    }
    atomic_file::write(meta_path_of(npy_path), meta_text(meta), atomic_file::Sync::no_flush);

    const std::size_t num_shots = stack->sp_numbers.size();
    if (num_shots % 10 == 0 || num_shots <= 5)
      _log(fmt::format("Stack updated: source_{}_{} ({} shots, {} ch)", source_id, filter_type,
                       num_shots, meta["num_channels"].get<std::size_t>()));

    std::shared_ptr<const StackUpdatedCallback> callback;
    {
      std::lock_guard<std::mutex> g(callback_mutex_);
      callback = stack_updated_callback_;
    }
    if (callback) {
      try {
        (*callback)(source_id, filter_type, npy_path.string(), meta);
      } catch (const std::exception& e) {
        std::cout << "Error in stack update callback: " << e.what() << std::endl;
      } catch (...) {
        std::cout << "Error in stack update callback: unknown error" << std::endl;
      }
    }
  }
  s.dirty = false;
}

// ---- flushing ---------------------------------------------------------------------------

void TraceStacker::flush_all() {
  std::lock_guard<std::mutex> lock(_lock);
  const std::vector<long long> open = open_order_;
  for (long long id : open) {
    Source& s = source(id);
    if (s.current_shot.empty()) continue;
    _process_shot(id);
    _save_stack(id);
  }
  // Columns an earlier failed write left behind.
  for (long long id : stack_order_)
    if (source(id).dirty) _save_stack(id);

  for (long long id : file_order_) {
    Source& s = source(id);
    for (const auto& [f, npy_path] : s.filepaths) {
      // The session's stacks reach the disk before they are called complete.
      if (Fd fd{::open(npy_path.c_str(), O_RDONLY)}; fd.fd >= 0) ::fsync(fd.fd);
      const fs::path meta_path = meta_path_of(npy_path);
      if (!fs::exists(meta_path)) continue;
      std::string err;
      const auto text = read_file(meta_path, err);
      if (!text) throw std::runtime_error(err);
      TraceStackMeta meta = pyjson::loads(*text);
      if (!meta.is_object())
        throw std::runtime_error("the stack metadata " + meta_path.string() + " is not a record");
      meta["is_complete"] = true;
      meta["completed_at"] = now_local_iso();
      atomic_file::write(meta_path, meta_text(meta));
      Stack& stack = *s.stacks[static_cast<std::size_t>(f)];
      stack.meta = std::move(meta);
      stack.meta_is_ours = false;
    }
    _log(fmt::format("Final stacks saved for Source {} ({} total shots)", id, s.total_shots));
  }
}

// ---- listing and loading --------------------------------------------------------------------

std::vector<TraceStackFile> TraceStacker::get_stack_files(
    std::optional<long long> source_id, std::optional<std::string> filter_type) const {
  std::vector<TraceStackFile> out;
  for (const auto& e : fs::directory_iterator(temp_dir_)) {
    const std::string name = e.path().filename().string();
    if (!ends_with(name, ".npy")) continue;
    const fs::path meta_path = meta_path_of(e.path());
    std::error_code ec;
    if (!fs::exists(meta_path, ec)) continue;

    std::optional<Json> meta;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string err;
      const auto text = read_file(meta_path, err);
      if (!text) {
        if (attempt < 2) wait(0.1);
        continue;
      }
      if (!valid_utf8(*text)) break;  // not text: no retry helps
      const std::string trimmed = pyfmt::strip(*text);
      if (trimmed.empty()) continue;  // being written: try again at once
      meta = pyjson::try_loads(trimmed);
      if (meta) break;
    }
    if (!meta || !meta->is_object()) continue;  // JSON null is no metadata either

    std::optional<double> sid;
    if (const auto it = meta->find("source_id"); it != meta->end()) sid = pyjson::as_double(*it);
    std::string ftype = "all";
    if (const auto it = meta->find("filter_type"); it != meta->end())
      ftype = it->is_string() ? it->get<std::string>() : pyjson::dumps(*it);
    if (source_id && (!sid || *sid != static_cast<double>(*source_id))) continue;
    if (filter_type && *filter_type != ftype) continue;
    std::string last_update;
    if (const auto it = meta->find("last_update"); it != meta->end() && it->is_string())
      last_update = it->get<std::string>();
    out.push_back(TraceStackFile{e.path().string(), std::move(*meta), std::move(last_update),
                                 std::move(ftype)});
  }
  auto key = [](const TraceStackFile& f) {
    const auto it = f.meta.find("source_id");
    return it == f.meta.end() ? 0.0 : pyjson::as_double(*it).value_or(0.0);
  };
  std::stable_sort(out.begin(), out.end(), [&](const TraceStackFile& a, const TraceStackFile& b) {
    const double ka = key(a), kb = key(b);
    if (ka != kb) return ka < kb;
    return a.last_update < b.last_update;
  });
  return out;
}

std::optional<TraceStackFile> TraceStacker::get_latest_stack(
    std::optional<long long> source_id, std::optional<std::string> filter_type) const {
  auto files = get_stack_files(source_id, std::move(filter_type));
  if (files.empty()) return std::nullopt;
  return std::move(files.back());
}

std::optional<std::pair<npy::Array, TraceStackMeta>> TraceStacker::get_stack_data(
    long long source_id, const std::string& filter_type) {
  std::lock_guard<std::mutex> lock(_lock);
  const auto it = sources_.find(source_id);
  if (it == sources_.end()) return std::nullopt;
  const Source& s = it->second;
  for (const auto& [f, path] : s.filepaths) {
    if (FILTER_TYPES[static_cast<std::size_t>(f)] != filter_type) continue;
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    try {
      npy::Array array = npy::read_npy(path);
      const auto& stack = s.stacks[static_cast<std::size_t>(f)];
      return std::make_pair(std::move(array),
                            stack && stack->meta.is_object() ? stack->meta : Json::object());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::pair<npy::Array, TraceStackMeta> TraceStacker::load_stack(const fs::path& filepath) const {
  npy::Array array;
  try {
    array = npy::read_npy(filepath);
  } catch (const std::exception& e) {
    throw TraceStackError(std::string("Failed to load stack file: ") + e.what());
  }
  const fs::path meta_path = meta_path_of(filepath);
  for (int attempt = 0;; ++attempt) {
    std::string err;
    const auto text = read_file(meta_path, err);
    if (!text) {
      if (attempt >= 2) throw TraceStackError("Failed to load metadata: " + err);
      wait(0.1);
      continue;
    }
    std::string why;
    if (!valid_utf8(*text)) {
      why = "the file is not UTF-8 text";
    } else {
      try {
        return {std::move(array), pyjson::loads(*text)};
      } catch (const std::exception& e) {
        why = e.what();
      }
    }
    throw TraceStackError("Failed to parse metadata: " + meta_path.string() + " - " + why);
  }
}

// ---- clearing and status
// --------------------------------------------------------------------------

void TraceStacker::clear() {
  std::lock_guard<std::mutex> lock(_lock);
  if (fs::exists(temp_dir_)) {
    for (const auto& e : fs::directory_iterator(temp_dir_)) {
      const std::string name = e.path().filename().string();
      if (e.is_directory() && name.rfind(SESSION_PREFIX, 0) == 0)
        continue;  // earlier sessions stay
      fs::remove_all(e.path());
    }
  }
  // Everything but the channel lists goes.
  for (auto& [id, s] : sources_) {
    s.total_shots = 0;
    s.current_sp.reset();
    s.current_shot.clear();
    s.has_stacks = false;
    for (auto& stack : s.stacks) stack.reset();
    s.dirty = false;
    s.filepaths.clear();
  }
  stack_order_.clear();
  file_order_.clear();
  open_order_.clear();
  _log("Trace stacks cleared");
}

TraceStackerStatus TraceStacker::get_status() {
  std::lock_guard<std::mutex> lock(_lock);
  TraceStackerStatus st;
  st.sources = stack_order_;
  for (const auto& [id, s] : sources_) {
    if (s.total_shots > 0) st.total_shots[id] = s.total_shots;
    if (s.stacks[0]) st.pending_traces += static_cast<long long>(s.stacks[0]->num_shots());
    for (const auto& [f, path] : s.filepaths)
      st.source_files[id][FILTER_TYPES[static_cast<std::size_t>(f)]] = path;
    if (s.dirty) st.dirty_sources.push_back(id);
  }
  st.temp_dir = temp_dir_.string();
  return st;
}

std::map<long long, std::vector<long long>> TraceStacker::source_channel_lists() {
  std::lock_guard<std::mutex> lock(_lock);
  std::map<long long, std::vector<long long>> out;
  for (const auto& [id, s] : sources_)
    if (s.channels) out[id] = *s.channels;
  return out;
}

std::map<long long, std::map<std::string, std::string>> TraceStacker::source_filepath() {
  std::lock_guard<std::mutex> lock(_lock);
  std::map<long long, std::map<std::string, std::string>> out;
  for (const auto& [id, s] : sources_)
    for (const auto& [f, path] : s.filepaths)
      out[id][FILTER_TYPES[static_cast<std::size_t>(f)]] = path;
  return out;
}

std::map<long long, std::map<std::string, TraceStackMeta>> TraceStacker::source_metadata() {
  std::lock_guard<std::mutex> lock(_lock);
  std::map<long long, std::map<std::string, TraceStackMeta>> out;
  for (const auto& [id, s] : sources_)
    for (std::size_t f = 0; f < 3; ++f)
      if (s.stacks[f] && s.stacks[f]->meta.is_object())
        out[id][FILTER_TYPES[f]] = s.stacks[f]->meta;
  return out;
}

}  // namespace qv
