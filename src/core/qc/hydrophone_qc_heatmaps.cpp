// Hydrophone QC: the per-hydrophone heat maps of a line.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/qc/farfield_detail.h"
#include "core/qc/hydrophone_qc.h"

namespace qv::hydrophone_qc {

using farfield::detail::member;
using farfield::detail::object_or_empty;

namespace {

// A channel or gun number as an int (Python's int() of the value or of the
// member name), or nothing.
std::optional<int> small_int(std::optional<long long> x) {
  if (!x || *x < std::numeric_limits<int>::min() || *x > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*x);
}
std::optional<int> small_int(const Json& v) { return small_int(pyjson::py_int(v)); }
std::optional<int> channel_of(const std::string& key) { return small_int(pyfmt::parse_int(key)); }

// One stored row, read and checked: every number the map needs is here, so a
// row either takes part whole or not at all.
struct ReadRow {
  long long source = 0;
  double shot_point = 0.0;
  std::optional<long long> source_id;
  const Json* data = nullptr;                        // the record, an object (possibly empty)
  std::vector<std::pair<int, const Json*>> figures;  // channel, figure list
  std::vector<std::pair<int, const Json*>> guns;     // channel, its gun numbers
};

// Empty text when the row reads; otherwise why not, for the warning.
std::string read_row(const Json& row, ReadRow& out) {
  const Json* src = member(row, "source_number");
  const auto source = src != nullptr ? pyjson::py_int(*src) : std::nullopt;
  if (!source) {
    return "source number " + (src != nullptr ? pyjson::dumps(*src) : std::string("missing"));
  }
  const Json* sp = member(row, "shot_point");
  const auto shot_point = sp != nullptr ? pyjson::py_float(*sp) : std::nullopt;
  if (!shot_point || !std::isfinite(*shot_point)) {
    return "shot point " + (sp != nullptr ? pyjson::dumps(*sp) : std::string("missing"));
  }
  out.source = *source;
  out.shot_point = *shot_point;
  if (const Json* id = member(row, "source_id"); id != nullptr && !id->is_null()) {
    out.source_id = pyjson::py_int(*id);
  }
  out.data = &object_or_empty(member(row, "data"));
  for (const auto& [key, list] : object_or_empty(member(*out.data, "ch")).items()) {
    const auto ch = channel_of(key);
    if (!ch) return fmt::format("channel {}", pyfmt::repr_str(key));
    out.figures.emplace_back(*ch, &list);
  }
  for (const auto& [key, list] : object_or_empty(member(*out.data, "guns")).items()) {
    const auto ch = channel_of(key);
    if (!ch) return fmt::format("channel {}", pyfmt::repr_str(key));
    if (list.is_array()) {
      for (const Json& g : list) {
        if (!small_int(g)) return "gun number " + pyjson::dumps(g) + " of channel " + key;
      }
    }
    out.guns.emplace_back(*ch, &list);
  }
  return {};
}

// The gun numbers of a list that read_row has checked.
std::vector<int> guns_of(const Json& list) {
  std::vector<int> guns;
  if (list.is_array()) {
    for (const Json& g : list) guns.push_back(*small_int(g));
  }
  return guns;
}

// How a window is printed and ordered: Python's repr of the stored tuple.
std::string window_text(const Json& w) {
  std::vector<std::string> parts;
  for (const Json& v : w) parts.push_back(pyjson::py_repr(v));
  if (parts.size() == 1) return "(" + parts[0] + ",)";
  return fmt::format("({})", fmt::join(parts, ", "));
}

HydrophoneLineMap build_map(std::vector<const ReadRow*> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const ReadRow* a, const ReadRow* b) {
    return a->shot_point < b->shot_point;
  });
  HydrophoneLineMap m;
  const auto n_shots = static_cast<Eigen::Index>(rows.size());
  m.shot_points.reserve(rows.size());
  for (const ReadRow* r : rows) {
    m.shot_points.push_back(r->shot_point);
    if (!m.source_id && r->source_id) m.source_id = r->source_id;
    for (const auto& [ch, list] : r->figures) m.hydrophones.push_back(ch);
  }
  std::sort(m.hydrophones.begin(), m.hydrophones.end());
  m.hydrophones.erase(std::unique(m.hydrophones.begin(), m.hydrophones.end()), m.hydrophones.end());
  const auto n_hyd = static_cast<Eigen::Index>(m.hydrophones.size());
  auto row_of = [&](int ch) {
    return static_cast<Eigen::Index>(
        std::lower_bound(m.hydrophones.begin(), m.hydrophones.end(), ch) - m.hydrophones.begin());
  };

  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  for (auto& values : m.values) values = Matrix::Constant(n_hyd, n_shots, NaN);

  std::vector<std::pair<std::string, Json>> windows;  // printed form, window
  for (Eigen::Index j = 0; j < n_shots; ++j) {
    const ReadRow& r = *rows[static_cast<std::size_t>(j)];
    if (const Json* w = member(*r.data, "w");
        w != nullptr && w->is_array() && !w->empty() &&
        std::none_of(windows.begin(), windows.end(),
                     [&](const auto& seen) { return seen.second == *w; })) {
      windows.emplace_back(window_text(*w), *w);
    }
    for (const auto& [ch, list] : r.figures) {
      if (!list->is_array()) continue;
      const Eigen::Index i = row_of(ch);
      for (std::size_t k = 0; k < METRICS.size() && k < list->size(); ++k) {
        if (const auto v = _finite((*list)[k])) m.values[k](i, j) = *v;
      }
    }
  }
  // Each channel's guns as the last shot that lists it gives them.
  for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
    for (const auto& [ch, list] : (*r)->guns) {
      if (!m.guns.contains(ch)) m.guns.emplace(ch, guns_of(*list));
    }
  }
  std::stable_sort(windows.begin(), windows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [text, w] : windows) m.windows.push_back(std::move(w));

  for (std::size_t k = 0; k < METRICS.size(); ++k) {
    m.deviation[k] = Matrix::Constant(n_hyd, n_shots, NaN);
    for (Eigen::Index i = 0; i < n_hyd; ++i) {
      std::vector<double> finite;
      for (Eigen::Index j = 0; j < n_shots; ++j) {
        if (std::isfinite(m.values[k](i, j))) finite.push_back(m.values[k](i, j));
      }
      m.counts[k].push_back(static_cast<int>(finite.size()));
      if (finite.empty()) {
        m.medians[k].emplace_back();
        continue;
      }
      const double med = pyfmt::median(std::move(finite));
      m.medians[k].emplace_back(med);
      if (med == 0.0) continue;
      for (Eigen::Index j = 0; j < n_shots; ++j) {
        m.deviation[k](i, j) = (m.values[k](i, j) - med) / med;
      }
    }
  }
  return m;
}

}  // namespace

std::map<long long, HydrophoneLineMap> line_heatmaps(const std::vector<Json>& rows,
                                                     const LogSink& log) {
  std::vector<ReadRow> read;
  read.reserve(rows.size());
  std::size_t n_bad = 0;
  std::string first_bad;
  for (const Json& row : rows) {
    ReadRow r;
    if (std::string why = read_row(row, r); !why.empty()) {
      if (n_bad++ == 0) first_bad = std::move(why);
      continue;
    }
    read.push_back(std::move(r));
  }
  if (n_bad > 0) {
    farfield::detail::emit(
        log,
        fmt::format("⚠️ Hydrophone QC heat maps: {} row{} left out, unreadable (first: {})",
                    n_bad, n_bad == 1 ? "" : "s", first_bad));
  }

  std::map<long long, std::vector<const ReadRow*>> by_source;
  for (const ReadRow& r : read) by_source[r.source].push_back(&r);
  std::map<long long, HydrophoneLineMap> out;
  for (auto& [source, group] : by_source) out.emplace(source, build_map(std::move(group)));
  return out;
}

}  // namespace qv::hydrophone_qc
