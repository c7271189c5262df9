// Records that belong to no line's shot data: shift handover pages, the
// crew's shot marks and waivers, each line's automatic findings, the SPS
// preplot and the air drop tests, and the process-wide ids of the first,
// second and last of these.
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <random>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/db/project_db_core.h"

namespace qv {

std::mutex ProjectDatabase::_handover_id_lock;
long long ProjectDatabase::_last_handover_id = 0;
std::mutex ProjectDatabase::_mark_id_lock;
long long ProjectDatabase::_last_mark_id = 0;

namespace {

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The ids of a Json list (nulls skipped); a value that is no whole number throws.
std::vector<long long> ids_of(const Json& ids) {
  std::vector<long long> out;
  if (ids.is_null()) return out;
  if (!ids.is_array()) throw std::invalid_argument("ids must be a list");
  for (const Json& v : ids) {
    if (v.is_null()) continue;
    const auto id = pyjson::py_int(v);
    if (!id) throw std::invalid_argument("id " + pyjson::dumps(v) + " is not a whole number");
    out.push_back(*id);
  }
  return out;
}

std::vector<SqlRow> one_value_rows(const std::vector<long long>& ids) {
  std::vector<SqlRow> rows;
  rows.reserve(ids.size());
  for (long long id : ids) rows.push_back({id});
  return rows;
}

template <std::size_t N>
std::string columns_of(const project_db::Columns<N>& cols, std::string_view skip = {}) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (cols[i] == skip) continue;
    if (!out.empty()) out += ", ";
    out += cols[i];
  }
  return out;
}

double number_of(const Json& v, const char* what) {
  if (!v.is_null()) {
    if (auto d = pyjson::py_float(v)) return *d;
  }
  throw std::invalid_argument(std::string(what) + " " + pyjson::dumps(v) + " is not a number");
}

// A stored JSON text, or `fallback` for null, empty, unreadable or false values.
Json parsed_or(const SqlValue& v, const Json& fallback) {
  const auto* s = std::get_if<std::string>(&v);
  if (s == nullptr || s->empty()) return fallback;
  auto parsed = pyjson::try_loads(*s);
  if (!parsed || !pyjson::truthy(*parsed)) return fallback;
  return *parsed;
}

std::optional<std::string> opt_text(const SqlValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

}  // namespace

// ---- ids --------------------------------------------------------------------------------

void ProjectDatabase::_seed_record_ids(SQLite::Database& con) {
  // Start above every stored id, so a clock set back never reuses one and a
  // save never replaces an old page, test or mark.
  auto max_id = [&con](const char* table) -> long long {
    try {
      SQLite::Statement q(con, std::string("SELECT MAX(id) FROM ") + table);
      if (q.executeStep() && !q.getColumn(0).isNull()) return q.getColumn(0).getInt64();
    } catch (const SQLite::Exception&) {
      // An unreadable table seeds nothing; the clock still gives ids.
    }
    return 0;
  };
  const long long handover_max = std::max(max_id("handovers"), max_id("drop_tests"));
  const long long mark_max = max_id("shot_marks");
  {
    std::lock_guard lock(_handover_id_lock);
    _last_handover_id = std::max(_last_handover_id, handover_max);
  }
  std::lock_guard lock(_mark_id_lock);
  _last_mark_id = std::max(_last_mark_id, mark_max);
}

long long ProjectDatabase::new_handover_id() {
  std::lock_guard lock(_handover_id_lock);
  const long long id = std::max(now_ms(), _last_handover_id + 1);
  _last_handover_id = id;
  return id;
}

long long ProjectDatabase::new_mark_id() {
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(_mark_id_lock);
  const long long candidate =
      now_ms() * 1000 + static_cast<long long>(std::uniform_int_distribution<int>(0, 999)(rng));
  const long long id = std::max(candidate, _last_mark_id + 1);
  _last_mark_id = id;
  return id;
}

// ---- handovers ----------------------------------------------------------------------------

namespace {
constexpr const char* HANDOVER_SUMMARY =
    "id, created_utc, shift_start_utc, shift_end_utc, author, updated_utc, profile";
}

void ProjectDatabase::save_handover(long long hid, const std::string& start_utc,
                                    const std::string& end_utc, const std::string& author,
                                    const std::string& body_html, const std::string& auto_sig,
                                    const std::optional<std::string>& profile) {
  const std::string now = project_db::_utc_iso();
  std::string created = now;
  if (auto stored = handover(hid)) {
    if (auto it = stored->find("created_utc");
        it != stored->end() && it->is_string() && !it->get<std::string>().empty())
      created = it->get<std::string>();
  }
  SqlRow row{hid,     created,  start_utc,
             end_utc, author,   body_html,
             now,     auto_sig, profile ? SqlValue(*profile) : SqlValue(nullptr)};
  enqueue(WriterMessage{"hist", HistWrite{"handovers", {std::move(row)}}});
}

void ProjectDatabase::delete_handovers(const Json& ids) {
  const auto list = ids_of(ids);
  if (!list.empty())
    enqueue(WriterMessage{"hist", HistWrite{"handover_delete", one_value_rows(list)}});
}

std::vector<Json> ProjectDatabase::handovers() {
  return _dict_rows(std::string("SELECT ") + HANDOVER_SUMMARY +
                    " FROM handovers ORDER BY shift_end_utc DESC, updated_utc DESC");
}

std::optional<Json> ProjectDatabase::handover_for_shift(const std::string& start_utc,
                                                        const std::string& end_utc,
                                                        const std::optional<std::string>& profile) {
  std::string sql = std::string("SELECT ") + HANDOVER_SUMMARY +
                    " FROM handovers WHERE shift_start_utc=? AND shift_end_utc=?";
  SqlRow params{start_utc, end_utc};
  if (profile) {
    // The profile's own page first, then a page saved without a profile;
    // another profile's page never.
    sql +=
        " AND (profile=? OR profile IS NULL OR profile='') ORDER BY CASE WHEN profile IS NOT NULL "
        "AND profile != '' THEN 0 ELSE 1 END, updated_utc DESC LIMIT 1";
    params.emplace_back(*profile);
  } else {
    sql += " ORDER BY updated_utc DESC LIMIT 1";
  }
  auto rows = _dict_rows(sql, params);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

std::optional<Json> ProjectDatabase::handover(const Json& hid) {
  const auto id = hid.is_null() ? std::nullopt : pyjson::py_int(hid);
  if (!id) return std::nullopt;
  auto rows = _dict_rows(
      "SELECT " + columns_of(project_db::HANDOVER_COLUMNS) + " FROM handovers WHERE id=?", {*id});
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

// ---- shot marks and line findings
// ----------------------------------------------------------------

Json ProjectDatabase::save_shot_mark(const Json& rec) {
  if (!rec.is_object()) throw std::invalid_argument("a shot mark must be a record");
  Json copy = rec;
  if (!copy.contains("id") || copy["id"].is_null()) copy["id"] = new_mark_id();
  if (!copy.contains("created_utc")) copy["created_utc"] = project_db::_utc_iso();

  SqlRow row;
  for (std::string_view col : project_db::SHOT_MARK_COLUMNS) {
    auto it = copy.find(col);
    const bool present = it != copy.end();
    if (col == "ranges") {
      Json pairs = Json::array();
      if (present && pyjson::truthy(*it)) {
        if (!it->is_array()) throw std::invalid_argument("mark ranges must be a list of pairs");
        for (const Json& p : *it) {
          if (!p.is_array() || p.size() != 2)
            throw std::invalid_argument("a mark range must be a pair of shot points");
          pairs.push_back(
              Json::array({number_of(p[0], "range bound"), number_of(p[1], "range bound")}));
        }
      }
      row.emplace_back(pyjson::dumps(pairs));
    } else if (col == "extra") {
      row.emplace_back(present && pyjson::truthy(*it) ? pyjson::dumps(*it) : std::string("{}"));
    } else if (col == "override") {
      row.emplace_back(static_cast<long long>(present && pyjson::truthy(*it)));
    } else {
      row.push_back(present ? project_db::sql_value_from_json(*it) : SqlValue(nullptr));
    }
  }
  enqueue(WriterMessage{"hist", HistWrite{"shot_mark", {std::move(row)}}});
  return copy;
}

void ProjectDatabase::remove_shot_marks(const Json& ids, const std::string& by) {
  const std::string stamp = project_db::_utc_iso();
  std::vector<SqlRow> rows;
  for (long long id : ids_of(ids)) rows.push_back({stamp, by, id});
  if (!rows.empty()) enqueue(WriterMessage{"hist", HistWrite{"shot_mark_remove", std::move(rows)}});
}

void ProjectDatabase::restore_shot_marks(const Json& ids) {
  const auto list = ids_of(ids);
  if (!list.empty())
    enqueue(WriterMessage{"hist", HistWrite{"shot_mark_restore", one_value_rows(list)}});
}

void ProjectDatabase::move_shot_marks(const std::string& old_code, const std::string& new_code) {
  enqueue(WriterMessage{"hist", HistWrite{"shot_mark_recode", {{new_code, old_code}}}});
}

std::vector<ShotMark> ProjectDatabase::shot_marks(const std::optional<std::string>& kind,
                                                  bool include_removed) {
  std::vector<std::string> conds;
  SqlRow params;
  if (kind && !kind->empty()) {
    conds.emplace_back("kind=?");
    params.emplace_back(*kind);
  }
  if (!include_removed) conds.emplace_back("(removed_utc IS NULL OR removed_utc='')");
  std::string sql = "SELECT " + columns_of(project_db::SHOT_MARK_COLUMNS) + " FROM shot_marks";
  for (std::size_t i = 0; i < conds.size(); ++i) sql += (i ? " AND " : " WHERE ") + conds[i];
  std::vector<ShotMark> out;
  for (const QueryRow& r : query(sql + " ORDER BY created_utc, id", params)) {
    ShotMark m;
    if (const auto* id = std::get_if<long long>(&r["id"])) m.id = *id;
    m.kind = opt_text(r["kind"]).value_or("");
    m.line_name = opt_text(r["line_name"]).value_or("");
    const Json ranges = parsed_or(r["ranges"], Json::array());
    if (!ranges.is_array()) throw std::runtime_error("stored mark ranges are not a list of pairs");
    for (const Json& p : ranges) {
      if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
        throw std::runtime_error("stored mark range is not a pair of numbers");
      m.ranges.emplace_back(p[0].get<double>(), p[1].get<double>());
    }
    m.sps_text = opt_text(r["sps_text"]);
    m.code = opt_text(r["code"]).value_or("");
    if (const auto* o = std::get_if<long long>(&r["override"])) {
      m.override_code = *o != 0;
    } else if (const auto* d = std::get_if<double>(&r["override"])) {
      m.override_code = *d != 0.0;
    }
    m.comment = opt_text(r["comment"]);
    m.author = opt_text(r["author"]);
    m.created_utc = opt_text(r["created_utc"]);
    m.removed_utc = opt_text(r["removed_utc"]);
    if (m.removed_utc && m.removed_utc->empty()) m.removed_utc.reset();
    m.removed_by = opt_text(r["removed_by"]);
    m.extra = parsed_or(r["extra"], Json::object());
    out.push_back(std::move(m));
  }
  return out;
}

void ProjectDatabase::store_line_auto(const std::string& line_name, const Json& data,
                                      long long version) {
  std::string text = pyjson::dumps(data);
  enqueue(WriterMessage{
      "hist",
      HistWrite{"line_auto", {{line_name, project_db::_utc_iso(), version, std::move(text)}}}});
}

std::map<std::string, LineAutoRecord> ProjectDatabase::line_auto(
    const std::optional<std::vector<std::optional<std::string>>>& line_names) {
  std::string sql = "SELECT line_name, computed_utc, version, data FROM line_auto";
  SqlRow params;
  if (line_names) {
    for (const auto& n : *line_names) {
      if (n && !n->empty()) params.emplace_back(*n);
    }
    if (params.empty()) return {};
    std::string marks;
    for (std::size_t i = 0; i < params.size(); ++i) marks += i ? ", ?" : "?";
    sql += " WHERE line_name IN (" + marks + ")";
  }
  std::map<std::string, LineAutoRecord> out;
  for (const QueryRow& r : query(sql, params)) {
    LineAutoRecord rec;
    const auto data = opt_text(r["data"]);
    if (!data || data->empty()) {
      rec.data = Json::object();
    } else if (auto parsed = pyjson::try_loads(*data)) {
      rec.data = std::move(*parsed);
    } else {
      continue;  // findings that do not read are left out
    }
    rec.computed_utc = opt_text(r["computed_utc"]);
    if (const auto* v = std::get_if<long long>(&r["version"])) rec.version = *v;
    out[opt_text(r["line_name"]).value_or("")] = std::move(rec);
  }
  return out;
}

// ---- preplot ------------------------------------------------------------------------------

QueryResult ProjectDatabase::preplot_points() {
  return query("SELECT line, point, easting, northing FROM preplot");
}

long long ProjectDatabase::replace_preplot(const Json& points, const Json& meta) {
  std::vector<SqlRow> rows;
  if (!points.is_null()) {
    if (!points.is_array()) throw std::invalid_argument("preplot points must be a list");
    rows.reserve(points.size());
    for (const Json& p : points) {
      if (!p.is_array() || p.size() != 4)
        throw std::invalid_argument("a preplot point must hold line, point, easting, northing");
      rows.push_back({pyjson::py_str(p[0]), number_of(p[1], "preplot point"),
                      number_of(p[2], "easting"), number_of(p[3], "northing")});
    }
  }
  const long long n = static_cast<long long>(rows.size());
  _run_on_writer(
      "preplot import",
      [rows = std::move(rows), n](SQLite::Database& con) -> Json {
        con.exec("DELETE FROM preplot");
        SQLite::Statement ins(con,
                              "INSERT OR REPLACE INTO preplot (line, point, easting, northing) "
                              "VALUES (?, ?, ?, ?)");
        for (const auto& row : rows) {
          ins.reset();
          project_db::bind_params(ins, row);
          ins.exec();
        }
        con.exec("COMMIT");
        return n;
      },
      std::max(project_db::DB_TIMEOUT_S, 120.0));
  Json stored = meta.is_object() ? meta : Json::object();
  stored["points"] = n;
  set_setting("preplot", stored);
  return n;
}

void ProjectDatabase::clear_preplot() {
  _run_on_writer("preplot remove", [](SQLite::Database& con) -> Json {
    con.exec("DELETE FROM preplot");
    con.exec("COMMIT");
    return nullptr;
  });
  set_setting("preplot", Json::object());
}

// ---- drop tests --------------------------------------------------------------------------------

long long ProjectDatabase::save_drop_test(const Json& rec) {
  if (!rec.is_object()) throw std::invalid_argument("a drop test must be a record");
  Json copy = rec;
  long long id = 0;
  auto it = copy.find("id");
  if (it == copy.end() || !pyjson::truthy(*it)) {
    id = new_handover_id();
  } else {
    const auto given = pyjson::py_int(*it);
    if (!given)
      throw std::invalid_argument("drop test id " + pyjson::dumps(*it) + " is not a whole number");
    id = *given;
  }
  copy["id"] = id;
  if (!copy.contains("created_utc")) copy["created_utc"] = project_db::_utc_iso();
  SqlRow row;
  for (std::string_view col : project_db::DROP_TEST_COLUMNS) {
    auto c = copy.find(col);
    row.push_back(c == copy.end() ? SqlValue(nullptr) : project_db::sql_value_from_json(*c));
  }
  enqueue(WriterMessage{"hist", HistWrite{"drop_test", {std::move(row)}}});
  return id;
}

std::vector<Json> ProjectDatabase::drop_tests() {
  return _dict_rows("SELECT " + columns_of(project_db::DROP_TEST_COLUMNS, "result") +
                    " FROM drop_tests ORDER BY started IS NULL, started DESC, id DESC");
}

std::optional<Json> ProjectDatabase::drop_test(const Json& test_id) {
  const auto id = test_id.is_null() ? std::nullopt : pyjson::py_int(test_id);
  if (!id) return std::nullopt;
  auto rows = _dict_rows(
      "SELECT " + columns_of(project_db::DROP_TEST_COLUMNS) + " FROM drop_tests WHERE id=?", {*id});
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

void ProjectDatabase::delete_drop_tests(const Json& ids) {
  const auto list = ids_of(ids);
  if (!list.empty())
    enqueue(WriterMessage{"hist", HistWrite{"drop_test_delete", one_value_rows(list)}});
}

void ProjectDatabase::note_drop_test_pdf(long long test_id, const std::string& path) {
  enqueue(WriterMessage{"hist", HistWrite{"drop_test_pdf", {{path, test_id}}}});
}

}  // namespace qv
