// Drift series, the drift watcher and the sentence of a drift event.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/common/pyfmt.h"
#include "core/config/line_naming.h"
#include "core/qc/drift_qc.h"

namespace qv::drift_qc {

namespace {

std::string sp_repr(const std::optional<double>& sp) {
  return sp ? pyfmt::repr_float(*sp) : std::string("None");
}

std::optional<double> pct_of(double shift, const std::optional<double>& tol) {
  if (!tol || *tol == 0.0) return std::nullopt;
  return pyfmt::round_to(std::fabs(shift) / *tol * 100.0, 1);
}

}  // namespace

// ---- series -------------------------------------------------------------------------------------

Series::Series(const DriftQcConfig& cfg, std::string_view metric) : cfg_(cfg), metric_(metric) {}

double Series::ewma_limit() const {
  return cfg_.L * sigma_.value_or(0.0) * std::sqrt(cfg_.lam / (2.0 - cfg_.lam));
}

double Series::_threshold(std::optional<double> tol) const {
  const double material =
      tol && *tol != 0.0 ? cfg_.min_fraction * *tol : 3.0 * sigma_.value_or(0.0);
  return std::max(ewma_limit(), material);
}

std::pair<std::optional<std::string_view>, double> Series::add(double x,
                                                               std::optional<double> tol) {
  if (!mu_) {
    base_.push_back(x);
    if (static_cast<long long>(base_.size()) >= cfg_.baseline_shots) {
      const double mu = pyfmt::median(base_);
      std::vector<double> dev;
      dev.reserve(base_.size());
      for (double b : base_) dev.push_back(std::fabs(b - mu));
      mu_ = mu;
      sigma_ = std::max(1.4826 * pyfmt::median(std::move(dev)), sigma_floor(metric_).value_or(0.0));
      z_ = mu;
      base_.clear();
      base_.shrink_to_fit();
    }
    // The reading that completes the baseline is not charted.
    return {std::nullopt, 0.0};
  }

  z_ = cfg_.lam * x + (1.0 - cfg_.lam) * z_;
  const double u = (x - *mu_) / *sigma_;
  cp_ = std::max(0.0, cp_ + u - cfg_.k);
  cn_ = std::max(0.0, cn_ - u - cfg_.k);
  const double shift = z_ - *mu_;
  const double thr = _threshold(tol);
  const bool signal = std::fabs(shift) > ewma_limit() || cp_ > cfg_.h || cn_ > cfg_.h;

  if (!event) {
    if (signal && std::fabs(shift) >= thr) return {OPEN, shift};
    return {std::nullopt, shift};
  }
  if (std::fabs(shift) < 0.5 * thr) {
    if (++calm_ >= cfg_.recover_shots) {
      calm_ = 0;
      cp_ = 0.0;
      cn_ = 0.0;
      return {CLOSE, shift};
    }
  } else {
    calm_ = 0;
  }
  return {std::nullopt, shift};
}

// ---- events -------------------------------------------------------------------------------------

Json DriftEvent::to_json() const {
  const auto opt = [](const auto& v) { return v ? Json(*v) : Json(); };
  Json j = Json::object();
  j["id"] = id;
  j["line_name"] = line_name;
  j["source_id"] = source_id;
  j["gun_number"] = gun_number;
  j["metric"] = metric;
  j["direction"] = direction;
  j["state"] = state;
  j["start_sp"] = opt(start_sp);
  j["start_utc"] = start_utc;
  j["end_sp"] = opt(end_sp);
  j["end_utc"] = end_utc;
  j["baseline"] = baseline;
  j["peak_shift"] = peak_shift;
  j["tolerance"] = opt(tolerance);
  j["shift_pct"] = opt(shift_pct);
  j["n_shots"] = n_shots;
  j["note"] = note;
  j["start_shot_time"] = opt(start_shot_time);
  j["end_shot_time"] = opt(end_shot_time);
  return j;
}

// ---- the watcher --------------------------------------------------------------------------------

std::size_t DriftWatcher::KeyHash::operator()(const Key& k) const {
  std::size_t h = std::hash<std::string>{}(k.line);
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<long long>{}(k.src));
  mix(std::hash<long long>{}(k.gun));
  mix(std::hash<std::string>{}(k.metric));
  return h;
}

DriftWatcher::DriftWatcher(const Json& cfg, const Json& gun_map)
    : cfg_(merged_config(cfg)), who_(gun_map) {}

DriftWatcher::DriftWatcher(const Json& cfg, const HealthGunMap& gun_map)
    : cfg_(merged_config(cfg)), who_(gun_map) {}

const Series* DriftWatcher::series(const std::string& line, long long src, long long gun,
                                   std::string_view metric) const {
  const auto it = series_.find(Key{line, src, gun, std::string(metric)});
  return it == series_.end() ? nullptr : it->second.get();
}

DriftWatcher::Change DriftWatcher::end_event(Series& s, std::string_view note) {
  std::shared_ptr<DriftEvent> ev = std::move(s.event);
  s.event.reset();
  ev->state = "closed";
  ev->note = std::string(note);
  return {CLOSE, ev};
}

std::vector<DriftWatcher::Change> DriftWatcher::_feed(const std::string& line, long long src,
                                                      long long gun, std::string_view metric,
                                                      double x, std::optional<double> tol,
                                                      std::optional<double> sp,
                                                      const std::string& when,
                                                      const std::string& shot_time) {
  std::vector<Change> out;

  // A gun that starts on another real line leaves its old line's alarm behind.
  if (!line_naming::is_off_line(line)) {
    auto [it, fresh] = line_of_.try_emplace(Key{"", src, gun, std::string(metric)}, line);
    if (!fresh && it->second != line) {
      const auto old = series_.find(Key{it->second, src, gun, std::string(metric)});
      if (old != series_.end() && old->second->event)
        out.push_back(end_event(*old->second, NOTE_LINE_ENDED));
      it->second = line;
    }
  }

  auto& slot = series_[Key{line, src, gun, std::string(metric)}];
  if (!slot) slot = std::make_unique<Series>(cfg_, metric);
  Series& s = *slot;
  const auto [transition, shift] = s.add(x, tol);

  if (const auto& ev = s.event) {
    ev->end_sp = sp;
    ev->end_utc = when;
    ++ev->n_shots;
    if (!shot_time.empty()) ev->end_shot_time = shot_time;
    if (std::fabs(shift) > std::fabs(ev->peak_shift)) {
      ev->peak_shift = pyfmt::round_to(shift, 6);
      ev->shift_pct = pct_of(shift, ev->tolerance);
    }
  }

  if (transition == OPEN) {
    auto ev = std::make_shared<DriftEvent>();
    ev->id = fmt::format("{}|{}|{}|{}|{}", line, src, gun, metric, sp_repr(sp));
    ev->line_name = line;
    ev->source_id = src;
    ev->gun_number = gun;
    ev->metric = std::string(metric);
    ev->direction = shift > 0 ? 1 : -1;
    ev->state = std::string(OPEN);
    ev->start_sp = ev->end_sp = sp;
    ev->start_utc = ev->end_utc = when;
    ev->baseline = pyfmt::round_to(s.mu().value_or(0.0), 6);
    if (!shot_time.empty()) ev->start_shot_time = ev->end_shot_time = shot_time;
    ev->peak_shift = pyfmt::round_to(shift, 6);
    ev->tolerance = tol;
    ev->shift_pct = pct_of(shift, tol);
    ev->n_shots = 1;
    s.event = ev;
    events_.push_back(ev);
    out.emplace_back(OPEN, std::move(ev));
  } else if (transition == CLOSE && s.event) {
    out.push_back(end_event(s, ""));
  }
  return out;
}

std::vector<DriftWatcher::Change> DriftWatcher::add_rows(std::span<const Json> rows,
                                                         std::string_view now_utc) {
  std::vector<Change> out;
  if (!cfg_.enabled || rows.empty()) return out;

  struct Group {
    std::string line;
    long long src = 0;
    std::optional<double> sp;
    std::vector<const Json*> rows;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& [row, home] : who_.filter(rows)) {
    const auto gun = _num(_get(*row, "gun_number"));
    if (!gun || *gun == 0.0) continue;  // the shot row is never charted
    const Json* line_v = _get(*row, "line_name");
    std::string line = line_v ? pyjson::py_str(*line_v) : std::string();
    const long long src = home.value_or(0);
    const Json* sp_v = _get(*row, "shot_point");
    std::string key = line + '\x1f' + std::to_string(src);
    _append_key_part(key, sp_v);
    const auto [it, fresh] = index.try_emplace(key, groups.size());
    if (fresh) groups.push_back(Group{std::move(line), src, _num(sp_v), {}});
    groups[it->second].rows.push_back(row);
  }

  std::vector<std::pair<const Json*, double>> values;
  std::vector<double> xs;
  for (const Group& g : groups) {
    std::string when(now_utc);
    if (when.empty()) {
      if (const Json* ins = _get(*g.rows.front(), "inserted_utc")) when = pyjson::py_str(*ins);
    }
    const std::string shot_time = acq_time(*g.rows.front());

    for (const std::string_view metric : METRICS) {
      values.clear();
      for (const Json* row : g.rows) {
        if (const auto x = reading(*row, metric)) values.emplace_back(row, *x);
      }
      if (values.size() < 3) continue;  // too few guns to say what the source did
      xs.clear();
      for (const auto& v : values) xs.push_back(v.second);
      const double med = pyfmt::median(xs);
      for (const auto& [row, x] : values) {
        const auto gun = static_cast<long long>(std::trunc(*_num(_get(*row, "gun_number"))));
        for (auto& c : _feed(g.line, g.src, gun, metric, x - med, tolerance(*row, metric), g.sp,
                             when, shot_time))
          out.push_back(std::move(c));
      }
      if (metric == "pressure") {
        // The source's supply: its median pressure as a whole.
        for (auto& c : _feed(g.line, g.src, 0, metric, med,
                             tolerance(*values.front().first, metric), g.sp, when, shot_time))
          out.push_back(std::move(c));
      }
    }
  }
  return out;
}

std::vector<DriftWatcher::Change> DriftWatcher::close_open_events() {
  std::unordered_set<const DriftEvent*> ended;
  for (auto& [key, s] : series_) {
    if (s->event) ended.insert(end_event(*s, NOTE_SESSION_ENDED).second.get());
  }
  // In opening order, as the session's records are.
  std::vector<Change> out;
  for (const auto& e : events_) {
    if (ended.count(e.get())) out.emplace_back(CLOSE, e);
  }
  return out;
}

std::vector<std::shared_ptr<DriftEvent>> DriftWatcher::open_events() const {
  std::vector<std::shared_ptr<DriftEvent>> out;
  for (const auto& e : events_) {
    if (e->state == OPEN) out.push_back(e);
  }
  return out;
}

std::vector<std::shared_ptr<DriftEvent>> DriftWatcher::events() const { return events_; }

// ---- the sentence -------------------------------------------------------------------------------

std::string _sp(const Json& value) {
  const auto x = _num(value);  // text is read as a decimal number; inf/nan are no SP
  if (!x) return "?";
  if (*x == std::trunc(*x)) return fmt::format("{:.0f}", *x);
  return pyfmt::format_g(*x, 6);
}

std::string describe(const Json& event) {
  const auto int_text = [](const Json* v) -> std::string {
    const auto x = _num(v);
    return x ? fmt::format("{:.0f}", std::trunc(*x)) : std::string("?");
  };
  const auto gun = _num(_get(event, "gun_number"));
  const bool is_gun = gun && *gun != 0.0;
  const std::string source = int_text(_get(event, "source_id"));
  const std::string subject =
      is_gun ? "Gun " + int_text(_get(event, "gun_number")) + " (source " + source + ")"
             : "Source " + source + " supply";

  const Json* m = _get(event, "metric");
  const std::string metric = m ? pyjson::py_str(*m) : std::string();
  const std::string label(metric_label(metric).value_or(metric));
  const std::string unit(metric_unit(metric).value_or(""));
  const double shift = _num(_get(event, "peak_shift")).value_or(0.0);

  std::string_view up = "up", down = "down";
  if (metric == "timing") up = "later", down = "earlier";
  if (metric == "depth") up = "deeper", down = "shallower";
  if (metric == "pressure") up = "higher", down = "lower";

  std::string share;
  if (const auto pct = _num(_get(event, "shift_pct")))
    share = ", " + pyfmt::format_fixed(*pct, 0) + " % of its limit";
  const Json* sp = _get(event, "start_sp");

  return subject + ": " + label + " drifting " + std::string(shift > 0 ? up : down) +
         (is_gun ? " than its source" : "") + " by " + pyfmt::format_fixed(std::fabs(shift), 2) +
         " " + unit + share + ", from SP " + (sp ? _sp(*sp) : std::string("?"));
}

std::string describe(const DriftEvent& event) { return describe(event.to_json()); }

}  // namespace qv::drift_qc
