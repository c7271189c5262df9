// Bad-shot classification and the missed slots of a line's shot-point grid.
#include "core/qc/spec_check_classify.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/common/pyfmt.h"

namespace qv::spec_check {

namespace {

constexpr std::string_view MISSING = "missing";

bool is_one(const Json& v) {
  if (v.is_number()) return v.get<double>() == 1.0;
  if (v.is_boolean()) return v.get<bool>();
  return false;
}

bool is_zero(const Json& v) {
  if (v.is_number()) return v.get<double>() == 0.0;
  if (v.is_boolean()) return !v.get<bool>();
  return false;
}

std::string line_of(const Json& row) { return pyjson::py_str(_column(row, "line_name")); }
double sp_of(const Json& row) { return _float_of(_column(row, "shot_point"), "shot_point"); }
long long stored_key(const Json& row) {
  return _int_of(_column(row, "source_number"), "source_number");
}

void append_once(std::vector<std::string>& reasons, std::string_view r) {
  if (std::find(reasons.begin(), reasons.end(), r) == reasons.end()) reasons.emplace_back(r);
}

void sort_by_sp(std::vector<BadShotEntry>& seq) {
  std::stable_sort(seq.begin(), seq.end(),
                   [](const BadShotEntry& a, const BadShotEntry& b) { return a.sp < b.sp; });
}

}  // namespace

// ---- missed grid slots ------------------------------------------------------------------------

void _add_missing_slots(Classified& out, std::span<const Json> shot_rows,
                        std::optional<double> /*sp_increment: the interval is the line's own*/,
                        bool mark_bad, const RowSource& row_source, const PlannedFn& planned) {
  const RowSource source_of = row_source ? row_source : RowSource(stored_key);

  std::vector<std::pair<std::string, std::vector<const Json*>>> lines;
  std::unordered_map<std::string, std::size_t> line_index;
  for (const Json& row : shot_rows) {
    std::string line = line_of(row);
    const auto [it, fresh] = line_index.try_emplace(line, lines.size());
    if (fresh) lines.emplace_back(std::move(line), std::vector<const Json*>{});
    lines[it->second].second.push_back(&row);
  }

  for (const auto& [line, rows] : lines) {
    std::vector<double> arrival;
    arrival.reserve(rows.size());
    for (const Json* r : rows) arrival.push_back(sp_of(*r));
    const auto iv = line_sp_interval(arrival, 2);
    if (!iv) continue;  // the line cannot say its interval: nothing is called missing
    const double interval = iv->interval;
    const int direction = detect_line_direction(arrival);

    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return direction > 0 ? arrival[a] < arrival[b] : arrival[a] > arrival[b];
    });
    const double first = arrival[order.front()];
    const double last = arrival[order.back()];
    const std::array<double, 2> ends = {first, last};
    const auto grid = sp_grid(ends, interval, direction);
    if (grid.empty()) {
      if (interval > 0) {
        // Only a corrupt shot point spans a grid this long: say so, fill nothing.
        out.wide_grids.push_back({line, std::min(first, last), std::max(first, last), interval,
                                  std::nearbyint(std::fabs(last - first) / interval) + 1});
      }
      continue;
    }

    std::unordered_map<double, std::vector<long long>> src_at;
    for (std::size_t i : order) src_at[arrival[i] + 0.0].push_back(source_of(*rows[i]));
    if (grid.size() <= src_at.size()) continue;  // nothing is missing (counts only)

    std::set<long long> all_sources;
    for (const auto& [sp, keys] : src_at) all_sources.insert(keys.begin(), keys.end());
    std::vector<std::optional<long long>> slots;
    slots.reserve(grid.size());
    for (double sp : grid) {
      const auto it = src_at.find(sp + 0.0);
      slots.push_back(it == src_at.end() ? std::nullopt
                                         : std::optional<long long>(it->second.front()));
    }
    const auto cycle = expected_source_cycle(slots);

    for (std::size_t i = 0; i < grid.size(); ++i) {
      if (slots[i]) continue;
      const double sp = grid[i];
      if (planned) {
        const auto answer = planned(line, sp);
        if (answer && !*answer) continue;  // the preplot does not plan it: no missed shot
      }
      BadShotEntry entry{
          sp, mark_bad,
          mark_bad ? std::vector<std::string>{std::string(MISSING)} : std::vector<std::string>{}};
      if (cycle && !cycle->empty()) {
        const long long owner = (*cycle)[i % cycle->size()];
        out[{line, owner}].push_back(std::move(entry));
      } else {
        // An irregular order: better over-reported than left unowned.
        for (long long owner : all_sources) {
          out[{line, owner}].push_back(entry);
        }
      }
    }
    for (auto& [key, seq] : out) {
      if (key.first == line) sort_by_sp(seq);
    }
  }
}

// ---- classification -----------------------------------------------------------------------------

Classified classify_bad_shots(const LineRows& data, const SpecCheckConfig& config,
                              const GunMap& gun_map,
                              const std::optional<std::map<long long, long long>>& source_key_map,
                              std::optional<double> sp_increment, const PlannedFn& planned) {
  const Criteria& criteria = config.criteria;
  const long long min_bad_guns = std::max<long long>(1, config.min_bad_guns);
  const std::span<const Json> gun_rows = data.gun_rows;
  const std::span<const Json> shot_rows = data.shot_rows;

  const auto home = gun_home_source_map(gun_map);
  const bool use_source_id = keys_are_source_ids(shot_rows);

  // What the line's own rows say about which stored number is which source.
  std::unordered_map<long long, long long> mask_to_sid;
  const auto row_sid = [](const Json& row) -> std::optional<long long> {
    const Json* sid = _source_id_of(row);
    if (!sid || sid->is_null() || (sid->is_string() && sid->get_ref<const std::string&>().empty()))
      return std::nullopt;
    return pyjson::py_int(*sid);
  };
  if (use_source_id) {
    for (const Json& row : shot_rows) {
      if (const auto sid = row_sid(row)) mask_to_sid.try_emplace(stored_key(row), *sid);
    }
  }
  const nav_mask::SourceMasks config_masks =
      use_source_id ? nav_mask::masks_from_gun_map(gun_map) : nav_mask::SourceMasks{};

  // A wrong source is worse than an unresolved one: ambiguous masks stay unresolved.
  std::unordered_map<long long, std::optional<long long>> from_config;
  const auto sid_from_config = [&](long long src) {
    const auto [it, fresh] = from_config.try_emplace(src);
    if (fresh) it->second = nav_mask::resolve_mask(src, config_masks).source_id;
    return it->second;
  };

  // The line's own rows outrank the configuration, which describes today's fleet.
  const RowSource row_source = [&](const Json& row) -> long long {
    if (const auto sid = row_sid(row)) return *sid;
    const long long stored = stored_key(row);
    const auto mask = navmask_int(row);
    if (mask && *mask == 0) return stored;  // a zero mask kept the header's source number
    if (const auto it = mask_to_sid.find(stored); it != mask_to_sid.end()) return it->second;
    if (const auto sid = sid_from_config(stored)) return *sid;
    return stored;
  };

  std::map<long long, long long> key_map;
  if (!use_source_id) {
    if (source_key_map && !source_key_map->empty()) {
      key_map = *source_key_map;
    } else {
      std::set<long long> shot_sources;
      for (const Json& row : shot_rows) shot_sources.insert(row_source(row));
      key_map = derive_source_key_map(gun_rows, gun_map, shot_sources);
    }
  }
  const auto keyed = [&key_map](long long home_source) {
    const auto it = key_map.find(home_source);
    return it == key_map.end() ? home_source : it->second;
  };
  // A gun's failure lands on its own home source, not on the source active on the shot.
  const SourceOf db_src = [&](const Json& row) -> long long {
    const auto h = home.find(_int_of(_column(row, "gun_number"), "gun_number"));
    if (h != home.end()) return keyed(h->second);
    return stored_key(row);
  };

  std::unordered_set<ShotKey, ShotKeyHash> dead;
  if (criteria.source_dead) {
    for (const auto& d : dead_source_keys(gun_rows, gun_map))
      dead.insert(ShotKey{d.line_name, keyed(d.source), d.shot_point});
  }

  struct GunFailures {
    long long count = 0;
    std::vector<std::string> reasons;
  };
  std::unordered_map<ShotKey, GunFailures, ShotKeyHash> failures;
  for (const Json& row : gun_rows) {
    ShotKey key{line_of(row), db_src(row), sp_of(row)};
    if (!is_one(_column(row, "triggered"))) continue;  // a gun that did not fire is no reason
    std::array<std::string_view, 3> found{};
    std::size_t n = 0;
    if (criteria.timing && timing_bad(row)) found[n++] = "timing";
    if (criteria.depth && depth_bad(row)) found[n++] = "depth";
    if (criteria.pressure && pressure_bad(row)) found[n++] = "pressure";
    if (n == 0) continue;
    GunFailures& f = failures[std::move(key)];
    ++f.count;
    for (std::size_t i = 0; i < n; ++i) append_once(f.reasons, found[i]);
  }

  std::unordered_map<ShotKey, std::vector<std::string_view>, ShotKeyHash> sync_bad;
  const std::optional<double> tb_half =
      criteria.tb_sync ? std::optional<double>(config.project_sample_ms / 2.0) : std::nullopt;
  const std::optional<double> spread_lim =
      criteria.fire_spread ? std::optional<double>(config.fire_spread_ms) : std::nullopt;
  if (tb_half || spread_lim) {
    for (auto& [key, fig] : shot_sync_figures(gun_rows, db_src)) {
      auto broken = sync_reasons(fig, tb_half, spread_lim);
      if (!broken.empty()) sync_bad[key] = std::move(broken);
    }
  }

  std::unordered_set<ShotKey, ShotKeyHash> nav_bad;
  if (criteria.nav_mask) {
    for (const Json& row : shot_rows) {
      if (!is_zero(_column(row, "nav_mask_ok"))) continue;  // null is not evaluated, not 0
      const auto mask = navmask_int(row);
      if (mask && *mask == 0) continue;  // a zero mask is a dead source, not a mask failure
      nav_bad.insert(ShotKey{line_of(row), row_source(row), sp_of(row)});
    }
  }

  Classified result;
  for (const Json& row : shot_rows) {
    const ShotKey key{line_of(row), row_source(row), sp_of(row)};
    std::vector<std::string> reasons;
    bool bad = false;
    if (const auto f = failures.find(key); f != failures.end()) {
      reasons = f->second.reasons;
      bad = f->second.count >= min_bad_guns;
    }
    if (criteria.source_dead) {
      const auto mask = navmask_int(row);
      if (dead.count(key) || (mask && *mask == 0)) {
        bad = true;
        append_once(reasons, "source_dead");
      }
    }
    if (nav_bad.count(key)) {
      bad = true;
      append_once(reasons, "nav_mask");
    }
    if (const auto s = sync_bad.find(key); s != sync_bad.end()) {
      for (std::string_view r : s->second) {
        bad = true;
        append_once(reasons, r);
      }
    }
    if (!bad) reasons.clear();
    result[{key.line_name, key.source}].push_back(
        BadShotEntry{key.shot_point, bad, std::move(reasons)});
  }
  for (auto& [key, seq] : result) sort_by_sp(seq);

  if (sp_increment && *sp_increment != 0.0)
    _add_missing_slots(result, shot_rows, sp_increment, criteria.missing, row_source, planned);
  return result;
}

std::map<std::string, LineVerdict> run_spec_check(
    const LineRows& data, const SpecCheckConfig& config, const GunMap& gun_map,
    const std::optional<std::map<long long, long long>>& source_key_map,
    std::optional<double> sp_increment, const PlannedFn& planned) {
  const SpecCheckConfig merged = merged_config(config);
  return evaluate(classify_bad_shots(data, merged, gun_map, source_key_map, sp_increment, planned),
                  merged);
}

}  // namespace qv::spec_check
