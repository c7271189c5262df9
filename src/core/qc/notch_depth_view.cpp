// The live Notch Depth view, toolkit-free half.
#include "core/qc/notch_depth_view.h"

#include <string>

#include "core/qc/farfield.h"

namespace qv::notch_depth_view {

namespace {

NotchState state_from(const Json& cfg, bool monitoring, bool light_mode) {
  NotchState st;
  st.monitoring = monitoring;
  st.light_mode = light_mode;
  st.far_field_on = pyjson::truthy(cfg.value("enabled", Json(false)));
  st.depth_check_on = pyjson::truthy(cfg.value("depth_check", Json(true)));
  st.tolerance_m = farfield_depth::depth_tolerance_m(cfg);
  return st;
}

}  // namespace

NotchState notch_state(const std::function<Json()>& read_far_field, bool monitoring,
                       bool light_mode) {
  // Read every second: the merge's notes were said when monitoring started.
  const farfield::LogSink quiet = [](const std::string&) {};
  try {
    return state_from(farfield::merged_config(read_far_field(), quiet), monitoring, light_mode);
  } catch (const std::exception&) {
    return state_from(farfield::merged_config(nullptr, quiet), monitoring, light_mode);
  }
}

}  // namespace qv::notch_depth_view
