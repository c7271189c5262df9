// Hydrophone QC: settings, one hydrophone's figures and the shot record. The
// line heat maps live in hydrophone_qc_heatmaps.cpp.
#include "core/qc/hydrophone_qc.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/qc/farfield_detail.h"

namespace qv::hydrophone_qc {

using farfield::detail::member;

namespace {

// Python's `if not record.get("active", True)`.
bool is_active(const Json& record) {
  const Json* a = member(record, "active");
  return a == nullptr || pyjson::truthy(*a);
}

// A stored list that may be absent, null or empty; anything else must be a list.
const Json* list_member(const Json& obj, std::string_view key, std::string_view what) {
  const Json* v = member(obj, key);
  if (v == nullptr || !pyjson::truthy(*v)) return nullptr;
  if (!v->is_array() && !v->is_object()) {
    throw std::invalid_argument(fmt::format("{} is not a list: {}", what, pyjson::dumps(*v)));
  }
  return v;
}

// numpy.nan_to_num: NaN -> 0, +-inf -> the largest finite value of that sign.
double finite_sample(double v) {
  if (std::isnan(v)) return 0.0;
  if (std::isinf(v)) {
    return v > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
  }
  return v;
}

// Python int() of a quotient: truncation toward zero, clamped so that a
// window far past any trace stays a number.
long long truncated_index(double x) {
  if (std::isnan(x)) return 0;
  constexpr double LIMIT = 4.0e18;
  return static_cast<long long>(std::trunc(std::clamp(x, -LIMIT, LIMIT)));
}

std::size_t first_argmax(std::span<const double> v) {
  return static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

// Centred running mean of k samples, samples outside counting as 0
// (numpy.convolve(work, ones(k) / k, "same")), for the indices from..end only.
std::vector<double> running_mean(const std::vector<double>& work, std::size_t k, std::size_t from) {
  const std::size_t n = work.size();
  std::vector<double> sm(n, 0.0);
  if (k <= 1) {
    std::copy(work.begin(), work.end(), sm.begin());
    return sm;
  }
  // Extended precision keeps the prefix differences as exact as a direct sum.
  std::vector<long double> prefix(n + 1, 0.0L);
  for (std::size_t j = 0; j < n; ++j) prefix[j + 1] = prefix[j] + work[j];
  const auto half = static_cast<long long>(k / 2);
  const double inv = 1.0 / static_cast<double>(k);
  for (std::size_t i = from; i < n; ++i) {
    const long long lo = std::max(0LL, static_cast<long long>(i) - half);
    const long long hi = std::min(static_cast<long long>(n),
                                  static_cast<long long>(i) - half + static_cast<long long>(k));
    const long double sum =
        hi > lo ? prefix[static_cast<std::size_t>(hi)] - prefix[static_cast<std::size_t>(lo)]
                : 0.0L;
    sm[i] = inv * static_cast<double>(sum);
  }
  return sm;
}

}  // namespace

std::optional<std::size_t> metric_index(std::string_view metric) {
  for (std::size_t k = 0; k < METRICS.size(); ++k) {
    if (METRICS[k] == metric) return k;
  }
  return std::nullopt;
}

// ---- settings ----------------------------------------------------------------------

Json BbtPickWindow::to_json() const {
  Json j = Json::object();
  j["start_ms"] = start_ms;
  j["end_ms"] = end_ms;
  j["min_sep_ms"] = min_sep_ms;
  j["polarity"] = polarity;
  return j;
}

double HydrophoneQcConfig::scale(std::string_view metric) const {
  const auto k = metric_index(metric);
  if (!k) throw std::out_of_range("'" + std::string(metric) + "' is not a hydrophone QC metric");
  return scale_pct[*k];
}

Json HydrophoneQcConfig::to_json() const {
  Json scales = Json::object();
  for (std::size_t k = 0; k < METRICS.size(); ++k) scales[std::string(METRICS[k])] = scale_pct[k];
  Json j = Json::object();
  j["enabled"] = enabled;
  j["channel_set"] = channel_set ? Json(*channel_set) : Json(nullptr);
  j["scale_pct"] = std::move(scales);
  return j;
}

std::optional<double> _finite(const Json& v) {
  const auto x = pyjson::py_float(v);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

BbtPickWindow window_config(const Json& stored) {
  BbtPickWindow w = WINDOW_DEFAULTS;
  if (stored.is_object()) {
    for (auto [key, field] : {std::pair{"start_ms", &w.start_ms}, std::pair{"end_ms", &w.end_ms},
                              std::pair{"min_sep_ms", &w.min_sep_ms}}) {
      if (const Json* v = member(stored, key)) {
        if (const auto x = _finite(*v); x && *x >= 0.0) *field = *x;
      }
    }
    if (const Json* p = member(stored, "polarity"); p != nullptr && p->is_string()) {
      const auto& text = p->get_ref<const std::string&>();
      if (std::find(POLARITIES.begin(), POLARITIES.end(), text) != POLARITIES.end()) {
        w.polarity = text;
      }
    }
  }
  if (w.end_ms <= w.start_ms) {
    w.start_ms = WINDOW_DEFAULTS.start_ms;
    w.end_ms = WINDOW_DEFAULTS.end_ms;
  }
  if (w.min_sep_ms <= 0.0) w.min_sep_ms = WINDOW_DEFAULTS.min_sep_ms;
  return w;
}

double stack_window_ms(const Json& window, const Json& record_ms) {
  double ms = window_config(window).end_ms;
  if (!record_ms.is_null()) {
    const double rec = pyjson::py_float(record_ms).value_or(0.0);
    if (rec > 0.0) ms = std::min(ms, rec);
  }
  return ms;
}

HydrophoneQcConfig merged_config(const Json& stored) {
  HydrophoneQcConfig cfg = DEFAULT_CONFIG;
  if (!stored.is_object()) return cfg;
  if (const Json* e = member(stored, "enabled")) cfg.enabled = pyjson::truthy(*e);
  if (const Json* cs = member(stored, "channel_set");
      cs != nullptr && !cs->is_null() &&
      !(cs->is_string() && cs->get_ref<const std::string&>().empty())) {
    cfg.channel_set = pyjson::py_int(*cs);
  }
  if (const Json* sp = member(stored, "scale_pct"); sp != nullptr && sp->is_object()) {
    for (std::size_t k = 0; k < METRICS.size(); ++k) {
      if (const Json* v = member(*sp, METRICS[k])) {
        if (const auto x = _finite(*v); x && *x > 0.0) cfg.scale_pct[k] = *x;
      }
    }
  }
  return cfg;
}

// ---- one hydrophone ------------------------------------------------------------------

std::vector<double> polarity_work(std::span<const double> trace, std::string_view polarity,
                                  std::size_t i0, std::size_t i1) {
  std::vector<double> out(trace.begin(), trace.end());
  if (polarity == "positive") return out;
  if (polarity == "auto") {
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    bool any = false;
    for (std::size_t i = i0; i < std::min(i1, trace.size()); ++i) {
      if (std::isnan(trace[i])) continue;
      hi = std::max(hi, trace[i]);
      lo = std::min(lo, trace[i]);
      any = true;
    }
    if (any && hi >= -lo) return out;
  }
  for (double& v : out) v = -v;
  return out;
}

double _parabolic(std::span<const double> y, std::ptrdiff_t i) {
  const auto n = static_cast<std::ptrdiff_t>(y.size());
  if (i > 0 && i < n - 1) {
    const double y0 = y[static_cast<std::size_t>(i - 1)];
    const double y1 = y[static_cast<std::size_t>(i)];
    const double y2 = y[static_cast<std::size_t>(i + 1)];
    const double den = y0 - 2.0 * y1 + y2;
    if (den == 0.0) return static_cast<double>(i);
    return static_cast<double>(i) + 0.5 * (y0 - y2) / den;
  }
  return static_cast<double>(i);
}

std::optional<HydrophoneMetrics> trace_metrics(std::span<const double> trace, double dt_ms,
                                               const BbtPickWindow& window) {
  if (!(dt_ms > 0.0)) return std::nullopt;
  const auto n = static_cast<long long>(trace.size());
  const long long i0 = std::max(0LL, truncated_index(window.start_ms / dt_ms));
  const long long i1 = std::min(n, truncated_index(window.end_ms / dt_ms));
  if (i1 - i0 < static_cast<long long>(MIN_SAMPLES)) return std::nullopt;

  std::vector<double> seg(static_cast<std::size_t>(i1 - i0));
  for (std::size_t k = 0; k < seg.size(); ++k) {
    seg[k] = finite_sample(trace[static_cast<std::size_t>(i0) + k]);
  }
  const auto [mn, mx] = std::minmax_element(seg.begin(), seg.end());
  if (*mn == *mx) return std::nullopt;

  HydrophoneMetrics m;
  m.peak_to_peak = *mx - *mn;
  m.zero_to_peak = std::max(std::fabs(*mn), std::fabs(*mx));

  const std::vector<double> work = polarity_work(seg, window.polarity, 0, seg.size());
  const std::size_t ip = first_argmax(work);
  const double tp = _parabolic(work, static_cast<std::ptrdiff_t>(ip));
  m.primary_ms = (static_cast<double>(i0) + tp) * dt_ms;

  // The bubble search never starts closer than 2 samples after the primary.
  const long long sep = std::max(2LL, truncated_index(window.min_sep_ms / dt_ms));
  const long long a_ll = static_cast<long long>(ip) + sep;
  if (a_ll >= static_cast<long long>(work.size()) - 2) return m;
  const auto a = static_cast<std::size_t>(a_ll);

  // Smoothed over 1 ms so that a ragged crest is one peak.
  const long long k_ms = std::max(1LL, pyfmt::round_int(1.0 / dt_ms).value_or(1));
  const std::vector<double> sm = running_mean(work, static_cast<std::size_t>(k_ms), a - 1);
  const std::span<const double> rest(sm.data() + a, sm.size() - a);
  const double top = *std::max_element(rest.begin(), rest.end());
  if (!(top > 0.0)) return m;

  const double level = BUBBLE_PROMINENCE * top;
  std::size_t lo = 0;
  while (!(rest[lo] >= level)) ++lo;
  std::size_t hi = lo;
  while (hi + 1 < rest.size() && rest[hi + 1] >= level) ++hi;
  const std::size_t k = a + lo + first_argmax(rest.subspan(lo, hi - lo + 1));
  m.bubble_period_ms = (_parabolic(sm, static_cast<std::ptrdiff_t>(k)) - tp) * dt_ms;
  return m;
}

// ---- the shot record ------------------------------------------------------------------

HydrophoneList hydrophones_for_source(const Json& scfg) {
  std::map<int, std::set<int>> by_channel;
  const Json* subarrays = list_member(scfg, "subarrays", "subarrays");
  if (subarrays != nullptr && subarrays->is_object()) {
    for (const auto& [sid, sub] : subarrays->items()) {
      (void)sid;
      if (!is_active(sub)) continue;
      const Json* guns = list_member(sub, "guns", "guns");
      if (guns == nullptr || !guns->is_object()) continue;
      for (const auto& [gid, gun] : guns->items()) {
        if (!is_active(gun)) continue;
        const auto gun_id = pyjson::py_int(Json(gid));
        if (!gun_id || *gun_id < std::numeric_limits<int>::min() ||
            *gun_id > std::numeric_limits<int>::max()) {
          throw std::invalid_argument(fmt::format("gun id {} is not a whole number", gid));
        }
        const Json* channels = list_member(gun, "nfh_channels", "nfh_channels");
        if (channels == nullptr) continue;
        if (!channels->is_array()) {
          throw std::invalid_argument("nfh_channels is not a list: " + pyjson::dumps(*channels));
        }
        for (const Json& entry : *channels) {
          const auto ch = pyjson::py_int(entry);
          if (!ch || *ch <= 0 || *ch > std::numeric_limits<int>::max()) continue;
          by_channel[static_cast<int>(*ch)].insert(static_cast<int>(*gun_id));
        }
      }
    }
  }
  HydrophoneList out;
  out.reserve(by_channel.size());
  for (const auto& [ch, guns] : by_channel) {
    out.push_back({ch, std::vector<int>(guns.begin(), guns.end())});
  }
  return out;
}

Json shot_record(const TraceMap& traces, const HydrophoneList& hydrophones, double dt_ms,
                 const Json& window) {
  return shot_record(traces, hydrophones, dt_ms, window_config(window));
}

Json shot_record(const TraceMap& traces, const HydrophoneList& hydrophones, double dt_ms,
                 const BbtPickWindow& window) {
  const BbtPickWindow w = window_config(window.to_json());
  Json ch = Json::object();
  Json guns = Json::object();
  for (const auto& h : hydrophones) {
    std::optional<HydrophoneMetrics> m;
    if (auto it = traces.find(h.channel); it != traces.end()) {
      m = trace_metrics(it->second, dt_ms, w);
    }
    Json figures = Json::array();
    if (m) {
      figures.push_back(pyfmt::round_to(m->peak_to_peak, 6));
      figures.push_back(pyfmt::round_to(m->zero_to_peak, 6));
      figures.push_back(m->bubble_period_ms ? Json(pyfmt::round_to(*m->bubble_period_ms, 6))
                                            : Json(nullptr));
    } else {
      figures = Json::array({nullptr, nullptr, nullptr});
    }
    const std::string key = std::to_string(h.channel);
    ch[key] = std::move(figures);
    guns[key] = h.guns;
  }
  Json record = Json::object();
  record["w"] = Json::array({w.start_ms, w.end_ms, w.min_sep_ms, w.polarity});
  record["dt"] = dt_ms;
  record["ch"] = std::move(ch);
  record["guns"] = std::move(guns);
  return record;
}

}  // namespace qv::hydrophone_qc
