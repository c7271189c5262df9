#include "core/reports/similarity_snapshot.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/common/npy.h"
#include "core/common/pyfmt.h"
#include "core/common/pyjson.h"

namespace qv::line_report_data {

bool save_similarity_snapshot(const std::filesystem::path& path, const SnapshotData& data,
                              const std::optional<ColourScale>& scale) {
  if (data.empty()) return false;
  Json masks = Json::object();
  npy::NamedArrays arrays;
  for (const auto& [id, rec] : data) {
    if (rec.rows.empty()) continue;
    const std::size_t width = rec.rows.front() ? rec.rows.front()->size() : 0;
    std::vector<float> matrix;
    matrix.reserve(rec.rows.size() * width);
    for (const auto& row : rec.rows) {
      const std::size_t n = row ? row->size() : 0;
      if (n != width)
        throw std::invalid_argument("similarity rows of mask " + std::to_string(id) +
                                    " differ in length (" + std::to_string(width) + " and " +
                                    std::to_string(n) + ")");
      if (row) matrix.insert(matrix.end(), row->begin(), row->end());
    }
    const std::string key = std::to_string(id);
    arrays.emplace_back("rows_" + key, npy::Array::from_float(matrix, {rec.rows.size(), width}));
    std::vector<std::int64_t> ch(rec.channels.begin(), rec.channels.end());
    arrays.emplace_back("channels_" + key, npy::Array::from_int64(ch));
    arrays.emplace_back("files_" + key, npy::Array::from_unicode(rec.files));
    std::vector<double> sps;
    sps.reserve(rec.shot_points.size());
    for (const auto& sp : rec.shot_points)
      sps.push_back(sp ? *sp : std::numeric_limits<double>::quiet_NaN());
    arrays.emplace_back("sps_" + key, npy::Array::from_double(sps));
    Json m = Json::object();
    m["source_name"] = rec.source_name ? *rec.source_name : "Mask " + key;
    m["n_files"] = rec.n_files ? *rec.n_files : static_cast<long long>(rec.rows.size());
    m["channel_range"] = rec.channel_range ? *rec.channel_range : "";
    m["source_id"] = rec.source_id ? Json(*rec.source_id) : Json();
    masks[key] = std::move(m);
  }
  if (arrays.empty()) return false;
  Json meta = Json::object();
  meta["masks"] = std::move(masks);
  meta["scale"] = scale ? Json::array({scale->first, scale->second}) : Json();
  arrays.emplace_back("meta_json", npy::Array::from_bytes({pyjson::dumps(meta)}));
  npy::write_npz(path, arrays, npy::Compression::deflated);
  return true;
}

std::pair<std::optional<SnapshotData>, std::optional<ColourScale>> load_similarity_snapshot(
    const std::filesystem::path& path) {
  try {
    const npy::NamedArrays arrays = npy::read_npz(path);
    auto find = [&](const std::string& name) -> const npy::Array* {
      for (const auto& [n, a] : arrays)
        if (n == name) return &a;
      return nullptr;
    };
    const npy::Array* meta_arr = find("meta_json");
    if (!meta_arr) return {};
    const auto meta_text = meta_arr->to_strings();
    if (meta_text.empty()) return {};
    const Json meta = pyjson::loads(meta_text.front());
    SnapshotData out;
    const Json masks = meta.is_object() && meta.contains("masks") ? meta["masks"] : Json();
    if (!masks.is_null() && !masks.is_object()) return {};
    if (masks.is_object()) {
      for (const auto& [key, entry] : masks.items()) {
        const auto id = pyfmt::parse_int(pyfmt::strip(key));
        if (!id) return {};
        const npy::Array* rows = find("rows_" + key);
        const npy::Array* ch = find("channels_" + key);
        const npy::Array* files = find("files_" + key);
        if (!rows || !ch || !files) return {};
        SnapshotMask rec;
        const std::vector<float> values = rows->to_float();
        std::size_t n_rows = rows->shape.empty() ? 1 : rows->shape[0];
        std::size_t width =
            rows->shape.size() >= 2 ? rows->shape[1] : (n_rows ? values.size() / n_rows : 0);
        if (rows->shape.size() == 1) {  // a 1-d array is one row
          n_rows = 1;
          width = values.size();
        }
        for (std::size_t r = 0; r < n_rows; ++r)
          rec.rows.push_back(std::make_shared<const std::vector<float>>(
              values.begin() + static_cast<std::ptrdiff_t>(r * width),
              values.begin() + static_cast<std::ptrdiff_t>((r + 1) * width)));
        for (auto v : ch->to_int64()) rec.channels.push_back(v);
        rec.files = files->to_strings();
        if (const npy::Array* sps = find("sps_" + key))
          for (double v : sps->to_double())
            rec.shot_points.push_back(std::isnan(v) ? std::nullopt : std::optional<double>(v));
        const bool obj = entry.is_object();
        rec.n_files = obj && entry.contains("n_files") && entry["n_files"].is_number()
                          ? entry["n_files"].get<long long>()
                          : static_cast<long long>(rec.rows.size());
        rec.source_name = obj && entry.contains("source_name") && entry["source_name"].is_string()
                              ? entry["source_name"].get<std::string>()
                              : "Mask " + std::to_string(*id);
        rec.channel_range =
            obj && entry.contains("channel_range") && entry["channel_range"].is_string()
                ? entry["channel_range"].get<std::string>()
                : std::string();
        if (obj && entry.contains("source_id") && entry["source_id"].is_number())
          rec.source_id = entry["source_id"].get<long long>();
        out.emplace_back(*id, std::move(rec));
      }
    }
    std::optional<ColourScale> scale;
    if (meta.is_object() && meta.contains("scale") && meta["scale"].is_array() &&
        meta["scale"].size() >= 2)
      scale = ColourScale{meta["scale"][0].get<double>(), meta["scale"][1].get<double>()};
    if (out.empty()) return {std::nullopt, scale};
    return {std::move(out), scale};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qv::line_report_data
