// Shot data of the project database as its readers and writers see it: the
// typed row filter from which every filtered read of shot_data builds its
// clause, the optional parts of a far-field record, the decoded far-field and
// hydrophone-QC rows, the delete preview, the gun depth summary and the row
// cursor of large exports.
//
// The filter never carries SQL text: its clause is made of fixed fragments
// and every value the user chose travels as a bound parameter, so no line
// name or typed entry can change a statement. Plain values; no locks.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/pyjson.h"
#include "core/db/sql_value.h"

namespace qv {

// Which rows of shot_data a filtered read covers. An absent list filters
// nothing; a present but empty list selects no row at all (never "every").
struct ShotFilter {
  enum class Rows { all, shot_level, guns_only };
  // Gun state against the source configuration: `active` keeps shot-level
  // rows and rows of the `active_guns` that fired on the shot; `inactive`
  // keeps the other gun rows; `fired` keeps rows that fired (triggered = 1).
  enum class GunState { any, active, inactive, fired };

  std::optional<std::vector<std::string>> lines;
  std::optional<std::vector<long long>> sources;
  std::optional<std::vector<long long>> guns;
  Rows rows = Rows::all;
  std::optional<double> sp_min;  // inclusive
  std::optional<double> sp_max;  // inclusive
  GunState gun_state = GunState::any;
  std::vector<long long> active_guns;
};

// A WHERE clause ("" or text beginning "WHERE ") and its parameters in
// placeholder order.
struct SqlClause {
  std::string text;
  SqlRow params;
};

// The optional parts of a far-field record (`add_far_field`).
struct FarFieldExtras {
  std::optional<std::string> line_name;  // empty or absent: the source's last line
  std::optional<long long> source_id;
  std::optional<std::string> method;
  long long n_checks = 0;
  long long n_failed = 0;
  std::optional<std::vector<double>> signature;
  std::optional<double> sig_dt;  // seconds
  Json cluster_qc;               // null or empty: stored as NULL
  Json notional_qc;
};

// One far_field row, decoded.
struct FarFieldRecord {
  std::string line_name;
  double shot_point = 0.0;
  long long source_number = 0;
  std::optional<long long> source_id;
  std::optional<std::string> method;
  std::vector<std::optional<double>> metrics;  // FF_METRIC_COLUMNS order
  std::optional<long long> n_checks;
  std::optional<long long> n_failed;
  std::optional<std::string> inserted_utc;
  std::optional<double> sig_dt;
  std::optional<std::vector<double>> signature;
  Json cluster_qc = Json::object();
  Json notional_qc = Json::object();

  // The figure of that FF_METRIC_COLUMNS name; throws std::out_of_range for another name.
  std::optional<double> metric(std::string_view name) const;
};

// One hydrophone_qc row, decoded.
struct HydrophoneQcRecord {
  std::string line_name;
  double shot_point = 0.0;
  long long source_number = 0;
  std::optional<long long> source_id;
  Json data = Json::object();
  std::optional<std::string> inserted_utc;
};

// What deleting a line would remove.
struct LineCounts {
  long long n_shots = 0;  // shot-level rows
  long long n_rows = 0;   // every row
  long long n_npz = 0;    // per-shot NPZ files on disk
  bool operator==(const LineCounts&) const = default;
};

// Line name -> counts, in the order the lines were asked for, each line once.
class DeletePreview {
 public:
  void add(const std::string& line, LineCounts counts);
  // Throws std::out_of_range for a line that was not asked for.
  const LineCounts& at(const std::string& line) const;
  const LineCounts* find(const std::string& line) const;
  const std::vector<std::pair<std::string, LineCounts>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, LineCounts>> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// Mean measured depth per gun of one source.
struct GunDepthSummary {
  std::map<long long, std::pair<double, long long>> by_gun;  // gun -> (mean m, readings)
  std::optional<double> sp_min;
  std::optional<double> sp_max;
};

// The line selection of the collector rebuild: no value (every line), one
// name ("" also means every line) or a list (an empty list loads nothing).
using LineSelection = std::variant<std::monostate, std::string, std::vector<std::string>>;

// The rows of one filtered shot_data selection, read lazily on a connection
// of its own (so no long read transaction holds the WAL on a shared one).
// The connection opens at the first next() and closes when the rows run
// out, on an error (which reaches the caller) and when the cursor is
// destroyed or closed early. At most `chunk` rows are held at a time.
// One thread at a time.
class ShotRowCursor {
 public:
  ShotRowCursor(std::string db_path, std::string sql, SqlClause clause, std::size_t chunk,
                double timeout_s);
  ShotRowCursor(ShotRowCursor&&) noexcept;
  ShotRowCursor& operator=(ShotRowCursor&&) noexcept;
  ~ShotRowCursor();

  // The next row, or nullopt when there is none left.
  std::optional<QueryRow> next();
  // Releases the connection; later next() calls give nullopt.
  void close();
  // Whether a connection is open now.
  bool is_open() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv
