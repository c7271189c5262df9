// The automatic mode's settings, its lines root and its window side: every
// 5 s the window asks the pilot (the decision maker that says stop, start or
// wait) with a snapshot of what it knows, and carries the answer out. The
// pilot itself is an interface here; the window's half — the modal guard,
// the re-aiming on a new lines root, the hold-back of a failed start, the
// fault said once — is `AutoDriver`, which reaches the window only through
// its hooks, so it runs the same under a test's scripted pilot.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/pyjson.h"

namespace qv::auto_mode {

inline constexpr long long MAX_IDLE_MINUTES = 240;
inline constexpr long long DEFAULT_IDLE_MINUTES = 5;
inline constexpr const char* DEFAULT_LETTERS = "NPIR";
inline constexpr double RETRY_AFTER_S = 60.0;
inline constexpr int TICK_MS = 5000;

struct AutoConfig {
  bool enabled = false;
  long long idle_minutes = DEFAULT_IDLE_MINUTES;
  std::string letters = DEFAULT_LETTERS;
  Json to_json() const;
  bool operator==(const AutoConfig&) const = default;
};

// The stored `auto_run` over its defaults: only the three keys, quiet time
// rounded half to even and clamped into 1..240, letters A-Z upper-cased, each
// once. Never throws.
AutoConfig merged_config(const Json& stored);
// "NPIR" -> "N P I R" (normalised as merged_config).
std::string letters_text(const std::string& letters);
// "NPIR" -> "N, P, I or R".
std::string letters_words(const std::string& letters);
// The letter of a line-folder name (digits, one letter, digits), or nullopt.
std::optional<char> line_letter(const std::string& name);
// The folder that holds the line folders, from the folder box's text.
std::string lines_root(const std::string& folder_text);

// ---- what the pilot judges ---------------------------------------------------------------

struct FolderInfo {
  std::optional<long long> n_files;
  std::optional<std::string> direction;  // "asc", "desc"
  bool undecided = false;
};
struct Scan {
  bool ok = false;
  std::string root;
  std::map<std::string, FolderInfo> folders;
};
struct World {
  bool monitoring = false;
  std::string folder;
  long long processed = 0;
  std::optional<double> idle_s;
  bool report_busy = false;
  std::optional<Scan> scan;
};

inline constexpr const char* NONE = "none";
inline constexpr const char* STOP = "stop";
inline constexpr const char* START = "start";

struct Action {
  std::string kind = NONE;
  std::string folder;
  std::optional<std::string> direction;
  std::string reason;
};

// The decision maker.
class Pilot {
 public:
  virtual ~Pilot() = default;
  virtual Action decide(const World& world) = 0;
  virtual void on_started(const std::string& folder) = 0;
  virtual void on_stopped(const std::string& folder, long long n_files, bool manual) = 0;
  virtual std::set<std::string> skip_names() const = 0;
  // The number of line folders of its first complete look; none before it.
  virtual std::optional<std::size_t> baseline_size() const { return std::nullopt; }
  AutoConfig cfg;
};

// "AUTO · REPORT", "MONITORING · AUTO" or "AUTO · WAITING FOR A LINE".
std::string state_text(const World& world);

// ---- the window's half ----------------------------------------------------------------------

struct AutoHooks {
  std::function<bool()> modal_open;     // a modal dialog is open
  std::function<std::string()> root;    // the lines root of the folder box now
  std::function<void()> reaim_scanner;  // aim the scanner at the new root
  std::function<World(const std::optional<Scan>&)> world;
  std::function<void(const std::set<std::string>&)> set_skip;  // empty when no scanner
  std::function<void()> stop_line;                             // Stop with `auto` set
  std::function<void(const std::string&)> set_folder;
  std::function<std::string()> selected_direction;  // "asc" or "desc"
  std::function<void(const std::string&)> select_direction;
  std::function<bool()> start_line;  // Start with `auto` set; true when started
  std::function<void()> refresh_status;
  std::function<void(const std::string&)> log;
  std::function<double()> now;  // monotonic seconds
};

class AutoDriver {
 public:
  explicit AutoDriver(AutoHooks hooks) : h_(std::move(hooks)) {}

  // Switching on: a pilot, no scan, no hold-back, the fault may be said again.
  void arm(std::unique_ptr<Pilot> pilot);
  void disarm();
  bool armed() const { return pilot_ != nullptr; }
  Pilot* pilot() const { return pilot_.get(); }

  // A look of the scanner; dropped while the mode is off.
  void on_scanned(Scan scan);
  const std::optional<Scan>& scan() const { return scan_; }

  // One tick; the window's timer calls it every TICK_MS.
  void tick();

  bool report_busy = false;
  std::set<std::string> said;  // keys of notes said once ("fault", "sp_increment")
  double retry_after() const { return retry_after_; }

 private:
  void start(const Action& a);
  AutoHooks h_;
  std::unique_ptr<Pilot> pilot_;
  std::optional<Scan> scan_;
  double retry_after_ = 0.0;
};

}  // namespace qv::auto_mode
