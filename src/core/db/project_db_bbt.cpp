// Bubble-test storage: the per-gun results of each test, each gun's
// theoretical k, the project's ideal conditions and the trace folders.
// Writes run as jobs on the writer thread and the caller waits for them.
#include <SQLiteCpp/Statement.h>

#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/db/project_db_core.h"

namespace qv {
namespace {

constexpr const char* IDEAL_KEY = "bbt_ideal_conditions";

std::string bbt_columns() {
  std::string out;
  for (std::size_t i = 0; i < project_db::BBT_COLUMNS.size(); ++i) {
    if (i) out += ", ";
    out += project_db::BBT_COLUMNS[i];
  }
  return out;
}

// Python's int() of a gun number: whole-number text, or a real cut toward zero.
long long gun_number_of(const Json& v) {
  if (auto n = pyjson::py_int(v)) return *n;
  throw std::invalid_argument("gun number " + pyjson::dumps(v) + " is not a whole number");
}

double k_of(const Json& v) {
  if (!v.is_null()) {
    if (auto d = pyjson::py_float(v)) return *d;
  }
  throw std::invalid_argument("k value " + pyjson::dumps(v) + " is not a number");
}

void exec_row(SQLite::Statement& st, const SqlRow& row) {
  st.reset();
  st.clearBindings();
  project_db::bind_params(st, row);
  st.exec();
}

}  // namespace

long long ProjectDatabase::write_bbt_rows(const std::vector<Json>& rows) {
  if (rows.empty()) return 0;
  for (const auto& r : rows) {
    if (!r.is_object()) throw std::invalid_argument("a bubble-test row must be a record");
  }
  const std::string stamp = project_db::_utc_iso();
  // The rows are fixed here, so a repeat after a lock writes the same values.
  std::vector<SqlRow> values;
  values.reserve(rows.size());
  for (const auto& r : rows) {
    SqlRow row;
    for (std::string_view col : project_db::BBT_COLUMNS) {
      auto it = r.find(col);
      if (col == "processed_utc" && it == r.end()) {
        row.emplace_back(stamp);
      } else {
        row.push_back(it == r.end() ? SqlValue(nullptr) : project_db::sql_value_from_json(*it));
      }
    }
    values.push_back(std::move(row));
  }
  std::optional<std::string> test_name;
  if (auto it = rows.front().find("bbt_name"); it != rows.front().end() && it->is_string())
    test_name = it->get<std::string>();
  const std::string insert = "INSERT OR REPLACE INTO bbt (" + bbt_columns() + ") VALUES (" + [] {
    std::string p;
    for (std::size_t i = 0; i < project_db::BBT_COLUMNS.size(); ++i) p += i ? ", ?" : "?";
    return p;
  }() + ")";
  const long long n = static_cast<long long>(rows.size());
  const Json result =
      _run_on_writer("bbt_rows", [values, test_name, insert, n](SQLite::Database& con) -> Json {
        if (test_name && !test_name->empty()) {
          SQLite::Statement del(con, "DELETE FROM bbt WHERE bbt_name=?");
          del.bind(1, *test_name);
          del.exec();
        }
        SQLite::Statement ins(con, insert);
        for (const auto& row : values) exec_row(ins, row);
        con.exec("COMMIT");
        return n;
      });
  return result.is_number_integer() ? result.get<long long>() : n;
}

long long ProjectDatabase::save_bbt_k(const std::vector<BbtKEntry>& k_by_gun,
                                      const std::string& source_bbt) {
  const std::string stamp = project_db::_utc_iso();
  // The job holds a copy: one that outlives the caller's wait still runs later.
  const Json result =
      _run_on_writer("bbt_k_save", [k_by_gun, source_bbt, stamp](SQLite::Database& con) -> Json {
        long long count = 0;
        SQLite::Statement ins(con,
                              "INSERT OR IGNORE INTO bbt_k (gun_number, gun_id, k_value, "
                              "source_bbt, computed_utc) VALUES (?, ?, ?, ?, ?)");
        for (const auto& e : k_by_gun) {
          if (!e.k) continue;
          ins.reset();
          ins.clearBindings();
          project_db::bind_params(ins, {e.gun_number, e.gun_id, *e.k, source_bbt, stamp});
          count += ins.exec();
        }
        con.exec("COMMIT");
        return count;
      });
  return result.is_number_integer() ? result.get<long long>() : 0;
}

void ProjectDatabase::set_bbt_k_manual(const Json& gun_number, const Json& k_value,
                                       const std::string& gun_id) {
  const std::string stamp = project_db::_utc_iso();
  _run_on_writer("bbt_k_manual",
                 [gun_number, k_value, gun_id, stamp](SQLite::Database& con) -> Json {
                   const long long gun = gun_number_of(gun_number);
                   const double k = k_of(k_value);
                   SQLite::Statement ins(
                       con,
                       "INSERT OR REPLACE INTO bbt_k (gun_number, gun_id, k_value, source_bbt, "
                       "computed_utc) VALUES (?, ?, ?, ?, ?)");
                   project_db::bind_params(ins, {gun, gun_id, k, std::string("manual"), stamp});
                   ins.exec();
                   con.exec("COMMIT");
                   return nullptr;
                 });
}

void ProjectDatabase::delete_bbt_k(const Json& gun_number) {
  _run_on_writer("bbt_k_delete", [gun_number](SQLite::Database& con) -> Json {
    SQLite::Statement del(con, "DELETE FROM bbt_k WHERE gun_number=?");
    del.bind(1, static_cast<int64_t>(gun_number_of(gun_number)));
    del.exec();
    con.exec("COMMIT");
    return nullptr;
  });
}

bool ProjectDatabase::has_bbt_k() {
  const QueryResult r = query("SELECT COUNT(*) AS n FROM bbt_k");
  const auto* n = r.empty() ? nullptr : std::get_if<long long>(&r.front()[0]);
  return n != nullptr && *n > 0;
}

std::map<long long, double> ProjectDatabase::get_bbt_k() {
  std::map<long long, double> out;
  for (const QueryRow& r : query("SELECT gun_number, k_value FROM bbt_k")) {
    const auto* g = std::get_if<long long>(&r[0]);
    if (g == nullptr) continue;
    if (const auto* d = std::get_if<double>(&r[1])) {
      out[*g] = *d;
    } else if (const auto* i = std::get_if<long long>(&r[1])) {
      out[*g] = static_cast<double>(*i);
    }
  }
  return out;
}

std::vector<Json> ProjectDatabase::get_bbt_k_full() {
  return _dict_rows(
      "SELECT gun_number, gun_id, k_value, source_bbt, computed_utc FROM bbt_k ORDER BY "
      "gun_number");
}

std::filesystem::path ProjectDatabase::bbt_traces_dir(const std::string& bbt_name) const {
  // An empty name would hand out the shared bbt_traces folder itself, and a
  // test archiving into it would mix with every other test.
  if (bbt_name.empty())
    throw std::invalid_argument("a bubble test needs a name for its trace folder");
  const auto dir = std::filesystem::path(project_dir_) / "bbt_traces" /
                   project_db::sanitize_line_for_filename(bbt_name);
  std::filesystem::create_directories(dir);
  return dir;
}

std::optional<Json> ProjectDatabase::get_bbt_ideal_conditions() const {
  try {
    const Json v = get_setting(IDEAL_KEY);
    if (v.is_null()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;  // unreadable reads as absent
  }
}

bool ProjectDatabase::set_bbt_ideal_conditions(double depth_m, double pressure_psi) {
  if (get_bbt_ideal_conditions()) return false;  // the first values stay
  Json v = Json::object();
  v["depth_m"] = depth_m;
  v["pressure_psi"] = pressure_psi;
  set_setting(IDEAL_KEY, v);
  return true;
}

QueryResult ProjectDatabase::get_bbt_latest_per_gun() {
  std::string cols;
  for (std::size_t i = 0; i < project_db::BBT_COLUMNS.size(); ++i) {
    if (i) cols += ", ";
    cols += "b.";
    cols += project_db::BBT_COLUMNS[i];
  }
  return query("SELECT " + cols +
               " FROM bbt AS b JOIN (SELECT gun_number, MAX(processed_utc) AS latest FROM bbt "
               "GROUP BY gun_number) AS m ON b.gun_number = m.gun_number AND b.processed_utc = "
               "m.latest");
}

QueryResult ProjectDatabase::list_bbt_tests() {
  return query(
      "SELECT bbt_name, MIN(bbt_date) AS bbt_date, COUNT(*) AS guns FROM bbt GROUP BY bbt_name "
      "ORDER BY MIN(bbt_date), bbt_name");
}

QueryResult ProjectDatabase::get_bbt_rows(const std::optional<std::string>& bbt_name,
                                          std::optional<long long> gun_number) {
  std::string sql = "SELECT " + bbt_columns() + " FROM bbt";
  SqlRow params;
  std::vector<std::string> conds;
  if (bbt_name && !bbt_name->empty()) {
    conds.emplace_back("bbt_name=?");
    params.emplace_back(*bbt_name);
  }
  if (gun_number) {
    conds.emplace_back("gun_number=?");
    params.emplace_back(*gun_number);
  }
  for (std::size_t i = 0; i < conds.size(); ++i) sql += (i ? " AND " : " WHERE ") + conds[i];
  return query(sql + " ORDER BY bbt_date, bbt_name, gun_number", params);
}

std::vector<Json> ProjectDatabase::bbt_history() {
  return _dict_rows(
      "SELECT bbt_name, gun_number, bbt_date, measured_bubble_time, calc_bubble_time, "
      "delta_percent, status, comment, processed_utc FROM bbt");
}

}  // namespace qv
