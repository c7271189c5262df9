// Watch your neighbours, the main window's side: the switch and its project
// setting, a fresh watcher per activation, the tick that hands the watcher
// the similarity rows published since its last look (one row per shot and
// panel, in order) and logs each transition, and what the display shows of
// the watcher (outlines, the alarm bar, the sound, the QC counter) and the
// operator's two answers.
//
// The rule itself (the watcher), its hydrophone layout and its wording are a
// component of their own, given as `NeighbourComponent`; without it the check
// is absent. The tick never fails: a fault is said once and the check rests
// until the next activation. GUI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/pyjson.h"
#include "core/processing/file_processor.h"

namespace qv::neighbour_watch {

// The project setting "neighbour_watch", always complete.
struct NeighbourWatchConfig {
  bool enabled = false;
  long long lookback_shots = 5;
  long long listen_shots = 5;
  long long share_pct = 50;
  bool sound = true;
  bool operator==(const NeighbourWatchConfig&) const = default;
  // The five keys in their stored order.
  Json to_json() const;
};

inline constexpr long long MAX_SHOTS = 50;
inline constexpr long long MAX_SHARE_PCT = 100;

// Any stored value as a complete, valid record: a map's "enabled" and "sound"
// as truth values, each number read as a real, rounded half to even and
// clamped to 1..50 (shots) or 1..100 (share); anything else the defaults.
NeighbourWatchConfig merged_config(const Json& stored);

inline constexpr const char* NOTE = "note";
inline constexpr const char* ALARM = "alarm";
inline constexpr const char* ENDED = "ended";
inline constexpr const char* SPREAD = "spread";

// One list per active sub-array, each a list of clusters (NFH channels) in
// gun order.
using HydrophoneLayout = std::vector<std::vector<std::vector<long long>>>;

// One run of trouble on one panel.
struct Event {
  long long id = 0;
  long long panel = 0;       // the nav mask
  std::string state = NOTE;  // NOTE or ALARM
  bool noticed = false;
  bool acknowledged = false;
  long long onset_index = 0;  // first and last shot, from the session's start
  long long last_index = 0;
  // The event's hydrophones: for a note the suspects, for an alarm the
  // suspects and the neighbours that changed with them.
  std::vector<long long> hydrophones;
  // Their row indices within `channels`, ascending.
  std::vector<long long> rows(const std::vector<long long>& channels) const;
};

struct WatchStep {
  std::string kind;  // NOTE, ALARM, SPREAD or ENDED
  Event event;
  bool escalated = false;
};

// The rule: fed one shot of one panel at a time.
class Watcher {
 public:
  virtual ~Watcher() = default;
  virtual NeighbourWatchConfig& cfg() = 0;
  // Raised whenever something on view changes.
  virtual long long stamp() const = 0;
  virtual bool has_layout(long long panel) const = 0;
  virtual void set_layout(long long panel, const HydrophoneLayout& layout,
                          const std::vector<long long>& channels) = 0;
  virtual std::vector<long long> channels(long long panel) const = 0;
  virtual std::vector<WatchStep> add_shot(long long panel, long long index,
                                          std::optional<double> sp, const std::vector<float>& row,
                                          double low_limit, const std::string& name) = 0;
  // Oldest first.
  virtual std::vector<Event> events() const = 0;
  virtual std::vector<Event> unacknowledged() const = 0;
  virtual std::vector<Event> calling() const = 0;
  // Answer every calling (notice) or unacknowledged (acknowledge) alarm;
  // how many.
  virtual int notice() = 0;
  virtual int acknowledge() = 0;
};

// The neighbour-watch component: the watcher, the layout of one source's
// record of the source configuration, and the one-line description of an
// event for the alarm bar and the log.
struct NeighbourComponent {
  std::function<std::unique_ptr<Watcher>(const NeighbourWatchConfig&)> make_watcher;
  std::function<HydrophoneLayout(const Json& source)> layout_from_source_config;
  std::function<std::string(const Event&, const std::string& source_name, double low_limit)>
      describe;
};

// What the display shows of the watcher.
struct Display {
  // Nav mask -> list of areas {"rows", "start", "end", "style", "steam"}.
  std::map<long long, Json> areas;
  bool bar_visible = false;
  std::string label;  // "⚠ …" or "Noticed - …"
  bool noticed_visible = false;
  bool sound = false;
  std::optional<long long> unacknowledged;  // the QC counter, with a watcher
};

class NeighbourCheck {
 public:
  struct Hooks {
    // The project database's setting; none without a project database. May throw.
    std::function<bool()> has_db;
    std::function<Json()> read_setting;
    std::function<void(const Json&)> write_setting;
    // The worker's published rows after the counts given. May throw.
    std::function<std::vector<std::pair<long long, NewSimilarityRows>>(
        const std::map<long long, std::optional<long long>>&)>
        rows_since;
    // One source's record of the source configuration (null: none). May throw.
    std::function<Json(long long source_id)> source_record;
    std::function<std::string(long long mask)> source_name;
    std::function<double()> vmin;
    std::function<void(const std::string&)> log;
    // Refreshes the display from display().
    std::function<void()> show;
  };

  // `component` none: the check is not part of the program.
  NeighbourCheck(std::optional<NeighbourComponent> component, Hooks hooks);

  bool available() const { return component_.has_value(); }
  NeighbourWatchConfig _neighbour_config() const;
  // Sets the switch from the project's setting (without its slot: nothing
  // saved or logged), then the check follows it. Absent: nothing.
  void restore(const std::function<void(bool on)>& set_switch);
  void on_toggled(bool checked);
  void _neighbours_activate(bool from_now = true);
  void _neighbours_deactivate();
  void _neighbours_session_start(bool switch_on);
  void _neighbours_tick();
  HydrophoneLayout _neighbour_layout(std::optional<long long> source_id) const;
  void _neighbours_log(const WatchStep& step, const std::string& name, double limit) const;
  void on_noticed();
  void on_ignore();

  Display display() const;

  Watcher* watcher() const { return watch_.get(); }
  const std::map<long long, long long>& seen() const { return seen_; }
  long long stamp_shown() const { return stamp_; }
  bool failed() const { return failed_; }

 private:
  void tick_once(bool may_restart);

  std::optional<NeighbourComponent> component_;
  Hooks h_;
  std::unique_ptr<Watcher> watch_;
  std::map<long long, long long> seen_;
  long long stamp_ = -1;
  bool failed_ = false;
};

}  // namespace qv::neighbour_watch
