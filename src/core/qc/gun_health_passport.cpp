// Typical jitter, line order, and the passports of one gun, of the fleet and
// of a report.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/qc/gun_health.h"

namespace qv::gun_health {
namespace {

using Rows = std::vector<const Json*>;

Rows ptrs(std::span<const Json> rows) {
  Rows out;
  out.reserve(rows.size());
  for (const Json& r : rows) out.push_back(&r);
  return out;
}

std::string text_or_empty(const Json* v) {
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  return pyjson::py_str(*v);
}

// A counter: absent or empty counts 0.
long long count_of(const Json& row, std::string_view key) {
  const auto v = _num(_get(row, key));
  return v ? static_cast<long long>(*v) : 0;
}

Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(); }
Json opt(const LineName& v) { return v ? Json(*v) : Json(); }

void put(Json& rec, std::string_view key, Json value) {
  pyjson::append_new_key(rec, std::string(key), std::move(value));
}

double median_of(std::vector<double> v) { return pyfmt::median(std::move(v)); }

// The last `n` of `rows` (all of them for nullopt or 0).
Rows last_of(const Rows& rows, LastN n) {
  if (!n || *n <= 0 || static_cast<std::size_t>(*n) >= rows.size()) return rows;
  return Rows(rows.end() - *n, rows.end());
}

std::optional<double> typical_of(const TypicalMap& typical, const LineName& line) {
  const auto it = typical.find(line);
  if (it == typical.end()) return std::nullopt;
  return it->second;
}

TypicalMap typical_of_rows(const Rows& stats) {
  std::map<LineName, std::vector<double>> lists;
  for (const Json* row : stats) {
    const auto jitter = _num(_get(*row, "timing_std"));
    if (!jitter || count_of(*row, "n_fired") < MIN_FIRED_FOR_TYPICAL) continue;
    lists[line_of(*row)].push_back(*jitter);
  }
  TypicalMap out;
  for (auto& [line, list] : lists) out.emplace(line, median_of(std::move(list)));
  return out;
}

void sort_oldest_first(Rows& rows, const LineTimes& times) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Json* a, const Json* b) {
    return _order_key(*a, times) < _order_key(*b, times);
  });
}

LineTimes line_times_of(std::span<const Json> lines) {
  LineTimes times;
  for (const Json& l : lines) times[line_of(l)] = line_time(l);
  return times;
}

// The passport of one gun's rows (any order).
Passport assess_rows(Rows gun_stats, const TypicalMap& typical, const Rows& drift, const Rows& bbt,
                     const LineTimes& times, LastN last_n) {
  sort_oldest_first(gun_stats, times);
  const Rows window = last_of(gun_stats, last_n);

  Passport out;
  std::vector<Reason> reasons;
  for (const Json* row : window) {
    const LineName line = line_of(*row);
    out.series.push_back({line, _num(_get(*row, "timing_std")), typical_of(typical, line)});
  }

  // Jitter against the typical gun of the same line.
  std::vector<double> ratios;
  for (const Json* row : window) {
    const auto jitter = _num(_get(*row, "timing_std"));
    const auto typ = typical_of(typical, line_of(*row));
    if (jitter && typ && *typ != 0.0 && count_of(*row, "n_fired") >= MIN_FIRED_FOR_TYPICAL)
      ratios.push_back(*jitter / *typ);
  }
  if (!ratios.empty()) {
    const double r = median_of(ratios);
    const int points = r >= 3.0 ? -25 : r >= 2.0 ? -12 : 0;
    if (points)
      reasons.push_back(
          {points, "timing jitter " + pyfmt::format_fixed(r, 1) + "× the typical gun"});
  }

  // Jitter rising over the window.
  std::vector<std::pair<double, double>> usable;  // (jitter, typical)
  for (const Json* row : window) {
    const auto jitter = _num(_get(*row, "timing_std"));
    const auto typ = typical_of(typical, line_of(*row));
    if (jitter && typ && *typ != 0.0) usable.emplace_back(*jitter, *typ);
  }
  if (usable.size() >= 3 && usable.back().first > 1.5 * usable.front().first &&
      usable.back().first > 2.0 * usable.back().second) {
    reasons.push_back(
        {-10, "jitter rising over the last " + std::to_string(usable.size()) + " lines"});
  }

  long long n = 0, nf = 0, autof = 0, fired = 0, bad = 0;
  for (const Json* row : window) {
    n += count_of(*row, "n_shots");
    nf += count_of(*row, "not_fired");
    autof += count_of(*row, "autofires");
    fired += count_of(*row, "n_fired");
    bad +=
        count_of(*row, "timing_bad") + count_of(*row, "depth_bad") + count_of(*row, "pressure_bad");
  }
  const auto share_points = [](double share, long long cap) {
    const long long scaled = pyfmt::round_int(share * 300.0).value_or(cap);
    return -static_cast<int>(std::min(cap, std::max<long long>(3, scaled)));
  };
  if (n && nf) {
    const double share = static_cast<double>(nf) / static_cast<double>(n);
    reasons.push_back({share_points(share, 30), "did not fire on " + std::to_string(nf) +
                                                    " shot(s), " +
                                                    pyfmt::format_fixed(share * 100.0, 1) + " %"});
  }
  if (autof) {
    reasons.push_back({-static_cast<int>(std::min<long long>(20, 5 * autof)),
                       std::to_string(autof) + " auto-fire(s)"});
  }
  if (fired && bad) {
    const double share = static_cast<double>(bad) / static_cast<double>(fired);
    reasons.push_back({share_points(share, 25), std::to_string(bad) +
                                                    " reading(s) outside their limits, " +
                                                    pyfmt::format_fixed(share * 100.0, 1) + " %"});
  }

  // Drift alarms: open ones on any line, closed ones on the judged lines.
  std::set<LineName> recent;
  for (const Json* row : window) recent.insert(line_of(*row));
  long long open = 0, closed = 0;
  for (const Json* ev : drift) {
    const Json* state = _get(*ev, "state");
    if (state && state->is_string() && state->get_ref<const std::string&>() == "open") {
      open += 1;
    } else if (recent.count(line_of(*ev))) {
      closed += 1;
    }
  }
  if (open) {
    reasons.push_back({-static_cast<int>(std::min<long long>(30, 15 * open)),
                       std::to_string(open) + " drift alarm(s) still open"});
  }
  if (closed) {
    reasons.push_back({-static_cast<int>(std::min<long long>(15, 5 * closed)),
                       std::to_string(closed) + " drift alarm(s) on recent lines"});
  }

  // The latest Bubble Test.
  if (!bbt.empty()) {
    Rows tests = bbt;
    std::stable_sort(tests.begin(), tests.end(), [](const Json* a, const Json* b) {
      return text_or_empty(_get(*a, "bbt_date")) < text_or_empty(_get(*b, "bbt_date"));
    });
    const Json& latest = *tests.back();
    out.last_bbt = latest;
    if (pyfmt::lower(text_or_empty(_get(latest, "status"))) == "fail") {
      std::string text = "last Bubble Test failed";
      if (const auto delta = _num(_get(latest, "delta_percent")))
        text += " (" + pyfmt::format_fixed_signed(*delta, 1) + " %)";
      reasons.push_back({-15, std::move(text)});
    }
  }

  std::stable_sort(reasons.begin(), reasons.end(),
                   [](const Reason& a, const Reason& b) { return a.points < b.points; });
  int score = 100;
  for (const Reason& r : reasons) score += r.points;
  out.score = std::max(0, score);
  out.state = std::string(out.score >= WATCH_BELOW       ? GOOD
                          : out.score >= ATTENTION_BELOW ? WATCH
                                                         : ATTENTION);
  if (reasons.empty()) {
    out.why = "nothing found";
  } else {
    out.why = reasons[0].text;
    if (reasons.size() > 1) out.why += "; " + reasons[1].text;
  }
  out.reasons = std::move(reasons);
  out.n_lines = static_cast<long long>(gun_stats.size());
  out.last = gun_stats.empty() ? Json::object() : *gun_stats.back();
  for (const Json* ev : drift) {
    const Json* state = _get(*ev, "state");
    if (state && state->is_string() && state->get_ref<const std::string&>() == "open")
      out.open_drift += 1;
  }
  return out;
}

void label(Passport& p, long long gun) {
  p.gun = gun;
  const Json* source = _get(p.last, "source_id");
  p.source = source ? pyjson::py_int(*source) : std::nullopt;
  p.volume = _num(_get(p.last, "volume"));
}

void worst_first(std::vector<Passport>& out) {
  std::sort(out.begin(), out.end(), [](const Passport& a, const Passport& b) {
    return std::pair(a.score, a.gun) < std::pair(b.score, b.gun);
  });
}

// Rows grouped by gun number, groups in order of first appearance; rows of
// no gun dropped.
std::vector<std::pair<long long, Rows>> by_gun(const Rows& rows) {
  std::vector<std::pair<long long, Rows>> out;
  std::map<long long, std::size_t> at;
  for (const Json* r : rows) {
    const long long g = _int(_get(*r, "gun_number"));
    if (!g) continue;
    const auto [it, fresh] = at.try_emplace(g, out.size());
    if (fresh) out.emplace_back(g, Rows{});
    out[it->second].second.push_back(r);
  }
  return out;
}

const Rows& group_of(const std::vector<std::pair<long long, Rows>>& groups, long long gun) {
  static const Rows none;
  for (const auto& [g, rows] : groups) {
    if (g == gun) return rows;
  }
  return none;
}

std::optional<double> extreme(const Rows& rows, std::string_view key, bool smallest) {
  std::optional<double> out;
  for (const Json* r : rows) {
    const auto v = _num(_get(*r, key));
    if (v && (!out || (smallest ? *v < *out : *v > *out))) out = v;
  }
  return out;
}

std::optional<double> wmean(const Rows& rows, std::string_view key, std::string_view weight) {
  double num = 0.0, den = 0.0;
  for (const Json* r : rows) {
    const auto v = _num(_get(*r, key));
    const double w = _num(_get(*r, weight)).value_or(0.0);
    if (v && w > 0) {
      num += *v * w;
      den += w;
    }
  }
  if (den == 0.0) return std::nullopt;
  return num / den;
}

}  // namespace

// ---- typical jitter and line order --------------------------------------------------------

TypicalMap typical_jitter(std::span<const Json> stats) { return typical_of_rows(ptrs(stats)); }

std::string line_time(const Json& l) {
  const Json* last_shot = _get(l, "last_shot_time");
  if (std::string t = last_shot ? drift_qc::norm_time(*last_shot) : std::string(); !t.empty())
    return t;
  return text_or_empty(_get(l, "last_utc"));
}

std::pair<std::string, std::string> _order_key(const Json& s, const LineTimes& line_times) {
  const LineName line = line_of(s);
  std::string when;
  if (const auto it = line_times.find(line); it != line_times.end()) when = it->second;
  if (when.empty()) when = text_or_empty(_get(s, "last_utc"));
  return {std::move(when), line.value_or("")};
}

// ---- passports -----------------------------------------------------------------------------

Passport assess(std::span<const Json> gun_stats, const TypicalMap& typical,
                std::span<const Json> drift, std::span<const Json> bbt, const LineTimes* line_times,
                LastN last_n) {
  static const LineTimes no_times;
  return assess_rows(ptrs(gun_stats), typical, ptrs(drift), ptrs(bbt),
                     line_times ? *line_times : no_times, last_n);
}

std::vector<Passport> assess_all(std::span<const Json> stats, std::span<const Json> lines,
                                 std::span<const Json> drift, std::span<const Json> bbt,
                                 LastN last_n) {
  const TypicalMap typical = typical_jitter(stats);
  const LineTimes times = line_times_of(lines);
  const auto gun_rows = by_gun(ptrs(stats));
  const auto gun_drift = by_gun(ptrs(drift));
  const auto gun_bbt = by_gun(ptrs(bbt));

  std::vector<Passport> out;
  for (const auto& [gun, rows] : gun_rows) {
    Passport p =
        assess_rows(rows, typical, group_of(gun_drift, gun), group_of(gun_bbt, gun), times, last_n);
    label(p, gun);
    out.push_back(std::move(p));
  }
  worst_first(out);
  return out;
}

std::optional<double> _wmean(std::span<const Json> rows, std::string_view key,
                             std::string_view weight) {
  return wmean(ptrs(rows), key, weight);
}

std::vector<Passport> report_passports(std::span<const Json> stats, std::span<const Json> lines,
                                       std::span<const Json> drift, std::span<const Json> bbt,
                                       const std::vector<LineName>& report_lines,
                                       const std::vector<Json>& guns, LastN last_n, LastN trend_n) {
  std::vector<std::string> report;
  for (const auto& name : report_lines) {
    if (name && !name->empty()) report.push_back(*name);
  }
  const std::set<LineName> report_set(report.begin(), report.end());
  const LineTimes times = line_times_of(lines);
  const auto end_of = [&](const LineName& line) {
    const auto it = times.find(line);
    return it == times.end() ? std::string() : it->second;
  };

  std::string cut;
  for (const auto& name : report) cut = std::max(cut, end_of(name));
  const auto used = [&](const LineName& line) {
    if (report_set.count(line) || cut.empty()) return true;
    const std::string end = end_of(line);
    return !end.empty() && end <= cut;
  };

  Rows kept;
  for (const Json& row : stats) {
    if (used(line_of(row))) kept.push_back(&row);
  }
  const TypicalMap typical = typical_of_rows(kept);

  std::set<long long> wanted;
  for (const Json& g : guns) wanted.insert(_int(&g));

  const std::string day = cut.substr(0, std::min<std::size_t>(10, cut.size()));
  std::vector<Passport> out;
  for (long long g : wanted) {
    Rows rows;
    for (const Json* r : kept) {
      if (_int(_get(*r, "gun_number")) == g) rows.push_back(r);
    }
    if (rows.empty()) continue;
    sort_oldest_first(rows, times);
    const Rows recent = last_of(rows, last_n);
    const long long shown_n = std::max(last_n.value_or(0), trend_n.value_or(0));
    const Rows shown = last_of(rows, shown_n > 0 ? LastN(shown_n) : std::nullopt);

    std::set<LineName> judged_names, names;
    for (const Json* r : recent) judged_names.insert(line_of(*r));
    for (const Json* r : rows) names.insert(line_of(*r));

    Rows mine_drift;
    for (const Json& ev : drift) {
      if (_int(_get(ev, "gun_number")) == g && names.count(line_of(ev))) mine_drift.push_back(&ev);
    }
    const auto event_start = [](const Json& ev) {
      const Json* shot_time = _get(ev, "start_shot_time");
      std::string t = shot_time ? drift_qc::norm_time(*shot_time) : std::string();
      return t.empty() ? text_or_empty(_get(ev, "start_utc")) : t;
    };
    std::stable_sort(mine_drift.begin(), mine_drift.end(), [&](const Json* a, const Json* b) {
      return std::pair(end_of(line_of(*a)), event_start(*a)) <
             std::pair(end_of(line_of(*b)), event_start(*b));
    });

    Rows mine_bbt;
    for (const Json& t : bbt) {
      if (_int(_get(t, "gun_number")) != g) continue;
      const std::string date = text_or_empty(_get(t, "bbt_date"));
      if (!day.empty() && _iso_day(date) && date.substr(0, 10) > day) continue;
      mine_bbt.push_back(&t);
    }
    std::stable_sort(mine_bbt.begin(), mine_bbt.end(), [](const Json* a, const Json* b) {
      return std::pair(text_or_empty(_get(*a, "bbt_date")),
                       text_or_empty(_get(*a, "processed_utc"))) <
             std::pair(text_or_empty(_get(*b, "bbt_date")),
                       text_or_empty(_get(*b, "processed_utc")));
    });

    Passport p = assess_rows(rows, typical, mine_drift, mine_bbt, times, last_n);
    label(p, g);

    ReportPart part;
    Rows on;
    for (const Json* r : rows) {
      if (report_set.count(line_of(*r))) on.push_back(r);
    }
    if (!on.empty()) {
      OnLine o;
      for (const Json* r : on) {
        o.n_shots += count_of(*r, "n_shots");
        o.n_fired += count_of(*r, "n_fired");
        o.not_fired += count_of(*r, "not_fired");
        o.autofires += count_of(*r, "autofires");
        o.timing_bad += count_of(*r, "timing_bad");
        o.depth_bad += count_of(*r, "depth_bad");
        o.pressure_bad += count_of(*r, "pressure_bad");
      }
      o.n_lines = static_cast<long long>(on.size());
      o.timing_std = wmean(on, "timing_std", "n_fired");
      o.timing_mean = wmean(on, "timing_mean", "n_fired");
      std::vector<double> typ;
      for (const Json* r : on) {
        if (const auto t = typical_of(typical, line_of(*r))) typ.push_back(*t);
      }
      if (!typ.empty()) o.typical = pyfmt::mean(typ);
      o.depth_mean = wmean(on, "depth_mean", "n_shots");
      o.depth_min = extreme(on, "depth_min", true);
      o.depth_max = extreme(on, "depth_max", false);
      o.pressure_mean = wmean(on, "pressure_mean", "n_shots");
      o.pressure_min = extreme(on, "pressure_min", true);
      o.pressure_max = extreme(on, "pressure_max", false);
      part.on_line = o;
    }
    for (const Json* r : shown) {
      HistoryEntry h;
      h.line = line_of(*r);
      h.timing_std = _num(_get(*r, "timing_std"));
      h.typical = typical_of(typical, h.line);
      h.depth_mean = _num(_get(*r, "depth_mean"));
      h.depth_min = _num(_get(*r, "depth_min"));
      h.depth_max = _num(_get(*r, "depth_max"));
      h.pressure_mean = _num(_get(*r, "pressure_mean"));
      h.pressure_min = _num(_get(*r, "pressure_min"));
      h.pressure_max = _num(_get(*r, "pressure_max"));
      h.n_fired = count_of(*r, "n_fired");
      h.not_fired = count_of(*r, "not_fired");
      h.report = report_set.count(h.line) > 0;
      h.judged = judged_names.count(h.line) > 0;
      part.history.push_back(std::move(h));
    }
    for (const Json* ev : mine_drift) part.drift.push_back(*ev);
    for (const Json* t : mine_bbt) part.bbt.push_back(*t);
    part.judged_lines = static_cast<long long>(recent.size());
    p.report = std::move(part);
    out.push_back(std::move(p));
  }
  worst_first(out);
  return out;
}

// ---- records --------------------------------------------------------------------------------

Json OnLine::to_json() const {
  Json rec = Json::object();
  put(rec, "n_shots", n_shots);
  put(rec, "n_fired", n_fired);
  put(rec, "not_fired", not_fired);
  put(rec, "autofires", autofires);
  put(rec, "timing_bad", timing_bad);
  put(rec, "depth_bad", depth_bad);
  put(rec, "pressure_bad", pressure_bad);
  put(rec, "n_lines", n_lines);
  put(rec, "timing_std", opt(timing_std));
  put(rec, "timing_mean", opt(timing_mean));
  put(rec, "typical", opt(typical));
  put(rec, "depth_mean", opt(depth_mean));
  put(rec, "depth_min", opt(depth_min));
  put(rec, "depth_max", opt(depth_max));
  put(rec, "pressure_mean", opt(pressure_mean));
  put(rec, "pressure_min", opt(pressure_min));
  put(rec, "pressure_max", opt(pressure_max));
  return rec;
}

Json HistoryEntry::to_json() const {
  Json rec = Json::object();
  put(rec, "line", opt(line));
  put(rec, "timing_std", opt(timing_std));
  put(rec, "typical", opt(typical));
  put(rec, "depth_mean", opt(depth_mean));
  put(rec, "depth_min", opt(depth_min));
  put(rec, "depth_max", opt(depth_max));
  put(rec, "pressure_mean", opt(pressure_mean));
  put(rec, "pressure_min", opt(pressure_min));
  put(rec, "pressure_max", opt(pressure_max));
  put(rec, "n_fired", n_fired);
  put(rec, "not_fired", not_fired);
  put(rec, "report", report);
  put(rec, "judged", judged);
  return rec;
}

Json Passport::to_json() const {
  Json rec = Json::object();
  put(rec, "score", score);
  put(rec, "state", state);
  Json rs = Json::array();
  for (const Reason& r : reasons) rs.push_back(Json::array({r.points, r.text}));
  put(rec, "reasons", std::move(rs));
  put(rec, "why", why);
  Json ser = Json::array();
  for (const SeriesPoint& s : series)
    ser.push_back(Json::array({opt(s.line), opt(s.jitter), opt(s.typical)}));
  put(rec, "series", std::move(ser));
  put(rec, "n_lines", n_lines);
  put(rec, "last", last);
  put(rec, "last_bbt", last_bbt ? *last_bbt : Json());
  put(rec, "open_drift", open_drift);
  put(rec, "gun", gun);
  put(rec, "source", source ? Json(*source) : Json());
  put(rec, "volume", opt(volume));
  if (report) {
    put(rec, "on_line", report->on_line ? report->on_line->to_json() : Json());
    Json hist = Json::array();
    for (const HistoryEntry& h : report->history) hist.push_back(h.to_json());
    put(rec, "history", std::move(hist));
    put(rec, "drift", Json(report->drift));
    put(rec, "bbt", Json(report->bbt));
    put(rec, "judged_lines", report->judged_lines);
  }
  return rec;
}

}  // namespace qv::gun_health
