#include "core/processing/ingest_queue.h"

#include <algorithm>

namespace qv {

bool IngestQueue::EntryLess::operator()(const Entry& a, const Entry& b) const {
  if (a.first < b.first) return true;
  if (b.first < a.first) return false;
  return a.second < b.second;
}

IngestQueue::IngestQueue(SortKey sort_key, bool ascending)
    : sort_key_(std::move(sort_key)), ascending_(ascending) {}

IngestQueue::SortKey IngestQueue::natural_key_of_base_name() {
  return [](const std::string& path) {
    const auto slash = path.find_last_of('/');
    return channel_ranges::natural_sort_key(slash == std::string::npos
                                                ? std::string_view(path)
                                                : std::string_view(path).substr(slash + 1));
  };
}

template <class Visit>
void IngestQueue::_iter(Visit visit) const {
  if (ascending_) {
    for (auto it = order_.begin(); it != order_.end(); ++it) {
      if (!visit(it->second)) return;
    }
  } else {
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
      if (!visit(it->second)) return;
    }
  }
}

void IngestQueue::_remove(const std::string& path) {
  if (paths_.count(path) == 0) return;
  bool removed = false;
  try {
    auto it = order_.find(Entry{sort_key_(path), path});
    if (it != order_.end()) {
      order_.erase(it);
      removed = true;
    }
  } catch (...) {
    // The key function fails now: the pass below still finds the path.
  }
  if (!removed) {
    // The key function no longer gives the key it gave at add.
    for (auto it = order_.begin(); it != order_.end();) {
      it = it->second == path ? order_.erase(it) : std::next(it);
    }
  }
  paths_.erase(path);
}

bool IngestQueue::add(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (paths_.count(path) != 0 || done_.count(path) != 0) return false;
  Key key = sort_key_(path);
  order_.emplace(std::move(key), path);
  paths_.insert(path);
  return true;
}

void IngestQueue::mark_done(const std::string& path) {
  std::lock_guard lock(mutex_);
  done_.insert(path);
  _remove(path);
}

void IngestQueue::reject(const std::string& path) { mark_done(path); }

void IngestQueue::discard(const std::string& path) {
  std::lock_guard lock(mutex_);
  _remove(path);
}

void IngestQueue::clear() {
  std::lock_guard lock(mutex_);
  order_.clear();
  paths_.clear();
}

std::size_t IngestQueue::size() const {
  std::lock_guard lock(mutex_);
  return paths_.size();
}

bool IngestQueue::contains(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return paths_.count(path) != 0;
}

std::vector<std::string> IngestQueue::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(paths_.size());
  _iter([&](const std::string& p) {
    out.push_back(p);
    return true;
  });
  return out;
}

std::vector<std::string> IngestQueue::by_due(const Predicate& is_due, bool due) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  _iter([&](const std::string& p) {
    if (is_due(p) == due) out.push_back(p);
    return true;
  });
  return out;
}

std::vector<std::string> IngestQueue::queued(const Predicate& is_due) const {
  return by_due(is_due, true);
}

std::vector<std::string> IngestQueue::deferred(const Predicate& is_due) const {
  return by_due(is_due, false);
}

std::vector<std::string> IngestQueue::next_batch(
    long long n, const Predicate& is_due, const Predicate& exists,
    const std::optional<std::unordered_set<std::string>>& restrict_to) {
  std::vector<std::string> batch;
  if (n <= 0) return batch;
  std::lock_guard lock(mutex_);
  std::vector<std::string> dropped;
  // The walk only reads: a predicate that throws leaves the queue untouched.
  _iter([&](const std::string& p) {
    if (static_cast<long long>(batch.size()) >= n) return false;
    if (restrict_to && restrict_to->count(p) == 0) return true;
    if (!exists(p)) {
      dropped.push_back(p);
      return true;
    }
    if (!is_due(p)) return true;
    batch.push_back(p);
    return true;
  });
  for (const auto& p : batch) _remove(p);
  for (const auto& p : dropped) _remove(p);
  return batch;
}

}  // namespace qv
