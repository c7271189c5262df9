// Arbitrary JSON into every reader of stored QC records and settings: the
// hydrophone QC settings and heat maps, the notional QC line readers and the
// ghost-notch baseline, calibration and line summary. A malformed stored value
// may be refused with std::invalid_argument; anything else is a fault.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/pyjson.h"
#include "core/qc/farfield.h"
#include "core/qc/farfield_depth.h"
#include "core/qc/hydrophone_qc.h"
#include "core/qc/notional_qc.h"

namespace {

template <typename F>
void refused_or_done(F&& f) {
  try {
    f();
  } catch (const std::invalid_argument&) {
  }
}

const qv::farfield::LogSink QUIET = [](const std::string&) {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const auto value = pyjson::try_loads(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;

  (void)hydrophone_qc::window_config(*value);
  (void)hydrophone_qc::merged_config(*value);
  (void)hydrophone_qc::stack_window_ms(*value, *value);
  refused_or_done([&] { (void)hydrophone_qc::hydrophones_for_source(*value); });
  refused_or_done([&] { (void)farfield_depth::baseline_from_config(*value); });

  if (!value->is_array()) return 0;
  const std::vector<Json> rows(value->begin(), value->end());
  const Json& qcfg = farfield::NOTIONAL_QC_DEFAULTS;
  (void)hydrophone_qc::line_heatmaps(rows, QUIET);
  refused_or_done([&] { (void)notional_qc::line_summary(rows, qcfg); });
  refused_or_done([&] { (void)notional_qc::heatmaps(rows, qcfg, {}, QUIET); });
  refused_or_done([&] { (void)notional_qc::bubble_peers(rows); });
  refused_or_done([&] { (void)farfield_depth::calibrate_heights(rows); });
  refused_or_done([&] { (void)farfield_depth::untagged_readings(rows); });
  refused_or_done([&] { (void)farfield_depth::baseline_fired(rows); });
  refused_or_done([&] { (void)farfield_depth::line_depth_summary(rows); });
  farfield_depth::DepthBaseline baseline;
  baseline.heights = farfield_depth::Heights({{"1", 1.0}, {"2", 1.3}});
  baseline.fired = {{"1", {1, 2}}};
  refused_or_done([&] { (void)farfield_depth::line_depth_summary(rows, 0.25, baseline); });
  return 0;
}
