#include "core/session/line_folders.h"

#include <filesystem>

#include "core/config/line_naming.h"

namespace qv::monitoring {

std::optional<Json> line_folders_update(const Json& stored, const std::vector<std::string>& lines,
                                        const std::string& folder_name) {
  if (folder_name.empty() || lines.empty()) return std::nullopt;
  Json out = stored.is_object() ? stored : Json::object();
  bool changed = !stored.is_object();
  for (const auto& line : line_naming::real_lines(lines)) {
    auto it = out.find(line);
    if (it != out.end() && it->is_string() && it->get<std::string>() == folder_name) continue;
    out[line] = folder_name;
    changed = true;
  }
  if (!changed) return std::nullopt;
  return out;
}

std::string session_folder_name(const std::string& npz_dir) {
  std::filesystem::path p = std::filesystem::path(npz_dir).lexically_normal();
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  return p.filename().string();
}

}  // namespace qv::monitoring
