// Far-field engine: everything for one shot of one source in one call.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/qc/farfield.h"
#include "core/qc/farfield_detail.h"

namespace qv::farfield {

using detail::member;

namespace {

[[noreturn]] void refuse(const std::string& why) {
  throw std::invalid_argument("far field not computed: " + why);
}

Json to_json_array(const double* x, std::size_t n) {
  Json::array_t a;
  a.reserve(n);
  for (std::size_t k = 0; k < n; ++k) a.emplace_back(x[k]);
  return Json(std::move(a));
}

Json to_json_array(const std::vector<double>& x) { return to_json_array(x.data(), x.size()); }

bool all_finite(const double* x, std::size_t n) {
  return std::all_of(x, x + n, [](double v) { return std::isfinite(v); });
}

}  // namespace

Json compute_shot(const TraceMap& traces, const std::vector<Cluster>& clusters,
                  const GunDepths& gun_depths, double dt, const Json& cfg,
                  std::optional<long long> source, const LogSink& log) {
  if (clusters.empty()) refuse("the source has no gun cluster");
  if (!(dt > 0.0) || !std::isfinite(dt)) {
    refuse(fmt::format("sample interval {} s", pyfmt::repr_float(dt)));
  }

  // 1-2. The window bounds all the work.
  const double window_ms = detail::required_number(cfg, "window_ms");
  if (!(window_ms > 0.0) || !(window_ms <= MAX_WINDOW_MS)) {
    refuse(fmt::format("window {} ms is not above 0 and at most {} ms",
                       pyfmt::repr_float(window_ms), pyfmt::repr_float(MAX_WINDOW_MS)));
  }
  const long long n_ll = *pyfmt::round_int(window_ms / 1000.0 / dt);
  if (n_ll < 1 || n_ll > MAX_WINDOW_SAMPLES) {
    refuse(fmt::format("a window of {} ms at {} s holds {} samples", pyfmt::repr_float(window_ms),
                       pyfmt::repr_float(dt), n_ll));
  }
  const auto n = static_cast<std::size_t>(n_ll);
  TraceMap win;
  for (const auto& [ch, x] : traces) {
    win.emplace(ch, std::vector<double>(
                        x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min(n, x.size()))));
  }

  const double scale = detail::required_number(cfg, "nfh_scale");
  const double c = detail::required_number(cfg, "sound_speed");
  const double R = detail::required_number(cfg, "reflection");
  if (!std::isfinite(scale) || scale == 0.0) {
    refuse(fmt::format("NFH scale {}", pyfmt::repr_float(scale)));
  }
  if (!std::isfinite(c) || !(c > 0.0))
    refuse(fmt::format("sound speed {} m/s", pyfmt::repr_float(c)));
  if (!std::isfinite(R)) refuse(fmt::format("reflection coefficient {}", pyfmt::repr_float(R)));

  // 3-4. Hydrophone choice and one trace per cluster, exactly n samples.
  const std::vector<int> live = live_channels(win);
  const HydrophoneSelection sel = select_hydrophones(clusters, cfg, live);
  Matrix ct = cluster_traces(win, clusters, scale, sel.chans);
  if (ct.cols() < static_cast<Eigen::Index>(n)) {
    Matrix padded = Matrix::Zero(ct.rows(), static_cast<Eigen::Index>(n));
    padded.leftCols(ct.cols()) = ct;
    ct = std::move(padded);
  }

  // 5-7. Depths with the hydrophone heights as floors, the readings left out
  // for it, and the clusters with no live hydrophone at all.
  const std::vector<double> depths = cluster_depths(clusters, gun_depths, sel.heights);
  std::vector<int> ignored;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    for (int gun : clusters[i].guns()) {
      auto it = gun_depths.find(gun);
      if (it != gun_depths.end() && it->second > 0.0 && it->second <= sel.heights[i]) {
        ignored.push_back(gun);
      }
    }
  }
  std::sort(ignored.begin(), ignored.end());
  const std::set<int> live_set(live.begin(), live.end());
  Json dead = Json::array();
  for (const auto& cl : clusters) {
    const bool any = std::any_of(cl.channels().begin(), cl.channels().end(),
                                 [&](int ch) { return live_set.count(ch) > 0; });
    if (!any) dead.push_back(cluster_key(cl.channels()));
  }
  if (ct.isZero(0.0)) refuse("no cluster's hydrophone carries a signal within the window");

  // 9. The method that runs is the one reported.
  const Json* method_value = member(cfg, "method");
  const bool summation = method_value != nullptr && method_value->is_string() &&
                         method_value->get_ref<const std::string&>() == "summation";
  const std::string method = summation ? "summation" : "notional";
  if (!summation && method_value != nullptr && !method_value->is_null() &&
      !(method_value->is_string() && method_value->get_ref<const std::string&>() == "notional")) {
    detail::emit(log, fmt::format("⚠️ Far field: unknown method {} - computed as \"notional\"",
                                  pyjson::dumps(*method_value)));
  }

  std::vector<double> ff;
  std::optional<NotionalSolution> sol;
  if (summation) {
    ff.assign(n, 0.0);
    for (Eigen::Index i = 0; i < ct.rows(); ++i) {
      for (std::size_t k = 0; k < n; ++k) ff[k] += ct(i, static_cast<Eigen::Index>(k));
    }
  } else {
    sol = notional_solve(ct, clusters, depths, dt, c, R, sel.heights, SOLVE_TAPER_HZ);
    std::string direct = "aligned";
    if (const Json* d = member(cfg, "direct_arrivals"); d != nullptr) {
      if (!d->is_string()) {
        throw std::invalid_argument(fmt::format("direct must be one of {}, not {}",
                                                fmt::join(DIRECT_MODES, ", "), pyjson::dumps(*d)));
      }
      direct = d->get<std::string>();
    }
    ff = far_field(sol->notionals, depths, dt, c, R, direct);
  }
  if (!all_finite(ff.data(), ff.size())) {
    refuse("the signature is not finite (check the traces, depths and gun positions)");
  }
  if (std::all_of(ff.begin(), ff.end(), [](double v) { return v == 0.0; })) {
    refuse("the signature is zero");
  }

  // 10-11. Validation on the notionals, before the polarity step.
  const Json* qc = member(cfg, "notional_qc");
  const Json& block = (qc != nullptr && pyjson::truthy(*qc)) ? *qc : NOTIONAL_QC_DEFAULTS;
  const Json* enabled = member(block, "enabled");
  const Json* check = member(block, "check_validation");
  std::optional<ValidationRecord> validation;
  if (sol && enabled != nullptr && pyjson::truthy(*enabled) &&
      (check == nullptr || pyjson::truthy(*check))) {
    validation = validate_hydrophones(win, sol->notionals, clusters, depths, dt, sel.chans, cfg);
  }

  // 12-14. Polarity, metrics at full rate, then the one stored decimation.
  std::string polarity = "seg";
  if (const Json* p = member(cfg, "polarity"); p != nullptr && p->is_string()) {
    polarity = p->get<std::string>();
  }
  const PolarityResult pol = apply_polarity(ff, polarity);
  const SignatureMetrics metrics =
      signature_metrics(pol.signature, dt, static_cast<double>(n) * dt, depths, c, R);
  const Decimated dec = decimate(pol.signature, dt, OUT_DT_S, TapsMode::automatic);

  // 15-16. Targets for this source and method, checked last.
  const auto targets = targets_for_method(targets_from_config(cfg, source), method);
  const Json metrics_json = metrics.to_json();
  Json checks = Json::array();
  for (const auto& row : check_against(metrics_json, targets)) checks.push_back(row.to_json());

  Json channels = Json::array();
  for (const auto& ch : sel.chans) channels.push_back(ch);
  Json notionals = nullptr;
  if (sol) {
    notionals = Json::array();
    for (Eigen::Index i = 0; i < sol->notionals.rows(); ++i) {
      notionals.push_back(to_json_array(sol->notionals.row(i).data(), n));
    }
  }

  Json result = Json::object();
  result["method"] = method;
  result["far_field"] = to_json_array(dec.signature);
  result["dt_out"] = dec.dt;
  result["metrics"] = metrics_json;
  result["dt_metrics"] = dt;
  result["channels"] = std::move(channels);
  result["nfh_fallback"] = sel.fell_back;
  result["polarity_flipped"] = pol.flipped;
  result["notionals"] = std::move(notionals);
  result["stability"] = sol ? sol->stability.to_json() : Json(nullptr);
  result["validation"] = validation ? validation->to_json() : Json(nullptr);
  result["depths"] = to_json_array(depths);
  result["depths_ignored"] = ignored;
  result["dead_clusters"] = std::move(dead);
  result["checks"] = std::move(checks);
  return result;
}

}  // namespace qv::farfield
