// Read operations over shot_data: memoised distinct values by loose index
// scan, the line list in display order, the delete preview, session lines,
// the typed filter, streamed and counted selections, bucketed series and
// shot statistics. Nothing here writes or retries; errors reach the caller.
#include <algorithm>
#include <deque>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/db/project_db_core.h"

namespace qv {
namespace {

std::string shot_columns_list() {
  std::string out;
  for (std::size_t i = 0; i < project_db::SHOT_COLUMNS.size(); ++i) {
    if (i) out += ", ";
    out += project_db::SHOT_COLUMNS[i];
  }
  return out;
}

bool is_shot_column(std::string_view name) {
  return std::find(project_db::SHOT_COLUMNS.begin(), project_db::SHOT_COLUMNS.end(), name) !=
         project_db::SHOT_COLUMNS.end();
}

long long as_count(const SqlValue& v) {
  if (const auto* n = std::get_if<long long>(&v)) return *n;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<long long>(*d);
  return 0;
}

std::optional<double> as_real(const SqlValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* n = std::get_if<long long>(&v)) return static_cast<double>(*n);
  return std::nullopt;
}

std::string as_text(const SqlValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<long long>(&v)) return std::to_string(*n);
  if (const auto* d = std::get_if<double>(&v)) return pyfmt::repr_float(*d);
  return {};
}

template <class T>
void add_in_condition(std::vector<std::string>& conds, SqlRow& params, std::string_view column,
                      const std::vector<T>& values) {
  if (values.empty()) {
    conds.emplace_back("0=1");  // an explicit empty choice selects nothing
    return;
  }
  if (values.size() == 1) {
    conds.push_back(std::string(column) + "=?");
  } else {
    conds.push_back(std::string(column) + " IN (" + project_db::placeholders(values.size()) + ")");
  }
  for (const auto& v : values) params.emplace_back(v);
}

}  // namespace

// ---- the typed filter -----------------------------------------------------------------

namespace project_db {

SqlClause where_clause(const ShotFilter& f) {
  std::vector<std::string> conds;
  SqlClause out;
  if (f.lines) add_in_condition(conds, out.params, "line_name", *f.lines);
  if (f.sources) add_in_condition(conds, out.params, "source_number", *f.sources);
  if (f.guns) add_in_condition(conds, out.params, "gun_number", *f.guns);
  if (f.rows == ShotFilter::Rows::shot_level) conds.emplace_back("gun_number=0");
  if (f.rows == ShotFilter::Rows::guns_only) conds.emplace_back("gun_number>0");
  if (f.sp_min) {
    conds.emplace_back("shot_point>=?");
    out.params.emplace_back(*f.sp_min);
  }
  if (f.sp_max) {
    conds.emplace_back("shot_point<=?");
    out.params.emplace_back(*f.sp_max);
  }
  if (f.gun_state == ShotFilter::GunState::fired) conds.emplace_back("triggered=1");
  if (f.gun_state == ShotFilter::GunState::active ||
      f.gun_state == ShotFilter::GunState::inactive) {
    std::vector<long long> active = f.active_guns;
    std::sort(active.begin(), active.end());
    active.erase(std::unique(active.begin(), active.end()), active.end());
    const bool want_active = f.gun_state == ShotFilter::GunState::active;
    if (active.empty()) {
      conds.emplace_back(want_active ? "gun_number=0" : "gun_number>0");
    } else {
      const std::string in =
          "gun_number IN (" + project_db::placeholders(active.size()) + ") AND triggered=1";
      conds.push_back(want_active ? "(gun_number=0 OR (" + in + "))"
                                  : "gun_number>0 AND NOT (" + in + ")");
      for (long long g : active) out.params.emplace_back(g);
    }
  }
  for (std::size_t i = 0; i < conds.size(); ++i) out.text += (i ? " AND " : "WHERE ") + conds[i];
  return out;
}

}  // namespace project_db

// ---- delete preview --------------------------------------------------------------------

void DeletePreview::add(const std::string& line, LineCounts counts) {
  if (auto it = index_.find(line); it != index_.end()) {
    entries_[it->second].second = counts;
    return;
  }
  index_.emplace(line, entries_.size());
  entries_.emplace_back(line, counts);
}

const LineCounts* DeletePreview::find(const std::string& line) const {
  auto it = index_.find(line);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

const LineCounts& DeletePreview::at(const std::string& line) const {
  if (const LineCounts* c = find(line)) return *c;
  throw std::out_of_range("line '" + line + "' is not in the delete preview");
}

DeletePreview ProjectDatabase::line_delete_preview(const std::vector<std::string>& line_names) {
  DeletePreview out;
  if (line_names.empty()) return out;
  for (const auto& name : line_names) out.add(name, {});
  SqlRow params;
  for (const auto& [name, counts] : out.entries()) params.emplace_back(name);
  const QueryResult rows = query(
      "SELECT line_name, SUM(CASE WHEN gun_number=0 THEN 1 ELSE 0 END) AS n_shots, COUNT(*) AS "
      "n_rows FROM shot_data WHERE line_name IN (" +
          project_db::placeholders(params.size()) + ") GROUP BY line_name",
      params);
  std::map<std::string, std::pair<long long, long long>> found;
  for (const QueryRow& r : rows)
    found[as_text(r["line_name"])] = {as_count(r["n_shots"]), as_count(r["n_rows"])};
  std::vector<std::string> names;
  for (const auto& [name, unused] : out.entries()) names.push_back(name);
  const auto files = npz_paths_for_lines(names);
  DeletePreview result;
  for (std::size_t i = 0; i < names.size(); ++i) {
    LineCounts c;
    if (auto it = found.find(names[i]); it != found.end()) {
      c.n_shots = it->second.first;
      c.n_rows = it->second.second;
    }
    c.n_npz = static_cast<long long>(files[i].size());
    result.add(names[i], c);
  }
  return result;
}

// ---- distinct values ------------------------------------------------------------------

std::vector<SqlValue> ProjectDatabase::_cached_distinct(
    const std::string& key, const std::function<std::vector<SqlValue>()>& fn) {
  long long version = 0;
  {
    std::lock_guard lock(core_->_distinct_lock);
    version = core_->_data_version;
    if (auto it = _distinct_cache.find(key);
        it != _distinct_cache.end() && it->second.first == version) {
      return it->second.second;
    }
  }
  // The version read before the scan: a commit landing meanwhile makes the
  // entry stale at once, never newer than the data it holds.
  std::vector<SqlValue> values = fn();
  {
    std::lock_guard lock(core_->_distinct_lock);
    _distinct_cache[key] = {version, values};
  }
  return values;
}

std::vector<SqlValue> ProjectDatabase::_distinct_loose(std::string_view col,
                                                       std::string_view where) {
  // One index seek per distinct value (`col` leads an index of shot_data).
  const std::string c(col);
  const std::string extra = where.empty() ? std::string() : " AND " + std::string(where);
  const std::string first = where.empty() ? std::string() : " WHERE " + std::string(where);
  const std::string sql = "WITH RECURSIVE walk(v) AS (SELECT (SELECT MIN(" + c +
                          ") FROM shot_data" + first + ") UNION ALL SELECT (SELECT MIN(" + c +
                          ") FROM shot_data WHERE " + c + " > walk.v" + extra +
                          ") FROM walk WHERE walk.v IS NOT NULL) SELECT v FROM walk WHERE v IS "
                          "NOT NULL";
  std::vector<SqlValue> out;
  for (const QueryRow& r : query(sql)) out.push_back(r[0]);
  return out;
}

line_naming::SeqFormat ProjectDatabase::_seq_format() const {
  return line_naming::parse_seq_mode(get_setting("bbt_seq_format", "auto"));
}

std::vector<std::string> ProjectDatabase::get_lines() {
  const auto values = shot_data_lines();
  std::vector<std::string> names;
  names.reserve(values.size());
  for (const auto& v : values) names.push_back(as_text(v));
  // Ordered on every call, so a changed sequence format shows without a commit.
  return line_naming::sort_lines(names, _seq_format());
}

std::vector<long long> ProjectDatabase::get_sources(const std::optional<std::string>& line) {
  std::vector<SqlValue> values;
  if (line && !line->empty()) {
    for (const QueryRow& r :
         query("SELECT DISTINCT source_number FROM shot_data WHERE line_name=? ORDER BY "
               "source_number",
               {*line}))
      values.push_back(r[0]);
  } else {
    values = _cached_distinct("sources", [this] { return _distinct_loose("source_number"); });
  }
  std::vector<long long> out;
  for (const auto& v : values) out.push_back(as_count(v));
  return out;
}

std::vector<long long> ProjectDatabase::get_guns(const std::optional<std::string>& line,
                                                 std::optional<long long> source) {
  std::vector<SqlValue> values;
  const bool has_line = line && !line->empty();
  if (!has_line && !source) {
    values = _cached_distinct("guns",
                              [this] { return _distinct_loose("gun_number", "gun_number > 0"); });
  } else {
    std::string sql = "SELECT DISTINCT gun_number FROM shot_data WHERE gun_number > 0";
    SqlRow params;
    if (has_line) {
      sql += " AND line_name=?";
      params.emplace_back(*line);
    }
    if (source) {
      sql += " AND source_number=?";
      params.emplace_back(*source);
    }
    for (const QueryRow& r : query(sql + " ORDER BY gun_number", params)) values.push_back(r[0]);
  }
  std::vector<long long> out;
  for (const auto& v : values) out.push_back(as_count(v));
  return out;
}

std::vector<std::string> ProjectDatabase::get_session_lines() const {
  std::lock_guard lock(_session_lock);
  return {_session_lines.begin(), _session_lines.end()};  // std::set: code-point order
}

// ---- large selections ------------------------------------------------------------------

struct ShotRowCursor::State {
  std::string db_path;
  std::string sql;
  SqlClause clause;
  std::size_t chunk = 5000;
  double timeout_s = project_db::DB_TIMEOUT_S;
  bool finished = false;
  std::shared_ptr<std::vector<std::string>> columns;
  std::deque<QueryRow> buffer;
  // The statement goes before its connection.
  std::unique_ptr<SQLite::Database> con;
  std::unique_ptr<SQLite::Statement> st;

  void release() {
    st.reset();
    con.reset();
  }
  void fill() {
    if (!con) {
      con = project_db::_connect(db_path, timeout_s);
      st = std::make_unique<SQLite::Statement>(*con, sql);
      project_db::bind_params(*st, clause.params);
      columns = std::make_shared<std::vector<std::string>>();
      for (int i = 0; i < st->getColumnCount(); ++i) columns->emplace_back(st->getColumnName(i));
    }
    for (std::size_t n = 0; n < chunk; ++n) {
      if (!st->executeStep()) {
        finished = true;
        release();
        return;
      }
      SqlRow row;
      row.reserve(columns->size());
      for (int i = 0; i < st->getColumnCount(); ++i)
        row.push_back(project_db::column_value(st->getColumn(i)));
      buffer.emplace_back(columns, std::move(row));
    }
  }
};

ShotRowCursor::ShotRowCursor(std::string db_path, std::string sql, SqlClause clause,
                             std::size_t chunk, double timeout_s)
    : state_(std::make_unique<State>()) {
  state_->db_path = std::move(db_path);
  state_->sql = std::move(sql);
  state_->clause = std::move(clause);
  state_->chunk = chunk == 0 ? 1 : chunk;
  state_->timeout_s = timeout_s;
}
ShotRowCursor::ShotRowCursor(ShotRowCursor&&) noexcept = default;
ShotRowCursor& ShotRowCursor::operator=(ShotRowCursor&&) noexcept = default;
ShotRowCursor::~ShotRowCursor() = default;

std::optional<QueryRow> ShotRowCursor::next() {
  if (!state_) return std::nullopt;
  if (state_->buffer.empty() && !state_->finished) {
    try {
      state_->fill();
    } catch (...) {
      state_->finished = true;
      state_->release();
      throw;
    }
  }
  if (state_->buffer.empty()) return std::nullopt;
  QueryRow row = std::move(state_->buffer.front());
  state_->buffer.pop_front();
  return row;
}

void ShotRowCursor::close() {
  if (!state_) return;
  state_->finished = true;
  state_->buffer.clear();
  state_->release();
}

bool ShotRowCursor::is_open() const { return state_ && state_->con != nullptr; }

ShotRowCursor ProjectDatabase::iter_query(const ShotFilter& filter, std::size_t chunk) const {
  SqlClause clause = project_db::where_clause(filter);
  std::string sql = "SELECT " + shot_columns_list() + " FROM shot_data " + clause.text +
                    " ORDER BY line_name, shot_point, source_number, gun_number";
  return ShotRowCursor(db_path_, std::move(sql), std::move(clause), chunk, options_.timeout_s);
}

long long ProjectDatabase::count_rows(const ShotFilter& filter) const {
  const SqlClause clause = project_db::where_clause(filter);
  // A connection of this call alone: counting threads are short-lived.
  auto con = project_db::_connect(db_path_, options_.timeout_s);
  const QueryResult r =
      project_db::run_query(*con, "SELECT COUNT(*) FROM shot_data " + clause.text, clause.params);
  return r.empty() ? 0 : as_count(r.front()[0]);
}

// ---- bucketed series and shot statistics ---------------------------------------------------

QueryResult ProjectDatabase::series_buckets(const std::vector<std::string>& metrics,
                                            const ShotFilter& filter, long long n_lines,
                                            long long target_buckets) {
  std::vector<std::string> kept;
  for (const auto& m : metrics) {
    if (is_shot_column(m)) kept.push_back(m);
  }
  if (kept.empty()) return {};
  const SqlClause clause = project_db::where_clause(filter);
  const QueryResult range = query(
      "SELECT MIN(shot_point) AS sp_lo, MAX(shot_point) AS sp_hi FROM shot_data " + clause.text,
      clause.params);
  if (range.empty()) return {};
  const auto lo = as_real(range.front()[0]);
  const auto hi = as_real(range.front()[1]);
  if (!lo || !hi) return {};

  const long long per_line = std::max(1LL, pyfmt::floordiv(target_buckets, std::max(1LL, n_lines)));
  double step = (*hi - *lo) / static_cast<double>(per_line);
  if (!(step > 0.0)) step = 1.0;

  std::string aggregates;
  for (const auto& m : kept) {
    if (!aggregates.empty()) aggregates += ", ";
    aggregates += "MIN(" + m + ") AS " + m + "_min, MAX(" + m + ") AS " + m + "_max, AVG(" + m +
                  ") AS " + m + "_avg";
  }
  const std::string sql =
      "SELECT line_name, CAST((shot_point - ?) / ? AS INTEGER) AS bucket, MIN(shot_point) AS "
      "sp_min, MAX(shot_point) AS sp_max, " +
      aggregates + " FROM shot_data " + clause.text +
      " GROUP BY line_name, bucket ORDER BY line_name, bucket";
  SqlRow params{*lo, step};
  params.insert(params.end(), clause.params.begin(), clause.params.end());
  return query(sql, params);
}

long long ProjectDatabase::shot_count() {
  // Distinct pairs, not a joined text: no separator can make two shots one.
  const QueryResult r =
      query("SELECT COUNT(*) FROM (SELECT DISTINCT line_name, shot_point FROM shot_data)");
  return r.empty() ? 0 : as_count(r.front()[0]);
}

long long ProjectDatabase::shot_count_for_lines(
    const std::optional<std::vector<std::string>>& lines) {
  std::vector<std::string> names;
  if (lines) {
    for (const auto& l : *lines) {
      if (!l.empty()) names.push_back(l);
    }
  }
  if (names.empty()) return 0;
  const QueryResult r = query(
      "SELECT COUNT(*) FROM (SELECT DISTINCT line_name, shot_point FROM shot_data WHERE "
      "line_name IN (" +
          project_db::placeholders(names.size()) + "))",
      SqlRow(names.begin(), names.end()));
  return r.empty() ? 0 : as_count(r.front()[0]);
}

GunDepthSummary ProjectDatabase::avg_depth_by_gun(
    long long source_number, const std::optional<std::vector<std::string>>& line_names) {
  std::string sql =
      "SELECT gun_number, SUM(depth) AS depth_sum, COUNT(depth) AS depth_count, MIN(shot_point) "
      "AS sp_min, MAX(shot_point) AS sp_max FROM shot_data WHERE source_number=? AND gun_number > "
      "0 AND depth > 0";
  SqlRow params{source_number};
  if (line_names) {
    // An empty session list must not fall back to the whole project's history.
    if (line_names->empty()) return {};
    sql += " AND line_name IN (" + project_db::placeholders(line_names->size()) + ")";
    params.insert(params.end(), line_names->begin(), line_names->end());
  }
  GunDepthSummary out;
  for (const QueryRow& r : query(sql + " GROUP BY gun_number", params)) {
    const long long count = as_count(r["depth_count"]);
    if (count == 0) continue;
    const double sum = as_real(r["depth_sum"]).value_or(0.0);
    out.by_gun[as_count(r["gun_number"])] = {sum / static_cast<double>(count), count};
    if (const auto lo = as_real(r["sp_min"]); lo && (!out.sp_min || *lo < *out.sp_min))
      out.sp_min = lo;
    if (const auto hi = as_real(r["sp_max"]); hi && (!out.sp_max || *hi > *out.sp_max))
      out.sp_max = hi;
  }
  if (out.by_gun.empty()) return {};
  return out;
}

}  // namespace qv
