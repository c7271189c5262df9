#include "qt/app/gun_health_feed.h"

#include <map>
#include <set>

#include "core/app/uncaught.h"
#include "core/common/timefmt.h"

namespace qv {

namespace {

// A row of the shot itself, not of one of its guns.
bool shot_level(const Json& row) {
  const auto it = row.find("gun_number");
  if (it == row.end() || it->is_null()) return true;
  return it->is_number() && it->get<double>() == 0.0;
}

std::vector<Json> event_records(const std::vector<std::shared_ptr<drift_qc::DriftEvent>>& events) {
  std::vector<Json> out;
  out.reserve(events.size());
  for (const auto& e : events) out.push_back(e->to_json());
  return out;
}

}  // namespace

GunHealthFeed::GunHealthFeed(Context ctx) : ctx_(std::move(ctx)) {
  if (!ctx_.now_utc) ctx_.now_utc = [] { return timefmt::utc_iso_now(); };
}

drift_qc::DriftQcConfig GunHealthFeed::_drift_config() const {
  Json stored;
  try {
    if (FeedDatabase* db = ctx_.db ? ctx_.db() : nullptr) stored = db->get_setting("drift_qc");
  } catch (...) {
    stored = Json();
  }
  return drift_qc::merged_config(stored);
}

std::optional<drift_qc::HealthGunMap> GunHealthFeed::_health_gun_map() const {
  if (!ctx_.gun_map) return std::nullopt;
  try {
    return ctx_.gun_map();
  } catch (...) {
    return std::nullopt;
  }
}

void GunHealthFeed::_health_session_start() {
  _health_shots = 0;
  _health_failed = false;
  const auto gun_map = _health_gun_map();
  _line_acc = gun_map ? std::make_unique<gun_health::LineAccumulator>(*gun_map)
                      : std::make_unique<gun_health::LineAccumulator>();
  _drift_watch.reset();
  const drift_qc::DriftQcConfig cfg = _drift_config();
  if (cfg.enabled) {
    _drift_watch = gun_map ? std::make_unique<drift_qc::DriftWatcher>(cfg.to_json(), *gun_map)
                           : std::make_unique<drift_qc::DriftWatcher>(cfg.to_json());
  }
}

void GunHealthFeed::_health_feed(const std::vector<Json>& rows) {
  if (_health_failed) return;
  try {
    if (_line_acc) {
      _line_acc->add_rows(rows);
      bool counted = false;
      for (const Json& r : rows) counted = counted || shot_level(r);
      // The flush comes before the watcher sees this shot, so it stores the
      // alarms as they stood before it.
      if (counted && ++_health_shots % HEALTH_FLUSH_SHOTS == 0) _health_flush();
    }
    if (!_drift_watch) return;
    const auto changes = _drift_watch->add_rows(rows);
    FeedDatabase* db = ctx_.db ? ctx_.db() : nullptr;
    for (const auto& [kind, event] : changes) {
      if (db) db->store_drift_event(event->to_json());
      ctx_.log((kind == drift_qc::OPEN ? "📉 Drift: " : "📉 Drift ended: ") +
               drift_qc::describe(*event));
    }
    if (!changes.empty() && ctx_.update_qc_issues_label) ctx_.update_qc_issues_label();
  } catch (...) {
    _health_failed = true;
    ctx_.log("Gun health and drift checks stopped after an error: " +
             uncaught::message_of(std::current_exception()));
  }
}

void GunHealthFeed::_health_flush() {
  FeedDatabase* db = ctx_.db ? ctx_.db() : nullptr;
  if (!db || !_line_acc) return;
  auto [gun_rows, line_rows, events] = _health_live();
  if (!gun_rows.empty() || !line_rows.empty()) {
    const std::string now = ctx_.now_utc();
    for (Json& r : gun_rows) r["updated_utc"] = now;
    for (Json& r : line_rows) r["updated_utc"] = now;
    db->store_line_history(gun_rows, line_rows);
  }
  const std::vector<Json> briefs = _line_acc->shot_records(std::nullopt, true, true);
  if (!briefs.empty()) db->store_shot_briefs(briefs);
  for (const Json& e : events) {
    if (pyjson::get_string(e, "state", "") == drift_qc::OPEN) db->store_drift_event(e);
  }
}

void GunHealthFeed::_health_session_stop() {
  try {
    _health_flush();
    const long long open = open_alarms().value_or(0);
    if (open > 0) {
      ctx_.log("📉 " + std::to_string(open) +
               " drift alarm(s) still open at Stop - see 🩺 Gun Health.");
    }
  } catch (...) {
    ctx_.log("Line summaries not stored: " + uncaught::message_of(std::current_exception()));
  }
}

GunHealthFeed::Live GunHealthFeed::_health_live() const {
  std::vector<Json> events =
      _drift_watch ? event_records(_drift_watch->events()) : std::vector<Json>{};
  if (!_line_acc) return {{}, {}, std::move(events)};
  std::map<std::string, long long> counts;
  for (const Json& e : events) ++counts[pyjson::get_string(e, "line_name", "")];
  return {_line_acc->gun_records(), _line_acc->line_records(std::nullopt, "", &counts),
          std::move(events)};
}

std::vector<Json> GunHealthFeed::_health_live_shots() const {
  return _line_acc ? _line_acc->shot_records() : std::vector<Json>{};
}

std::vector<gun_health::Passport> GunHealthFeed::_health_passports() const {
  FeedDatabase* db = ctx_.db ? ctx_.db() : nullptr;
  if (!db) return {};
  const auto [live_guns, live_lines, live_events] = _health_live();
  const std::set<std::string> excluded = db->excluded_lines();
  static constexpr std::array<std::string_view, 1> EVENT_KEY = {"id"};
  const auto merged = [&](const std::vector<Json>& stored, const std::vector<Json>& live,
                          std::span<const std::string_view> key) {
    return gun_health::without_lines(gun_health::_merge(stored, live, key), excluded);
  };
  const std::vector<Json> guns = merged(db->gun_line_stats(), live_guns, gun_health::GUN_ROW_KEY);
  const std::vector<Json> lines =
      merged(db->line_summaries(), live_lines, gun_health::LINE_ROW_KEY);
  const std::vector<Json> drift = merged(db->drift_events(), live_events, EVENT_KEY);
  return gun_health::assess_all(guns, lines, drift, db->bbt_history());
}

std::optional<long long> GunHealthFeed::open_alarms() const {
  if (!_drift_watch) return std::nullopt;
  return static_cast<long long>(_drift_watch->open_events().size());
}

}  // namespace qv
