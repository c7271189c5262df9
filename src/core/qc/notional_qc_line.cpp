// Notional QC over a line's stored far-field rows: bubble peers, statuses, the
// per-source summary and the heat maps.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "core/common/pyfmt.h"
#include "core/qc/farfield_detail.h"
#include "core/qc/notional_qc.h"

namespace qv::notional_qc {

using farfield::detail::member;
using farfield::detail::object_or_empty;
using farfield::detail::present;
using farfield::detail::to_float;
using farfield::detail::to_int;
using farfield::detail::value_or_null;

namespace {

const Json& clusters_of(const Json& nq) { return object_or_empty(member(nq, "clusters")); }

bool is_false(const Json* v) { return v != nullptr && v->is_boolean() && !v->get<bool>(); }

void count(Tally& tally, const std::string& name) {
  auto it =
      std::find_if(tally.begin(), tally.end(), [&](const auto& e) { return e.first == name; });
  if (it != tally.end()) {
    ++it->second;
  } else {
    tally.emplace_back(name, 1);
  }
}

// A row's source number; throws when it is missing or not a whole number.
long long source_of(const Json& row) {
  const Json* v = member(row, "source_number");
  if (v == nullptr) throw std::invalid_argument("a far-field row lacks its source_number");
  return to_int(*v, "source_number");
}

double shot_point_of(const Json& row) {
  const Json* v = member(row, "shot_point");
  if (v == nullptr) throw std::invalid_argument("a far-field row lacks its shot_point");
  return to_float(*v, "shot_point");
}

std::optional<long long> source_id_of(const Json& row) {
  const Json* v = member(row, "source_id");
  if (!present(v)) return std::nullopt;
  return pyjson::py_int(*v);
}

std::optional<double> smallest(const std::vector<Json>& values, bool largest) {
  std::optional<double> best;
  for (const Json& v : values) {
    if (v.is_null()) continue;
    const double x = to_float(v, "validation figure");
    if (!best || (largest ? x > *best : x < *best)) best = x;
  }
  return best;
}

}  // namespace

// ---- small readers ----------------------------------------------------------------------

std::pair<double, long long> _rid(const Json& row) { return {shot_point_of(row), source_of(row)}; }

std::optional<double> _median(const std::vector<Json>& values) {
  std::vector<double> x;
  x.reserve(values.size());
  for (const Json& v : values) {
    if (!v.is_null()) x.push_back(to_float(v, "median value"));
  }
  if (x.empty()) return std::nullopt;
  return pyfmt::median(std::move(x));
}

std::optional<long long> _peer_key(const Json& cluster) {
  const Json* v = member(cluster, "v");
  if (!present(v)) return std::nullopt;
  const double volume = to_float(*v, "fired volume");
  const auto key = pyfmt::round_int(volume);
  if (!key) throw std::invalid_argument(fmt::format("fired volume {} is not a number", volume));
  return key;
}

// ---- bubble peers and statuses ------------------------------------------------------------

namespace {

// Whether each row fails under `qcfg` (as stored when it is null): judged
// once for all the figures of a call.
std::vector<char> failed_rows(const std::vector<Json>& rows, const Json& qcfg) {
  std::vector<char> failed;
  failed.reserve(rows.size());
  for (const Json& row : rows) failed.push_back(is_failed(row, qcfg) ? 1 : 0);
  return failed;
}

PeerMap peers_of(const std::vector<Json>& rows, const std::vector<char>& failed) {
  std::vector<std::pair<long long, std::vector<Json>>> by_v;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (failed[r]) continue;
    for (const auto& [key, cl] : clusters_of(_nq(rows[r])).items()) {
      (void)key;
      const auto k = _peer_key(cl);
      if (!k || is_false(member(cl, "fired"))) continue;
      const Json* period = member(cl, "bubble_period");
      if (!present(period)) continue;
      auto it =
          std::find_if(by_v.begin(), by_v.end(), [&](const auto& e) { return e.first == *k; });
      if (it == by_v.end()) it = by_v.insert(by_v.end(), {*k, {}});
      it->second.push_back(*period);
    }
  }
  PeerMap out;
  out.reserve(by_v.size());
  for (const auto& [k, periods] : by_v) out.emplace_back(k, *_median(periods));
  return out;
}

using OwnMedians = std::map<std::pair<long long, std::string>, double>;

OwnMedians own_medians_of(const std::vector<Json>& rows, const std::vector<char>& failed,
                          std::string_view field) {
  std::map<std::pair<long long, std::string>, std::vector<double>> lists;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (failed[r]) continue;
    const Json& cls = clusters_of(_nq(rows[r]));
    if (cls.empty()) continue;
    const long long src = source_of(rows[r]);
    for (const auto& [key, cl] : cls.items()) {
      if (is_false(member(cl, "fired"))) continue;
      const Json* v = member(cl, field);
      if (!present(v)) continue;
      lists[{src, key}].push_back(to_float(*v, field));
    }
  }
  OwnMedians out;
  for (auto& [k, values] : lists) out.emplace(k, pyfmt::median(std::move(values)));
  return out;
}

}  // namespace

PeerMap bubble_peers(const std::vector<Json>& rows, const Json& qcfg) {
  return peers_of(rows, failed_rows(rows, qcfg));
}

std::vector<NotionalQcShotStatus> line_statuses(const std::vector<Json>& rows, const Json& qcfg) {
  std::vector<NotionalQcShotStatus> out;
  for (const Json& row : rows) {
    if (_nq(row).empty()) continue;
    NotionalQcShotStatus s;
    std::tie(s.shot_point, s.source_number) = _rid(row);
    s.reasons = shot_reasons(row, qcfg);
    s.status = _status(s.reasons);
    out.push_back(std::move(s));
  }
  return out;
}

// ---- line summary -----------------------------------------------------------------------

namespace {

// A row's place in a report: statuses are matched by line, shot point and source.
using RowKey = std::tuple<std::string, double, long long>;

RowKey row_key(const Json& row) {
  const Json* line = member(row, "line_name");
  std::string name;
  if (present(line)) name = line->is_string() ? line->get<std::string>() : pyjson::py_str(*line);
  const auto [sp, src] = _rid(row);
  return {std::move(name), sp, src};
}

struct ClusterAcc {
  std::string key;
  Json guns;
  int n = 0;
  std::vector<Json> ratio, vcorr, vnrms;
  int not_fired = 0;
  Tally flags;
  std::vector<std::pair<long long, int>> vols;  // first counted first
};

NotionalQcClusterSummary finish(ClusterAcc& acc) {
  NotionalQcClusterSummary s;
  s.guns = std::move(acc.guns);
  s.n = acc.n;
  s.not_fired = acc.not_fired;
  int best = 0;
  for (const auto& [v, c] : acc.vols) {
    if (c > best) {
      best = c;
      s.volume = v;
    }
  }
  s.bubble_ratio_median = _median(acc.ratio);
  s.val_corr_median = _median(acc.vcorr);
  s.val_corr_min = smallest(acc.vcorr, false);
  s.val_nrms_median = _median(acc.vnrms);
  s.val_nrms_max = smallest(acc.vnrms, true);
  s.flags = std::move(acc.flags);
  return s;
}

NotionalQcSourceSummary summarise_source(
    const std::vector<const Json*>& rows, const Json& qcfg,
    const std::map<RowKey, const NotionalQcShotStatus*>& statuses) {
  NotionalQcSourceSummary s;
  s.n_shots = static_cast<int>(rows.size());
  s.counts = {{std::string(PASS), 0}, {std::string(WARNING), 0}, {std::string(FAIL), 0}};

  std::vector<const NotionalQcShotStatus*> entries;
  entries.reserve(rows.size());
  for (const Json* row : rows) {
    const NotionalQcShotStatus* st = statuses.at(row_key(*row));
    entries.push_back(st);
    for (auto& [name, n] : s.counts) {
      if (name == st->status) ++n;
    }
    for (const auto& r : st->reasons) count(s.reasons, r.check);
  }

  std::vector<Json> corr_median, corr_min, nrms_median, nrms_max;
  for (const Json* row : rows) {
    const Json& val = object_or_empty(member(_nq(*row), "validation"));
    corr_median.push_back(value_or_null(val, "corr_median"));
    corr_min.push_back(value_or_null(val, "corr_min"));
    nrms_median.push_back(value_or_null(val, "nrms_median"));
    nrms_max.push_back(value_or_null(val, "nrms_max"));
    const Json* n = member(val, "n");
    if (present(n)) {
      s.n_validation = std::max(s.n_validation, static_cast<int>(to_int(*n, "validation n")));
    }
  }
  s.val_corr_median = _median(corr_median);
  s.val_corr_min = smallest(corr_min, false);
  s.val_nrms_median = _median(nrms_median);
  s.val_nrms_max = smallest(nrms_max, true);

  std::vector<ClusterAcc> accs;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Json& row = *rows[r];
    const Json& nq = _nq(row);
    const bool failed = is_failed(row, qcfg);
    const Json& v_cl =
        object_or_empty(member(object_or_empty(member(nq, "validation")), "clusters"));
    for (const auto& [key, cl] : clusters_of(nq).items()) {
      const std::string& name = key;  // clang 14 cannot capture a structured binding
      auto it =
          std::find_if(accs.begin(), accs.end(), [&](const auto& a) { return a.key == name; });
      if (it == accs.end()) {
        ClusterAcc acc;
        acc.key = key;
        const Json* g = member(cl, "g");
        acc.guns = present(g) ? *g : Json::array();
        it = accs.insert(accs.end(), std::move(acc));
      }
      for (const auto& reason : entries[r]->reasons) {
        if (reason.cluster && *reason.cluster == key) count(it->flags, reason.check);
      }
      if (is_false(member(cl, "fired"))) {
        ++it->not_fired;
        continue;
      }
      if (!failed && present(member(cl, "energy"))) {
        ++it->n;
        it->ratio.push_back(value_or_null(cl, "bubble_ratio"));
        if (const auto pk = _peer_key(cl)) {
          auto v = std::find_if(it->vols.begin(), it->vols.end(),
                                [&](const auto& e) { return e.first == *pk; });
          if (v != it->vols.end()) {
            ++v->second;
          } else {
            it->vols.emplace_back(*pk, 1);
          }
        }
      }
      const Json& vc = object_or_empty(member(v_cl, key));
      it->vcorr.push_back(value_or_null(vc, "corr"));
      it->vnrms.push_back(value_or_null(vc, "nrms"));
    }
  }
  for (auto& acc : accs) s.clusters.emplace_back(acc.key, finish(acc));
  for (const Json* row : rows) {
    if (const auto id = source_id_of(*row)) {
      s.source_id = id;
      break;
    }
  }
  return s;
}

}  // namespace

std::map<long long, NotionalQcSourceSummary> line_summary(const std::vector<Json>& rows,
                                                          const Json& qcfg) {
  const std::vector<NotionalQcShotStatus> statuses = line_statuses(rows, qcfg);
  std::map<RowKey, const NotionalQcShotStatus*> by_key;
  std::map<long long, std::vector<const Json*>> by_src;
  std::size_t next = 0;
  for (const Json& row : rows) {
    if (_nq(row).empty()) continue;
    by_key[row_key(row)] = &statuses[next++];
    by_src[source_of(row)].push_back(&row);
  }
  std::map<long long, NotionalQcSourceSummary> out;
  for (const auto& [src, group] : by_src) out.emplace(src, summarise_source(group, qcfg, by_key));
  return out;
}

// ---- heat maps ----------------------------------------------------------------------------

std::map<std::pair<long long, std::string>, double> _own_medians(const std::vector<Json>& rows,
                                                                 const Json& qcfg,
                                                                 std::string_view field) {
  return own_medians_of(rows, failed_rows(rows, qcfg), field);
}

namespace {

// Why a row cannot stand in a heat map, or empty text when it can.
std::string unreadable(const Json& row) {
  const Json* src = member(row, "source_number");
  if (src == nullptr || !pyjson::py_int(*src)) {
    return "source number " + (src != nullptr ? pyjson::dumps(*src) : std::string("missing"));
  }
  const Json* sp = member(row, "shot_point");
  const auto x = sp != nullptr ? pyjson::py_float(*sp) : std::nullopt;
  if (!x || !std::isfinite(*x)) {
    return "shot point " + (sp != nullptr ? pyjson::dumps(*sp) : std::string("missing"));
  }
  return {};
}

}  // namespace

std::map<long long, NotionalHeatmap> heatmaps(const std::vector<Json>& rows, const Json& qcfg,
                                              const ClusterOrder& order, const LogSink& log) {
  // Rows with a record whose place cannot be read are left out, once said;
  // the rows are copied only then.
  std::vector<Json> kept;
  std::size_t n_bad = 0;
  std::string first_bad;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string why = _nq(rows[r]).empty() ? std::string() : unreadable(rows[r]);
    if (why.empty()) {
      if (n_bad > 0) kept.push_back(rows[r]);
      continue;
    }
    if (n_bad++ == 0) {
      first_bad = std::move(why);
      kept.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(r));
    }
  }
  if (n_bad > 0) {
    farfield::detail::emit(
        log, fmt::format("⚠️ Notional QC heat maps: {} row{} left out, unreadable (first: {})",
                         n_bad, n_bad == 1 ? "" : "s", first_bad));
  }
  const std::vector<Json>& usable = n_bad > 0 ? kept : rows;

  const Json* ex = member(qcfg, "exclude_failed");
  const bool exclude = ex == nullptr || pyjson::truthy(*ex);
  const std::vector<char> failed = failed_rows(usable, qcfg);
  const OwnMedians own_energy = own_medians_of(usable, failed, "energy");
  const OwnMedians own_bubble = own_medians_of(usable, failed, "bubble_period");
  const PeerMap peers = peers_of(usable, failed);
  auto peer_of = [&](std::optional<long long> pk) -> std::optional<double> {
    if (!pk) return std::nullopt;
    auto it =
        std::find_if(peers.begin(), peers.end(), [&](const auto& e) { return e.first == *pk; });
    return it != peers.end() ? std::optional<double>(it->second) : std::nullopt;
  };

  std::map<long long, std::vector<std::size_t>> by_src;  // row indices
  for (std::size_t r = 0; r < usable.size(); ++r) {
    if (!_nq(usable[r]).empty()) by_src[source_of(usable[r])].push_back(r);
  }

  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  std::map<long long, NotionalHeatmap> out;
  for (const auto& [src, group] : by_src) {
    NotionalHeatmap m;
    for (std::size_t r : group) {
      for (const auto& [key, cl] : clusters_of(_nq(usable[r])).items()) {
        (void)cl;
        if (std::find(m.clusters.begin(), m.clusters.end(), key) == m.clusters.end()) {
          m.clusters.push_back(key);
        }
      }
    }
    if (order) {
      std::stable_sort(m.clusters.begin(), m.clusters.end(), order);
    } else {
      std::sort(m.clusters.begin(), m.clusters.end());
    }
    const auto n_cl = static_cast<Eigen::Index>(m.clusters.size());
    const auto n_shots = static_cast<Eigen::Index>(group.size());
    m.energy = Matrix::Constant(n_cl, n_shots, NaN);
    m.bubble = Matrix::Constant(n_cl, n_shots, NaN);

    for (Eigen::Index j = 0; j < n_shots; ++j) {
      const std::size_t r = group[static_cast<std::size_t>(j)];
      const Json& row = usable[r];
      m.shot_points.push_back(shot_point_of(row));
      if (!m.source_id) m.source_id = source_id_of(row);
      if (exclude && failed[r]) continue;
      for (const auto& [key, cl] : clusters_of(_nq(row)).items()) {
        if (is_false(member(cl, "fired"))) continue;
        const auto i = static_cast<Eigen::Index>(
            std::find(m.clusters.begin(), m.clusters.end(), key) - m.clusters.begin());
        const std::pair<long long, std::string> own_key{src, key};

        const Json* energy = member(cl, "energy");
        if (auto med = own_energy.find(own_key);
            med != own_energy.end() && med->second != 0.0 && present(energy)) {
          m.energy(i, j) = to_float(*energy, "energy") / med->second - 1.0;
        }

        const auto pk = _peer_key(cl);
        std::optional<double> ref = peer_of(pk);
        if (!ref) {
          if (auto med = own_bubble.find(own_key); med != own_bubble.end()) ref = med->second;
        }
        const Json* period = member(cl, "bubble_period");
        if (ref && *ref != 0.0 && present(period)) {
          m.bubble(i, j) = (to_float(*period, "bubble_period") - *ref) / *ref;
        }
        if (const auto pm = peer_of(pk)) m.peers[*pk] = *pm;
      }
    }
    out.emplace(src, std::move(m));
  }
  return out;
}

}  // namespace qv::notional_qc
