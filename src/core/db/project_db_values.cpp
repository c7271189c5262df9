// Values and small helpers of the database layer: SQL values and rows, the
// one-shot event, lenient number reading, the line identity and file-name
// form, and the naming of errors in report lines.
#include <SQLiteCpp/Exception.h>
#include <cxxabi.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <typeinfo>

#include "core/common/pyfmt.h"
#include "core/common/pyjson.h"
#include "core/common/timefmt.h"
#include "core/db/project_db.h"

namespace qv {

// ---- QueryRow, ShotRowMap, OneShotEvent -------------------------------------------------

const SqlValue& QueryRow::operator[](std::string_view column) const {
  const auto& cols = *columns_;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (cols[i] == column) return values_.at(i);
  }
  throw std::out_of_range("no column '" + std::string(column) + "' in the result");
}

namespace {

std::size_t shot_column_index(std::string_view column) {
  for (std::size_t i = 0; i < project_db::SHOT_COLUMNS.size(); ++i) {
    if (project_db::SHOT_COLUMNS[i] == column) return i;
  }
  throw std::invalid_argument("'" + std::string(column) + "' is not a shot_data column");
}

}  // namespace

ShotRowMap& ShotRowMap::set(std::string_view column, SqlValue value) {
  values_[shot_column_index(column)] = std::move(value);
  return *this;
}

const SqlValue& ShotRowMap::get(std::string_view column) const {
  return values_[shot_column_index(column)];
}

void OneShotEvent::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

bool OneShotEvent::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool OneShotEvent::wait_for(double seconds) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                      [this] { return set_; });
}

namespace project_db {

std::string _utc_iso() { return timefmt::utc_iso_now(); }

// ---- lenient numbers ---------------------------------------------------------------------

std::optional<double> _safe_float(const Json& val, std::optional<double> default_value) {
  return pyjson::safe_float(val, default_value);
}

std::optional<long long> _safe_int(const Json& val, std::optional<long long> default_value) {
  return pyjson::safe_int(val, default_value);
}

std::optional<double> _div10_or_none(std::optional<double> value) {
  if (!value) return std::nullopt;
  return *value / 10.0;
}

// ---- texts ------------------------------------------------------------------------------

std::string _clean_line_reason(const Json& reason) {
  if (!pyjson::truthy(reason)) return "";
  std::string joined;
  for (const auto& piece : pyfmt::split(pyjson::py_str(reason))) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  std::u32string cps = pyfmt::to_u32(joined);
  if (cps.size() > LINE_REASON_MAX) cps.resize(LINE_REASON_MAX);
  return pyfmt::to_utf8(cps);
}

std::string line_name_from_headers(const Json* headers) {
  if (headers == nullptr || !headers->is_object() || headers->empty()) return "";
  if (headers->contains("error")) return "";
  Json name;
  auto ext = headers->find("external");
  if (ext != headers->end() && ext->is_object()) {
    auto gi = ext->find("general_info");
    if (gi != ext->end() && gi->is_object()) {
      auto it = gi->find("line_name");
      if (it != gi->end()) name = *it;
    }
  }
  const std::string text =
      pyjson::truthy(name) ? pyfmt::strip(pyjson::py_str(name)) : std::string();
  return text.empty() ? "UNKNOWN" : text;
}

std::string sanitize_line_for_filename(std::string_view name) {
  std::u32string cps = pyfmt::to_u32(name);
  for (char32_t& c : cps) {
    if (c == U'-' || c == U'_') continue;
    if (!pyfmt::is_alnum_cp(c)) c = U'_';
  }
  return pyfmt::to_utf8(cps);
}

// ---- per-shot NPZ file names --------------------------------------------------------------

namespace {

bool all_of_range(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper_hex(char c) { return is_digit(c) || (c >= 'A' && c <= 'F'); }

// A shot point as the NPZ saver writes it: zero-padded whole number or the
// general number form ("1234.5", "1.5e+06", "nan", "inf").
bool is_shot_point_text(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (s == "inf" || s == "nan") return true;
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

bool is_source_tag(std::string_view s) {
  if (s.rfind("Source", 0) == 0) {
    s.remove_prefix(6);
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    return all_of_range(s, is_digit);
  }
  if (s.rfind("Mask", 0) == 0) return all_of_range(s.substr(4), is_upper_hex);
  return false;
}

}  // namespace

NpzShotForm npz_shot_form(std::string_view file_name, std::string_view prefix) {
  if (prefix.empty() || file_name.size() <= prefix.size() + 1) return NpzShotForm::None;
  if (file_name.substr(0, prefix.size()) != prefix || file_name[prefix.size()] != '_')
    return NpzShotForm::None;
  std::string_view rest = file_name.substr(prefix.size() + 1);
  if (rest.size() < 4 || rest.substr(rest.size() - 4) != ".npz") return NpzShotForm::None;
  rest.remove_suffix(4);
  // Shot tag and source tag hold no "_", so the split is unambiguous; a
  // re-shot point of one session carries "_R<n>" after the source tag.
  const std::size_t sep = rest.find('_');
  if (sep == std::string_view::npos) return NpzShotForm::None;
  const std::string_view shot = rest.substr(0, sep);
  std::string_view source = rest.substr(sep + 1);
  if (const std::size_t r = source.find('_'); r != std::string_view::npos) {
    const std::string_view reshoot = source.substr(r + 1);
    if (reshoot.size() < 2 || reshoot[0] != 'R' || !all_of_range(reshoot.substr(1), is_digit))
      return NpzShotForm::None;
    source = source.substr(0, r);
  }
  if (!is_source_tag(source)) return NpzShotForm::None;
  if (shot.rfind("SP", 0) == 0 && is_shot_point_text(shot.substr(2))) return NpzShotForm::ShotPoint;
  if (shot.rfind("IDX", 0) == 0 && all_of_range(shot.substr(3), is_digit))
    return NpzShotForm::Index;
  return NpzShotForm::None;
}

// ---- SQL values ----------------------------------------------------------------------------

SqlValue sql_value_from_json(const Json& value) {
  if (value.is_null()) return nullptr;
  if (value.is_boolean()) return static_cast<long long>(value.get<bool>());
  if (value.is_number_unsigned()) {
    const auto u = value.get<unsigned long long>();
    if (u <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      return static_cast<long long>(u);
    return static_cast<double>(u);
  }
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  return pyjson::dumps_compact(value);
}

Json json_from_sql_value(const SqlValue& value) {
  if (const auto* n = std::get_if<long long>(&value)) return *n;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* b = std::get_if<Blob>(&value)) {
    Json out = Json::array();
    for (auto byte : b->bytes) out.push_back(byte);
    return out;
  }
  return nullptr;
}

// ---- errors --------------------------------------------------------------------------------

std::exception_ptr locked_error() {
  return std::make_exception_ptr(SQLite::Exception("database is locked", SQLITE_BUSY));
}

bool is_locked_error(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const SQLite::Exception& ex) {
    const int code = ex.getErrorCode();
    return code >= 0 && ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED);
  } catch (...) {
    return false;
  }
}

namespace {

const char* sqlite_code_name(int primary) {
  static const char* const names[] = {
      "SQLITE_OK",       "SQLITE_ERROR",     "SQLITE_INTERNAL", "SQLITE_PERM",
      "SQLITE_ABORT",    "SQLITE_BUSY",      "SQLITE_LOCKED",   "SQLITE_NOMEM",
      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",    "SQLITE_CORRUPT",
      "SQLITE_NOTFOUND", "SQLITE_FULL",      "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
      "SQLITE_EMPTY",    "SQLITE_SCHEMA",    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
      "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",    "SQLITE_AUTH",
      "SQLITE_FORMAT",   "SQLITE_RANGE",     "SQLITE_NOTADB",   "SQLITE_NOTICE",
      "SQLITE_WARNING"};
  if (primary >= 0 && primary < static_cast<int>(std::size(names))) return names[primary];
  return nullptr;
}

std::string demangled(const std::type_info& t) {
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && name != nullptr) ? name : t.name();
  std::free(name);
  return out;
}

}  // namespace

std::string error_type_name(const std::exception_ptr& e) {
  if (!e) return "unknown error";
  try {
    std::rethrow_exception(e);
  } catch (const SQLite::Exception& ex) {
    const int code = ex.getErrorCode();
    if (const char* n = code >= 0 ? sqlite_code_name(code & 0xff) : nullptr) return n;
    return "SQLite::Exception";
  } catch (const std::exception& ex) {
    return demangled(typeid(ex));
  } catch (...) {
    return "unknown error";
  }
}

std::string error_message(const std::exception_ptr& e) {
  if (!e) return "";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace project_db
}  // namespace qv
