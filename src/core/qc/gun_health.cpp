// Gun health vocabulary, running statistics, row access and live row merging.
#include "core/qc/gun_health.h"

#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "core/common/pyfmt.h"
#include "core/config/line_naming.h"
#include "core/db/project_db.h"

namespace qv::gun_health {

// ---- vocabulary -------------------------------------------------------------------------

std::string_view state_word(std::string_view state) {
  for (const auto& [s, word] : STATE_WORD) {
    if (s == state) return word;
  }
  return {};
}

std::string_view state_token(std::string_view state) {
  if (state == GOOD) return "ok";
  if (state == WATCH) return "watch";
  if (state == ATTENTION) return "err";
  return "muted";
}

bool _iso_day(std::string_view text) {
  if (text.size() < 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const char c = text[i];
    const bool want_hyphen = i == 4 || i == 7;
    if (want_hyphen ? c != '-' : (c < '0' || c > '9')) return false;
  }
  return true;
}

// ---- running statistics and row access ------------------------------------------------------

void _Run::add(double x) {
  n += 1;
  const double d = x - mean;
  mean += d / static_cast<double>(n);
  m2 += d * (x - mean);
  if (!lo || x < *lo) lo = x;
  if (!hi || x > *hi) hi = x;
  maxabs = std::max(maxabs, std::fabs(x));
}

std::optional<double> _Run::std() const {
  if (n == 0) return std::nullopt;
  if (n == 1) return 0.0;
  return std::sqrt(m2 / static_cast<double>(n - 1));
}

bool is_off_line(const Json* name) {
  if (!name) return false;
  if (name->is_string()) return line_naming::is_off_line(name->get_ref<const std::string&>());
  return line_naming::is_off_line(pyjson::py_str(*name));
}

bool _safe_bad(const LimitRule& pred, const Json& row) {
  try {
    return pred(row);
  } catch (const std::out_of_range&) {
    return false;  // a missing field or position
  } catch (const std::invalid_argument&) {
    return false;  // a value of the wrong type
  } catch (const nlohmann::json::out_of_range&) {
    return false;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

std::optional<double> _r(std::optional<double> v, int nd) {
  if (!v) return std::nullopt;
  return pyfmt::round_to(*v, nd);
}

long long _int(const Json* v) {
  if (!v || !pyjson::truthy(*v)) return 0;
  if (v->is_boolean()) return 1;
  if (v->is_number_integer()) return v->get<long long>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<long long>(std::trunc(d));
  } else if (v->is_string()) {
    if (auto n = pyfmt::parse_int(v->get_ref<const std::string&>())) return *n;
  }
  throw std::invalid_argument("invalid literal for int(): " + pyjson::py_repr(*v));
}

std::vector<Json> rows_from(const std::vector<ShotRowMap>& rows) {
  std::vector<Json> out;
  out.reserve(rows.size());
  for (const ShotRowMap& r : rows) {
    Json rec = Json::object();
    for (std::string_view col : project_db::SHOT_COLUMNS)
      pyjson::append_new_key(rec, std::string(col), project_db::json_from_sql_value(r.get(col)));
    out.push_back(std::move(rec));
  }
  return out;
}

std::vector<Json> rows_from(const std::vector<QueryRow>& rows) {
  std::vector<Json> out;
  out.reserve(rows.size());
  for (const QueryRow& r : rows) {
    Json rec = Json::object();
    for (std::size_t i = 0; i < r.size(); ++i)
      pyjson::append_new_key(rec, r.columns()[i], project_db::json_from_sql_value(r[i]));
    out.push_back(std::move(rec));
  }
  return out;
}

LineName line_of(const Json& row) {
  const Json* v = _get(row, "line_name");
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  return pyjson::py_str(*v);
}

// ---- live row merging ---------------------------------------------------------------------

namespace {

// A key value as text: numbers by value (3 and 3.0 alike, booleans as 1 and
// 0), text tagged apart from numbers, absent as its own value.
std::string key_text(const Json& row, std::span<const std::string_view> key) {
  std::string out;
  const auto part = [&out](char tag, const std::string& text, bool sized) {
    out.push_back(tag);
    if (sized) {
      out.append(std::to_string(text.size()));
      out.push_back(':');
    }
    out.append(text);
    out.push_back(';');
  };
  for (std::string_view field : key) {
    const Json* v = _get(row, field);
    if (!v) {
      part('N', "", false);
    } else if (v->is_number() || v->is_boolean()) {
      const double d = v->is_boolean() ? (v->get<bool>() ? 1.0 : 0.0) : v->get<double>();
      if (v->is_number_integer()) {
        part('n', std::to_string(v->get<long long>()), false);
      } else if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) {
        part('n', std::to_string(static_cast<long long>(d)), false);
      } else {
        part('n', pyfmt::repr_float(d), false);
      }
    } else if (v->is_string()) {
      part('s', v->get_ref<const std::string&>(), true);
    } else {
      part('o', v->dump(), true);
    }
  }
  return out;
}

}  // namespace

std::vector<Json> _merge(std::span<const Json> stored, std::span<const Json> live,
                         std::span<const std::string_view> key) {
  std::vector<Json> out;
  out.reserve(stored.size() + live.size());
  std::unordered_map<std::string, std::size_t> at;
  for (auto rows : {stored, live}) {
    for (const Json& row : rows) {
      const auto [it, fresh] = at.try_emplace(key_text(row, key), out.size());
      if (fresh) {
        out.push_back(row);
      } else {
        out[it->second] = row;
      }
    }
  }
  return out;
}

std::vector<Json> without_lines(std::span<const Json> rows, const std::set<LineName>& names) {
  std::vector<Json> out;
  out.reserve(rows.size());
  for (const Json& row : rows) {
    if (names.empty() || !names.count(line_of(row))) out.push_back(row);
  }
  return out;
}

std::vector<Json> without_lines(std::span<const Json> rows, const std::set<std::string>& names) {
  return without_lines(rows, std::set<LineName>(names.begin(), names.end()));
}

}  // namespace qv::gun_health
