#include "core/app/setup_panel.h"

#include <climits>
#include <cmath>

#include "core/common/pyfmt.h"

namespace qv::setup_panel {

std::string clean_folder(std::string_view text) {
  std::string folder = pyfmt::strip(text);
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

std::string last_component(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string summary_text(std::string_view folder_part, std::string_view reference_part) {
  std::string text = "📂 ";
  text.append(folder_part).append("  •  ").append(reference_part);
  return text;
}

std::string reference_part(std::string_view direction, std::string_view elided_name,
                           bool has_reference) {
  if (!has_reference) return std::string(NO_REFERENCE);
  std::string part(reference_choice::ref_arrow(direction));
  part.append(" ").append(elided_name);
  return part;
}

std::string summary_tooltip(std::string_view folder, const reference_choice::Slots& paths,
                            std::string_view active_path, bool shared) {
  std::string tip = "SEG-D folder: ";
  tip.append(folder.empty() ? std::string_view("—") : folder);
  for (std::string_view direction : reference_choice::REF_DIRECTIONS) {
    const std::string& own = direction == reference_choice::ASC ? paths.asc : paths.desc;
    tip.append("\n").append(reference_choice::ref_label(direction)).append(": ");
    tip.append(own.empty() ? std::string("same as the other direction") : own);
  }
  tip.append("\nStart will use: ");
  tip.append(active_path.empty() ? std::string_view("—") : active_path);
  if (!active_path.empty() && shared) tip.append(" (shared)");
  tip.append("\nClick to open the SEG-D folder panel.");
  return tip;
}

bool stored_flag_folded(std::string_view text) {
  const std::string v = pyfmt::lower(text);
  return v == "true" || v == "1" || v == "yes";
}

bool default_setup_folded(std::optional<int> available_height) {
  return available_height && *available_height < TALL_SCREEN_PX;
}

std::optional<std::vector<int>> splitter_sizes(const Json& stored) {
  if (!stored.is_array() || stored.empty()) return std::nullopt;
  std::vector<int> sizes;
  sizes.reserve(stored.size());
  for (const Json& entry : stored) {
    std::optional<long long> n;
    if (entry.is_number_float()) {
      // int() of a real cuts it toward zero.
      const double x = entry.get<double>();
      if (std::isfinite(x) && x > INT_MIN && x < INT_MAX) n = static_cast<long long>(x);
    } else if (!entry.is_boolean()) {
      n = pyjson::py_int(entry);
    }
    if (!n || *n < INT_MIN || *n > INT_MAX) return std::nullopt;
    sizes.push_back(static_cast<int>(*n));
  }
  return sizes;
}

}  // namespace qv::setup_panel
