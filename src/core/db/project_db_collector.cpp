// Rebuilding the live graphs' collector from the stored shot rows.
#include <sqlite3.h>

#include <chrono>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/app/header_data_collector.h"
#include "core/db/project_db_core.h"

namespace qv {
namespace {

// The thread's read connection, stepped row by row: a rebuild reads a whole
// session (219,000 rows for 3,000 shots of 72 guns), and copying every value
// into result records first would cost several times the read itself.
class RowStream {
 public:
  RowStream(sqlite3* con, const std::string& sql, const SqlRow& params) : con_(con) {
    check(sqlite3_prepare_v2(con, sql.c_str(), static_cast<int>(sql.size()), &st_, nullptr));
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int idx = static_cast<int>(i) + 1;
      if (const auto* text = std::get_if<std::string>(&params[i])) {
        check(sqlite3_bind_text(st_, idx, text->c_str(), static_cast<int>(text->size()),
                                SQLITE_TRANSIENT));
      } else if (const auto* d = std::get_if<double>(&params[i])) {
        check(sqlite3_bind_double(st_, idx, *d));
      } else if (const auto* n = std::get_if<long long>(&params[i])) {
        check(sqlite3_bind_int64(st_, idx, *n));
      }
    }
  }
  ~RowStream() { sqlite3_finalize(st_); }
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;

  bool next() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SQLite::Exception(con_, rc);
  }
  bool is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
  std::optional<double> real(int i) const {
    if (is_null(i)) return std::nullopt;
    return sqlite3_column_double(st_, i);
  }
  double real_or_zero(int i) const { return sqlite3_column_double(st_, i); }  // NULL reads 0
  std::optional<long long> integer(int i) const {
    if (is_null(i)) return std::nullopt;
    return sqlite3_column_int64(st_, i);
  }
  long long int_or_zero(int i) const { return sqlite3_column_int64(st_, i); }
  std::string_view text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, i)))
             : std::string_view();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw SQLite::Exception(con_, rc);
  }
  sqlite3* con_;
  sqlite3_stmt* st_ = nullptr;
};

struct ShotKey {
  std::string line;
  double sp;
  bool operator==(const ShotKey&) const = default;
};

const std::unordered_set<double> NO_KEYS;

constexpr const char* ROW_COLUMNS =
    "line_name, shot_point, source_number, gun_number, high_pressure_limit, low_pressure_limit, "
    "shallow_depth_tol, deep_depth_tol, gun_error_limit, volume_fired, ideal_volume, "
    "absolute_error, pb_ratio, triggered, depth, pressure, firing_time, nominal_depth, "
    "nominal_pressure, gun_aim_point, gun_error, auto_fire, volume, sub_string, cluster_number, "
    "file_number";

}  // namespace

long long ProjectDatabase::populate_collector(HeaderDataCollector& collector,
                                              const LineSelection& line_name,
                                              std::optional<long long> last_n_shots) {
  std::string where;
  SqlRow params;
  if (const auto* one = std::get_if<std::string>(&line_name)) {
    if (!one->empty()) {
      where = " WHERE line_name=?";
      params.emplace_back(*one);
    }
  } else if (const auto* many = std::get_if<std::vector<std::string>>(&line_name)) {
    // No line in the session yet: nothing belongs to the graphs.
    if (many->empty()) return 0;
    std::string marks;
    for (std::size_t i = 0; i < many->size(); ++i) marks += i ? ", ?" : "?";
    where = " WHERE line_name IN (" + marks + ")";
    params.insert(params.end(), many->begin(), many->end());
  }

  // Shots in the order of their first stored row.
  std::vector<ShotKey> pairs;
  {
    RowStream q(_read_con().getHandle(),
                "SELECT line_name, shot_point FROM shot_data" + where +
                    " GROUP BY line_name, shot_point ORDER BY MIN(rowid)",
                params);
    while (q.next()) pairs.push_back({std::string(q.text(0)), q.real_or_zero(1)});
  }
  std::size_t first = 0;
  if (last_n_shots && *last_n_shots > 0 && pairs.size() > static_cast<std::size_t>(*last_n_shots))
    first = pairs.size() - static_cast<std::size_t>(*last_n_shots);
  if (first >= pairs.size()) return 0;
  // Keyed per line, so a row's line text is compared without a copy.
  std::unordered_map<std::string, std::unordered_set<double>> keys;
  for (std::size_t i = first; i < pairs.size(); ++i) keys[pairs[i].line].insert(pairs[i].sp);

  RowStream r(_read_con().getHandle(),
              std::string("SELECT ") + ROW_COLUMNS + " FROM shot_data" + where + " ORDER BY rowid",
              params);
  const double now_s =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

  std::lock_guard lock(collector.mutex);
  std::optional<double> last_sp;
  std::string line;
  const std::unordered_set<double>* line_keys = nullptr;
  while (r.next()) {
    const std::string_view row_line = r.text(0);
    if (line_keys == nullptr || row_line != line) {
      line.assign(row_line);
      auto it = keys.find(line);
      line_keys = it == keys.end() ? &NO_KEYS : &it->second;
    }
    const double sp = r.real_or_zero(1);
    if (line_keys->count(sp) == 0) continue;
    const long long s = r.int_or_zero(2);
    const long long gun = r.int_or_zero(3);
    collector.active_sources.insert(s);
    if (collector.source_names.find(s) == collector.source_names.end())
      collector.source_names.emplace(s, HeaderDataCollector::default_source_name(s));
    SourceSeries& src = collector.source(s);
    if (gun == 0) {
      if (!last_sp || *last_sp != sp) {
        collector.sp_numbers.append(sp);
        last_sp = sp;
      }
      src.limits.high_pressure = r.real_or_zero(4);
      src.limits.low_pressure = r.real_or_zero(5);
      src.limits.shallow_depth = r.real_or_zero(6);
      src.limits.deep_depth = r.real_or_zero(7);
      src.limits.gun_error_limit = r.real_or_zero(8);
      const double fired = r.real_or_zero(9);
      const double ideal = r.real_or_zero(10);
      if (fired > 0 || ideal > 0) {
        src.volume_data.sp_numbers.append(sp);
        src.volume_data.volume_fired.append(fired);
        src.volume_data.ideal_volume.append(ideal);
        src.volume_data.absolute_error.append(r.real_or_zero(11));
      }
      if (const auto pb = r.real(12)) {
        src.peak_to_bubble.sp_numbers.append(sp);
        src.peak_to_bubble.ratios.append(*pb);
        src.peak_to_bubble.avg_ratios.append(*pb);
        src.peak_to_bubble.timestamps.append(now_s);
      }
      continue;
    }
    if (r.int_or_zero(13) == 0) continue;  // a gun that did not fire draws nothing
    GunSeries& g = src.gun(gun);
    g.sp_numbers.append(sp);
    g.depths.append(r.real(14));
    g.pressures.append(r.real(15));
    g.firing_times.append(r.real(16));
    g.nominal_depths.append(r.real(17));
    g.nominal_pressures.append(r.real(18));
    g.gun_aim_point.append(r.real(19));
    g.gun_errors.append(r.real(20));
    g.triggered.append(r.int_or_zero(13));
    g.auto_fire.append(r.int_or_zero(21));
    g.volume.append(r.real(22));
    g.string_number.append(r.int_or_zero(23));
    g.cluster_number.append(r.int_or_zero(24));
    g.file_number.append(r.integer(25));
  }
  for (auto& [s, src] : collector.source_data)
    src.stats.num_guns = static_cast<long long>(src.gun_data.size());
  return static_cast<long long>(pairs.size() - first);
}

}  // namespace qv
