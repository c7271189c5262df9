// The line accumulator and the summary rows it builds.
#include <algorithm>
#include <exception>
#include <functional>

#include "core/common/pyfmt.h"
#include "core/db/project_db.h"
#include "core/qc/gun_health.h"
#include "core/qc/spec_check.h"

namespace qv::gun_health {
namespace {

std::string text_of(const Json* v) {
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  return pyjson::py_str(*v);
}

Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(); }
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

void put(Json& rec, std::string_view key, Json value) {
  pyjson::append_new_key(rec, std::string(key), std::move(value));
}

}  // namespace

std::size_t LineAccumulator::ShotKeyHash::operator()(const ShotKey& k) const {
  std::size_t h = std::hash<std::string>{}(k.line);
  h ^= std::hash<long long>{}(k.source) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<double>{}(k.shot_point == 0.0 ? 0.0 : k.shot_point) + 0x9e3779b97f4a7c15ULL +
       (h << 6) + (h >> 2);
  return h;
}

std::size_t LineAccumulator::GunKeyHash::operator()(const GunKey& k) const {
  std::size_t h = std::hash<std::string>{}(k.line);
  h ^= std::hash<long long>{}(k.source) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<long long>{}(k.gun) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

LineAccumulator::LineAccumulator(const HealthGunMap& gun_map) : who_(gun_map) {}
LineAccumulator::LineAccumulator(const Json& gun_map) : who_(gun_map) {}

void LineAccumulator::set_error_log(Log log) {
  std::lock_guard lock(mutex_);
  error_log_ = std::move(log);
}

void LineAccumulator::add_rows(std::span<const Json> rows) {
  std::lock_guard lock(mutex_);
  try {
    for (const auto& [row, home] : who_.filter(rows)) add_one(*row, home);
  } catch (...) {
    if (error_log_ && !error_logged_) {
      error_logged_ = true;
      const auto e = std::current_exception();
      try {
        error_log_("❌ Gun health: a shot's rows could not be summarised (" +
                   project_db::error_type_name(e) + ": " + project_db::error_message(e) +
                   "); the line summaries miss it");
      } catch (...) {
        // The report must not hide the failure it reports.
      }
    }
    throw;
  }
}

void LineAccumulator::add_one(const Json& row, std::optional<long long> home) {
  std::string name = text_of(_get(row, "line_name"));
  if (name.empty() || line_naming::is_off_line(name)) return;

  const long long source = home ? *home : _int(_get(row, "source_number"));
  const long long gun = _int(_get(row, "gun_number"));
  const std::optional<double> sp = _num(_get(row, "shot_point"));
  const std::string stamp = text_of(_get(row, "inserted_utc"));

  // The shot entry of this row, if it has a shot point. A row already counted
  // under the same shot and gun is the same stored row fed again.
  ShotEntry* shot = nullptr;
  bool new_shot = false;
  ShotKey skey;
  if (sp) {
    const auto src_num = _num(_get(row, "source_number"));
    skey = ShotKey{name, src_num ? static_cast<long long>(*src_num) : 0, *sp};
    if (const auto it = shot_index_.find(skey); it != shot_index_.end()) {
      shot = &shots_[it->second];
      if (std::find(shot->counted.begin(), shot->counted.end(), gun) != shot->counted.end()) return;
    } else {
      new_shot = true;
    }
  }

  // The line.
  auto [lit, fresh_line] = line_index_.try_emplace(name, lines_.size());
  if (fresh_line) {
    LineEntry e;
    e.first_utc = stamp;
    e.last_utc = stamp;
    e.sp_first = sp;
    e.sp_last = sp;
    lines_.emplace_back(name, std::move(e));
  }
  LineEntry& line = lines_[lit->second].second;
  if (!stamp.empty()) {
    if (line.first_utc.empty() || stamp < line.first_utc) line.first_utc = stamp;
    if (line.last_utc.empty() || stamp > line.last_utc) line.last_utc = stamp;
  }
  if (sp) {
    if (!line.sp_first) line.sp_first = sp;
    line.sp_last = sp;
  }

  // The shot. The acquisition time is read only where it can still be used:
  // reading it is the dearest step of a row.
  std::optional<std::string> acq_cache;
  const auto acq_time = [&]() -> const std::string& {
    if (!acq_cache) acq_cache = drift_qc::acq_time(row);
    return *acq_cache;
  };
  if (sp) {
    if (new_shot) {
      shot_index_.emplace(skey, shots_.size());
      ShotEntry e;
      e.key = skey;
      e.ins = stamp;
      shots_.push_back(std::move(e));
      shot = &shots_.back();
    }
    if (shot->t.empty()) shot->t = acq_time();
    if (!stamp.empty() && (shot->ins.empty() || stamp < shot->ins)) shot->ins = stamp;
    shot->counted.push_back(gun);
    dirty_.insert(static_cast<std::size_t>(shot - shots_.data()));
  }

  if (gun == 0) {
    line.shots.emplace(source, sp);
    line.sources.insert(source);
    if (const std::string& acq = acq_time(); !acq.empty()) {
      if (!line.first_shot_time || line.first_shot_time->empty() || acq < *line.first_shot_time)
        line.first_shot_time = acq;
      if (!line.last_shot_time || line.last_shot_time->empty() || acq > *line.last_shot_time)
        line.last_shot_time = acq;
    }
    return;
  }

  // The gun.
  auto [git, fresh_gun] = gun_index_.try_emplace(GunKey{name, source, gun}, guns_.size());
  if (fresh_gun) {
    GunEntry e;
    e.line = name;
    e.source = source;
    e.gun = gun;
    e.sp_first = sp;
    e.sp_last = sp;
    e.first = stamp;
    e.last = stamp;
    guns_.push_back(std::move(e));
  }
  GunEntry& g = guns_[git->second];
  g.n += 1;
  if (sp) g.sp_last = sp;
  if (!stamp.empty()) {
    if (g.first.empty()) g.first = stamp;
    g.last = stamp;
  }
  if (const auto vol = _num(_get(row, "volume")); vol && *vol != 0.0) g.vol = vol;

  std::string flags;
  const Json* triggered = _get(row, "triggered");
  if (triggered && pyjson::truthy(*triggered)) {
    g.fired += 1;
    const auto fire = _num(_get(row, "firing_time"));
    const auto aim = _num(_get(row, "gun_aim_point"));
    if (fire && aim) g.t.add(pyfmt::round_to(*fire - *aim, 6));
    if (_safe_bad(static_cast<bool (*)(const Json&)>(spec_check::timing_bad), row)) {
      g.tb += 1;
      flags += 't';
    }
  } else {
    g.not_fired += 1;
    flags += 'n';
  }
  const Json* auto_fire = _get(row, "auto_fire");
  if (auto_fire && pyjson::truthy(*auto_fire)) {
    g.autofires += 1;
    flags += 'a';
  }
  if (const auto depth = _num(_get(row, "depth")); depth && *depth > 0) {
    g.d.add(*depth);
    if (_safe_bad(static_cast<bool (*)(const Json&)>(spec_check::depth_bad), row)) {
      g.db += 1;
      flags += 'd';
    }
  }
  if (const auto pressure = _num(_get(row, "pressure")); pressure && *pressure > 0) {
    g.p.add(*pressure);
    if (_safe_bad(static_cast<bool (*)(const Json&)>(spec_check::pressure_bad), row)) {
      g.pb += 1;
      flags += 'p';
    }
  }

  if (shot) {
    shot->n += 1;
    for (char c : flags) {
      switch (c) {
        case 'n':
          shot->nf += 1;
          break;
        case 't':
          shot->tb += 1;
          break;
        case 'd':
          shot->db += 1;
          break;
        case 'p':
          shot->pb += 1;
          break;
        case 'a':
          shot->a += 1;
          break;
        default:
          break;
      }
    }
    if (!flags.empty()) shot->g[gun] = flags;
  }
}

std::vector<std::string> LineAccumulator::lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (const auto& [name, entry] : lines_) out.push_back(name);
  return out;
}

// ---- records --------------------------------------------------------------------------------

Json LineAccumulator::shot_record(const ShotEntry& e) {
  std::string guns;
  if (!e.g.empty()) {
    Json g = Json::object();
    for (const auto& [gun, letters] : e.g) put(g, std::to_string(gun), letters);
    guns = pyjson::dumps(g);
  }
  Json rec = Json::object();
  put(rec, "line_name", e.key.line);
  put(rec, "source_number", e.key.source);
  put(rec, "shot_point", e.key.shot_point);
  put(rec, "shot_time", e.t.empty() ? Json() : Json(e.t));
  put(rec, "inserted_utc", e.ins.empty() ? Json() : Json(e.ins));
  put(rec, "n_guns", e.n);
  put(rec, "not_fired", e.nf);
  put(rec, "timing_bad", e.tb);
  put(rec, "depth_bad", e.db);
  put(rec, "pressure_bad", e.pb);
  put(rec, "autofires", e.a);
  put(rec, "guns", guns);
  return rec;
}

std::vector<Json> LineAccumulator::shot_records(const LineName& line, bool dirty_only, bool clear) {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  const auto wanted = [&](const ShotEntry& e) { return !line || e.key.line == *line; };
  if (dirty_only) {
    for (std::size_t i : dirty_) {
      if (wanted(shots_[i])) out.push_back(shot_record(shots_[i]));
    }
  } else {
    for (const ShotEntry& e : shots_) {
      if (wanted(e)) out.push_back(shot_record(e));
    }
  }
  if (clear) {
    if (!line) {
      dirty_.clear();
    } else {
      std::erase_if(dirty_, [&](std::size_t i) { return shots_[i].key.line == *line; });
    }
  }
  return out;
}

Json LineAccumulator::gun_record(const GunEntry& e, const std::string& now_utc) {
  const auto mean = [](const _Run& r) { return r.n ? std::optional(r.mean) : std::nullopt; };
  Json rec = Json::object();
  put(rec, "line_name", e.line);
  put(rec, "source_id", e.source);
  put(rec, "gun_number", e.gun);
  put(rec, "n_shots", e.n);
  put(rec, "n_fired", e.fired);
  put(rec, "not_fired", e.not_fired);
  put(rec, "autofires", e.autofires);
  put(rec, "timing_mean", opt(_r(mean(e.t))));
  put(rec, "timing_std", opt(_r(e.t.std())));
  put(rec, "timing_maxabs", opt(_r(e.t.n ? std::optional(e.t.maxabs) : std::nullopt)));
  put(rec, "depth_mean", opt(_r(mean(e.d))));
  put(rec, "depth_std", opt(_r(e.d.std())));
  put(rec, "depth_min", opt(_r(e.d.lo)));
  put(rec, "depth_max", opt(_r(e.d.hi)));
  put(rec, "pressure_mean", opt(_r(mean(e.p))));
  put(rec, "pressure_std", opt(_r(e.p.std())));
  put(rec, "pressure_min", opt(_r(e.p.lo)));
  put(rec, "pressure_max", opt(_r(e.p.hi)));
  put(rec, "timing_bad", e.tb);
  put(rec, "depth_bad", e.db);
  put(rec, "pressure_bad", e.pb);
  put(rec, "volume", opt(e.vol));
  put(rec, "sp_first", opt(e.sp_first));
  put(rec, "sp_last", opt(e.sp_last));
  put(rec, "first_utc", e.first);
  put(rec, "last_utc", e.last);
  put(rec, "updated_utc", now_utc);
  return rec;
}

std::vector<Json> LineAccumulator::gun_records(const LineName& line,
                                               const std::string& now_utc) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const GunEntry& e : guns_) {
    if (!line || e.line == *line) out.push_back(gun_record(e, now_utc));
  }
  return out;
}

std::vector<Json> LineAccumulator::line_records(
    const LineName& line, const std::string& now_utc,
    const std::map<std::string, long long>* drift_counts) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& [name, e] : lines_) {
    if (line && name != *line) continue;
    long long n_guns = 0, not_fired = 0, autofires = 0, tb = 0, db = 0, pb = 0;
    for (const GunEntry& g : guns_) {
      if (g.line != name) continue;
      n_guns += 1;
      not_fired += g.not_fired;
      autofires += g.autofires;
      tb += g.tb;
      db += g.db;
      pb += g.pb;
    }
    std::string sources;
    for (long long s : e.sources) {
      if (!sources.empty()) sources.push_back(',');
      sources.append(std::to_string(s));
    }
    long long drift = 0;
    if (drift_counts) {
      if (const auto it = drift_counts->find(name); it != drift_counts->end()) drift = it->second;
    }
    Json rec = Json::object();
    put(rec, "line_name", name);
    put(rec, "first_utc", e.first_utc);
    put(rec, "last_utc", e.last_utc);
    put(rec, "first_shot_time", opt(e.first_shot_time));
    put(rec, "last_shot_time", opt(e.last_shot_time));
    put(rec, "sp_first", opt(e.sp_first));
    put(rec, "sp_last", opt(e.sp_last));
    put(rec, "n_shots", static_cast<long long>(e.shots.size()));
    put(rec, "sources", sources);
    put(rec, "n_guns", n_guns);
    put(rec, "not_fired", not_fired);
    put(rec, "autofires", autofires);
    put(rec, "timing_bad", tb);
    put(rec, "depth_bad", db);
    put(rec, "pressure_bad", pb);
    put(rec, "drift_events", drift);
    put(rec, "report_file", nullptr);
    put(rec, "report_utc", nullptr);
    put(rec, "deleted_utc", nullptr);
    put(rec, "updated_utc", now_utc);
    put(rec, "excluded_utc", nullptr);
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace qv::gun_health
