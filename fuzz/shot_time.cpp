// Arbitrary text as a stored shot time, through every reader of header time
// forms: strptime with each pattern, the report data's shot-time reader and
// drift QC's normaliser. A time that reads must come back as a real instant
// that ISO text carries unchanged, and the normaliser's text keeps its shape.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/common/timefmt.h"
#include "core/qc/drift_qc.h"
#include "core/reports/line_report_data.h"

namespace {

constexpr std::string_view FORMATS[] = {
    "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y/%m/%d %H:%M:%S",
    "%d-%m-%Y %H:%M:%S", "%d/%m/%Y %H:%M:%S", "%Y%m%d %H%M%S",
};

void same_instant_again(const qv::timefmt::TimePoint& t) {
  const auto back = qv::timefmt::parse_iso(qv::timefmt::utc_iso(t));
  if (!back || *back != t) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (auto fmt : FORMATS) {
    if (auto t = qv::timefmt::strptime(text, fmt)) same_instant_again(*t);
  }
  if (auto t = qv::line_report_data::_parse_shot_time(qv::Json(text))) same_instant_again(*t);
  const std::string iso = qv::drift_qc::norm_time(std::string_view(text));
  // The normaliser keeps at most 19 characters, with "T" after the date's ten.
  if (!iso.empty() && (iso.size() > 19 || iso[10] != 'T')) std::abort();
  return 0;
}
