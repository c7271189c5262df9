#include "core/app/monitoring_texts.h"

#include <cstdio>
#include <filesystem>

#include "core/common/pyfmt.h"
#include "core/processing/reference_choice.h"

namespace qv::monitoring {

namespace {
constexpr const char* SEP = "   |   ";

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string pad10(const std::string& label) {
  std::string s = label;
  if (s.size() < 10) s.append(10 - s.size(), ' ');
  return s + " : ";
}
}  // namespace

// ---- status line ------------------------------------------------------------------------

std::string status_text(const WorkerStatus& st, const std::optional<GraphsState>& graphs) {
  std::string s =
      "Files: " + std::to_string(st.processed) + SEP + "Masks: " + std::to_string(st.masks.size());
  if (st.probes_hung >= HUNG_PROBE_THRESHOLD)
    s += std::string(SEP) + "⛔ DRIVE HUNG";
  else if (st.fs_degraded)
    s += std::string(SEP) + "⚠ DRIVE STALLED";
  else if (st.unreadable != 0)
    s += std::string(SEP) + "⚠ " + std::to_string(st.unreadable) + " UNREAD";
  if (graphs) {
    if (!graphs->visible)
      s += std::string(SEP) + "📊 HIDDEN";
    else if (!graphs->monitoring)
      s += std::string(SEP) + "📊 STOPPED";
    else {
      s += std::string(SEP) + "📊 ACTIVE";
      if (graphs->full_range) s += " [ALL SHOTS]";
    }
  }
  return s;
}

std::string source_detail(const WorkerStatus& st, const MaskNames& names) {
  std::vector<std::string> parts;
  for (const auto& m : st.masks)
    parts.push_back(mask_display_name(m.mask_id, names) + ": " + std::to_string(m.files) + "f/" +
                    std::to_string(m.channels) + "ch");
  return join(parts, "   ");
}

MaskNames mask_names_for(const std::vector<long long>& ids) {
  MaskNames out;
  for (std::size_t i = 0; i < ids.size(); ++i) out[ids[i]] = "Source " + std::to_string(i + 1);
  return out;
}

std::string mask_display_name(long long mask_id, const MaskNames& names) {
  if (auto it = names.find(mask_id); it != names.end()) return it->second;
  return "Mask " + std::to_string(mask_id);
}

// ---- QC label ------------------------------------------------------------------------------

std::string qc_issues_text(const QcTally& t, const QcLabelExtras& x) {
  std::vector<std::string> parts;
  if (x.journal_mode) parts.push_back("DB: " + pyfmt::upper(*x.journal_mode) + " (not WAL)");
  auto add = [&](const char* name, long long n) {
    if (n != 0) parts.push_back(std::string(name) + ": " + std::to_string(n));
  };
  add("Nav", t.nav_mismatch_count);
  add("Partial", t.partial_mask_count);
  add("Missing", t.missing_shot_count);
  add("Sync", x.sync_fail_count);
  add("Spread", x.spread_fail_count);
  if (x.neighbours_unacknowledged) add("Neighbours", *x.neighbours_unacknowledged);
  if (x.drift_open_events) add("Drift", *x.drift_open_events);
  if (!x.spec_clause.empty()) parts.push_back(x.spec_clause);
  if (parts.empty()) return {};
  return "⚠ " + join(parts, "  ");
}

// ---- feed messages ---------------------------------------------------------------------------

std::string file_name_of(const std::string& path) {
  auto pos = path.find_last_of('/');
#ifdef _WIN32
  auto bs = path.find_last_of('\\');
  if (bs != std::string::npos && (pos == std::string::npos || bs > pos)) pos = bs;
#endif
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string mask_hex4(long long mask_id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04llX", static_cast<unsigned long long>(mask_id));
  return buf;
}

std::string partial_mask_message(const std::string& filepath, long long mask_id,
                                 long long source_id) {
  return "Partial nav mask: " + file_name_of(filepath) + " - mask 0x" + mask_hex4(mask_id) +
         ", source " + std::to_string(source_id) + " fired with sub-arrays switched off";
}

std::string nav_mismatch_message(const std::string& filepath, long long mask_id) {
  return "⚠️ Nav mask mismatch: " + file_name_of(filepath) + " - mask 0x" + mask_hex4(mask_id) +
         " not configured for any source";
}

std::string missing_shots_message(const std::string& line, long long count,
                                  std::optional<double> previous_sp, double sp) {
  return "⚠️ Missing shot(s): line " + line + ", " + std::to_string(count) +
         " shot(s) between SP " + (previous_sp ? pyfmt::format_g(*previous_sp) : "None") + " and " +
         pyfmt::format_g(sp);
}

std::string not_in_preplot_message(const std::string& line, const std::vector<double>& points) {
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < points.size() && i < 6; ++i)
    shown.push_back(pyfmt::format_g(points[i]));
  std::string list = join(shown, ", ");
  if (points.size() > 6) list += " and " + std::to_string(points.size() - 6) + " more";
  return "ℹ️ Not in the preplot: line " + line + ", SP " + list +
         " not recorded - not planned, not counted as missing";
}

// ---- Start ----------------------------------------------------------------------------------

std::optional<StartRefusal> start_refusal(const StartInputs& in) {
  using Reveal = StartRefusal::Reveal;
  if (in.folder.empty() || !in.folder_exists) {
    if (in.automatic)
      return StartRefusal{"🤖 Automatic start not possible: the folder is not there (" +
                              (in.folder.empty() ? std::string("none set") : in.folder) + ")",
                          Reveal::none};
    return StartRefusal{"Please select a valid input folder", Reveal::folder};
  }
  if (in.refnpz.empty() || !in.ref_exists) {
    const std::string label = std::string(reference_choice::ref_label(in.direction));
    if (in.automatic) {
      std::string m = "🤖 Automatic start not possible: no " + label + " reference";
      if (!in.refnpz.empty()) m += " on disk (" + in.refnpz + ")";
      m += " - set one in Reference, or start the line by hand";
      return StartRefusal{m, Reveal::none};
    }
    if (!in.refnpz.empty())
      return StartRefusal{"The " + label + " reference is not on disk:\n" + in.refnpz,
                          Reveal::reference};
    return StartRefusal{"Please set a reference .npz for " + label +
                            ": Reference ▾ → ⋯ → Browse… or Generate from shots…",
                        Reveal::reference};
  }
  if (!(in.end_ms > in.start_ms)) {
    if (in.automatic)
      return StartRefusal{
          "🤖 Automatic start not possible: the autocorrelation window ends before it starts "
          "(Display)",
          Reveal::none};
    return StartRefusal{"Autocorrelation end time must be after start time", Reveal::none};
  }
  return std::nullopt;
}

std::string still_stopping_message(bool automatic) {
  if (automatic) return "🤖 Automatic start not possible: the previous line is still stopping";
  return "The previous line is still stopping - please wait until Stop has finished, then start "
         "again.";
}

SpIncrementQuestion sp_increment_question(const std::vector<double>& sps) {
  const auto suggestion = spec_check::detect_sp_increment(sps);
  SpIncrementQuestion q;
  q.initial = suggestion ? suggestion->interval : 1.0;
  const std::string note = suggestion ? "" : " (not enough data yet - defaulting to 1)";
  q.label = "Detected SP increment" + note +
            ". Confirm or edit the value used for this project's missing-shot detection:";
  return q;
}

std::string sp_increment_set_message(double value) {
  return "SP increment set to " + pyfmt::format_g(value) + " for this project.";
}

std::vector<std::string> start_banner(const BannerInputs& in) {
  std::string rule;
  for (int i = 0; i < 65; ++i) rule += "═";
  std::vector<std::string> out{rule, "Monitoring started"};
  out.push_back(pad10("Folder") + in.folder);
  std::string ref = pad10("Reference") + std::filesystem::path(in.refnpz).filename().string() +
                    " (" + std::string(reference_choice::ref_label(in.direction));
  if (in.ref_shared)
    ref +=
        ", same as " +
        std::string(reference_choice::ref_label(reference_choice::other_direction(in.direction)));
  out.push_back(ref + ")");
  out.push_back(pad10("Sort order") + (in.ascending ? "Ascending" : "Descending"));
  out.push_back(pad10("Window") + pyfmt::format_fixed(in.start_ms, 1) + " – " +
                pyfmt::format_fixed(in.end_ms, 1) + " ms");
  out.push_back(pad10("Active set") + std::to_string(in.active_set));
  out.push_back(pad10("Sources") + std::to_string(in.n_sources));
  out.push_back(pad10("Mode") + (in.light ? "LIGHT (cross-correlation only)" : "Full"));
  out.push_back(pad10("P/B Method") + "Far-Field (Primary: 0-70ms, Bubble: 80-500ms)");
  out.push_back(pad10("Alert") + "±10% deviation from average");
  if (in.db_path) out.push_back(pad10("Project DB") + *in.db_path + " (updating)");
  if (in.npz_dir) out.push_back(pad10("NPZ folder") + *in.npz_dir);
  out.push_back(rule);
  return out;
}

std::string monitoring_status_text(bool light, bool automatic) {
  std::string s = "MONITORING";
  if (light) s += " · LIGHT";
  if (automatic) s += " · AUTO";
  return s;
}

std::string far_field_start_message(const std::string& method, long long n_clusters,
                                    long long n_sources, double window_ms) {
  return "Far field: " + method + " method, " + std::to_string(n_clusters) + " cluster(s) over " +
         std::to_string(n_sources) + " source(s), " + pyfmt::format_g(window_ms) + " ms window";
}

// ---- Stop -----------------------------------------------------------------------------------

std::string stop_took_line(double total_s, const std::vector<StopPhase>& phases) {
  std::vector<std::string> parts;
  for (const auto& p : phases)
    parts.push_back(p.name + " " + pyfmt::format_fixed(p.seconds, 2) + " s");
  return "⏱ Stop took " + pyfmt::format_fixed(total_s, 2) + " s — " + join(parts, " · ");
}

std::string shots_stored_line(long long n, const std::vector<std::string>& lines) {
  return "Project DB: " + std::to_string(n) + " shots stored for " + join(lines, ", ") + ".";
}

}  // namespace qv::monitoring
