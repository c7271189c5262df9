#include "core/processing/fs_inventory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <filesystem>
#include <thread>
#include <unordered_set>

#include "core/common/atomic_file.h"
#include "core/common/pyfmt.h"
#include "core/common/pyjson.h"
#include "core/common/thread_name.h"

namespace qv::fs_inventory {

// ---- verdicts ---------------------------------------------------------------------

namespace {

struct NamedErrno {
  std::string_view name;
  int number;
};

// The names the classification knows, with this platform's numbers; a name the
// platform lacks is simply not in the table.
const std::vector<NamedErrno>& errno_table() {
  static const std::vector<NamedErrno> table = {
#ifdef ENOENT
      {"ENOENT", ENOENT},
#endif
#ifdef ENOTDIR
      {"ENOTDIR", ENOTDIR},
#endif
#ifdef ETIMEDOUT
      {"ETIMEDOUT", ETIMEDOUT},
#endif
#ifdef ESTALE
      {"ESTALE", ESTALE},
#endif
#ifdef EIO
      {"EIO", EIO},
#endif
#ifdef EAGAIN
      {"EAGAIN", EAGAIN},
#endif
#ifdef EBUSY
      {"EBUSY", EBUSY},
#endif
#ifdef EINTR
      {"EINTR", EINTR},
#endif
#ifdef EHOSTDOWN
      {"EHOSTDOWN", EHOSTDOWN},
#endif
#ifdef ENETDOWN
      {"ENETDOWN", ENETDOWN},
#endif
#ifdef ENETUNREACH
      {"ENETUNREACH", ENETUNREACH},
#endif
#ifdef EACCES
      {"EACCES", EACCES},
#endif
#ifdef EPERM
      {"EPERM", EPERM},
#endif
#ifdef ENAMETOOLONG
      {"ENAMETOOLONG", ENAMETOOLONG},
#endif
#ifdef ELOOP
      {"ELOOP", ELOOP},
#endif
  };
  return table;
}

bool contains(const std::set<int>& set, const std::optional<int>& n) {
  return n && set.count(*n) != 0;
}

}  // namespace

std::set<int> _errno_set(std::initializer_list<std::string_view> names) {
  std::set<int> out;
  for (std::string_view name : names) {
    for (const auto& e : errno_table()) {
      if (e.name == name) out.insert(e.number);
    }
  }
  return out;
}

const std::set<int>& _ABSENT_ERRNOS() {
  static const std::set<int> s = _errno_set({"ENOENT", "ENOTDIR"});
  return s;
}
const std::set<int>& _STALL_ERRNOS() {
  static const std::set<int> s = _errno_set({"ETIMEDOUT", "ESTALE", "EIO", "EAGAIN", "EBUSY",
                                             "EINTR", "EHOSTDOWN", "ENETDOWN", "ENETUNREACH"});
  return s;
}
const std::set<int>& _DENIED_ERRNOS() {
  static const std::set<int> s = _errno_set({"EACCES", "EPERM"});
  return s;
}
const std::set<int>& _PERMANENT_ERRNOS() {
  static const std::set<int> s = _errno_set({"ENAMETOOLONG", "ELOOP"});
  return s;
}

std::string classify_oserror(const OsError& exc, std::optional<std::string_view> platform) {
  const std::string_view plat = platform.value_or("darwin");
  if (exc.winerror && std::find(_STALL_WINERRORS.begin(), _STALL_WINERRORS.end(), *exc.winerror) !=
                          _STALL_WINERRORS.end()) {
    return std::string(STALL);
  }
  const auto& n = exc.errno_value;
  if (contains(_ABSENT_ERRNOS(), n)) return std::string(ABSENT);
  if (contains(_STALL_ERRNOS(), n)) return std::string(STALL);
  if (contains(_DENIED_ERRNOS(), n)) return std::string(plat == "win32" ? STALL : CONFIG);
  if (contains(_PERMANENT_ERRNOS(), n)) return std::string(PERMANENT);
  return std::string(STALL);
}

OsError os_error_of(const std::exception& e) {
  if (const auto* se = dynamic_cast<const std::system_error*>(&e)) {
    const auto& cat = se->code().category();
    if (cat == std::generic_category() || cat == std::system_category()) {
      return OsError{se->code().value(), std::nullopt};
    }
  }
  return OsError{};
}

// ---- bounded calls ------------------------------------------------------------------

namespace {

std::atomic<long long> g_leaked_probes{0};

// The program's one pool of probe threads. Made on first use and never
// destroyed: a thread blocked in the operating system at exit must not hold
// the exit up, so the threads are detached and the pool outlives them all.
class ProbePool {
 public:
  static constexpr int WORKERS = 2;

  static ProbePool& instance() {
    static ProbePool* pool = new ProbePool();
    return *pool;
  }

  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  ProbePool() {
    for (int i = 0; i < WORKERS; ++i) {
      std::thread([this, i] {
        const std::string name = "segd-fsprobe-" + std::to_string(i);
        name_this_thread(name.c_str());
        run();
      }).detach();
    }
  }

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();  // records its own outcome; never throws
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace

namespace detail {

bool run_bounded(const std::shared_ptr<PendingCall>& call, std::function<void()> job,
                 double timeout) {
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(std::isfinite(timeout) ? std::max(0.0, timeout) : 0.0));
  ProbePool::instance().submit(std::move(job));
  std::unique_lock lock(call->mutex);
  if (call->done_cv.wait_until(lock, deadline, [&] { return call->done; })) return true;
  g_leaked_probes.fetch_add(1);
  return false;
}

}  // namespace detail

long long leaked_probe_count() { return g_leaked_probes.load(); }

// ---- size and modification-time probes ------------------------------------------------

std::int64_t system_stat_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), path);
  return static_cast<std::int64_t>(st.st_size);
}

SizeProbe probe_size(const std::string& path, double timeout) {
  return probe_size(path, timeout, system_stat_size);
}

SizeProbe probe_size(const std::string& path, double timeout, StatSizeFn stat) {
  try {
    const std::int64_t size = _call_with_timeout([path, stat] { return stat(path); }, timeout);
    return SizeProbe{std::string(OK), size};
  } catch (const StallTimeout&) {
    return SizeProbe{std::string(UNKNOWN), std::nullopt};
  } catch (const std::system_error& e) {
    return SizeProbe{classify_oserror(os_error_of(e)), std::nullopt};
  }
}

std::optional<std::map<std::string, double>> probe_mtimes(const std::vector<std::string>& paths,
                                                          double timeout) {
  std::vector<std::string> own = paths;  // the pool thread gets its own copy
  try {
    return _call_with_timeout(
        [own = std::move(own)] {
          std::map<std::string, double> out;
          for (const auto& p : own) {
            struct stat st {};
            if (::stat(p.c_str(), &st) != 0)
              throw std::system_error(errno, std::generic_category(), p);
#if defined(__APPLE__)
            const auto& ts = st.st_mtimespec;
#else
            const auto& ts = st.st_mtim;
#endif
            out[p] = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
          }
          return out;
        },
        timeout);
  } catch (const StallTimeout&) {
    return std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// ---- bounded folder listings ----------------------------------------------------------

namespace {

class PosixDirectoryStream : public DirectoryStream {
 public:
  explicit PosixDirectoryStream(const std::string& folder) : dir_(::opendir(folder.c_str())) {
    if (dir_ == nullptr) throw std::system_error(errno, std::generic_category(), folder);
  }
  ~PosixDirectoryStream() override { ::closedir(dir_); }

  std::optional<std::string> next() override {
    errno = 0;
    const dirent* e = ::readdir(dir_);
    if (e == nullptr) {
      if (errno != 0) throw std::system_error(errno, std::generic_category(), "readdir");
      return std::nullopt;
    }
    return std::string(e->d_name);
  }

 private:
  DIR* dir_;
};

EntryKind posix_kind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A vanished entry or a dangling link is simply not a file.
    if (errno == ENOENT) return EntryKind::missing;
    throw std::system_error(errno, std::generic_category(), path);
  }
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::folder;
  return EntryKind::other;
}

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool ends_with_segd(const std::string& name) {
  if (name.size() < 5) return false;
  return pyfmt::lower(name.substr(name.size() - 5)) == ".segd";
}

template <class Keep>
RawScan raw_listing(const std::string& folder, const ListingOps& ops, Keep keep) {
  RawScan out;
  auto stream = ops.open(folder);  // a failure here leaves the listing
  for (;;) {
    std::optional<std::string> name;
    try {
      name = stream->next();
    } catch (const std::system_error& e) {
      out.errors.emplace_back(folder, classify_oserror(os_error_of(e)));
      out.partial = true;
      break;
    }
    if (!name) break;
    if (*name == "." || *name == "..") continue;
    const std::string path = join(folder, *name);
    try {
      if (keep(*name, ops.kind(path))) out.files.push_back(path);
    } catch (const std::system_error& e) {
      out.errors.emplace_back(path, classify_oserror(os_error_of(e)));
      out.partial = true;
    }
  }
  return out;
}

ScanResult bounded_scan(const std::string& folder, double timeout,
                        std::function<RawScan()> listing) {
  try {
    RawScan raw = _call_with_timeout(std::move(listing), timeout);
    ScanResult r;
    r.status = std::string(raw.partial ? PARTIAL : OK);
    r.files = std::move(raw.files);
    r.errors = std::move(raw.errors);
    return r;
  } catch (const StallTimeout&) {
    return ScanResult{std::string(UNAVAILABLE), {}, {{folder, std::string(STALL)}}};
  } catch (const std::system_error& e) {
    return ScanResult{std::string(UNAVAILABLE), {}, {{folder, classify_oserror(os_error_of(e))}}};
  }
}

}  // namespace

const ListingOps& system_listing_ops() {
  static const ListingOps ops{[](const std::string& folder) -> std::unique_ptr<DirectoryStream> {
                                return std::make_unique<PosixDirectoryStream>(folder);
                              },
                              posix_kind};
  return ops;
}

RawScan _raw_scan(const std::string& folder, const ListingOps& ops) {
  return raw_listing(folder, ops, [](const std::string& name, EntryKind kind) {
    return kind == EntryKind::file && ends_with_segd(name);
  });
}

RawScan _raw_subfolders(const std::string& parent, const ListingOps& ops) {
  return raw_listing(parent, ops,
                     [](const std::string&, EntryKind kind) { return kind == EntryKind::folder; });
}

ScanResult scan_segd_folder(const std::string& folder, double timeout, const ListingOps& ops) {
  // The pool thread gets its own copies: an abandoned listing outlives this call.
  return bounded_scan(folder, timeout, [folder, ops] { return _raw_scan(folder, ops); });
}

ScanResult scan_subfolders(const std::string& parent, double timeout, const ListingOps& ops) {
  return bounded_scan(parent, timeout, [parent, ops] { return _raw_subfolders(parent, ops); });
}

// ---- file inventory -------------------------------------------------------------------

double next_delay(long long attempts) {
  const long long i = std::clamp<long long>(attempts, 0, _BACKOFF.size() - 1);
  return _BACKOFF[static_cast<std::size_t>(i)];
}

InventoryClock InventoryClock::system() {
  return InventoryClock{
      [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      },
      [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }};
}

template <class V>
V* FileInventory::OrderedMap<V>::find(const std::string& key) {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second->second;
}

template <class V>
const V* FileInventory::OrderedMap<V>::find(const std::string& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second->second;
}

template <class V>
void FileInventory::OrderedMap<V>::set(const std::string& key, V value) {
  if (V* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  items_.emplace_back(key, std::move(value));
  index_.emplace(key, std::prev(items_.end()));
}

template <class V>
bool FileInventory::OrderedMap<V>::erase(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  items_.erase(it->second);
  index_.erase(it);
  return true;
}

template <class V>
void FileInventory::OrderedMap<V>::clear() {
  items_.clear();
  index_.clear();
}

FileInventory::FileInventory(InventoryClock clock) : clock_(std::move(clock)) {}

std::size_t FileInventory::size() const {
  std::lock_guard lock(mutex_);
  return states_.size();
}

std::vector<std::string> FileInventory::paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(states_.size());
  for (const auto& [path, state] : states_.items()) out.push_back(path);
  return out;
}

std::optional<std::string> FileInventory::state_of(const std::string& path) const {
  std::lock_guard lock(mutex_);
  if (const auto* s = states_.find(path)) return *s;
  return std::nullopt;
}

std::vector<std::string> FileInventory::reconcile(const ScanResult& res) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> added;
  for (const auto& path : res.files) {
    if (states_.find(path) == nullptr) {
      states_.set(path, std::string(SEEN));
      added.push_back(path);
    }
  }
  if (!res.trustworthy()) return added;
  const std::unordered_set<std::string> listed(res.files.begin(), res.files.end());
  std::vector<std::string> gone;
  for (const auto& [path, state] : states_.items()) {
    if (listed.count(path) == 0) gone.push_back(path);
  }
  for (const auto& path : gone) {
    states_.erase(path);
    failed_.erase(path);
  }
  return added;
}

void FileInventory::mark_ingested(const std::string& path) {
  std::lock_guard lock(mutex_);
  states_.set(path, std::string(INGESTED));
  failed_.erase(path);
}

void FileInventory::mark_failed(const std::string& path, std::string_view verdict,
                                std::optional<double> sp, std::optional<std::string> line_name,
                                std::optional<double> now) {
  const double wall = now ? *now : clock_.wall();
  const double steady = clock_.steady();
  std::lock_guard lock(mutex_);
  const Failure* previous = failed_.find(path);
  const long long attempts = previous ? previous->record.attempts + 1 : 1;
  const double delay = next_delay(attempts - 1);
  Failure f;
  f.record.verdict = std::string(verdict);
  f.record.attempts = attempts;
  f.record.next_due = wall + delay;
  f.record.sp = sp ? sp : (previous ? previous->record.sp : std::nullopt);
  f.record.line_name =
      line_name ? line_name : (previous ? previous->record.line_name : std::nullopt);
  f.steady_due = steady + delay;
  states_.set(path, std::string(FAILED));
  failed_.set(path, std::move(f));
}

bool FileInventory::due(const std::string& path, std::optional<double> now) const {
  std::lock_guard lock(mutex_);
  const Failure* f = failed_.find(path);
  if (f == nullptr) return true;
  if (now) return *now >= f->record.next_due;
  return clock_.steady() >= f->steady_due;
}

void FileInventory::clear_failure(const std::string& path) {
  std::lock_guard lock(mutex_);
  failed_.erase(path);
  if (std::string* s = states_.find(path); s != nullptr && *s == FAILED) *s = std::string(SEEN);
}

void FileInventory::reset_backoff(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (Failure* f = failed_.find(path)) {
    f->record.attempts = 0;
    f->record.next_due = 0.0;
    f->steady_due = -INFINITY;
  }
}

std::vector<std::string> FileInventory::not_ingested() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [path, state] : states_.items()) {
    if (state != INGESTED) out.push_back(path);
  }
  return out;
}

std::vector<FailedEntry> FileInventory::failed_entries() const {
  std::lock_guard lock(mutex_);
  std::vector<FailedEntry> out;
  out.reserve(failed_.size());
  for (const auto& [path, f] : failed_.items()) {
    FailedEntry e;
    static_cast<FailureRecord&>(e) = f.record;
    e.path = path;
    out.push_back(std::move(e));
  }
  return out;
}

std::string FileInventory::side_file_text() const {
  Json doc = Json::object();
  std::lock_guard lock(mutex_);
  Json states = Json::object();
  for (const auto& [path, state] : states_.items()) pyjson::append_new_key(states, path, state);
  Json failed = Json::object();
  for (const auto& [path, f] : failed_.items()) {
    Json rec = Json::object();
    rec["verdict"] = f.record.verdict;
    rec["attempts"] = f.record.attempts;
    rec["next_due"] = f.record.next_due;
    rec["sp"] = f.record.sp ? Json(*f.record.sp) : Json();
    rec["line_name"] = f.record.line_name ? Json(*f.record.line_name) : Json();
    pyjson::append_new_key(failed, path, std::move(rec));
  }
  doc["version"] = _SIDECAR_VERSION;
  doc["states"] = std::move(states);
  doc["failed"] = std::move(failed);
  return pyjson::dumps(doc);
}

bool FileInventory::save(const std::string& folder) const {
  if (folder.empty()) return false;
  // Two saves never share the temporary file, and the later snapshot is the
  // one written last; the file work does not hold up the other operations.
  std::lock_guard save_lock(save_mutex_);
  const std::string text = side_file_text();
  try {
    atomic_file::write(std::filesystem::path(folder) / std::string(SIDECAR_NAME), text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

bool is_state_text(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s == SEEN || s == INGESTED || s == FAILED;
}

// One stored failure record; none when a field is missing or of another type.
std::optional<FailureRecord> read_record(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  const auto verdict = v.find("verdict");
  const auto attempts = v.find("attempts");
  const auto next_due = v.find("next_due");
  const auto sp = v.find("sp");
  const auto line = v.find("line_name");
  if (verdict == v.end() || !verdict->is_string()) return std::nullopt;
  if (attempts == v.end() || !attempts->is_number_integer()) return std::nullopt;
  if (next_due == v.end() || !next_due->is_number() || !std::isfinite(next_due->get<double>()))
    return std::nullopt;
  if (sp == v.end() || !(sp->is_null() || sp->is_number())) return std::nullopt;
  if (line == v.end() || !(line->is_null() || line->is_string())) return std::nullopt;
  FailureRecord r;
  r.verdict = verdict->get<std::string>();
  r.attempts = attempts->get<long long>();
  r.next_due = next_due->get<double>();
  if (!sp->is_null()) r.sp = sp->get<double>();
  if (!line->is_null()) r.line_name = line->get<std::string>();
  return r;
}

bool empty_member(const Json& v) {
  return v.is_null() || (v.is_object() && v.empty()) || (v.is_array() && v.empty()) ||
         (v.is_string() && v.get<std::string>().empty()) || (v.is_boolean() && !v.get<bool>()) ||
         (v.is_number() && v.get<double>() == 0.0);
}

}  // namespace

std::unique_ptr<FileInventory> FileInventory::load(const std::string& folder,
                                                   InventoryClock clock) {
  const auto path = std::filesystem::path(folder) / std::string(SIDECAR_NAME);
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::make_unique<FileInventory>(clock);
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::make_unique<FileInventory>(clock);
  return from_side_file(text, clock);
}

std::unique_ptr<FileInventory> FileInventory::from_side_file(std::string_view text,
                                                             InventoryClock clock) {
  auto inv = std::make_unique<FileInventory>(clock);
  const auto parsed = pyjson::try_loads(text);
  if (!parsed || !parsed->is_object()) return inv;
  const Json& doc = *parsed;
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_number() || version->get<double>() != _SIDECAR_VERSION)
    return inv;
  const Json states = doc.contains("states") ? doc["states"] : Json();
  const Json failed = doc.contains("failed") ? doc["failed"] : Json();
  if (!empty_member(states) && !states.is_object()) return inv;
  if (!empty_member(failed) && !failed.is_object()) return inv;

  const double wall = clock.wall();
  const double steady = clock.steady();
  // A path keeps a failure record exactly when it is FAILED: records that do
  // not fit are dropped, a failed path without a record is SEEN again.
  if (states.is_object()) {
    for (const auto& [p, s] : states.items()) {
      if (is_state_text(s)) inv->states_.set(p, s.get<std::string>());
    }
  }
  if (failed.is_object()) {
    for (const auto& [p, v] : failed.items()) {
      const std::string* s = inv->states_.find(p);
      if (s == nullptr || *s != FAILED) continue;
      if (auto r = read_record(v)) {
        // The stored retry time is wall-clock; in this session it counts on
        // the steady clock, never more than the longest back-off away.
        const double wait = std::clamp(r->next_due - wall, 0.0, _BACKOFF.back());
        inv->failed_.set(p, Failure{std::move(*r), steady + wait});
      }
    }
  }
  for (auto& [p, s] : inv->states_.items()) {
    if (s == FAILED && inv->failed_.find(p) == nullptr) s = std::string(SEEN);
  }
  return inv;
}

}  // namespace qv::fs_inventory
