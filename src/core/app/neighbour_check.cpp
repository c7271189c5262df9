#include "core/app/neighbour_check.h"

#include <algorithm>
#include <cmath>

#include "core/app/uncaught.h"

namespace qv::neighbour_watch {

namespace {

std::optional<long long> bounded(const Json& stored, const char* key, long long bound) {
  if (!stored.contains(key)) return std::nullopt;
  const auto v = pyjson::py_float(stored.at(key));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  const double r = std::nearbyint(*v);  // halves to the even neighbour
  return static_cast<long long>(std::clamp(r, 1.0, static_cast<double>(bound)));
}

std::string error_text(const std::exception& e) { return e.what(); }

}  // namespace

Json NeighbourWatchConfig::to_json() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["lookback_shots"] = lookback_shots;
  j["listen_shots"] = listen_shots;
  j["share_pct"] = share_pct;
  j["sound"] = sound;
  return j;
}

NeighbourWatchConfig merged_config(const Json& stored) {
  NeighbourWatchConfig c;
  if (!stored.is_object()) return c;
  c.enabled = stored.contains("enabled") && pyjson::truthy(stored.at("enabled"));
  c.sound = !stored.contains("sound") || pyjson::truthy(stored.at("sound"));
  if (auto v = bounded(stored, "lookback_shots", MAX_SHOTS)) c.lookback_shots = *v;
  if (auto v = bounded(stored, "listen_shots", MAX_SHOTS)) c.listen_shots = *v;
  if (auto v = bounded(stored, "share_pct", MAX_SHARE_PCT)) c.share_pct = *v;
  return c;
}

std::vector<long long> Event::rows(const std::vector<long long>& channels) const {
  std::vector<long long> out;
  for (std::size_t i = 0; i < channels.size(); ++i)
    if (std::find(hydrophones.begin(), hydrophones.end(), channels[i]) != hydrophones.end())
      out.push_back(static_cast<long long>(i));
  return out;
}

NeighbourCheck::NeighbourCheck(std::optional<NeighbourComponent> component, Hooks hooks)
    : component_(std::move(component)), h_(std::move(hooks)) {}

NeighbourWatchConfig NeighbourCheck::_neighbour_config() const {
  Json stored;
  if (h_.has_db && h_.has_db()) {
    try {
      stored = h_.read_setting();
    } catch (const std::exception&) {
      stored = Json();  // an unreadable setting counts as none
    }
  }
  return merged_config(stored);
}

void NeighbourCheck::restore(const std::function<void(bool)>& set_switch) {
  if (!available()) return;
  const bool on = _neighbour_config().enabled;
  set_switch(on);
  if (on)
    _neighbours_activate(true);
  else
    _neighbours_deactivate();
}

void NeighbourCheck::on_toggled(bool checked) {
  if (!available()) return;
  if (h_.has_db && h_.has_db()) {
    try {
      NeighbourWatchConfig cfg = _neighbour_config();
      cfg.enabled = checked;
      h_.write_setting(cfg.to_json());
    } catch (const std::exception& e) {
      h_.log("Could not save the Watch your neighbours setting: " + error_text(e));
    }
  }
  if (checked) {
    _neighbours_activate(true);
    h_.log("\U0001F441 Watch your neighbours ON - checking from the next shot.");
  } else {
    _neighbours_deactivate();
    h_.log("Watch your neighbours OFF.");
  }
}

void NeighbourCheck::_neighbours_activate(bool from_now) {
  failed_ = false;
  seen_.clear();
  stamp_ = -1;
  try {
    watch_ = component_->make_watcher(_neighbour_config());
    if (from_now) {
      for (const auto& [mask, part] : h_.rows_since({})) seen_[mask] = part.n_files;
    }
  } catch (const std::exception& e) {
    watch_.reset();
    seen_.clear();
    h_.log("Watch your neighbours unavailable: " + error_text(e));
  }
  h_.show();
}

void NeighbourCheck::_neighbours_deactivate() {
  watch_.reset();
  seen_.clear();
  h_.show();
}

void NeighbourCheck::_neighbours_session_start(bool switch_on) {
  if (available() && switch_on)
    _neighbours_activate(false);
  else
    _neighbours_deactivate();
}

HydrophoneLayout NeighbourCheck::_neighbour_layout(std::optional<long long> source_id) const {
  Json src;
  try {
    if (!source_id) return {};
    src = h_.source_record(*source_id);
  } catch (const std::exception&) {
    return {};
  }
  if (src.is_null() || (src.is_object() && src.empty())) return {};
  return component_->layout_from_source_config(src);
}

void NeighbourCheck::_neighbours_log(const WatchStep& step, const std::string& name,
                                     double limit) const {
  const std::string text = component_->describe(step.event, name, limit);
  if (step.kind == ALARM)
    h_.log("\u26A0\uFE0F Neighbours alarm - " + text);
  else if (step.kind == NOTE)
    h_.log("\U0001F441 Neighbours note - " + text);
  else if (step.kind == SPREAD)
    h_.log("\u26A0\uFE0F Neighbours alarm spreading - " + text);
  else
    h_.log("\U0001F441 Neighbours: ended - " + text);
}

void NeighbourCheck::_neighbours_tick() { tick_once(true); }

void NeighbourCheck::tick_once(bool may_restart) {
  Watcher* watch = watch_.get();
  if (!watch || failed_) return;
  try {
    const double limit = h_.vmin();
    std::map<long long, std::optional<long long>> seen;
    for (const auto& [mask, n] : seen_) seen[mask] = n;
    const auto parts = h_.rows_since(seen);
    for (const auto& [mask_id, part] : parts) {
      const auto it = seen_.find(mask_id);
      const long long had = it == seen_.end() ? 0 : it->second;
      if (part.start < had && may_restart) {
        // The worker's results went back: a new session emptied them.
        _neighbours_activate(false);
        tick_once(false);
        return;
      }
      if (!watch->has_layout(mask_id))
        watch->set_layout(mask_id, _neighbour_layout(part.source_id), part.channels);
      const std::string name = h_.source_name(mask_id);
      for (std::size_t k = 0; k < part.rows.size(); ++k) {
        const std::optional<double> sp =
            k < part.shot_points.size() ? part.shot_points[k] : std::nullopt;
        const std::vector<float> empty;
        const std::vector<float>& row = part.rows[k] ? *part.rows[k] : empty;
        for (const WatchStep& step :
             watch->add_shot(mask_id, part.start + static_cast<long long>(k), sp, row, limit, name))
          _neighbours_log(step, name, limit);
      }
      seen_[mask_id] = part.n_files;
    }
    if (watch->stamp() != stamp_) {
      stamp_ = watch->stamp();
      h_.show();
    }
  } catch (const std::exception& e) {
    failed_ = true;
    h_.log("Watch your neighbours switched off after an error: " +
           uncaught::type_name(std::current_exception()) + ": " + error_text(e));
  }
}

void NeighbourCheck::on_noticed() {
  Watcher* watch = watch_.get();
  if (!watch) return;
  if (watch->notice() > 0)
    h_.log("Neighbours alarm noticed - still monitoring; it calls again only if it spreads.");
  stamp_ = watch->stamp();
  h_.show();
}

void NeighbourCheck::on_ignore() {
  Watcher* watch = watch_.get();
  if (!watch) return;
  if (watch->acknowledge() > 0)
    h_.log("Neighbours alarm ignored - silent until the next new event.");
  stamp_ = watch->stamp();
  h_.show();
}

Display NeighbourCheck::display() const {
  Display d;
  Watcher* watch = watch_.get();
  if (!watch) return d;
  for (const Event& ev : watch->events()) {
    const std::string style = ev.state == NOTE ? "note" : ev.acknowledged ? "ignored" : "alarm";
    Json area = Json::object();
    Json rows = Json::array();
    for (long long r : ev.rows(watch->channels(ev.panel))) rows.push_back(r);
    area["rows"] = rows;
    area["start"] = ev.onset_index;
    area["end"] = ev.last_index;
    area["style"] = style;
    area["steam"] = style == "alarm" && !ev.noticed;
    Json& list = d.areas[ev.panel];
    if (!list.is_array()) list = Json::array();
    list.push_back(area);
  }
  const auto alarms = watch->unacknowledged();
  const auto calling = watch->calling();
  d.unacknowledged = static_cast<long long>(alarms.size());
  if (!alarms.empty()) {
    const Event& shown = calling.empty() ? alarms.back() : calling.back();
    std::string text = component_->describe(shown, h_.source_name(shown.panel), h_.vmin());
    if (alarms.size() > 1) text += "   (+" + std::to_string(alarms.size() - 1) + " more)";
    d.label = (calling.empty() ? "Noticed - " : "\u26A0 ") + text;
    d.bar_visible = true;
    d.noticed_visible = !calling.empty();
  }
  d.sound = !calling.empty() && watch->cfg().sound;
  return d;
}

}  // namespace qv::neighbour_watch
