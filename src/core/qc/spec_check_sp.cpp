// The shot-point rules of the spec check: a line's own interval and
// direction, its grid and firing cycle, missing shots, and the live tracking.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/common/pyfmt.h"
#include "core/qc/spec_check.h"

namespace qv::spec_check {
namespace {

// Step counts beyond this are not whole numbers a double can tell apart: such
// a jump is irregular, never a gap.
constexpr double MAX_EXACT_STEPS = 9007199254740992.0;  // 2^53

// Later minus earlier for consecutive unequal entries.
std::vector<double> transitions_of(std::span<const double> seq) {
  std::vector<double> t;
  if (seq.size() < 2) return t;
  t.reserve(seq.size() - 1);
  for (std::size_t i = 1; i < seq.size(); ++i) {
    if (seq[i] != seq[i - 1]) t.push_back(seq[i] - seq[i - 1]);
  }
  return t;
}

int direction_of(const std::vector<double>& transitions) {
  std::size_t pos = 0;
  for (double t : transitions) pos += t > 0 ? 1 : 0;
  const std::size_t neg = transitions.size() - pos;
  return pos >= neg ? 1 : -1;
}

std::optional<SpInterval> interval_of(const std::vector<double>& transitions, int min_transitions,
                                      int direction) {
  const std::size_t required = static_cast<std::size_t>(std::max(1, min_transitions));
  if (transitions.size() < required) return std::nullopt;
  // Magnitudes in first-seen order with their counts.
  std::vector<std::pair<double, std::size_t>> mags;
  std::unordered_map<double, std::size_t> where;
  mags.reserve(8);
  for (double t : transitions) {
    const double m = pyfmt::round_to(std::fabs(t), 3);
    auto [it, fresh] = where.try_emplace(m, mags.size());
    if (fresh) mags.emplace_back(m, 0);
    ++mags[it->second].second;
  }
  const auto best = std::max_element(mags.begin(), mags.end(), [](const auto& a, const auto& b) {
    return a.second < b.second;  // max_element keeps the first of equal counts
  });
  if (best->second * 2 < transitions.size())
    return std::nullopt;  // no majority (one half is enough)
  return SpInterval{best->first, direction};
}

double json_float(const Json& v, std::string_view what) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) {
    if (auto d = pyfmt::parse_float(v.get_ref<const std::string&>())) return *d;
  }
  throw std::invalid_argument(std::string(what) + " holds " + v.dump() + ", not a number");
}

std::string json_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_number_float()) return pyfmt::repr_float(v.get<double>());
  return v.dump();
}

const Json& required(const Json& row, std::string_view key) {
  if (row.is_object()) {
    if (auto it = row.find(key); it != row.end()) return *it;
  }
  throw std::out_of_range("shot row has no column '" + std::string(key) + "'");
}

const Json* optional_key(const Json& rec, std::string_view key) {
  if (!rec.is_object()) return nullptr;
  auto it = rec.find(key);
  return it == rec.end() || it->is_null() ? nullptr : &*it;
}

// Cuts the absent SPs into runs of equal plannedness; `planned` is asked once per SP.
std::vector<std::pair<std::vector<double>, bool>> _split_planned(const std::string& line,
                                                                 const std::vector<double>& absent,
                                                                 const PlannedFn& planned) {
  std::vector<std::pair<std::vector<double>, bool>> runs;
  for (double sp : absent) {
    bool unplanned = false;
    if (planned) {
      const auto answer = planned(line, sp);
      unplanned = answer.has_value() && !*answer;  // true and no value both leave it a missing shot
    }
    if (runs.empty() || runs.back().second != unplanned)
      runs.emplace_back(std::vector<double>{}, unplanned);
    runs.back().first.push_back(sp);
  }
  return runs;
}

MissingShotGap regular_record(const std::string& line, double a, double b, long long n,
                              bool unplanned) {
  MissingShotGap g;
  g.line_name = line;
  g.from_sp = std::min(a, b);
  g.to_sp = std::max(a, b);
  g.n_missing = n;
  g.unplanned = unplanned;
  return g;
}

// The gap between `prev` and `prev + steps` intervals when it is too wide to
// list: its count and end SPs come from the few known SPs, not from the slots.
std::optional<MissingShotGap> wide_gap_record(const std::string& line, double prev, double step,
                                              double steps, const std::vector<double>& known) {
  std::set<double> taken;  // slot numbers k held by a known SP of an unreadable file
  for (double sp : known) {
    const double k = std::nearbyint((sp - prev) / step);
    if (k >= 1 && k <= steps - 1 && std::fabs(prev + step * k - sp) < 1e-6) taken.insert(k);
  }
  const double n = (steps - 1) - static_cast<double>(taken.size());
  if (n <= 0) return std::nullopt;
  double first_k = 1;
  while (taken.count(first_k)) ++first_k;
  double last_k = steps - 1;
  while (taken.count(last_k)) --last_k;
  return regular_record(line, prev + step * first_k, prev + step * last_k,
                        static_cast<long long>(n), false);
}

}  // namespace

// ---- interval, direction, grid, cycle ------------------------------------------------

int detect_line_direction(std::span<const double> sp_sequence) {
  return direction_of(transitions_of(sp_sequence));
}

std::optional<SpInterval> line_sp_interval(std::span<const double> sp_sequence,
                                           int min_transitions) {
  const auto t = transitions_of(sp_sequence);
  return interval_of(t, min_transitions, direction_of(t));
}

std::optional<SpInterval> detect_sp_increment(std::span<const double> sp_sequence) {
  return line_sp_interval(sp_sequence, 2);
}

std::vector<double> sp_grid(std::span<const double> sps, double interval, int direction) {
  if (sps.empty() || interval == 0 || std::isnan(interval)) return {};
  double step = std::fabs(interval);
  if (direction < 0) step = -step;
  const double first = sps.front();
  const double last = sps.back();
  const double n = std::nearbyint((last - first) / step);
  if (!std::isfinite(n)) return {};
  if (n < 0) return {first};  // the last SP lies behind the first in this direction
  if (n + 1 > static_cast<double>(MAX_GRID_SLOTS)) return {};
  const auto count = static_cast<std::size_t>(n) + 1;
  std::vector<double> grid;
  grid.reserve(count);
  for (std::size_t k = 0; k < count; ++k)
    grid.push_back(pyfmt::round_to(first + static_cast<double>(k) * step, 3));
  return grid;
}

std::optional<std::vector<long long>> expected_source_cycle(
    std::span<const std::optional<long long>> slot_sources) {
  std::set<long long> distinct;
  for (const auto& s : slot_sources) {
    if (s) distinct.insert(*s);
  }
  if (distinct.empty()) return std::nullopt;
  const std::size_t p = distinct.size();
  std::vector<std::optional<long long>> phases(p);
  for (std::size_t i = 0; i < slot_sources.size(); ++i) {
    if (!slot_sources[i]) continue;  // a gap keeps its place and its phase
    auto& phase = phases[i % p];
    if (!phase)
      phase = slot_sources[i];
    else if (*phase != *slot_sources[i])
      return std::nullopt;
  }
  std::vector<long long> cycle;
  std::set<long long> in_cycle;
  for (const auto& ph : phases) {
    if (!ph) return std::nullopt;
    cycle.push_back(*ph);
    in_cycle.insert(*ph);
  }
  if (in_cycle.size() != p) return std::nullopt;
  return cycle;
}

// ---- missing shots ----------------------------------------------------------------------

Json MissingShotGap::to_json() const {
  Json j = Json::object();
  j["line_name"] = line_name;
  if (unverified) {
    j["unverified"] = true;
    j["n_unreadable"] = n_unreadable;
    j["paths"] = paths;
    return j;
  }
  j["from_sp"] = from_sp;
  j["to_sp"] = to_sp;
  j["n_missing"] = n_missing;
  j["unverified"] = false;
  if (unplanned) j["unplanned"] = true;
  return j;
}

std::vector<MissingShotGap> detect_missing_shots(std::span<const Json> shot_rows,
                                                 std::optional<double> sp_increment,
                                                 std::span<const Json> unreadable,
                                                 const PlannedFn& planned) {
  // Lines in the order of their first row, each with its SPs in arrival order.
  std::vector<std::pair<std::string, std::vector<double>>> lines;
  std::unordered_map<std::string, std::size_t> line_index;
  for (const Json& row : shot_rows) {
    std::string name = json_text(required(row, "line_name"));
    const double sp = json_float(required(row, "shot_point"), "shot_point");
    auto [it, fresh] = line_index.try_emplace(name, lines.size());
    if (fresh) lines.emplace_back(std::move(name), std::vector<double>{});
    lines[it->second].second.push_back(sp);
  }
  if (!sp_increment || *sp_increment == 0) return {};

  std::unordered_map<std::string, std::vector<std::string>> unknown_paths;
  std::unordered_map<std::string, std::vector<double>> known_sps;
  for (const Json& entry : unreadable) {
    std::vector<std::string> targets;
    const Json* line = optional_key(entry, "line_name");
    if (line && pyjson::truthy(*line)) {
      targets.push_back(json_text(*line));
    } else {
      for (const auto& l : lines)
        targets.push_back(l.first);  // a file without a line counts on every line
    }
    const Json* sp = optional_key(entry, "sp");
    if (!sp) {
      const Json* path = optional_key(entry, "path");
      const std::string p = path && pyjson::truthy(*path) ? json_text(*path) : "?";
      for (const auto& t : targets) unknown_paths[t].push_back(p);
    } else {
      const double v = json_float(*sp, "unreadable file's sp");
      for (const auto& t : targets) known_sps[t].push_back(v);
    }
  }

  std::vector<MissingShotGap> out;
  for (const auto& [line, sps] : lines) {
    if (auto u = unknown_paths.find(line); u != unknown_paths.end()) {
      // A file that cannot be placed on the grid: no gap of this line can be trusted.
      MissingShotGap g;
      g.line_name = line;
      g.unverified = true;
      g.n_unreadable = static_cast<long long>(u->second.size());
      g.paths = u->second;
      out.push_back(std::move(g));
      continue;
    }
    if (sps.size() < 2) continue;
    const auto iv = line_sp_interval(sps, 2);
    if (!iv || iv->interval == 0) continue;  // the line cannot say its interval: no finding
    const double step = iv->direction * iv->interval;
    static const std::vector<double> none;
    const auto k_it = known_sps.find(line);
    const std::vector<double>& known = k_it == known_sps.end() ? none : k_it->second;

    double prev = sps.front();
    for (std::size_t i = 1; i < sps.size(); ++i) {
      const double sp = sps[i];
      if (sp == prev) continue;
      const double diff = sp - prev;
      const double steps = std::nearbyint(diff / step);
      const bool gap =
          steps > 1 && steps < MAX_EXACT_STEPS && std::fabs(diff - steps * step) < 1e-6;
      if (gap && steps - 1 > static_cast<double>(MAX_GAP_SLOTS)) {
        if (auto rec = wide_gap_record(line, prev, step, steps, known))
          out.push_back(std::move(*rec));
      } else if (gap) {
        std::vector<double> absent;
        for (long long k = 1; k < static_cast<long long>(steps); ++k) {
          const double slot = prev + step * static_cast<double>(k);
          const bool is_known = std::any_of(known.begin(), known.end(),
                                            [&](double s) { return std::fabs(slot - s) < 1e-6; });
          if (!is_known) absent.push_back(slot);
        }
        if (!absent.empty()) {
          for (const auto& [run, unplanned] : _split_planned(line, absent, planned)) {
            const auto [lo, hi] = std::minmax_element(run.begin(), run.end());
            out.push_back(
                regular_record(line, *lo, *hi, static_cast<long long>(run.size()), unplanned));
          }
        }
      }
      prev = sp;
    }
  }
  return out;
}

// ---- live tracking ---------------------------------------------------------------------------

std::pair<SpTrackingState, long long> sp_tracking_step(const std::optional<SpTrackingState>& state,
                                                       double sp,
                                                       std::optional<double> sp_increment) {
  if (!state) {
    SpTrackingState first;
    first.last_sp = sp;
    first.seen.push_back(sp);
    return {std::move(first), 0};
  }
  if (sp == state->last_sp) return {*state, 0};

  const double diff = sp - state->last_sp;
  // The running majority of all kept transitions: one late file cannot flip the line.
  std::size_t pos = diff > 0 ? 1 : 0;
  for (double d : state->diffs) pos += d > 0 ? 1 : 0;
  const std::size_t total = state->diffs.size() + 1;
  const int direction = 2 * pos >= total ? 1 : -1;

  SpTrackingState next;
  next.last_sp = sp;
  next.direction = direction;
  long long n_missing = 0;

  if (sp_increment && *sp_increment != 0 && !state->diffs.empty()) {
    // The interval from the line's own history (its first transition is silent).
    std::vector<double> rel;
    rel.reserve(state->diffs.size() + 1);
    double acc = 0.0;
    rel.push_back(acc);
    for (double d : state->diffs) rel.push_back(acc += d);
    const auto iv = line_sp_interval(rel, 1);
    if (iv && iv->interval != 0) {
      const double interval = iv->interval;
      const double steps = std::nearbyint(diff / (direction * interval));
      if (steps > 1 && steps < MAX_EXACT_STEPS &&
          std::fabs(diff - steps * direction * interval) < 1e-6) {
        const auto candidate = [&](double k) {
          return pyfmt::round_to(state->last_sp + k * direction * interval, 3);
        };
        if (steps - 1 > static_cast<double>(MAX_GAP_SLOTS)) {
          // Count without listing: only the few seen SPs can take a slot.
          const std::unordered_set<double> seen(state->seen.begin(), state->seen.end());
          std::set<double> taken;
          for (double s : seen) {
            const double k0 = std::nearbyint((s - state->last_sp) / (direction * interval));
            for (double k = k0 - 1; k <= k0 + 1; ++k) {
              if (k >= 1 && k <= steps - 1 && candidate(k) == s) taken.insert(k);
            }
          }
          const double count = (steps - 1) - static_cast<double>(taken.size());
          if (count > 0) {
            double first_k = 1;
            while (taken.count(first_k)) ++first_k;
            double last_k = steps - 1;
            while (taken.count(last_k)) --last_k;
            next.wide_gap =
                WideGap{candidate(first_k), candidate(last_k), static_cast<long long>(count)};
            n_missing = static_cast<long long>(count);
          }
        } else {
          const bool many = steps > 16;
          std::unordered_set<double> seen_set;
          if (many) seen_set.insert(state->seen.begin(), state->seen.end());
          for (long long k = 1; k < static_cast<long long>(steps); ++k) {
            const double c = candidate(static_cast<double>(k));
            const bool was_seen =
                many ? seen_set.count(c) > 0
                     : std::find(state->seen.begin(), state->seen.end(), c) != state->seen.end();
            if (!was_seen) next.absent.push_back(c);
          }
          n_missing = static_cast<long long>(next.absent.size());
        }
      }
    }
  }

  const auto& old_diffs = state->diffs;
  const std::size_t keep_d = std::min(old_diffs.size(), SP_DIFF_HISTORY - 1);
  next.diffs.reserve(keep_d + 1);
  next.diffs.assign(old_diffs.end() - static_cast<std::ptrdiff_t>(keep_d), old_diffs.end());
  next.diffs.push_back(diff);

  const auto& old_seen = state->seen;
  const std::size_t keep_s = std::min(old_seen.size(), SP_SEEN_HISTORY - 1);
  next.seen.reserve(keep_s + 1);
  next.seen.assign(old_seen.end() - static_cast<std::ptrdiff_t>(keep_s), old_seen.end());
  next.seen.push_back(sp);

  return {std::move(next), n_missing};
}

}  // namespace qv::spec_check
