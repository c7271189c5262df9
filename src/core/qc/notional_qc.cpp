// Notional QC: signature figures, gun firing, shot checks, the shot record and
// its readers. The line-level readers live in notional_qc_line.cpp.
#include "core/qc/notional_qc.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/qc/farfield_detail.h"
#include "core/qc/hydrophone_qc.h"

namespace qv::notional_qc {

using farfield::detail::member;
using farfield::detail::object_or_empty;
using farfield::detail::present;
using farfield::detail::to_float;
using farfield::detail::value_or_null;
using hydrophone_qc::_parabolic;

namespace {

// Python round() of a quotient used as a sample count.
long long rounded(double x) {
  const auto r = pyfmt::round_int(x);
  if (!r) throw std::invalid_argument(fmt::format("{} samples is not a count", x));
  return *r;
}

std::optional<double> opt_float(const Json* v, std::string_view what) {
  if (!present(v)) return std::nullopt;
  return to_float(*v, what);
}

}  // namespace

// ---- notional signature figures ------------------------------------------------------

Json NotionalFigures::to_json() const {
  auto opt = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  Json j = Json::object();
  j["positive_peak"] = positive_peak;
  j["negative_peak"] = negative_peak;
  j["peak_to_peak"] = peak_to_peak;
  j["rms"] = rms;
  j["energy"] = energy;
  j["first_peak_time"] = first_peak_time;
  j["first_zero_crossing"] = opt(first_zero_crossing);
  j["second_peak_time"] = opt(second_peak_time);
  j["bubble_period"] = opt(bubble_period);
  j["bubble_ratio"] = opt(bubble_ratio);
  return j;
}

std::optional<NotionalFigures> notional_metrics(std::span<const double> q, double dt, double t0) {
  if (!(dt > 0.0) || !std::isfinite(dt)) {
    throw std::invalid_argument(
        fmt::format("notional figures: sample interval {} s", pyfmt::repr_float(dt)));
  }
  const long long i0_ll = std::max(0LL, rounded((t0 - PRE_S) / dt));
  if (i0_ll >= static_cast<long long>(q.size())) return std::nullopt;
  const auto i0 = static_cast<std::size_t>(i0_ll);
  const std::span<const double> x = q.subspan(i0);
  if (std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; })) return std::nullopt;
  const auto n = x.size();
  auto t_of = [&](double k) { return (static_cast<double>(i0) + k) * dt - t0; };

  NotionalFigures f;
  // NaN takes part as NumPy's max, min and sums take it.
  bool any_nan = false;
  double mx = x[0], mn = x[0], sum_sq = 0.0;
  for (double v : x) {
    if (std::isnan(v)) any_nan = true;
    mx = std::max(mx, v);
    mn = std::min(mn, v);
    sum_sq += v * v;
  }
  if (any_nan) mx = mn = std::numeric_limits<double>::quiet_NaN();
  f.positive_peak = mx;
  f.negative_peak = mn;
  f.peak_to_peak = mx - mn;
  f.rms = std::sqrt(sum_sq / static_cast<double>(n));
  f.energy = dt * sum_sq;

  // Primary: the largest magnitude (the first NaN, as numpy.argmax takes it).
  std::vector<double> mag(n);
  for (std::size_t k = 0; k < n; ++k) mag[k] = std::fabs(x[k]);
  std::size_t ip = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (std::isnan(mag[k])) {
      ip = k;
      break;
    }
    if (mag[k] > mag[ip]) ip = k;
  }
  const double sgn = x[ip] > 0.0 ? 1.0 : -1.0;
  const double tp = _parabolic(mag, static_cast<std::ptrdiff_t>(ip));
  f.first_peak_time = t_of(tp);

  // The first return to zero after the primary, on the primary's side.
  for (std::size_t k = 1; ip + k < n; ++k) {
    const double a1 = sgn * x[ip + k];
    if (a1 <= 0.0) {
      const double a0 = sgn * x[ip + k - 1];
      f.first_zero_crossing = t_of(static_cast<double>(ip + k - 1) + a0 / (a0 - a1));
      break;
    }
  }

  // The bubble: the first lobe of the window that reaches half its largest
  // value, which is not always the largest lobe.
  const long long a = static_cast<long long>(ip) + rounded(BUBBLE_SEARCH_S.first / dt);
  const long long b = std::min(static_cast<long long>(n),
                               static_cast<long long>(ip) + rounded(BUBBLE_SEARCH_S.second / dt));
  if (a >= b) return f;
  std::vector<double> seg(static_cast<std::size_t>(b - a));
  for (std::size_t k = 0; k < seg.size(); ++k) seg[k] = sgn * x[static_cast<std::size_t>(a) + k];
  if (std::any_of(seg.begin(), seg.end(), [](double v) { return std::isnan(v); })) return f;
  const double top = *std::max_element(seg.begin(), seg.end());
  if (!(top > 0.0)) return f;
  std::size_t lo = 0;
  while (!(seg[lo] >= BUBBLE_PROMINENCE * top)) ++lo;
  std::size_t hi = lo;
  while (lo > 0 && seg[lo - 1] > 0.0) --lo;
  while (hi + 1 < seg.size() && seg[hi + 1] > 0.0) ++hi;
  const std::size_t k =
      static_cast<std::size_t>(a) + lo +
      static_cast<std::size_t>(std::max_element(seg.begin() + static_cast<std::ptrdiff_t>(lo),
                                                seg.begin() + static_cast<std::ptrdiff_t>(hi) + 1) -
                               (seg.begin() + static_cast<std::ptrdiff_t>(lo)));
  std::vector<double> turned(n);
  for (std::size_t j = 0; j < n; ++j) turned[j] = sgn * x[j];
  const double ts = _parabolic(turned, static_cast<std::ptrdiff_t>(k));
  f.second_peak_time = t_of(ts);
  f.bubble_period = (ts - tp) * dt;
  f.bubble_ratio = std::fabs(x[k]) / std::fabs(x[ip]);
  return f;
}

// ---- gun firing ------------------------------------------------------------------------

std::optional<double> _num(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string() && pyfmt::strip(value.get_ref<const std::string&>()).empty()) {
    return std::nullopt;
  }
  return pyjson::py_float(value);
}

FiringMap firing(const Json& g_fire, const std::vector<Cluster>& clusters) {
  const bool determined = g_fire.is_array() && !g_fire.empty();
  // Gun number -> volume of every gun the controller reports as triggered.
  std::vector<std::pair<long long, std::optional<double>>> triggered;
  if (determined) {
    for (const Json& row : g_fire) {
      const Json* t = member(row, "Triggered");
      const auto flag =
          (t == nullptr || !pyjson::truthy(*t)) ? std::optional<long long>(0) : pyjson::py_int(*t);
      if (!flag || *flag != 1) continue;
      const Json* g = member(row, "GunNumber");
      const auto gun = g != nullptr ? pyjson::py_int(*g) : std::nullopt;
      if (!gun) continue;
      const Json* vol = member(row, "VolumeCuIn");
      const std::optional<double> volume = vol != nullptr ? _num(*vol) : std::nullopt;
      auto it = std::find_if(triggered.begin(), triggered.end(),
                             [&](const auto& e) { return e.first == *gun; });
      if (it != triggered.end()) {
        it->second = volume;
      } else {
        triggered.emplace_back(*gun, volume);
      }
    }
  }

  FiringMap out;
  for (const Cluster& cl : clusters) {
    ClusterFiring f;
    bool any = false, all_volumes = true;
    double total = 0.0;
    for (int gun : cl.guns()) {
      auto it = std::find_if(triggered.begin(), triggered.end(),
                             [&](const auto& e) { return e.first == gun; });
      if (it == triggered.end()) continue;
      any = true;
      if (!it->second || *it->second == 0.0) {
        all_volumes = false;
      } else {
        total += *it->second;
      }
    }
    if (determined) f.fired = any;
    if (any && all_volumes) f.v = total;
    std::string key = farfield::cluster_key(cl.channels());
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == key; });
    if (it != out.end()) {
      it->second = f;
    } else {
      out.emplace_back(std::move(key), f);
    }
  }
  return out;
}

// ---- shot checks -------------------------------------------------------------------------

Json NotionalQcReason::to_json() const {
  Json j = Json::object();
  j["check"] = check;
  j["level"] = level;
  j["value"] = value ? Json(*value) : Json(nullptr);
  j["limit"] = limit ? Json(*limit) : Json(nullptr);
  j["cluster"] = cluster ? Json(*cluster) : Json(nullptr);
  return j;
}

NotionalQcReason _reason(std::string check, std::string level, std::optional<double> value,
                         std::optional<double> limit, std::optional<std::string> cluster) {
  return {std::move(check), std::move(level), value, limit, std::move(cluster)};
}

std::string_view _status(const std::vector<NotionalQcReason>& reasons) {
  auto any = [&](std::string_view level) {
    return std::any_of(reasons.begin(), reasons.end(),
                       [&](const NotionalQcReason& r) { return r.level == level; });
  };
  if (any(FAIL)) return FAIL;
  if (any(WARNING)) return WARNING;
  return PASS;
}

ShotVerdict shot_checks(const Json& stability, const Json& validation, const Json& dead,
                        const Json& qcfg) {
  std::vector<NotionalQcReason> reasons;
  if (dead.is_array()) {
    for (const Json& key : dead) {
      std::optional<std::string> cluster;
      if (key.is_string()) {
        cluster = key.get<std::string>();
      } else if (!key.is_null()) {
        cluster = pyjson::py_str(key);
      }
      reasons.push_back(_reason("no_live_hydrophone", std::string(FAIL), std::nullopt, std::nullopt,
                                std::move(cluster)));
    }
  }

  if (pyjson::truthy(stability) && stability.is_object()) {
    const auto n_unknowns = opt_float(member(stability, "n_unknowns"), "stability: n_unknowns");
    const auto rank_min = opt_float(member(stability, "rank_min"), "stability: rank_min");
    if (n_unknowns && rank_min && *rank_min < *n_unknowns) {
      reasons.push_back(_reason("rank_deficient", std::string(FAIL), rank_min, n_unknowns));
    }
    const auto cond_max = opt_float(member(stability, "cond_max"), "stability: cond_max");
    if (cond_max && *cond_max > COND_LIMIT) {
      reasons.push_back(_reason("condition", std::string(FAIL), cond_max, COND_LIMIT));
    }
  }

  const Json* check = member(qcfg, "check_validation");
  if (check == nullptr || pyjson::truthy(*check)) {
    const Json* clusters = member(validation, "clusters");
    if (clusters != nullptr && clusters->is_object()) {
      for (const auto& [key, entry] : clusters->items()) {
        const auto corr = opt_float(member(entry, "corr"), "validation: corr");
        if (!corr) continue;
        const Json* fail_at = member(qcfg, "val_corr_fail");
        const Json* warn_at = member(qcfg, "val_corr_warn");
        if (fail_at == nullptr || warn_at == nullptr) {
          throw std::invalid_argument(
              "the notional QC settings lack the validation limits val_corr_warn and "
              "val_corr_fail");
        }
        const double fail_limit = to_float(*fail_at, "notional_qc: val_corr_fail");
        if (*corr < fail_limit) {
          reasons.push_back(_reason("validation_corr", std::string(FAIL), corr, fail_limit, key));
          continue;
        }
        const double warn_limit = to_float(*warn_at, "notional_qc: val_corr_warn");
        if (*corr < warn_limit) {
          reasons.push_back(
              _reason("validation_corr", std::string(WARNING), corr, warn_limit, key));
        }
      }
    }
  }
  const std::string_view status = _status(reasons);
  return {status, std::move(reasons)};
}

// ---- the shot record and its readers ----------------------------------------------------

Json shot_record(const Json& res, const std::vector<Cluster>& clusters, const Json& g_fire,
                 double dt, const Json& cfg) {
  const Json* block = member(cfg, "notional_qc");
  const Json& qcfg =
      (block != nullptr && pyjson::truthy(*block)) ? *block : farfield::NOTIONAL_QC_DEFAULTS;
  const Json* notionals = member(res, "notionals");
  if (notionals != nullptr && notionals->is_null()) notionals = nullptr;
  const FiringMap fire = firing(g_fire, clusters);
  const Json* depths = member(res, "depths");
  if (depths != nullptr && !depths->is_array()) depths = nullptr;

  Json entries = Json::object();
  for (std::size_t j = 0; j < clusters.size(); ++j) {
    const std::string key = farfield::cluster_key(clusters[j].channels());
    Json entry = Json::object();
    if (notionals != nullptr) {
      if (!notionals->is_array() || j >= notionals->size() || !(*notionals)[j].is_array()) {
        throw std::invalid_argument(
            fmt::format("notional QC: no notional signature for cluster {}", key));
      }
      const Json& row = (*notionals)[j];
      std::vector<double> q;
      q.reserve(row.size());
      for (const Json& v : row) q.push_back(to_float(v, "notional sample"));
      if (const auto figures = notional_metrics(q, dt)) entry = figures->to_json();
    }
    entry["g"] = clusters[j].guns();
    const ClusterFiring& f = std::find_if(fire.begin(), fire.end(), [&](const auto& e) {
                               return e.first == key;
                             })->second;
    entry["fired"] = f.fired ? Json(*f.fired) : Json(nullptr);
    entry["v"] = f.v ? Json(*f.v) : Json(nullptr);
    if (depths != nullptr && j < depths->size()) {
      entry["z"] = to_float((*depths)[j], "notional QC: cluster depth");
    }
    entries[key] = std::move(entry);
  }

  auto value_of = [&](const char* key) -> const Json& { return value_or_null(res, key); };
  const ShotVerdict verdict =
      shot_checks(value_of("stability"), value_of("validation"), value_of("dead_clusters"), qcfg);
  Json reasons = Json::array();
  for (const auto& r : verdict.reasons) reasons.push_back(r.to_json());

  Json record = Json::object();
  record["status"] = std::string(verdict.status);
  record["reasons"] = std::move(reasons);
  record["stability"] = value_of("stability");
  record["validation"] = value_of("validation");
  record["clusters"] = std::move(entries);
  record["source_time_method"] = std::string(farfield::SOURCE_TIME_METHOD);
  record["limits"] = qcfg;
  return record;
}

const Json& _nq(const Json& row) { return object_or_empty(member(row, "notional_qc")); }

std::vector<NotionalQcReason> shot_reasons(const Json& row, const Json& qcfg) {
  const Json& nq = _nq(row);
  Json dead = Json::array();
  if (const Json* stored = member(nq, "reasons"); stored != nullptr && stored->is_array()) {
    for (const Json& r : *stored) {
      const Json* check = member(r, "check");
      if (check == nullptr || *check != "no_live_hydrophone") continue;
      const Json* cluster = member(r, "cluster");
      dead.push_back(cluster != nullptr ? *cluster : Json(nullptr));
    }
  }
  return shot_checks(value_or_null(nq, "stability"), value_or_null(nq, "validation"), dead, qcfg)
      .reasons;
}

bool is_failed(const Json& row, const Json& qcfg) {
  const Json& nq = _nq(row);
  if (qcfg.is_null()) {
    const Json* status = member(nq, "status");
    return status != nullptr && *status == FAIL;
  }
  if (nq.empty()) return false;
  return _status(shot_reasons(row, qcfg)) == FAIL;
}

}  // namespace qv::notional_qc
