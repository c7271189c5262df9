// Shot rows from decoded headers, the P/B ratio, far-field and hydrophone-QC
// rows and their read-back. The writers only parse and queue (GUI thread);
// the readers run on the calling thread's read connection.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/config/nav_mask.h"
#include "core/db/project_db_core.h"

namespace qv {
namespace {

using project_db::_div10_or_none;
using project_db::_safe_float;
using project_db::_safe_int;

SqlValue opt_real(std::optional<double> v) {
  if (v) return *v;
  return nullptr;
}
SqlValue opt_int(std::optional<long long> v) {
  if (v) return *v;
  return nullptr;
}
SqlValue opt_text(const std::optional<std::string>& v) {
  if (v) return *v;
  return nullptr;
}

const Json& member_or_null(const Json& obj, std::string_view key) {
  static const Json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// A header section that must be a record when it holds anything.
const Json& section(const Json& value, const char* what) {
  static const Json empty = Json::object();
  if (!pyjson::truthy(value)) return empty;
  if (!value.is_object()) {
    throw std::invalid_argument(std::string("decoded headers: '") + what + "' is not a record");
  }
  return value;
}

// The nav-mask text as an integer: trimmed, lower-cased, every "0x" and
// every blank removed, read as hexadecimal; none for empty or unreadable text.
std::optional<long long> mask_id_of(const std::string& navmask) {
  std::string t = pyfmt::lower(pyfmt::strip(navmask));
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '0' && i + 1 < t.size() && t[i + 1] == 'x') {
      ++i;
      continue;
    }
    if (t[i] == ' ') continue;
    out += t[i];
  }
  if (out.empty()) return std::nullopt;
  return pyfmt::parse_int(out, 16);
}

std::vector<std::uint8_t> pack_signature(const std::vector<double>& samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() * 4);
  for (double d : samples) {
    const float f = static_cast<float>(d);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>((bits >> (8 * b)) & 0xffu));
  }
  return out;
}

std::vector<double> unpack_signature(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() % 4 != 0) {
    throw std::runtime_error("far-field signature of " + std::to_string(bytes.size()) +
                             " bytes is not a whole number of 32-bit samples");
  }
  std::vector<double> out;
  out.reserve(bytes.size() / 4);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(bytes[i + b]) << (8 * b);
    float f = 0.0f;
    std::memcpy(&f, &bits, 4);
    out.push_back(static_cast<double>(f));
  }
  return out;
}

// A figure of the caller's metrics record as Python's float() reads it.
std::optional<double> metric_value(const Json& metrics, std::string_view name) {
  const Json& v = member_or_null(metrics, name);
  if (v.is_null()) return std::nullopt;
  if (auto d = pyjson::py_float(v)) return *d;
  throw std::invalid_argument("far-field metric '" + std::string(name) + "' is not a number");
}

SqlValue compact_json_or_null(const Json& record) {
  if (record.is_null() || (record.is_object() && record.empty()) ||
      (record.is_array() && record.empty())) {
    return nullptr;
  }
  return pyjson::dumps_record(record);
}

Json parse_record_or_empty(const SqlValue& v) {
  const auto* s = std::get_if<std::string>(&v);
  if (s == nullptr || s->empty()) return Json::object();
  if (auto parsed = pyjson::try_loads(*s)) return *parsed;
  return Json::object();
}

std::optional<double> real_of(const SqlValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* n = std::get_if<long long>(&v)) return static_cast<double>(*n);
  return std::nullopt;
}
std::optional<long long> int_of(const SqlValue& v) {
  if (const auto* n = std::get_if<long long>(&v)) return *n;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<long long>(*d);
  return std::nullopt;
}
std::optional<std::string> text_value(const SqlValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

std::vector<std::string> non_empty(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (!n.empty()) out.push_back(n);
  }
  return out;
}

}  // namespace

// ---- add_shot / add_pb --------------------------------------------------------------

std::vector<ShotRowMap> ProjectDatabase::add_shot(
    const std::string& filepath, const Json& headers,
    const std::optional<std::set<long long>>& expected_nav_masks,
    const std::optional<std::map<long long, long long>>& mask_to_source) {
  if (!headers.is_object() || headers.empty() || headers.contains("error")) return {};

  const Json& external = member_or_null(headers, "external");
  const Json& ext = section(member_or_null(external, "general_info"), "general_info");
  const Json& general = section(member_or_null(headers, "general"), "general");

  const std::string line = project_db::line_name_from_headers(&headers);

  // The first shot-point field that is neither absent nor 0.
  std::optional<double> sp;
  for (const auto& [record, key] : {std::pair<const Json*, const char*>{&ext, "shot_point_number"},
                                    {&ext, "ShotPoint"},
                                    {&general, "SP Number"}}) {
    sp = _safe_float(member_or_null(*record, key));
    if (sp && *sp != 0.0) break;
  }
  if (!sp) return {};
  if (*sp == 0.0) {
    // Every such shot would land on shot point 0 and replace the one before.
    _emit("[ProjectDB] shot not stored: its headers give no shot point (" +
          (filepath.empty() ? std::string("no file") : filepath) + ")");
    return {};
  }

  const Json& raw_mask = member_or_null(ext, "active_string_mask");
  const std::string navmask = pyjson::truthy(raw_mask) ? pyjson::py_str(raw_mask) : std::string();
  const long long current_source =
      _safe_int(member_or_null(ext, "current_source_number"), 0).value();
  const std::optional<long long> mask_id = mask_id_of(navmask);
  const long long source_key = (mask_id && *mask_id != 0) ? *mask_id : current_source;

  SqlValue source_id = nullptr;
  SqlValue nav_mask_ok = nullptr;
  if (mask_to_source && !mask_to_source->empty()) {
    nav_mask::SourceMasks by_source;  // source id -> full mask, first position kept
    for (const auto& [mask, sid] : *mask_to_source) {
      auto it = std::find_if(by_source.begin(), by_source.end(),
                             [sid = sid](const auto& e) { return e.first == sid; });
      if (it == by_source.end()) {
        by_source.emplace_back(sid, mask);
      } else {
        it->second = mask;
      }
    }
    const auto resolved = nav_mask::resolve_mask(mask_id, by_source);
    if (resolved.source_id) source_id = *resolved.source_id;
    const bool ok = resolved.kind == nav_mask::EXACT || resolved.kind == nav_mask::PARTIAL;
    nav_mask_ok = static_cast<long long>(ok);
  } else if (expected_nav_masks) {
    nav_mask_ok = static_cast<long long>(mask_id && expected_nav_masks->count(*mask_id) != 0);
  }

  const Json& raw_time = member_or_null(general, "DateTime");
  const std::string shot_time = raw_time.is_null() ? std::string() : pyjson::py_str(raw_time);
  const std::optional<long long> file_number = _safe_int(member_or_null(general, "File Number"));
  const std::string inserted = project_db::_utc_iso();

  ShotRowMap shared;
  shared.set("line_name", line)
      .set("shot_point", *sp)
      .set("source_number", source_key)
      .set("source_id", source_id)
      .set("navmask", navmask)
      .set("nav_mask_ok", nav_mask_ok)
      .set("volume_fired", opt_real(_safe_float(member_or_null(ext, "volume_fired"))))
      .set("ideal_volume", opt_real(_safe_float(member_or_null(ext, "ideal_volume"))))
      .set("absolute_error", opt_real(_safe_float(member_or_null(ext, "absolute_error"))))
      .set("high_pressure_limit", opt_real(_safe_float(member_or_null(ext, "high_pressure_limit"))))
      .set("low_pressure_limit", opt_real(_safe_float(member_or_null(ext, "low_pressure_limit"))))
      .set("shallow_depth_tol",
           opt_real(_div10_or_none(_safe_float(member_or_null(ext, "shallow_depth_tolerance")))))
      .set("deep_depth_tol",
           opt_real(_div10_or_none(_safe_float(member_or_null(ext, "deep_depth_tolerance")))))
      .set("gun_error_limit",
           opt_real(_div10_or_none(_safe_float(member_or_null(ext, "gun_error_limit")))))
      .set("file_number", opt_int(file_number))
      .set("filepath", filepath)
      .set("shot_time", shot_time)
      .set("inserted_utc", inserted);

  // The shot-level row goes first: writing it clears the gun rows an earlier
  // file left for this shot (the schema's trigger), so the stored shot is
  // exactly this file's, in one transaction with the rows below.
  std::vector<ShotRowMap> rows;
  rows.push_back(shared);
  rows.back().set("gun_number", 0LL);

  const Json& blocks = member_or_null(headers, "data_blocks");
  const Json& g_fire = member_or_null(blocks, "g_fire");
  if (g_fire.is_array()) {
    for (const Json& gun : g_fire) {
      if (!gun.is_object()) continue;  // an unreadable record: the other guns still count
      const long long gun_number = _safe_int(member_or_null(gun, "GunNumber"), 0).value();
      if (gun_number == 0) continue;
      ShotRowMap row = shared;
      row.set("gun_number", gun_number)
          .set("sub_string", opt_int(_safe_int(member_or_null(gun, "StringNumber"))))
          .set("cluster_number", opt_int(_safe_int(member_or_null(gun, "ClusterNumber"))))
          .set("firing_time",
               opt_real(_div10_or_none(_safe_float(member_or_null(gun, "MeasuredGunFireTime")))))
          .set("depth", opt_real(_div10_or_none(_safe_float(member_or_null(gun, "GunDepth")))))
          .set("pressure", opt_real(_safe_float(member_or_null(gun, "GunPressure"))))
          .set("nominal_depth",
               opt_real(_div10_or_none(_safe_float(member_or_null(gun, "NominalDepth")))))
          .set("nominal_pressure", opt_real(_safe_float(member_or_null(gun, "NominalPressure"))))
          .set("gun_aim_point",
               opt_real(_div10_or_none(_safe_float(member_or_null(gun, "GunAimPoint")))))
          .set("gun_error", opt_real(_div10_or_none(_safe_float(member_or_null(gun, "GunError")))))
          .set("triggered", _safe_int(member_or_null(gun, "Triggered"), 0).value())
          .set("auto_fire", _safe_int(member_or_null(gun, "AutoFireDetected"), 0).value())
          .set("volume", opt_real(_safe_float(member_or_null(gun, "VolumeCuIn"))));
      if (const auto ffid = _safe_int(member_or_null(gun, "FFID")); ffid && *ffid != 0)
        row.set("file_number", *ffid);
      rows.push_back(std::move(row));
    }
  }

  // Everything is read: only now does the bookkeeping change.
  {
    std::lock_guard lock(current_line_mutex_);
    _last_line_by_source[source_key] = line;
    _current_line = line;
  }
  if (claim_session_line(line)) {
    // Nobody cleared this line for the run yet: its old rows go first. The
    // writer lists the NPZ files itself, so this thread never touches the disk.
    enqueue(WriterMessage{"delete_line", LineDeleteRequest{line, std::nullopt}});
  }
  enqueue(WriterMessage{"insert", rows});
  return rows;
}

void ProjectDatabase::add_pb(long long source_key, double shot_point,
                             std::optional<double> pb_ratio,
                             const std::optional<std::string>& line_name) {
  if (!pb_ratio) return;
  std::string line = line_name.value_or("");
  if (line.empty()) line = far_field_line(source_key);
  enqueue(WriterMessage{"pb", PbUpdate{line, shot_point, source_key, *pb_ratio}});
}

// ---- far field and hydrophone QC ------------------------------------------------------

std::string ProjectDatabase::far_field_line(long long source_key) const {
  std::lock_guard lock(current_line_mutex_);
  if (auto it = _last_line_by_source.find(source_key);
      it != _last_line_by_source.end() && !it->second.empty()) {
    return it->second;
  }
  if (!_current_line.empty()) return _current_line;
  return "UNKNOWN";
}

void ProjectDatabase::add_far_field(long long source_key, double shot_point, const Json& metrics,
                                    const FarFieldExtras& extras) {
  if (!metrics.is_null() && !metrics.is_object())
    throw std::invalid_argument("far-field metrics must be a record");
  std::string line = extras.line_name.value_or("");
  if (line.empty()) line = far_field_line(source_key);

  SqlRow row;
  row.reserve(project_db::FF_COLUMNS.size());
  row.emplace_back(line);
  row.emplace_back(shot_point);
  row.emplace_back(source_key);
  row.push_back(opt_int(extras.source_id));
  row.push_back(opt_text(extras.method));
  for (std::string_view name : project_db::FF_METRIC_COLUMNS)
    row.push_back(opt_real(metric_value(metrics, name)));
  row.emplace_back(extras.n_checks);
  row.emplace_back(extras.n_failed);
  row.emplace_back(project_db::_utc_iso());
  row.push_back(opt_real(extras.sig_dt));
  if (extras.signature) {
    row.emplace_back(Blob{pack_signature(*extras.signature)});
  } else {
    row.emplace_back(nullptr);
  }
  row.push_back(compact_json_or_null(extras.cluster_qc));
  row.push_back(compact_json_or_null(extras.notional_qc));
  enqueue(WriterMessage{"ff", std::move(row)});
}

void ProjectDatabase::add_hydrophone_qc(long long source_key, double shot_point, const Json& record,
                                        const std::optional<std::string>& line_name,
                                        std::optional<long long> source_id) {
  std::string line = line_name.value_or("");
  if (line.empty()) line = far_field_line(source_key);
  std::string data = pyjson::dumps_record(record);
  enqueue(WriterMessage{"hq", SqlRow{line, shot_point, source_key, opt_int(source_id),
                                     std::move(data), project_db::_utc_iso()}});
}

std::optional<double> FarFieldRecord::metric(std::string_view name) const {
  for (std::size_t i = 0; i < project_db::FF_METRIC_COLUMNS.size(); ++i) {
    if (project_db::FF_METRIC_COLUMNS[i] == name)
      return i < metrics.size() ? metrics[i] : std::nullopt;
  }
  throw std::out_of_range("'" + std::string(name) + "' is not a far-field figure");
}

std::vector<FarFieldRecord> ProjectDatabase::far_field_rows(
    const std::vector<std::string>& line_names) {
  const auto names = non_empty(line_names);
  if (names.empty()) return {};
  SqlRow params(names.begin(), names.end());
  const QueryResult rows =
      query("SELECT " + project_db::join_columns(project_db::FF_COLUMNS) +
                " FROM far_field WHERE line_name IN (" + project_db::placeholders(names.size()) +
                ") ORDER BY line_name, shot_point, source_number",
            params);
  std::vector<FarFieldRecord> out;
  out.reserve(rows.size());
  for (const QueryRow& r : rows) {
    FarFieldRecord rec;
    rec.line_name = text_value(r["line_name"]).value_or("");
    rec.shot_point = real_of(r["shot_point"]).value_or(0.0);
    rec.source_number = int_of(r["source_number"]).value_or(0);
    rec.source_id = int_of(r["source_id"]);
    rec.method = text_value(r["method"]);
    for (std::string_view name : project_db::FF_METRIC_COLUMNS)
      rec.metrics.push_back(real_of(r[name]));
    rec.n_checks = int_of(r["n_checks"]);
    rec.n_failed = int_of(r["n_failed"]);
    rec.inserted_utc = text_value(r["inserted_utc"]);
    rec.sig_dt = real_of(r["sig_dt"]);
    if (const auto* blob = std::get_if<Blob>(&r["signature"])) {
      rec.signature = unpack_signature(blob->bytes);
    } else if (const auto* text = std::get_if<std::string>(&r["signature"])) {
      // A blob written as text by another tool still holds the same bytes.
      rec.signature = unpack_signature(std::vector<std::uint8_t>(text->begin(), text->end()));
    }
    rec.cluster_qc = parse_record_or_empty(r["cluster_qc"]);
    rec.notional_qc = parse_record_or_empty(r["notional_qc"]);
    out.push_back(std::move(rec));
  }
  return out;
}

std::vector<HydrophoneQcRecord> ProjectDatabase::hydrophone_qc_rows(
    const std::vector<std::string>& line_names) {
  const auto names = non_empty(line_names);
  if (names.empty()) return {};
  SqlRow params(names.begin(), names.end());
  const QueryResult rows = query("SELECT " + project_db::join_columns(project_db::HQ_COLUMNS) +
                                     " FROM hydrophone_qc WHERE line_name IN (" +
                                     project_db::placeholders(names.size()) +
                                     ") ORDER BY line_name, shot_point, source_number",
                                 params);
  std::vector<HydrophoneQcRecord> out;
  out.reserve(rows.size());
  for (const QueryRow& r : rows) {
    HydrophoneQcRecord rec;
    rec.line_name = text_value(r["line_name"]).value_or("");
    rec.shot_point = real_of(r["shot_point"]).value_or(0.0);
    rec.source_number = int_of(r["source_number"]).value_or(0);
    rec.source_id = int_of(r["source_id"]);
    rec.data = parse_record_or_empty(r["data"]);
    rec.inserted_utc = text_value(r["inserted_utc"]);
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace qv
