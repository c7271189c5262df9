#include "core/reports/preplot_lookup.h"

#include <string>
#include <utility>
#include <vector>

#include "core/db/project_db.h"

namespace qv::line_report_data {

namespace {
Json to_json(const SqlValue& v) {
  if (std::holds_alternative<long long>(v)) return std::get<long long>(v);
  if (std::holds_alternative<double>(v)) return std::get<double>(v);
  if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
  return Json();
}
}  // namespace

std::optional<survey_stats::PreplotLookup> preplot_lookup_from(
    const Json& meta_in, const std::function<Json()>& read_points, const LineData* data) {
  try {
    const Json meta = pyjson::truthy(meta_in) && meta_in.is_object() ? meta_in : Json::object();
    if (!meta.contains("points") || !pyjson::truthy(meta["points"]) || !read_points)
      return std::nullopt;
    const survey_stats::PreplotIndex index = survey_stats::preplot_index(read_points());
    survey_stats::PreplotLookup lookup(&index);
    if (!lookup) return std::nullopt;
    if (data) {
      std::vector<std::pair<std::string, std::optional<double>>> shots;
      shots.reserve(data->shot_rows.size());
      for (const Json& row : data->shot_rows) {
        std::optional<double> sp;
        if (row.contains("shot_point") && row["shot_point"].is_number())
          sp = row["shot_point"].get<double>();
        std::string line = row.contains("line_name") && row["line_name"].is_string()
                               ? row["line_name"].get<std::string>()
                               : std::string();
        shots.emplace_back(std::move(line), sp);
      }
      lookup.note_all(shots);
    }
    return lookup;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<survey_stats::PreplotLookup> preplot_lookup(ProjectDatabase& db,
                                                          const LineData* data) {
  Json meta;
  try {
    meta = db.get_setting("preplot", Json());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return preplot_lookup_from(
      meta,
      [&db] {
        Json groups = Json::array();
        for (const auto& row : db.preplot_points()) {
          Json g = Json::array();
          for (const auto& v : row.values()) g.push_back(to_json(v));
          groups.push_back(std::move(g));
        }
        return groups;
      },
      data);
}

}  // namespace qv::line_report_data
