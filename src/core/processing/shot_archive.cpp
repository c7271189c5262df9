#include "core/processing/shot_archive.h"

#include <stdexcept>
#include <string>

#include "core/common/pyfmt.h"
#include "core/common/pyjson.h"

namespace qv {

namespace {
npy::Array json_entry(const Json& value) { return npy::Array::from_bytes({pyjson::dumps(value)}); }

Json parse_json_entry(const npy::Array& a, const std::string& name) {
  const std::vector<std::string> items = a.to_strings();
  if (items.empty()) throw std::invalid_argument("the archive entry " + name + " is empty");
  if (pyfmt::utf8_replace_invalid(items[0]) != items[0])
    throw std::invalid_argument("the archive entry " + name + " is not UTF-8 text");
  return pyjson::loads(items[0]);
}

}  // namespace

Json EnhancedNPZSaver::_headers_to_json(const Json& headers) {
  if (!headers.is_object()) throw std::invalid_argument("the shot headers are not a record");
  Json out = Json::object();
  for (const auto& [section, value] : headers.items()) {
    if (section != "data_blocks") {
      out[section] = value;
      continue;
    }
    if (!value.is_object())
      throw std::invalid_argument("the headers' data_blocks are not a record");
    Json blocks = Json::object();
    for (const auto& [block, rows] : value.items()) {
      if (rows.is_array()) {
        Json b = Json::object();
        b["count"] = rows.size();
        b["sample"] = rows.empty() ? Json::object() : rows.front();
        blocks[block] = std::move(b);
      } else {
        blocks[block] = pyjson::py_str(rows);
      }
    }
    out[section] = std::move(blocks);
  }
  return out;
}

void EnhancedNPZSaver::save_with_headers(const std::filesystem::path& filepath,
                                         const ShotArchiveTraces& traces, const Json& headers,
                                         const std::optional<Json>& metadata) {
  // Everything is converted before anything is written.
  npy::NamedArrays entries;
  entries.reserve(traces.size() + 2);
  for (const auto& [channel, samples] : traces)
    entries.emplace_back("trace_" + pyjson::py_str(channel), samples);
  entries.emplace_back("headers_json", json_entry(_headers_to_json(headers)));
  if (metadata && pyjson::truthy(*metadata))
    entries.emplace_back("metadata_json", json_entry(*metadata));
  std::filesystem::path path = filepath;
  const std::string name = path.string();
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".npz") != 0) path = name + ".npz";
  npy::write_npz(path, entries, npy::Compression::stored);
}

ShotArchive EnhancedNPZSaver::load_with_headers(const std::filesystem::path& filepath) {
  ShotArchive out;
  for (auto& [name, array] : npy::read_npz(filepath)) {
    if (name.rfind("trace_", 0) == 0) {
      // trace_12 and trace_12_b are both channel 12.
      const std::string rest = name.substr(6);
      const std::string piece = rest.substr(0, rest.find('_'));
      const auto channel = pyfmt::parse_int(piece);
      if (!channel)
        throw std::invalid_argument("the archive entry " + name + " names no channel number");
      bool replaced = false;
      for (auto& [ch, a] : out.traces) {
        if (ch == *channel) {
          a = std::move(array);
          replaced = true;
        }
      }
      if (!replaced) out.traces.emplace_back(*channel, std::move(array));
    } else if (name == "headers_json") {
      out.headers = parse_json_entry(array, name);
    } else if (name == "metadata_json") {
      out.metadata = parse_json_entry(array, name);
    }
  }
  return out;
}

}  // namespace qv
