#include "core/processing/reference_choice.h"

#include "core/common/pyfmt.h"

namespace qv::reference_choice {

std::string_view ref_label(std::string_view direction) {
  return direction == ASC ? "Asc ↑" : "Desc ↓";
}

std::string_view ref_arrow(std::string_view direction) { return direction == ASC ? "↑" : "↓"; }

std::string_view other_direction(std::string_view direction) {
  return direction == ASC ? DESC : ASC;
}

Choice reference_for(std::string_view direction, const std::string& asc, const std::string& desc) {
  const bool ascending = direction == ASC;
  const std::string own = pyfmt::strip(ascending ? asc : desc);
  const std::string other = pyfmt::strip(ascending ? desc : asc);
  if (!own.empty()) return {own, false};
  if (!other.empty()) return {other, true};
  return {};
}

namespace {

std::string slot_text(const Json& ui, const char* key) {
  if (!ui.contains(key)) return "";
  const Json& v = ui[key];
  return pyjson::truthy(v) ? pyjson::py_str(v) : "";
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Slots reference_slots_from_ui(const Json& ui) {
  if (!ui.is_object()) return {};
  if (ui.contains("reference_npz_asc") || ui.contains("reference_npz_desc"))
    return {slot_text(ui, "reference_npz_asc"), slot_text(ui, "reference_npz_desc")};
  return {slot_text(ui, "reference_npz"), ""};
}

Row reference_row(std::string_view direction, const std::string& own, const std::string& other) {
  Row row;
  if (!own.empty()) {
    row.text = base_name(own);
    row.is_file = true;
    row.tooltip = own;
    row.same_as_enabled = true;
    return row;
  }
  const std::string other_label(ref_label(other_direction(direction)));
  row.muted = true;
  if (!other.empty()) {
    row.text = "same as " + other_label;
    row.tooltip = "No reference of its own - it uses the " + other_label + " one";
  } else {
    row.text = "no reference";
    row.tooltip = "No reference yet: ⋯ → Browse… or Generate from shots…";
  }
  return row;
}

std::string same_as_text(std::string_view direction) {
  return "Same as " + std::string(ref_label(other_direction(direction)));
}

std::string menu_tooltip(std::string_view direction) {
  return "The " + std::string(ref_label(direction)) +
         " reference: browse, generate from shots, view, or share the " +
         std::string(ref_label(other_direction(direction))) + " one";
}

std::filesystem::path proposed_reference_file(const std::filesystem::path& npz_dir,
                                              const std::string& segd_folder,
                                              std::string_view direction) {
  std::filesystem::path folder = std::filesystem::path(segd_folder).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();  // a trailing separator
  return npz_dir /
         ("reference_" + folder.filename().string() + "_" + std::string(direction) + ".npz");
}

}  // namespace qv::reference_choice
