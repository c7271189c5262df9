// Gathering the stored rows of a report's lines.
#include "core/reports/line_report_data.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_set>

#include "core/common/pyfmt.h"
#include "core/config/line_naming.h"
#include "core/db/project_db.h"

namespace qv::line_report_data {

namespace {

using Rows = std::vector<Json>;

constexpr std::array<std::string_view, 6> TIME_FORMATS = {
    "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y/%m/%d %H:%M:%S",
    "%d-%m-%Y %H:%M:%S", "%d/%m/%Y %H:%M:%S", "%Y%m%d %H%M%S",
};

// Every result row as a record keyed by column name.
Rows dict_rows(ProjectDatabase& db, const std::string& sql, const SqlRow& params) {
  QueryResult result = db.query(sql, params);
  Rows out(result.size());
  // From the back, so that each result row is freed as soon as it is copied.
  for (std::size_t i = result.size(); i-- > 0;) {
    const QueryRow& r = result[i];
    Json rec = Json::object();
    for (std::size_t c = 0; c < r.size(); ++c)
      pyjson::append_new_key(rec, r.columns()[c], project_db::json_from_sql_value(r[c]));
    out[i] = std::move(rec);
    result.pop_back();
  }
  return out;
}

const Json& value_of(const Json& row, const char* key) {
  static const Json null;
  const auto it = row.find(key);
  return it == row.end() ? null : *it;
}

bool is_one(const Json& v) {
  if (v.is_number()) return v.get<double>() == 1.0;
  if (v.is_boolean()) return v.get<bool>();
  return false;
}

SqlRow params_of(const std::vector<std::string>& names) {
  SqlRow p;
  for (const auto& n : names) p.emplace_back(n);
  return p;
}

// (stored shot_time, shot_point) of the first and of the last shot among the
// gun rows: by time when every time reads, else by the stored text.
void first_and_last(LineData& d) {
  std::vector<std::pair<const std::string*, std::optional<double>>> pairs;
  for (const Json& row : d.gun_rows) {
    const Json& t = value_of(row, "shot_time");
    if (!t.is_string() || t.get_ref<const std::string&>().empty()) continue;
    pairs.emplace_back(&t.get_ref<const std::string&>(),
                       pyjson::as_double(value_of(row, "shot_point")));
  }
  if (pairs.empty()) return;
  std::vector<timefmt::TimePoint> times;
  times.reserve(pairs.size());
  const std::string* last_text = nullptr;  // a shot's gun rows share one time text
  for (const auto& p : pairs) {
    if (last_text && *last_text == *p.first) {
      times.push_back(times.back());
      continue;
    }
    const auto t = _parse_shot_time(*p.first);
    if (!t) break;
    times.push_back(*t);
    last_text = p.first;
  }
  std::size_t lo = 0;
  std::size_t hi = 0;
  if (times.size() == pairs.size()) {
    for (std::size_t i = 1; i < times.size(); ++i) {
      if (times[i] < times[lo]) lo = i;
      if (times[i] > times[hi]) hi = i;  // ties keep the earlier row
    }
  } else {
    for (std::size_t i = 1; i < pairs.size(); ++i) {
      if (*pairs[i].first < *pairs[lo].first) lo = i;
      if (*pairs[i].first > *pairs[hi].first) hi = i;
    }
  }
  d.first_time = *pairs[lo].first;
  d.first_sp = pairs[lo].second;
  d.last_time = *pairs[hi].first;
  d.last_sp = pairs[hi].second;
}

void figures(LineData& d) {
  std::set<double> sps;
  std::set<long long> sources;
  std::set<std::pair<std::string, double>> shots;
  const auto note = [&](const Json& row) {
    const auto sp = pyjson::as_double(value_of(row, "shot_point"));
    if (sp) sps.insert(*sp + 0.0);
    if (const auto s = pyjson::as_int(value_of(row, "source_number"))) sources.insert(*s);
    shots.emplace(pyjson::py_str(value_of(row, "line_name")), sp.value_or(0.0) + 0.0);
  };
  std::set<long long> guns;
  for (const Json& row : d.gun_rows) {
    note(row);
    if (const auto g = pyjson::as_int(value_of(row, "gun_number"))) guns.insert(*g);
    if (is_one(value_of(row, "triggered"))) ++d.n_gun_fires;
  }
  for (const Json& row : d.shot_rows) note(row);
  d.shot_points.assign(sps.begin(), sps.end());
  d.sources.assign(sources.begin(), sources.end());
  d.guns.assign(guns.begin(), guns.end());
  d.n_shots = static_cast<long long>(shots.size());
  first_and_last(d);
}

}  // namespace

std::optional<timefmt::TimePoint> _parse_shot_time(const Json& s) {
  if (!pyjson::truthy(s)) return std::nullopt;
  const std::string text = pyfmt::strip(pyjson::py_str(s));
  if (auto t = timefmt::parse_iso(text)) return t;
  for (const auto fmt : TIME_FORMATS) {
    if (auto t = timefmt::strptime(text, fmt)) return t;
  }
  return std::nullopt;
}

std::set<long long> triggered_gun_numbers(std::span<const Json> gun_rows) {
  std::set<long long> out;
  for (const Json& row : gun_rows) {
    if (!is_one(value_of(row, "triggered"))) continue;
    if (const auto g = pyjson::as_int(value_of(row, "gun_number"))) out.insert(*g);
  }
  return out;
}

std::optional<std::set<long long>> active_gun_numbers(
    const IdMap<IdMap<source_maps::GunRecord>>& gun_map) {
  if (gun_map.empty()) return std::nullopt;
  std::set<long long> out;
  for (const auto& [source, guns] : gun_map) {
    for (const auto& [gun, rec] : guns) {
      if (rec.active && rec.subarray_active) out.insert(gun);
    }
  }
  return out;
}

std::pair<Rows, Rows> _off_line_rows_for(ProjectDatabase& db,
                                         const std::vector<std::string>& line_names) {
  Rows off_shots;
  Rows off_guns;
  std::vector<line_naming::LineSpan> spans;
  std::map<std::string, double> cadence;
  // The reading phase: any failure leaves the Off-Line shots out, nothing more.
  try {
    std::vector<std::string> off_names;
    for (const auto& name : db.get_lines()) {
      if (line_naming::is_off_line(name)) off_names.push_back(name);
    }
    if (off_names.empty()) return {};
    const std::string in = project_db::placeholders(off_names.size());
    const SqlRow params = params_of(off_names);
    off_shots = dict_rows(
        db,
        "SELECT * FROM shot_data WHERE line_name IN (" + in + ") AND gun_number = 0 ORDER BY rowid",
        params);
    off_guns = dict_rows(
        db,
        "SELECT * FROM shot_data WHERE line_name IN (" + in + ") AND gun_number > 0 ORDER BY rowid",
        params);

    // Every real line's shot times, lines in the order first met.
    std::vector<std::pair<std::string, std::vector<timefmt::TimePoint>>> times;
    std::map<std::string, std::size_t> index;
    for (const QueryRow& r :
         db.query("SELECT line_name, shot_time FROM shot_data WHERE gun_number = 0")) {
      const Json line = project_db::json_from_sql_value(r["line_name"]);
      const std::string name = pyjson::py_str(line);
      if (line_naming::is_off_line(name)) continue;
      const auto t = _parse_shot_time(project_db::json_from_sql_value(r["shot_time"]));
      if (!t) continue;
      const auto [it, fresh] = index.try_emplace(name, times.size());
      if (fresh) times.emplace_back(name, std::vector<timefmt::TimePoint>{});
      times[it->second].second.push_back(*t);
    }
    for (auto& [name, ts] : times) {
      std::sort(ts.begin(), ts.end());
      ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
      spans.push_back({name, ts.front(), ts.back()});
      if (ts.size() >= 2) {
        std::vector<double> gaps;
        for (std::size_t i = 1; i < ts.size(); ++i)
          gaps.push_back(timefmt::to_seconds(ts[i]) - timefmt::to_seconds(ts[i - 1]));
        cadence[name] = pyfmt::median(std::move(gaps));
      }
    }
  } catch (const std::exception&) {
    return {};
  }

  // One shot is one (line, shot point, time) as stored: its rows of every source
  // and its gun rows share one decision.
  using Key = std::tuple<std::string, std::string, std::string>;
  const auto key_of = [](const Json& row) {
    return Key{value_of(row, "line_name").dump(), value_of(row, "shot_point").dump(),
               value_of(row, "shot_time").dump()};
  };
  std::vector<std::pair<Key, std::optional<timefmt::TimePoint>>> shots;
  shots.reserve(off_shots.size());
  for (const Json& row : off_shots)
    shots.emplace_back(key_of(row), _parse_shot_time(value_of(row, "shot_time")));
  const std::set<std::string> requested(line_names.begin(), line_names.end());
  const auto owner = line_naming::assign_off_line_shots(shots, spans, cadence, requested);
  if (owner.empty()) return {};

  const auto relabel = [&](Rows& rows) {
    Rows out;
    for (Json& row : rows) {
      const auto it = owner.find(key_of(row));
      if (it == owner.end()) continue;
      row["line_name"] = it->second;
      out.push_back(std::move(row));
    }
    return out;
  };
  Rows guns = relabel(off_guns);
  Rows shots_out = relabel(off_shots);
  return {std::move(guns), std::move(shots_out)};
}

LineData gather_line_data(ProjectDatabase& db, const std::vector<std::string>& line_names,
                          const std::optional<std::set<long long>>& active_guns) {
  LineData d;
  if (line_names.empty()) return d;
  const std::vector<std::string> names = line_naming::real_lines(line_names);
  const std::string in = project_db::placeholders(names.size());
  const SqlRow params = params_of(names);
  d.gun_rows = dict_rows(
      db,
      "SELECT * FROM shot_data WHERE line_name IN (" + in + ") AND gun_number > 0 ORDER BY rowid",
      params);
  d.shot_rows = dict_rows(
      db,
      "SELECT * FROM shot_data WHERE line_name IN (" + in + ") AND gun_number = 0 ORDER BY rowid",
      params);

  // A report on the Off-Line shots themselves folds nothing.
  const bool off_line_report = std::any_of(
      names.begin(), names.end(), [](const std::string& n) { return line_naming::is_off_line(n); });
  if (!off_line_report) {
    auto [guns, shots] = _off_line_rows_for(db, names);
    std::move(guns.begin(), guns.end(), std::back_inserter(d.gun_rows));
    std::move(shots.begin(), shots.end(), std::back_inserter(d.shot_rows));
  }

  if (active_guns) {
    std::erase_if(d.gun_rows, [&](const Json& row) {
      const auto g = pyjson::as_int(value_of(row, "gun_number"));
      return !g || !active_guns->count(*g);
    });
  }
  figures(d);
  return d;
}

LineData gather_line_data_triggered(ProjectDatabase& db,
                                    const std::vector<std::string>& line_names) {
  LineData d = gather_line_data(db, line_names, std::nullopt);
  const auto fired = triggered_gun_numbers(d.gun_rows);
  std::erase_if(d.gun_rows, [&](const Json& row) {
    const auto g = pyjson::as_int(value_of(row, "gun_number"));
    return !g || !fired.count(*g);
  });
  d.guns.assign(fired.begin(), fired.end());
  return d;
}

}  // namespace qv::line_report_data
