// An insertion-ordered map from an integer id (source, sub-array, gun or
// channel-set number) to a record. What matters is that the order the user
// gave is kept, that re-assigning an id replaces the record in its first
// place, and that equality ignores order, as for a Python dict. Lookups go
// through a hash index, so a hostile file with many ids stays linear.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

template <class T>
class IdMap {
 public:
  using value_type = std::pair<long long, T>;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = typename std::vector<value_type>::iterator;

  IdMap() = default;
  IdMap(std::initializer_list<value_type> entries) {
    for (const auto& e : entries) set(e.first, e.second);
  }

  // Sets the record of `id`; an id already present keeps its place.
  void set(long long id, T value) {
    if (T* existing = find(id)) {
      *existing = std::move(value);
    } else {
      index_.emplace(id, entries_.size());
      entries_.emplace_back(id, std::move(value));
    }
  }

  T* find(long long id) {
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const T* find(long long id) const {
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(long long id) const { return index_.count(id) != 0; }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // Iteration may change records, never ids.
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Same ids with equal records, in any order.
  bool operator==(const IdMap& other) const {
    if (size() != other.size()) return false;
    for (const auto& [id, value] : entries_) {
      const T* theirs = other.find(id);
      if (theirs == nullptr || !(*theirs == value)) return false;
    }
    return true;
  }

 private:
  std::vector<value_type> entries_;
  std::unordered_map<long long, std::size_t> index_;
};

}  // namespace qv
