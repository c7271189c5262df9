// The contract's rules: figures over a shot sequence, their judgement, the
// live tracker and the line verdict.
#include "core/qc/spec_check_rules.h"

#include <algorithm>
#include <functional>

#include "core/common/pyfmt.h"

namespace qv::spec_check {

namespace {

std::size_t mix(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::size_t hash_key(const SequenceKey& k) {
  return mix(std::hash<std::string>{}(k.first), std::hash<long long>{}(k.second));
}

// The window width over n entries: min(L, n), a length below 1 counting as 1.
std::size_t window_width(std::size_t n, long long win_len) {
  if (n == 0) return 0;
  const auto len = static_cast<std::size_t>(std::max<long long>(1, win_len));
  return std::min(len, n);
}

// Bad entries before each position (size n + 1), for counts over spans.
std::vector<long long> bad_prefix(std::span<const BadShotEntry> seq) {
  std::vector<long long> prefix(seq.size() + 1, 0);
  for (std::size_t i = 0; i < seq.size(); ++i) prefix[i + 1] = prefix[i] + (seq[i].bad ? 1 : 0);
  return prefix;
}

long long bad_in(const std::vector<long long>& prefix, long long a, long long b) {
  return prefix[static_cast<std::size_t>(b) + 1] - prefix[static_cast<std::size_t>(a)];
}

double percent_of(long long n_bad, long long n_shots) {
  if (n_shots == 0) return 0.0;
  return static_cast<double>(n_bad) / static_cast<double>(n_shots) * 100.0;
}

constexpr std::string_view FAILED = "failed";
constexpr std::string_view RECOVERED = "recovered";

}  // namespace

// ---- classified lines ---------------------------------------------------------------------------

std::size_t Classified::KeyHash::operator()(const SequenceKey& k) const { return hash_key(k); }

std::vector<BadShotEntry>& Classified::operator[](const SequenceKey& key) {
  const auto [it, fresh] = index_.try_emplace(key, seqs_.size());
  if (fresh) seqs_.emplace_back(key, std::vector<BadShotEntry>{});
  return seqs_[it->second].second;
}

const std::vector<BadShotEntry>* Classified::find(const SequenceKey& key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &seqs_[it->second].second;
}

// ---- figures over one sequence ----------------------------------------------------------------

long long _longest_bad_run(std::span<const BadShotEntry> seq) {
  long long longest = 0;
  long long run = 0;
  for (const auto& e : seq) {
    run = e.bad ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

std::vector<Span> _runs_of_bad(std::span<const BadShotEntry> seq, long long threshold) {
  std::vector<Span> out;
  long long start = -1;  // no open run
  const auto n = static_cast<long long>(seq.size());
  for (long long i = 0; i < n; ++i) {
    if (seq[static_cast<std::size_t>(i)].bad) {
      if (start < 0) start = i;
    } else if (start >= 0) {
      if (i - start >= threshold) out.emplace_back(start, i - 1);
      start = -1;
    }
  }
  if (start >= 0 && n - start >= threshold) out.emplace_back(start, n - 1);
  return out;
}

long long _max_bad_in_window(std::span<const BadShotEntry> seq, long long win_len) {
  const std::size_t width = window_width(seq.size(), win_len);
  if (width == 0) return 0;
  long long count = 0;
  for (std::size_t i = 0; i < width; ++i) count += seq[i].bad ? 1 : 0;
  long long best = count;
  for (std::size_t i = width; i < seq.size(); ++i) {
    count += (seq[i].bad ? 1 : 0) - (seq[i - width].bad ? 1 : 0);
    best = std::max(best, count);
  }
  return best;
}

std::vector<Span> _window_violations(std::span<const BadShotEntry> seq, long long win_len,
                                     long long max_bad) {
  std::vector<Span> out;
  const std::size_t width = window_width(seq.size(), win_len);
  if (max_bad <= 0 || width == 0) return out;
  long long count = 0;
  for (std::size_t i = 0; i < width; ++i) count += seq[i].bad ? 1 : 0;
  for (std::size_t start = 0;; ++start) {
    if (count >= max_bad) {
      const auto a = static_cast<long long>(start);
      const auto b = static_cast<long long>(start + width - 1);
      // One bad patch is one violation, not a run of shifted copies of one window.
      if (!out.empty() && a <= out.back().second + 1)
        out.back().second = std::max(out.back().second, b);
      else
        out.emplace_back(a, b);
    }
    if (start + width >= seq.size()) break;
    count += (seq[start + width].bad ? 1 : 0) - (seq[start].bad ? 1 : 0);
  }
  return out;
}

std::vector<RulePatch> _merge_rule_spans(std::vector<RuleSpan> spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const RuleSpan& x, const RuleSpan& y) {
    return std::tie(x.first, x.last) < std::tie(y.first, y.last);
  });
  struct Open {
    long long first, last;
    std::array<bool, _RULE_ORDER.size()> rules{};
  };
  std::vector<Open> merged;
  for (const auto& s : spans) {
    if (merged.empty() || s.first > merged.back().last + 1)
      merged.push_back(Open{s.first, s.last, {}});
    else
      merged.back().last = std::max(merged.back().last, s.last);
    for (std::size_t r = 0; r < _RULE_ORDER.size(); ++r) {
      if (_RULE_ORDER[r] == s.rule) merged.back().rules[r] = true;
    }
  }
  std::vector<RulePatch> out;
  out.reserve(merged.size());
  for (const auto& m : merged) {
    RulePatch p{m.first, m.last, {}};
    for (std::size_t r = 0; r < _RULE_ORDER.size(); ++r) {
      if (m.rules[r]) p.rules.emplace_back(_RULE_ORDER[r]);
    }
    out.push_back(std::move(p));
  }
  return out;
}

// ---- judging ------------------------------------------------------------------------------------

std::array<RuleState, 4> rule_states(const RuleFigures& worst, double bad_pct,
                                     const SpecCheckConfig& cfg) {
  const auto sliding = [](std::string_view rule, long long figure, long long limit,
                          std::string detail) {
    return RuleState{std::string(rule), static_cast<double>(limit), static_cast<double>(figure),
                     figure < limit, std::move(detail)};
  };
  const auto window_detail = [](long long figure, long long len, long long limit) {
    return "max " + std::to_string(figure) + " bad within " + std::to_string(len) +
           " shots (limit " + std::to_string(limit) + ")";
  };
  const double max_pct = cfg.max_bad_percent;
  return {
      sliding("consecutive", worst.consecutive, cfg.consecutive_bad,
              "max " + std::to_string(worst.consecutive) + " consecutive bad (limit " +
                  std::to_string(cfg.consecutive_bad) + ")"),
      sliding("window1", worst.window1, cfg.window1_bad,
              window_detail(worst.window1, cfg.window1_len, cfg.window1_bad)),
      sliding("window2", worst.window2, cfg.window2_bad,
              window_detail(worst.window2, cfg.window2_len, cfg.window2_bad)),
      RuleState{
          "percent", max_pct, pyfmt::round_to(bad_pct, 2), bad_pct <= max_pct,
          pyfmt::format_fixed(bad_pct, 2) + "% bad (limit " + pyfmt::format_g(max_pct) + "%)"},
  };
}

// ---- the live tracker ---------------------------------------------------------------------------

std::size_t LiveSpecTracker::KeyHash::operator()(const SequenceKey& k) const { return hash_key(k); }

LiveSpecTracker::LiveSpecTracker(const SpecCheckConfig& config) : cfg_(merged_config(config)) {
  w1_ = std::max<long long>(1, cfg_.window1_len);
  w2_ = std::max<long long>(1, cfg_.window2_len);
  maxlen_ = static_cast<std::size_t>(std::max(w1_, w2_));
  const double limit = cfg_.max_bad_percent == 0.0 ? 100.0 : cfg_.max_bad_percent;
  pct_floor_ = 100.0 / limit;
}

LiveSpecTracker::LiveSpecTracker(const Json& stored) : LiveSpecTracker(merged_config(stored)) {}

void LiveSpecTracker::reset() {
  src_.clear();
  src_index_.clear();
  line_.clear();
  order_.clear();
  slots_.clear();
}

void LiveSpecTracker::_push_slot(const std::string& line, std::optional<long long> source) {
  auto& history = slots_[line];
  history.push_back(source);
  while (history.size() > static_cast<std::size_t>(LIVE_SLOT_HISTORY)) history.pop_front();
}

std::vector<LiveSpecEvent> LiveSpecTracker::_record(const std::string& line, long long source,
                                                    bool bad) {
  const auto [it, fresh] = src_index_.try_emplace(SequenceKey{line, source}, src_.size());
  if (fresh) src_.push_back(SourceState{line, source, {}, 0, {}, {}});
  SourceState& st = src_[it->second];
  LineState& ln = line_[line];

  st.ring.push_back(bad);
  if (st.ring.size() > maxlen_) st.ring.pop_front();
  ++ln.n_shots;
  if (bad) {
    ++ln.n_bad;
    ++st.run;
  } else {
    st.run = 0;
  }
  st.worst.consecutive = std::max(st.worst.consecutive, st.run);
  const auto bad_in_last = [&st](long long w) {
    const std::size_t take = std::min(st.ring.size(), static_cast<std::size_t>(w));
    return static_cast<long long>(
        std::count(st.ring.end() - static_cast<std::ptrdiff_t>(take), st.ring.end(), true));
  };
  st.worst.window1 = std::max(st.worst.window1, bad_in_last(w1_));
  st.worst.window2 = std::max(st.worst.window2, bad_in_last(w2_));

  const double bad_pct = percent_of(ln.n_bad, ln.n_shots);
  const auto states = rule_states(st.worst, bad_pct, cfg_);

  std::vector<LiveSpecEvent> events;
  for (std::size_t r = 0; r < _RULE_ORDER.size(); ++r) {
    if (!states[r].passed && !st.reported[r]) {
      st.reported[r] = true;  // a breach found mid-line stays a breach
      events.push_back(LiveSpecEvent{states[r], line, source, std::string(FAILED), std::nullopt});
    }
  }
  if (static_cast<double>(ln.n_shots) > pct_floor_) {
    const bool failing = !states[3].passed;
    if (failing != ln.percent_failing) {
      ln.percent_failing = failing;
      events.push_back(LiveSpecEvent{states[3], line, source,
                                     std::string(failing ? FAILED : RECOVERED), std::nullopt});
    }
  }
  if (std::find(order_.begin(), order_.end(), line) == order_.end() && !failing_rules(line).empty())
    order_.push_back(line);
  return events;
}

std::vector<LiveSpecEvent> LiveSpecTracker::add(const std::string& line, long long source,
                                                bool bad) {
  _push_slot(line, source);
  return _record(line, source, bad);
}

std::vector<LiveSpecEvent> LiveSpecTracker::add_missing(const std::string& line, long long source,
                                                        long long n) {
  std::vector<LiveSpecEvent> events;
  n = std::min(std::max<long long>(0, n), MAX_GAP_SLOTS);
  for (long long i = 0; i < n; ++i) {
    auto e = _record(line, source, true);
    events.insert(events.end(), e.begin(), e.end());
  }
  return events;
}

std::vector<LiveSpecEvent> LiveSpecTracker::add_gap(const std::string& line, long long n) {
  std::vector<LiveSpecEvent> events;
  n = std::min(std::max<long long>(0, n), MAX_GAP_SLOTS);
  const auto& history = slots_[line];
  const std::vector<std::optional<long long>> slots(history.begin(), history.end());
  std::vector<long long> seen;
  std::size_t known = 0;
  for (const auto& s : slots) {
    if (!s) continue;
    ++known;
    if (std::find(seen.begin(), seen.end(), *s) == seen.end()) seen.push_back(*s);
  }
  const auto cycle = expected_source_cycle(slots);
  const bool trusted = cycle && !cycle->empty() &&
                       known >= static_cast<std::size_t>(LIVE_CYCLES_BEFORE_TRUST) * cycle->size();
  for (long long k = 0; k < n; ++k) {
    if (trusted) {
      const std::size_t phase = (slots.size() + static_cast<std::size_t>(k)) % cycle->size();
      auto e = _record(line, (*cycle)[phase], true);
      events.insert(events.end(), e.begin(), e.end());
    } else {
      // The order is not known yet: a gap is charged to every source seen.
      for (long long owner : seen) {
        auto e = _record(line, owner, true);
        events.insert(events.end(), e.begin(), e.end());
      }
    }
  }
  for (long long k = 0; k < n; ++k) _push_slot(line, std::nullopt);
  return events;
}

std::vector<std::string> LiveSpecTracker::failing_rules(const std::string& line) const {
  std::array<bool, 3> any{};
  std::vector<std::string> out;
  for (const auto& st : src_) {
    if (st.line != line) continue;
    for (std::size_t r = 0; r < _RULE_ORDER.size(); ++r) {
      if (st.reported[r] && !any[r]) {
        any[r] = true;
        out.emplace_back(_RULE_ORDER[r]);
      }
    }
  }
  const auto ln = line_.find(line);
  if (ln != line_.end() && ln->second.percent_failing) out.emplace_back("percent");
  return out;
}

std::vector<std::string> LiveSpecTracker::failing_lines() const {
  std::vector<std::string> out;
  for (const auto& line : order_) {
    if (!failing_rules(line).empty()) out.push_back(line);
  }
  return out;
}

std::vector<std::optional<long long>> LiveSpecTracker::history(const std::string& line) const {
  const auto it = slots_.find(line);
  if (it == slots_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

// ---- the line verdict ---------------------------------------------------------------------------

std::map<std::string, LineVerdict> evaluate(const Classified& bad_by_source,
                                            const SpecCheckConfig& config) {
  const SpecCheckConfig cfg = merged_config(config);
  std::map<std::string, LineVerdict> out;

  // Lines, each with its sources ascending.
  std::map<std::string, std::map<long long, const std::vector<BadShotEntry>*>> lines;
  for (const auto& [key, seq] : bad_by_source) lines[key.first][key.second] = &seq;

  for (const auto& [line, sources] : lines) {
    LineVerdict v;
    RuleFigures worst;
    std::map<long long, std::vector<std::pair<double, double>>> vspans;

    for (const auto& [source, seq_ptr] : sources) {
      const std::span<const BadShotEntry> seq(*seq_ptr);
      const auto prefix = bad_prefix(seq);
      const auto sp_at = [&seq](long long i) { return seq[static_cast<std::size_t>(i)].sp; };
      std::vector<RuleSpan> rule_spans;
      auto& spans = vspans[source];

      worst.consecutive = std::max(worst.consecutive, _longest_bad_run(seq));
      for (const auto& [a, b] : _runs_of_bad(seq, cfg.consecutive_bad)) {
        v.violations.push_back({source, "consecutive", sp_at(a), sp_at(b), b - a + 1});
        spans.emplace_back(sp_at(a), sp_at(b));
        rule_spans.push_back({a, b, "consecutive"});
      }
      const std::array<std::tuple<std::string_view, long long, long long, long long*>, 2> windows =
          {{{"window1", cfg.window1_len, cfg.window1_bad, &worst.window1},
            {"window2", cfg.window2_len, cfg.window2_bad, &worst.window2}}};
      for (const auto& [name, len, limit, figure] : windows) {
        *figure = std::max(*figure, _max_bad_in_window(seq, len));
        for (const auto& [a, b] : _window_violations(seq, len, limit)) {
          v.violations.push_back(
              {source, std::string(name), sp_at(a), sp_at(b), bad_in(prefix, a, b)});
          spans.emplace_back(sp_at(a), sp_at(b));
          rule_spans.push_back({a, b, std::string(name)});
        }
      }
      for (auto& p : _merge_rule_spans(std::move(rule_spans))) {
        v.violation_patches.push_back({source, std::move(p.rules), sp_at(p.first), sp_at(p.last),
                                       bad_in(prefix, p.first, p.last)});
      }

      const long long n = static_cast<long long>(seq.size());
      const long long bad = prefix.back();
      v.n_shots += n;
      v.n_bad += bad;
      v.per_source[source] = {n, bad, pyfmt::round_to(percent_of(bad, n), 2)};
    }

    const double p = percent_of(v.n_bad, v.n_shots);
    v.rules = rule_states(worst, p, cfg);
    v.passed =
        std::all_of(v.rules.begin(), v.rules.end(), [](const RuleState& r) { return r.passed; });

    // Acceptable ranges: runs of at least min_good_run entries outside every
    // violation span of their own source.
    for (const auto& [source, seq_ptr] : sources) {
      const auto& seq = *seq_ptr;
      const auto& spans = vspans[source];
      const auto covered = [&spans](double sp) {
        return std::any_of(spans.begin(), spans.end(), [sp](const auto& s) {
          return std::min(s.first, s.second) <= sp && sp <= std::max(s.first, s.second);
        });
      };
      std::optional<std::size_t> start;
      for (std::size_t i = 0; i <= seq.size(); ++i) {
        const bool cov = i == seq.size() || covered(seq[i].sp);
        if (!cov) {
          if (!start) start = i;
        } else if (start) {
          const auto len = static_cast<long long>(i - *start);
          if (len >= cfg.min_good_run)
            v.acceptable_ranges.push_back({source, seq[*start].sp, seq[i - 1].sp, len});
          start.reset();
        }
      }
    }
    std::stable_sort(v.acceptable_ranges.begin(), v.acceptable_ranges.end(),
                     [](const AcceptableRange& a, const AcceptableRange& b) {
                       return std::tie(a.first_sp, a.source) < std::tie(b.first_sp, b.source);
                     });
    const auto by_source = [](const auto& a, const auto& b) {
      return std::tie(a.source, a.first_sp) < std::tie(b.source, b.first_sp);
    };
    std::stable_sort(v.violations.begin(), v.violations.end(), by_source);
    std::stable_sort(v.violation_patches.begin(), v.violation_patches.end(), by_source);
    v.bad_percent = pyfmt::round_to(p, 2);
    out.emplace(line, std::move(v));
  }
  return out;
}

}  // namespace qv::spec_check
