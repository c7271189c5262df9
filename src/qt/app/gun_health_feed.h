// The session's gun health: the line accumulator and the drift watcher, fed
// from every stored shot's rows, their summaries and alarms queued to the
// project database every HEALTH_FLUSH_SHOTS counted shots and at Stop (and
// at close), and the providers that hand the tool windows what is held but
// not stored yet.
//
// GUI thread only: the accumulator and the watcher are fed from the
// header slot, and the providers are called by the tool windows there.
// The database calls only queue for the writer; nothing here waits.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/common/pyjson.h"
#include "core/qc/drift_qc.h"
#include "core/qc/gun_health.h"
#include "qt/app/window_ports.h"

namespace qv {

inline constexpr long long HEALTH_FLUSH_SHOTS = 100;

class GunHealthFeed {
 public:
  struct Context {
    std::function<FeedDatabase*()> db;  // none without a project
    std::function<void(const std::string&)> log;
    std::function<void()> update_qc_issues_label;
    // The current Source Configuration's guns; may throw (then: no map).
    std::function<drift_qc::HealthGunMap()> gun_map;
    // Naive ISO UTC text; the system clock when absent.
    std::function<std::string()> now_utc;
  };
  // (gun rows, line rows, drift events) of the session.
  using Live = std::tuple<std::vector<Json>, std::vector<Json>, std::vector<Json>>;

  explicit GunHealthFeed(Context ctx);

  drift_qc::DriftQcConfig _drift_config() const;
  std::optional<drift_qc::HealthGunMap> _health_gun_map() const;

  // Errors making the accumulator or the watcher reach the caller (Start).
  void _health_session_start();
  void _health_feed(const std::vector<Json>& rows);
  void _health_flush();
  void _health_session_stop();

  Live _health_live() const;
  std::vector<Json> _health_live_shots() const;
  std::vector<gun_health::Passport> _health_passports() const;

  // The watcher's open alarms; nullopt without a watcher (drift QC off or
  // no session yet).
  std::optional<long long> open_alarms() const;
  long long counted_shots() const { return _health_shots; }
  bool failed() const { return _health_failed; }

 private:
  Context ctx_;
  std::unique_ptr<gun_health::LineAccumulator> _line_acc;
  std::unique_ptr<drift_qc::DriftWatcher> _drift_watch;
  long long _health_shots = 0;
  bool _health_failed = false;
};

}  // namespace qv
