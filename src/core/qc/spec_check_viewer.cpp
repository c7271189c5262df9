// SP Quality analysis of a line and its plain-text summary.
#include "core/qc/spec_check_viewer.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/common/pyfmt.h"

namespace qv::spec_check {

namespace {

std::string sp_text(double sp) { return pyfmt::format_g(sp, 6); }

}  // namespace

ReasonCounts reason_counts(const Classified& classified, const std::string& line) {
  ReasonCounts out;
  for (const auto& [key, seq] : classified) {
    if (key.first != line) continue;
    for (const auto& e : seq) {
      if (!e.bad) continue;
      for (const auto& r : e.reasons) {
        auto it =
            std::find_if(out.begin(), out.end(), [&r](const auto& c) { return c.first == r; });
        if (it == out.end()) it = out.insert(out.end(), {r, 0});
        ++it->second;
      }
    }
  }
  return out;
}

LineAnalysis analyse_line(const LineRows& data, const std::string& line, const SpecCheckConfig& cfg,
                          const GunMap& gun_map, std::optional<double> sp_increment,
                          const PlannedFn& planned) {
  LineAnalysis a;
  a.classified = classify_bad_shots(data, cfg, gun_map, std::nullopt, sp_increment, planned);
  auto verdicts = evaluate(a.classified, cfg);
  if (auto it = verdicts.find(line); it != verdicts.end()) a.verdict = std::move(it->second);

  std::set<long long> sources;
  std::set<double> missing;
  for (const auto& [key, seq] : a.classified) {
    if (key.first != line) continue;
    sources.insert(key.second);
    for (const auto& e : seq) {
      if (std::find(e.reasons.begin(), e.reasons.end(), "missing") != e.reasons.end())
        missing.insert(e.sp);
    }
  }
  a.sources.assign(sources.begin(), sources.end());
  a.missing_sps.assign(missing.begin(), missing.end());
  a.reason_counts = reason_counts(a.classified, line);
  a.keys_are_ids = keys_are_source_ids(data.shot_rows);
  return a;
}

std::vector<ContiguousRange> _contiguous_ranges(std::vector<double> sps) {
  std::vector<ContiguousRange> out;
  if (sps.empty()) return out;
  std::sort(sps.begin(), sps.end());
  double start = sps.front();
  double prev = start;
  std::optional<double> step;
  long long n = 1;
  for (std::size_t i = 1; i < sps.size(); ++i) {
    const double x = sps[i];
    const double d = x - prev;
    // Each difference is compared with the one just before it.
    if (!step || std::fabs(d - *step) < 1e-06) {
      step = d;
      prev = x;
      ++n;
    } else {
      out.push_back({start, prev, n});
      start = prev = x;
      step.reset();
      n = 1;
    }
  }
  out.push_back({start, prev, n});
  return out;
}

std::string summary_text(const LineVerdict* verdict, long long min_good_run,
                         const std::vector<double>& missing_sps, const SourceLabel& label,
                         const ReasonCounts* reason_counts, std::span<const WideGrid> unchecked) {
  if (!verdict) return "No shot data for this line.";
  const auto name = [&label](long long source) {
    return label ? label(source) : "source " + std::to_string(source);
  };
  std::vector<std::string> lines;
  lines.push_back(std::string("Line verdict: ") + (verdict->passed ? "PASS" : "FAIL"));
  lines.push_back(std::to_string(verdict->n_shots) + " shots, " + std::to_string(verdict->n_bad) +
                  " bad (" + pyfmt::format_fixed(verdict->bad_percent, 2) + "%)");
  lines.emplace_back();
  lines.emplace_back("Rules:");
  for (const auto& r : verdict->rules)
    lines.push_back(std::string("  [") + (r.passed ? " OK " : "FAIL") + "] " + r.detail);

  if (reason_counts && !reason_counts->empty()) {
    lines.emplace_back();
    lines.emplace_back("Bad shots by reason (a shot can have several):");
    ReasonCounts sorted = *reason_counts;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [reason, count] : sorted)
      lines.push_back("  " + reason_label(reason) + "  " + std::to_string(count));
  }

  lines.emplace_back();
  if (!verdict->acceptable_ranges.empty()) {
    lines.push_back("Acceptable SP ranges (>= " + std::to_string(min_good_run) + " shots):");
    for (const auto& r : verdict->acceptable_ranges)
      lines.push_back("  " + name(r.source) + "  SP " + sp_text(r.first_sp) + "-" +
                      sp_text(r.last_sp) + "  (" + std::to_string(r.n_shots) + " shots)");
  } else {
    lines.push_back("No acceptable SP ranges of at least " + std::to_string(min_good_run) +
                    " shots.");
  }

  if (!verdict->violation_patches.empty()) {
    lines.emplace_back();
    lines.emplace_back("Violations:");
    for (const auto& p : verdict->violation_patches) {
      std::string rules;
      for (const auto& r : p.rules) rules += (rules.empty() ? "" : ", ") + r;
      lines.push_back("  " + name(p.source) + "  " + rules + "  SP " + sp_text(p.first_sp) + "-" +
                      sp_text(p.last_sp) + "  (" + std::to_string(p.n_bad) + " bad)");
    }
  }

  if (!missing_sps.empty()) {
    lines.emplace_back();
    lines.push_back("Missing shot points (" + std::to_string(missing_sps.size()) + "):");
    for (const auto& r : _contiguous_ranges(missing_sps)) {
      if (r.count > 1)
        lines.push_back("  " + sp_text(r.first) + "-" + sp_text(r.last) + "  (" +
                        std::to_string(r.count) + " SP)");
      else
        lines.push_back("  " + sp_text(r.first));
    }
  }

  // A grid too long to fill is a corrupt shot point; its gaps were not judged.
  for (const auto& w : unchecked) {
    lines.emplace_back();
    lines.push_back("Missing shot points not checked on line " + w.line_name + ": SP " +
                    sp_text(w.first_sp) + "-" + sp_text(w.last_sp) + " at an interval of " +
                    sp_text(w.interval) + " would be " + pyfmt::format_fixed(w.n_slots, 0) +
                    " slots (more than " + std::to_string(MAX_GRID_SLOTS) +
                    "); a shot point is probably corrupt.");
  }

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace qv::spec_check
