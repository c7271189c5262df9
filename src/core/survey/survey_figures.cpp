#include "core/survey/survey_figures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "core/common/pyfmt.h"
#include "core/common/pyjson.h"

namespace qv::survey_figures {

namespace ss = survey_stats;
using std::chrono::microseconds;

namespace {

constexpr auto ONE_DAY = std::chrono::days(1);

double seconds_between(TimePoint a, TimePoint b) {
  return std::chrono::duration<double>(b - a).count();
}
const Json& field(const Json& row, std::string_view key) {
  static const Json none;
  const auto it = row.find(key);
  return it == row.end() ? none : *it;
}

// Shot management's word for a shot, when it has one.
std::optional<std::string> counts_as(const StatusMap* status, const std::string& line, double sp) {
  if (!status || status->empty()) return std::nullopt;
  const auto it = status->find({line, sp});
  if (it == status->end()) return std::nullopt;
  return it->second;
}

struct LineShots {
  std::string name;
  std::vector<SurveyShot> shots;
};

struct Summary {
  bool report = false;
  std::string report_file;
  bool deleted = false;
};

struct DayShots {
  long long shots = 0, clean = 0, reshoot = 0, not_counted = 0, n_lines = 0;
  std::size_t last_line = static_cast<std::size_t>(-1);
};

double hours_of(const ss::DayHours& table, TimePoint day, const char* kind) {
  const auto d = table.find(day);
  if (d == table.end()) return 0.0;
  const auto k = d->second.find(kind);
  return k == d->second.end() ? 0.0 : k->second;
}

std::optional<StatSummary> summarise(const std::vector<std::optional<double>>& values) {
  return ss::summary(std::span<const std::optional<double>>(values));
}

}  // namespace

// ---- shot briefs --------------------------------------------------------------------

ShotBrief _brief(const Json& row) {
  std::array<const Json*, 9> v{};
  if (row.is_object()) {
    for (std::size_t i = 0; i < 9; ++i) v[i] = &field(row, ss::BRIEF_COLUMNS[i]);
  } else if (row.is_array() && row.size() == 9) {
    for (std::size_t i = 0; i < 9; ++i) v[i] = &row[i];
  } else {
    throw std::invalid_argument("a shot brief row is not nine values: " + pyjson::dumps(row));
  }
  ShotBrief b;
  if (!v[0]->is_null()) b.line_name = pyjson::py_str(*v[0]);
  b.source_number = *v[1];
  const Json& sp = *v[2];
  if (sp.is_number() || sp.is_boolean()) {
    const double x = sp.is_boolean() ? (sp.get<bool>() ? 1.0 : 0.0) : sp.get<double>();
    // A stored NaN reads back as no value; the live side is treated the same.
    if (std::isfinite(x)) b.shot_point = x;
  } else if (!sp.is_null()) {
    throw std::invalid_argument("a shot brief's shot point is not a number: " + pyjson::dumps(sp));
  }
  b.shot_time = *v[3];
  for (std::size_t i = 0; i < 5; ++i) b.findings[i] = pyjson::truthy(*v[4 + i]);
  return b;
}

bool good(const SurveyShot& shot) {
  if (shot.counts_as) return *shot.counts_as == "production";
  return shot.bits == 0;
}

// ---- the whole computation ------------------------------------------------------------

namespace {

struct Built {
  std::vector<SurveyLine> lines;
  std::map<std::string, std::vector<SurveyShot>> per;
  std::optional<std::size_t> running;
  long long untimed = 0;
};

Built line_figures(std::span<const Json> line_rows, std::span<const ShotBrief> briefs,
                   TimePoint now, const Options& o) {
  Built out;
  const std::set<std::string> no_ntbp;
  const std::set<std::string>& ntbp = o.ntbp ? *o.ntbp : no_ntbp;

  std::unordered_map<std::string, Summary> summaries;
  for (const Json& row : line_rows) {
    if (!row.is_object()) continue;
    Summary s;
    s.report = pyjson::truthy(field(row, "report_utc"));
    const Json& file = field(row, "report_file");
    s.report_file = pyjson::truthy(file) ? pyjson::py_str(file) : "";
    s.deleted = pyjson::truthy(field(row, "deleted_utc"));
    summaries[pyjson::py_str(field(row, "line_name"))] = std::move(s);  // the later one wins
  }

  std::vector<LineShots> lines;
  std::unordered_map<std::string, std::size_t> line_at;
  std::unordered_set<std::string> off_line_names;  // names already found to be the marker
  for (const ShotBrief& b : briefs) {
    if (!b.line_name || b.line_name->empty()) continue;
    // A name is tested once: the same names come back shot after shot.
    if (!line_at.count(*b.line_name)) {
      if (off_line_names.count(*b.line_name)) continue;
      if (ss::is_off_line(*b.line_name)) {
        off_line_names.insert(*b.line_name);
        continue;
      }
    }
    if (!b.shot_point) continue;
    std::optional<TimePoint> t;
    if (b.shot_time.is_string())
      t = ss::to_utc(std::string_view(b.shot_time.get_ref<const std::string&>()), o.basis);
    else if (!b.shot_time.is_null())
      t = ss::to_utc(std::string_view(pyjson::py_str(b.shot_time)), o.basis);
    if (!t) {
      ++out.untimed;
      continue;
    }
    int bits = 0;
    for (std::size_t i = 0; i < 5; ++i)
      if (b.findings[i]) bits += ss::LETTERS[i].bit;
    const double sp = pyfmt::round_to(*b.shot_point, 3);
    auto [it, fresh] = line_at.try_emplace(*b.line_name, lines.size());
    if (fresh) lines.push_back(LineShots{*b.line_name, {}});
    lines[it->second].shots.push_back(
        SurveyShot{*t, sp, bits, b.source_number, counts_as(o.status, *b.line_name, sp)});
  }

  for (LineShots& ls : lines) {
    auto& shots = ls.shots;
    std::stable_sort(shots.begin(), shots.end(),
                     [](const SurveyShot& a, const SurveyShot& b) { return a.time < b.time; });
    SurveyLine r;
    r.name = ls.name;
    r.letter = ss::line_letter(ls.name);
    r.kind = ss::kind_of(ls.name);
    r.number = ss::line_number(ls.name);
    r.seq = ss::seq_text(ls.name);
    r.start = shots.front().time;
    r.end = shots.back().time;
    r.sp_first = shots.front().shot_point;
    r.sp_last = shots.back().shot_point;
    r.n_shots = static_cast<long long>(shots.size());
    double shooting = 0.0;
    std::vector<double> kept;
    std::vector<double> points;
    points.reserve(shots.size());
    for (std::size_t i = 0; i < shots.size(); ++i) {
      const SurveyShot& s = shots[i];
      points.push_back(s.shot_point);
      if (good(s)) ++r.clean;
      if (s.counts_as == "reshoot") ++r.rejected;
      if (s.counts_as == "not_counted") ++r.extra;
      for (std::size_t k = 0; k < 5; ++k)
        if (s.bits & ss::LETTERS[k].bit) ++r.counts[k];
      if (i == 0) continue;
      const double gap = seconds_between(shots[i - 1].time, s.time);
      if (gap <= o.hold_min_s) {
        shooting += gap;
        kept.push_back(gap);
      } else {
        r.holds.emplace_back(shots[i - 1].time, s.time);
      }
    }
    r.shoot_h = shooting / 3600.0;
    r.interval_s = ss::pct(kept, 0.5);
    r.missing = ss::grid_missing(points);
    r.ntbp = ntbp.count(ls.name) > 0;
    if (const auto sm = summaries.find(ls.name); sm != summaries.end()) {
      r.report = sm->second.report;
      r.report_file = sm->second.report_file;
      r.deleted = sm->second.deleted;
    }
    r.status = "Done";
    out.lines.push_back(std::move(r));
    out.per.emplace(ls.name, std::move(shots));
  }

  std::stable_sort(out.lines.begin(), out.lines.end(),
                   [](const SurveyLine& a, const SurveyLine& b) { return a.start < b.start; });
  if (!out.lines.empty()) {
    std::size_t latest = 0;
    for (std::size_t i = 1; i < out.lines.size(); ++i)
      if (out.lines[i].end > out.lines[latest].end) latest = i;
    const SurveyLine& l = out.lines[latest];
    if (now - l.end <= std::chrono::seconds(ss::LIVE_WITHIN_S) && !l.ntbp) out.running = latest;
  }
  for (std::size_t i = 0; i < out.lines.size(); ++i) {
    SurveyLine& r = out.lines[i];
    r.status = r.ntbp ? "NTBP" : (out.running == i ? "Running" : "Done");
    r.took_h = seconds_between(r.start, r.end) / 3600.0;
  }
  return out;
}

std::vector<SurveyGap> line_gaps(const std::vector<SurveyLine>& lines, double change_max_h) {
  std::vector<SurveyGap> gaps;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const SurveyLine& a = lines[i - 1];
    const SurveyLine& b = lines[i];
    const double hours = seconds_between(a.end, b.start) / 3600.0;
    if (hours <= 0) continue;
    gaps.push_back(SurveyGap{a.end, b.start, hours, a.name, b.name,
                             hours <= change_max_h ? "change" : "stop"});
  }
  return gaps;
}

std::vector<SurveyDay> day_figures(const std::vector<SurveyLine>& lines,
                                   const std::map<std::string, std::vector<SurveyShot>>& per,
                                   const std::vector<SurveyGap>& gaps, TimePoint now,
                                   double hold_min_s) {
  std::vector<SurveyDay> days;
  if (lines.empty()) return days;
  const TimePoint first = lines.front().start;
  TimePoint last = lines.front().end;
  for (const auto& l : lines) last = std::max(last, l.end);
  const bool open_end =
      now > last &&
      now - last <= std::chrono::seconds(static_cast<long long>(ss::OPEN_END_H * 3600));
  const TimePoint end = open_end ? now : last;

  ss::DayHours hours;
  std::map<TimePoint, DayShots> shots_by_day;
  std::map<TimePoint, long long> done_by_day;
  const std::string shoot = "shoot", hold = "hold";
  for (std::size_t li = 0; li < lines.size(); ++li) {
    const SurveyLine& l = lines[li];
    const auto& shots = per.at(l.name);
    for (std::size_t i = 1; i < shots.size(); ++i) {
      const double g = seconds_between(shots[i - 1].time, shots[i].time);
      ss::_spread(hours, shots[i - 1].time, shots[i].time, g <= hold_min_s ? shoot : hold);
    }
    // Shots of a line come in time order: most fall on the day of the one before.
    TimePoint day{};
    DayShots* d = nullptr;
    for (const SurveyShot& s : shots) {
      const TimePoint ds = ss::_day_start(s.time);
      if (!d || ds != day) {
        day = ds;
        d = &shots_by_day[ds];
      }
      ++d->shots;
      if (good(s)) ++d->clean;
      if (s.counts_as == "reshoot") ++d->reshoot;
      if (s.counts_as == "not_counted") ++d->not_counted;
      if (d->last_line != li) {
        d->last_line = li;
        ++d->n_lines;
      }
    }
    if (l.status == "Done") ++done_by_day[ss::_day_start(l.end)];
  }
  for (const SurveyGap& g : gaps) ss::_spread(hours, g.from, g.to, g.kind);

  const TimePoint d0 = ss::_day_start(first);
  for (TimePoint day = d0; day <= end; day += ONE_DAY) {
    SurveyDay r;
    r.date = day;
    const TimePoint a = std::max(day, first);
    const TimePoint b = std::min(TimePoint(day + ONE_DAY), end);
    r.elapsed_h = std::max(0.0, seconds_between(a, b) / 3600.0);
    r.shoot_h = hours_of(hours, day, "shoot");
    r.change_h = hours_of(hours, day, "change");
    r.stop_h = hours_of(hours, day, "stop");
    r.hold_h = hours_of(hours, day, "hold");
    if (const auto it = shots_by_day.find(day); it != shots_by_day.end()) {
      r.shots = it->second.shots;
      r.clean = it->second.clean;
      r.rejected = it->second.reshoot;
      r.extra = it->second.not_counted;
      r.n_lines = it->second.n_lines;
    }
    r.full = r.elapsed_h >= ss::FULL_DAY_H;
    r.today = b == now;
    if (const auto it = done_by_day.find(day); it != done_by_day.end()) r.lines_done = it->second;
    days.push_back(std::move(r));
  }

  std::vector<double> full_shots;
  for (SurveyDay& r : days) {
    r.on_line = r.elapsed_h != 0.0 ? r.shoot_h / r.elapsed_h : 0.0;
    if (r.shots != 0)
      r.clean_pct = 100.0 * static_cast<double>(r.clean) / static_cast<double>(r.shots);
    if (r.full) {
      full_shots.push_back(static_cast<double>(r.shots));
      const std::size_t k = std::min<std::size_t>(7, full_shots.size());
      r.med7 = ss::pct(std::span<const double>(full_shots).last(k), 0.5);
    }
  }
  return days;
}

void cards_and_totals(SurveyFigures& f, const Built& b, const Options& o) {
  std::vector<const SurveyLine*> done;
  for (const auto& l : f.lines)
    if (l.status == "Done") done.push_back(&l);
  std::vector<const SurveyDay*> full;
  for (const auto& d : f.days)
    if (d.full) full.push_back(&d);

  std::vector<std::optional<double>> v;
  auto card = [&](auto&& fill) {
    v.clear();
    fill();
    return summarise(v);
  };
  f.stats.day_shots = card([&] {
    for (const auto* d : full) v.emplace_back(static_cast<double>(d->shots));
  });
  f.stats.day_on_line = card([&] {
    for (const auto* d : full) v.emplace_back(100.0 * d->on_line);
  });
  f.stats.change_h = card([&] {
    for (const auto& g : f.gaps)
      if (g.kind == "change") v.emplace_back(g.hours);
  });
  f.stats.line_h = card([&] {
    for (const auto* l : done) v.emplace_back(l->took_h);
  });
  f.stats.line_clean = card([&] {
    for (const auto* l : done)
      if (l->n_shots != 0)
        v.emplace_back(100.0 * static_cast<double>(l->clean) / static_cast<double>(l->n_shots));
  });
  f.stats.interval_s = card([&] {
    for (const auto* l : done) v.push_back(l->interval_s);
  });

  SurveyTotals& t = f.totals;
  for (const auto& l : f.lines) {
    t.shots += l.n_shots;
    t.clean += l.clean;
    t.rejected += l.rejected;
    t.extra += l.extra;
    for (std::size_t k = 0; k < 5; ++k) t.issues[k] += l.counts[k];
    t.ntbp += l.status == "NTBP";
    t.holds += static_cast<long long>(l.holds.size());
  }
  for (const auto& d : f.days) {
    t.elapsed_h += d.elapsed_h;
    t.shoot_h += d.shoot_h;
    t.change_h += d.change_h;
    t.stop_h += d.stop_h;
    t.hold_h += d.hold_h;
  }
  if (t.shots != 0)
    t.clean_pct = 100.0 * static_cast<double>(t.clean) / static_cast<double>(t.shots);
  t.production = o.status != nullptr;
  t.lines = static_cast<long long>(f.lines.size());
  t.done = static_cast<long long>(done.size());
  t.running = b.running ? 1 : 0;
  for (const auto* l : done) {
    for (std::size_t k = 0; k < ss::LETTER_ORDER.size(); ++k)
      if (l->letter && *l->letter == ss::LETTER_ORDER[k]) ++t.by_letter[k];
    if (!l->report) t.reports_due.push_back(l->name);
  }
  if (t.elapsed_h != 0.0) t.on_line = t.shoot_h / t.elapsed_h;
  for (const auto& g : f.gaps) t.stops += g.kind == "stop";
  t.untimed = b.untimed;
  if (!f.lines.empty()) {
    t.first = f.lines.front().start;
    TimePoint last = f.lines.front().end;
    for (const auto& l : f.lines) last = std::max(last, l.end);
    t.last = last;
  }

  if (b.running) {
    const SurveyLine& run = f.lines[*b.running];
    CurrentLine c;
    c.line = run;
    for (const auto& g : f.gaps) {
      if (g.before == run.name) {
        c.change_before_h = g.hours;
        break;
      }
    }
    if (run.interval_s && *run.interval_s != 0.0) c.rate_h = 3600.0 / *run.interval_s;
    f.current = std::move(c);
  }

  if (o.preplot && !o.preplot->empty()) {
    f.pre = _coverage(*o.preplot, f.lines, b.per, f.days,
                      b.running ? &f.lines[*b.running] : nullptr, o.waived);
    t.km = f.pre->km_done;
    if (f.current && f.pre->current) f.current->pre = f.pre->current;
  }
}

}  // namespace

SurveyFigures survey_figures(std::span<const Json> lines, std::span<const ShotBrief> briefs,
                             TimePoint now, const Options& options) {
  Built b = line_figures(lines, briefs, now, options);
  SurveyFigures f;
  f.lines = std::move(b.lines);
  f.gaps = line_gaps(f.lines, options.change_max_h);
  f.days = day_figures(f.lines, b.per, f.gaps, now, options.hold_min_s);
  b.lines.clear();
  cards_and_totals(f, b, options);
  f.now = now;
  f.basis = options.basis;
  return f;
}

SurveyFigures survey_figures(std::span<const Json> lines, std::span<const Json> briefs,
                             TimePoint now, const Options& options) {
  std::vector<ShotBrief> read;
  read.reserve(briefs.size());
  for (const Json& row : briefs) read.push_back(_brief(row));
  return survey_figures(lines, std::span<const ShotBrief>(read), now, options);
}

// ---- preplot coverage ---------------------------------------------------------------------------

std::vector<std::pair<std::size_t, std::size_t>> _runs(const std::vector<bool>& flags) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  bool open = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] && !open) {
      open = true;
      start = i;
    } else if (!flags[i] && open) {
      runs.emplace_back(start, i - 1);
      open = false;
    }
  }
  if (open) runs.emplace_back(start, flags.size() - 1);
  return runs;
}

PreplotCoverage _coverage(const PreplotIndex& index, const std::vector<SurveyLine>& out_lines,
                          const std::map<std::string, std::vector<SurveyShot>>& per,
                          const std::vector<SurveyDay>& days, const SurveyLine* running,
                          const WaivedPoints* waived) {
  PreplotCoverage cov;

  // A covering shot on the timeline.
  struct Entry {
    TimePoint time;
    std::size_t plan;
    double sp;
    const std::string* name;
    std::size_t seq;
  };

  // 1. The plan after its exclusions.
  struct PlanLine {
    const std::string* key;
    std::vector<PreplotPoint> owned;  // only when points were excluded
    const std::vector<PreplotPoint>* points;
    std::vector<char> covered;
    std::vector<std::pair<std::size_t, const Entry*>> first_at;  // point index, first shot
    std::vector<PreplotSequence> seqs;
  };
  std::vector<PlanLine> plan;
  std::unordered_map<std::string, std::size_t> plan_at;
  plan.reserve(index.lines().size());
  for (const auto& line : index.lines()) {
    PlanLine p;
    p.key = &line.key;
    p.points = &line.points;
    if (waived && !waived->empty()) {
      if (const auto w = waived->find(line.key); w != waived->end()) {
        for (const auto& pt : line.points)
          if (!w->second.count(pyfmt::round_to(pt.point, 3))) p.owned.push_back(pt);
        if (p.owned.empty()) continue;  // excluded whole: no row
        p.points = nullptr;
      }
    }
    plan_at.emplace(line.key, plan.size());
    plan.push_back(std::move(p));
  }
  for (auto& p : plan) {
    if (!p.points) p.points = &p.owned;
    p.covered.assign(p.points->size(), 0);
  }
  if (waived)
    for (const auto& [key, set] : *waived) cov.waived += static_cast<long long>(set.size());

  // 2. SEG-D lines under their preplot lines, and the timeline of covering shots.
  std::vector<Entry> timeline;
  for (const SurveyLine& l : out_lines) {
    if (!l.ntbp) cov.total_shots += static_cast<long long>(per.at(l.name).size());
    if (!l.number) continue;
    const auto at = plan_at.find(*l.number);
    if (at == plan_at.end()) continue;
    PlanLine& p = plan[at->second];
    p.seqs.push_back(PreplotSequence{l.name, l.letter, l.start, l.end, l.n_shots, 0, l.ntbp,
                                     l.sp_first, l.sp_last});
    if (l.ntbp) continue;
    for (const SurveyShot& s : per.at(l.name)) {
      if (s.counts_as && *s.counts_as != "production") continue;
      timeline.push_back(Entry{s.time, at->second, s.shot_point, &l.name, p.seqs.size() - 1});
    }
  }

  // 3. Time order; at equal times by line key, shot point, then SEG-D line.
  std::sort(timeline.begin(), timeline.end(), [&](const Entry& a, const Entry& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.plan != b.plan) return *plan[a.plan].key < *plan[b.plan].key;
    if (a.sp != b.sp) return a.sp < b.sp;
    return *a.name < *b.name;
  });

  // 4. Coverage in time order: the first shot of a point is the one kept.
  std::map<TimePoint, long long> new_by_day;
  for (const Entry& e : timeline) {
    PlanLine& p = plan[e.plan];
    const auto& pts = *p.points;
    auto it = std::lower_bound(pts.begin(), pts.end(), e.sp,
                               [](const PreplotPoint& pt, double sp) { return pt.point < sp; });
    if (it == pts.end() || it->point != e.sp) continue;
    ++cov.matched;
    ++p.seqs[e.seq].on_pre;
    auto i = static_cast<std::size_t>(it - pts.begin());
    if (p.covered[i]) continue;
    p.first_at.emplace_back(i, &e);
    // Every point of that number is covered (a plan may list one twice).
    for (; i < pts.size() && pts[i].point == e.sp; ++i) p.covered[i] = 1;
    ++new_by_day[ss::_day_start(e.time)];
  }

  // 5. Rows in line order.
  std::vector<std::string> keys;
  keys.reserve(plan.size());
  for (const auto& p : plan) keys.push_back(*p.key);
  const std::optional<std::string> running_key = running ? running->number : std::nullopt;
  for (const std::string& key : ss::_sort_lines(keys)) {
    PlanLine& p = plan[plan_at.at(key)];
    PreplotLineCoverage row;
    row.line = key;
    row.points = *p.points;
    row.n = static_cast<long long>(row.points.size());
    std::vector<bool> flags(p.covered.begin(), p.covered.end());
    row.covered = std::count(flags.begin(), flags.end(), true);
    if (running_key && *running_key == key)
      row.status = "running";
    else if (row.covered == row.n)
      row.status = "complete";
    else if (row.covered > 0)
      row.status = "holes";
    else
      row.status = "todo";
    if (waived)
      if (const auto w = waived->find(key); w != waived->end())
        row.waived = static_cast<long long>(w->second.size());
    if (row.status == "holes") {
      std::vector<bool> open(flags.size());
      for (std::size_t i = 0; i < flags.size(); ++i) open[i] = !flags[i];
      for (const auto& [a, b] : _runs(open)) {
        row.holes.push_back(
            Hole{row.points[a].point, row.points[b].point, static_cast<long long>(b - a + 1)});
        row.n_holes += static_cast<long long>(b - a + 1);
      }
    }
    row.covered_runs = _runs(flags);
    row.km = ss::_line_km(row.points);
    row.pct = row.n ? 100.0 * static_cast<double>(row.covered) / static_cast<double>(row.n) : 0.0;
    row.left = row.n - row.covered;
    row.left_km = row.n ? row.km * static_cast<double>(row.left) / static_cast<double>(row.n) : 0.0;
    // Built in point order, so every insertion goes at the end.
    std::sort(p.first_at.begin(), p.first_at.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [i, e] : p.first_at) {
      row.first.emplace_hint(row.first.end(), row.points[i].point, FirstCover{e->time, *e->name});
    }
    for (const auto& [pt, fc] : row.first) {
      if (!row.first_t || fc.time < *row.first_t) row.first_t = fc.time;
      if (!row.last_t || fc.time > *row.last_t) row.last_t = fc.time;
    }
    row.seqs = std::move(p.seqs);
    std::stable_sort(
        row.seqs.begin(), row.seqs.end(),
        [](const PreplotSequence& a, const PreplotSequence& b) { return a.start < b.start; });
    cov.lines.push_back(std::move(row));
  }

  // 6. Totals.
  for (const auto& row : cov.lines) {
    cov.planned += row.n;
    cov.covered += row.covered;
    cov.holes_pts += row.n_holes;
    cov.km_planned += row.km;
    if (row.n > 0)
      cov.km_done += row.km * static_cast<double>(row.covered) / static_cast<double>(row.n);
    if (row.status == "complete") ++cov.status.complete;
    if (row.status == "holes") ++cov.status.holes;
    if (row.status == "todo") ++cov.status.todo;
    if (row.status == "running") ++cov.status.running;
  }
  cov.pct = cov.planned
                ? 100.0 * static_cast<double>(cov.covered) / static_cast<double>(cov.planned)
                : 0.0;

  // 7. Points first covered on or before each day.
  long long total = 0;
  for (const SurveyDay& d : days) {
    if (const auto it = new_by_day.find(d.date); it != new_by_day.end()) total += it->second;
    cov.cum.push_back(total);
  }

  // 8. The running line on its preplot line.
  if (running && running_key) {
    for (const auto& row : cov.lines) {
      if (row.line != *running_key) continue;
      CurrentPreplotLine c;
      c.pre_line = row.line;
      c.pre_n = row.n;
      c.pre_done = row.covered;
      c.pre_pct =
          row.n ? 100.0 * static_cast<double>(row.covered) / static_cast<double>(row.n) : 0.0;
      if (running->interval_s && *running->interval_s != 0.0)
        c.to_end_h = static_cast<double>(row.n - row.covered) * *running->interval_s / 3600.0;
      for (const auto& pt : row.points) {
        if (pt.point == running->sp_last) {
          c.position = std::make_pair(pt.easting, pt.northing);
          break;
        }
      }
      c.rising = running->sp_last >= running->sp_first;
      cov.current = std::move(c);
      break;
    }
  }
  return cov;
}

// ---- still to shoot, CSV, hours and hole times
// ------------------------------------------------------------

std::vector<ToShootRun> still_to_shoot(const std::optional<PreplotCoverage>& pre) {
  std::vector<ToShootRun> out;
  if (!pre) return out;
  for (const PreplotLineCoverage& row : pre->lines) {
    if (row.points.empty() || row.covered == row.n) continue;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    if (row.status == "todo") {
      runs.emplace_back(0, row.points.size() - 1);
    } else {
      std::vector<bool> open(row.points.size(), true);
      for (const auto& [a, b] : row.covered_runs)
        for (std::size_t i = a; i <= b && i < open.size(); ++i) open[i] = false;
      runs = _runs(open);
    }
    bool rising = true;
    if (pre->current && pre->current->pre_line == row.line) rising = pre->current->rising;
    for (const auto& [a, b] : runs) {
      std::string kind = "hole";
      if (row.status == "todo")
        kind = "to shoot";
      else if (row.status == "running" &&
               ((rising && b == row.points.size() - 1) || (!rising && a == 0)))
        kind = "ahead";
      const auto& pa = row.points[a];
      const auto& pb = row.points[b];
      const double km =
          ss::_line_km(std::span<const PreplotPoint>(row.points).subspan(a, b - a + 1));
      out.push_back(ToShootRun{row.line, kind, pa.point, pb.point,
                               static_cast<long long>(b - a + 1), km, pa.easting, pa.northing,
                               pb.easting, pb.northing});
    }
  }
  return out;
}

namespace {

// A CSV field, quoted when it holds the separator, a quote or a line break.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace

std::string to_shoot_csv(const std::optional<PreplotCoverage>& pre) {
  std::string out =
      "line,kind,first_sp,last_sp,points,km,first_easting,first_northing,last_easting,last_"
      "northing\n";
  for (const ToShootRun& r : still_to_shoot(pre)) {
    out += csv_field(r.line) + "," + csv_field(r.kind) + "," + pyfmt::format_g(r.first_sp, 6) +
           "," + pyfmt::format_g(r.last_sp, 6) + "," + std::to_string(r.points) + "," +
           pyfmt::format_fixed(r.km, 3) + "," + pyfmt::format_fixed(r.first_e, 1) + "," +
           pyfmt::format_fixed(r.first_n, 1) + "," + pyfmt::format_fixed(r.last_e, 1) + "," +
           pyfmt::format_fixed(r.last_n, 1) + "\n";
  }
  return out;
}

std::string fmt_hm(std::optional<double> h) {
  if (!h) return "\u2013";
  const auto m = pyfmt::round_int(*h * 60.0);
  if (!m) return "\u2013";
  if (*m >= 60) {
    const long long rest = *m % 60;
    return std::to_string(*m / 60) + " h " + (rest < 10 ? "0" : "") + std::to_string(rest) + " m";
  }
  return std::to_string(*m) + " m";
}

std::vector<std::pair<TimePoint, std::string>> hole_times(const SurveyFigures& figs) {
  std::vector<std::pair<TimePoint, std::string>> out;
  if (!figs.pre) return out;
  std::unordered_map<std::string, const std::vector<Hole>*> holes;
  for (const auto& row : figs.pre->lines)
    if (!row.holes.empty()) holes.emplace(row.line, &row.holes);
  for (const SurveyLine& l : figs.lines) {
    if (l.letter == "I" || l.ntbp || !l.number) continue;
    const auto it = holes.find(*l.number);
    if (it == holes.end()) continue;
    const double a = l.sp_first, b = l.sp_last;
    if (a == b) continue;
    const double lo = std::min(a, b), hi = std::max(a, b);
    const double span = seconds_between(l.start, l.end);
    for (const Hole& h : *it->second) {
      const double mid = (h.first + h.last) / 2.0;
      if (mid < lo || mid > hi) continue;
      const double f = (mid - a) / (b - a);
      // Whole microseconds, halves to even, as a timedelta of float seconds.
      const auto us = static_cast<long long>(std::nearbyint(span * f * 1e6));
      out.emplace_back(l.start + microseconds(us), l.name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace qv::survey_figures
