// The worker's side of the ingest: folder listings and the degraded drive,
// the reconciliation sweep that makes ingestion independent of the watcher,
// the side file, the re-check of failures carried over from an earlier run,
// the failure records, and the stability verdict of a file at its turn.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "core/config/channel_ranges.h"
#include "core/processing/file_processor.h"

namespace qv {

using namespace file_processor;
namespace sp = stability_prober;

namespace {

std::string_view base_name_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
}

}  // namespace

std::vector<std::string> FileProcessor::_sort_files(const std::vector<std::string>& files) const {
  std::vector<std::pair<channel_ranges::NaturalSortKey, std::string>> keyed;
  std::set<std::string> seen;
  for (const auto& f : files) {
    if (seen.insert(f).second)
      keyed.emplace_back(channel_ranges::natural_sort_key(base_name_of(f)), f);
  }
  // Descending is the same key reversed; files with equal keys keep their order.
  const bool ascending = session_config()->sort_ascending;
  std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
    return ascending ? a.first < b.first : b.first < a.first;
  });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [key, path] : keyed) out.push_back(std::move(path));
  return out;
}

std::vector<std::string> FileProcessor::_get_sorted_segd_files() {
  return _sort_files(_scan_folder().files);
}

void FileProcessor::_apply_fs_degraded(bool degraded) {
  fs_degraded_.store(degraded);
  if (auto p = prober()) {
    if (degraded) {
      p->pause();
    } else {
      p->resume();
    }
  }
}

fs_inventory::ScanResult FileProcessor::_scan_folder() {
  fs_inventory::ScanResult res = deps_.scan(session_config()->folder_path.value_or(""));
  const bool was_degraded = fs_degraded_.load();
  _apply_fs_degraded(!res.trustworthy());
  if (res.trustworthy()) {
    sweep_interval_.store(SWEEP_INTERVAL_S);
    if (was_degraded) log("✅ Drive responsive again - folder listing complete");
    return res;
  }
  const double interval = std::min(2.0 * sweep_interval_.load(), SWEEP_INTERVAL_MAX_S);
  sweep_interval_.store(interval);
  std::set<std::string> verdicts;
  for (const auto& [path, verdict] : res.errors) verdicts.insert(verdict);
  std::string named;
  for (const auto& v : verdicts) named += (named.empty() ? "" : ", ") + v;
  if (named.empty()) named = "unknown";
  log(fmt::format(
      "⚠️ Drive stalled - folder listing {} ({}); retrying in {:.0f}s. File counts are NOT "
      "authoritative while this persists.",
      res.status, named, interval));
  return res;
}

int FileProcessor::_reconcile_sweep(std::optional<double> now) {
  // The period runs from the start of one sweep to the start of the next.
  last_sweep_.store(now ? *now : steady_now());
  const fs_inventory::ScanResult listing = _scan_folder();
  const auto inv = inventory();
  inv->reconcile(listing);
  if (!listing.trustworthy()) return 0;
  const auto queue = ingest();
  int requeued = 0;
  for (const auto& path : inv->not_ingested()) {
    if (is_processed(path)) {
      inv->mark_ingested(path);
      queue->mark_done(path);
    } else if (queue->add(path)) {
      ++requeued;
    }
  }
  if (requeued > 0) {
    log("🔁 Reconciliation sweep re-queued " + std::to_string(requeued) +
        " file(s) present on disk but not yet ingested");
  }
  _save_inventory();
  return requeued;
}

void FileProcessor::_save_inventory() {
  const auto dir = session_config()->output_dir;
  if (!dir || dir->empty()) return;
  if (!inventory()->save(*dir) && !sidecar_warned_.exchange(true)) {
    log("⚠️ Could not write inventory sidecar (continuing - it is a restart convenience, not a "
        "dependency)");
  }
}

std::tuple<int, int, int> FileProcessor::_reprobe_carried_failures() {
  int recovered = 0, gone = 0, still_bad = 0, skipped = 0;
  const double deadline = steady_now() + REPROBE_BUDGET_S;
  const auto inv = inventory();
  const auto queue = ingest();
  for (const auto& entry : inv->failed_entries()) {
    if (_stop_requested() || steady_now() > deadline) {
      ++skipped;
      continue;
    }
    const fs_inventory::SizeProbe probe = deps_.probe(entry.path);
    if (probe.tag == fs_inventory::OK) {
      inv->clear_failure(entry.path);
      if (!is_processed(entry.path)) queue->add(entry.path);
      ++recovered;
    } else if (probe.tag == fs_inventory::ABSENT) {
      inv->clear_failure(entry.path);
      queue->discard(entry.path);
      ++gone;
    } else {
      // A stall is never taken for a missing file: still failed, due at once.
      inv->reset_backoff(entry.path);
      ++still_bad;
    }
  }
  if (recovered + gone + still_bad > 0) {
    log(fmt::format(
        "🔍 Re-checked {} carried-over unreadable file(s): {} recovered, {} gone, {} still "
        "unreadable",
        recovered + gone + still_bad, recovered, gone, still_bad));
  }
  if (skipped > 0) {
    log(fmt::format(
        "🔍 {} carried-over unreadable file(s) not re-checked (startup budget reached) - the "
        "reconciliation sweep will revisit them",
        skipped));
  }
  return {recovered, gone, still_bad};
}

void FileProcessor::reset_session_state() {
  config_warned_.clear();
  rejected_warned_.clear();
  retry_warned_.clear();
  error_warned_.clear();
  unreadable_attempts_.clear();
  {
    std::lock_guard lock(reject_mutex_);
    reject_reason_.clear();
  }
  sidecar_warned_.store(false);
  _apply_fs_degraded(false);
  sweep_interval_.store(SWEEP_INTERVAL_S);
  last_sweep_.store(0.0);
  last_probe_verdict_ = std::string(fs_inventory::STALL);
  settled_.clear();
}

void FileProcessor::_record_ingest_failure(const std::string& filepath,
                                           std::optional<std::string_view> verdict) {
  const std::string_view v = verdict.value_or(fs_inventory::STALL);
  std::optional<header_readers::LineAndShotPoint> sp;
  if (deps_.read_sp) sp = deps_.read_sp(filepath);
  if (sp) {
    inventory()->mark_failed(filepath, v, sp->shot_point, sp->line_name);
  } else {
    inventory()->mark_failed(filepath, v);
  }
}

std::string FileProcessor::_stability_verdict(const std::string& filepath) {
  const auto cfg = session_config();
  check_stopped_ = false;
  if (const auto p = prober()) {  // read once: a stop may drop it meanwhile
    if (const auto cached = p->take(filepath)) {
      if (cached->verdict == sp::STABLE) {
        // Honoured only when the size has not moved since it settled.
        const fs_inventory::SizeProbe confirm = deps_.probe(filepath);
        if (confirm.tag == fs_inventory::OK && confirm.size == cached->size)
          return std::string(sp::STABLE);
      } else if (cached->verdict == sp::UNKNOWN) {
        last_probe_verdict_ = cached->probe_verdict.value_or(std::string(fs_inventory::STALL));
        return std::string(sp::UNKNOWN);
      } else {
        return cached->verdict;
      }
    }
  }
  if (const auto it = settled_.find(filepath); it != settled_.end()) {
    const auto [size, at] = it->second;
    settled_.erase(it);
    // Same terms as a cached verdict: fresh, and the size has not moved since.
    if (steady_now() - at <= sp::PROBER_VERDICT_TTL_S) {
      const fs_inventory::SizeProbe confirm = deps_.probe(filepath);
      if (confirm.tag == fs_inventory::OK && confirm.size == size) return std::string(sp::STABLE);
    }
  }
  return _check_file_stability(filepath, cfg->stability_check_interval, cfg->file_stability_check);
}

int FileProcessor::_settle_group(const std::vector<std::string>& batch,
                                 const std::vector<std::string>& ahead) {
  constexpr int stable_threshold = 3;
  const auto cfg = session_config();
  const double now0 = steady_now();
  const auto p = prober();
  struct Watch {
    std::string path;
    std::int64_t last = -1;
    int count = 0;
  };
  const auto known = [&](const std::string& path) {
    const auto it = settled_.find(path);
    if (it != settled_.end() && now0 - it->second.second <= sp::PROBER_VERDICT_TTL_S) return true;
    return p && p->peek(path).has_value();  // the read-ahead already has a verdict
  };
  // Paths further on wait for a batch that needs them: a group for each few
  // newcomers at the tail would cost a whole wait per batch.
  if (std::all_of(batch.begin(), batch.end(), known)) return 0;
  std::vector<Watch> open;
  for (const auto* list : {&batch, &ahead})
    for (const std::string& path : *list)
      if (!known(path)) open.push_back(Watch{path});
  int settled = 0;
  // As many probes as a finished file needs inline; a file that has not
  // settled by then is left to the inline check at its turn.
  for (int round = 0;; ++round) {
    std::vector<Watch> still;
    for (Watch& w : open) {
      if (_stop_requested()) return settled;
      const fs_inventory::SizeProbe probe = deps_.probe(w.path);
      // A drive that does not answer ends the group: each further probe could
      // cost its whole time-out. The inline check at each path's turn decides.
      if (probe.tag != fs_inventory::OK && probe.tag != fs_inventory::ABSENT) return settled;
      const std::int64_t size = probe.size.value_or(0);
      if (probe.tag == fs_inventory::ABSENT || size == 0) continue;  // decided at its turn
      if (size == w.last) {
        if (++w.count >= stable_threshold) {
          settled_[w.path] = {size, steady_now()};
          ++settled;
          continue;
        }
      } else {
        w.count = 0;
        w.last = size;
      }
      still.push_back(std::move(w));
    }
    open = std::move(still);
    if (open.empty() || round >= stable_threshold ||
        steady_now() - now0 > cfg->file_stability_check)
      return settled;
    if (_idle_wait(cfg->stability_check_interval)) return settled;
  }
}

std::string FileProcessor::_check_file_stability(const std::string& filepath, double check_interval,
                                                 double timeout) {
  std::int64_t last_size = -1;
  int stable_count = 0;
  constexpr int stable_threshold = 3;
  const double start = steady_now();
  check_stopped_ = false;
  for (;;) {
    if (_stop_requested()) {
      check_stopped_ = true;
      return std::string(sp::UNKNOWN);
    }
    const fs_inventory::SizeProbe probe = deps_.probe(filepath);
    if (probe.tag == fs_inventory::ABSENT) return std::string(sp::ABSENT);
    if (probe.tag != fs_inventory::OK) {
      last_probe_verdict_ = probe.tag;
      return std::string(sp::UNKNOWN);
    }
    const std::int64_t size = probe.size.value_or(0);
    if (size == 0) return std::string(sp::GROWING);  // an empty file is never stable
    if (size == last_size) {
      if (++stable_count >= stable_threshold) return std::string(sp::STABLE);
    } else {
      stable_count = 0;
      last_size = size;
    }
    if (steady_now() - start > timeout) {
      return std::string(stable_count >= 2 && size > 0 ? sp::STABLE : sp::GROWING);
    }
    _idle_wait(check_interval);
  }
}

}  // namespace qv
