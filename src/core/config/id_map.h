// An insertion-ordered map from an integer id (source, sub-array, gun or
// channel-set number) to a record. The configuration records are small (a few
// sources, at most sixteen sub-arrays each), so lookups scan a vector; what
// matters is that the order the user gave is kept and that re-assigning an id
// replaces the record in its first place, as a Python dict does.
#pragma once

#include <cstddef>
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
      entries_.emplace_back(id, std::move(value));
    }
  }

  T* find(long long id) {
    for (auto& e : entries_) {
      if (e.first == id) return &e.second;
    }
    return nullptr;
  }
  const T* find(long long id) const {
    for (const auto& e : entries_) {
      if (e.first == id) return &e.second;
    }
    return nullptr;
  }
  bool contains(long long id) const { return find(id) != nullptr; }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  bool operator==(const IdMap& other) const = default;

 private:
  std::vector<value_type> entries_;
};

}  // namespace qv
