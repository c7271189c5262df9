// SP Quality's reading of one stored line.
#include "core/reports/line_analysis.h"

namespace qv::spec_check {

LineAnalysis compute_line_analysis(ProjectDatabase& db, const std::string& line,
                                   const SpecCheckConfig& cfg, const GunMap& gun_map,
                                   std::optional<double> sp_increment,
                                   const PlanLookupFor& plan_for) {
  const line_report_data::LineData data = line_report_data::gather_line_data_triggered(db, {line});
  PlannedFn planned;
  if (sp_increment && *sp_increment != 0.0 && plan_for) planned = plan_for(db, data);
  return analyse_line(data.rows(), line, cfg, gun_map, sp_increment, planned);
}

}  // namespace qv::spec_check
