// Line history: line summaries, per-gun line statistics, drift events and
// per-shot briefs; their marks; the readers with the passport's exclusion
// filter; and the lines the background history builder still has to do.
// Writes only queue "hist" messages; reads use the calling thread's connection.
#include <algorithm>
#include <set>

#include "core/config/line_naming.h"
#include "core/db/project_db_core.h"

namespace qv {
namespace {

SqlRow row_from_record(const Json& record, const std::vector<std::string_view>& columns) {
  SqlRow row;
  row.reserve(columns.size());
  for (std::string_view col : columns) {
    const Json* v = nullptr;
    if (record.is_object()) {
      auto it = record.find(col);
      if (it != record.end()) v = &*it;
    }
    row.push_back(v ? project_db::sql_value_from_json(*v) : SqlValue(nullptr));
  }
  return row;
}

std::vector<SqlRow> rows_for(const std::string& key, const std::vector<Json>& records) {
  const auto& columns = project_db::HIST_COLUMNS().at(key);
  std::vector<SqlRow> rows;
  rows.reserve(records.size());
  for (const auto& r : records) rows.push_back(row_from_record(r, columns));
  return rows;
}

std::string text_of(const SqlValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<long long>(&v)) return std::to_string(*n);
  return {};
}

std::vector<std::string> present_names(const std::vector<std::optional<std::string>>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (n && !n->empty()) out.push_back(*n);
  }
  return out;
}

}  // namespace

std::vector<Json> ProjectDatabase::_dict_rows(const std::string& sql, const SqlRow& params) {
  std::vector<Json> out;
  for (const QueryRow& r : query(sql, params)) {
    Json rec = Json::object();
    for (std::size_t i = 0; i < r.size(); ++i)
      rec[r.columns()[i]] = project_db::json_from_sql_value(r[i]);
    out.push_back(std::move(rec));
  }
  return out;
}

// ---- writes ---------------------------------------------------------------------------------

void ProjectDatabase::store_line_history(const std::vector<Json>& gun_records,
                                         const std::vector<Json>& line_records) {
  for (const auto& [key, records] :
       {std::pair<std::string, const std::vector<Json>*>{"gun_line_stats", &gun_records},
        {"line_summary", &line_records}}) {
    auto rows = rows_for(key, *records);
    if (!rows.empty()) enqueue(WriterMessage{"hist", HistWrite{key, std::move(rows)}});
  }
}

void ProjectDatabase::store_shot_briefs(const std::vector<Json>& records) {
  auto rows = rows_for("shot_brief", records);
  if (!rows.empty()) enqueue(WriterMessage{"hist", HistWrite{"shot_brief", std::move(rows)}});
}

void ProjectDatabase::exclude_lines(const std::vector<std::optional<std::string>>& line_names,
                                    bool excluded) {
  const SqlValue mark = excluded ? SqlValue(project_db::_utc_iso()) : SqlValue(nullptr);
  std::vector<SqlRow> rows;
  for (const auto& name : present_names(line_names)) rows.push_back({name, mark});
  if (!rows.empty()) enqueue(WriterMessage{"hist", HistWrite{"line_exclude", std::move(rows)}});
}

void ProjectDatabase::store_drift_event(const Json& ev) {
  Json copy = ev.is_object() ? ev : Json::object();
  copy["updated_utc"] = project_db::_utc_iso();
  enqueue(WriterMessage{"hist", HistWrite{"drift_events", rows_for("drift_events", {copy})}});
}

void ProjectDatabase::note_line_report(const std::vector<std::optional<std::string>>& line_names,
                                       const std::string& path) {
  const std::string now = project_db::_utc_iso();
  std::vector<SqlRow> rows;
  for (const auto& name : present_names(line_names)) rows.push_back({path, now, name});
  if (!rows.empty()) enqueue(WriterMessage{"hist", HistWrite{"line_report", std::move(rows)}});
}

// ---- reads ------------------------------------------------------------------------------------

namespace {}  // namespace

std::vector<Json> ProjectDatabase::gun_line_stats(std::optional<long long> gun,
                                                  bool include_excluded) {
  std::vector<std::string> conds;
  SqlRow params;
  if (!include_excluded) conds.emplace_back(project_db::NOT_EXCLUDED);
  if (gun) {
    conds.emplace_back("gun_number=?");
    params.emplace_back(*gun);
  }
  std::string sql =
      "SELECT " + project_db::join_columns(project_db::GLS_COLUMNS) + " FROM gun_line_stats";
  for (std::size_t i = 0; i < conds.size(); ++i) sql += (i ? " AND " : " WHERE ") + conds[i];
  return _dict_rows(sql, params);
}

std::vector<Json> ProjectDatabase::line_summaries(bool include_excluded) {
  std::string sql =
      "SELECT " + project_db::join_columns(project_db::LS_COLUMNS) + " FROM line_summary";
  if (!include_excluded) sql += " WHERE excluded_utc IS NULL OR excluded_utc = ''";
  return _dict_rows(sql + " ORDER BY first_utc");
}

std::vector<Json> ProjectDatabase::drift_events(const std::optional<std::string>& state,
                                                bool include_excluded) {
  std::vector<std::string> conds;
  SqlRow params;
  if (!include_excluded) conds.emplace_back(project_db::NOT_EXCLUDED);
  if (state && !state->empty()) {
    conds.emplace_back("state=?");
    params.emplace_back(*state);
  }
  std::string sql =
      "SELECT " + project_db::join_columns(project_db::DRIFT_COLUMNS) + " FROM drift_events";
  for (std::size_t i = 0; i < conds.size(); ++i) sql += (i ? " AND " : " WHERE ") + conds[i];
  return _dict_rows(sql + " ORDER BY start_utc", params);
}

std::set<std::string> ProjectDatabase::excluded_lines() {
  std::set<std::string> out;
  for (const QueryRow& r : query("SELECT line_name FROM line_summary WHERE excluded_utc IS NOT "
                                 "NULL AND excluded_utc != ''"))
    out.insert(text_of(r[0]));
  return out;
}

std::vector<Json> ProjectDatabase::shot_briefs(
    const std::vector<std::optional<std::string>>& line_names) {
  const auto names = present_names(line_names);
  if (names.empty()) return {};
  std::string marks;
  for (std::size_t i = 0; i < names.size(); ++i) marks += i ? ", ?" : "?";
  return _dict_rows("SELECT " + project_db::join_columns(project_db::SB_COLUMNS) +
                        " FROM shot_brief WHERE line_name IN (" + marks + ")",
                    SqlRow(names.begin(), names.end()));
}

QueryResult ProjectDatabase::all_shot_briefs() {
  return query(
      std::string("SELECT line_name, source_number, shot_point, shot_time, not_fired, timing_bad, "
                  "depth_bad, pressure_bad, autofires, n_guns FROM shot_brief WHERE ") +
      project_db::NOT_EXCLUDED);
}

std::map<std::string, long long> ProjectDatabase::shot_brief_counts() {
  std::map<std::string, long long> out;
  for (const QueryRow& r :
       query(std::string("SELECT line_name, COUNT(*) AS n FROM shot_brief WHERE ") +
             project_db::NOT_EXCLUDED + " GROUP BY line_name")) {
    const auto* n = std::get_if<long long>(&r[1]);
    out[text_of(r[0])] = n ? *n : 0;
  }
  return out;
}

std::vector<std::string> ProjectDatabase::lines_without_briefs() {
  std::set<std::string> briefed;
  for (const QueryRow& r : query("SELECT DISTINCT line_name FROM shot_brief"))
    briefed.insert(text_of(r[0]));
  std::set<std::string> summarised;
  for (const QueryRow& r :
       query("SELECT line_name FROM line_summary WHERE excluded_utc IS NULL OR excluded_utc = ''"))
    summarised.insert(text_of(r[0]));
  std::vector<std::string> out;
  for (const SqlValue& v : shot_data_lines()) {
    const std::string name = text_of(v);
    if (!name.empty() && summarised.count(name) && !briefed.count(name)) out.push_back(name);
  }
  return out;
}

std::vector<std::string> ProjectDatabase::lines_without_history() {
  std::set<std::string> summarised;
  for (const QueryRow& r : query("SELECT line_name FROM line_summary"))
    summarised.insert(text_of(r[0]));
  std::vector<std::string> out;
  for (const SqlValue& v : shot_data_lines()) {
    const std::string name = text_of(v);
    if (!name.empty() && !summarised.count(name) && !line_naming::is_off_line(name))
      out.push_back(name);
  }
  return out;
}

std::vector<SqlValue> ProjectDatabase::shot_data_lines() {
  // The memo of get_lines: one index seek per line, not a pass over the rows.
  return _cached_distinct("lines", [this] { return _distinct_loose("line_name"); });
}

QueryResult ProjectDatabase::shot_rows_for_line(const std::string& line) {
  return query("SELECT " + project_db::join_columns(project_db::SHOT_COLUMNS) +
                   " FROM shot_data WHERE line_name=?",
               {line});
}

}  // namespace qv
