#include "core/session/far_field_summary.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/common/pyfmt.h"
#include "core/db/project_db.h"
#include "core/db/project_db_schema.h"
#include "core/qc/farfield.h"
#include "core/qc/notional_qc.h"

namespace qv::monitoring {

namespace {
struct Label {
  const char* label;
  const char* unit;
};
const std::map<std::string, Label>& labels() {
  static const std::map<std::string, Label> m = {
      {"peak_to_peak", {"peak-to-peak", "bar·m"}},
      {"zero_to_peak", {"zero-to-peak", "bar·m"}},
      {"rms_2s", {"RMS (2 s)", "bar·m"}},
      {"peak_freq_hz", {"peak frequency", "Hz"}},
      {"bw_3db_hz", {"−3 dB bandwidth", "Hz"}},
      {"bw_6db_hz", {"−6 dB bandwidth", "Hz"}},
      {"band_max_db", {"10–70 Hz maximum", "dB"}},
      {"band_mean_db", {"10–70 Hz average", "dB"}},
      {"band_ripple_db", {"10–70 Hz ripple", "dB"}},
      {"notch_hz", {"ghost notch", "Hz"}},
  };
  return m;
}

std::string rstrip_blanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string target_text(double value, double tol, bool percent) {
  return " | target " + pyfmt::format_g(value) + " ±" + pyfmt::format_g(tol) +
         (percent ? " %" : "");
}
}  // namespace

Json far_field_row_json(const FarFieldRecord& rec) {
  Json j = Json::object();
  j["line_name"] = rec.line_name;
  j["shot_point"] = rec.shot_point;
  j["source_number"] = rec.source_number;
  j["source_id"] = rec.source_id ? Json(*rec.source_id) : Json();
  j["method"] = rec.method ? Json(*rec.method) : Json();
  for (std::size_t i = 0; i < project_db::FF_METRIC_COLUMNS.size() && i < rec.metrics.size(); ++i)
    j[std::string(project_db::FF_METRIC_COLUMNS[i])] =
        rec.metrics[i] ? Json(*rec.metrics[i]) : Json();
  j["cluster_qc"] = rec.cluster_qc;
  j["notional_qc"] = rec.notional_qc;
  return j;
}

std::optional<std::string> far_field_metric_line(const std::string& metric,
                                                 const MetricFigures& f) {
  if (!f.median && !f.target_value) return std::nullopt;
  const auto it = labels().find(metric);
  const std::string label = it != labels().end() ? it->second.label : metric;
  const std::string unit = it != labels().end() ? it->second.unit : "";
  if (!f.median)
    return "     " + label + " — not measured on this line" +
           target_text(*f.target_value, f.target_tol, f.target_percent);
  std::string line =
      rstrip_blanks("     " + label + " " + pyfmt::format_fixed(*f.median, 2) + " " + unit);
  if (f.target_value) {
    const double value = *f.target_value;
    const bool relative = f.target_percent && value != 0.0;
    const double dev = relative ? (*f.median - value) / value * 100.0 : *f.median - value;
    const std::string dev_unit = relative ? "%" : unit;
    const char* verdict =
        std::abs(dev) <= f.target_tol ? " within tolerance" : " OUTSIDE tolerance";
    line += rstrip_blanks(target_text(value, f.target_tol, f.target_percent) + " → " +
                          pyfmt::format_fixed_signed(dev, 1) + " " + dev_unit + verdict);
  }
  if (metric == "notch_hz" && !f.expected_notch.empty()) {
    std::vector<double> sorted = f.expected_notch;
    std::sort(sorted.begin(), sorted.end());
    line += " | looked near " + pyfmt::format_fixed(sorted[sorted.size() / 2], 1) + " Hz";
  }
  return line;
}

void far_field_summary(const std::vector<std::string>& line_names, const Json& stored,
                       const std::function<std::vector<Json>(const std::string&)>& rows_of,
                       const std::function<void(const std::string&)>& log) {
  if (line_names.empty()) return;
  const Json cfg = farfield::merged_config(stored);
  if (!(cfg.contains("enabled") && pyjson::truthy(cfg["enabled"]))) return;
  for (const std::string& line : line_names) {
    std::vector<Json> rows = rows_of(line);
    if (rows.empty()) continue;
    const Json qcfg = cfg.contains("notional_qc") && pyjson::truthy(cfg["notional_qc"])
                          ? cfg["notional_qc"]
                          : farfield::NOTIONAL_QC_DEFAULTS;
    std::map<long long, notional_qc::NotionalQcSourceSummary> nq;
    try {
      nq = notional_qc::line_summary(rows, qcfg);
    } catch (const std::exception&) {
      nq.clear();
    }
    for (const auto& entry : nq) {
      const long long key = entry.first;
      const auto& s = entry.second;
      auto count = [&](const char* name) {
        for (const auto& [n, c] : s.counts)
          if (n == name) return c;
        return 0;
      };
      std::string m =
          "🔊 Notional QC, line " + line + " — " +
          (s.source_id ? "source " + std::to_string(*s.source_id) : "mask " + std::to_string(key)) +
          ": " + std::to_string(count("PASS")) + " PASS, " + std::to_string(count("WARNING")) +
          " WARNING, " + std::to_string(count("FAIL")) + " FAIL";
      if (!s.reasons.empty()) {
        auto reasons = s.reasons;
        std::sort(reasons.begin(), reasons.end());
        std::vector<std::string> parts;
        for (const auto& [r, c] : reasons) parts.push_back(r + " " + std::to_string(c));
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? ", " : "") + parts[i];
        m += " (" + joined + ")";
      }
      log(m);
    }
    const bool exclude = !qcfg.contains("exclude_failed") || pyjson::truthy(qcfg["exclude_failed"]);
    if (exclude) {
      std::vector<Json> kept;
      for (const Json& r : rows)
        if (!notional_qc::is_failed(r, qcfg)) kept.push_back(r);
      if (!kept.empty()) rows = std::move(kept);
    }
    std::map<long long, std::optional<long long>> source_ids;
    std::map<long long, std::vector<double>> expected;
    std::string method = "notional";
    for (const Json& r : rows) {
      const long long sn = r["source_number"].get<long long>();
      if (!source_ids.contains(sn))
        source_ids[sn] = r["source_id"].is_number() ? std::optional(r["source_id"].get<long long>())
                                                    : std::nullopt;
      if (r.contains("method") && r["method"] == "summation") method = "summation";
      if (r.contains("notch_expected_hz") && r["notch_expected_hz"].is_number())
        expected[sn].push_back(r["notch_expected_hz"].get<double>());
    }
    std::map<long long, std::vector<farfield::Target>> targets;
    for (const auto& [sn, sid] : source_ids)
      targets[sn] = farfield::targets_for_method(farfield::targets_from_config(cfg, sid), method);
    const auto summary = farfield::line_summary(rows, targets, false);
    const auto metrics = farfield::reported_metrics(cfg);
    for (const auto& [sn, s] : summary) {
      const auto sid = source_ids.contains(sn) ? source_ids[sn] : std::nullopt;
      log("🔊 Far field, line " + line + " — " +
          (sid ? "source " + std::to_string(*sid) : "mask " + std::to_string(sn)) + ": " +
          std::to_string(s.n_shots) + " shot(s), " + method);
      for (const std::string& name : metrics) {
        MetricFigures f;
        for (const auto& [mn, ms] : s.metrics)
          if (mn == name) f.median = ms.median;
        for (const auto& t : targets[sn])
          if (t.name() == name) {
            f.target_value = t.value();
            f.target_tol = t.tol();
            f.target_percent = t.percent();
          }
        if (name == "notch_hz") f.expected_notch = expected[sn];
        if (auto l = far_field_metric_line(name, f)) log(*l);
      }
    }
  }
}

void log_far_field_summary(ProjectDatabase& db, const std::vector<std::string>& line_names,
                           const std::function<void(const std::string&)>& log) {
  if (line_names.empty()) return;
  far_field_summary(
      line_names, db.get_setting("far_field", Json()),
      [&db](const std::string& line) {
        std::vector<Json> rows;
        for (const auto& rec : db.far_field_rows({line})) rows.push_back(far_field_row_json(rec));
        return rows;
      },
      log);
}

}  // namespace qv::monitoring
