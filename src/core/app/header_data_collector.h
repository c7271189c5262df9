// The live graphs' rolling store: per source and per gun, bounded series of
// the last `maxlen` shots, filled shot by shot by the live feed and rebuilt
// from the project database when the graphs are switched on.
//
// Every series holds at most `maxlen` values; appending to a full one drops
// its oldest value in constant time. The source and gun maps create an entry
// on first lookup and keep their keys in the order of first insertion.
// The collector is shared between the GUI thread and the worker thread: any
// code that reads or writes its fields holds `mutex` for the whole access.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

// A first-in, first-out sequence of at most `maxlen` values.
template <class T>
class BoundedSeries {
 public:
  explicit BoundedSeries(std::size_t maxlen = 200) : maxlen_(maxlen == 0 ? 1 : maxlen) {}
  void append(T value) {
    if (values_.size() == maxlen_) values_.pop_front();
    values_.push_back(std::move(value));
  }
  void clear() { values_.clear(); }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  std::size_t maxlen() const { return maxlen_; }
  const T& operator[](std::size_t i) const { return values_[i]; }
  const T& back() const { return values_.back(); }
  auto begin() const { return values_.begin(); }
  auto end() const { return values_.end(); }
  std::vector<T> to_vector() const { return {values_.begin(), values_.end()}; }

 private:
  std::size_t maxlen_;
  std::deque<T> values_;
};

// A map that creates a value on first lookup and keeps first-insertion order.
template <class K, class V>
class InsertionOrderedMap {
 public:
  template <class Make>
  V& get_or_create(const K& key, Make make) {
    if (auto it = index_.find(key); it != index_.end()) return entries_[it->second].second;
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, make());
    return entries_.back().second;
  }
  const V* find(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* find(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(const K& key) const { return index_.count(key) != 0; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() {
    entries_.clear();
    index_.clear();
  }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::deque<std::pair<K, V>> entries_;  // stable references while growing
  std::unordered_map<K, std::size_t> index_;
};

// One gun's fourteen series, appended together so that their i-th values
// belong to the same shot. A missing reading is no value.
struct GunSeries {
  using Readings = BoundedSeries<std::optional<double>>;
  explicit GunSeries(std::size_t maxlen = 200);

  Readings depths;             // m
  Readings pressures;          // psi
  Readings firing_times;       // ms
  Readings nominal_depths;     // m
  Readings nominal_pressures;  // psi
  Readings gun_aim_point;      // ms
  Readings gun_errors;         // ms
  BoundedSeries<long long> triggered;
  BoundedSeries<long long> auto_fire;
  Readings volume;  // cu.in.
  BoundedSeries<long long> string_number;
  BoundedSeries<long long> cluster_number;
  BoundedSeries<double> sp_numbers;
  BoundedSeries<std::optional<long long>> file_number;
};

// One source's series. A limit of 0 means the header gave none.
struct SourceSeries {
  explicit SourceSeries(std::size_t maxlen = 200);

  struct Limits {
    double high_pressure = 0.0;    // psi
    double low_pressure = 0.0;     // psi
    double shallow_depth = 0.0;    // m
    double deep_depth = 0.0;       // m
    double gun_error_limit = 0.0;  // ms
  };
  struct Stats {
    long long num_guns = 0;
    long long total_guns_fired = 0;
    long long total_errors = 0;
    long long total_triggered = 0;
  };
  struct VolumeData {
    explicit VolumeData(std::size_t maxlen)
        : sp_numbers(maxlen), volume_fired(maxlen), ideal_volume(maxlen), absolute_error(maxlen) {}
    BoundedSeries<double> sp_numbers, volume_fired, ideal_volume, absolute_error;
  };
  struct PeakToBubble {
    explicit PeakToBubble(std::size_t maxlen)
        : sp_numbers(maxlen), ratios(maxlen), avg_ratios(maxlen), timestamps(maxlen) {}
    BoundedSeries<double> sp_numbers, ratios, avg_ratios, timestamps;
  };
  struct FarField {
    explicit FarField(std::size_t maxlen) : sp_numbers(maxlen), p2p(maxlen), n_failed(maxlen) {}
    BoundedSeries<double> sp_numbers, p2p;
    BoundedSeries<long long> n_failed;
  };

  // The gun's series, created empty on first lookup.
  GunSeries& gun(long long gun_number);

  std::size_t maxlen;
  InsertionOrderedMap<long long, GunSeries> gun_data;
  Limits limits;
  Stats stats;
  VolumeData volume_data;
  PeakToBubble peak_to_bubble;
  FarField far_field;
};

class HeaderDataCollector {
 public:
  explicit HeaderDataCollector(std::size_t maxlen = 200);

  // The source's series, created empty on first lookup.
  SourceSeries& source(long long mask_id);

  // Appends a shot's P/B ratio to its source (the ratio twice: the database
  // keeps one value a shot, so the running mean starts as the ratio itself)
  // with the wall-clock time; an absent or non-finite ratio is dropped.
  // `now_s` replaces the clock (seconds since the epoch). Takes `mutex`.
  void add_p_b_data(long long mask_id, double sp_number, std::optional<double> p_b_ratio,
                    std::optional<double> now_s = std::nullopt);
  // Back to the empty state with the same maxlen. Takes `mutex`.
  void clear();

  // "Mask " and the id in upper-case hexadecimal, at least four digits.
  static std::string default_source_name(long long mask_id);

  std::size_t maxlen() const { return maxlen_; }

  mutable std::mutex mutex;
  BoundedSeries<double> sp_numbers;
  std::map<long long, std::string> source_names;
  InsertionOrderedMap<long long, SourceSeries> source_data;
  std::set<long long> active_sources;
  std::optional<std::string> current_navmask;
  std::map<long long, std::string> mask_to_source_display;

 private:
  std::size_t maxlen_;
};

}  // namespace qv
