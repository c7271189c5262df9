// The ordered set of SEG-D paths waiting for the worker. Producers (the first
// listing, the folder watcher, the sweeps, the retries) add in whatever order
// they learn of paths; paths always come out in sort-key order, ties broken by
// the path text, so shots reach the live tracking in file order whoever added
// them. A closed path (done or rejected) never comes back for the life of the
// queue.
//
// Knows nothing of the filesystem: whether a path may be tried yet and whether
// it is still there are predicates handed to each call; they run with the
// queue's mutex held, so they must answer from memory and never call the
// queue. Every public operation holds the one mutex for its whole run.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/config/channel_ranges.h"

namespace qv {

class IngestQueue {
 public:
  using Key = channel_ranges::NaturalSortKey;
  using SortKey = std::function<Key(const std::string& path)>;
  using Predicate = std::function<bool(const std::string& path)>;

  explicit IngestQueue(SortKey sort_key, bool ascending = true);
  // The application's queue: natural order of each path's base name.
  static SortKey natural_key_of_base_name();

  // False (and nothing changes) when the path is queued or closed; otherwise
  // queued at its sorted place. A failing key function admits nothing.
  bool add(const std::string& path);
  // Closes the path: out of the queue, never admitted again.
  void mark_done(const std::string& path);
  void reject(const std::string& path);
  // Out of the queue without closing it.
  void discard(const std::string& path);
  // Empties the queue; closed paths stay closed.
  void clear();

  std::size_t size() const;
  bool contains(const std::string& path) const;
  std::vector<std::string> snapshot() const;
  std::vector<std::string> queued(const Predicate& is_due) const;
  std::vector<std::string> deferred(const Predicate& is_due) const;

  // At most `n` due paths in drain order, taken out of the queue; paths that
  // are gone (`exists` false) are dropped on the way without being closed.
  // With `restrict_to`, other paths are neither handed out, dropped nor
  // tested. A predicate that throws leaves the queue as it was.
  std::vector<std::string> next_batch(
      long long n, const Predicate& is_due, const Predicate& exists,
      const std::optional<std::unordered_set<std::string>>& restrict_to = std::nullopt);

 private:
  using Entry = std::pair<Key, std::string>;
  struct EntryLess {
    bool operator()(const Entry& a, const Entry& b) const;
  };

  void _remove(const std::string& path);
  // The queued paths for which `is_due` answers `due`, in drain order.
  std::vector<std::string> by_due(const Predicate& is_due, bool due) const;
  template <class Visit>
  void _iter(Visit visit) const;

  SortKey sort_key_;
  bool ascending_;
  mutable std::mutex mutex_;
  std::set<Entry, EntryLess> order_;
  std::unordered_set<std::string> paths_;
  std::unordered_set<std::string> done_;
};

}  // namespace qv
