#include "core/reports/nav_mask_mismatch.h"

#include <stdexcept>

namespace qv::line_report_data {

namespace {
const Json& column(const Json& row, const char* name) {
  if (!row.is_object() || !row.contains(name))
    throw std::invalid_argument(std::string("shot row without ") + name);
  return row[name];
}
}  // namespace

std::vector<Json> gather_nav_mask_mismatches(const LineData& data) {
  std::vector<Json> out;
  for (const Json& row : data.shot_rows) {
    const Json& ok = column(row, "nav_mask_ok");
    if (!(ok.is_number() && ok.get<double>() == 0.0) || ok.is_boolean()) continue;
    const Json& fp = column(row, "filepath");
    std::string filename;
    if (fp.is_string()) {
      const std::string p = fp.get<std::string>();
      const auto pos = p.rfind('/');
      filename = pos == std::string::npos ? p : p.substr(pos + 1);
    }
    Json rec = Json::object();
    rec["line_name"] = column(row, "line_name");
    rec["filename"] = filename;
    rec["shot_point"] = column(row, "shot_point");
    rec["shot_time"] = column(row, "shot_time");
    rec["navmask"] = column(row, "navmask");
    out.push_back(std::move(rec));
  }
  return out;
}

bool check_nav_mask_mismatch(std::optional<long long> mask_id,
                             const std::set<long long>* expected_masks) {
  if (!expected_masks || expected_masks->empty()) return false;
  if (!mask_id) return false;
  return !expected_masks->contains(*mask_id);
}

}  // namespace qv::line_report_data
