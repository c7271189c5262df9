// The live graphs' rolling store: per source and per gun, bounded series of
// the last `maxlen` shots, filled shot by shot by the live feed and rebuilt
// from the project database when the graphs are switched on; and the
// snapshot that every redraw takes of it.
//
// Every series holds at most `maxlen` values; appending to a full one drops
// its oldest value in constant time. The source and gun maps create an entry
// on first lookup and keep their keys in the order of first insertion.
// A source is keyed by its mask id: the shot's nav mask read as a base-16
// integer. The GUI thread is the one writer; every operation takes `mutex`
// for its whole run, and any code that touches the fields directly holds it
// around the access. Nothing is called back and no error is raised: values
// that do not read are dropped or take their default.
#pragma once

#include <algorithm>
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

#include "core/common/pyjson.h"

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
  // The newest `n` values, oldest first (all of them when fewer are held).
  std::vector<T> last_n(std::size_t n) const {
    const std::size_t k = std::min(n, values_.size());
    return {values_.end() - static_cast<std::ptrdiff_t>(k), values_.end()};
  }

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

// ---- snapshot ---------------------------------------------------------------------

// One gun's newest values: the fourteen lists of its GunSeries, index-aligned.
struct GunSnapshot {
  std::vector<std::optional<double>> depths, pressures, firing_times, nominal_depths,
      nominal_pressures, gun_aim_point, gun_errors;
  std::vector<long long> triggered, auto_fire;
  std::vector<std::optional<double>> volume;
  std::vector<long long> string_number, cluster_number;
  std::vector<double> sp_numbers;
  std::vector<std::optional<long long>> file_number;
};

// One source's newest values. Lists of one group (a gun, the volume, the P/B,
// the far field) are index-aligned; lists of different groups are not, and a
// reader pairs them on their newest ends.
struct CollectorSourceSnapshot {
  std::vector<std::pair<long long, GunSnapshot>> gun_data;  // first-stored order
  SourceSeries::Limits limits;
  SourceSeries::Stats stats;  // num_guns: the guns of this snapshot
  std::vector<double> sp_numbers;
  struct {
    std::vector<double> sp_numbers, volume_fired, ideal_volume, absolute_error;
  } volume_data;
  struct {
    std::vector<double> sp_numbers, ratios, avg_ratios;
  } peak_to_bubble;
  struct {
    std::vector<double> sp_numbers, p2p;
    std::vector<long long> n_failed;
  } far_field;

  const GunSnapshot* gun(long long gun_number) const;
};

// What get_data hands out: a value that owns copies of everything it holds.
// The empty form (`full` false) carries only the two empty lists.
struct CollectorSnapshot {
  bool full = false;
  std::vector<double> sp_numbers;
  std::vector<std::pair<long long, CollectorSourceSnapshot>> by_source;  // first-stored order
  std::vector<long long> active_sources;
  std::map<long long, std::string> source_names;
  std::optional<std::string> current_navmask;

  const CollectorSourceSnapshot* source(long long mask_id) const;
  // The record form: "sp_numbers" and "by_source" (mask ids as decimal keys),
  // then, in the full form, "active_sources", "source_names" and
  // "current_navmask".
  Json to_json() const;
};

// ---- collector ----------------------------------------------------------------------

// Path-derived mask ids (a shot with neither a readable nav mask nor a source
// number) start here: a nav mask is four hexadecimal digits of the external
// header, at most 0xFFFF, so these ids never name a real source.
inline constexpr long long PATH_MASK_ID_BASE = 0x10000;
inline constexpr long long PATH_MASK_ID_SPAN = 1000;

// The capacity of a collector rebuilt from the project: every stored shot
// and room for 200 live ones, so the first live shots do not push out the
// history just loaded; never below the default 200.
std::size_t rebuilt_collector_capacity(long long stored_shots);

class HeaderDataCollector {
 public:
  explicit HeaderDataCollector(std::size_t maxlen = 200);

  // The source's series, created empty on first lookup. No lock: for code
  // that already holds `mutex` (the database layer's rebuild).
  SourceSeries& source(long long mask_id);

  // One decoded SEG-D file (never a record holding "error"): the shot point
  // (the count of shots held + 1 when the header gives none), the nav mask,
  // the source's limits and volume figures and every triggered gun's
  // readings. Takes `mutex`.
  void add_file(const std::string& filepath, const Json& headers);
  // Appends a shot's P/B ratio to its source (the ratio twice: the database
  // keeps one value a shot, so the running mean starts as the ratio itself)
  // with the wall-clock time, and names a new mask id; an absent or
  // non-finite ratio is dropped. `now_s` replaces the clock (seconds since
  // the epoch). Takes `mutex`.
  void add_p_b_data(long long mask_id, double sp_number, std::optional<double> p_b_ratio,
                    std::optional<double> now_s = std::nullopt);
  // One shot's far-field level and failed-check count ("n_failed" when the
  // payload has it, else the "checks" whose "passed" is false); dropped
  // without a finite "metrics" -> "peak_to_peak". Takes `mutex`.
  void add_far_field_data(long long mask_id, double sp_number, const Json& payload);
  // Makes `mask_to_source` the display mapping and writes its names over the
  // names held; other names stay. Takes `mutex`.
  void set_mask_to_source_mapping(const std::map<long long, std::string>& mask_to_source);

  // The newest `n` elements of every series (all when `n` is none or 0);
  // the empty form while no shot point is held. Takes `mutex`.
  CollectorSnapshot get_data(std::optional<std::size_t> n = std::nullopt) const;
  // Back to the empty state with the same maxlen; the name map is emptied
  // in place. Takes `mutex`.
  void clear();

  // A copy of `source_names`, taken under `mutex`.
  std::map<long long, std::string> source_names_copy() const;

  // "Mask " and the id in upper-case hexadecimal, at least four digits.
  static std::string default_source_name(long long mask_id);
  // Header value readers: `default_value` for anything that is not a number.
  static double _safe_float(const Json& value, double default_value = 0.0);
  static long long _safe_int(const Json& value, long long default_value = 0);
  // The nav mask's canonical hexadecimal read as an integer; none when it
  // has no hexadecimal digit.
  static std::optional<long long> _get_mask_id_from_navmask(const Json& navmask);
  // Exactly "Triggered" == 1 counts.
  static bool _is_gun_triggered(const Json& gun);
  // The id of a shot known only by its path: stable for the same path while
  // the program runs, from PATH_MASK_ID_BASE + 1 to + PATH_MASK_ID_SPAN.
  static long long path_mask_id(const std::string& filepath);

  std::size_t maxlen() const { return maxlen_; }

  mutable std::mutex mutex;
  BoundedSeries<double> sp_numbers;
  std::map<long long, std::string> source_names;
  InsertionOrderedMap<long long, SourceSeries> source_data;
  std::set<long long> active_sources;
  std::optional<std::string> current_navmask;
  std::map<long long, std::string> mask_to_source_display;

 private:
  void name_mask(long long mask_id);  // under `mutex`

  std::size_t maxlen_;
};

}  // namespace qv
