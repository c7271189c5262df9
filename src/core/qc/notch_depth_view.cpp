#include "core/qc/notch_depth_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/common/pyfmt.h"
#include "core/qc/farfield.h"

namespace qv::notch_depth_view {

NotchState make_notch_state(const std::function<Json()>& read_far_field, bool monitoring,
                            bool light_mode) {
  Json cfg;
  try {
    cfg = farfield::merged_config(read_far_field ? read_far_field() : Json());
  } catch (...) {
    cfg = farfield::merged_config(Json());
  }
  NotchState s;
  s.monitoring = monitoring;
  s.light_mode = light_mode;
  auto it = cfg.find("enabled");
  s.far_field_on = it != cfg.end() && pyjson::truthy(*it);
  it = cfg.find("depth_check");
  s.depth_check_on = it == cfg.end() || pyjson::truthy(*it);
  it = cfg.find("depth_tolerance_m");
  if (it != cfg.end() && it->is_number() && it->get<double>() != 0.0) {
    s.tolerance_m = it->get<double>();
  }
  return s;
}

std::string button_label(std::optional<long long> n_outside) {
  const long long n = n_outside.value_or(0);
  if (n > 0) return fmt::format("{} · {}", BUTTON_LABEL, n);
  return std::string(BUTTON_LABEL);
}

std::pair<int, long long> cluster_order(std::string_view key) {
  const auto comma = key.find(',');
  const std::string_view first = comma == std::string_view::npos ? key : key.substr(0, comma);
  if (auto n = pyfmt::parse_int(first)) return {0, *n};
  return {1, 0};
}

std::vector<std::string> sorted_clusters(std::vector<std::string> keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return cluster_order(a) < cluster_order(b);
  });
  return keys;
}

std::string gun_label(std::vector<long long> guns) {
  if (guns.empty()) return "–";
  std::sort(guns.begin(), guns.end());
  bool run = guns.size() > 2;
  for (std::size_t i = 1; run && i < guns.size(); ++i) run = guns[i] == guns[i - 1] + 1;
  if (run) return fmt::format("{}-{}", guns.front(), guns.back());
  return fmt::format("{}", fmt::join(guns, ", "));
}

std::vector<double> rolling_median(const std::vector<double>& values, int n) {
  const std::size_t count = values.size();
  std::vector<double> out(count, std::numeric_limits<double>::quiet_NaN());
  const long long half = std::max(0, n / 2);
  std::vector<double> window;
  window.reserve(static_cast<std::size_t>(2 * half + 1));
  for (std::size_t i = 0; i < count; ++i) {
    window.clear();
    const long long lo = std::max<long long>(0, static_cast<long long>(i) - half);
    const long long hi =
        std::min<long long>(static_cast<long long>(count) - 1, static_cast<long long>(i) + half);
    for (long long j = lo; j <= hi; ++j) {
      if (!std::isnan(values[static_cast<std::size_t>(j)])) window.push_back(values[j]);
    }
    if (!window.empty()) out[i] = pyfmt::median(window);
  }
  return out;
}

std::optional<std::string> empty_message(const NotchState& state, bool has_data) {
  if (has_data) return std::nullopt;
  if (state.light_mode) return "Not computed in Light Mode.";
  if (!state.far_field_on) return "Needs the far field: Settings → Far Field → enabled.";
  if (!state.depth_check_on) return "The depth check is off in this project's far-field settings.";
  return "Waiting for the first shot…";
}

}  // namespace qv::notch_depth_view
