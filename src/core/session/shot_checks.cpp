#include "core/session/shot_checks.h"

#include "core/common/pyfmt.h"
#include "core/config/nav_mask.h"
#include "core/reports/nav_mask_mismatch.h"

namespace qv::monitoring {

namespace {
const Json& general_info(const Json& headers) {
  static const Json empty = Json::object();
  if (!headers.is_object() || headers.empty() || !headers.contains("external")) return empty;
  const Json& ext = headers["external"];
  if (!ext.is_object() || !ext.contains("general_info")) return empty;
  const Json& gi = ext["general_info"];
  return gi.is_object() ? gi : empty;
}
}  // namespace

std::optional<long long> header_mask_id(const Json& headers) {
  const Json& gi = general_info(headers);
  const Json raw = gi.contains("active_string_mask") ? gi["active_string_mask"] : Json("");
  const auto text = nav_mask::normalize_nav_mask_hex(raw);
  if (!text || text->empty()) return std::nullopt;
  return pyfmt::parse_int(*text, 16);
}

ShotCheckOutcome check_shot(QcTally& tally, const std::string& filepath, const Json& headers,
                            const ShotCheckContext& ctx) {
  ShotCheckOutcome out;
  const Json& gi = general_info(headers);
  const std::optional<long long> mask_id = header_mask_id(headers);

  bool partial = false;
  long long partial_source = 0;
  if (mask_id && *mask_id != 0 && !ctx.mask_to_source.empty()) {
    try {
      nav_mask::SourceMasks inverted;
      for (const auto& [mask, source] : ctx.mask_to_source) inverted.emplace_back(source, mask);
      const auto res = nav_mask::resolve_mask(*mask_id, inverted);
      if (res.kind == nav_mask::PARTIAL && res.source_id) {
        partial = true;
        partial_source = *res.source_id;
      }
    } catch (const std::exception&) {
      partial = false;
    }
  }
  if (partial) {
    if (tally.partial_mask_files.insert(filepath).second) {
      ++tally.partial_mask_count;
      out.log.push_back(partial_mask_message(filepath, *mask_id, partial_source));
      out.label_changed = true;
    }
  } else if (line_report_data::check_nav_mask_mismatch(mask_id, &ctx.expected_nav_masks) &&
             tally.nav_mismatch_files.insert(filepath).second) {
    ++tally.nav_mismatch_count;
    out.log.push_back(nav_mismatch_message(filepath, *mask_id));
    out.label_changed = true;
  }

  // Shot-point tracking.
  std::string line;
  if (gi.contains("line_name") && !gi["line_name"].is_null())
    line = pyfmt::strip(gi["line_name"].is_string() ? gi["line_name"].get<std::string>()
                                                    : pyjson::py_str(gi["line_name"]));
  if (line.empty()) line = "UNKNOWN";
  if (!ctx.sp_increment || *ctx.sp_increment == 0.0) return out;
  if (!gi.contains("shot_point_number") || gi["shot_point_number"].is_null()) return out;
  const Json& spj = gi["shot_point_number"];
  double sp;
  if (spj.is_number())
    sp = spj.get<double>();
  else if (auto v = spj.is_string() ? pyfmt::parse_float(pyfmt::strip(spj.get<std::string>()))
                                    : std::nullopt)
    sp = *v;
  else
    return out;

  std::optional<spec_check::SpTrackingState> state;
  if (auto it = tally.sp_tracking.find(line); it != tally.sp_tracking.end()) state = it->second;
  const std::optional<double> previous =
      state ? std::optional<double>(state->last_sp) : std::nullopt;
  if (ctx.preplot) ctx.preplot->note(line, sp);
  auto [next, missed] = spec_check::sp_tracking_step(state, sp, ctx.sp_increment);
  tally.sp_tracking[line] = next;
  if (missed != 0 && ctx.preplot) {
    std::vector<double> unplanned;
    for (double p : next.absent) {
      const auto planned = ctx.preplot->planned(line, p);
      if (planned && !*planned) unplanned.push_back(p);
    }
    if (!unplanned.empty()) {
      missed -= static_cast<long long>(unplanned.size());
      out.log.push_back(not_in_preplot_message(line, unplanned));
    }
  }
  if (missed != 0) {
    tally.missing_shot_count += missed;
    out.log.push_back(missing_shots_message(line, missed, previous, sp));
    out.label_changed = true;
    out.missed = missed;
    out.line = line;
  }
  return out;
}

}  // namespace qv::monitoring
